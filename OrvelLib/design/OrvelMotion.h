#pragma once

#include "design/OrvelTokens.h"

#include <QColor>
#include <QGraphicsEffect>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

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

// Repaints a widget on every frame while something it draws moves on the motion clock; the last
// frame shows where the motion ended.
class MotionFrames : public QObject {
public:
    MotionFrames(QWidget* widget, std::function<bool()> moving);
    // Starts the frames (when something moves); they stop by themselves.
    void run();

private:
    QPointer<QWidget> m_widget;
    std::function<bool()> m_moving;
    QTimer m_tick;
};

// An eased value that a widget draws: the widget repaints while it moves.
class WidgetMotion : public QObject {
public:
    WidgetMotion(QWidget* widget, const OrvelAnimation& animation, double initial = 0);
    void setTarget(double target);
    void reset(double value);
    double value() const { return m_value.value(); }
    double target() const { return m_value.target(); }
    bool isMoving() const { return m_value.isMoving(); }

private:
    QWidget* m_widget;
    EasedValue m_value;
    MotionFrames* m_frames;
};

// One eased 0…1 flag per key (a handle, a bar) of which at most one is on: the one turned on rises
// to 1 while the others fall to 0. The widget repaints while any of them moves.
template <class Key>
class KeyedMotion {
public:
    KeyedMotion(QWidget* widget, const OrvelAnimation& animation)
        : m_animation(&animation), m_frames(new MotionFrames(widget, [this] { return isMoving(); }))
    {
    }
    ~KeyedMotion() { delete m_frames.data(); }
    KeyedMotion(const KeyedMotion&) = delete;
    KeyedMotion& operator=(const KeyedMotion&) = delete;
    void setOn(const std::optional<Key>& key)
    {
        std::erase_if(m_flags, [](const auto& f) { return f.second.target() == 0 && !f.second.isMoving(); });
        for (auto& [k, v] : m_flags)
            v.setTarget(key && k == *key ? 1 : 0);
        if (key && std::none_of(m_flags.begin(), m_flags.end(), [&](const auto& f) { return f.first == *key; })) {
            m_flags.emplace_back(*key, EasedValue(*m_animation, 0));
            m_flags.back().second.setTarget(1);
        }
        m_frames->run();
    }
    double value(const Key& key) const
    {
        for (const auto& [k, v] : m_flags)
            if (k == key)
                return v.value();
        return 0;
    }
    bool isMoving() const
    {
        return std::any_of(m_flags.begin(), m_flags.end(), [](const auto& f) { return f.second.isMoving(); });
    }

private:
    const OrvelAnimation* m_animation;
    std::vector<std::pair<Key, EasedValue>> m_flags;
    QPointer<MotionFrames> m_frames;  // a child of the widget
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

// The platform's pulse effect on a symbol: while active, its opacity falls from 1 to
// minimumOpacity and rises back, once every period, on the motion clock; 1 while inactive. The
// widget repaints while it pulses.
class SymbolPulse : public QObject {
public:
    static constexpr double period = 1.2;
    static constexpr double minimumOpacity = 0.35;

    explicit SymbolPulse(QWidget* widget);
    void setActive(bool active);
    bool isActive() const { return m_active; }
    double opacity() const;

private:
    QWidget* m_widget;
    bool m_active = false;
    double m_start = 0;
    QTimer m_tick;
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
// A widget's exit drawn by a picture of it: the widget itself may change or hide at once (its
// place taken by what comes next) while its picture leaves, over it, and is then deleted. Nothing
// is drawn when the desktop asks for less motion or the widget is not on screen.
void leaveAsPicture(QWidget* widget, TransitionEnd to, const OrvelAnimation& animation);
// The picture of a widget's exit while it runs, or none.
QWidget* leavingPicture(const QWidget* widget);
// Whether a widget is on its way out (its exit has not ended).
bool isLeaving(const QWidget* widget);
// The transition running on a widget (tests read its scale and opacity), or none.
ScaleFadeEffect* running(const QWidget* widget);
} // namespace OrvelTransition

} // namespace orvel
