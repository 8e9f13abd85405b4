#pragma once

#include "platform/capture/OwnWindowGate.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <vector>

namespace orvel {

// The toolkit's side of the capture's last gate (OwnWindowGate): while a screen stream runs,
// the program's top-level windows on screen are sampled from their own backing stores (the
// pixels the toolkit painted, not what the X server lists) whenever one is painted, shown, moved
// or resized, and every tenth of a second besides, and handed to the gate. A window shown or
// resized is pending from that moment (before it reaches the screen) until it has painted and been
// sampled since: the gate holds every frame meanwhile. A window moved is not: the gate has its
// pictures at the new place at once, and at the place it left for a few ticks. Main thread.
class OwnWindowSampler : public QObject {
public:
    static constexpr int kIntervalMs = 100;
    // A pending window that has not painted within this many ticks (a window shown that its
    // program never paints, or that the server never exposes) is sampled as it is from then on:
    // it holds frames for half a second, not for the rest of the recording.
    static constexpr int kPendingTicks = 5;
    // A window shown within this long is still settling (its content follows what it shows: a
    // preview starting, a layout for a recording just begun): a repaint of it while a stream runs
    // holds every frame until the sampling after it, as its new pixels may share nothing with its
    // pictures. Later repaints change a part of it and hold nothing; they are sampled as soon.
    static constexpr std::chrono::milliseconds kSettling{1000};
    using Clock = std::function<std::chrono::milliseconds()>;

    // Made once, after the application object, for the whole process: the shared gate's
    // sampler, and its held frames logged to the production log.
    static void install();

    // clock: monotonic time (the steady clock unless given).
    explicit OwnWindowSampler(OwnWindowGate& gate, Clock clock = {});
    ~OwnWindowSampler() override;  // only once no stream runs

    // The program's windows on screen as they are now.
    static std::vector<OwnWindowGate::Picture> pictures();
    void sampleNow();
    // The timer's: pending windows and the places moved ones left age by a tick, then all are
    // sampled.
    void tick();
    // The windows pending now, by name.
    QStringList pendingWindows() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct PendingWindow {
        QPointer<QWidget> widget;
        QString name;
        uint64_t window = 0;
        bool painted = false;  // since it became pending
        int ticks = 0;
    };
    struct Shown {
        QPointer<QWidget> widget;
        std::chrono::milliseconds at{0};
    };

    void setStreaming(bool streaming);
    void sampleSoon();
    void markPending(QWidget* window);
    void dropPending(QWidget* window);
    void repainting(QWidget* window);
    void tellGatePending();

    OwnWindowGate& m_gate;
    QTimer m_timer;
    bool m_streaming = false;
    bool m_sampleQueued = false;
    bool m_delivering = false;  // an UpdateRequest of ours is being handled inside the filter
    std::vector<PendingWindow> m_pendingWindows;
    std::vector<Shown> m_shown;  // when each window was last shown
    Clock m_clock;
};

}  // namespace orvel
