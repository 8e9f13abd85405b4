#include "platform/StateFile.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvel {

StateFile::Result StateFile::read(const QString& path)
{
    Result result;
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking, so a FIFO opens at once and is then refused for what it is; without a
    // controlling terminal taken by accident from a tty at that path.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            result.status = Status::missing;
            return result;
        }
        struct stat st{};
        // A folder, or an unreadable special file, is still not a state file.
        result.status = ::stat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode) ? Status::notRegular
                                                                                       : Status::unreadable;
        result.error = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result.status = Status::notRegular;
        return result;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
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

bool StateFile::writeWhole(const QString& path, const QByteArray& bytes, QString* error)
{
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
