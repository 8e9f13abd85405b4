#pragma once

#include "audio/VideoFeedWriter.h"

namespace orvel {

// A second copy of the screen picture with its alpha kept, in a QuickTime movie ("screen-alpha.mov"):
// the colour as H.264 at the quality's bit rate (first video track), the alpha as a lossless
// QuickTime Animation matte (second video track, colour zero); fully transparent frames where
// there is no picture, no audio.
class ScreenAlphaFeedWriter : public VideoFeedWriter {
public:
    ScreenAlphaFeedWriter(const QString& outputPath, int width, int height, int64_t targetBitRate);

};

} // namespace orvel
