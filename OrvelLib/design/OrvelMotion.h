#pragma once

#include "design/OrvelTokens.h"

#include <QColor>
#include <QGraphicsEffect>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QWidget;

namespace orvel {

// The clock the design system's animations are measured on, in seconds. Tests replace it; the
// program's is a monotonic clock.
struct OrvelMotionClock {
    static std::function<double()>& now();
};

// A value between two ends that follows a target, eased by an animation of the tokens on the motion
// clock. When the desktop asks for less motion a new target is taken at once.
class EasedValue {
public:
    explicit EasedValue(const OrvelAnimation& animation, double initial = 0);
    void setTarget(double target);
    // Jumps to the value without a transition.
    void reset(double value);
    double value() const;
    double target() const { return m_to; }
    bool isMoving() const;

private:
    const OrvelAnimation* m_animation;
    double m_from;
    double m_to;
    double m_start = 0;
    bool m_moving = false;
};

// The colour between two others at t (0 gives from, 1 gives to), alpha included.
QColor mixColor(const QColor& from, const QColor& to, double t);

// The design system's hover on a control that draws itself: 0 away from the pointer, 1 under it,
// eased over OrvelAnimations::hover() (0.15 s, ease-in-out) as the pointer enters and leaves. The
// control repaints while the value moves. A disabled control is never hovered.
class HoverMotion : public QObject {
public:
    explicit HoverMotion(QWidget* control, const OrvelAnimation& animation = OrvelAnimations::hover());
    double value() const { return m_value.value(); }
    bool isHovered() const { return m_hovered; }
    void setHovered(bool hovered);
    // The motion of a control, when it has one.
    static HoverMotion* of(const QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_control;
    EasedValue m_value;
    QTimer m_tick;
    bool m_hovered = false;
};

// Draws a widget scaled about an anchor (a fraction of its size; the centre unless told), moved
// and faded, for the cards', panels' and rows' entrances and exits.
class ScaleFadeEffect : public QGraphicsEffect {
public:
    explicit ScaleFadeEffect(QObject* parent = nullptr);
    void setScale(double scale);
    void setOpacity(double opacity);
    void setOffset(QPointF offset);
    void setAnchor(QPointF anchor);
    double scale() const { return m_scale; }
    double opacity() const { return m_opacity; }
    QPointF offset() const { return m_offset; }

protected:
    void draw(QPainter* painter) override;
    QRectF boundingRectFor(const QRectF& sourceRect) const override;

private:
    double m_scale = 1;
    double m_opacity = 1;
    QPointF m_offset;
    QPointF m_anchor{0.5, 0.5};
};

// Where a transition starts (an entrance) or ends (an exit), besides transparent.
struct TransitionEnd {
    double scale = 1;
    QPointF offset;                // moved by this much (a slide)
    QPointF anchor{0.5, 0.5};      // the scale's fixed point, as a fraction of the widget's size
};

// A widget's entrance or exit with a scale about its centre and a fade: in from `fromScale` and
// transparent to its full size and strength, or out to `toScale` and transparent. Timed by the
// animation on the motion clock; at once when the desktop asks for less motion. `done` runs when it
// ends (the exit's caller hides or deletes the widget then). The widget keeps no effect afterwards.
namespace OrvelTransition {
void appear(QWidget* widget, double fromScale, const OrvelAnimation& animation, std::function<void()> done = {});
void leave(QWidget* widget, double toScale, const OrvelAnimation& animation, std::function<void()> done = {});
void appear(QWidget* widget, TransitionEnd from, const OrvelAnimation& animation, std::function<void()> done = {});
void leave(QWidget* widget, TransitionEnd to, const OrvelAnimation& animation, std::function<void()> done = {});
// Whether a widget is on its way out (its exit has not ended).
bool isLeaving(const QWidget* widget);
// The transition running on a widget (tests read its scale and opacity), or none.
ScaleFadeEffect* running(const QWidget* widget);
} // namespace OrvelTransition

} // namespace orvel
