/*
 * Draws a ring around a frame with four thin windows, one along each edge, so the middle is left
 * uncovered. show splits the frame into four parts, places and shapes the strips, and calls
 * restack, which a timer then repeats until orderOut. Each strip paints the same full ring shifted
 * by its own offset, so the pieces join up, and ringRegion supplies the shape that cuts away the
 * rest.
 */
#include "overlays/RecordingBorderWindow.h"

#include "design/OrvelColors.h"
#include "platform/Logger.h"
#include "platform/x11/X11WindowStack.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace orvel {

namespace {

void paintRing(QPainter& p, const QSize& size, double cornerRadius)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(OrvelColors::tavimoBlue(), RecordingBorderWindow::lineWidth));
    p.setBrush(Qt::NoBrush);
    // The rectangle is the middle of the pen's line: the stroke reaches half of lineWidth to
    // either side of a path 2 in from the edge.
    p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(2, 2, -2, -2), cornerRadius, cornerRadius);
}

} // namespace

// One edge of the ring: a window over its part of the frame, shaped to the ring there.
class RecordingBorderWindow::Strip : public QWidget {
public:
    // Bypassing the window manager keeps it from decorating or moving the strip, but it will not
    // keep the strip on top either, hence the restacking.
    Strip()
        : QWidget(nullptr, Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus
                               | Qt::WindowTransparentForInput | Qt::Tool)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_NoSystemBackground);
        setWindowTitle(QStringLiteral("Recording border"));
        // The native window exists, unmapped, before the strip first shows: a capture starting
        // meanwhile lists it among ours, so not even its first frame shows the outline.
        winId();
    }

    // part: this strip's rectangle in frame coordinates.
    void place(const QRect& frame, const QRect& part, double cornerRadius)
    {
        m_frameSize = frame.size();
        m_part = part;
        m_cornerRadius = cornerRadius;
        setGeometry(part.translated(frame.topLeft()));
        // The shape is wanted in the strip's own coordinates: for a part starting at y 588 in a
        // frame 600 high, ring rows 588 to 599 become 0 to 11.
        const QRegion ring = ringRegion(frame.size(), cornerRadius).intersected(part).translated(-part.topLeft());
        const uint32_t id = uint32_t(winId());
        X11WindowStack::setBoundingRegion(id, std::vector<QRect>(ring.begin(), ring.end()));
        X11WindowStack::setInputPassThrough(id, true);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // In the default SourceOver mode a transparent fill changes nothing; Source replaces the
        // old pixels, so no earlier ring stays behind.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.translate(-m_part.topLeft());
        paintRing(p, m_frameSize, m_cornerRadius);
    }

private:
    QSize m_frameSize;
    QRect m_part;
    double m_cornerRadius = 0;
};

RecordingBorderWindow::RecordingBorderWindow()
{
    for (auto& strip : m_strips)
        strip = std::make_unique<Strip>();
    m_orderTimer.setInterval(restackIntervalMs);
    connect(&m_orderTimer, &QTimer::timeout, this, &RecordingBorderWindow::restack);
}

RecordingBorderWindow::~RecordingBorderWindow() = default;

QRegion RecordingBorderWindow::ringRegion(const QSize& size, double cornerRadius)
{
    const QRectF outer(0, 0, size.width(), size.height());
    QPainterPath outerPath;
    outerPath.addRoundedRect(outer, cornerRadius, cornerRadius);
    const QRectF inner = outer.adjusted(lineWidth, lineWidth, -lineWidth, -lineWidth);
    QRegion region(outerPath.toFillPolygon().toPolygon());
    // A frame no wider or higher than two line widths has no hole, and its region stays solid.
    if (inner.width() > 0 && inner.height() > 0) {
        QPainterPath innerPath;
        // The inner radius is smaller by the line width, which keeps the ring evenly thick around
        // the corners; the floor of 0 serves square frames.
        const double r = std::max(0.0, cornerRadius - lineWidth);
        innerPath.addRoundedRect(inner, r, r);
        region -= QRegion(innerPath.toFillPolygon().toPolygon());
    }
    return region;
}

std::vector<uint32_t> RecordingBorderWindow::windowIDs() const
{
    std::vector<uint32_t> ids;
    for (const auto& strip : m_strips)
        if (strip->isVisible())
            ids.push_back(uint32_t(strip->winId()));
    return ids;
}

void RecordingBorderWindow::show(bool isWindow, std::optional<uint32_t> windowID, const QRect& frame)
{
    m_cornerRadius = isWindow ? 12 : 0;
    m_frame = frame;
    // Top and bottom strips take the corners; the sides run between them.
    const int w = frame.width();
    const int h = frame.height();
    // High enough to hold the whole corner curve, as the side strips are only lineWidth wide, but
    // at most half the height so top and bottom never overlap. A window 15 high gets a cap of 7,
    // which leaves the sides 15 - 14 = 1 row.
    const int cap = std::min(h / 2, std::max(lineWidth, int(std::ceil(m_cornerRadius))));
    const std::array<QRect, 4> parts{QRect(0, 0, w, cap), QRect(0, h - cap, w, cap),
                                     QRect(0, cap, std::min(lineWidth, w), h - 2 * cap),
                                     QRect(std::max(0, w - lineWidth), cap, std::min(lineWidth, w), h - 2 * cap)};
    for (size_t i = 0; i < m_strips.size(); ++i) {
        Strip& strip = *m_strips[i];
        // A window 14 high has caps of 7 and sides of height 0. Such a strip must be hidden, or it
        // would stay where an earlier frame put it.
        if (parts[i].isEmpty()) {
            strip.hide();
            continue;
        }
        strip.place(frame, parts[i], m_cornerRadius);
        if (!strip.isVisible())
            strip.show();
    }
    // restack returns early unless m_visible is set and picks its mode from m_attachedWindowID, so
    // both are set before the call.
    m_visible = true;
    m_attachedWindowID = windowID;
    restack();
    // Display and area outlines are raised again too: a window manager raising a frame may put
    // it above override-redirect windows.
    if (!m_orderTimer.isActive())
        m_orderTimer.start();
}

void RecordingBorderWindow::restack()
{
    if (!m_visible)
        return;
    const std::vector<uint32_t> ids = windowIDs();
    if (!m_attachedWindowID) {
        // The end of the order counts as the top. With 4 strips and 30 windows, a strip missing
        // from entries 26 to 29 is raised; when all are there, nothing is, so the timer does not
        // keep reshuffling them. The size check keeps end() minus the count inside the vector.
        const std::vector<uint32_t> order = X11WindowStack::stackingOrder();
        for (uint32_t id : ids)
            if (order.size() < ids.size() || std::find(order.end() - long(ids.size()), order.end(), id) == order.end())
                X11WindowStack::raise(id);
        return;
    }
    X11WindowStack::Result result = X11WindowStack::Result::done;
    // X11 stacks a window relative to its siblings, and a window manager usually puts the client
    // inside a frame window, so the strips go above that frame.
    const std::optional<uint32_t> frame = X11WindowStack::frameOf(*m_attachedWindowID, &result);
    for (uint32_t id : ids) {
        // Tested before each strip, so the first failure ends the loop and its result is kept for
        // the check below.
        if (!frame || result != X11WindowStack::Result::done)
            break;
        result = X11WindowStack::stackAbove(id, *frame);
    }
    if (result == X11WindowStack::Result::windowGone)
        // The window closed between two steps; the session notices and ends the outline.
        makeLogger(QStringLiteral("RecordingBorder"))
            .debug(QStringLiteral("Recorded window %1 is gone").arg(*m_attachedWindowID));
}

void RecordingBorderWindow::orderOut()
{
    m_orderTimer.stop();
    m_attachedWindowID.reset();
    m_visible = false;
    // Hidden, not destroyed: the native windows serve the next show. m_frame and the radius stay
    // as well, so render still draws the last outline.
    for (auto& strip : m_strips)
        strip->hide();
}

QImage RecordingBorderWindow::render() const
{
    QImage out(m_frame.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    paintRing(p, m_frame.size(), m_cornerRadius);
    return out;
}

} // namespace orvel
