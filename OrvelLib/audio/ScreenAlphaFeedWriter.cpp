#include "audio/ScreenAlphaFeedWriter.h"

namespace orvel {

namespace {

VideoFeedWriter::Config alphaConfig(const QString& path, int width, int height, int64_t bitRate)
{
    auto c = VideoFeedWriter::feedConfig(path, "com.tavimo.orvel.screenalphafeedwriter", QStringLiteral("alpha feed"),
                                         width, height, bitRate);
    c.container = ContainerFormat::MOV;
    c.optimizeForNetworkUse = false;
    // ProRes is intra-only and quality-driven: the bit rate and key-frame interval do not apply.
    c.video.codec = VideoCodec::ProRes4444;
    return c;
}

} // namespace

ScreenAlphaFeedWriter::ScreenAlphaFeedWriter(const QString& outputPath, int width, int height, int64_t targetBitRate)
    : VideoFeedWriter(alphaConfig(outputPath, width, height, targetBitRate))
{
}

} // namespace orvel
