#pragma once

#include "platform/capture/OwnWindowGate.h"

#include <QObject>
#include <QTimer>

#include <vector>

namespace orvel {

// The toolkit's side of the capture's last gate (OwnWindowGate): while a screen stream runs,
// the program's top-level windows on screen are sampled from their own backing stores (the
// pixels the toolkit painted, not what the X server lists) whenever one is painted, shown, moved
// or resized, and every tenth of a second besides, and handed to the gate. Main thread.
class OwnWindowSampler : public QObject {
public:
    static constexpr int kIntervalMs = 100;

    // Made once, after the application object, for the whole process: the shared gate's
    // sampler, and its held frames logged to the production log.
    static void install();

    explicit OwnWindowSampler(OwnWindowGate& gate);
    ~OwnWindowSampler() override;  // only once no stream runs

    // The program's windows on screen as they are now.
    static std::vector<OwnWindowGate::Picture> pictures();
    void sampleNow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setStreaming(bool streaming);
    void sampleSoon();

    OwnWindowGate& m_gate;
    QTimer m_timer;
    bool m_streaming = false;
    bool m_pending = false;
};

}  // namespace orvel
