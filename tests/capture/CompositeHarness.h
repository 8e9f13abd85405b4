#pragma once

// Drives a StreamOutput the way the capture controller does: frame-clock ticks on the writing
// queue with the newest screen frame, system audio through the writing queue.

#include "TestSupport.h"

#include "capture/StreamOutput.h"
#include "platform/media/PixelBufferPool.h"

#include <QPainter>

#include <cmath>

namespace orvel::test {

inline void drawMovingScene(PixelBuffer& b, int i)
{
    QImage img = b.imageView();
    img.fill(QColor(30, 60, 120));
    QPainter p(&img);
    p.fillRect((i * 9) % std::max(1, b.width() - 60), b.height() / 3, 60, 60, Qt::yellow);
}

inline SampleBuffer toneBlock(int64_t startFrame, int frames, double hostStart, double hz = 1000, float amp = 0.5f)
{
    std::vector<float> s(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const float v = amp * float(std::sin(2 * M_PI * hz * double(startFrame + i) / 48000.0));
        s[size_t(i) * 2] = s[size_t(i) * 2 + 1] = v;
    }
    return SampleBuffer::fromFloats(s, 2, 48000, MediaTime::fromSeconds(hostStart + double(startFrame) / 48000.0, 1000000000));
}

// Synthetic recording: `seconds` of 30 fps ticks with a moving scene and, when asked, a tone as
// system audio. Each tick waits for the encoder (a paced producer never drops).
inline void runSyntheticRecording(StreamOutput& out, double seconds, int width, int height, bool audio,
                                  double hostStart = 1000.0)
{
    PixelBufferPool pool(PixelFormat::BGRA, width, height);
    const int frames = int(std::lround(seconds * 30));
    int64_t audioFrame = 0;
    for (int i = 0; i < frames; ++i) {
        auto frame = pool.makeBuffer();
        drawMovingScene(*frame, i);
        if (out.getSessionStartTime())
            waitUntil([&] { return out.isVideoInputReadyForTesting(); }, std::chrono::seconds(10));
        const MediaTime t = MediaTime::fromSeconds(hostStart + i / 30.0, 600);
        out.writingQueue().sync([&] { out.processFrameClockTick(t, frame, QRect(0, 0, width, height)); });
        while (audio && audioFrame < int64_t(i + 1) * 1600) {
            SampleBuffer block = toneBlock(audioFrame, 480, hostStart);
            out.writingQueue().sync([&] { out.appendSystemAudioSample(block); });
            audioFrame += 480;
        }
    }
}

}  // namespace orvel::test
