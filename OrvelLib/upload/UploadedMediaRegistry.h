#pragma once

#include <QString>

namespace orvel {

// The hosted media this installation made (data folder, "uploaded-medias.json"). A swap, a
// deletion or a rename acts only on these, so an id planted in a file beside a recording
// changes nothing on the service.
class UploadedMediaRegistry {
public:
    static QString url();
    static bool contains(const QString& hashedId);
    static void add(const QString& hashedId);
};

} // namespace orvel
