#include "platform/media/CompositionExportSession.h"

#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orvel {

namespace {
constexpr int kWriterQueueDepth = 3;
constexpr int kMaxFramesInFlight = 6;
constexpr int kMaxEncoderThreads = 6;

// Sessions running on their own threads. Their compositors paint with the toolkit, whose painter
// reads the application's fonts: the application's teardown frees those under a thread still
// drawing. So the teardown cancels what still runs and waits for it (a bounded wait: a thread
// stuck in a write must not hang the exit).
struct RunningSessions {
    std::mutex mutex;
    std::condition_variable changed;
    std::unordered_set<std::atomic<bool>*> cancels;
    // Each running session's join, for the teardown: its thread's own join is posted to the main
    // loop, which no longer runs then.
    std::unordered_map<std::atomic<bool>*, std::function<void()>> joins;
};

RunningSessions& runningSessions()
{
    static RunningSessions* const sessions = new RunningSessions;  // never destroyed: used during exit
    return *sessions;
}

void cancelRunningSessionsAndWait()
{
    RunningSessions& sessions = runningSessions();
    std::vector<std::function<void()>> ended;
    {
        std::unique_lock lock(sessions.mutex);
        for (std::atomic<bool>* cancel : sessions.cancels)
            cancel->store(true);
        sessions.changed.wait_for(lock, std::chrono::seconds(30), [&] { return sessions.cancels.empty(); });
        // Only the threads that ended are joined: one stuck past the wait must not hang the exit.
        for (auto it = sessions.joins.begin(); it != sessions.joins.end();) {
            if (sessions.cancels.count(it->first)) {
                ++it;
                continue;
            }
            ended.push_back(std::move(it->second));
            it = sessions.joins.erase(it);
        }
    }
    for (const std::function<void()>& join : ended)
        join();
}

void forgetJoin(std::atomic<bool>& cancel)
{
    RunningSessions& sessions = runningSessions();
    std::lock_guard lock(sessions.mutex);
    sessions.joins.erase(&cancel);
}
}  // namespace

struct CompositionExportSession::State {
    MediaComposition composition;
    VideoComposition video;
    std::optional<AudioSource> audio;
    Settings settings;
    std::atomic<bool> cancel{false};
    std::atomic<float> progress{0};
    std::atomic<bool> started{false};
    std::thread thread;

    Outcome run()
    {
        auto failed = [](QString why) { return Outcome{Status::failed, std::move(why)}; };
        if (video.renderSize.width() < 2 || video.renderSize.height() < 2)
            return failed(QStringLiteral("The composition has no picture size"));
        AssetWriterSettings ws;
        ws.outputPath = settings.outputPath;
        ws.container = ContainerFormat::MP4;
        ws.optimizeForNetworkUse = settings.optimizeForNetworkUse;
        AssetWriter writer(ws);
        VideoInputSettings vs = settings.video;
        vs.width = video.renderSize.width();
        vs.height = video.renderSize.height();
        const double frameSeconds = video.frameDuration.isValid() && video.frameDuration.value > 0 ? video.frameDuration.seconds() : 1.0 / 30;
        vs.frameRate = 1.0 / frameSeconds;
        // The render loop already keeps frames composed ahead of the writer, so the writer's own
        // queue only has to cover the hand-off; each queued frame is a full-size BGRA picture.
        vs.queueDepth = std::clamp(vs.queueDepth, 1, kWriterQueueDepth);
        // x264 would take 1.5 frame threads a core, each holding its pictures; past six on a
        // many-core machine they add memory but no speed here, where the compositor's workers
        // share the cores.
        if (vs.encoderThreads <= 0 && vs.codec == VideoCodec::H264)
            vs.encoderThreads = std::min(kMaxEncoderThreads, std::max(1, QThread::idealThreadCount() * 3 / 2));
        AssetWriterInput* videoIn = writer.addVideoInput(vs);
        AssetWriterInput* audioIn = audio ? writer.addAudioInput(settings.audio) : nullptr;
        if (!videoIn || (audio && !audioIn) || !writer.startWriting())
            return failed(writer.errorString().isEmpty() ? QStringLiteral("Cannot start writing %1").arg(settings.outputPath)
                                                         : writer.errorString());
        const MediaTime start = settings.timeRange ? settings.timeRange->start : MediaTime(0, kCompositionTimescale);
        writer.startSession(MediaTime::zero());

        CompositionRenderLoop::Options renderOptions = CompositionRenderLoop::resolved(settings.render, QThread::idealThreadCount());
        // Past six the encoder sets the pace and more frames ahead only hold more pictures.
        if (settings.render.maxInFlight <= 0)
            renderOptions.maxInFlight = std::min(renderOptions.maxInFlight, kMaxFramesInFlight);
        // Frames wait for the H.264 encoder in its own input format: converted by the workers, in
        // parallel, and less than half the memory of a composed picture while they wait.
        if (vs.codec == VideoCodec::H264)
            renderOptions.outputFormat = PixelFormat::I420;
        CompositionRenderLoop loop(composition, video, settings.timeRange, renderOptions);
        const int64_t total = loop.frameCount();
        int64_t written = 0;
        int64_t audioFrames = 0;
        bool audioDone = !audioIn;
        QString error;

        auto waitReady = [&](AssetWriterInput* in) {
            while (!in->isReadyForMoreMediaData()) {
                if (cancel.load() || writer.status() != AssetWriterStatus::Writing)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return true;
        };
        // Audio runs a little ahead of the video so that the muxer interleaves both.
        auto feedAudio = [&](double untilSeconds) {
            while (!audioDone && double(audioFrames) / settings.audio.sampleRate < untilSeconds) {
                std::optional<SampleBuffer> block = audio->next(1024);
                if (!block) {
                    if (audio->error) {
                        const QString e = audio->error();
                        if (!e.isEmpty())
                            error = e;
                    }
                    audioDone = true;
                    audioIn->markAsFinished();
                    break;
                }
                audioFrames += block->frameCount();
                block->setPresentationTime(block->presentationTime() - start);
                if (!waitReady(audioIn) || !audioIn->appendSampleBuffer(std::move(*block)))
                    return false;
            }
            return true;
        };

        for (;;) {
            if (cancel.load())
                break;
            if (!error.isEmpty())
                break;
            if (!feedAudio((written + 1) * frameSeconds + 0.1))
                break;
            // Room in the writer first: a frame taken from the loop and held here while the
            // encoder catches up would be one more full picture alive, and would let the loop
            // start yet another.
            if (!waitReady(videoIn))
                break;
            std::optional<CompositionRenderLoop::RenderedFrame> frame = loop.next();
            if (!frame)
                break;
            if (frame->buffer) {
                if (!waitReady(videoIn) || !videoIn->appendPixelBuffer(frame->buffer, frame->time - start))
                    break;
            }
            ++written;
            progress.store(total > 0 ? float(double(written) / double(total)) : 1.f);
        }
        if (error.isEmpty() && !loop.error().isEmpty())
            error = loop.error();
        if (!cancel.load() && error.isEmpty() && written == total)
            feedAudio(1e12);
        if (cancel.load()) {
            loop.cancel();
            writer.cancelWriting();
            return Outcome{Status::cancelled, QString()};
        }
        if (!error.isEmpty() || written != total || writer.status() != AssetWriterStatus::Writing) {
            loop.cancel();
            const QString why = !error.isEmpty() ? error : writer.errorString();
            writer.cancelWriting();
            return failed(why.isEmpty() ? QStringLiteral("Cannot render %1").arg(settings.outputPath) : why);
        }
        videoIn->markAsFinished();
        if (audioIn && !audioDone)
            audioIn->markAsFinished();
        if (!writer.finishWritingAndWait())
            return failed(writer.errorString());
        progress.store(1.f);
        return Outcome{Status::completed, QString()};
    }
};

CompositionExportSession::CompositionExportSession(MediaComposition composition, VideoComposition videoComposition,
                                                   std::optional<AudioSource> audio, Settings settings)
    : m_state(std::make_shared<State>())
{
    m_state->composition = std::move(composition);
    m_state->video = std::move(videoComposition);
    m_state->audio = std::move(audio);
    m_state->settings = std::move(settings);
}

CompositionExportSession::~CompositionExportSession()
{
    m_state->cancel.store(true);
    if (m_state->thread.joinable())
        m_state->thread.join();
    forgetJoin(m_state->cancel);
}

void CompositionExportSession::start(std::function<void(Outcome)> done)
{
    if (m_state->started.exchange(true))
        return;
    static const bool watchingTeardown = [] {
        qAddPostRoutine(cancelRunningSessionsAndWait);  // runs before the application frees its fonts
        return true;
    }();
    (void)watchingTeardown;
    {
        RunningSessions& sessions = runningSessions();
        std::lock_guard lock(sessions.mutex);
        sessions.cancels.insert(&m_state->cancel);
        sessions.joins[&m_state->cancel] = [weak = std::weak_ptr<State>(m_state)] {
            if (const std::shared_ptr<State> state = weak.lock();
                state && state->thread.joinable() && state->thread.get_id() != std::this_thread::get_id())
                state->thread.join();
        };
    }
    m_state->thread = std::thread([state = m_state, done = std::move(done)]() mutable {
        Outcome outcome = state->run();
        runOnMain([state, done = std::move(done), outcome = std::move(outcome)] {
            // The thread has only its ending left: joined here, so that a finished thread is never
            // left unjoined while its session is kept (an owner may hold it for its progress).
            if (state->thread.joinable() && state->thread.get_id() != std::this_thread::get_id())
                state->thread.join();
            forgetJoin(state->cancel);
            if (done)
                done(outcome);
        });
        RunningSessions& sessions = runningSessions();
        std::lock_guard lock(sessions.mutex);
        sessions.cancels.erase(&state->cancel);
        sessions.changed.notify_all();
    });
}

CompositionExportSession::Outcome CompositionExportSession::exportAndWait()
{
    if (m_state->started.exchange(true))
        return Outcome{Status::failed, QStringLiteral("The export has already started")};
    return m_state->run();
}

float CompositionExportSession::progress() const { return m_state->progress.load(); }

void CompositionExportSession::cancelExport() { m_state->cancel.store(true); }

} // namespace orvel
