#include "feeds/VideoFeedWriter.h"

#include "platform/ThreadPriority.h"
#include "platform/media/PixelBufferPool.h"
#include "telemetry/ProductionLog.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace orvel {

namespace {

int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

VideoFeedWriter::Config VideoFeedWriter::feedConfig(const QString& path, std::string queueLabel, QString logName,
                                                    int width, int height, int64_t bitRate, int64_t maxBitRate)
{
    Config c;
    c.outputPath = path;
    c.queueLabel = std::move(queueLabel);
    c.logName = std::move(logName);
    c.container = ContainerFormat::MP4;
    c.optimizeForNetworkUse = true;
    c.video.codec = VideoCodec::H264;
    c.video.width = width;
    c.video.height = height;
    c.video.frameRate = 30;
    c.video.averageBitRate = bitRate;
    c.video.maxBitRate = maxBitRate;
    c.video.keyFrameInterval = 60;
    // Frames waiting for a feed's encoder hold 8 MB each at 1080p: a short queue bounds memory,
    // and a feed that cannot keep up drops frames rather than hoarding them: each one queued is
    // a frame's coding more between the present and the disk on a starved encoder.
    c.video.queueDepth = 2;
    c.video.maxQueueWait = 0.1;
    c.video.newestFrameWins = true;
    // One encoder thread: x264's own choice (1.5 frame threads a core) keeps a frame in flight per
    // thread, hundreds of megabytes at 1080p, and adds latency the feeds do not need; threads
    // sharing each frame hand it between them several times a frame, and each hand-over of a
    // lowered thread on a busy core waited for the busy work's turn to end.
    c.video.encoderThreads = 1;
    c.video.sliceThreads = false;
    // The composite is what people share and keeps the recorder's preset; the feeds, read back
    // by the editor only, take the fastest one with the High profile's tools put back (CABAC, the
    // 8x8 transform) and the loop filter on: at the feeds' rates that costs about 20% (screen) to
    // 50% (camera) less CPU than the next faster preset, for 1-3% larger files of about the same
    // PSNR.
    //
    // The rate control counts frames, not their times (force-cfr): by their times, a starved feed
    // that coded a frame every third of a second gave each one the bits of the ten it missed, 3-4
    // times the size, which took longer to code, so it coded fewer still; a kill beside busy work
    // then lost up to 1.8 s of the camera's picture. Counted by frames, each frame keeps a normal
    // frame's size and cost, and a feed behind writes fewer bits rather than slower frames.
    c.video.preset = "ultrafast";
    c.video.presetOverrides = "cabac=1:8x8dct=1:deblock=0,0:force-cfr=1";
    // A feed behind at the stop ends on its last picture stretched to the stop, not repeated in
    // each tick it lacks: the re-render sees those ticks as lacking and takes them from the
    // composite, as it does at every other gap of a feed.
    c.video.holdsLastFrameAsGap = true;
    c.audio.sampleRate = 48000;
    c.audio.channels = 2;
    c.audio.bitRate = 128000;
    return c;
}

VideoFeedWriter::VideoFeedWriter(Config config)
    : m_outputPath(config.outputPath)
    , m_logName(config.logName)
    , m_videoWidth(std::max(2, config.video.width & ~1))  // encoders need even sizes
    , m_videoHeight(std::max(2, config.video.height & ~1))
    , m_maxFramesInFlight(std::max(1, config.maxFramesInFlight))
    , m_maxFrameWaitNs(int64_t(config.maxFrameWait * 1e9))
    , m_startsWithPicture(config.startsWithPicture)
    , m_writingQueue(std::make_unique<SerialQueue>(config.queueLabel))
{
    QFile::remove(m_outputPath);
    AssetWriterSettings settings;
    settings.container = config.container;
    settings.outputPath = m_outputPath;
    settings.optimizeForNetworkUse = config.optimizeForNetworkUse;
    settings.crashSafe = true;  // a crash keeps the feed up to its last fragment
    // A short first fragment: the encoder holds frames back, and a one-second first fragment
    // reached the disk well after a second; a kill then lost the whole feed.
    settings.firstFragmentDuration = 0.25;
    // Then one every half second, as the composite and the sound feeds: a kill costs at most a
    // second of the feed, picture included, on a loaded machine.
    settings.fragmentDuration = 0.5;
    // The feed's sound is cut into fragments by itself where the picture falls a fragment behind
    // it (its encoder starved; the screen's picture comes after the cursor's delay line, 0.3 s):
    // it waited for the picture's cut, and a kill under load lost two seconds of it.
    settings.soundCutsAfter = 0.5;
    settings.niceIncrement = config.niceIncrement;
    // "enc-screen", "enc-alpha", "enc-camera": the threads of each feed's encoder tell apart.
    settings.threadName = "enc-" + config.logName.section(QLatin1Char(' '), 0, 0).left(11).toStdString();
    m_writer = std::make_unique<AssetWriter>(settings);
    config.video.width = m_videoWidth;
    config.video.height = m_videoHeight;
    m_videoInput = m_writer->addVideoInput(config.video);
    if (config.includeAudio)
        m_audioInput = m_writer->addAudioInput(config.audio);
    // A writer that cannot start is never given a session; the feed then stays empty. The encoder
    // opens on the writing queue, not on the caller's thread (the recording's set-up on the main
    // thread): at the feed's low priority that took a large share of the start on a busy machine.
    // The queue lowers itself once the feed's first fragment is out (see appendFrame), as the
    // writer lowers the encoder's threads: on a busy machine a lowered feed took seconds to put
    // its first quarter of a second on disk, and a kill then lost it all.
    m_queueNiceIncrement = config.niceIncrement;
    m_writingQueue->async([this] { m_writer->startWriting(); });
}

VideoFeedWriter::~VideoFeedWriter()
{
    m_writingQueue->sync([this] {
        if (m_writer && m_writer->status() == AssetWriterStatus::Writing)
            m_writer->cancelWriting();
    });
}

void VideoFeedWriter::startSession(MediaTime t)
{
    if (m_isSessionStarted || m_isWritingFinished)
        return;
    if (m_writer && m_writer->status() == AssetWriterStatus::Writing)
        m_writer->startSession(t);
    {
        std::lock_guard lock(m_silenceLock);
        m_sessionStart = t;
    }
    m_isSessionStarted = true;
}

bool VideoFeedWriter::acceptsFrames()
{
    if (!m_isSessionStarted || m_isWritingFinished || m_isPaused || !m_videoInput)
        return false;
    // A busy encoder takes the frame all the same in the place of the oldest one waiting for it
    // (counted stale there): the newest is what it codes next.
    if (m_videoInput->acceptsPixelBuffer())
        return true;
    if (m_writer->status() == AssetWriterStatus::Writing)
        ++m_droppedFrames;  // the encoder is behind
    return false;
}

bool VideoFeedWriter::hasRoom()
{
    if (!m_isSessionStarted || m_isWritingFinished || m_isPaused || !m_videoInput)
        return false;
    if (m_videoInput->isReadyForMoreMediaData())
        return true;
    if (m_writer->status() == AssetWriterStatus::Writing)
        ++m_droppedFrames;  // the encoder is behind
    return false;
}

void VideoFeedWriter::submitVideoFrame(PixelBufferRef buffer, MediaTime presentationTime)
{
    {
        std::lock_guard lock(m_coverLock);
        if (buffer) {
            m_blankCoversUntil = MediaTime::invalid();  // blank ticks after a picture are the queue's to judge
        } else if (m_blankCoversUntil.isValid() && presentationTime.isValid() && presentationTime < m_blankCoversUntil) {
            // The frame before covers it: counted here rather than woken for on the writing queue.
            ++m_frameCount;
            m_lastCoveredTick = presentationTime;
            return;
        }
    }
    bool post = false;
    {
        std::lock_guard lock(m_waitingLock);
        // The newest frame goes in, the oldest waiting one gives way: a starved writing queue
        // that kept the first frame it was handed and refused the later ones coded a frame as
        // old as its starving, a fifth of a second and more at a time. All but the feed's first
        // frame, the session's first tick: a file begins at its first frame, so a feed that lost
        // it began at a later tick and every picture in it sat that much earlier than the
        // composite's of the same tick (a re-render drew pictures a second and more ahead).
        const size_t kept = m_firstTaken ? 0 : 1;
        const size_t room = size_t(std::max(1, m_maxFramesInFlight - (m_taking ? 1 : 0))) + kept;
        while (m_waiting.size() > kept && m_waiting.size() >= room) {
            m_waiting.erase(m_waiting.begin() + std::ptrdiff_t(kept));
            ++m_droppedFrames;
        }
        m_waiting.push_back(WaitingFrame{std::move(buffer), presentationTime, steadyNs()});
        post = !std::exchange(m_takeQueued, true);
    }
    if (post)
        m_writingQueue->async([this] { takeWaitingFrame(); });
}

void VideoFeedWriter::takeWaitingFrame()
{
    WaitingFrame frame;
    {
        std::lock_guard lock(m_waitingLock);
        if (m_waiting.empty()) {
            m_takeQueued = false;
            return;
        }
        frame = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_taking = true;
        const bool first = !std::exchange(m_firstTaken, true);
        // Stale, and a later frame that is still current waits behind it: that one is what the
        // encoder should code. A blank tick is kept, it may be one the first picture is held for,
        // and so is the first frame, the file's time zero.
        const int64_t now = steadyNs();
        if (!first && frame.buffer && m_maxFrameWaitNs > 0 && now - frame.submittedNs > m_maxFrameWaitNs
            && !m_waiting.empty() && now - m_waiting.back().submittedNs <= m_maxFrameWaitNs) {
            ++m_droppedFrames;
            frame.buffer.reset();
            frame.time = MediaTime::invalid();
        }
    }
    if (frame.time.isValid())
        appendVideoFrame(frame.buffer, frame.time);
    frame.buffer.reset();
    bool again = false;
    {
        std::lock_guard lock(m_waitingLock);
        m_taking = false;
        // Posted again rather than looping: what else waits on the queue (a pause, the finish)
        // is not held up by frames that keep coming.
        again = !m_waiting.empty();
        m_takeQueued = again;
    }
    if (again)
        m_writingQueue->async([this] { takeWaitingFrame(); });
}

void VideoFeedWriter::takeWaitingFrames()
{
    for (;;) {
        WaitingFrame frame;
        {
            std::lock_guard lock(m_waitingLock);
            if (m_waiting.empty())
                return;
            frame = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        appendVideoFrame(frame.buffer, frame.time);
    }
}

void VideoFeedWriter::countCoveredTick(MediaTime t)
{
    ++m_frameCount;
    std::lock_guard lock(m_coverLock);
    m_lastCoveredTick = t;
}

void VideoFeedWriter::coverBlankTicksUntil(MediaTime until)
{
    std::lock_guard lock(m_coverLock);
    m_blankCoversUntil = until;
}

void VideoFeedWriter::stopCoveringBlankTicks()
{
    std::lock_guard lock(m_coverLock);
    m_blankCoversUntil = MediaTime::invalid();
}

PixelBufferRef VideoFeedWriter::blankFrame()
{
    // One cleared frame serves every blank tick of every feed of its size: the encoders only read
    // it, and a fresh cleared frame a tick cost a full-frame fill and, at first, fresh memory for
    // each one in the queue. It is let go once real frames flow (see appendFrame).
    if (m_blankFrame && m_blankFrame->width() == m_videoWidth && m_blankFrame->height() == m_videoHeight)
        return m_blankFrame;
    // Never destroyed: a feed's queue thread may still ask for a blank frame while exit() runs the
    // static destructors on the main thread.
    static auto* const sharedLock = new std::mutex;
    static auto* const sharedFrames = new std::vector<std::weak_ptr<PixelBuffer>>;
    std::vector<std::weak_ptr<PixelBuffer>>& shared = *sharedFrames;
    std::lock_guard lock(*sharedLock);
    std::erase_if(shared, [](const std::weak_ptr<PixelBuffer>& b) { return b.expired(); });
    for (const std::weak_ptr<PixelBuffer>& weak : shared) {
        if (PixelBufferRef b = weak.lock(); b && b->width() == m_videoWidth && b->height() == m_videoHeight) {
            m_blankFrame = std::move(b);
            return m_blankFrame;
        }
    }
    m_blankFrame = PixelBuffer::create(PixelFormat::BGRA, m_videoWidth, m_videoHeight);
    if (m_blankFrame) {
        m_blankFrame->fill(0);  // black, or fully transparent where alpha is kept
        shared.push_back(m_blankFrame);
    }
    return m_blankFrame;
}

bool VideoFeedWriter::appendAtSlot(const PixelBufferRef& frame, MediaTime t)
{
    std::shared_ptr<const FrameGrid> grid;
    {
        std::lock_guard lock(m_gridLock);
        grid = m_frameGrid;
    }
    const std::optional<MediaTime> at = FrameGrid::writtenTime(grid.get(), t);
    // Its slot holds the tick before in every file: the tick is covered as the composite covers it.
    if (!at)
        return true;
    return m_videoInput->appendPixelBuffer(frame, *at);
}

bool VideoFeedWriter::appendFrame(const PixelBufferRef& buffer, MediaTime t)
{
    if (m_queueNiceIncrement > 0 && m_writer && m_writer->hasWrittenFragment())
        ThreadPriority::lowerCurrentThread(std::exchange(m_queueNiceIncrement, 0));
    if (m_startsWithPicture && m_holding) {
        if (!buffer && !m_blanksMeant.load(std::memory_order_relaxed)) {
            if (m_isSessionStarted && !m_isWritingFinished && !m_isPaused)
                m_heldTicks.push_back(t);
            return false;
        }
        if (!acceptsFrames())
            return false;
        m_holding = false;
        // The first picture (or, with the source off, a blank) takes every held tick, each
        // written or counted dropped like any other. Only while the encoder has room: the held
        // ticks come all at once, and one taking the place of the one before it (as a newer frame
        // does) would leave the file without its first tick and count that tick both written and
        // dropped.
        const PixelBufferRef first = buffer ? buffer : blankFrame();
        for (const MediaTime held : std::exchange(m_heldTicks, {})) {
            if (!first || !hasRoom())
                continue;
            if (appendAtSlot(first, held))
                ++m_frameCount;
            else
                ++m_droppedFrames;
        }
        if (!hasRoom())
            return false;
    }
    if (!acceptsFrames())
        return false;
    if (buffer)
        m_blankFrame.reset();  // blank ticks are rare once the source delivers: 8 MB at 1080p
    PixelBufferRef frame = buffer ? buffer : blankFrame();
    if (!frame)
        return false;
    if (!appendAtSlot(frame, t)) {
        ++m_droppedFrames;
        return false;
    }
    ++m_frameCount;
    std::lock_guard lock(m_coverLock);
    m_lastCoveredTick = MediaTime::invalid();
    return true;
}

void VideoFeedWriter::appendAudio(const SampleBuffer& buffer)
{
    // The input takes blocks from any thread; the flags are read as they stand, as a block queued
    // on the writing queue just before a pause or the finish was written before.
    if (!m_isSessionStarted.load() || m_isWritingFinished.load() || m_isPaused.load() || !m_audioInput
        || !buffer.isValid() || buffer.frameCount() < 1 || !m_audioInput->isReadyForMoreMediaData())
        return;
    m_heardSound = true;
    const int64_t frames = buffer.frameCount();
    if (m_audioInput->appendSampleBuffer(buffer))
        m_audioSampleCount += frames;
}

void VideoFeedWriter::keepSoundUpWith(MediaTime position)
{
    if (!m_audioInput || m_heardSound.load() || !m_isSessionStarted.load() || m_isWritingFinished.load()
        || m_isPaused.load() || !position.isValid())
        return;
    constexpr int rate = 48000;
    constexpr int64_t chunk = rate / 10;
    std::lock_guard lock(m_silenceLock);
    const int64_t to = int64_t(std::llround(position.seconds() * rate));
    if (!m_sessionStart.isValid() || to <= m_silenceUpTo)
        return;
    const std::vector<float> zeros(size_t(std::min(chunk, to - m_silenceUpTo)) * 2, 0.0f);
    while (m_silenceUpTo < to && !m_heardSound.load() && m_audioInput->isReadyForMoreMediaData()) {
        const int64_t count = std::min<int64_t>({chunk, to - m_silenceUpTo, int64_t(zeros.size() / 2)});
        const std::vector<float> block(zeros.begin(), zeros.begin() + count * 2);
        const MediaTime at = m_sessionStart + MediaTime(m_silenceUpTo, rate);
        if (!m_audioInput->appendSampleBuffer(SampleBuffer::fromFloats(block, 2, rate, at)))
            return;
        m_silenceUpTo += count;
    }
}

bool VideoFeedWriter::finish()
{
    bool alreadyFinished = false;
    stopCoveringBlankTicks();
    m_writingQueue->sync([&] {
        alreadyFinished = m_isWritingFinished;
        // Frames handed on before the finish are written before the end, as they were queued.
        if (!alreadyFinished)
            takeWaitingFrames();
        // The last tick a blank frame was stretched over gets its frame (already counted), so
        // the hold to the session's end does not code a repeat for each of the ticks between.
        MediaTime lastCovered;
        {
            std::lock_guard lock(m_coverLock);
            lastCovered = std::exchange(m_lastCoveredTick, MediaTime::invalid());
        }
        if (!alreadyFinished && lastCovered.isValid() && m_heldTicks.empty() && m_isSessionStarted && !m_isPaused
            && m_videoInput) {
            for (int wait = 0; wait < 400 && !m_videoInput->isReadyForMoreMediaData()
                 && m_writer->status() == AssetWriterStatus::Writing;
                 ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const PixelBufferRef blank = m_videoInput->isReadyForMoreMediaData() ? blankFrame() : nullptr;
            if (blank)
                appendAtSlot(blank, lastCovered);
        }
        // A feed that never had a picture is blank from its first held tick to its last.
        if (!alreadyFinished && !m_heldTicks.empty() && m_videoInput) {
            const MediaTime first = m_heldTicks.front(), last = m_heldTicks.back();
            m_heldTicks.clear();
            m_holding = false;
            for (const MediaTime t : {first, last}) {
                // The encoder may still be busy with the one before: it is given a moment.
                for (int wait = 0; wait < 400 && !m_videoInput->isReadyForMoreMediaData()
                     && m_writer->status() == AssetWriterStatus::Writing;
                     ++wait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                appendFrame(nullptr, t);
                if (first == last)
                    break;
            }
        }
        m_isWritingFinished = true;
    });
    if (alreadyFinished)
        return m_writer && m_writer->status() == AssetWriterStatus::Completed;
    const QString name = QFileInfo(m_outputPath).fileName();
    if (!m_writer || m_writer->status() != AssetWriterStatus::Writing)
        return false;
    if (m_videoInput)
        m_videoInput->markAsFinished();
    if (m_audioInput)
        m_audioInput->markAsFinished();
    m_writer->finishWritingAndWait();
    if (m_writer->status() == AssetWriterStatus::Completed)
        return true;
    const QString error = m_writer->errorString();
    ProductionLog::shared().log(QStringLiteral("Recording"),
                                m_logName + QStringLiteral(" finalize failed ") + name + QStringLiteral(": ")
                                    + (error.isEmpty() ? QStringLiteral("unknown") : error));
    return false;
}

} // namespace orvel
