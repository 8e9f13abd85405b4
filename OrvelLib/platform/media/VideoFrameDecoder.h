#pragma once

#include "platform/media/PixelBuffer.h"
#include "platform/media/VideoTransform.h"

#include <QSize>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace orvel {

// Decodes one video stream of a file into premultiplied BGRA frames, frame-accurately by time.
// Reading forward decodes on; a time behind the current frame or well ahead of it seeks to the
// key frame before it and decodes up to it. Reused by rendering, previews and thumbnails. Not
// thread-safe: one decoder per thread at a time; the frames it hands out may go anywhere.
//
// Handles what recordings hold: H.264 (composite and feeds, fragmented or not), the screen-alpha
// feed's QuickTime Animation or ProRes 4444 with alpha, and anything else FFmpeg decodes (through
// the general scaler). Alpha is taken as stored: the recorder's feeds store premultiplied pixels.
class VideoFrameDecoder {
public:
    enum class Error { unopenable, noVideoStream, decoderUnavailable };

    struct Options {
        int streamIndex = -1;  // -1: the file's best video stream
        int threads = 0;       // decoder threads; 0 lets FFmpeg choose
        // Frames decoded ahead before a jump forward seeks instead (about two key-frame intervals).
        double seekAheadThreshold = 2.0;
        // Only the QuickTime/MPEG-4 demuxer (recordings and their feeds), never a probed one.
        bool movDemuxerOnly = false;
        // Empty: frames at their own size. Otherwise frames come at this size, resampled in the
        // same step as the colour conversion (bicubic, the chroma filtered with the picture):
        // converting first and scaling the RGB after blurs colour edges and aliases fine detail.
        QSize outputSize;
    };

    static std::unique_ptr<VideoFrameDecoder> open(const QString& path, Error* error = nullptr);
    static std::unique_ptr<VideoFrameDecoder> open(const QString& path, const Options& options, Error* error = nullptr);
    // The presentation times (seconds, ascending) of every frame of a file's video stream (the
    // best one, or options.streamIndex), read from its packets without decoding; empty when the
    // file cannot be read. Only streamIndex and movDemuxerOnly of the options are used.
    static std::vector<double> frameTimes(const QString& path, const Options& options);
    ~VideoFrameDecoder();
    VideoFrameDecoder(const VideoFrameDecoder&) = delete;
    VideoFrameDecoder& operator=(const VideoFrameDecoder&) = delete;

    struct Frame {
        PixelBufferRef buffer;
        double time = 0;      // presentation time in seconds
        double duration = 0;  // until the next frame (the nominal frame length for the last one)
    };

    // The frame on screen at a time: the last frame starting at or before it (within half a
    // millisecond), the first frame for earlier times, the last for later ones. None when the
    // stream has no decodable frame or decoding fails.
    std::optional<Frame> frameAt(double seconds);

    QSize size() const;  // as stored: frames come unturned
    VideoTransform transform() const;  // how the stream's frames are shown
    double duration() const;   // seconds, 0 when unknown
    double frameRate() const;  // nominal frames a second, 0 when unknown
    int streamIndex() const;
    QString path() const;
    // Frames decoded since opening (tests and benchmarks: a forward read decodes each frame once).
    int64_t decodedFrameCount() const;
    int64_t seekCount() const;

private:
    struct Impl;
    explicit VideoFrameDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace orvel
