#pragma once

#include <QString>

#include <functional>

namespace orvel {

// Facts about the captured frames worth the recording's log (the desktop beneath the program's
// windows cannot be known), told by the capture threads to whoever keeps that log.
class CaptureNotices {
public:
    // The handler runs on the telling thread; none drops what is told.
    static void setHandler(std::function<void(const QString&)> handler);
    static void tell(const QString& text);
};

} // namespace orvel
