#pragma once

#include "cursor/CursorBoundsMapper.h"
#include "cursor/CursorTrackTypes.h"
#include "platform/SerialQueue.h"
#include "platform/input/GlobalInputMonitor.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orvel {

// One event of the recorder's live stream, in non-decreasing time.
struct CursorRecorderEvent {
    enum class Kind { move, click, track };
    Kind kind = Kind::move;
    CursorMove move;
    CursorClick click;
    CursorTrackEvent track;

    static CursorRecorderEvent ofMove(CursorMove m) { return { Kind::move, m, {}, {} }; }
    static CursorRecorderEvent ofClick(CursorClick c) { return { Kind::click, {}, c, {} }; }
    static CursorRecorderEvent ofTrack(CursorTrackEvent e) { return { Kind::track, {}, {}, e }; }

    double time() const;
    void setTime(double t);
    int rank() const { return kind == Kind::click ? 0 : kind == Kind::track ? 1 : 2; }
    bool operator==(const CursorRecorderEvent& o) const;
};

// Records the cursor of one recording: samples the pointer 60 times a second on its own queue,
// maps it into the captured content, decides whether it is inside, takes left-button presses and
// releases from the global input monitor, and turns all of it into one time-ordered stream (live,
// through onEvent) and the lists of the stored track (at finish).
//
// Every operation may be called from any thread; each runs on the recorder's queue and returns
// with its effect done.
class CursorTrackRecorder {
public:
    using ContentRectProvider = std::function<std::optional<RectD>()>;
    using EventHandler = std::function<void(const CursorRecorderEvent&)>;

    struct FinishedTrack {
        std::vector<CursorMove> moves;
        std::vector<CursorClick> clicks;
        std::vector<CursorTrackEvent> trackEvents;
        std::optional<double> boundsHoldP95Ms;
    };

    // Where the samples come from; the defaults read the X server and the host clock.
    struct Sources {
        std::function<double()> now;
        std::function<std::optional<PointD>()> pointerLocation;
        std::function<std::optional<RectD>(uint32_t)> displayBounds;
        std::function<CursorBoundsMapper::WindowLookup(uint32_t)> lookUpWindow;
        static Sources system();
    };

    CursorTrackRecorder();
    explicit CursorTrackRecorder(Sources sources);
    ~CursorTrackRecorder();

    CursorTrackRecorder(const CursorTrackRecorder&) = delete;
    CursorTrackRecorder& operator=(const CursorTrackRecorder&) = delete;

    // Set before start; called on the recorder's queue.
    void setOnEvent(EventHandler handler);
    // Host time of the latest sampling tick (0 before the first); any thread.
    double lastTickHostTime() const;

    // sampling: false leaves the 60 Hz tick and the global button monitors off (tests drive
    // tick() and takeClick() themselves).
    void start(const CursorCaptureMode& mode, ContentRectProvider contentRectProvider,
        double sessionStartHostTime, double displayScale, SizeD captureSize, bool sampling = true);
    void stop();
    std::optional<double> setPaused(bool paused);
    bool setPauseOffset(double offset);
    std::optional<double> endCapture();
    std::optional<double> endCaptureForDegrade() { return endCapture(); }
    void switchWindow(uint32_t windowID);
    void updateWindowID(uint32_t windowID) { switchWindow(windowID); }
    FinishedTrack finish();
    void discard();

    // One sampling tick, as the timer runs it.
    void tick();
    // A left-button press or release at a host time, as the monitor hands it in.
    void takeClick(bool down, double timestamp);

    bool isSampling() const { return m_timerThread.joinable(); }
    SerialQueue& queue() { return m_queue; }

private:
    enum class Presence { unknown, on, off };

    struct PendingEntry {
        long seq = 0;
        CursorRecorderEvent event;
    };

    struct Core {
        double sessionStartHostTime = 0;
        double pauseOffset = 0;
        bool isPaused = false;
        Presence presence = Presence::unknown;
        bool captureEnded = false;
        std::optional<CursorBoundsMapper> mapper;
        bool windowAbsent = false;
        std::vector<CursorMove> moves;
        std::vector<CursorClick> clicks;
        std::vector<CursorTrackEvent> trackEvents;
        std::vector<PendingEntry> pending;
        long nextSeq = 0;
        double lastEmittedT = -std::numeric_limits<double>::infinity();
    };

    CursorBoundsMapper::ContentGeometry geometry() const;
    double recordingTime(double hostTime) const;
    std::vector<CursorRecorderEvent> displayStep(
        double now, const std::optional<PointD>& location, const std::optional<RectD>& bounds);
    std::vector<CursorRecorderEvent> windowStep(
        double now, const std::optional<PointD>& location, const CursorBoundsMapper::WindowLookup& lookup);
    std::vector<CursorRecorderEvent> windowGone(double t);
    void presenceUpdate(double t, const std::optional<PointD>& uv);
    void addPending(const CursorRecorderEvent& event);
    std::vector<CursorRecorderEvent> drain(double watermark);
    double boundaryTime(double t);
    void emit(const std::vector<CursorRecorderEvent>& events);
    void startTimer();
    void stopTimer();

    Sources m_sources;
    EventHandler m_onEvent;
    std::optional<Core> m_core;
    CursorCaptureMode m_mode = CursorCaptureMode::display(0);
    ContentRectProvider m_contentRectProvider;
    double m_displayScale = 1.0;
    SizeD m_captureSize;
    mutable std::mutex m_livenessLock;
    double m_liveness = 0;
    GlobalInputMonitor::Token m_mouseDownMonitor = 0;
    GlobalInputMonitor::Token m_mouseUpMonitor = 0;
    bool m_started = false;
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);

    std::mutex m_timerMutex;
    std::condition_variable m_timerCv;
    bool m_timerStop = false;
    std::atomic<bool> m_tickQueued { false };
    std::thread m_timerThread;

    SerialQueue m_queue { "com.tavimo.orvel.cursor-track-recorder" }; // last: drained first on destruction
};

} // namespace orvel
