/*
 * Animates widgets by the clock instead of by counting frames. An EasedValue stores its two ends
 * and a start time and works out its value when asked, while timers just request repaints, so a
 * late frame does not slow a motion down. Hover motions and transitions are children of their
 * widget and register in one of its dynamic properties, through which later calls find them. A
 * leaving picture runs the same transition on a sibling widget that shows a snapshot.
 */
#include "design/OrvelMotion.h"

#include "platform/desktop/ReducedMotion.h"

#include <QEvent>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace orvel {

namespace {

// Frames of a running animation: the value is read off the clock, the timer only asks for paints.
constexpr int frameMs = 16;
constexpr const char* hoverKey = "orvelHoverMotion";

double seconds(const OrvelAnimation& a)
{
    return a.durationMs / 1000.0;
}

} // namespace

// Returns a reference to the function itself, so assigning to now() swaps the clock and now()()
// reads it. Start times are readings of this clock, so a swap during a motion shifts its progress.
std::function<double()>& OrvelMotionClock::now()
{
    static std::function<double()> clock = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    return clock;
}

// The animation is kept by pointer, not copied, so it must outlive this value; a temporary would
// not do.
EasedValue::EasedValue(const OrvelAnimation& animation, double initial)
    : m_animation(&animation), m_from(initial), m_to(initial)
{
}

void EasedValue::setTarget(double target)
{
    if (target == m_to)
        return;
    if (ReducedMotion::shared().isOn() || m_animation->durationMs <= 0) {
        reset(target);
        return;
    }
    // Read before the ends and the start time change, since value() is worked out from them.
    // Turning back to 0 at 0.4 starts from 0.4, without a jump, and takes the full duration again.
    m_from = value();
    m_to = target;
    m_start = OrvelMotionClock::now()();
    m_moving = true;
}

void EasedValue::reset(double value)
{
    m_from = m_to = value;
    m_moving = false;
}

double EasedValue::value() const
{
    if (!m_moving)
        return m_to;
    const double t = (OrvelMotionClock::now()() - m_start) / seconds(*m_animation);
    // m_moving stays set once the time is up, so this test ends the motion, with the exact target
    // instead of the curve's last result.
    if (t >= 1)
        return m_to;
    // The clamp covers a clock that reads earlier than the start. From 0.2 to 1 an eased 0.5 gives
    // 0.6; a curve that overshoots 1 carries the result past the target.
    const double eased = m_animation->curve.valueForProgress(std::max(0.0, t));
    return m_from + (m_to - m_from) * eased;
}

bool EasedValue::isMoving() const
{
    return m_moving && OrvelMotionClock::now()() - m_start < seconds(*m_animation);
}

MotionFrames::MotionFrames(QWidget* widget, std::function<bool()> moving)
    : QObject(widget), m_widget(widget), m_moving(std::move(moving))
{
    m_tick.setInterval(frameMs);
    connect(&m_tick, &QTimer::timeout, this, [this] {
        // The repaint is requested before the check, so the tick that finds the motion over still
        // gets its end drawn.
        if (m_widget)
            m_widget->update();
        if (!m_moving())
            m_tick.stop();
    });
}

void MotionFrames::run()
{
    // Needed even when nothing moves: a target taken at once still has to be painted.
    if (m_widget)
        m_widget->update();
    // Starting an active QTimer restarts its interval, so frequent calls would keep putting the
    // tick off.
    if (m_moving() && !m_tick.isActive())
        m_tick.start();
}

WidgetMotion::WidgetMotion(QWidget* widget, const OrvelAnimation& animation, double initial)
    : QObject(widget), m_widget(widget), m_value(animation, initial),
      m_frames(new MotionFrames(widget, [this] { return m_value.isMoving(); }))
{
}

void WidgetMotion::setTarget(double target)
{
    if (target == m_value.target())
        return;
    m_value.setTarget(target);
    m_frames->run();
}

void WidgetMotion::reset(double value)
{
    m_value.reset(value);
    m_widget->update();
}

QColor mixColor(const QColor& from, const QColor& to, double t)
{
    // An overshooting spring can pass 1, which would push channels out of range.
    t = std::clamp(t, 0.0, 1.0);
    auto mix = [t](float a, float b) { return a + (b - a) * float(t); };
    // Alpha is mixed like the other channels, without premultiplying: transparent black to opaque
    // red at 0.5 gives half red at half opacity.
    const QColor a = from.toRgb(), b = to.toRgb();
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                            mix(a.alphaF(), b.alphaF()));
}

HoverMotion::HoverMotion(QWidget* control, const OrvelAnimation& animation)
    : QObject(control), m_control(control), m_value(animation)
{
    control->setAttribute(Qt::WA_Hover);
    control->installEventFilter(this);
    control->setProperty(hoverKey, QVariant::fromValue(static_cast<QObject*>(this)));
    m_tick.setInterval(frameMs);
    connect(&m_tick, &QTimer::timeout, this, [this] {
        m_control->update();
        if (!m_value.isMoving())
            m_tick.stop();
    });
}

HoverMotion* HoverMotion::of(const QWidget* control)
{
    return control ? dynamic_cast<HoverMotion*>(control->property(hoverKey).value<QObject*>()) : nullptr;
}

void HoverMotion::setHovered(bool hovered)
{
    // On a disabled control a request for hover counts as leaving, so a lit control fades out.
    hovered = hovered && m_control->isEnabled();
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    m_value.setTarget(hovered ? 1 : 0);
    m_control->update();
    if (m_value.isMoving())
        m_tick.start();
}

bool HoverMotion::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_control) {
        switch (event->type()) {
        case QEvent::Enter:
        case QEvent::HoverEnter:
            setHovered(true);
            break;
        case QEvent::Leave:
        case QEvent::HoverLeave:
            setHovered(false);
            break;
        case QEvent::EnabledChange:
            // Enabling a control under a resting pointer brings no enter event, so the pointer's
            // place is asked for.
            setHovered(m_control->isEnabled() && m_control->underMouse());
            break;
        default:
            break;
        }
    }
    return false;
}

SymbolPulse::SymbolPulse(QWidget* widget) : QObject(widget), m_widget(widget)
{
    m_tick.setInterval(frameMs);
    connect(&m_tick, &QTimer::timeout, this, [this] { m_widget->update(); });
}

void SymbolPulse::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    // Starting the period here makes a pulse begin at full opacity.
    m_start = OrvelMotionClock::now()();
    if (active)
        m_tick.start();
    else
        m_tick.stop();
    m_widget->update();
}

double SymbolPulse::opacity() const
{
    if (!m_active)
        return 1;
    // Down and back up again along a cosine: 1 at the start of each period, the minimum halfway.
    const double phase = std::fmod(std::max(0.0, OrvelMotionClock::now()() - m_start), period) / period;
    // 0.3 s into the 1.2 s period the phase is 0.25, the depth 0.5 and the opacity 0.675; at 0.6 s
    // the opacity is 0.35.
    const double depth = (1 - std::cos(2 * M_PI * phase)) / 2;
    return 1 - (1 - minimumOpacity) * depth;
}

ScaleFadeEffect::ScaleFadeEffect(QObject* parent) : QGraphicsEffect(parent) {}

void ScaleFadeEffect::setScale(double scale)
{
    m_scale = scale;
    update();
}

void ScaleFadeEffect::setOpacity(double opacity)
{
    m_opacity = opacity;
    update();
}

void ScaleFadeEffect::setOffset(QPointF offset)
{
    m_offset = offset;
    // boundingRectFor() depends on the offset, so Qt must be told that the area changed: 100 by 40
    // moved up by 20 needs 100 by 60.
    updateBoundingRect();
    update();
}

void ScaleFadeEffect::setAnchor(QPointF anchor)
{
    m_anchor = anchor;
    update();
}

QRectF ScaleFadeEffect::boundingRectFor(const QRectF& sourceRect) const
{
    return sourceRect.united(sourceRect.translated(m_offset));
}

void ScaleFadeEffect::draw(QPainter* painter)
{
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (pixmap.isNull())
        return;
    const QRectF box = sourceBoundingRect(Qt::LogicalCoordinates);
    const QPointF fixed(box.left() + box.width() * m_anchor.x(), box.top() + box.height() * m_anchor.y());
    painter->save();
    painter->setOpacity(painter->opacity() * m_opacity);
    // These calls act on the picture in reverse order: the fixed point goes to the origin, the
    // picture is scaled, put back, then shifted. At scale 0.9 about the centre of a width of 100
    // the left edge moves from 0 to 5.
    painter->translate(m_offset);
    painter->translate(fixed);
    painter->scale(m_scale, m_scale);
    painter->translate(-fixed);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}

namespace {

constexpr const char* transitionKey = "orvelTransition";

// One transition on a widget: replaced by the next one, gone with the widget.
class TransitionRun : public QObject {
public:
    TransitionRun(QWidget* widget, bool entering, TransitionEnd far, const OrvelAnimation& animation, std::function<void()> done)
        : QObject(widget), m_widget(widget), m_entering(entering), m_far(far), m_progress(animation, 0),
          m_done(std::move(done))
    {
        // A new transition takes over from one still running (whose effect goes with it).
        if (auto* previous = dynamic_cast<TransitionRun*>(widget->property(transitionKey).value<QObject*>()))
            previous->cancel();
        widget->setProperty(transitionKey, QVariant::fromValue(static_cast<QObject*>(this)));
        m_effect = new ScaleFadeEffect(widget);
        m_effect->setAnchor(far.anchor);
        // The widget owns the effect and deletes the one it replaces, including a cancelled run's.
        widget->setGraphicsEffect(m_effect);
        m_progress.setTarget(1);
        // Sets the starting look before the first paint. If the animation is taken at once, this
        // already finishes the run, and done is called before appear() or leave() returns.
        apply();
        m_tick.setInterval(frameMs);
        connect(&m_tick, &QTimer::timeout, this, [this] { apply(); });
        if (m_progress.isMoving())
            m_tick.start();
        else
            QTimer::singleShot(0, this, [this] { finish(); });
    }
    ScaleFadeEffect* effect() const { return m_effect; }
    bool isEntering() const { return m_entering; }
    // Ends the run without calling m_done and leaves the effect and the property to the run that
    // takes over, so an exit overtaken by an entrance does not trigger its caller's hiding or
    // deletion.
    void cancel()
    {
        m_tick.stop();
        m_finished = true;
        deleteLater();
    }

private:
    void apply()
    {
        if (m_finished)
            return;
        const double p = m_progress.value();
        // The spring of cardAppear overshoots: the scale follows it, the opacity stays within 0…1.
        const double shown = m_entering ? p : 1 - p;
        // shown is 1 at rest and 0 at the far end. With a far scale of 0.9, a shown of 0.5 gives
        // 0.95.
        m_effect->setScale(m_far.scale + (1 - m_far.scale) * shown);
        m_effect->setOffset(m_far.offset * (1 - shown));
        m_effect->setOpacity(std::clamp(shown, 0.0, 1.0));
        if (!m_progress.isMoving())
            finish();
    }
    void finish()
    {
        m_tick.stop();
        if (m_finished)
            return;
        m_finished = true;
        if (m_widget) {
            if (m_widget->graphicsEffect() == m_effect)
                m_widget->setGraphicsEffect(nullptr);
            m_widget->setProperty(transitionKey, QVariant());
        }
        // Moved out and called last: the callback may delete the widget, and this run with it, or
        // start a new transition, which finds the property already cleared.
        auto done = std::move(m_done);
        deleteLater();
        if (done)
            done();
    }

    QPointer<QWidget> m_widget;
    bool m_entering;
    TransitionEnd m_far;
    EasedValue m_progress;
    std::function<void()> m_done;
    ScaleFadeEffect* m_effect = nullptr;
    QTimer m_tick;
    bool m_finished = false;
};

} // namespace

void OrvelTransition::appear(QWidget* widget, TransitionEnd from, const OrvelAnimation& animation, std::function<void()> done)
{
    // The widget owns the run. For a null widget done is not called.
    if (widget)
        new TransitionRun(widget, true, from, animation, std::move(done));
}

void OrvelTransition::leave(QWidget* widget, TransitionEnd to, const OrvelAnimation& animation, std::function<void()> done)
{
    if (widget)
        new TransitionRun(widget, false, to, animation, std::move(done));
}

void OrvelTransition::appear(QWidget* widget, double fromScale, const OrvelAnimation& animation, std::function<void()> done)
{
    appear(widget, TransitionEnd{fromScale}, animation, std::move(done));
}

void OrvelTransition::leave(QWidget* widget, double toScale, const OrvelAnimation& animation, std::function<void()> done)
{
    leave(widget, TransitionEnd{toScale}, animation, std::move(done));
}

namespace {

constexpr const char* pictureKey = "orvelLeavingPicture";

// A still of a widget drawn where the widget was.
class LeavingPicture : public QWidget {
public:
    // A sibling of the source, not its child, so it stays on screen when the source hides and can
    // use the source's geometry as it is.
    LeavingPicture(QWidget* source, QPixmap picture)
        : QWidget(source->parentWidget()), m_source(source), m_picture(std::move(picture))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        source->setProperty(pictureKey, QVariant::fromValue(static_cast<QObject*>(this)));
    }
    ~LeavingPicture() override
    {
        if (m_source && m_source->property(pictureKey).value<QObject*>() == this)
            m_source->setProperty(pictureKey, QVariant());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.drawPixmap(rect(), m_picture);
    }

private:
    QPointer<QWidget> m_source;
    QPixmap m_picture;
};

} // namespace

void OrvelTransition::leaveAsPicture(QWidget* widget, TransitionEnd to, const OrvelAnimation& animation)
{
    if (!widget || !widget->parentWidget() || !widget->isVisible() || widget->size().isEmpty())
        return;
    if (ReducedMotion::shared().isOn() || animation.durationMs <= 0)
        return;
    // An exit still running gives way: one picture of a widget at a time.
    if (auto* previous = leavingPicture(widget))
        delete previous;
    // The widget alone, over nothing: what is under it shows through its rounded corners.
    const qreal ratio = widget->devicePixelRatioF();
    // Sized in device pixels: a widget of 100 by 40 at ratio 1.5 needs 150 by 60, and the ratio
    // set next lets render() work in widget units.
    QPixmap still(widget->size() * ratio);
    still.setDevicePixelRatio(ratio);
    still.fill(Qt::transparent);
    // Leaving out DrawWindowBackground keeps the transparent fill where the widget paints nothing.
    widget->render(&still, QPoint(), QRegion(), QWidget::DrawChildren);
    auto* picture = new LeavingPicture(widget, still);
    picture->setGeometry(widget->geometry());
    picture->show();
    picture->raise();
    QPointer<QWidget> shown(picture);
    // The transition runs on the picture, so isLeaving(widget) does not report this exit;
    // leavingPicture() does. The run is the picture's child, hence deleteLater() inside its
    // callback.
    leave(picture, to, animation, [shown] {
        if (shown)
            shown->deleteLater();
    });
}

QWidget* OrvelTransition::leavingPicture(const QWidget* widget)
{
    return widget ? qobject_cast<QWidget*>(widget->property(pictureKey).value<QObject*>()) : nullptr;
}

bool OrvelTransition::isLeaving(const QWidget* widget)
{
    auto* run = widget ? dynamic_cast<TransitionRun*>(widget->property(transitionKey).value<QObject*>()) : nullptr;
    return run && !run->isEntering();
}

ScaleFadeEffect* OrvelTransition::running(const QWidget* widget)
{
    auto* run = widget ? dynamic_cast<TransitionRun*>(widget->property(transitionKey).value<QObject*>()) : nullptr;
    return run ? run->effect() : nullptr;
}

} // namespace orvel
