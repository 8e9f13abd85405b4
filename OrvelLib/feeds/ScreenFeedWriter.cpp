#include "feeds/ScreenFeedWriter.h"

namespace orvel {

namespace {

VideoFeedWriter::Config screenConfig(const QString& path, int width, int height, int64_t bitRate, bool audio)
{
    auto c = VideoFeedWriter::feedConfig(path, "com.tavimo.orvel.screenfeedwriter", QStringLiteral("screen feed"), width,
                                         height, bitRate);
    c.includeAudio = audio;
    c.startsWithPicture = true;
    return c;
}

} // namespace

ScreenFeedWriter::ScreenFeedWriter(const QString& outputPath, int width, int height, int64_t targetBitRate,
                                   bool includeSystemAudio)
    : VideoFeedWriter(screenConfig(outputPath, width, height, targetBitRate, includeSystemAudio))
{
}

} // namespace orvel
