/*
 * Renders frames in parallel and hands them out in order. One feeder thread decodes the sources
 * frame by frame and queues a request for each; the workers compose them, convert the pictures to
 * I420 when asked, and file them by index; next() waits for the index that is due. A single mutex
 * and condition variable cover the queue, the finished frames, the counters and the stop flag.
 * Each frame taken by next() makes room for the feeder to start another, so a caller that stops
 * taking frames also stalls the decoding.
 */
#include "platform/media/CompositionRenderLoop.h"

#include "platform/media/CompositionFrameRenderer.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/PixelConversion.h"

#include <QThread>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace orvel {

// The threads use this through a raw pointer, so they must be joined before it is freed. The
// renderer refers to composition and video, which are declared before it and so are destroyed
// after it.
struct CompositionRenderLoop::State {
    MediaComposition composition;
    VideoComposition video;
    MediaTime start;
    int64_t frames = 0;
    Options options;
    std::shared_ptr<VideoCompositing> compositor;
    std::shared_ptr<PixelBufferPool> outputPool;     // composed pictures
    std::shared_ptr<PixelBufferPool> convertedPool;  // their I420 copies, when asked for
    int peakComposed = 0;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::pair<int64_t, std::shared_ptr<VideoCompositionRequest>>> queue;  // decoded, waiting for a worker
    // Workers can finish out of order, so finished frames wait here under their index.
    std::map<int64_t, RenderedFrame> done;
    // Index of the frame next() hands out next. fed - nextOut is the number in flight: with fed 7
    // and nextOut 4, frames 4, 5 and 6 are queued, being composed or waiting in done.
    int64_t nextOut = 0;
    int64_t fed = 0;  // frames handed to the queue
    int64_t peakInFlight = 0;
    // Set by cancel() or a failed source and not cleared again.
    bool stop = false;
    bool feederDone = false;
    QString error;

    std::thread feeder;
    std::vector<std::thread> workers;

    // Multiplied from the start instead of summed step by step, so no rounding builds up: at 1/30
    // s, frame 45 lies 45/30 = 1.5 s after start.
    MediaTime frameTime(int64_t i) const
    {
        const MediaTime d = video.frameDuration;
        return start + MediaTime(d.value * i, d.timescale);
    }

    // The frame function shared with the preview; its decoders live on the feeder thread.
    std::unique_ptr<CompositionFrameRenderer> renderer;

    void feed()
    {
        for (int64_t i = 0; i < frames; ++i) {
            {
                std::unique_lock l(lock);
                // With maxInFlight 9, the feeder waits here once frames 0 to 8 are fed, until
                // next() has taken frame 0.
                changed.wait(l, [&] { return stop || fed - nextOut < int64_t(options.maxInFlight); });
                if (stop)
                    break;
            }
            // Decoding runs without the lock, so workers and next() can go on meanwhile.
            const MediaTime t = frameTime(i);
            QString failure;
            auto request = renderer->makeRequest(t, i + 1 == frames, outputPool, &failure);
            std::lock_guard l(lock);
            // makeRequest returns null only with a failure text, so a queued request is not null.
            // A failure stops the workers as well and wakes a waiting next().
            if (!failure.isEmpty()) {
                error = failure;
                stop = true;
                changed.notify_all();
                break;
            }
            queue.emplace_back(i, request);
            ++fed;
            peakInFlight = std::max(peakInFlight, fed - nextOut);
            changed.notify_all();
        }
        // The decoders are closed as soon as decoding ends, on the thread that used them, while
        // workers may still be composing.
        renderer->clear();
        std::lock_guard l(lock);
        // Tells the workers that an empty queue will stay empty.
        feederDone = true;
        changed.notify_all();
    }

    void work()
    {
        for (;;) {
            std::shared_ptr<VideoCompositionRequest> request;
            int64_t index = -1;
            {
                std::unique_lock l(lock);
                changed.wait(l, [&] { return stop || !queue.empty() || feederDone; });
                // After the feeder ends the workers still drain the queue; after a stop they leave
                // what is queued uncomposed.
                if (stop || (queue.empty() && feederDone))
                    return;
                index = queue.front().first;
                request = std::move(queue.front().second);
                queue.pop_front();
            }
            // The workers share one compositor and call it without the lock, so it must cope with
            // several requests at once.
            CompositionFrameRenderer::compose(compositor.get(), *request);
            RenderedFrame frame{request->compositionTime(), request->result()};
            // Only BGRA pictures of the render size are converted. Others, and those for which the
            // pool has no buffer, go out in their own format, so a caller that asked for I420 must
            // still check.
            if (convertedPool && frame.buffer && frame.buffer->format() == PixelFormat::BGRA
                && frame.buffer->size() == video.renderSize) {
                if (PixelBufferRef yuv = convertedPool->makeBuffer()) {
                    uint8_t* planes[3] = {yuv->data(0), yuv->data(1), yuv->data(2)};
                    const int strides[3] = {yuv->stride(0), yuv->stride(1), yuv->stride(2)};
                    convertBGRAToI420(frame.buffer->data(0), frame.buffer->stride(0), yuv->width(), yuv->height(), planes, strides);
                    frame.buffer = std::move(yuv);
                }
            }
            // Counted while the request still holds its composed picture, so that this worker's
            // own is included.
            const int composed = outputPool ? outputPool->outstandingCount() : 0;
            // The composed picture and the sources go back to their pools before the frame waits.
            request.reset();
            std::lock_guard l(lock);
            peakComposed = std::max(peakComposed, composed);
            // A dropped frame is filed too, with a null buffer; without its entry next() would
            // wait for that index until a stop.
            done.emplace(index, std::move(frame));
            changed.notify_all();
        }
    }
};

CompositionRenderLoop::CompositionRenderLoop(MediaComposition composition, VideoComposition videoComposition,
                                             std::optional<MediaTimeRange> range, Options options)
    : m_state(std::make_shared<State>())
{
    State& s = *m_state;
    s.composition = std::move(composition);
    s.video = std::move(videoComposition);
    if (!s.video.frameDuration.isValid() || s.video.frameDuration.value <= 0)
        s.video.frameDuration = MediaTime(1, 30);
    const MediaTimeRange r = range.value_or(MediaTimeRange{MediaTime(0, kCompositionTimescale), s.composition.duration()});
    s.start = r.start;
    const double span = r.duration.isValid() ? r.duration.seconds() : 0;
    // Span over step, rounded up: 1.01 s at 1/30 s gives 30.3, so 31 frames, while exactly 1 s
    // gives 30.
    const double step = s.video.frameDuration.seconds();
    // Frames that start before the end; a hair of slack keeps an exact multiple from adding one.
    s.frames = span > 0 ? int64_t(std::ceil(span / step - 1e-6)) : 0;
    options = resolved(options, QThread::idealThreadCount());
    s.options = options;
    // With no picture size there are no frames and no pools; the threads still start, find nothing
    // to do and end.
    if (s.video.renderSize.isEmpty())
        s.frames = 0;
    else {
        const int w = s.video.renderSize.width();
        const int h = s.video.renderSize.height();
        // At a size I420 does not allow, convertedPool stays null and the workers skip the
        // conversion.
        if (options.outputFormat == PixelFormat::I420 && PixelBuffer::validSize(PixelFormat::I420, w, h)) {
            // Frames wait converted: a composed picture lives only while its worker has it.
            s.convertedPool = std::make_shared<PixelBufferPool>(PixelFormat::I420, w, h, 0, options.maxInFlight + 2);
            s.outputPool = std::make_shared<PixelBufferPool>(PixelFormat::BGRA, w, h, 0, options.workers);
        } else {
            s.outputPool = std::make_shared<PixelBufferPool>(PixelFormat::BGRA, w, h, 0, options.maxInFlight + 2);
        }
    }
    // Without a compositor, compose() passes the first source through.
    if (s.video.makeCompositor)
        s.compositor = s.video.makeCompositor();
    s.renderer = std::make_unique<CompositionFrameRenderer>(s.composition, s.video, options.decoderThreads, false,
                                                            options.decodeAtRenderSize ? s.video.renderSize : QSize());
    // The threads start last, because they read the pools, options and renderer set above without
    // the lock.
    State* raw = m_state.get();
    s.feeder = std::thread([raw] { raw->feed(); });
    for (int i = 0; i < options.workers; ++i)
        s.workers.emplace_back([raw] { raw->work(); });
}

// cancel() wakes the threads that wait; one that is decoding or composing finishes that frame
// before it can be joined.
CompositionRenderLoop::~CompositionRenderLoop()
{
    cancel();
    m_state->feeder.join();
    for (auto& w : m_state->workers)
        w.join();
}

// Fills in only values that are zero or less, so resolving twice changes nothing. From defaults,
// 16 cores give 8 workers, 9 frames in flight and 4 decoder threads; one core gives 2, 3 and 1.
CompositionRenderLoop::Options CompositionRenderLoop::resolved(Options options, int cores)
{
    cores = std::max(1, cores);
    if (options.workers <= 0)
        options.workers = std::clamp(cores, 2, 8);
    // Each frame in flight holds its decoded sources and a composed picture (at 1080p about 20 MB).
    // One beyond the workers keeps them all busy: the next frame is decoded while they compose.
    if (options.maxInFlight <= 0)
        options.maxInFlight = options.workers + 1;
    // Frame threads each hold their own pictures; past the cores they add memory, not speed.
    if (options.decoderThreads <= 0)
        options.decoderThreads = std::clamp(cores, 1, 4);
    return options;
}

int64_t CompositionRenderLoop::frameCount() const { return m_state->frames; }

CompositionRenderLoop::Options CompositionRenderLoop::options() const { return m_state->options; }

int CompositionRenderLoop::peakComposedPictures() const
{
    std::lock_guard l(m_state->lock);
    return m_state->peakComposed;
}

int CompositionRenderLoop::peakFramesInFlight() const
{
    std::lock_guard l(m_state->lock);
    return int(m_state->peakInFlight);
}

std::optional<CompositionRenderLoop::RenderedFrame> CompositionRenderLoop::next()
{
    State& s = *m_state;
    std::unique_lock l(s.lock);
    if (s.nextOut >= s.frames)
        return std::nullopt;
    s.changed.wait(l, [&] { return s.stop || s.done.count(s.nextOut) > 0; });
    auto it = s.done.find(s.nextOut);
    // Reached only after a stop. No frame can thus mean the end, a cancel or a failure; error()
    // has a text only for the failure.
    if (it == s.done.end())
        return std::nullopt;
    RenderedFrame frame = std::move(it->second);
    s.done.erase(it);
    ++s.nextOut;
    // Wakes the feeder, which may be waiting for this place in flight.
    s.changed.notify_all();
    return frame;
}

// Returns without waiting for the threads. Frames already finished can still be taken in order up
// to the first one missing.
void CompositionRenderLoop::cancel()
{
    std::lock_guard l(m_state->lock);
    m_state->stop = true;
    m_state->changed.notify_all();
}

QString CompositionRenderLoop::error() const
{
    std::lock_guard l(m_state->lock);
    return m_state->error;
}

} // namespace orvel
