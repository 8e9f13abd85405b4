/*
 * Holds one directory open by descriptor and names its files through /proc/self/fd, so path-based
 * calls reach that directory whatever it is called now. open() records the directory's device and
 * inode; currentPath() checks the original name against that pair before falling back to the
 * kernel's link text. userPath() builds on this to translate held names, while removed() and
 * usage() work from the descriptor itself.
 */
#include "recording/RecordingFolder.h"

#include <QFile>

#include <array>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvel {

std::shared_ptr<RecordingFolder> RecordingFolder::open(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // The object owns fd from here on, so the failure return below closes it through the
    // destructor.
    std::shared_ptr<RecordingFolder> folder(new RecordingFolder(fd, path));
    struct stat held{};
    struct stat named{};
    // Files are only named through the descriptor where /proc shows it as the folder itself.
    if (::fstat(fd, &held) != 0 || ::stat(QFile::encodeName(folder->m_heldPath).constData(), &named) != 0
        || held.st_dev != named.st_dev || held.st_ino != named.st_ino)
        return nullptr;
    folder->m_device = held.st_dev;
    folder->m_inode = held.st_ino;
    return folder;
}

RecordingFolder::RecordingFolder(int fd, QString openedAs)
    : m_fd(fd)
    , m_openedAs(std::move(openedAs))
    , m_heldPath(QStringLiteral("/proc/self/fd/%1").arg(fd))
{
    // userPath() appends a remainder that starts with a slash: "/videos/" is kept as "/videos",
    // giving "/videos/a.mp4". A lone "/" stays.
    while (m_openedAs.size() > 1 && m_openedAs.endsWith(QLatin1Char('/')))
        m_openedAs.chop(1);
}

RecordingFolder::~RecordingFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString RecordingFolder::currentPath() const
{
    struct stat named{};
    if (::stat(QFile::encodeName(m_openedAs).constData(), &named) == 0 && named.st_dev == m_device
        && named.st_ino == m_inode)
        return m_openedAs;
    std::array<char, 4096> target{};
    const ssize_t length = ::readlink(QFile::encodeName(m_heldPath).constData(), target.data(), target.size() - 1);
    if (length <= 0)
        return m_openedAs;
    // A removed folder reads as "<path> (deleted)": its files went with it; the old name is as
    // good as any.
    const QString path = QFile::decodeName(QByteArray(target.data(), int(length)));
    return path.endsWith(QLatin1String(" (deleted)")) ? m_openedAs : path;
}

bool RecordingFolder::removed() const
{
    // The open descriptor keeps a deleted directory's inode alive with a link count of zero. A
    // failed fstat reports false.
    struct stat held{};
    return ::fstat(m_fd, &held) == 0 && held.st_nlink == 0;
}

QString RecordingFolder::userPath(const QString& path) const
{
    // The added slash keeps "/proc/self/fd/7" from matching "/proc/self/fd/71/a.mp4".
    if (!path.startsWith(m_heldPath + QLatin1Char('/')))
        return path;
    return currentPath() + path.mid(m_heldPath.size());
}

RecordingFolder::Usage RecordingFolder::usage(const QString& prefix) const
{
    Usage usage;
    // Reopening "." gives this scan its own read position, and closedir() then closes this
    // descriptor, not m_fd.
    const int fd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return usage;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return usage;
    }
    const QByteArray start = QFile::encodeName(prefix);
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, start.constData(), size_t(start.size())) != 0)
            continue;
        struct stat st{};
        // Links and subdirectories are not counted, and an entry that vanishes during the scan is
        // skipped.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            usage.bytes += st.st_size;
            ++usage.files;
        }
    }
    ::closedir(dir);
    return usage;
}

} // namespace orvel
