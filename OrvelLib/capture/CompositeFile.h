#pragma once

#include "platform/Logger.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace orvel {

class FileAppender;

// The composite's file on disk: the encoder's fragments appended as they come, so that it is at
// every moment a playable prefix of the recording. A full disk holds fragments back in memory for
// a while; a write that fails for good stops the appending and cuts a partly written fragment off.
//
// Threads: appendSegment runs on the encoder's thread; open, finish and close on the writer's
// side once the encoder is idle; the callbacks are set from any thread.
class CompositeFile {
public:
    CompositeFile();
    ~CompositeFile();  // closes the file
    CompositeFile(const CompositeFile&) = delete;
    CompositeFile& operator=(const CompositeFile&) = delete;

    // Creates the file empty (in a folder made when missing) and opens it for appending; false
    // when it cannot be opened. Read and write: the finish reads the fragments back.
    bool open(const QString& path);

    // Called with the file's total size after every append that grew it.
    void setOnCompositeBytesWritten(std::function<void(int64_t)> fn);
    // Called once, on the appending thread, when the file can no longer be written (errno).
    void setOnCompositeWriteFailed(std::function<void(int)> fn);

    // One fragment of the encoder's output, appended in order.
    void appendSegment(const uint8_t* data, size_t size);
    // After the encoder has delivered its last fragment: writes what still waits for room, puts
    // the length into the movie header when the writer completed, syncs and closes. True only
    // when the file holds every byte it was given.
    bool finish(bool writerCompleted);
    // Closes the file as it stands (a cancelled composite).
    void close();

    int64_t compositeBytesWritten() const { return m_compositeBytesWritten.load(); }
    bool compositeWriteFailed() const { return m_compositeWriteFailed.load(); }
    // The system's error of the write that failed (errno), once one has.
    std::optional<int> compositeWriteError() const
    {
        const int error = m_compositeWriteError.load();
        return error != 0 ? std::optional<int>(error) : std::nullopt;
    }
    // When (host time, seconds) the disk began refusing the fragments that the failure gave up
    // on: the first write that found it full, or the failed write itself; negative while none has.
    double troubleSinceHostTime() const { return m_troubleSince.load(); }
    // Why the finished file could not be synced to the disk, if so (read after the finish).
    std::optional<QString> syncFailure() const { return m_syncFailure; }

private:
    void failCompositeWrite(int error);

    Logger m_logger;
    QString m_path;
    int m_fd = -1;
    // Appends to m_fd, riding out a disk that is full for a while.
    std::unique_ptr<FileAppender> m_appender;
    std::atomic<int64_t> m_compositeBytesWritten{0};
    std::atomic<bool> m_compositeWriteFailed{false};
    std::atomic<int> m_compositeWriteError{0};
    std::atomic<double> m_troubleSince{-1};
    std::optional<QString> m_syncFailure;

    std::mutex m_callbackLock;
    std::function<void(int64_t)> m_onCompositeBytesWritten;  // under m_callbackLock
    std::function<void(int)> m_onCompositeWriteFailed;       // under m_callbackLock
};

}  // namespace orvel
