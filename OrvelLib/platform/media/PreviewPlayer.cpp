/*
 * Plays a composition as a stream of images with sound that keeps time with them. The main thread
 * writes commands into an Engine under its lock and wakes the engine's thread, which handles them
 * one at a time, renders frames and opens or closes audio sessions. Frames come back through a
 * single waiting slot and events through runOnMain, both stamped with a generation number so that
 * results of a replaced item are dropped. While sound runs, the time comes from what the sound
 * server has played, otherwise from the steady clock. The engine's lock is not recursive, so
 * signals are emitted after it is released.
 */
#include "platform/media/PreviewPlayer.h"

#include "platform/media/PreviewItem.h"

#include "platform/Logger.h"
#include "platform/MainThread.h"
#include "platform/audio/PulseContext.h"
#include "platform/audio/PulsePlaybackStream.h"
#include "platform/media/AudioTempoFilter.h"
#include "platform/media/CompositionAudioRenderer.h"
#include "platform/media/CompositionFrameRenderer.h"
#include "platform/media/VideoFrameDecoder.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

namespace orvel {

namespace {

// Built on first use, which the language makes thread-safe; the engine thread and the audio thread
// both log.
const Logger& log()
{
    static const Logger logger = makeLogger(QStringLiteral("PreviewPlayer"));
    return logger;
}

// The renderer, the tempo filter and the output stream are all given these same values, as samples
// pass between them without conversion.
constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;

enum EventKind { itemReady = 1, itemFailed, reachedEndEvent, audioFailed };

// The item's video as the compositor renders it; without a video composition, the first video
// track passed through at its first source's size as the track shows it.
VideoComposition videoCompositionOf(const PreviewItem& item)
{
    if (item.videoComposition)
        return *item.videoComposition;
    QSize size;
    for (const CompositionTrack* track : item.composition.tracks(MediaType::Video)) {
        for (const CompositionSegment& s : track->segments) {
            if (s.isGap())
                continue;
            VideoFrameDecoder::Options o;
            o.streamIndex = s.sourceStreamIndex;
            o.threads = 1;
            o.movDemuxerOnly = true;
            // The decoder is opened just to learn the picture size. The first segment that is not
            // a gap decides; if its source does not open, size stays empty.
            if (auto decoder = VideoFrameDecoder::open(s.sourcePath, o))
                size = track->preferredTransform.displaySize(decoder->size());
            break;
        }
        break;
    }
    return VideoComposition::covering(item.composition, size, MediaTime(1, 30));
}

// Plays the item's mixed audio from a time at a rate, on its own thread, into PulseAudio. Its
// clock is what the server has played, scaled back to item time.
class AudioSession {
public:
    // Each early return leaves m_running false: nothing left to play, no audio, no tempo filter or
    // no sound server. The engine then keeps time with the steady clock.
    AudioSession(PreviewItemRef item, std::optional<AudioMix> mix, double from, double rate, const QString& sink,
                 const std::atomic<bool>* muted)
        : m_from(from), m_rate(rate), m_muted(muted), m_stream(PulseContext::shared())
    {
        const MediaTime start = MediaTime::fromSeconds(from, kCompositionTimescale);
        const MediaTime end = item->composition.duration();
        if (!(start < end))
            return;
        auto renderer = std::make_unique<CompositionAudioRenderer>(item->composition, std::move(mix), kSampleRate, kChannels,
                                                                   MediaTimeRange{start, end - start});
        renderer->setMovieSourcesOnly(true);
        if (!renderer->hasAudio()) {
            log().debug(QStringLiteral("Preview audio: the item has no audio"));
            return;
        }
        auto tempo = AudioTempoFilter::create(rate, kSampleRate, kChannels);
        if (!tempo) {
            log().error(QStringLiteral("Preview audio: no tempo filter for rate %1").arg(rate));
            return;
        }
        if (!m_stream.start(sink, kSampleRate, kChannels, QStringLiteral("Preview"))) {
            log().warning(QStringLiteral("Preview audio: the sound server cannot be reached; playing without sound"));
            return;
        }
        m_running = true;
        // Started last, when the members run() uses are set up. The thread's closure owns the
        // renderer and the filter, so they live as long as the loop needs them.
        m_thread = std::thread([this, r = std::move(renderer), t = std::move(tempo)]() mutable { run(*r, *t); });
    }
    ~AudioSession()
    {
        if (m_running) {
            // The flag goes up before the interrupt, so a loop that comes out of write() finds it
            // set. The stream is stopped after the join, when run() no longer uses it.
            m_stop = true;
            m_stream.interrupt();
            m_thread.join();
        }
        m_stream.stop();
    }
    bool isRunning() const { return m_running; }
    bool failed() const { return m_failed; }
    // Item time heard now.
    double clock() { return m_from + m_stream.playedSeconds() * m_rate; }

private:
    // Each pass renders one block, changes its tempo and writes it. An empty result from the
    // filter before the end is not written; the loop just feeds it the next block.
    void run(CompositionAudioRenderer& renderer, AudioTempoFilter& tempo)
    {
        // 48000 / 50 = 960 frames, so the silence block holds 1920 floats for two channels.
        const int64_t block = kSampleRate / 50;  // 20 ms
        std::vector<float> silence(size_t(block) * kChannels, 0.f);
        bool ended = false;
        while (!m_stop) {
            std::vector<float> out;
            if (!ended) {
                auto buffer = renderer.next(block);
                if (buffer && buffer->floats()) {
                    out = tempo.process(buffer->floats(), buffer->frameCount());
                } else {
                    // A missing buffer means either the end or an error. Both end the rendering
                    // and flush what the filter still holds; an error is also logged and recorded.
                    if (!renderer.error().isEmpty()) {
                        log().error(QStringLiteral("Preview audio: %1").arg(renderer.error()));
                        m_failed = true;
                    }
                    ended = true;
                    out = tempo.flush();
                }
            }
            // Past the audio's end silence keeps the clock running to the picture's end.
            if (ended && out.empty())
                out = silence;
            // Muted: silence in the mix's place, so the clock the picture follows keeps running.
            if (m_muted && m_muted->load())
                std::fill(out.begin(), out.end(), 0.f);
            // out counts floats and write takes frames: 1920 floats are 960 frames. A write that
            // returns false ends the thread's loop.
            if (!out.empty() && !m_stream.write(out.data(), int64_t(out.size() / kChannels)))
                break;
        }
    }

    double m_from;
    double m_rate;
    const std::atomic<bool>* m_muted;
    PulsePlaybackStream m_stream;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    bool m_running = false;
};

} // namespace

// State shared by the main thread and the engine's thread. Plain fields that change after the
// thread has started are guarded by lock; the atomics are read without it. Commands are flags and
// values that later commands overwrite, not a queue, so a burst of them costs one round of work.
struct PreviewPlayer::Engine {
    // Set on the main thread before the engine's thread starts; calls back go through runOnMain,
    // whose hand-over a thread sanitizer sees (a queued call through Qt's own queue it does not).
    QPointer<PreviewPlayer> owner;
    Options options;

    std::mutex lock;
    std::condition_variable changed;
    bool stop = false;

    // Commands from the main thread.
    PreviewItemRef item;
    // Raised with each new item. The player keeps a copy in m_generation and ignores frames and
    // events that carry another number.
    uint64_t generation = 0;
    bool itemChanged = false;
    std::optional<double> pendingSeek;
    bool refresh = false;
    bool playing = false;
    double rate = 1;
    // playFrom and playStartedAt together are the base of the steady clock, so whoever moves the
    // position has to set playFrom and get playStartedAt restarted, here through swapAudio.
    double playFrom = 0;  // item time at the start of playback
    std::chrono::steady_clock::time_point playStartedAt;
    std::optional<AudioMix> mix;
    bool audioRestart = false;
    bool audioStarting = false;  // a session is being opened for the current play: the clock holds
    double shownTime = 0;  // the time the picture shows, for refreshes

    // The frame waiting for the main thread: at most one; a newer one replaces it.
    struct Waiting {
        QImage image;
        double time = 0;
        uint64_t generation = 0;
        QSize size;
    };
    std::optional<Waiting> waiting;
    // Counts finished render calls, including those whose frame turned out to be stale or missing.
    std::atomic<int64_t> rendered{0};
    std::atomic<bool> audioActive{false};
    std::atomic<bool> muted{false};

    // The engine thread alone replaces the session, but clockLocked also reads it from the main
    // thread, so the pointer changes only while the lock is held.
    std::unique_ptr<AudioSession> audio;  // engine thread only
    std::thread thread;

    // Replaces the audio session; the lock is held on entry and on return, released while the old
    // session winds down (its thread may be waiting on the sound server).
    void swapAudio(std::unique_lock<std::mutex>& l, std::unique_ptr<AudioSession> fresh)
    {
        // Taken out under the lock, so a clock reading made while the lock is free finds no
        // session instead of one being destroyed. The lock is released even when there is no old
        // session: callers must expect the shared fields to have changed on return.
        std::unique_ptr<AudioSession> old = std::move(audio);
        l.unlock();
        old.reset();
        l.lock();
        audio = std::move(fresh);
        audioActive = audio && audio->isRunning();
        // Restarts the steady clock at the moment the held position is let go, so time spent
        // opening or closing the sound does not count as playback.
        playStartedAt = std::chrono::steady_clock::now();
    }

    // Item time now while playing (lock held). While the sound is (re)starting the clock holds where
    // it starts: running on without it would show the picture ahead of the sound and then step back
    // when the sound starts from there (opening it takes a while on a busy machine).
    double clockLocked()
    {
        // Whoever sets audioRestart must have stored the wanted position in playFrom first, since
        // this returns it from then on. Without audio output there is nothing to wait for and the
        // steady clock runs at once.
        if (options.audioOutput && (audioStarting || audioRestart))
            return playFrom;
        if (audio && audio->isRunning())
            return audio->clock();
        // From 4 s at rate 0.5, three seconds later: 4 + 3 * 0.5 = 5.5 s.
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - playStartedAt).count();
        return playFrom + elapsed * rate;
    }

    void post(int kind, double time, const QString& text, uint64_t gen)
    {
        // The closure carries a QPointer, checked on the main thread, so an event that arrives
        // after the player is gone does nothing.
        runOnMain([o = owner, kind, time, text, gen] {
            if (o)
                o->onEngineEvent(kind, time, text, gen);
        });
    }

    void deposit(const PixelBufferRef& buffer, double time, uint64_t gen)
    {
        // A deep copy: the buffer goes back to its pool while the image is on screen.
        QImage image = buffer->imageView().copy();
        // Called with the lock held. When the slot is already full, a deliver() is on its way and
        // will pick up the newer frame, so no second call is posted.
        const bool wasEmpty = !waiting.has_value();
        waiting = Waiting{std::move(image), time, gen, buffer->size()};
        if (wasEmpty)
            runOnMain([o = owner] {
                if (o)
                    o->deliver();
            });
    }

    // The engine thread's loop. Each pass handles one thing, in order of priority: new item, audio
    // restart, seek, refresh, playback. It then starts over, because rendering and swapAudio
    // release the lock and a more urgent command may have come in. The locals belong to this
    // thread and need no lock.
    void run()
    {
        PreviewItemRef current;
        uint64_t currentGeneration = 0;
        VideoComposition video;
        std::unique_ptr<CompositionFrameRenderer> renderer;
        std::shared_ptr<VideoCompositing> compositor;
        std::shared_ptr<PixelBufferPool> pool;
        double duration = 0;
        double step = 1.0 / 30;
        bool failed = false;
        bool announcedReady = false;
        int64_t lastSlot = std::numeric_limits<int64_t>::min();

        // Renders the frame at an item time; false when the item cannot be rendered.
        auto render = [&](double t, std::unique_lock<std::mutex>& l, uint64_t gen) {
            if (!renderer || failed)
                return false;
            // The small term keeps rounding from dropping a frame: a time meant to be slot 7 may
            // divide to 6.9999999999, which would floor to 6. With 30 frames a second, 0.5 s is
            // slot 15.
            const int64_t slot = int64_t(std::floor(t / step + 1e-6));
            const MediaTime ft = MediaTime(int64_t(std::llround(double(slot) * step * kCompositionTimescale)), kCompositionTimescale);
            // A slot that begins at or after the end is rendered at the duration itself, with the
            // flag telling the renderer that this is the last frame.
            const bool last = ft >= current->composition.duration();
            // The lock is free while rendering, so the main thread can post commands or read the
            // clock without waiting for a frame.
            l.unlock();
            QString failure;
            PixelBufferRef frame = renderer->render(last ? current->composition.duration() : ft, last, compositor.get(), pool, &failure);
            ++rendered;
            l.lock();
            if (gen != generation)
                return true;  // the item changed meanwhile: this frame is stale
            if (!failure.isEmpty()) {
                // Stays set until the next item, so playback does not run into the same failure
                // and report it again for each slot.
                failed = true;
                log().error(QStringLiteral("Preview of %1: %2").arg(current->label, failure));
                post(itemFailed, 0, failure, gen);
                return false;
            }
            if (frame) {
                // Ready is announced with the first frame that was really rendered, and posted
                // before that frame is deposited.
                if (!announcedReady) {
                    announcedReady = true;
                    post(itemReady, duration, QString(), gen);
                }
                deposit(frame, ft.seconds(), gen);
                shownTime = t;
            }
            // Recorded even when no frame came back without an error, so playback moves on to the
            // next slot instead of asking for this one again.
            lastSlot = slot;
            return true;
        };

        std::unique_lock l(lock);
        while (!stop) {
            // Comes first because the steps below work on current and currentGeneration, which
            // must belong to the newest item.
            if (itemChanged) {
                itemChanged = false;
                current = item;
                currentGeneration = generation;
                // The sound restarts after the new item is set up, which takes a while.
                audioStarting = playing && current;
                swapAudio(l, nullptr);
                // Opening sources and building the compositor and renderer happen unlocked. If yet
                // another item arrives meanwhile, itemChanged is set again and the next pass
                // starts over; events already posted for this one carry the old generation and are
                // ignored.
                l.unlock();
                renderer.reset();
                compositor.reset();
                pool.reset();
                failed = false;
                announcedReady = false;
                lastSlot = std::numeric_limits<int64_t>::min();
                if (current) {
                    video = videoCompositionOf(*current);
                    // A missing or non-positive frame duration would break the slot division, so
                    // it falls back to 30 frames a second.
                    step = video.frameDuration.isValid() && video.frameDuration.value > 0 ? video.frameDuration.seconds() : 1.0 / 30;
                    duration = current->composition.duration().seconds();
                    // The renderer stays null here, so render() returns false for later seeks and
                    // refreshes of this item.
                    if (video.renderSize.isEmpty()) {
                        failed = true;
                        log().error(QStringLiteral("Preview of %1: no picture to show").arg(current->label));
                        post(itemFailed, 0, QStringLiteral("No picture to show"), currentGeneration);
                    } else {
                        // Nothing is allocated up front and up to 4 blocks stay idle. deposit()
                        // copies the pixels, so blocks return quickly.
                        pool = std::make_shared<PixelBufferPool>(PixelFormat::BGRA, video.renderSize.width(),
                                                                 video.renderSize.height(), 0, 4);
                        if (video.makeCompositor)
                            compositor = video.makeCompositor();
                        renderer = std::make_unique<CompositionFrameRenderer>(current->composition, video, 0, true);
                    }
                }
                l.lock();
                // playing is read again, as pause() or play() may have run during the setup. If
                // paused, the clock hold is lifted here, since no restart is requested that would
                // do it.
                if (playing)
                    audioRestart = true;
                else
                    audioStarting = false;
                continue;
            }
            if (audioRestart) {
                // The same flag starts, stops and moves the sound: with playing false the old
                // session is closed and no new one is opened. It is cleared before the values are
                // copied, so a command given while the session opens sets it again and gets its
                // own pass.
                audioRestart = false;
                const bool play = playing;
                const double from = playFrom;
                const double r = rate;
                auto m = mix;
                audioStarting = play && current;
                // The old session is gone before the new one opens, so the two are not heard
                // together.
                swapAudio(l, nullptr);
                l.unlock();
                std::unique_ptr<AudioSession> fresh;
                if (play && current && options.audioOutput)
                    fresh = std::make_unique<AudioSession>(current, std::move(m), from, r, options.sinkName, &muted);
                l.lock();
                swapAudio(l, std::move(fresh));  // unlocks while the old session winds down
                // Cleared after the swap: swapAudio releases the lock while audio is still empty,
                // and the clock has to stay at playFrom through that gap.
                audioStarting = false;
                continue;
            }
            if (pendingSeek) {
                // Only the newest request is still here: earlier ones were overwritten undecoded.
                const double t = *pendingSeek;
                pendingSeek.reset();
                render(t, l, currentGeneration);
                continue;
            }
            if (refresh) {
                refresh = false;
                lastSlot = std::numeric_limits<int64_t>::min();
                // A paused picture is drawn again at shownTime; during playback the frame due now
                // is drawn instead.
                render(playing ? clockLocked() : shownTime, l, currentGeneration);
                continue;
            }
            if (playing && current && !failed) {
                const double now = clockLocked();
                if (now >= duration) {
                    playing = false;
                    swapAudio(l, nullptr);
                    // The picture ends on the item's last frame, even when playback skipped to the end.
                    const double last = std::max(0.0, duration - 1e-6);
                    if (int64_t(std::floor(last / step + 1e-6)) != lastSlot)
                        render(last, l, currentGeneration);
                    post(reachedEndEvent, duration, QString(), currentGeneration);
                    continue;
                }
                const int64_t slot = int64_t(std::floor(now / step + 1e-6));
                if (slot != lastSlot) {
                    render(now, l, currentGeneration);
                    continue;
                }
                // Until the next frame is due (the clock runs at the rate), or a command.
                const double wait = std::clamp(((double(slot) + 1) * step - now) / std::max(rate, 0.01), 0.001, 0.01);
                changed.wait_for(l, std::chrono::duration<double>(wait));
                continue;
            }
            // Paused, failed or without an item. The lock has been held since the flags were
            // checked, and commands set them under it before notifying, so a wake-up cannot slip
            // by unnoticed.
            changed.wait(l);
        }
        // Sound, renderer and compositor are released on this thread, before close() gets past its
        // join.
        swapAudio(l, nullptr);
        l.unlock();
        renderer.reset();
        compositor.reset();
    }
};

PreviewPlayer::PreviewPlayer(QObject* parent)
    : PreviewPlayer(Options(), parent)
{
}

// The engine's fields are set before its thread starts and so need no lock here. The thread uses a
// plain pointer to the engine, which holds because close() joins it before the engine is let go.
PreviewPlayer::PreviewPlayer(Options options, QObject* parent)
    : QObject(parent), m_options(options), m_engine(std::make_shared<Engine>())
{
    m_engine->owner = this;
    m_engine->options = options;
    Engine* e = m_engine.get();
    m_engine->thread = std::thread([e] { e->run(); });
    m_ticker = new QTimer(this);
    // An interval of 0 would make a Qt timer fire on every turn of the event loop.
    m_ticker->setInterval(std::max(1, options.tickIntervalMs));
    connect(m_ticker, &QTimer::timeout, this, [this] {
        if (m_playing)
            Q_EMIT timeChanged(currentTime());
    });
    // A window left open at quit is never destroyed: its engine must stop before main returns, or
    // it goes on drawing frames while the application and the toolkit's statics are torn down.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { close(); }, Qt::DirectConnection);
}

PreviewPlayer::~PreviewPlayer() { close(); }

void PreviewPlayer::close()
{
    // Runs from aboutToQuit, the destructor or a caller, possibly more than once; the thread can
    // be joined only once.
    if (m_closed)
        return;
    m_closed = true;
    m_ticker->stop();
    {
        std::lock_guard l(m_engine->lock);
        m_engine->stop = true;
        m_engine->changed.notify_all();
    }
    // Waits for the engine to finish the step it is in, such as a frame being rendered. Calls
    // already posted to the main thread then find m_closed set and return.
    m_engine->thread.join();
    m_playing = false;
}

void PreviewPlayer::replaceCurrentItem(PreviewItemRef item)
{
    if (m_closed)
        return;
    // Read before m_item changes, since it is limited by the old item's duration. The position
    // carries over: at 12 s, a new item of 10 s starts at 10 s, and no item gives 0. Whether it is
    // playing is left as it was.
    const double t = currentTime();
    m_item = std::move(item);
    const double d = duration();
    m_pausedTime = std::clamp(t, 0.0, d);
    m_status = ItemStatus::unknown;
    m_itemError.clear();
    m_presentationSize = QSize();
    {
        std::lock_guard l(m_engine->lock);
        // From here on, results still being made for the old item no longer match and are dropped
        // by render(), deliver() and onEngineEvent().
        m_generation = ++m_engine->generation;
        m_engine->item = m_item;
        m_engine->itemChanged = true;
        m_engine->mix = m_item ? m_item->audioMix : std::nullopt;
        m_engine->playFrom = m_pausedTime;
        m_engine->playStartedAt = std::chrono::steady_clock::now();
        // Gets the new item's picture drawn even while paused.
        m_engine->pendingSeek = m_item ? std::optional<double>(m_pausedTime) : std::nullopt;
        m_engine->shownTime = m_pausedTime;
        m_engine->waiting.reset();
        m_engine->changed.notify_all();
    }
    if (m_readyForDisplay) {
        m_readyForDisplay = false;
        Q_EMIT readyForDisplayChanged(false);
    }
    // Emitted with the lock released: a slot that asks for currentTime() during playback takes the
    // same lock.
    Q_EMIT itemStatusChanged(m_status);
    Q_EMIT durationChanged(d);
}

bool PreviewPlayer::setAudioMix(const std::optional<AudioMix>& mix)
{
    if (m_closed || !m_item)
        return false;
    std::lock_guard l(m_engine->lock);
    m_engine->mix = mix;
    if (m_engine->playing) {
        // Has to come before audioRestart is set, because clockLocked() then returns the old
        // playFrom and playback would jump back to it. While paused the mix is just stored, and
        // the next play() picks it up.
        m_engine->playFrom = m_engine->clockLocked();
        m_engine->audioRestart = true;
        m_engine->changed.notify_all();
    }
    return true;
}

void PreviewPlayer::setMuted(bool muted)
{
    // The audio thread looks at this for each block it writes, so no new session is needed. Blocks
    // written earlier are still heard as they were.
    m_engine->muted = muted;
}

bool PreviewPlayer::isMuted() const
{
    return m_engine->muted;
}

void PreviewPlayer::play()
{
    // A failed item stays mounted and paused.
    if (m_closed || m_playing || !m_item || m_status == ItemStatus::failed)
        return;
    double from = m_pausedTime;
    // Playing from the end does not rewind: the engine sees the end at once and reports it again.
    if (from >= duration())
        from = duration();
    {
        std::lock_guard l(m_engine->lock);
        m_engine->playing = true;
        m_engine->rate = m_rate;
        m_engine->playFrom = from;
        m_engine->playStartedAt = std::chrono::steady_clock::now();
        m_engine->audioRestart = true;
        m_engine->changed.notify_all();
    }
    m_playing = true;
    m_ticker->start();
    Q_EMIT playingChanged(true);
}

void PreviewPlayer::pause()
{
    if (m_closed || !m_playing)
        return;
    {
        std::lock_guard l(m_engine->lock);
        // Read before audioRestart is set, which would freeze the clock at the place where
        // playback began.
        m_pausedTime = std::clamp(m_engine->clockLocked(), 0.0, duration());
        m_engine->playing = false;
        m_engine->audioRestart = true;  // stops the sound
        m_engine->shownTime = m_pausedTime;
        m_engine->changed.notify_all();
    }
    m_playing = false;
    m_ticker->stop();
    Q_EMIT playingChanged(false);
    // The timer has stopped, so this last signal gives listeners the exact position of the pause.
    Q_EMIT timeChanged(m_pausedTime);
}

void PreviewPlayer::setRate(double rate)
{
    if (!std::isfinite(rate) || rate <= 0)
        return;
    // Kept while paused too; play() hands it to the engine.
    m_rate = rate;
    if (m_closed)
        return;
    std::lock_guard l(m_engine->lock);
    if (m_engine->playing) {
        // The time so far is fixed at the old rate before the new one applies. After 4 s from 4 s
        // at rate 1 the position is 8 s; changing the rate to 2 alone would make it 4 + 4 * 2 = 12
        // s.
        m_engine->playFrom = m_engine->clockLocked();
        m_engine->rate = rate;
        m_engine->audioRestart = true;
        m_engine->changed.notify_all();
    } else {
        m_engine->rate = rate;
    }
}

void PreviewPlayer::seek(double seconds)
{
    if (m_closed || !m_item || !std::isfinite(seconds))
        return;
    const double t = std::clamp(seconds, 0.0, duration());
    std::lock_guard l(m_engine->lock);
    m_pausedTime = t;
    // While paused, no timeChanged is sent here; deliver() sends it when the picture for this time
    // arrives.
    m_engine->pendingSeek = t;  // replaces a seek not yet started
    m_engine->shownTime = t;
    if (m_engine->playing) {
        m_engine->playFrom = t;
        m_engine->audioRestart = true;
    }
    m_engine->changed.notify_all();
}

void PreviewPlayer::refreshFrame()
{
    if (m_closed || !m_item)
        return;
    std::lock_guard l(m_engine->lock);
    // Calls made before the engine gets to it merge into one redraw.
    m_engine->refresh = true;
    m_engine->changed.notify_all();
}

double PreviewPlayer::currentTime() const
{
    if (m_playing && !m_closed) {
        // Takes the engine's lock, so it must not be called by code that already holds it.
        std::lock_guard l(m_engine->lock);
        if (m_engine->playing)
            return std::clamp(m_engine->clockLocked(), 0.0, duration());
    }
    return m_pausedTime;
}

double PreviewPlayer::duration() const { return m_item ? std::max(0.0, m_item->composition.duration().seconds()) : 0; }

bool PreviewPlayer::hasAudioOutput() const { return m_engine->audioActive; }

int64_t PreviewPlayer::renderedFrameCount() const { return m_engine->rendered; }

void PreviewPlayer::deliver()
{
    if (m_closed)
        return;
    std::optional<Engine::Waiting> frame;
    {
        std::lock_guard l(m_engine->lock);
        frame = std::move(m_engine->waiting);
        // A moved-from optional still counts as filled. Without the reset deposit() would find the
        // slot occupied and stop posting deliver().
        m_engine->waiting.reset();
    }
    // The slot can be empty when replaceCurrentItem() cleared it after this call was posted.
    if (!frame || frame->generation != m_generation)
        return;
    m_frame = std::move(frame->image);
    m_frameTime = frame->time;
    if (m_presentationSize != frame->size)
        m_presentationSize = frame->size;
    Q_EMIT frameReady(m_frame, m_frameTime);
    if (!m_readyForDisplay) {
        m_readyForDisplay = true;
        Q_EMIT readyForDisplayChanged(true);
    }
    if (!m_playing)
        Q_EMIT timeChanged(m_pausedTime);
}

void PreviewPlayer::onEngineEvent(int kind, double time, const QString& text, uint64_t generation)
{
    // Late events from a replaced item or a closed player end here.
    if (m_closed || generation != m_generation)
        return;
    switch (kind) {
    case itemReady:
        if (m_status != ItemStatus::readyToPlay) {
            m_status = ItemStatus::readyToPlay;
            Q_EMIT itemStatusChanged(m_status);
        }
        break;
    case itemFailed:
        m_status = ItemStatus::failed;
        m_itemError = text;
        Q_EMIT itemStatusChanged(m_status);
        if (m_playing) {
            // The status is already failed at this point, so a slot reacting to the pause cannot
            // start playback again.
            pause();
        }
        break;
    case reachedEndEvent:
        // The user may have paused while the event was on its way; the position of that pause then
        // stands.
        if (!m_playing)
            break;
        {
            std::lock_guard l(m_engine->lock);
            if (m_engine->playing)
                break;  // played again meanwhile
        }
        // The state is settled before the signals go out, so a slot that calls play() or seek()
        // finds a stopped player at the end of the item.
        m_playing = false;
        m_pausedTime = time;
        m_ticker->stop();
        Q_EMIT timeChanged(time);
        Q_EMIT playingChanged(false);
        Q_EMIT reachedEnd();
        break;
    default:
        break;
    }
}

// Ticks that run while paused send nothing, since the timer's handler checks m_playing.
void PreviewPlayer::startTicks() { m_ticker->start(); }

} // namespace orvel
