#pragma once

#include <QByteArray>
#include <QString>

namespace orvel {

// Reads a small state file the program keeps for itself (settings, the interruption marker)
// without ever blocking on it: whatever else sits at that path (a FIFO, a device, a folder, a
// link) is reported as such instead of being opened for reading, where a FIFO would wait for a
// writer for ever. A link is never followed: writing through one would overwrite its target.
class StateFile {
public:
    enum class Status { read, missing, notRegular, tooLarge, unreadable };

    struct Result {
        Status status = Status::missing;
        QByteArray bytes;   // when read
        QString error;      // when unreadable: the system's reason
    };

    // A file larger than maxBytes (when given) is not read: tooLarge.
    static Result read(const QString& path, qint64 maxBytes = -1);

    // Whether JSON text nests arrays and objects no deeper than maxDepth (the top level is depth
    // 1). A cheap scan, made before parsing: a document built from deeper text costs memory and
    // stack in proportion to its depth.
    static bool jsonNestingWithin(const QByteArray& text, int maxDepth);

    // Opens path for appending, creating a regular file when there is none, without blocking or
    // following a link. Anything else found there (a FIFO, a link, a device) is set aside as
    // path + ".corrupt" first, and setAsideNote then says so. The descriptor, or -1.
    static int openForAppend(const QString& path, QString* setAsideNote = nullptr);

    // Moves whatever is at path to path + suffix (replacing a file left there earlier), so the
    // next write finds the path free. True when the path is free afterwards.
    static bool setAside(const QString& path, const QString& suffix);

    // Replaces the file at path with bytes, whole or not at all: written unbuffered to a temporary
    // beside it, so a short write (a full disk, a file size limit) fails here instead of being lost
    // in a flush that still commits a truncated file. On failure the old file stays and error, when
    // given, holds the reason. A link or other non-regular file at path is set aside as
    // path + ".corrupt" and replaced, never written through.
    static bool writeWhole(const QString& path, const QByteArray& bytes, QString* error = nullptr);
};

} // namespace orvel
