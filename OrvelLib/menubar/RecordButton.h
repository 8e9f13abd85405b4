#pragma once

#include "design/OrvelButton.h"

namespace orvel {

// The panel's big coral capsule for Record and Stop: Inter 16 semibold in white, 48 high, a coral
// glow while enabled; half opacity and no glow when disabled. Press and hover ease over 0.1 s.
class RecordButton : public OrvelButton {
    Q_OBJECT
public:
    explicit RecordButton(const QString& text, QWidget* parent = nullptr);
    // How far the coral glow (radius 10, 4 down) reaches past the capsule on every side: the
    // widget is that much larger than the 48-high capsule the layout places.
    static constexpr int glowReach = 14;
    static Look recordLook(const State& state);
    // Replaces the symbol with a small spinner (the stop chain's "Saving…").
    void setBusy(bool busy);

protected:
    Look currentLook() const override;
    const OrvelAnimation& currentAnimation() const override;
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    bool m_busy = false;
    int m_spinTimer = 0;
    int m_spinStep = 0;
};

} // namespace orvel
