#include "audio/ScreenAlphaFeedWriter.h"

namespace orvel {

namespace {

VideoFeedWriter::Config alphaConfig(const QString& path, int width, int height, int64_t bitRate)
{
    VideoFeedWriter::Config c;
    c.outputPath = path;
    c.queueLabel = "com.tavimo.orvel.screenalphafeedwriter";
    c.logName = QStringLiteral("alpha feed");
    c.container = ContainerFormat::MOV;
    c.optimizeForNetworkUse = false;
    // ProRes is intra-only and quality-driven: the bit rate and key-frame interval do not apply.
    c.video.codec = VideoCodec::ProRes4444;
    c.video.width = width;
    c.video.height = height;
    c.video.frameRate = 30;
    c.video.averageBitRate = bitRate;
    c.video.keyFrameInterval = 60;
    return c;
}

} // namespace

ScreenAlphaFeedWriter::ScreenAlphaFeedWriter(const QString& outputPath, int width, int height, int64_t targetBitRate)
    : VideoFeedWriter(alphaConfig(outputPath, width, height, targetBitRate))
{
}

} // namespace orvel
