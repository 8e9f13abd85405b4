#pragma once

#include "feeds/VideoFeedWriter.h"

namespace orvel {

// The recording's screen picture (with drawings) at the frame clock's times, H.264 High with
// BT.709 tags in an MP4 with its header at the front, black frames where there is no picture, and
// the system audio as a second track when the recording includes it.
class ScreenFeedWriter : public VideoFeedWriter {
public:
    // maxBitRate: the encoder's ceiling (0: none).
    ScreenFeedWriter(const QString& outputPath, int width, int height, int64_t targetBitRate, bool includeSystemAudio,
                     int64_t maxBitRate = 0);
    ~ScreenFeedWriter() override;
};

} // namespace orvel
