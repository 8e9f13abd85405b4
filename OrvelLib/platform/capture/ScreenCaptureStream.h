#pragma once

#include "platform/capture/CaptureStream.h"
#include "platform/capture/ContentFilter.h"
#include "platform/capture/ScreenStream.h"
#include "platform/media/SampleBuffer.h"

#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvel {

class X11Connection;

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
class ScreenCaptureStream : public ScreenStream {
public:
    ScreenCaptureStream(ContentFilter filter, ScreenCaptureConfiguration configuration);
    ~ScreenCaptureStream() override;  // stops the capture
    ScreenCaptureStream(const ScreenCaptureStream&) = delete;
    ScreenCaptureStream& operator=(const ScreenCaptureStream&) = delete;

    // The stream interface (see ScreenStream).
    std::optional<QString> addStreamOutput(OutputType type) override;
    std::optional<QString> startCapture() override;
    std::optional<QString> stopCapture() override;
    void stopCapture(std::function<void(std::optional<QString>)> completion) override;
    bool isRunning() const override;
    bool isCapturingSystemAudio() const override;
    bool hasLostSystemAudio() const override;
    std::optional<QString> updateConfiguration(const ScreenCaptureConfiguration& configuration) override;
    std::optional<QString> updateContentFilter(const ContentFilter& filter) override;
    ContentFilter filter() const override;
    ScreenCaptureConfiguration configuration() const override;
    int64_t deliveredFrames() const override;
    int64_t ownWindowFramesHeld() const override;
    std::optional<ScreenGrabTimes> screenGrabTimes() const override;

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
