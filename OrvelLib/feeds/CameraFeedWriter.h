#pragma once

#include "core/CameraPictureCrop.h"
#include "feeds/VideoFeedWriter.h"

#include <memory>

namespace orvel {

// The camera picture at every frame time, 1280 × 720 H.264 High with BT.709 tags, black frames
// where there is no picture, a horizontal-mirror track matrix when mirrored (the pixels stay as
// captured), and the processed microphone as its audio track. Frames of another size are
// crop-filled to 1280 × 720 here (the camera crop's feed part); the encoder never scales them.
class CameraFeedWriter : public VideoFeedWriter {
public:
    static constexpr int width = cameracrop::feedWidth;
    static constexpr int height = cameracrop::feedHeight;

    // maxBitRate: the encoder's ceiling (0: none).
    CameraFeedWriter(const QString& outputPath, int64_t bitRate, bool mirrored, bool includeMicAudio,
                     int64_t maxBitRate = 0);
    ~CameraFeedWriter() override;

    void appendVideoFrame(const PixelBufferRef& buffer, MediaTime presentationTime) override;
    bool hasRealFrames() const { return m_realFrameCount > 0; }
    int64_t realFrameCount() const { return m_realFrameCount; }
    bool isMirrored() const { return m_mirrored; }

private:
    PixelBufferRef fitted(const PixelBufferRef& buffer);

    bool m_mirrored;
    int64_t m_realFrameCount = 0;
    MediaTime m_lastBlankWritten = MediaTime::invalid();  // before the first camera frame
    std::unique_ptr<PixelBufferPool> m_fitPool;
    std::unique_ptr<PixelBufferPool> m_convertPool;
};

} // namespace orvel
