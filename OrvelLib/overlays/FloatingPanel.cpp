#include "overlays/FloatingPanel.h"

#include "design/OrvelColors.h"
#include "design/OrvelShadows.h"
#include "design/ReadableInk.h"
#include "platform/x11/CompositingManager.h"
#include "platform/x11/FloatingWindowState.h"
#include "platform/x11/X11WindowStack.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <vector>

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
    useCompositing(CompositingManager::isRunning());
}

void FloatingPanel::useCompositing(bool compositing)
{
    if (compositing == m_translucent)
        return;
    const QRect content = contentGeometry();
    const QMargins before = m_shadowMargins;
    if (testAttribute(Qt::WA_WState_Created))
        destroy();
    m_translucent = compositing;
    m_shadowMargins = OrvelShadows::useCompositing(*this, compositing);
    m_shadow = QImage();
    // The content keeps its place and size on screen, and the views in it their place in it.
    const QPoint shift(m_shadowMargins.left() - before.left(), m_shadowMargins.top() - before.top());
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow())
            child->move(child->pos() + shift);
    setGeometry(content.marginsAdded(m_shadowMargins));
    applyShape();
}

void FloatingPanel::setVisible(bool visible)
{
    // A compositing manager may have started or stopped since the window was last on screen.
    if (visible && !isVisible())
        useCompositing(CompositingManager::isRunning());
    QWidget::setVisible(visible);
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
    m_shadow = QImage();
    applyShape();
}

void FloatingPanel::applyShape()
{
    QRegion content(contentRect());
    if (m_cornerRadius > 0) {
        QPainterPath path;
        path.addRoundedRect(QRectF(contentRect()), m_cornerRadius, m_cornerRadius);
        content = QRegion(path.toFillPolygon().toPolygon());
    }
    if (!m_translucent) {
        if (m_cornerRadius > 0)
            setMask(content);
        else
            clearMask();
        return;
    }
    // The window stays whole so its shadow shows; clicks on the shadow reach what lies below, as
    // they would without one.
    if (testAttribute(Qt::WA_WState_Created))
        X11WindowStack::setInputRegion(winId(), std::vector<QRect>(content.begin(), content.end()));
}

void FloatingPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    FloatingWindowState::apply(uint32_t(winId()));
    setWindowOpacity(m_alpha); // a window made again may start opaque
    if (m_translucent)
        applyShape(); // and with no input region of its own
}

void FloatingPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintShadow(p);
}

void FloatingPanel::paintShadow(QPainter& p)
{
    if (!m_translucent)
        return;
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (m_shadow.size() != pixels) {
        // Made once per size: the content above it may repaint every second.
        m_shadow = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_shadow.setDevicePixelRatio(dpr);
        m_shadow.fill(Qt::transparent);
        QPainterPath path;
        path.addRoundedRect(QRectF(contentRect()), m_cornerRadius, m_cornerRadius);
        QPainter sp(&m_shadow);
        OrvelShadows::paint(sp, path, OrvelShadows::orvelFloat());
    }
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPointF(0, 0), m_shadow);
    p.restore();
}

void FloatingPanel::paintSurface(QPainter& p, const QColor& fill, const QColor& border)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF content(contentRect());
    if (m_translucent) {
        paintShadow(p);
        QPainterPath shape;
        shape.addRoundedRect(content, m_cornerRadius, m_cornerRadius);
        // Nothing blurs what lies behind: the fill is made only as solid as the secondary text on
        // it needs to read over any desktop.
        QColor readable = fill;
        readable.setAlphaF(float(ReadableInk::fillOpacity(fill, OrvelColors::textSecondary())));
        p.fillPath(shape, readable);
    } else {
        // No alpha channel: a see-through fill would come out darkened towards black.
        QColor opaque = fill;
        opaque.setAlphaF(1);
        p.fillRect(content, opaque);
    }
    QPainterPath edge;
    // A line 0.5 wide inside the edge: its middle a quarter in from it.
    const double inset = borderWidth / 2;
    edge.addRoundedRect(content.adjusted(inset, inset, -inset, -inset), m_cornerRadius - inset,
                        m_cornerRadius - inset);
    p.setPen(QPen(border, borderWidth));
    p.setBrush(Qt::NoBrush);
    p.drawPath(edge);
    p.restore();
}

} // namespace orvel
