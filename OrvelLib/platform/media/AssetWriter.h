#pragma once

#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvel {

enum class ContainerFormat { MP4, M4A, MOV };
// QuickTime Animation (run-length coded ARGB) keeps alpha at a fraction of ProRes 4444's cost for
// screen pictures, where most lines repeat from one frame to the next.
enum class VideoCodec { H264, ProRes4444, QuickTimeAnimation };
enum class MediaType { Video, Audio };
enum class SegmentType { Initialization, Media };

// Status values keep the raw numbers the log lines print: 0 unknown, 1 writing, 2 completed,
// 3 failed, 4 cancelled.
enum class AssetWriterStatus { Unknown = 0, Writing = 1, Completed = 2, Failed = 3, Cancelled = 4 };

struct VideoInputSettings {
    VideoCodec codec = VideoCodec::H264;
    int width = 1920;   // encoder sizes are rounded down to even (at least 2)
    int height = 1080;
    double frameRate = 30;
    int64_t averageBitRate = 6'000'000;  // H.264's average; QuickTime Animation: lossless under it
    int64_t maxBitRate = 0;              // H.264 VBV maximum rate; 0 for none
    int keyFrameInterval = 0;            // frames between key frames; 0 means 2 x frame rate
    std::string preset = "veryfast";     // libx264 preset
    // libx264 options over the preset's, "name=value" joined by ':' (e.g. "cabac=1:8x8dct=1").
    std::string presetOverrides;
    // Frames x264's rate control looks ahead; -1 keeps the preset's. Each is a full-size picture
    // in memory and a frame of delay before the first fragment.
    int lookAheadFrames = -1;
    // B-frames make decode times run ahead of presentation times, which would put time-based
    // fragment cuts off the key-frame grid and delay every frame; none by default.
    int maxBFrames = 0;
    // Encoder threads; 0 lets x264 choose (1.5 per core, each holding frames in memory), and
    // gives ProRes one frame thread per core it may run on, 2 to 4.
    int encoderThreads = 0;
    // H.264: the threads share each frame (slices) instead of encoding a frame each. A frame
    // thread holds its own pictures (about 10 MB a thread at 1080p) and delays the output by a
    // frame; slices keep one frame in flight at a small cost in compression.
    bool sliceThreads = false;
    // Presentation times are snapped to the frame grid of frameRate (a frame that would land in
    // an occupied slot is dropped), which keeps a clock-driven stream constant-rate on disk.
    bool snapToFrameGrid = true;
    int queueDepth = 8;  // frames waiting for the encoder before the input reports not ready
    // A frame that waited longer than this (seconds) for the encoder is left out when a later one
    // of the track waits behind it: a starved encoder codes what is current instead of working
    // through a queue of stale frames, so what reaches the disk stays close to the present. 0
    // codes every frame.
    double maxQueueWait = 0;
    // Once queueDepth frames wait, an appended frame takes the place of the oldest waiting one
    // (left out and counted stale) instead of being refused (the input still reports not ready), so a starved encoder's next frame is the newest
    // it was given: refused, the frames after a full queue were lost and the queue's old ones coded.
    bool newestFrameWins = false;
    // A horizontal-mirror track matrix (x' = width - x): players show the picture mirrored, the
    // pixels stay as given.
    bool mirrored = false;
    // A video whose last frames were lost (a busy machine) still lasts to the session's end. By
    // default its last picture is repeated in every slot up to there (a constant rate to the
    // end); with this, that last picture is stated as lasting to the end, one frame, as a frame
    // before any other gap states the gap: a reader sees which ticks the video lacks, instead of
    // taking the repeats for pictures of those ticks (the feeds, which the re-render fills from
    // the composite where they lack a tick).
    bool holdsLastFrameAsGap = false;
};

struct AudioInputSettings {
    int sampleRate = 48000;  // AAC LC, native encoder
    int channels = 2;
    int64_t bitRate = 128000;
    int queueDepth = 64;  // blocks waiting for the encoder before the input reports not ready
    // A block whose time lies further than this past the end of the audio written so far is
    // joined after at most this much silence (a time jump is capped, not filled without bound).
    double maxGapFill = 10.0;
};

class AssetWriter;

// One track of a writer. Appends are queued (bounded) and encoded on the writer's own thread;
// isReadyForMoreMediaData() tells whether the queue has room.
class AssetWriterInput {
public:
    MediaType mediaType() const { return m_type; }
    bool isReadyForMoreMediaData() const;
    // Whether appendPixelBuffer takes a frame now: when ready, or, for a video whose newest frame
    // wins, whenever it is writing.
    bool acceptsPixelBuffer() const;
    // False (nothing queued) when not ready, before the session started, after markAsFinished
    // or when the writer is not writing.
    bool appendPixelBuffer(PixelBufferRef buffer, MediaTime presentationTime);
    bool appendSampleBuffer(SampleBuffer buffer);
    void markAsFinished();

    // Frames left out because they waited too long for the encoder (see maxQueueWait).
    int64_t staleFrameCount() const { return m_stale.load(); }

    // Encoder geometry of a video input (even sizes).
    int encodedWidth() const { return m_encWidth; }
    int encodedHeight() const { return m_encHeight; }

private:
    friend class AssetWriter;
    AssetWriterInput(AssetWriter* writer, int index, MediaType type) : m_writer(writer), m_index(index), m_type(type) {}

    AssetWriter* m_writer;
    int m_index;
    MediaType m_type;
    VideoInputSettings m_video;
    AudioInputSettings m_audio;
    int m_encWidth = 0;
    int m_encHeight = 0;
    std::atomic<int> m_pending{0};
    std::atomic<bool> m_finished{false};
    std::atomic<int64_t> m_stale{0};
    bool m_firstVideoTaken = false;  // under the writer's job lock: its first frame went to the encoder
};

struct AssetWriterSettings {
    ContainerFormat container = ContainerFormat::MP4;
    // Non-fragmented output is written to "<outputPath>.partial" and renamed at a successful
    // finish, so the file is whole or absent. Fragmented output goes to segmentHandler, or is
    // appended to outputPath when no handler is set.
    QString outputPath;
    bool fragmented = false;
    // Non-fragmented output only: the partial file is written fragmented, each fragment on disk
    // once cut, so a crash keeps what was written; a successful finish copies it into its final
    // form at outputPath (a failed one leaves it fragmented).
    bool crashSafe = false;
    double fragmentDuration = 1.0;  // seconds
    // The first fragment, shorter so that a recording is on disk soon after it starts; 0 for
    // fragmentDuration.
    double firstFragmentDuration = 0;
    // A file whose first track is its picture and that has sound: the sound cuts the fragment too,
    // once its packets are this far (seconds) past a mark the picture has not reached (a starved
    // picture encoder): otherwise the sound waits in memory with the picture, and a kill lost
    // seconds of it. 0: only the picture cuts.
    double soundCutsAfter = 0;
    // Fragmented output: bytes of a 'free' box written right after the movie header, room in which
    // FragmentedMovieDuration::stamp() later writes the finished file's length; 0 for none.
    size_t headerRoom = 0;
    // Non-fragmented MP4/MOV: the movie header goes to the front of the file (a second pass at
    // finish), so players can start before the whole file has arrived.
    bool optimizeForNetworkUse = false;
    // Added to the nice value of the writer's thread and its encoders' threads: a writer that
    // should give way when the machine is short of CPU (0 keeps the caller's priority). A writer
    // that cuts fragments gives way only once its first fragment is out, so that even a busy
    // machine has every file's start on disk soon after the start.
    int niceIncrement = 0;
    // Names the writer's thread and the encoders' threads (which take their creator's name), at
    // most 15 characters, so that a profile of the process tells the outputs apart; empty:
    // "asset-writer".
    std::string threadName;
    // Receives the initialization segment, then each fragment, on the writer's thread.
    std::function<void(const uint8_t* data, size_t size, SegmentType type)> segmentHandler;
};

// Encodes and muxes tracks with FFmpeg: H.264 High (libx264), ProRes 4444 or QuickTime Animation
// with alpha, AAC LC (native encoder), into MP4, M4A or MOV, plain or fragmented. Shaped like the
// platform writer the recorder was designed around: add inputs, startWriting, startSession,
// append, finish. Appends queue for the writer's thread, which runs each track's encoder
// (TrackEncoder) and hands the packets to the muxer (MediaMuxer).
class AssetWriter {
public:
    explicit AssetWriter(AssetWriterSettings settings);
    ~AssetWriter();  // cancels a writer that is still writing

    AssetWriter(const AssetWriter&) = delete;
    AssetWriter& operator=(const AssetWriter&) = delete;

    // Before startWriting only; nullptr after it or for invalid settings.
    AssetWriterInput* addVideoInput(const VideoInputSettings& settings);
    AssetWriterInput* addAudioInput(const AudioInputSettings& settings);

    // Opens the encoders and the output and writes the header (the initialization segment).
    bool startWriting();
    // Media before this time is dropped; written times are relative to it.
    void startSession(MediaTime sourceTime);
    bool sessionStarted() const { return m_sessionStarted.load(); }
    // Whether a fragment with media has been handed on (fragmented or crash-safe output).
    bool hasWrittenFragment() const;
    // Media at or past this time is left out, whenever it arrives: every writer of a recording
    // given the same end stops at the same instant. The earliest end given holds.
    void endSession(MediaTime sourceTime);

    // Drains every queued append, flushes the encoders and closes the file. The completion runs
    // on the writer's thread once the status is Completed or Failed.
    void finishWriting(std::function<void()> completion);
    bool finishWritingAndWait();
    // Stops at once; queued media is discarded and a non-fragmented partial file is removed.
    void cancelWriting();

    AssetWriterStatus status() const;
    QString errorString() const;
    QString outputPath() const { return m_settings.outputPath; }

    // Frames the encoder never saw because their grid slot was taken or lay before the session.
    int64_t droppedVideoFrames() const;
    int64_t encodedVideoFrames() const;
    // Time the writer's thread spent on the video frames it encoded: bringing them to the
    // encoder's format and size (shared pictures cost only the writer that converted them), and
    // handing them to the encoder and taking its packets.
    // `shared`: frames whose picture another writer had already converted.
    // `pictureAllocations`: pictures (frames, planes, shared-pointer blocks) made afresh instead of
    // reused; it stops growing once the pictures in flight exist.
    struct VideoEncoderTimes {
        int64_t frames = 0;
        int64_t convertNs = 0;
        int64_t encodeNs = 0;
        int64_t shared = 0;
        int64_t pictureAllocations = 0;
    };
    VideoEncoderTimes videoEncoderTimes() const;

private:
    friend class AssetWriterInput;
    struct Impl;
    bool openAndStart();
    void endWorker();
    // A picture that gives way under load, with sound: the sound is coded on a thread of its own.
    bool usesSoundThread() const;
    bool isSoundJob(const AssetWriterInput& input) const;
    bool enqueueVideo(AssetWriterInput* input, PixelBufferRef buffer, MediaTime pts);
    bool enqueueAudio(AssetWriterInput* input, SampleBuffer buffer);
    void enqueueEnd(AssetWriterInput* input);

    AssetWriterSettings m_settings;
    std::vector<std::unique_ptr<AssetWriterInput>> m_inputs;
    std::unique_ptr<Impl> m_impl;
    std::atomic<bool> m_sessionStarted{false};
};

}  // namespace orvel
