#include "feeds/ScreenAlphaFeedWriter.h"

namespace orvel {

namespace {

VideoFeedWriter::Config alphaConfig(const QString& path, int width, int height, int64_t bitRate)
{
    auto c = VideoFeedWriter::feedConfig(path, "com.tavimo.orvel.screenalphafeedwriter", QStringLiteral("alpha feed"),
                                         width, height, bitRate);
    c.container = ContainerFormat::MOV;
    c.optimizeForNetworkUse = false;
    // QuickTime Animation: lossless ARGB that codes only the changed lines of each frame, a few
    // milliseconds a frame for a screen picture where ProRes 4444 took a core or more. Lossless
    // while the picture keeps under the feed's bit rate (desktops, typing); moving pictures, which
    // cost 30-60 Mb/s lossless, give up a few levels of colour to come back under it.
    c.video.codec = VideoCodec::QuickTimeAnimation;
    // The feed nothing reads back while recording: the first to give way when CPU runs short,
    // below the other feeds.
    c.niceIncrement = 10;
    c.maxFramesInFlight = 1;
    c.startsWithPicture = true;
    return c;
}

} // namespace

ScreenAlphaFeedWriter::ScreenAlphaFeedWriter(const QString& outputPath, int width, int height, int64_t targetBitRate)
    : VideoFeedWriter(alphaConfig(outputPath, width, height, targetBitRate))
{
}

ScreenAlphaFeedWriter::~ScreenAlphaFeedWriter()
{
    // Frames still queued call this writer's functions: they run before its parts go, not while
    // the base's destructor waits for them.
    writingQueue().sync([] {});
}

} // namespace orvel
