#pragma once

#include <QString>

#include <cstdint>
#include <memory>

#include <sys/types.h>

namespace orvel {

// The recordings folder as it was when a recording started, held open until the recording's
// last file is in place. Its files are named through the open folder (/proc/self/fd/<n>/name),
// so every writer, rename and link lands in the folder that was opened even when the folder is
// renamed meanwhile or a link is put in its place; the paths reported to the user are the
// folder's real ones.
class RecordingFolder {
public:
    // Opens `path` (a link there now is followed: it is what the user chose); empty when it
    // cannot be opened, or files cannot be named through it (no /proc).
    static std::shared_ptr<RecordingFolder> open(const QString& path);
    ~RecordingFolder();
    RecordingFolder(const RecordingFolder&) = delete;
    RecordingFolder& operator=(const RecordingFolder&) = delete;

    // The name the recording's files are made under: "/proc/self/fd/<n>".
    QString heldPath() const { return m_heldPath; }
    // Where the folder is now: the path it was opened by while that still names it, otherwise
    // the folder's own current path (after a rename, or with something else put at the old path).
    QString currentPath() const;
    // Whether the folder itself was removed (its files go with it; nothing can be made in it).
    bool removed() const;
    // A path under the held folder as the user finds it now; any other path as it is.
    QString userPath(const QString& path) const;
    // The total size of the files whose names start with `prefix` (a recording's stem), and how
    // many there are: what a stop that still writes changes.
    struct Usage {
        int64_t bytes = 0;
        int files = 0;
        friend bool operator==(const Usage&, const Usage&) = default;
    };
    Usage usage(const QString& prefix) const;

    // The stem (the composite's name without its extension) of the recording made in it.
    QString recordingStem;

private:
    RecordingFolder(int fd, QString openedAs);

    int m_fd = -1;
    QString m_openedAs;
    QString m_heldPath;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

} // namespace orvel
