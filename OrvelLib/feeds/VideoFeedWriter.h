#pragma once

#include "feeds/FeedPixelBufferCopier.h"
#include "platform/SerialQueue.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/FrameGrid.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvel {


// What the screen, screen-alpha and camera feeds share: one asset writer built at construction,
// a session started with the composite's, frames at the frame clock's times (a blank frame where
// there is no picture), pause, and a finish that leaves a production-log line when the file
// cannot be completed or frames were dropped. Every operation but submitVideoFrame, appendAudio
// and finish runs on the writing queue (the caller dispatches synchronously); a writer released
// while still writing cancels it.
//
// Feeds give way to the composite: their encoders run at a lower priority, and a frame that finds
// the feed behind (its writing queue or its encoder full) is dropped and counted, never waited for.
class VideoFeedWriter {
public:
    // How a feed's file is encoded; each feed writer fills it in.
    struct Config {
        QString outputPath;
        std::string queueLabel;
        QString logName;  // "screen feed", "alpha feed", "camera feed"
        ContainerFormat container = ContainerFormat::MP4;
        bool optimizeForNetworkUse = true;
        VideoInputSettings video;
        bool includeAudio = false;
        AudioInputSettings audio;
        // Frames handed on but not yet written by the writing queue; past them the oldest
        // waiting one gives way to the newest. At least one waits beside the one being written.
        int maxFramesInFlight = 2;
        // A frame that waited longer than this (seconds), on the writing queue or for the
        // encoder, is dropped when a later one waits behind it: a starved encoder otherwise works
        // through every queue between the submission and the disk (up to eight frames, each taking
        // a tenth of a second or more on a busy machine), and a kill then lost over a second of
        // picture beside the sound. Below it the queues absorb a short hiccup.
        double maxFrameWait = 0.1;
        // Added to the nice value of the encoder's threads (and the writing queue's): below the
        // composite, which keeps the normal priority. At +10 a feed's thread beside busy work of
        // the normal priority had a tenth of a core, a camera frame took a fifth of a second and
        // a kill lost up to 1.5 s of the screen's and the camera's picture; at +5 (a third) those
        // stay under a second, and the composite keeps every frame beside 15 busy workers.
        int niceIncrement = 5;
        // Blank ticks before the first picture are held back and the first picture is written at
        // each of them, so a re-render from the feed opens on the picture the composite showed.
        // Once blanks are meant (blanksAreMeant) they are written blank instead; a feed that
        // finishes without a picture is blank from its first held tick to its last.
        bool startsWithPicture = false;
    };
    // What every feed shares: H.264 in an MP4 laid out for the network, 30 frames a second with a
    // key frame every 60, and stereo 48 kHz AAC at 128 kbit/s once audio is included. Each feed
    // writer sets what differs.
    static Config feedConfig(const QString& path, std::string queueLabel, QString logName, int width, int height,
                             int64_t bitRate, int64_t maxBitRate = 0);

    virtual ~VideoFeedWriter();
    VideoFeedWriter(const VideoFeedWriter&) = delete;
    VideoFeedWriter& operator=(const VideoFeedWriter&) = delete;

    SerialQueue& writingQueue() { return *m_writingQueue; }
    const QString& outputPath() const { return m_outputPath; }
    int videoWidth() const { return m_videoWidth; }
    int videoHeight() const { return m_videoHeight; }

    void startSession(MediaTime t);
    // Leaves out media at or past t (from any thread).
    void endSession(MediaTime t)
    {
        if (m_writer)
            m_writer->endSession(t);
    }
    bool isPaused() const { return m_isPaused; }
    void setPaused(bool paused)
    {
        if (paused) {
            stopCoveringBlankTicks();
            m_heardSound = true;  // after a pause the times no longer run with the composite's
        }
        m_isPaused = paused;
    }
    int64_t frameCount() const { return m_frameCount; }
    int64_t audioSampleCount() const { return m_audioSampleCount; }
    bool isSessionStarted() const { return m_isSessionStarted; }

    // Appends the frame, or a blank frame without one (on the writing queue).
    virtual void appendVideoFrame(const PixelBufferRef& buffer, MediaTime presentationTime)
    {
        appendFrame(buffer, presentationTime);
    }
    // From any thread, without waiting: the frame is appended on the writing queue. When
    // maxFramesInFlight frames are still waiting there (the one being appended counted), the
    // oldest waiting one is dropped and counted, so a feed that is behind codes the newest frame
    // next, as the composite does, rather than the one it was handed first (a frame that waited
    // longer than maxFrameWait with a current one behind it is dropped as well).
    void submitVideoFrame(PixelBufferRef buffer, MediaTime presentationTime);
    // From any thread: the grid whose slots the composite's ticks took; each frame of a tick is
    // written at its tick's slot (and a tick the composite's grid leaves out is left out here),
    // so at every time the feed holds the picture of the composite's tick there or none.
    void setFrameGrid(std::shared_ptr<const FrameGrid> grid)
    {
        std::lock_guard lock(m_gridLock);
        m_frameGrid = std::move(grid);
    }
    // From any thread: the source is off, so blank ticks are its picture and are written as they
    // come (with the held ones) instead of waiting for a first picture.
    void blanksAreMeant() { m_blanksMeant.store(true, std::memory_order_relaxed); }
    // Frames lost because the feed was behind (dropped on submission or refused by the encoder).
    int64_t droppedFrameCount() const
    {
        return m_droppedFrames.load() + (m_videoInput ? m_videoInput->staleFrameCount() : 0);
    }

    // From any thread (the sound's own): the block goes to the encoder's queue, not through the
    // writing queue, which a starved feed keeps busy with its frames. Blocks of one source come
    // from one thread, in order.
    void appendAudio(const SampleBuffer& buffer);
    // From any thread, at each tick: until the feed's sound source sends its first block, its
    // sound is kept up to `position` (on the composite's time line) as silence, so a kill finds
    // it on the disk as far as the picture; the first block is placed by its time (over the
    // silence its head is cut). Ends at the first block or pause.
    void keepSoundUpWith(MediaTime position);
    // Whether the encoder has room for another frame now (one that finds it full takes the place of
    // the oldest frame waiting there).
    bool isReadyForMoreMediaData() const { return m_videoInput && m_videoInput->isReadyForMoreMediaData(); }

    // Waits until the file is complete (or failed; then one production-log line, and one for
    // dropped frames). True when the file was completed.
    bool finish();
    // Why the file could not be written or finished, once it failed; empty before.
    QString errorString() const { return m_writer ? m_writer->errorString() : QString(); }

    FeedPixelBufferCopier& frameCopier() { return m_frameCopier; }
    // The feed encoder's own time (its thread): conversion and encoding.
    AssetWriter::VideoEncoderTimes encoderTimes() const
    {
        return m_writer ? m_writer->videoEncoderTimes() : AssetWriter::VideoEncoderTimes{};
    }

protected:
    explicit VideoFeedWriter(Config config);

    // Appends the frame, or a blank (all-zero BGRA) frame without one; true when appended.
    bool appendFrame(const PixelBufferRef& buffer, MediaTime t);
    // False when the frame cannot be taken now; one the busy encoder refuses is counted dropped.
    bool acceptsFrames();
    // Whether the encoder has room for a frame without one waiting there giving way; false
    // counts the frame dropped.
    bool hasRoom();
    // Counts a tick that the frame before it covers (the muxer stretches a frame over the gap
    // after it), so the count stays one per tick.
    void countCoveredTick(MediaTime t);
    // Blank ticks before `until` are counted as covered where they are submitted, without waking
    // the writing queue, until a picture is submitted, the feed pauses or finishes. The last of
    // them is written at the finish, so the file ends on its own tick and the finish's hold up to
    // the session's end repeats no more than the tick after it.
    void coverBlankTicksUntil(MediaTime until);
    void stopCoveringBlankTicks();

private:
    PixelBufferRef blankFrame();
    // Appends the frame of the tick stamped t at its slot; false when not appended (a tick the
    // grid leaves out counts as covered by the frame before).
    bool appendAtSlot(const PixelBufferRef& frame, MediaTime t);

    QString m_outputPath;
    QString m_logName;
    std::unique_ptr<AssetWriter> m_writer;
    AssetWriterInput* m_videoInput = nullptr;
    AssetWriterInput* m_audioInput = nullptr;
    int m_videoWidth = 0;
    int m_videoHeight = 0;
    // Read by appendAudio on the sound's thread as well.
    std::atomic<bool> m_isSessionStarted{false};
    std::atomic<bool> m_isWritingFinished{false};
    std::atomic<bool> m_isPaused{false};
    std::atomic<int64_t> m_frameCount{0};
    std::atomic<int64_t> m_audioSampleCount{0};
    // The sound source has sent a block (or the feed paused): no more silence is kept up.
    std::atomic<bool> m_heardSound{false};
    std::mutex m_silenceLock;
    MediaTime m_sessionStart = MediaTime::invalid();  // under m_silenceLock
    int64_t m_silenceUpTo = 0;                        // under m_silenceLock: 48 kHz frames
    // Frames handed on and not yet taken by the writing queue, oldest first, each with the
    // steady-clock time it was handed on; one job on the queue at a time takes them.
    struct WaitingFrame {
        PixelBufferRef buffer;
        MediaTime time;
        int64_t submittedNs = 0;
    };
    // Takes the oldest waiting frame on the writing queue, and posts itself again while more wait.
    void takeWaitingFrame();
    // Writes every frame still waiting (on the writing queue): at the finish, before the end.
    void takeWaitingFrames();
    const int m_maxFramesInFlight;
    std::mutex m_waitingLock;
    std::deque<WaitingFrame> m_waiting;  // under m_waitingLock
    bool m_takeQueued = false;           // under m_waitingLock: a takeWaitingFrame job is on the queue
    bool m_taking = false;               // under m_waitingLock: a frame taken is being appended
    bool m_firstTaken = false;           // under m_waitingLock: the first frame handed on was taken
    std::atomic<int64_t> m_droppedFrames{0};
    const int64_t m_maxFrameWaitNs;
    PixelBufferRef m_blankFrame;  // writing queue
    const bool m_startsWithPicture;
    std::atomic<bool> m_blanksMeant{false};
    bool m_holding = true;                      // writing queue: no picture or meant blank yet
    int m_queueNiceIncrement = 0;               // writing queue: still to be lowered by this
    std::vector<MediaTime> m_heldTicks;         // writing queue: blank ticks held back
    std::mutex m_coverLock;
    MediaTime m_blankCoversUntil = MediaTime::invalid();  // under m_coverLock
    MediaTime m_lastCoveredTick = MediaTime::invalid();   // under m_coverLock: since the last frame written
    FeedPixelBufferCopier m_frameCopier;
    mutable std::mutex m_gridLock;
    std::shared_ptr<const FrameGrid> m_frameGrid;  // under m_gridLock
    std::unique_ptr<SerialQueue> m_writingQueue;
};

} // namespace orvel
