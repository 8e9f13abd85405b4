#include "platform/capture/SystemAudioCapture.h"

#include "platform/audio/PulseCaptureStream.h"
#include "platform/audio/PulseContext.h"
#include "platform/capture/StreamClockAnchor.h"

#include <pulse/pulseaudio.h>

#include <pthread.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

namespace orvel {

namespace {
constexpr uint32_t kRate = 48000;
constexpr uint8_t kChannels = 2;
// What may wait for the delivery thread: a consumer stalled longer than this loses the oldest
// blocks (their times stay, so the loss shows as a gap where it happened).
constexpr int64_t kMaxQueuedFrames = int64_t(kRate) * 10;
// At most this much goes to the consumer in one hand-over.
constexpr int64_t kMaxHandedFrames = int64_t(kRate) / 2;

// Whether `next` starts where `block` ends (within a frame): the two join on the timeline. Every
// block is interleaved stereo float at kRate.
bool follows(const SampleBuffer& block, const SampleBuffer& next)
{
    const double end = block.presentationTime().seconds() + double(block.frameCount()) / kRate;
    return std::abs(next.presentationTime().seconds() - end) <= 1.0 / kRate;
}

void waitFor(pa_threaded_mainloop* loop, pa_operation* op)
{
    if (!op)
        return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(loop);
    pa_operation_unref(op);
}
}  // namespace

QString SystemAudioCapture::errorText(Error error)
{
    switch (error) {
    case Error::serverUnavailable: return QStringLiteral("The sound server cannot be reached.");
    case Error::monitorNotFound: return QStringLiteral("No output device to record system audio from.");
    case Error::streamFailed: return QStringLiteral("System audio could not be recorded.");
    }
    return QString();
}

// Blocks handed from the PulseAudio thread to the delivery thread.
struct SystemAudioCapture::Relay {
    std::function<void(const SampleBuffer&)> onSamples;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<SampleBuffer> queue;
    int64_t queuedFrames = 0;
    bool ending = false;
    std::thread thread;

    void push(SampleBuffer block)
    {
        {
            std::lock_guard lock(mutex);
            queuedFrames += block.frameCount();
            queue.push_back(std::move(block));
            while (queuedFrames > kMaxQueuedFrames && queue.size() > 1) {
                queuedFrames -= queue.front().frameCount();
                queue.pop_front();
            }
        }
        wake.notify_one();
    }

    void run()
    {
        pthread_setname_np(pthread_self(), "system-audio");
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return ending || !queue.empty(); });
            if (queue.empty())
                return;  // ending, and everything read before the stop is delivered
            SampleBuffer block = takeJoined();
            lock.unlock();
            if (onSamples)
                onSamples(block);
            lock.lock();
        }
    }

    // The oldest waiting block, with the blocks that follow it on the timeline. The consumer
    // hands each block on through the writers' queues, where a busy machine makes a hand-over
    // cost more than the 10 ms a block lasts: one at a time, the sound fell seconds behind the
    // picture (and the composite's mix gave its place to silence), while blocks that waited go
    // together in one hand-over. With `mutex` held.
    SampleBuffer takeJoined()
    {
        std::vector<SampleBuffer> joined;
        int64_t frames = 0;
        do {
            frames += queue.front().frameCount();
            joined.push_back(std::move(queue.front()));
            queue.pop_front();
        } while (!queue.empty() && frames + queue.front().frameCount() <= kMaxHandedFrames
                 && follows(joined.back(), queue.front()));
        queuedFrames -= frames;
        if (joined.size() == 1)
            return std::move(joined.front());
        SampleBuffer block(joined.front().format(), frames, joined.front().presentationTime());
        size_t at = 0;
        for (const SampleBuffer& b : joined) {
            const size_t bytes = size_t(b.frameCount()) * size_t(b.format().bytesPerFrame());
            std::memcpy(block.data() + at, b.data(), bytes);
            at += bytes;
        }
        return block;
    }

    void finish()
    {
        {
            std::lock_guard lock(mutex);
            ending = true;
        }
        wake.notify_one();
        if (!thread.joinable())
            return;
        // A handler that stops the capture ends its own thread: it goes once it returns.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
};

SystemAudioCapture::SystemAudioCapture(PulseContext& context) : m_context(context) {}
SystemAudioCapture::SystemAudioCapture() : m_context(PulseContext::shared()) {}

SystemAudioCapture::~SystemAudioCapture()
{
    stop();
}

std::optional<QString> SystemAudioCapture::defaultMonitorSource(PulseContext& context)
{
    pa_context* c = context.readyContext();
    if (!c)
        return std::nullopt;
    pa_threaded_mainloop* loop = context.mainloop();
    struct Query {
        pa_threaded_mainloop* loop;
        QByteArray sink;
        std::optional<QString> monitor;
    } q{loop, {}, std::nullopt};
    context.lock();
    waitFor(loop, pa_context_get_server_info(
                      c,
                      [](pa_context*, const pa_server_info* i, void* ud) {
                          auto* q = static_cast<Query*>(ud);
                          if (i && i->default_sink_name)
                              q->sink = QByteArray(i->default_sink_name);
                          pa_threaded_mainloop_signal(q->loop, 0);
                      },
                      &q));
    if (!q.sink.isEmpty()) {
        waitFor(loop, pa_context_get_sink_info_by_name(
                          c, q.sink.constData(),
                          [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
                              auto* q = static_cast<Query*>(ud);
                              if (!eol && i && i->monitor_source_name)
                                  q->monitor = QString::fromUtf8(i->monitor_source_name);
                              pa_threaded_mainloop_signal(q->loop, 0);
                          },
                          &q));
    }
    context.unlock();
    return q.monitor;
}

std::optional<SystemAudioCapture::Error> SystemAudioCapture::start()
{
    if (m_stream)
        return std::nullopt;
    if (!m_context.isAvailable())
        return Error::serverUnavailable;
    auto monitor = defaultMonitorSource(m_context);
    if (!monitor)
        return Error::monitorNotFound;
    m_monitor = *monitor;
    // What the PulseAudio thread touches lives in one shared block, fixed at start: the handlers
    // and the clock anchor.
    struct State {
        std::shared_ptr<Relay> relay;
        std::function<void()> onFailure;
        StreamClockAnchor anchor{double(kRate)};
    };
    auto relay = std::make_shared<Relay>();
    relay->onSamples = onSamples;
    relay->thread = std::thread([relay] { relay->run(); });
    auto state = std::make_shared<State>();
    state->relay = relay;
    state->onFailure = onFailure;
    auto stream = std::make_unique<PulseCaptureStream>(m_context);
    auto err = stream->start(
        m_monitor, kRate, kChannels,
        [state](const float* samples, int64_t frames, int64_t firstFrame) {
            if (frames <= 0)
                return;
            const double start = state->anchor.place(hostTimeSeconds(), firstFrame, frames);
            SampleBuffer block(AudioFormat::stereoFloat48k(), frames, MediaTime::fromSeconds(start, 1000000000));
            std::memcpy(block.data(), samples, size_t(frames) * kChannels * sizeof(float));
            state->relay->push(std::move(block));
        },
        [state] {
            if (state->onFailure)
                state->onFailure();
        });
    if (err) {
        relay->finish();
        return *err == PulseCaptureStream::Error::serverUnavailable ? Error::serverUnavailable
               : *err == PulseCaptureStream::Error::sourceNotFound  ? Error::monitorNotFound
                                                                    : Error::streamFailed;
    }
    m_stream = std::move(stream);
    m_relay = std::move(relay);
    return std::nullopt;
}

void SystemAudioCapture::stop()
{
    if (m_stream) {
        m_stream->stop();
        m_stream.reset();
    }
    // What was read before the stop still goes out, then the delivery thread ends.
    if (m_relay) {
        m_relay->finish();
        m_relay.reset();
    }
}

bool SystemAudioCapture::isRunning() const
{
    return m_stream && m_stream->isRunning();
}

}  // namespace orvel
