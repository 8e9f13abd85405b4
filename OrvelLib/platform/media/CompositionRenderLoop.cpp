#include "platform/media/CompositionRenderLoop.h"

#include "platform/media/CompositionFrameRenderer.h"

#include <QThread>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace orvel {

struct CompositionRenderLoop::State {
    MediaComposition composition;
    VideoComposition video;
    MediaTime start;
    int64_t frames = 0;
    Options options;
    std::shared_ptr<VideoCompositing> compositor;
    std::shared_ptr<PixelBufferPool> outputPool;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::pair<int64_t, std::shared_ptr<VideoCompositionRequest>>> queue;  // decoded, waiting for a worker
    std::map<int64_t, RenderedFrame> done;
    int64_t nextOut = 0;
    int64_t fed = 0;  // frames handed to the queue
    bool stop = false;
    bool feederDone = false;
    QString error;

    std::thread feeder;
    std::vector<std::thread> workers;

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
                changed.wait(l, [&] { return stop || fed - nextOut < int64_t(options.maxInFlight); });
                if (stop)
                    break;
            }
            const MediaTime t = frameTime(i);
            QString failure;
            auto request = renderer->makeRequest(t, i + 1 == frames, outputPool, &failure);
            std::lock_guard l(lock);
            if (!failure.isEmpty()) {
                error = failure;
                stop = true;
                changed.notify_all();
                break;
            }
            queue.emplace_back(i, request);
            ++fed;
            changed.notify_all();
        }
        renderer->clear();
        std::lock_guard l(lock);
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
                if (stop || (queue.empty() && feederDone))
                    return;
                index = queue.front().first;
                request = std::move(queue.front().second);
                queue.pop_front();
            }
            CompositionFrameRenderer::compose(compositor.get(), *request);
            std::lock_guard l(lock);
            done.emplace(index, RenderedFrame{request->compositionTime(), request->result()});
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
    const double step = s.video.frameDuration.seconds();
    // Frames that start before the end; a hair of slack keeps an exact multiple from adding one.
    s.frames = span > 0 ? int64_t(std::ceil(span / step - 1e-6)) : 0;
    if (options.workers <= 0)
        options.workers = std::clamp(QThread::idealThreadCount(), 2, 8);
    if (options.maxInFlight <= 0)
        options.maxInFlight = options.workers + 2;
    s.options = options;
    if (s.video.renderSize.isEmpty())
        s.frames = 0;
    else
        s.outputPool = std::make_shared<PixelBufferPool>(PixelFormat::BGRA, s.video.renderSize.width(),
                                                         s.video.renderSize.height(), 0, options.maxInFlight + 2);
    if (s.video.makeCompositor)
        s.compositor = s.video.makeCompositor();
    s.renderer = std::make_unique<CompositionFrameRenderer>(s.composition, s.video, options.decoderThreads);
    State* raw = m_state.get();
    s.feeder = std::thread([raw] { raw->feed(); });
    for (int i = 0; i < options.workers; ++i)
        s.workers.emplace_back([raw] { raw->work(); });
}

CompositionRenderLoop::~CompositionRenderLoop()
{
    cancel();
    m_state->feeder.join();
    for (auto& w : m_state->workers)
        w.join();
}

int64_t CompositionRenderLoop::frameCount() const { return m_state->frames; }

std::optional<CompositionRenderLoop::RenderedFrame> CompositionRenderLoop::next()
{
    State& s = *m_state;
    std::unique_lock l(s.lock);
    if (s.nextOut >= s.frames)
        return std::nullopt;
    s.changed.wait(l, [&] { return s.stop || s.done.count(s.nextOut) > 0; });
    auto it = s.done.find(s.nextOut);
    if (it == s.done.end())
        return std::nullopt;
    RenderedFrame frame = std::move(it->second);
    s.done.erase(it);
    ++s.nextOut;
    s.changed.notify_all();
    return frame;
}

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
