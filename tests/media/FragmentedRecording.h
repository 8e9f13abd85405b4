#pragma once

// A fragmented recording as the program's writer makes it, for the tests of what reads one.

#include "TestSupport.h"

#include "platform/media/AssetWriter.h"
#include "platform/media/PixelBufferPool.h"

#include <QFile>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace orvel::test {

// A fragmented MP4 of `seconds` of 640×360 video at 30 fps and a stereo tone, cut into
// fragments of `fragment` seconds, with `room` bytes left after its movie header.
inline void writeFragmented(const QString& out, double seconds, size_t room, double fragment = 0.5)
{
    QFile::remove(out);
    AssetWriterSettings s;
    s.outputPath = out;
    s.fragmented = true;
    s.fragmentDuration = fragment;
    s.headerRoom = room;
    AssetWriter w(s);
    VideoInputSettings vs;
    vs.width = 640;
    vs.height = 360;
    vs.averageBitRate = 1'000'000;
    auto* video = w.addVideoInput(vs);
    auto* audio = w.addAudioInput(AudioInputSettings{});
    ASSERT_TRUE(video && audio);
    ASSERT_TRUE(w.startWriting()) << w.errorString().toStdString();
    w.startSession(MediaTime::zero());
    PixelBufferPool pool(PixelFormat::BGRA, 640, 360);
    int64_t sample = 0;
    for (int i = 0; i < int(std::lround(seconds * 30)); ++i) {
        auto frame = pool.makeBuffer();
        QImage img = frame->imageView();
        img.fill(QColor(30, 60, 120));
        QPainter(&img).fillRect((i * 9) % 600, 150, 40, 40, Qt::yellow);
        ASSERT_TRUE(waitUntil([&] { return video->isReadyForMoreMediaData(); }, std::chrono::seconds(10)));
        ASSERT_TRUE(video->appendPixelBuffer(frame, MediaTime(i, 30)));
        for (; sample < int64_t(i + 1) * 1600; sample += 480) {
            std::vector<float> block(960);
            for (int k = 0; k < 480; ++k)
                block[size_t(2 * k)] = block[size_t(2 * k + 1)] = 0.3f * float(std::sin(2 * M_PI * 440 * double(sample + k) / 48000));
            ASSERT_TRUE(waitUntil([&] { return audio->isReadyForMoreMediaData(); }, std::chrono::seconds(10)));
            audio->appendSampleBuffer(SampleBuffer::fromFloats(block, 2, 48000, MediaTime(sample, 48000)));
        }
    }
    w.endSession(MediaTime::fromSeconds(seconds, 600));
    ASSERT_TRUE(w.finishWritingAndWait()) << w.errorString().toStdString();
}

} // namespace orvel::test
