#include "feeds/ScreenFeedWriter.h"

namespace orvel {

namespace {

VideoFeedWriter::Config screenConfig(const QString& path, int width, int height, int64_t bitRate, int64_t maxBitRate,
                                     bool audio)
{
    auto c = VideoFeedWriter::feedConfig(path, "com.tavimo.orvel.screenfeedwriter", QStringLiteral("screen feed"), width,
                                         height, bitRate, maxBitRate);
    c.includeAudio = audio;
    c.startsWithPicture = true;
    // CAVLC instead of CABAC (the 8x8 transform keeps the stream High): screen pictures are mostly
    // still, so the rate control lets the quantiser fall very low and the arithmetic coder of all
    // those coefficients was most of the encoder's time. Measured on the benchmark's desktop at
    // 12 Mbit/s: 40% of the CPU for a 10% larger file at the same PSNR; on busy natural pictures
    // the two cost the same, CAVLC 0.9 dB lower.
    //
    // The rate control counts frames, as every feed's does (force-cfr, see feedConfig): by the
    // frames' times a starved screen feed gave each frame it coded the bits of the ones it missed,
    // several times a frame's size and its coding time, and fell further behind.
    c.video.presetOverrides = "8x8dct=1:deblock=0,0:force-cfr=1";
    return c;
}

} // namespace

ScreenFeedWriter::ScreenFeedWriter(const QString& outputPath, int width, int height, int64_t targetBitRate,
                                   bool includeSystemAudio, int64_t maxBitRate)
    : VideoFeedWriter(screenConfig(outputPath, width, height, targetBitRate, maxBitRate, includeSystemAudio))
{
}

ScreenFeedWriter::~ScreenFeedWriter()
{
    // Frames still queued call this writer's functions: they run before its parts go, not while
    // the base's destructor waits for them.
    writingQueue().sync([] {});
}

} // namespace orvel
