#pragma once

#include "platform/capture/CaptureStream.h"
#include "platform/capture/ContentFilter.h"
#include "platform/media/SampleBuffer.h"

#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace orvel {

// How a screen-capture stream delivers: frame size and rate, cursor, queue depth, and whether
// the computer's audio comes along (48 kHz stereo). Frames are always BGRA, child windows are
// part of the windows that own them and uncovered areas are transparent black.
struct ScreenCaptureConfiguration {
    int width = 0;
    int height = 0;
    bool scalesToFit = true;
    // Area captures: the area in display-local points; window captures: a part of the window in
    // its own coordinates.
    std::optional<QRectF> sourceRect;
    // Where in the output the content goes (output pixels; unset or empty: the whole output);
    // with preservesAspectRatio the content is fitted into it, centred, keeping its shape.
    std::optional<QRectF> destinationRect;
    bool preservesAspectRatio = false;
    double frameRate = 30;  // minimum frame interval 1/frameRate
    int queueDepth = 8;
    int prefilledFrames = 2;  // see CaptureStreamConfiguration
    bool showsCursor = true;
    bool capturesAudio = false;
    int channelCount = 2;
    int sampleRate = 48000;
    friend bool operator==(const ScreenCaptureConfiguration&, const ScreenCaptureConfiguration&) = default;
};

// One recording's capture of the screen as the recording sees it, whichever capture backend
// made it: the frames of a content filter and, when configured, the system audio, handed to its
// outputs on capture threads. Stopping ends both.
//
// Control (add outputs, start, stop, update) from one thread at a time; callbacks arrive on the
// stream's own threads.
class ScreenStream {
public:
    enum class OutputType { screen, audio };
    // Why a stream ended by itself.
    using Error = CaptureStream::Error;

    virtual ~ScreenStream() = default;
    ScreenStream(const ScreenStream&) = delete;
    ScreenStream& operator=(const ScreenStream&) = delete;

    // Outputs, set before startCapture (start takes copies). Frames and audio arrive on capture
    // threads, audio only with an audio output and capturesAudio.
    std::function<void(const CapturedFrame&)> onScreenFrame;
    std::function<void(const SampleBuffer&)> onAudioSample;
    // The delegate: the stream ended by itself (its window went away, the display was lost), on
    // the capture thread. Never called for a stop asked through stopCapture.
    std::function<void(Error)> onStop;
    // System audio could not start, or its capture failed while running (the sound server went
    // away): the recording has no computer sound until it is captured again, which the stream
    // keeps trying while it runs. Once per loss, on whichever thread found it; it must not call
    // back into the stream.
    std::function<void(const QString& reason)> onSystemAudioLost;
    // The lost system audio is captured again (the sound server came back); its blocks carry
    // their own times, so what it missed is a hole. On the stream's retry thread; it must not
    // call back into the stream.
    std::function<void()> onSystemAudioRestored;
    // The recorded display changed its rectangle (resized or moved) and the capture now reads the
    // new one, given in root pixels; on the stream's watcher thread.
    std::function<void(const QRect& frame)> onDisplayChanged;

    // Registers an output type; an error text when the type was already added.
    virtual std::optional<QString> addStreamOutput(OutputType type) = 0;

    // Starts frames (and system audio). A system-audio failure does not fail the start: the
    // recording goes on without the computer's sound and the reason is logged.
    virtual std::optional<QString> startCapture() = 0;
    // Stops frames and audio and waits for the capture threads; no callback runs once it returns.
    // An error only for a stream that never started; a stream that ended by itself stops quietly.
    virtual std::optional<QString> stopCapture() = 0;
    // The same on a thread of its own; completion runs on that thread. The stream may be destroyed
    // before completion runs (the capture objects live until the stop is done).
    virtual void stopCapture(std::function<void(std::optional<QString>)> completion) = 0;
    virtual bool isRunning() const = 0;
    virtual bool isCapturingSystemAudio() const = 0;
    // Whether system audio was asked for and is lost now.
    virtual bool hasLostSystemAudio() const = 0;

    // Applied from the next frame on while running.
    virtual std::optional<QString> updateConfiguration(const ScreenCaptureConfiguration& configuration) = 0;
    virtual std::optional<QString> updateContentFilter(const ContentFilter& filter) = 0;
    virtual ContentFilter filter() const = 0;
    virtual ScreenCaptureConfiguration configuration() const = 0;
    virtual int64_t deliveredFrames() const = 0;
    // Frames held back because they showed one of the program's own windows.
    virtual int64_t ownWindowFramesHeld() const { return 0; }
    // What its screen grabs cost so far; none for a stream without them.
    virtual std::optional<ScreenGrabTimes> screenGrabTimes() const { return std::nullopt; }

protected:
    ScreenStream() = default;
};

}  // namespace orvel
