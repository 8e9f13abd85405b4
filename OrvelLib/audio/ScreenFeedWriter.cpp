/*
 * Fixes the settings of the screen feed: H.264 at 30 frames a second in an MP4 file, optionally
 * with 48 kHz stereo sound. Picture size and video bit rate come from the caller; the writing
 * itself is left to VideoFeedWriter.
 */
#include "audio/ScreenFeedWriter.h"

namespace orvel {

namespace {

VideoFeedWriter::Config screenConfig(const QString& path, int width, int height, int64_t bitRate, bool audio)
{
    VideoFeedWriter::Config c;
    c.outputPath = path;
    c.queueLabel = "com.tavimo.orvel.screenfeedwriter";
    c.logName = QStringLiteral("screen feed");
    c.container = ContainerFormat::MP4;
    c.optimizeForNetworkUse = true;
    c.video.codec = VideoCodec::H264;
    c.video.width = width;
    c.video.height = height;
    c.video.frameRate = 30;
    c.video.averageBitRate = bitRate;
    c.video.keyFrameInterval = 60;
    // The audio settings below are filled in either way; this flag alone carries the caller's
    // choice.
    c.includeAudio = audio;
    c.audio.sampleRate = 48000;
    c.audio.channels = 2;
    c.audio.bitRate = 128000;
    return c;
}

} // namespace

ScreenFeedWriter::ScreenFeedWriter(const QString& outputPath, int width, int height, int64_t targetBitRate,
                                   bool includeSystemAudio)
    : VideoFeedWriter(screenConfig(outputPath, width, height, targetBitRate, includeSystemAudio))
{
}

} // namespace orvel
