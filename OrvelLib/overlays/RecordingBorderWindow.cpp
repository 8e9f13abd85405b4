#include "overlays/RecordingBorderWindow.h"

#include "design/OrvelColors.h"
#include "platform/Logger.h"
#include "platform/x11/X11WindowStack.h"

#include <QPainter>
#include <QPainterPath>

namespace orvel {

RecordingBorderWindow::RecordingBorderWindow()
    : QWidget(nullptr, Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus
                           | Qt::WindowTransparentForInput | Qt::Tool)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_NoSystemBackground);
    setWindowTitle(QStringLiteral("Recording border"));
    m_orderTimer.setInterval(restackIntervalMs);
    connect(&m_orderTimer, &QTimer::timeout, this, &RecordingBorderWindow::restack);
}

QRegion RecordingBorderWindow::ringRegion(const QSize& size, double cornerRadius)
{
    const QRectF outer(0, 0, size.width(), size.height());
    QPainterPath outerPath;
    outerPath.addRoundedRect(outer, cornerRadius, cornerRadius);
    const QRectF inner = outer.adjusted(lineWidth, lineWidth, -lineWidth, -lineWidth);
    QRegion region(outerPath.toFillPolygon().toPolygon());
    if (inner.width() > 0 && inner.height() > 0) {
        QPainterPath innerPath;
        const double r = std::max(0.0, cornerRadius - lineWidth);
        innerPath.addRoundedRect(inner, r, r);
        region -= QRegion(innerPath.toFillPolygon().toPolygon());
    }
    return region;
}

void RecordingBorderWindow::applyShape()
{
    const QRegion ring = ringRegion(size(), m_cornerRadius);
    const xcb_window_t id = xcb_window_t(winId());
    X11WindowStack::setBoundingRegion(id, std::vector<QRect>(ring.begin(), ring.end()));
    X11WindowStack::setInputPassThrough(id, true);
}

void RecordingBorderWindow::show(bool isWindow, std::optional<uint32_t> windowID, const QRect& frame)
{
    m_cornerRadius = isWindow ? 12 : 0;
    setGeometry(frame);
    applyShape();
    if (!windowID) {
        m_attachedWindowID.reset();
        if (!isVisible())
            QWidget::show();
        X11WindowStack::raise(xcb_window_t(winId()));
    } else {
        m_attachedWindowID = windowID;
        if (!isVisible())
            QWidget::show();
        restack();
    }
    // Display and area outlines are raised again too: a window manager raising a frame may put
    // it above override-redirect windows.
    if (!m_orderTimer.isActive())
        m_orderTimer.start();
    update();
}

void RecordingBorderWindow::restack()
{
    if (!isVisible())
        return;
    const xcb_window_t self = xcb_window_t(winId());
    if (!m_attachedWindowID) {
        const std::vector<xcb_window_t> order = X11WindowStack::stackingOrder();
        if (!order.empty() && order.back() != self)
            X11WindowStack::raise(self);
        return;
    }
    X11WindowStack::Result result = X11WindowStack::Result::done;
    const std::optional<xcb_window_t> frame = X11WindowStack::frameOf(*m_attachedWindowID, &result);
    if (frame)
        result = X11WindowStack::stackAbove(self, *frame);
    if (result == X11WindowStack::Result::windowGone)
        // The window closed between two steps; the session notices and ends the outline.
        makeLogger(QStringLiteral("RecordingBorder")).debug(QStringLiteral("Recorded window %1 is gone").arg(*m_attachedWindowID));
}

void RecordingBorderWindow::orderOut()
{
    m_orderTimer.stop();
    m_attachedWindowID.reset();
    hide();
}

void RecordingBorderWindow::paintRing(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(OrvelColors::tavimoBlue(), lineWidth);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.drawRoundedRect(r, m_cornerRadius, m_cornerRadius);
}

void RecordingBorderWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    paintRing(p);
}

QImage RecordingBorderWindow::render()
{
    QImage out(size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    paintRing(p);
    return out;
}

} // namespace orvel
