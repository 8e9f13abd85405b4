#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <cstdint>

namespace orvel {

// One composite recording file of the library; immutable, identified by its id.
struct Recording {
    QUuid id;
    QString url;       // the composite file's path
    QString filename;  // as listed
    QDateTime createdAt;
    int64_t fileSize = 0;  // bytes

    bool operator==(const Recording&) const = default;
};

} // namespace orvel
