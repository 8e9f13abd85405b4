#include "platform/StateFile.h"

#include "platform/Logger.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvel {

namespace {

const Logger& log()
{
    static const Logger logger = makeLogger(QStringLiteral("StateFile"));
    return logger;
}

// Whether something other than a regular file (a link included) is at path.
bool holdsNonRegular(const QByteArray& native)
{
    struct stat st{};
    return ::lstat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode);
}

} // namespace

StateFile::Result StateFile::read(const QString& path, qint64 maxBytes)
{
    Result result;
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking, so a FIFO opens at once and is then refused for what it is; without a
    // controlling terminal taken by accident from a tty at that path; a link is refused (ELOOP).
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            result.status = Status::missing;
            return result;
        }
        // A folder, a link, or an unreadable special file, is still not a state file.
        result.status = holdsNonRegular(native) ? Status::notRegular : Status::unreadable;
        result.error = QString::fromLocal8Bit(std::strerror(error));
        return result;
    }
    // Closed by our own call, not by QFile: a close made inside Qt's library is one a thread
    // sanitizer does not see, and it then takes the next file given this number for this one.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result.status = Status::notRegular;
        return result;
    }
    if (maxBytes >= 0 && st.st_size > maxBytes) {
        result.status = Status::tooLarge;
        return result;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        result.status = Status::unreadable;
        result.error = file.errorString();
        return result;
    }
    result.bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.status = Status::unreadable;
        result.error = file.errorString();
        result.bytes.clear();
        return result;
    }
    result.status = Status::read;
    return result;
}

bool StateFile::setAside(const QString& path, const QString& suffix)
{
    const QByteArray from = QFile::encodeName(path);
    const QByteArray to = QFile::encodeName(path + suffix);
    if (::rename(from.constData(), to.constData()) == 0)
        return true;
    struct stat st{};
    return ::lstat(from.constData(), &st) != 0 && errno == ENOENT;
}

bool StateFile::jsonNestingWithin(const QByteArray& text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > maxDepth)
                return false;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

int StateFile::openForAppend(const QString& path, QString* setAsideNote)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of waiting for one.
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(native.constData(), flags, 0600);
        if (fd >= 0) {
            struct stat st{};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                return fd;
            }
            ::close(fd);
        } else if (!holdsNonRegular(native)) {
            return -1;  // a plain failure (no room, no right): nothing to set aside
        }
        if (attempt > 0 || !setAside(path, QStringLiteral(".corrupt")))
            return -1;
        if (setAsideNote)
            *setAsideNote = QStringLiteral("the file found was not a regular file; set aside as %1.corrupt").arg(path);
    }
    return -1;
}

bool StateFile::writeWhole(const QString& path, const QByteArray& bytes, QString* error)
{
    // The save file would follow a link and replace its target: the link goes aside instead.
    // A folder is left alone: the save then fails as it would.
    const QByteArray native = QFile::encodeName(path);
    struct stat st{};
    if (::lstat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        const bool moved = setAside(path, QStringLiteral(".corrupt"));
        log().error(QStringLiteral("%1 is not a regular file; %2").arg(path,
            moved ? QStringLiteral("set aside as %1.corrupt").arg(path) : QStringLiteral("it could not be moved")));
        if (!moved) {
            if (error)
                *error = QStringLiteral("not a regular file");
            return false;
        }
    }
    QSaveFile file(path);
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(bytes) == bytes.size()
                    && file.commit();
    if (!ok) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
    }
    return ok;
}

} // namespace orvel
