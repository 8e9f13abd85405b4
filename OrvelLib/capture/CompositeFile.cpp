#include "capture/CompositeFile.h"

#include "platform/FileAppender.h"
#include "platform/FileSync.h"
#include "platform/media/FragmentedMovieDuration.h"
#include "platform/media/MediaTime.h"
#include "telemetry/ProductionLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace orvel {

CompositeFile::CompositeFile()
    : m_logger(makeLogger(QStringLiteral("StreamOutput")))
{
}

CompositeFile::~CompositeFile()
{
    close();
}

bool CompositeFile::open(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder))
        QDir().mkpath(folder);
    m_path = path;
    QFile::remove(path);
    // Created empty, then opened for appending.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    m_compositeBytesWritten = 0;
    if (m_fd < 0) {
        m_logger.error(QStringLiteral("Cannot open the composite file %1: %2")
                           .arg(QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    m_appender = std::make_unique<FileAppender>(m_fd);
    return true;
}

void CompositeFile::setOnCompositeBytesWritten(std::function<void(int64_t)> fn)
{
    std::lock_guard lock(m_callbackLock);
    m_onCompositeBytesWritten = std::move(fn);
}

void CompositeFile::setOnCompositeWriteFailed(std::function<void(int)> fn)
{
    std::lock_guard lock(m_callbackLock);
    m_onCompositeWriteFailed = std::move(fn);
}

void CompositeFile::appendSegment(const uint8_t* data, size_t size)
{
    if (m_fd < 0 || !m_appender)
        return;
    // After a failed write nothing more is appended: a later fragment after a hole would make
    // the file undecodable past the hole, while the prefix already written stays playable.
    if (m_compositeWriteFailed.load())
        return;
    // A full disk holds the fragments back in memory for a while; they go out in order once
    // there is room, and the recording goes on meanwhile.
    const bool wasWaiting = m_appender->state() == FileAppender::State::waiting;
    int error = 0;
    const FileAppender::State state = m_appender->append(data, size, &error);
    if (state == FileAppender::State::failed) {
        failCompositeWrite(error);
        return;
    }
    if (state == FileAppender::State::waiting && !wasWaiting) {
        m_troubleSince = hostTimeSeconds();
        ProductionLog::shared().log(QStringLiteral("Recording"),
                                    QStringLiteral("the disk takes no more for now (%1): the composite's fragments wait in memory")
                                        .arg(QString::fromLocal8Bit(std::strerror(error))));
    } else if (state == FileAppender::State::written && wasWaiting) {
        m_troubleSince = -1;
        ProductionLog::shared().log(QStringLiteral("Recording"),
                                    QStringLiteral("room on the disk again: the composite's waiting fragments are written"));
    }
    const int64_t total = m_appender->written();
    if (m_compositeBytesWritten.exchange(total) == total)
        return;
    std::function<void(int64_t)> fn;
    {
        std::lock_guard lock(m_callbackLock);
        fn = m_onCompositeBytesWritten;
    }
    if (fn)
        fn(total);
}

void CompositeFile::failCompositeWrite(int error)
{
    m_logger.error(QStringLiteral("Failed to append composite segment: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
    if (m_troubleSince.load() < 0)
        m_troubleSince = hostTimeSeconds();
    m_compositeWriteError = error;
    m_compositeWriteFailed = true;
    // Cut a partly written fragment off so the file ends on a whole one.
    const int64_t whole = m_appender->wholeEnd();
    m_compositeBytesWritten = whole;
    if (::ftruncate(m_fd, off_t(whole)) == 0)
        ::lseek(m_fd, off_t(whole), SEEK_SET);
    std::function<void(int)> failed;
    {
        std::lock_guard lock(m_callbackLock);
        failed = m_onCompositeWriteFailed;
    }
    if (failed)
        failed(error);
}

bool CompositeFile::finish(bool writerCompleted)
{
    // The writer delivered its last fragments before completing; what still waits for room on a
    // full disk gets the rest of its time, then the file can close.
    if (m_appender && !m_compositeWriteFailed.load()) {
        int error = 0;
        FileAppender::State state;
        while ((state = m_appender->drain(&error)) == FileAppender::State::waiting)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (state == FileAppender::State::failed)
            failCompositeWrite(error);
        else
            m_compositeBytesWritten = m_appender->written();
    }
    const bool fileOk = m_fd >= 0;
    if (m_fd >= 0 && writerCompleted && !m_compositeWriteFailed.load()) {
        // Players that trust the movie header learn the length from it; the fragments stay as
        // they are, so a file whose header could not be updated still plays in full.
        QString error;
        const auto stamped = FragmentedMovieDuration::stamp(m_fd, &error);
        if (stamped != FragmentedMovieDuration::Result::Stamped)
            m_logger.error(QStringLiteral("The composite's duration was not written into its header (%1): %2")
                               .arg(int(stamped))
                               .arg(error.isEmpty() ? QStringLiteral("none") : error));
    }
    if (m_fd >= 0) {
        // A failed sync is said as such: the file holds every byte and plays, but the disk may
        // not have them.
        if (const std::optional<int> error = orvel::syncFailure(m_fd)) {
            m_syncFailure = QString::fromLocal8Bit(std::strerror(*error));
            m_logger.error(QStringLiteral("The composite could not be synced to the disk: %1").arg(*m_syncFailure));
        }
        close();
    }
    // Every byte on disk: no failed append, a non-empty file of exactly the reported size.
    const int64_t bytes = m_compositeBytesWritten.load();
    return fileOk && !m_compositeWriteFailed.load() && bytes > 0 && QFileInfo(m_path).size() == bytes;
}

void CompositeFile::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

}  // namespace orvel
