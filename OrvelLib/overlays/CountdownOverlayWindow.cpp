/*
 * Paints a see-through top-level window with a blurred backdrop, a progress ring, a number and a
 * skip button, driven by the signals of the CountdownState it owns. Those signals start animations
 * and timers that change displayed values and ask for repaints, and paintEvent() draws whatever is
 * current. A caller places the window first and shows it afterwards, because the backdrop is
 * grabbed from the geometry at show time. As the window neither takes focus nor is handled by the
 * window manager, it watches for Escape and keeps its stacking position by itself.
 */
#include "overlays/CountdownOverlayWindow.h"

#include "design/OrvelAppearance.h"
#include "design/OrvelMotion.h"
#include "design/OrvelTypography.h"
#include "overlays/DrawingOverlayWindow.h"

#include "platform/PoolTask.h"
#include "platform/desktop/ReducedMotion.h"
#include "platform/PostedEvents.h"
#include "platform/input/DesktopGeometry.h"
#include "platform/hotkeys/GlobalHotKey.h"
#include "platform/hotkeys/KeyDownMonitor.h"
#include "platform/screens/ScreenDisplayID.h"
#include "platform/x11/X11WindowStack.h"

#include <QApplication>
#include <QEasingCurve>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

namespace orvel {

namespace {

constexpr double kDefaultWindowRadius = 12;
constexpr double kAreaRadius = 8;

// The shipped display face's bold cut, or the bold system font where it is missing.
QFont numberFont()
{
    return OrvelTypography::displayFont(84, QFont::Bold, OrvelTypography::installedFonts());
}

QFont buttonFont()
{
    return OrvelTypography::displayFont(16, QFont::Bold, OrvelTypography::installedFonts());
}

// Renders the digits once off screen so the first number shows without a glyph-cache stall.
void warmUpGlyphsOnce()
{
    // The constructor asks for this each time; the flag lets just the first request of the process
    // through.
    static std::once_flag once;
    std::call_once(once, [] {
        runInPool([] {
            QImage image(1024, 128, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.setFont(numberFont());
            p.drawText(QPointF(0, 112), QStringLiteral("0123456789"));
        });
    });
}

// A cheap, good-looking blur: shrink, smooth, and grow back.
QImage blurred(const QImage& source)
{
    if (source.isNull())
        return {};
    // Qt rounds this division, so 1920x1080 becomes 120x68, then 61x35 and again 120x68 before the
    // final enlargement. expandedTo() keeps at least one pixel per side: a side of 7 would
    // otherwise round to 0 and leave an empty image.
    const QSize small = (source.size() / 16).expandedTo(QSize(1, 1));
    QImage shrunk = source.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    shrunk = shrunk.scaled(small / 2 + QSize(1, 1), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                 .scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return shrunk.scaled(source.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

QRect CountdownOverlayWindow::defaultContentRect()
{
    if (QScreen* s = QGuiApplication::primaryScreen())
        return s->geometry();
    return QRect(0, 0, 1920, 1080);
}

// Bypassing the window manager means nobody else places or restacks this window, hence the
// stacking watch below. Refusing focus leaves the keyboard with whichever program had it, hence
// the separate Escape monitors.
CountdownOverlayWindow::CountdownOverlayWindow(const QRect& contentRect)
    : QWidget(nullptr,
              Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint
                  | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint)
{
    warmUpGlyphsOnce();
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, move events arrive only while a button is held, and the skip button could
    // not react to hovering.
    setMouseTracking(true);
    setGeometry(contentRect);
    m_stackingWatch.setInterval(100);
    // The watch ends itself once the window is hidden; showBelowFloatingWindows() starts it again.
    connect(&m_stackingWatch, &QTimer::timeout, this, [this] {
        if (isVisible())
            stayBelowFloatingWindows();
        else
            m_stackingWatch.stop();
    });
    m_hoverTick.setInterval(16);
    connect(&m_hoverTick, &QTimer::timeout, this, [this] {
        // The repaint is requested before the check, so the settled value still gets its own last
        // frame.
        update();
        if (!m_skipHover.isMoving())
            m_hoverTick.stop();
    });
    connect(&OrvelAppearance::shared(), &OrvelAppearance::schemeChanged, this, qOverload<>(&QWidget::update));

    m_progressAnimation.setDuration(250);
    m_progressAnimation.setEasingCurve(OrvelAnimations::easeOut(250).curve);
    connect(&m_progressAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_displayedProgress = v.toDouble();
        update();
    });
    m_opacityAnimation.setDuration(200);
    m_opacityAnimation.setEasingCurve(OrvelAnimations::easeOut(200).curve);
    connect(&m_opacityAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_groupOpacity = v.toDouble();
        update();
    });
    m_numberTick.setInterval(16);
    connect(&m_numberTick, &QTimer::timeout, this, [this] {
        update();
        if (!numberTransition().previous)
            m_numberTick.stop();
    });

    connect(&m_state, &CountdownState::progressChanged, this, [this](double p) {
        // Starting from the value on screen keeps the ring from jumping if a change lands in
        // mid-animation. In a countdown of 3, the first tick glides it from 0 to 1/3 within 250
        // ms.
        m_progressAnimation.stop();
        m_progressAnimation.setStartValue(m_displayedProgress);
        m_progressAnimation.setEndValue(p);
        m_progressAnimation.start();
    });
    connect(&m_state, &CountdownState::isActiveChanged, this, [this](bool active) {
        // Fades from the opacity reached so far, so ending a countdown during its fade-in turns
        // round smoothly.
        m_opacityAnimation.stop();
        m_opacityAnimation.setStartValue(m_groupOpacity);
        m_opacityAnimation.setEndValue(active ? 1.0 : 0.0);
        m_opacityAnimation.start();
        if (active)
            m_displayedProgress = m_state.progress();
    });
    connect(&m_state, &CountdownState::currentNumberChanged, this, [this](int number) {
        // The last number is recorded even when nothing moves, so the next animated change knows
        // what it replaces. CountdownState::start() sets the number before it becomes active, so
        // the first number appears in place without motion.
        const int previous = std::exchange(m_lastNumber, number);
        // Only a number on screen changes with motion, and none when the desktop asks for less.
        if (!m_state.isActive() || ReducedMotion::shared().isOn()) {
            m_previousNumber.reset();
            return;
        }
        m_previousNumber = previous;
        // numberTransition() subtracts this from the same clock, so both readings must come from
        // OrvelMotionClock.
        m_numberChangeStart = OrvelMotionClock::now()();
        m_numberTick.start();
        update();
    });
}

CountdownOverlayWindow::~CountdownOverlayWindow()
{
    // Lets go of both monitors while the members their callbacks use still exist.
    removeEscapeMonitors();
}

void CountdownOverlayWindow::placeOnDisplay(uint32_t displayID)
{
    QScreen* screen = screenForDisplayIDOrPrimary(displayID);
    // With no screen at all the previous placement and corner radius stay as they were.
    if (!screen)
        return;
    setGeometry(screen->geometry());
    m_cornerRadius = 0;
    m_clipToRadius = false;
    update();
}

void CountdownOverlayWindow::placeOverWindow(std::optional<uint32_t> windowID, const QRect& rect)
{
    // The given rectangle stands unless the window ID yields current bounds, which covers a
    // missing ID as well as a window that is no longer viewable.
    QRect frame = rect;
    if (windowID)
        if (const auto bounds = DesktopGeometry::viewableWindowBounds(*windowID))
            frame = QRect(int(bounds->x), int(bounds->y), int(bounds->width), int(bounds->height));
    setGeometry(frame);
    // X11 windows report no corner radius of their own.
    m_cornerRadius = kDefaultWindowRadius;
    m_clipToRadius = true;
    update();
}

void CountdownOverlayWindow::placeOverArea(const QRect& rect)
{
    setGeometry(rect);
    m_cornerRadius = kAreaRadius;
    m_clipToRadius = true;
    update();
}

void CountdownOverlayWindow::installEscapeMonitors()
{
    if (!m_localMonitorInstalled) {
        qApp->installEventFilter(this);
        m_localMonitorInstalled = true;
    }
    // The two monitors are tracked separately. If no key code is found for Escape, the local
    // filter still works, and a later call tries the global one again.
    if (!m_globalMonitor) {
        // The callback is held outside the widget, so it checks a QPointer, which turns null when
        // the widget is destroyed.
        QPointer<CountdownOverlayWindow> self(this);
        // Sees Escape pressed in any program, with or without modifiers; cancelling twice (with
        // the local monitor) is harmless.
        constexpr uint32_t escapeKeysym = 0xff1b;
        if (const auto escape = GlobalHotKey::keyCodeForKeysym(escapeKeysym))
            m_globalMonitor = KeyDownMonitor::install([self, escape = *escape](uint16_t keyCode, uint64_t) {
                if (keyCode == escape && self && self->m_escapeHandler)
                    self->m_escapeHandler();
            });
    }
}

void CountdownOverlayWindow::removeEscapeMonitors()
{
    if (m_localMonitorInstalled) {
        qApp->removeEventFilter(this);
        m_localMonitorInstalled = false;
    }
    m_globalMonitor.reset();
}

bool CountdownOverlayWindow::eventFilter(QObject* watched, QEvent* event)
{
    takeOverPostedEvent(event);
    // Installed on the application, this filter sees events bound for any of its objects, not just
    // this window. Escape is swallowed even when no handler is set.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        if (m_escapeHandler)
            m_escapeHandler();
        return true;  // consumed: Escape does not reach the focused control
    }
    return QWidget::eventFilter(watched, event);
}

void CountdownOverlayWindow::showEvent(QShowEvent* event)
{
    // Qt delivers this event just before the window appears, so the grab does not contain the
    // overlay itself.
    captureBackdrop();
    QWidget::showEvent(event);
}

void CountdownOverlayWindow::showBelowFloatingWindows()
{
    show();
    raise();
    stayBelowFloatingWindows();
    m_stackingWatch.start();
}

void CountdownOverlayWindow::stayBelowFloatingWindows()
{
    // Calling winId() on a widget without a native window would create one, so such widgets are
    // passed over, here and in the loop below.
    if (!isVisible() || !testAttribute(Qt::WA_WState_Created))
        return;
    // The countdown sits one level above ordinary windows and below the floating ones: the same
    // windows that stay above the drawing overlay, which sits between the two.
    std::vector<quint32> floating;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == this || !w->isVisible() || !w->property(DrawingOverlayWindow::aboveDrawingProperty).toBool()
            || !w->testAttribute(Qt::WA_WState_Created))
            continue;
        // The window manager wraps ordinary windows in a frame, and it is the frame that takes
        // part in the stacking. This window is unmanaged, so its own ID is used directly further
        // down.
        if (const auto frame = X11WindowStack::frameOf(w->winId()))
            floating.push_back(*frame);
    }
    if (floating.empty())
        return;
    const std::vector<quint32> order = X11WindowStack::stackingOrder();
    // The order runs from bottom to top. An ID that is not listed gets the position past the end
    // and so counts as topmost.
    const auto position = [&](quint32 id) {
        return std::find(order.begin(), order.end(), id) - order.begin();
    };
    const auto own = position(quint32(winId()));
    const quint32 lowest = *std::min_element(floating.begin(), floating.end(),
                                             [&](quint32 a, quint32 b) { return position(a) < position(b); });
    // With the order [editor, overlay, panel], own is 1 and the panel is 2, so nothing is sent.
    // Without this test the watch would restack ten times a second.
    if (own + 1 == position(lowest))
        return;  // already just below it
    X11WindowStack::stackBelow(winId(), lowest);
}

void CountdownOverlayWindow::captureBackdrop()
{
    // Cleared first, so a failed grab leaves no old picture behind and paintEvent() falls back to
    // the denser veil.
    m_backdrop = {};
    QScreen* screen = QGuiApplication::screenAt(geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // grabWindow() takes coordinates relative to the screen: on a screen at (1920, 0), a window at
    // (2000, 100) is grabbed from (80, 100).
    const QRect local = geometry().translated(-screen->geometry().topLeft());
    const QPixmap shot = screen->grabWindow(0, local.x(), local.y(), local.width(), local.height());
    if (!shot.isNull())
        m_backdrop = blurred(shot.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

// Used for painting and for hit testing, so both agree. The 13 for the glyph and 8 for the gap are
// repeated in paintCountdown() and must change together. A label 120 wide gives 13 + 8 + 120 + 44
// = 185, and the centre lies 112.5 + 56 = 168.5 below the window's centre.
QRect CountdownOverlayWindow::skipButtonRect() const
{
    const QFontMetricsF fm(buttonFont());
    const double labelWidth = 13 + 8 + fm.horizontalAdvance(QStringLiteral("Skip countdown"));
    const double w = labelWidth + 2 * 22;
    const double h = std::max(fm.height(), 13.0) + 2 * 13;
    const QPointF centre = QPointF(width() / 2.0, height() / 2.0 + ringDiameter * 0.5 + 56);
    return QRectF(centre.x() - w / 2, centre.y() - h / 2, w, h).toAlignedRect();
}

// Goes through paintEvent() at the current animation values. A window that was never shown has no
// backdrop, so its image carries the veil alone.
QImage CountdownOverlayWindow::renderFrame()
{
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    render(&image);
    return image;
}

void CountdownOverlayWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    if (m_clipToRadius)
        shape.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    else
        shape.addRect(QRectF(rect()));
    p.setClipPath(shape);
    if (!m_backdrop.isNull())
        p.drawImage(rect(), m_backdrop);
    // A veil of the scheme's paper over the blur keeps the ring readable on any content.
    QColor veil = paperColor();
    // Without a blurred picture the veil has to do the work alone, so it covers about 59% (150 of
    // 255) instead of 35%.
    veil.setAlpha(m_backdrop.isNull() ? 150 : 90);
    p.fillPath(shape, veil);
    p.setClipping(false);
    // Backdrop and veil are painted even when no countdown is active; only the ring, number and
    // button fade with the group.
    if (m_groupOpacity > 0) {
        p.setOpacity(m_groupOpacity);
        paintCountdown(p);
    }
}

void CountdownOverlayWindow::paintCountdown(QPainter& p)
{
    // Ink is white in the dark scheme and black in the light one; paper the opposite.
    const QColor ink = inkColor();
    const QColor paper = paperColor();
    const double hover = m_skipHover.value();
    const QPointF c(width() / 2.0, height() / 2.0);
    const QRectF ring(c.x() - ringDiameter / 2, c.y() - ringDiameter / 2, ringDiameter, ringDiameter);

    QColor track = ink;
    track.setAlphaF(0.15);
    // The 10-pixel stroke is centred on the ring's radius of 112.5 and reaches from 107.5 to
    // 117.5, which leaves a gap of 7.5 around the disc of radius 100.
    p.setPen(QPen(track, 10, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ring);

    // A round cap would show as a dot even at zero length, so nothing is drawn at 0. A progress of
    // 0.25 spans -1440 sixteenths, a quarter turn clockwise.
    if (m_displayedProgress > 0) {
        p.setPen(QPen(ink, 10, Qt::SolidLine, Qt::RoundCap));
        // Starts at twelve o'clock and grows clockwise (Qt angles are counter-clockwise, 1/16 degree).
        p.drawArc(ring, 90 * 16, -int(std::round(std::clamp(m_displayedProgress, 0.0, 1.0) * 360 * 16)));
    }

    QColor disc = ink;
    disc.setAlphaF(0.9);
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(c, discDiameter / 2, discDiameter / 2);

    const auto drawNumber = [&](int number, double dy, double opacity) {
        if (opacity <= 0)
            return;
        p.save();
        // setOpacity() replaces the painter's value, so the group's fade is multiplied in by hand.
        // The upper limit matters when the spring overshoots 1.
        p.setOpacity(p.opacity() * std::min(1.0, opacity));
        p.translate(c.x(), c.y() + dy);
        p.setFont(numberFont());
        p.setPen(paper);
        p.drawText(QRectF(-discDiameter / 2, -discDiameter / 2, discDiameter, discDiameter), Qt::AlignCenter,
                   QString::number(number));
        p.restore();
    };
    // Halfway, the old number is 18 pixels below the centre and the new one 18 above, both at half
    // opacity. At an overshoot of 1.04 the old one is skipped and the new one sits 1.44 pixels too
    // low before it springs back.
    const NumberTransition change = numberTransition();
    if (change.previous) {
        const double k = change.progress;
        drawNumber(*change.previous, numberTravel * k, 1 - k);
        drawNumber(m_state.currentNumber(), -numberTravel * (1 - k), k);
    } else {
        drawNumber(m_state.currentNumber(), 0, 1);
    }

    const QRectF button = skipButtonRect();
    QColor capsule = ink;
    capsule.setAlphaF(0.85 + 0.15 * hover);
    p.setPen(Qt::NoPen);
    p.setBrush(capsule);
    p.drawRoundedRect(button, button.height() / 2, button.height() / 2);

    p.save();
    p.translate(button.center());
    // Only the glyph and label grow, by up to 5% about the button's centre; the capsule keeps the
    // size used for hit testing.
    const double scale = 1.0 + 0.05 * hover;
    p.scale(scale, scale);
    const QFont font = buttonFont();
    const QFontMetricsF fm(font);
    const QString label = QStringLiteral("Skip countdown");
    const double labelWidth = 13 + 8 + fm.horizontalAdvance(label);
    double x = -labelWidth / 2;
    // The "forward to end" glyph: two triangles and a bar.
    p.setBrush(paper);
    QPolygonF tri1{{x, -5.5}, {x + 5.5, 0}, {x, 5.5}};
    QPolygonF tri2{{x + 5, -5.5}, {x + 10.5, 0}, {x + 5, 5.5}};
    p.drawPolygon(tri1);
    p.drawPolygon(tri2);
    p.drawRect(QRectF(x + 11, -5.5, 2, 11));
    x += 13 + 8;
    p.setFont(font);
    p.setPen(paper);
    p.drawText(QRectF(x, -fm.height() / 2, fm.horizontalAdvance(label) + 2, fm.height()),
               Qt::AlignVCenter | Qt::AlignLeft, label);
    p.restore();
}

// The swing shrinks as exp(-damping * omega * t); solving for a thousandth gives ln(1000) /
// (damping * omega). With 0.55 and 0.7 omega is about 11.42, so the result is about 0.86 seconds.
double CountdownOverlayWindow::numberSettleSeconds()
{
    const double omega = 2 * M_PI / numberSpringResponse;
    return std::log(1000.0) / (numberSpringDamping * omega);
}

CountdownOverlayWindow::NumberTransition CountdownOverlayWindow::numberTransition() const
{
    if (!m_previousNumber)
        return {};
    // Once settled, an empty transition is returned. That stops m_numberTick and makes
    // paintCountdown() draw the number at rest.
    const double t = OrvelMotionClock::now()() - m_numberChangeStart;
    if (t >= numberSettleSeconds())
        return {};
    return {m_previousNumber,
            OrvelAnimations::springPosition(numberSpringResponse, numberSpringDamping, std::max(0.0, t))};
}

void CountdownOverlayWindow::setSkipHovered(bool hovered)
{
    // Mouse moves arrive in streams; only a real change may set a new target and restart the
    // timer.
    if (m_skipHovered == hovered)
        return;
    m_skipHovered = hovered;
    // Eased with the design system's hover; the frames are painted until it settles.
    m_skipHover.setTarget(hovered ? 1 : 0);
    update();
    if (m_skipHover.isMoving())
        m_hoverTick.start();
}

QColor CountdownOverlayWindow::inkColor()
{
    return OrvelAppearance::current() == OrvelScheme::dark ? QColor(Qt::white) : QColor(Qt::black);
}

QColor CountdownOverlayWindow::paperColor()
{
    return OrvelAppearance::current() == OrvelScheme::dark ? QColor(Qt::black) : QColor(Qt::white);
}

void CountdownOverlayWindow::mouseMoveEvent(QMouseEvent* event)
{
    // The active test keeps the button from lighting up while it fades out or before a countdown
    // begins.
    setSkipHovered(m_state.isActive() && skipButtonRect().contains(event->position().toPoint()));
}

void CountdownOverlayWindow::leaveEvent(QEvent*)
{
    setSkipHovered(false);
}

void CountdownOverlayWindow::mousePressEvent(QMouseEvent* event)
{
    // Acts on the press, without waiting for the release. Skipping completes the countdown,
    // whereas Escape goes to the handler.
    if (event->button() == Qt::LeftButton && m_state.isActive()
        && skipButtonRect().contains(event->position().toPoint()))
        m_state.skip();
}

} // namespace orvel
