#pragma once

#include "service/ServiceResult.h"
#include "service/TusUploadClient.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>

namespace orvel {

struct StreamingUploadResult {
    TusUploadResult tus;
    qint64 tailBytes = 0;
    double drainDurationMs = 0;
    double finalizePatchDurationMs = 0;
    int chunksSent = 0;
    qint64 totalBytes = 0;
};

// Why a streamed upload produced no result: a recorded failure, or never created.
struct StreamingUploadError {
    enum class Kind { failed, notStarted };
    Kind kind = Kind::notStarted;
    std::optional<ServiceError> failure;
};

// Uploads a file while it is still being written: a tus upload of deferred length, the new bytes
// sent in order (one request at a time, at most chunkSize each, read from disk as they go), and
// at the end the rest plus one empty PATCH that fixes the length. Lives on the main thread;
// noteAvailableBytes may be called from any thread.
class StreamingUploadSession : public QObject {

public:
    static constexpr qint64 defaultChunkSize = 5242880;

    StreamingUploadSession(std::shared_ptr<TusTransport> transport, QString filePath, TusMetadata metadata,
                           qint64 chunkSize = defaultChunkSize, QObject* parent = nullptr);
    ~StreamingUploadSession() override;

    // Creates the upload and starts sending. The failure is also kept as failureError.
    QCoro::Task<ServiceResult<void>> start();
    void noteAvailableBytes(qint64 total);
    std::pair<qint64, qint64> progressSnapshot() const;  // (sent, available)
    std::pair<qint64, qint64> refreshProgress();
    std::optional<ServiceError> failureError() const;
    std::optional<QUrl> locationURL() const;

    // Sends what is left, then fixes the length (with finalMetadata on that last PATCH).
    QCoro::Task<std::variant<StreamingUploadResult, StreamingUploadError, ServiceError>> finish(TusMetadata finalMetadata);
    // Ends the stream, sends nothing more, and deletes the upload from the server (if created).
    QCoro::Task<> abort();

private:
    struct State {
        std::optional<QUrl> locationURL;
        qint64 availableHigh = 0;
        qint64 sentOffset = 0;
        int chunksSent = 0;
        std::optional<ServiceError> failureError;
        bool streaming = false;  // started and not yet ended
        bool aborted = false;
    };

    QCoro::Task<> consume();
    QCoro::Task<> drain();
    void wake();
    qint64 currentFileSize(qint64 fallback) const;
    void raiseAvailable(qint64 total);

    std::shared_ptr<TusTransport> m_transport;
    QString m_filePath;
    TusMetadata m_metadata;
    qint64 m_chunkSize;

    mutable std::mutex m_mutex;
    State m_state;

    // Main thread only.
    int m_pendingWakes = 0;
    bool m_ended = false;
    std::function<void()> m_wakeWaiter;
    std::optional<QCoro::Task<>> m_consumer;
    bool m_consumerDone = true;
};

} // namespace orvel
