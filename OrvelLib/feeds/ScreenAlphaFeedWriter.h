#pragma once

#include "feeds/VideoFeedWriter.h"

namespace orvel {

// A second copy of the screen picture with its alpha kept: QuickTime Animation (ARGB) in a
// QuickTime movie ("screen-alpha.mov"), fully transparent frames where there is no picture, no audio.
// Alpha is exact; colour is lossless until the picture's rate passes the feed's bit rate.
class ScreenAlphaFeedWriter : public VideoFeedWriter {
public:
    ScreenAlphaFeedWriter(const QString& outputPath, int width, int height, int64_t targetBitRate);
    ~ScreenAlphaFeedWriter() override;
};

} // namespace orvel
