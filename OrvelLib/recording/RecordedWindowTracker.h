#pragma once

#include "capture/ContentInfo.h"
#include "capture/FullscreenRecoveryTracker.h"
#include "core/MessageCenter.h"
#include "platform/Logger.h"
#include "recording/SmoothCursorDegradation.h"

#include <QPointer>
#include <QRectF>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvel {

class RecordingCapture;
class RecordingManager;
struct FullscreenRecoverySucceeded;
struct RecordingSettingsSnapshot;
struct ScreenCaptureConfiguration;

// Keeps a window recording aligned with its window while it runs: polls the window server every
// 0.25 s for the window's frame (the recording bounds, the outline and the cursor mapping follow
// it), adopts a replacement window of the same program, stops the recording once the window has
// been gone for eight polls, and follows the window into and out of full screen: by its own frame
// (the stream is refitted to the display) or, when the program shows a separate full-screen
// window, by moving the capture onto that window (the recovery tracker decides, this class swaps).
// Display and area recordings are not tracked. Main thread; owned by the recording controller,
// whose state it reads and writes through a Host.
class RecordedWindowTracker {
public:
    // What the tracker sees of the recording that owns it: the state it reads (and the little it
    // writes: the content's window, the open full-screen segment), and the owner's steps it calls.
    // The references name the owner's members, which outlive the tracker.
    struct Host {
        QObject* owner = nullptr;  // context of the timer and guard of deferred steps
        RecordingCapture& capture;
        const Logger& logger;
        const RecordingSettingsSnapshot& snapshot;
        std::optional<ContentInfo>& contentInfo;
        const QRectF& recordingBounds;
        const std::optional<QRectF>& areaCaptureRect;
        const int& captureWidth;
        const int& captureHeight;
        std::optional<double>& openFullscreenSegmentStart;
        const SmoothCursorDegradation& smoothCursor;
        const std::atomic<bool>& isScreenActive;
        const bool& isRecording;
        const bool& isRecordingStopping;
        const uint32_t& recordingDisplayID;
        // The window server's on-screen windows; unset: the real list.
        const std::function<std::vector<OnScreenWindowInfo>()>& windowListForTesting;
        std::function<void(const QRectF&)> setRecordingBounds;
        std::function<void()> updateCaptureOutline;
        std::function<void(CursorDegradeDecision::Reason)> degradeSmoothCursorForFilterChange;
        std::function<void(ScreenCaptureConfiguration&)> configureStream;
        std::function<void(double time, bool unframed)> logLayoutEvent;
        std::function<double()> frameClockTime;
        // The recording stopped because its window is gone, then the notice on that display.
        std::function<void(uint32_t displayID)> stopForClosedWindow;
    };

    // The swap performer the recovery tracker owns. It holds the controller weakly, so the tracker
    // never keeps a finished recording's controller alive.
    class FilterSwapAdapter : public FilterSwapPerforming {
    public:
        // The tracker of that controller.
        explicit FilterSwapAdapter(RecordingManager& manager);
        // The tracker, alive as long as its owner is.
        FilterSwapAdapter(QObject* owner, RecordedWindowTracker& tracker);
        void performFilterSwap(const WindowSnapshot& window, FullscreenRecoveryTrigger trigger,
                               std::function<void(bool)> completion) override;

    private:
        QPointer<QObject> m_owner;
        RecordedWindowTracker* m_tracker = nullptr;
    };

    explicit RecordedWindowTracker(Host host);
    ~RecordedWindowTracker();
    RecordedWindowTracker(const RecordedWindowTracker&) = delete;
    RecordedWindowTracker& operator=(const RecordedWindowTracker&) = delete;

    // A new recording: no misses counted, not in full screen.
    void resetForRecording();

    // One-off alignment with the window server at start and after a restart: by window id, else
    // by the size captured at start among the program's windows.
    void updateRecordedWindowBounds();
    // Starts (or restarts) the 0.25 s polling, the full-screen recovery and its segment observer.
    void start();
    // Ends all of it; the miss count, the full-screen verdict and an open segment stay.
    void stop();
    // One tick's step.
    void poll();
    void adoptReplacementWindowID(uint32_t newID);
    void autoStopForClosedWindow();

    // The full-screen check on the window's current frame: a window covering at least 95 % of its
    // display, or one the window manager has made full screen, has the display fitted into the
    // output. windowSaysFullscreen: the window carries _NET_WM_STATE_FULLSCREEN.
    void evaluateNativeFullscreenState(bool windowSaysFullscreen = false);
    bool nativeFullscreenActive() const { return m_nativeFullscreenActive; }

    // Moves the capture onto another window of the program (entering or leaving its full-screen
    // window); false, with FullscreenRecoveryFailed posted, when the stream could not follow.
    bool performFilterSwap(const WindowSnapshot& window, FullscreenRecoveryTrigger trigger);

    // The stream configuration for the capture as it stands: the recording's capture size, the
    // common settings, an area's rectangle, and in native full screen the display fitted into the
    // output.
    ScreenCaptureConfiguration currentStreamConfiguration() const;

    // Opens or closes the full-screen segment of the event log for a recovery message.
    void updateFullscreenSegment(const FullscreenRecoverySucceeded& message);

    // Where a source of w x h lands when fitted, aspect kept and centred, into an output of
    // W x H; zero for an empty source. Each value is rounded (halves away from zero) before the
    // next one is worked out.
    static QRect aspectFitRect(QSizeF source, QSizeF output);
    // Whether a window frame counts as full screen on a display frame (at least 95 % of its area).
    static bool coversDisplay(const QRectF& window, const QRectF& display);

    // For tests.
    int windowGonePollCount() const { return m_windowGonePollCount; }
    void setWindowGonePollCount(int count) { m_windowGonePollCount = count; }
    QTimer* timer() const { return m_timer.get(); }
    FullscreenRecoveryTracker* recoveryTracker() const { return m_recoveryTracker.get(); }
    bool hasSegmentObserver() const { return m_succeededToken.has_value(); }

private:
    std::vector<OnScreenWindowInfo> windowList() const;
    void applyBounds(const QRectF& frame);
    void logFullscreenLayoutEvent(bool opening, double time);
    bool failSwap(FullscreenRecoveryTrigger trigger, const QString& reason);
    // The display's frame in the window's own coordinates, as the platform stream reads a window
    // capture's source rectangle.
    QRectF displayInWindow(const ContentInfo& info) const;

    Host m_host;
    std::unique_ptr<QTimer> m_timer;
    int m_windowGonePollCount = 0;
    bool m_nativeFullscreenActive = false;
    std::unique_ptr<FullscreenRecoveryTracker> m_recoveryTracker;
    // The adapter lives in the tracker; this is the tracker's, kept to say whether one was made.
    FilterSwapAdapter* m_recoveryAdapter = nullptr;
    std::optional<MessageObservation> m_succeededToken;
};

}  // namespace orvel
