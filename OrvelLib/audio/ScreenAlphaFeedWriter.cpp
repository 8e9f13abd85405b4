#include "audio/ScreenAlphaFeedWriter.h"

namespace orvel {

namespace {

VideoFeedWriter::Config alphaConfig(const QString& path, int width, int height, int64_t bitRate)
{
    auto c = VideoFeedWriter::feedConfig(path, "com.tavimo.orvel.screenalphafeedwriter", QStringLiteral("alpha feed"),
                                         width, height, bitRate);
    c.container = ContainerFormat::MOV;
    c.optimizeForNetworkUse = false;
    // Two tracks of the same frames: the colour as H.264 at the quality's bit rate, and the alpha
    // alone as QuickTime Animation, lossless, a matte that codes to a few bytes a frame while the
    // alpha does not change. Lossless ARGB throughout ran to 30-60 Mb/s on moving pictures (every
    // changed pixel coded whole). The colour takes the fastest preset as it stands (Constrained
    // Baseline, read back only by the export): with it, a moving 1080p desktop costs about the CPU
    // the lossless coder took, at a twentieth of the bytes.
    c.video.presetOverrides.clear();
    c.matte = c.video;
    c.matte->codec = VideoCodec::QuickTimeAnimation;
    c.matte->alphaMatte = true;
    // The feed nothing reads back while recording: the first to give way when CPU runs short.
    c.niceIncrement = 15;
    c.maxFramesInFlight = 2;
    return c;
}

} // namespace

ScreenAlphaFeedWriter::ScreenAlphaFeedWriter(const QString& outputPath, int width, int height, int64_t targetBitRate)
    : VideoFeedWriter(alphaConfig(outputPath, width, height, targetBitRate))
{
}

} // namespace orvel
