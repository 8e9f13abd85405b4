#pragma once

#include "platform/capture/CaptureStream.h"
#include "platform/capture/ContentFilter.h"
#include "platform/media/SampleBuffer.h"

#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvel {

class X11Connection;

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
    bool showsCursor = true;
    bool capturesAudio = false;
    int channelCount = 2;
    int sampleRate = 48000;
    friend bool operator==(const ScreenCaptureConfiguration&, const ScreenCaptureConfiguration&) = default;
};

// One recording's capture of the screen, the Linux stand-in for the capture service's stream:
// the frames of a content filter (read from the X server by a CaptureStream) and, when
// configured, the system audio (the monitor of PulseAudio's default sink, SystemAudioCapture),
// handed to its outputs on capture threads. Stopping ends both.
//
// Frames carry the capture service's attachments: status, scale factor and the content rectangle
// in points (the X11 stream's pixels divided by the display scale when that is above 1), which is
// how the composite writer reads them.
//
// Windows of the filter's excluded processes never appear in display captures, including windows
// those processes open while the stream runs: the stream follows the X server's top-level windows
// and cuts every window whose _NET_WM_PID is excluded (as well as the filter's excluded window ids).
//
// Control (add outputs, start, stop, update) from one thread at a time; callbacks arrive on the
// stream's own threads.
class ScreenCaptureStream {
public:
    enum class OutputType { screen, audio };

    ScreenCaptureStream(ContentFilter filter, ScreenCaptureConfiguration configuration);
    ~ScreenCaptureStream();  // stops the capture
    ScreenCaptureStream(const ScreenCaptureStream&) = delete;
    ScreenCaptureStream& operator=(const ScreenCaptureStream&) = delete;

    // Outputs, set before startCapture (start takes copies). Frames and audio arrive on capture
    // threads, audio only with an audio output and capturesAudio.
    std::function<void(const CapturedFrame&)> onScreenFrame;
    std::function<void(const SampleBuffer&)> onAudioSample;
    // The delegate: the stream ended by itself (its window went away, the display was lost), on
    // the capture thread. Never called for a stop asked through stopCapture.
    std::function<void(CaptureStream::Error)> onStop;
    // System audio could not start, or its capture failed while running (the sound server went
    // away): from then on the recording has no computer sound. Once per start, on whichever
    // thread found it; it must not call back into the stream.
    std::function<void(const QString& reason)> onSystemAudioLost;

    // Registers an output type; an error text when the type was already added.
    std::optional<QString> addStreamOutput(OutputType type);

    // Starts frames (and system audio). A system-audio failure does not fail the start: the
    // recording goes on without the computer's sound and the reason is logged.
    std::optional<QString> startCapture();
    // Stops frames and audio and waits for the capture threads; no callback runs once it returns.
    // An error only for a stream that never started; a stream that ended by itself stops quietly.
    std::optional<QString> stopCapture();
    // The same on a thread of its own; completion runs on that thread. The stream may be destroyed
    // before completion runs (the capture objects live until the stop is done).
    void stopCapture(std::function<void(std::optional<QString>)> completion);
    bool isRunning() const;
    bool isCapturingSystemAudio() const;
    // Whether system audio was asked for and lost since the last start.
    bool hasLostSystemAudio() const;

    // Applied from the next frame on while running.
    std::optional<QString> updateConfiguration(const ScreenCaptureConfiguration& configuration);
    std::optional<QString> updateContentFilter(const ContentFilter& filter);
    ContentFilter filter() const;
    ScreenCaptureConfiguration configuration() const;
    int64_t deliveredFrames() const;

    // The X11 stream's source and configuration for a filter and configuration. windowsLeftOut
    // joins the filter's excluded window ids (the windows of its excluded processes).
    static CaptureStreamSource sourceFor(const ContentFilter& filter, const ScreenCaptureConfiguration& configuration,
                                         const std::vector<uint32_t>& windowsLeftOut = {});
    static CaptureStreamConfiguration streamConfigurationFor(const ScreenCaptureConfiguration& configuration);
    // The top-level windows of the X display (root children: frames and unmanaged windows) that
    // belong to one of the processes by _NET_WM_PID, on the window itself or on a client inside it.
    static std::vector<uint32_t> windowsOfProcesses(X11Connection& connection, const std::vector<int32_t>& processIDs);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace orvel
