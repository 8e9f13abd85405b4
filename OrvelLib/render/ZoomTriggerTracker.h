#pragma once

#include "platform/input/GlobalInputMonitor.h"
#include "edit/ZoomModel.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <mutex>
#include <optional>
#include <vector>

namespace orvel {

// The triggers of a recording, collected under a lock so they can be handed over at stop.
class ZoomTriggerBuffer {
public:
    void append(const ZoomTrigger& trigger);
    std::vector<ZoomTrigger> drain();
    size_t size() const;

private:
    mutable std::mutex m_lock;
    std::vector<ZoomTrigger> m_triggers;
};

// Watches the user's clicks, key presses, scrolls and cursor position (30 times a second) while a
// recording runs, and records those inside the captured content as zoom triggers on the
// recording's timeline. Main thread only; one tracker for the process.
class ZoomTriggerTracker : public QObject {
    Q_OBJECT
public:
    struct ZoomCaptureFilter {
        enum class Kind { display, window, area, disabled };
        Kind kind = Kind::disabled;
        uint32_t id = 0; // display or window identifier
        RectD rect; // area only, root coordinates

        static ZoomCaptureFilter display(uint32_t displayID) { return { Kind::display, displayID, {} }; }
        static ZoomCaptureFilter window(uint32_t windowID) { return { Kind::window, windowID, {} }; }
        static ZoomCaptureFilter area(RectD rect, uint32_t displayID)
        {
            return { Kind::area, displayID, rect };
        }
        static ZoomCaptureFilter disabled() { return {}; }
    };

    static ZoomTriggerTracker& shared();
    ZoomTriggerTracker();
    ~ZoomTriggerTracker() override;

    void startTracking(const ZoomCaptureFilter& filter, double sessionStartHostTime);
    void stopTracking();
    std::vector<ZoomTrigger> drainTriggers() { return m_buffer.drain(); }

    bool isPaused() const { return m_isPaused; }
    void setPaused(bool paused);
    double pauseOffset() const { return m_pauseOffset; }
    void setPauseOffset(double offset);
    bool isTracking() const { return m_leftClickMonitor != 0 || m_sampling; }
    const ZoomCaptureFilter& filter() const { return m_filter; }

    // The handlers, as the monitors and the sampler call them.
    void handleClick(const GlobalInputMonitor::Event& event);
    void handleKey(const GlobalInputMonitor::Event& event);
    void handleScroll(const GlobalInputMonitor::Event& event);
    void sampleCursor();

    // The wait, in whole milliseconds, from `elapsed` seconds after the sampler started until its
    // tick `*tick` at `*tick`/30 s, so that the ticks keep 1/30 s apart on average. A tick already
    // past is not made up: `*tick` moves on to the first one still ahead.
    static int cursorSampleDelayMs(double elapsed, int64_t* tick);

    // The position of a point (root coordinates) in the captured content, with the display it
    // is on; none outside.
    std::optional<std::pair<NormalizedPoint, uint32_t>> normalize(const PointD& point);

Q_SIGNALS:
    void isPausedChanged(bool paused);
    void pauseOffsetChanged(double offset);

private:
    std::optional<RectD> windowFrame();
    bool onMainThread(const char* handler) const;

    GlobalInputMonitor::Token m_leftClickMonitor = 0;
    GlobalInputMonitor::Token m_rightClickMonitor = 0;
    GlobalInputMonitor::Token m_keyDownMonitor = 0;
    GlobalInputMonitor::Token m_scrollMonitor = 0;
    ZoomTriggerBuffer m_buffer;
    ZoomCaptureFilter m_filter;
    double m_sessionStartHostTime = 0;
    double m_pauseOffset = 0;
    bool m_isPaused = false;
    struct AcceptedClick {
        double pts;
        NormalizedPoint position;
    };
    std::optional<AcceptedClick> m_lastAcceptedClick;
    std::optional<double> m_lastScrollPts;
    void scheduleCursorSample();

    QTimer m_cursorSampleTimer;
    QElapsedTimer m_samplerStarted;
    int64_t m_nextSampleTick = 1;
    bool m_sampling = false;
    struct CachedFrame {
        RectD rect;
        double fetchedAt;
    };
    std::optional<CachedFrame> m_cachedWindowFrame;
};

} // namespace orvel
