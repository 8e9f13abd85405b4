/*
 * Streams a growing file to the server in chunks. A successful start launches consume, a loop that
 * sleeps until wake and then runs drain to send whatever is new. The writer's reports raise a
 * high-water mark under the mutex and post a wake to the main thread; drain works from the sent
 * offset towards that mark. finish and abort both set m_ended, wake the loop and wait for it, so
 * no chunk is in flight when the closing PATCH or the deletion goes out.
 */
#include "service/StreamingUploadSession.h"

#include "platform/AwaitCallback.h"
#include "platform/BootClock.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <chrono>

namespace orvel {

namespace {
// The drain and the final PATCH are timed on a clock that counts a suspend in between: the
// steady clock would leave the sleep out of the durations reported.
double millisecondsSince(BootClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(BootClock::now() - start).count();
}
} // namespace

StreamingUploadSession::StreamingUploadSession(std::shared_ptr<TusTransport> transport, QString filePath, TusMetadata metadata,
                                               qint64 chunkSize, QObject* parent)
    : QObject(parent), m_transport(std::move(transport)), m_filePath(std::move(filePath)), m_metadata(std::move(metadata)),
      m_chunkSize(chunkSize)
{
}

StreamingUploadSession::~StreamingUploadSession() = default;

QCoro::Task<ServiceResult<void>> StreamingUploadSession::start()
{
    auto creating = m_transport->createTusUpload(0, m_metadata, std::nullopt, true);
    const ServiceResult<QUrl> location = co_await std::move(creating);
    if (!location) {
        std::lock_guard lock(m_mutex);
        m_state.failureError = location.error();
        co_return location.error();
    }
    {
        // Bytes noted before this point raised the mark without posting a wake; they go out with
        // the next wake-up or in the closing pass.
        std::lock_guard lock(m_mutex);
        m_state.locationURL = location.value();
        m_state.streaming = true;
    }
    // Reset before consume is created, because a QCoro task runs at once up to its first
    // suspension and reads this flag on the way.
    m_ended = false;
    m_consumerDone = false;
    m_consumer.emplace(consume());
    co_return ServiceResult<void>();
}

void StreamingUploadSession::noteAvailableBytes(qint64 total)
{
    bool streaming = false;
    {
        std::lock_guard lock(m_mutex);
        // The count is a total, not an increment, so a late report does no harm: 300 after 500
        // leaves 500.
        m_state.availableHigh = std::max(m_state.availableHigh, total);
        streaming = m_state.streaming;
    }
    // Called on the writer's thread; the wake runs on the main thread, which owns the session.
    if (streaming)
        runOnMain([self = QPointer<StreamingUploadSession>(this)] {
            if (self)
                self->wake();
        });
}

// The counter remembers a wake that comes while drain is running and no waiter is set. The waiter
// is taken out before it is called, since the call may resume consume, which can install a new
// one.
void StreamingUploadSession::wake()
{
    ++m_pendingWakes;
    if (auto waiter = std::exchange(m_wakeWaiter, nullptr))
        waiter();
}

std::pair<qint64, qint64> StreamingUploadSession::progressSnapshot() const
{
    std::lock_guard lock(m_mutex);
    return {m_state.sentOffset, m_state.availableHigh};
}

// The fallback answers for a missing file: callers that raise the mark pass the mark itself, so
// nothing changes, and drain passes 0, so nothing is sent.
qint64 StreamingUploadSession::currentFileSize(qint64 fallback) const
{
    const QFileInfo info(m_filePath);
    return info.exists() ? info.size() : fallback;
}

void StreamingUploadSession::raiseAvailable(qint64 total)
{
    std::lock_guard lock(m_mutex);
    m_state.availableHigh = std::max(m_state.availableHigh, total);
}

std::pair<qint64, qint64> StreamingUploadSession::refreshProgress()
{
    raiseAvailable(currentFileSize(progressSnapshot().second));
    return progressSnapshot();
}

std::optional<ServiceError> StreamingUploadSession::failureError() const
{
    std::lock_guard lock(m_mutex);
    return m_state.failureError;
}

std::optional<QUrl> StreamingUploadSession::locationURL() const
{
    std::lock_guard lock(m_mutex);
    return m_state.locationURL;
}

QCoro::Task<> StreamingUploadSession::consume()
{
    for (;;) {
        // Test and wait both run on the main thread, so no wake can slip in between them and be
        // lost.
        if (m_pendingWakes == 0 && !m_ended)
            co_await AwaitDone([this](std::function<void()> done) { m_wakeWaiter = std::move(done); });
        if (m_pendingWakes > 0) {
            // Wake-ups that piled up during a pass ask for the same thing: one more pass.
            m_pendingWakes = 0;
            auto passing = drain();
            co_await std::move(passing);
            continue;
        }
        if (m_ended)
            break;
    }
    // With nothing left to send, or after an abort, this pass returns at drain's first check.
    auto closing = drain();
    co_await std::move(closing);
    m_consumerDone = true;
}

QCoro::Task<> StreamingUploadSession::drain()
{
    for (;;) {
        QUrl location;
        qint64 sent = 0;
        qint64 available = 0;
        {
            // The state is read afresh for each chunk, as the mark may rise or an abort arrive
            // while one is in flight. A recorded failure stops all later passes too.
            std::lock_guard lock(m_mutex);
            if (m_state.failureError || !m_state.locationURL || m_state.aborted || m_state.sentOffset >= m_state.availableHigh)
                co_return;
            location = *m_state.locationURL;
            sent = m_state.sentOffset;
            available = m_state.availableHigh;
        }
        // Only bytes that are really on disk: a count reported ahead of the file waits for the
        // next wake-up.
        const qint64 onDisk = currentFileSize(0);
        // With chunks of 5242880, a mark of 12000000 and 11000000 bytes on disk, the first two
        // rounds send 5242880 each, the third 514240, and the fourth finds nothing and returns.
        const qint64 length = std::min({available - sent, m_chunkSize, onDisk - sent});
        if (length <= 0)
            co_return;
        auto sending = m_transport->uploadChunk(location, m_filePath, sent, length);
        const ServiceResult<void> result = co_await std::move(sending);
        // Locked after the await, not across it, so the writer's thread is not blocked for the
        // length of a request.
        std::lock_guard lock(m_mutex);
        if (!result) {
            if (!m_state.failureError)
                m_state.failureError = result.error();
            co_return;
        }
        m_state.sentOffset += length;
        m_state.chunksSent += 1;
    }
}

QCoro::Task<std::variant<StreamingUploadResult, StreamingUploadError, ServiceError>> StreamingUploadSession::finish(TusMetadata finalMetadata)
{
    raiseAvailable(currentFileSize(progressSnapshot().second));
    qint64 tail = 0;
    {
        std::lock_guard lock(m_mutex);
        // Taken before the drain: the bytes still unsent when finish was called.
        tail = m_state.availableHigh - m_state.sentOffset;
        m_state.streaming = false;
    }
    const auto drainStart = BootClock::now();
    if (m_consumer) {
        m_ended = true;
        wake();
        co_await *m_consumer;
    }
    const double drainMs = millisecondsSince(drainStart);
    std::optional<QUrl> location;
    qint64 sent = 0;
    int chunks = 0;
    {
        std::lock_guard lock(m_mutex);
        // A failed creation or chunk comes back as StreamingUploadError, a failed closing PATCH
        // further down as a plain ServiceError.
        if (m_state.failureError)
            co_return StreamingUploadError{StreamingUploadError::Kind::failed, m_state.failureError};
        location = m_state.locationURL;
        sent = m_state.sentOffset;
        chunks = m_state.chunksSent;
    }
    if (!location)
        co_return StreamingUploadError{StreamingUploadError::Kind::notStarted, std::nullopt};
    const auto patchStart = BootClock::now();
    // The length is fixed at what was sent, not at what was reported.
    auto finalizing = m_transport->finalizeUpload(*location, sent, std::move(finalMetadata));
    const ServiceResult<TusUploadResult> done = co_await std::move(finalizing);
    if (!done)
        co_return done.error();
    StreamingUploadResult result;
    result.tus = done.value();
    result.tailBytes = std::max<qint64>(tail, 0);
    result.drainDurationMs = drainMs;
    result.finalizePatchDurationMs = millisecondsSince(patchStart);
    result.chunksSent = chunks;
    result.totalBytes = sent;
    co_return result;
}

QCoro::Task<> StreamingUploadSession::abort()
{
    std::optional<QUrl> location;
    {
        std::lock_guard lock(m_mutex);
        if (!m_state.locationURL)
            co_return;  // never started: nothing to end
        m_state.streaming = false;
        // Stops drain before its next chunk; one already in flight runs to its end before the
        // upload is deleted.
        m_state.aborted = true;
        location = m_state.locationURL;
    }
    if (m_consumer) {
        m_ended = true;
        wake();
        co_await *m_consumer;
    }
    // A recording that will never be hosted leaves nothing behind on the server.
    if (location) {
        auto removing = m_transport->terminate(*location);
        co_await std::move(removing);
    }
}

} // namespace orvel
