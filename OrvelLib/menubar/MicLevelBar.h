#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace orvel {

class MicrophoneLevelTracker;

// A narrow vertical bar that rises from the bottom with the microphone's level.
class MicLevelBar : public QWidget {
public:
    MicLevelBar(MicrophoneLevelTracker& tracker, double barWidth, double barHeight, QColor fill, QWidget* parent = nullptr);
    // Live: follows the level; otherwise only the track shows.
    void setLive(bool live);
    bool isLive() const { return m_live; }
    double shownLevel() const { return m_shown; }

    // Height of the level capsule: nothing when not live or at a level up to 0.02, else at least a
    // 3 px sliver and otherwise level × bar height (the tracker keeps the level within 0...1).
    static double levelHeight(double level, double barHeight, bool live);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void animateTo(double level);
    double m_barWidth, m_barHeight;
    QColor m_fill;
    bool m_live = true;
    double m_target = 0;
    double m_shown = 0;
    QVariantAnimation* m_animation;
    MicrophoneLevelTracker& m_tracker;
};

} // namespace orvel
