#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <cstdint>

namespace orvel {

// One composite recording file of the library; immutable, identified by its id.
struct Recording {
    QUuid id;
    QString url; // the composite file's path
    QString filename; // as listed
    QDateTime createdAt;
    // Bytes; sizeNotRead while the library has only listed the file (its row reads the size
    // when it is shown).
    int64_t fileSize = 0;
    static constexpr int64_t sizeNotRead = -1;

    bool operator==(const Recording&) const = default;
};

} // namespace orvel
