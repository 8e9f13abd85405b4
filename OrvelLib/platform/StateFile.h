#pragma once

#include <QByteArray>
#include <QString>

namespace orvel {

// Reads a small state file the program keeps for itself (settings, the interruption marker)
// without ever blocking on it: whatever else sits at that path (a FIFO, a device, a folder) is
// reported as such instead of being opened for reading, where a FIFO would wait for a writer
// for ever. Links are followed, so a linked regular file reads as usual.
class StateFile {
public:
    enum class Status { read, missing, notRegular, unreadable };

    struct Result {
        Status status = Status::missing;
        QByteArray bytes;   // when read
        QString error;      // when unreadable: the system's reason
    };

    static Result read(const QString& path);

    // Moves whatever is at path to path + suffix (replacing a file left there earlier), so the
    // next write finds the path free. True when the path is free afterwards.
    static bool setAside(const QString& path, const QString& suffix);

    // Replaces the file at path with bytes, whole or not at all: written unbuffered to a temporary
    // beside it, so a short write (a full disk, a file size limit) fails here instead of being lost
    // in a flush that still commits a truncated file. On failure the old file stays and error, when
    // given, holds the reason.
    static bool writeWhole(const QString& path, const QByteArray& bytes, QString* error = nullptr);
};

} // namespace orvel
