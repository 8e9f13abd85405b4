#include "overlays/FloatingPanel.h"

#include "platform/x11/FloatingWindowState.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>

namespace orvel {

FloatingPanel::FloatingPanel(double cornerRadius, QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                  | Qt::NoDropShadowWindowHint)
    , m_cornerRadius(cornerRadius)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_alpha = v.toDouble();
        setWindowOpacity(m_alpha);
    });
    connect(&m_fade, &QVariantAnimation::finished, this, [this] {
        auto done = std::move(m_fadeDone);
        m_fadeDone = nullptr;
        if (done)
            done();
    });
}

void FloatingPanel::setAlpha(double alpha)
{
    m_fadeDone = nullptr;
    m_fade.stop();
    m_alpha = alpha;
    setWindowOpacity(alpha);
}

QEasingCurve FloatingPanel::easeOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

QEasingCurve FloatingPanel::easeIn()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(1, 1), QPointF(1, 1));
    return curve;
}

void FloatingPanel::fadeTo(double to, int durationMs, const QEasingCurve& curve, std::function<void()> done)
{
    m_fadeDone = nullptr;
    m_fade.stop();
    m_fade.setStartValue(m_alpha);
    m_fade.setEndValue(to);
    m_fade.setDuration(durationMs);
    m_fade.setEasingCurve(curve);
    m_fadeDone = std::move(done);
    m_fade.start();
}

void FloatingPanel::orderFront()
{
    show();
    raise();
}

void FloatingPanel::orderOut()
{
    hide();
}

void FloatingPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_cornerRadius <= 0) {
        clearMask();
        return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void FloatingPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    FloatingWindowState::apply(uint32_t(winId()));
}

void FloatingPanel::paintSurface(QPainter& p, const QColor& fill, const QColor& border)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), fill);
    QPainterPath edge;
    // A line 0.5 wide inside the edge: its middle a quarter in from it.
    const double inset = borderWidth / 2;
    edge.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), m_cornerRadius - inset,
                        m_cornerRadius - inset);
    p.setPen(QPen(border, borderWidth));
    p.setBrush(Qt::NoBrush);
    p.drawPath(edge);
    p.restore();
}

} // namespace orvel
