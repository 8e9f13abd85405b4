#pragma once

#include "capture/ContentInfo.h"
#include "capture/FullscreenRecoveryTracker.h"
#include "core/MessageCenter.h"
#include "platform/Logger.h"

#include <QPointer>
#include <QRectF>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvel {

class RecordingManager;
struct FullscreenRecoverySucceeded;
struct ScreenCaptureConfiguration;

// Keeps a window recording aligned with its window while it runs: polls the window server every
// 0.25 s for the window's frame (the recording bounds, the outline and the cursor mapping follow
// it), adopts a replacement window of the same program, stops the recording once the window has
// been gone for eight polls, and follows the window into and out of full screen: by its own frame
// (the stream is refitted to the display) or, when the program shows a separate full-screen
// window, by moving the capture onto that window (the recovery tracker decides, this class swaps).
// Display and area recordings are not tracked. Main thread; owned by the recording controller,
// whose state it reads and writes.
class RecordedWindowTracker {
public:
    // The swap performer the recovery tracker owns. It holds the controller weakly, so the tracker
    // never keeps a finished recording's controller alive.
    class FilterSwapAdapter : public FilterSwapPerforming {
    public:
        explicit FilterSwapAdapter(RecordingManager& manager);
        void performFilterSwap(const WindowSnapshot& window, FullscreenRecoveryTrigger trigger,
                               std::function<void(bool)> completion) override;

    private:
        QPointer<RecordingManager> m_manager;
    };

    explicit RecordedWindowTracker(RecordingManager& manager);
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

    RecordingManager& m;
    std::unique_ptr<QTimer> m_timer;
    int m_windowGonePollCount = 0;
    bool m_nativeFullscreenActive = false;
    std::unique_ptr<FullscreenRecoveryTracker> m_recoveryTracker;
    // The adapter lives in the tracker; this is the tracker's, kept to say whether one was made.
    FilterSwapAdapter* m_recoveryAdapter = nullptr;
    std::optional<MessageObservation> m_succeededToken;
};

}  // namespace orvel
