#pragma once

#include "platform/media/AssetWriter.h"
#include "platform/media/EncoderPictures.h"
#include "platform/media/WriterState.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

struct AVAudioFifo;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace orvel {

class AnimationFrameEncoder;
class MediaMuxer;
class PixelBufferPool;

// One track's encoder: its codec context, the frames it is handed, and the packets it takes
// from the codec and gives the muxer. Opened on the thread that starts the writer, then run by
// the writer's thread alone.
class TrackEncoder {
public:
    TrackEncoder(MediaMuxer& muxer, WriterState& state);
    virtual ~TrackEncoder();
    TrackEncoder(const TrackEncoder&) = delete;
    TrackEncoder& operator=(const TrackEncoder&) = delete;

    // Opens the codec and adds the track's stream to the muxer.
    virtual bool open() = 0;
    // Encodes what is left, flushes the codec and hands on its last packets (once).
    virtual void finish(const WriterSession& session) = 0;

protected:
    // Hands every packet the codec has ready to the muxer.
    bool drainPackets();
    bool addStream(bool video, bool mirrored, int width);
    // False leaves the packet out of the file.
    virtual bool preparePacket(AVPacket*) { return true; }
    // After a packet went to the muxer.
    virtual void packetWritten() {}

    MediaMuxer& m_muxer;
    WriterState& m_state;
    AVCodecContext* m_codec = nullptr;
    AVPacket* m_packet = nullptr;
    int m_stream = -1;
    bool m_video = false;  // video packets wait for the next one, which tells their length
    bool m_ended = false;
};

class VideoTrackEncoder final : public TrackEncoder {
public:
    VideoTrackEncoder(MediaMuxer& muxer, WriterState& state, const VideoInputSettings& settings, int width, int height);
    ~VideoTrackEncoder() override;

    bool open() override;
    void encode(const PixelBufferRef& frame, MediaTime pts, const WriterSession& session);
    void finish(const WriterSession& session) override;

    // The frames it encoded or dropped, and where its time went (see AssetWriter).
    AssetWriter::VideoEncoderTimes times() const;
    int64_t droppedFrames() const { return m_dropped.load(); }

private:
    bool preparePacket(AVPacket* packet) override;
    void packetWritten() override;
    bool takeSlot(MediaTime pts, const WriterSession& session, int64_t& ts);
    std::optional<int64_t> endSlot(const WriterSession& session) const;
    bool sendFrame(int64_t ts);
    void encodeAnimation(const PixelBufferRef& src, int64_t ts);
    PixelBufferRef animationInput(const PixelBufferRef& src);
    void holdLastFrameToSessionEnd(const WriterSession& session);

    const VideoInputSettings m_settings;
    const int m_width;
    const int m_height;
    AVFrame* m_frame = nullptr;  // the frame handed to the codec
    EncoderPictures m_pictures;
    int64_t m_lastSlot = INT64_MIN;
    int64_t m_framesInCodec = 0;  // sent to the codec and not yet out as packets
    std::deque<int64_t> m_timesInCodec;  // their times, oldest first
    int64_t m_endSlotSeen = INT64_MAX;   // the session's end slot as the last frame found it
    int64_t m_leaveOutFrom = INT64_MAX;  // at the finish: the first slot past the session's end
    int64_t m_lastKeyPeriod = INT64_MIN;  // frame-grid period of the last forced key frame
    int m_keyInterval = 0;
    int m_frameTbNum = 1;  // the frame grid's time base (one frame), m_frameTbNum / m_frameTbDen s
    int m_frameTbDen = 30;
    // QuickTime Animation: coded here against the frame before (held until the next one).
    std::shared_ptr<AnimationFrameEncoder> m_animation;
    PixelBufferRef m_animationPrevious;
    std::shared_ptr<PixelBufferPool> m_animationPool;  // frames brought to the encoder's size
    std::vector<uint8_t> m_animationBytes;
    int64_t m_animationLastTs = INT64_MIN;
    int m_framesSinceKey = 0;
    std::atomic<int64_t> m_dropped{0};
    std::atomic<int64_t> m_encoded{0};
    std::atomic<int64_t> m_convertNs{0};
    std::atomic<int64_t> m_encodeNs{0};
    std::atomic<int64_t> m_shared{0};
};

class AudioTrackEncoder final : public TrackEncoder {
public:
    AudioTrackEncoder(MediaMuxer& muxer, WriterState& state, const AudioInputSettings& settings);
    ~AudioTrackEncoder() override;

    bool open() override;
    void encode(SampleBuffer& block, const WriterSession& session);
    void finish(const WriterSession& session) override;

private:
    bool prepareResampler(const AudioFormat& f);
    void encodeFrames(bool flushAll);
    void appendSilence(int64_t count);

    const AudioInputSettings m_settings;
    SwrContext* m_swr = nullptr;
    int m_swrFmt = -1;
    int m_swrRate = 0, m_swrChannels = 0;
    AVAudioFifo* m_fifo = nullptr;
    AVFrame* m_frame = nullptr;  // reused for every frame the codec is handed
    std::vector<std::vector<float>> m_resampled;  // the resampler's output, kept between blocks
    std::vector<float> m_silence;
    int64_t m_fifoStart = 0;      // sample position of the fifo's first sample
    int64_t m_nextPosition = -1;  // sample position where the next block joins
};

}  // namespace orvel
