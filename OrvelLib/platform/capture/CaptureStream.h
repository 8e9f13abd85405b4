#pragma once

#include "platform/capture/ScreenGrabTimes.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

#include <QRect>
#include <QSize>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orvel {

class X11FrameGrabber;

// What a capture stream reads: the screen (a display's or an area's rectangle of the root
// window) or one window on its own, minus the windows left out.
struct CaptureStreamSource {
    uint32_t window = 0;                    // 0: the screen; else the window id captured alone
    QRect rect;                             // screen: root coordinates; window: inside the window (empty: all of it)
    std::vector<uint32_t> excludedWindows;  // never in frames (screen captures)
    std::vector<int32_t> excludedProcesses;  // their windows never in frames, from the first frame they could be in
    double scale = 1.0;                     // pixels per point of the display

    bool operator==(const CaptureStreamSource&) const = default;
};

struct CaptureStreamConfiguration {
    QSize outputSize;  // frames are scaled to fit, centred; empty: the source's size
    double frameRate = 30.0;
    bool showsCursor = true;
    int queueDepth = 8;  // frames a consumer may hold before new ones are dropped
    // Where the content goes inside the output (empty: all of it); the rest is black. With
    // preservesAspectRatio the content is fitted into it, centred, else stretched over it.
    QRect destinationRect;
    bool preservesAspectRatio = true;
    // Frames whose memory is made resident ahead of use, the first few before the first frame is
    // delivered: as many as the consumer may hold in steady state, so the first second does not
    // fault fresh pages frame by frame. Beyond the first few, only while the consumer holds them.
    int prefilledFrames = 2;

    bool operator==(const CaptureStreamConfiguration&) const = default;
};

// Frame status values of the capture service: content only with Complete and Started.
enum class CaptureFrameStatus { Complete = 0, Idle = 1, Blank = 2, Suspended = 3, Started = 4, Stopped = 5 };

struct CapturedFrame {
    PixelBufferRef buffer;  // BGRA of the output size; none for frames without content
    MediaTime presentationTime;  // host time of the grab
    CaptureFrameStatus status = CaptureFrameStatus::Complete;
    std::optional<QRect> contentRect;  // where the content lies in the frame, pixels, top-left origin
    double scaleFactor = 1.0;
};

// Delivers frames of a screen area or window at a fixed rate on its own thread, read from the X
// server through MIT-SHM. Configuration and source can change while it runs.
class CaptureStream {
public:
    enum class Error { noDisplay, invalidSource, windowUnavailable, notRunning };
    static QString errorText(Error error);
    // How long a captured window that went is waited for before the stream ends: longer than a
    // recording takes to follow a replacement or to stop for a closed window (2 s), shorter than
    // the frames without content after which a recording reports a blank screen (5 s).
    static constexpr std::chrono::milliseconds goneWindowGrace{4000};

    CaptureStream(CaptureStreamSource source, CaptureStreamConfiguration configuration);
    ~CaptureStream();
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // Set before start. Both run on the stream's thread; onStop only when the stream ends by
    // itself (its window went away and stayed away for goneWindowGrace, frames without content
    // meanwhile), never after stop() returned.
    std::function<void(const CapturedFrame&)> onFrame;
    std::function<void(Error)> onStop;

    std::optional<Error> start();
    void stop();
    bool isRunning() const { return m_running.load(); }
    // Starts the stream's thread ahead of start(): it opens its connection and reads the source
    // once, which makes the shared memory both sides read through resident, then waits for
    // start() without delivering. The first frame after start() then comes in a frame's time
    // instead of a third of a second or more on a busy machine.
    void prepare();
    bool isPrepared() const;

    // Applied from the next frame on.
    std::optional<Error> updateConfiguration(const CaptureStreamConfiguration& configuration);
    std::optional<Error> updateSource(const CaptureStreamSource& source);

    CaptureStreamConfiguration configuration() const;
    CaptureStreamSource source() const;
    int64_t deliveredFrames() const { return m_delivered.load(); }
    int64_t droppedFrames() const { return m_dropped.load(); }
    // Screen frames the last gate held back because they showed one of the program's windows
    // (counted among the dropped ones too).
    int64_t ownWindowFramesHeld() const { return m_ownWindowsHeld.load(); }
    ScreenGrabTimes screenGrabTimes() const;

private:
    struct Loop;
    struct ContentSource {
        QRect rect;           // the part of the screen or window captured
        QPoint cursorOrigin;  // its top left on the screen, where the cursor is drawn from
    };
    void run();
    bool warmUpAndWaitForStart(Loop* loop);
    // One frame grabbed, scaled and delivered; false when the stream ended.
    bool captureFrame(Loop& loop, const CaptureStreamSource& source, const CaptureStreamConfiguration& config);
    // Where this frame's content comes from; none when there is nothing to grab this tick (or the
    // stream ended: keepRunning false).
    std::optional<ContentSource> locateContent(Loop& loop, const CaptureStreamSource& source, CapturedFrame& frame,
                                               bool& keepRunning);

    mutable std::mutex m_mutex;
    std::condition_variable m_startChanged;  // with m_mutex: a prepared thread waits on it
    bool m_prepared = false;
    bool m_startRequested = false;
    CaptureStreamSource m_source;
    CaptureStreamConfiguration m_config;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<int64_t> m_delivered{0};
    std::atomic<int64_t> m_dropped{0};
    std::atomic<int64_t> m_ownWindowsHeld{0};
    ScreenGrabTimes m_grabTimes;  // with m_mutex
};

}  // namespace orvel
