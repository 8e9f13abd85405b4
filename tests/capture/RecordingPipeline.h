#pragma once

// The recording pipeline as the capture controller wires it: the X11 capture stream feeds the
// screen frame receiver, system audio goes through the receiver to the writer's system-audio
// entry, and each frame-clock tick hands the newest frame to the composite writer on its
// writing queue. Shared by the end-to-end tests and the benchmark.

#include "capture/FrameClock.h"
#include "capture/LetterboxFillCompositor.h"
#include "capture/ScreenFrameReceiver.h"
#include "capture/StreamOutput.h"
#include "platform/capture/CaptureStream.h"
#include "platform/capture/SystemAudioCapture.h"

#include <QDir>

#include <memory>
#include <optional>

namespace orvel::test {

class RecordingPipeline {
public:
    struct Options {
        CaptureStreamSource source;
        QSize canvas{1920, 1080};
        RecordingQuality quality = RecordingQuality::hd1080;  // with the canvas, decides the bit rates
        bool systemAudio = true;
        bool showsCursor = true;
        QString outputDirectory;  // the composite is written inside it
    };

    explicit RecordingPipeline(const Options& o)
        : output(o.canvas.width(), o.canvas.height(), RecordingBitRates::decide(o.quality, o.canvas).composite, 30,
                 o.systemAudio, false,
                 QDir(o.outputDirectory).filePath(QStringLiteral("Tavimo_Recording_pipeline.mp4")))
        , stream(o.source, CaptureStreamConfiguration{o.canvas, 30.0, o.showsCursor, 8, {}, true})
        , clock(30)
        , m_systemAudio(o.systemAudio)
    {
        output.audioMix().setNormalizeAudioToStereo48k(true);
        if (o.source.window != 0)
            output.compositor().setLetterboxFill(std::make_shared<LetterboxFillCompositor>(), StreamOutput::RecordingContentType::window);
        stream.onFrame = [this](const CapturedFrame& f) { receiver.didOutputScreenFrame(f); };
        stream.onStop = [this](CaptureStream::Error e) { receiver.didStop(e); };
        audio.onSamples = [this](const SampleBuffer& b) { receiver.didOutputAudio(b); };
        receiver.onSystemAudioSample = [this](const SampleBuffer& b) {
            output.writingQueue().sync([&] { output.appendSystemAudioSample(b); });
        };
        clock.onTick = [this](double t) {
            PixelBufferRef frame = receiver.latestPixelBuffer();
            const std::optional<QRect> rect = receiver.currentContentRect();
            output.writingQueue().sync(
                [&] { output.processFrameClockTick(MediaTime::fromSeconds(t, 600), frame, rect); });
        };
    }

    ~RecordingPipeline()
    {
        clock.stop();
        stream.stop();
        audio.stop();
    }

    // Starts capture and waits (up to 5 s) for the first frame before the clock starts.
    bool start()
    {
        if (stream.start())
            return false;
        if (m_systemAudio && audio.start())
            return false;
        for (int i = 0; i < 500 && !receiver.latestPixelBuffer(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!receiver.latestPixelBuffer())
            return false;
        clock.setRecordingStartTime(hostTimeSeconds());
        clock.start();
        return true;
    }

    // The stop order of a recording: clock, fade-out (0.2 s), capture, then the composite.
    bool stop()
    {
        clock.stop();
        output.audioMix().beginFadeOut();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stream.stop();
        audio.stop();
        return output.finishWriting();
    }

    StreamOutput output;
    ScreenFrameReceiver receiver;
    CaptureStream stream;
    SystemAudioCapture audio;
    FrameClock clock;

private:
    bool m_systemAudio;
};

}  // namespace orvel::test
