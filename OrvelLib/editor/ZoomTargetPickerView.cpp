/*
 * Draws the recording's still with the active stop's zoom rectangle left bright in a dimmed frame,
 * the other stops as numbered dots and the pan path between them. Model data comes in through
 * setInputs; drags and arrow keys go out through onDragActive and chosen dots through onTapStop,
 * and the picture follows when new inputs come back. Markers and rectangles are worked out afresh
 * from m_inputs for painting, hit tests and accessibility, so these agree. The one animated state
 * is the ease of the zoom rectangle after a scale change, driven by clock and m_easeTick.
 */
#include "editor/ZoomTargetPickerView.h"

#include "design/OrvelColors.h"
#include "design/OrvelLabel.h"
#include "design/OrvelShadows.h"
#include "design/OrvelTypography.h"
#include "editor/ZoomTexts.h"

#include "platform/desktop/ReducedMotion.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEasingCurve>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

QRectF toQt(const RectD& r)
{
    return {r.x, r.y, r.width, r.height};
}

// The zoom area and the focus dots as assistive technology meets them: elements of the picker
// that exist only while drawn. The zoom area is one adjustable element whose value is where the
// active focus point looks; each dot is a button "Focus " and its number(s).
class PickerElement : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // Slot 0 is the zoom area and slot n the dot at place n - 1 in markers(). An element therefore
    // stands for whichever dot holds that place now, not for a fixed stop.
    PickerElement(ZoomTargetPickerView* picker, int slot)
        : m_picker(picker)
        , m_slot(slot)
    {
    }
    bool isValid() const override { return m_picker; }
    // These elements have no QObject of their own, which is why the picker registers them and
    // deletes them by id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_picker ? m_picker->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_picker.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        if (!m_picker)
            return {};
        if (m_slot == 0) {
            switch (t) {
            case QAccessible::Name:
                return QStringLiteral("Zoom area");
            case QAccessible::Value:
                if (const auto active = m_picker->activeStop())
                    return zoomCenterDescription(active->target);
                return {};
            case QAccessible::Description:
                return QStringLiteral("Drag to reposition. Arrow keys nudge by 1%, Shift plus arrow by 10%.");
            default:
                return {};
            }
        }
        // The dot may have gone since the element was handed out; its name is then empty.
        const auto m = marker();
        return t == QAccessible::Name && m ? QStringLiteral("Focus ") + ZoomTargetPickerGeometry::markerLabel(m->indices) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!m_picker)
            return {};
        std::optional<QRectF> local;
        // The rectangle as drawn, so it follows a running ease.
        if (m_slot == 0)
            local = m_picker->shownHole();
        else if (const auto m = marker())
            local = m_picker->dotHitRect(*m);
        if (!local)
            return {};
        // Rounded outwards to whole pixels, then moved to screen coordinates, which is what Qt's
        // accessibility expects.
        const QRect r = local->toAlignedRect();
        return QRect(m_picker->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return m_slot == 0 ? QAccessible::Slider : QAccessible::Button; }
    QAccessible::State state() const override
    {
        QAccessible::State st;
        st.invisible = !m_picker || !m_picker->isVisible();
        if (m_slot == 0) {
            st.focusable = true;
            st.focused = m_picker && m_picker->hasFocus();
        }
        return st;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The caller gets a void pointer and reads it as the action interface, so the cast has to
        // pick that base first. The zoom area offers no action.
        return type == QAccessible::ActionInterface && m_slot > 0 ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& name) override
    {
        if (name != pressAction() || !m_picker)
            return;
        // Pressing a dot takes the same path as clicking it.
        if (const auto m = marker())
            m_picker->chooseMarker(m->id);
    }

private:
    std::optional<ZoomTargetPickerGeometry::FocusMarker> marker() const
    {
        // Looks the dot up again at each call and returns a copy, since markers() builds a new
        // list every time. A slot past the end of a shortened list gives none.
        if (!m_picker || m_slot < 1)
            return std::nullopt;
        const auto all = m_picker->markers();
        if (m_slot - 1 >= int(all.size()))
            return std::nullopt;
        return all[size_t(m_slot - 1)];
    }
    // Turns null when the picker is destroyed, so an element still held by Qt can tell that it is
    // no longer valid.
    QPointer<ZoomTargetPickerView> m_picker;
    int m_slot;
};

// The picker itself: a group holding the zoom area (while a focus point is active) and the dots.
class PickerAccessible : public QAccessibleWidget {
public:
    explicit PickerAccessible(ZoomTargetPickerView* picker)
        : QAccessibleWidget(picker, QAccessible::Grouping)
    {
    }
    ZoomTargetPickerView* picker() const { return static_cast<ZoomTargetPickerView*>(widget()); }
    int childCount() const override { return (picker()->activeStop() ? 1 : 0) + int(picker()->markers().size()); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Without an active stop there is no zoom area, and the children start at slot 1. With a
        // stop and three dots the slots are 0 to 3; with three dots alone, child 0 is slot 1.
        return picker()->accessibleElement(picker()->activeStop() ? index : index + 1);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Comparing pointers works because accessibleElement hands out the same interface for a
        // slot as long as it stays registered.
        for (int i = 0; i < childCount(); ++i)
            if (this->child(i) == child)
                return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // Goes backwards so that the dot painted last, on top, is found first, and the zoom area
        // beneath the dots comes last.
        for (int i = childCount() - 1; i >= 0; --i)
            if (QAccessibleInterface* c = child(i); c && c->rect().contains(x, y))
                return c;
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        return picker()->hasFocus() && picker()->activeStop() ? picker()->accessibleElement(0) : nullptr;
    }
};

// The name has to match the class name in Qt's meta-object, namespace included. Null for other
// classes leaves them to Qt's other factories.
QAccessibleInterface* pickerFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("orvel::ZoomTargetPickerView") && object && object->isWidgetType())
        return new PickerAccessible(static_cast<ZoomTargetPickerView*>(object));
    return nullptr;
}

// The system's ease-out curve.
double easeOut(double t)
{
    // Built once, on the first call. Progress outside 0...1 is held at the ends.
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return curve.valueForProgress(std::clamp(t, 0.0, 1.0));
}

// The label's digits are set at one width, so a dot keeps its size as its numbers change.
QSizeF dotSize(const QString& label, const QFont& font)
{
    // At least as wide as high, so a short number gives a circle: text 6 wide makes 18 x 18, text
    // 20 wide makes 30 x 18.
    return {std::max(18.0, OrvelLabel::tabularWidth(font, label) + 10), 18};
}

QFont dotFont()
{
    return OrvelTypography::weighted(OrvelTypography::editor().captionSmall, QFont::Bold);
}

} // namespace

ZoomTargetPickerView::ZoomTargetPickerView(QWidget* parent)
    : QWidget(parent)
{
    // The static makes this run once per process, however many pickers are made.
    static const bool installed = [] {
        QAccessible::installFactory(pickerFactory);
        return true;
    }();
    (void)installed;
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without this flag layouts would not ask heightForWidth, and the frame's ratio would be lost.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The key is not needed here, as the loader drops stills older than one already delivered. A
    // null image clears the picture and leaves the dark backing.
    connect(&m_loader, &ZoomPickerStillLoader::stillReady, this, [this](const QImage& image) { setThumbnail(image); });
    // Shared ownership keeps the timer alive inside clock, and inside any copy of it, after the
    // constructor returns.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    clock = [timer] { return double(timer->nsecsElapsed()) / 1e9; };
    m_easeTick.setInterval(16);
    connect(&m_easeTick, &QTimer::timeout, this, [this] {
        // When the time is up the ease is dropped before the last repaint, so that repaint shows
        // the exact final rectangle.
        if (!m_holeEase || clock() - m_holeEase->start >= scaleEaseSeconds) {
            m_holeEase.reset();
            m_easeTick.stop();
        }
        update();
    });
}

ZoomTargetPickerView::~ZoomTargetPickerView()
{
    // Qt's registry holds the elements and, as they have no object, would not drop them along with
    // the widget. An id Qt has already forgotten is skipped.
    for (const unsigned id : m_accessibles)
        if (id && QAccessible::accessibleInterface(id))
            QAccessible::deleteAccessibleInterface(id);
}

// Makes an element the first time its slot is asked for and reuses it afterwards. An id of 0 means
// none yet, and an id Qt no longer knows is replaced by a new element.
QAccessibleInterface* ZoomTargetPickerView::accessibleElement(int slot)
{
    if (slot < 0)
        return nullptr;
    while (int(m_accessibles.size()) <= slot)
        m_accessibles.push_back(0);
    unsigned& id = m_accessibles[size_t(slot)];
    if (!id || !QAccessible::accessibleInterface(id))
        id = QAccessible::registerAccessibleInterface(new PickerElement(this, slot));
    return QAccessible::accessibleInterface(id);
}

void ZoomTargetPickerView::setInputs(Inputs inputs)
{
    const bool activeChanged = inputs.activeStopID != m_inputs.activeStopID;
    // Both are read before m_inputs is replaced. shownHole gives the rectangle as drawn now, so a
    // scale change in the middle of an ease starts from there without a jump.
    const auto before = activeStop();
    const std::optional<QRectF> shownBefore = shownHole();
    m_inputs = std::move(inputs);
    if (activeChanged) {
        // The dots regroup around the new active stop, and a drag's anchor belongs to the old one,
        // so neither may carry over.
        m_hoveredMarkerID.reset();
        m_dragAnchor.reset();
    }
    // Another focus point's rectangle replaces the old one; a new scale of the same one eases in
    // from where it is drawn now, unless the desktop asks for less motion.
    const auto now = activeStop();
    // A change of target alone starts no ease, so the rectangle keeps up with a drag.
    if (activeChanged || !now || !before) {
        m_holeEase.reset();
    } else if (now->scale != before->scale && shownBefore) {
        if (ReducedMotion::shared().isOn()) {
            m_holeEase.reset();
        } else {
            m_holeEase = HoleEase{*shownBefore, clock()};
            m_easeTick.start();
        }
    }
    const auto active = activeStop();
    // With no active stop the arrow keys have nothing to move, so the picker stays out of the tab
    // order.
    setFocusPolicy(active ? Qt::StrongFocus : Qt::NoFocus);
    // Asked for on every call, drags included; the loader ignores a repeat of the same path and
    // time.
    requestStill();
    // The preferred height depends on the placement and canvas, which may just have changed.
    updateGeometry();
    update();
}

void ZoomTargetPickerView::requestStill()
{
    // With no path nothing is requested, and the still already shown stays.
    if (m_inputs.videoPath.isEmpty())
        return;
    m_loader.request(m_inputs.videoPath, normalizedCrop(m_inputs.contentPlacement, m_inputs.canvasSize),
                     m_inputs.thumbnailTime);
}

void ZoomTargetPickerView::setThumbnail(const QImage& image)
{
    m_thumbnail = image;
    update();
}

int ZoomTargetPickerView::heightForWidth(int width) const
{
    const double ratio = frameAspectRatio(m_inputs.contentPlacement, m_inputs.canvasSize);
    return static_cast<int>(std::lround(width / ratio));
}

QSize ZoomTargetPickerView::sizeHint() const
{
    return {296, heightForWidth(296)};
}

RectD ZoomTargetPickerView::frameRect() const
{
    // The largest rectangle of the frame's ratio that fits, from the top-left corner.
    const double ratio = frameAspectRatio(m_inputs.contentPlacement, m_inputs.canvasSize);
    // Tries the full width first. At 16:9 a 320 x 200 widget gives 320 x 180; in a 320 x 90 one
    // the height is the limit, giving 160 x 90.
    double w = width(), h = w / ratio;
    if (h > height()) {
        h = height();
        w = h * ratio;
    }
    return {0, 0, w, h};
}

std::optional<QRectF> ZoomTargetPickerView::shownHole() const
{
    const auto active = activeStop();
    if (!active)
        return std::nullopt;
    // Where the rectangle comes to rest, worked out from the current target, so an ease follows a
    // target that moves meanwhile.
    const QRectF target = toQt(zoomRect(active->target, active->scale, frameRect()));
    if (!m_holeEase)
        return target;
    const double t = (clock() - m_holeEase->start) / scaleEaseSeconds;
    // From the end of the ease the resting place is returned, even if the timer has not cleared
    // m_holeEase yet.
    if (!(t < 1))
        return target;
    const double e = easeOut(t);
    const QRectF& a = m_holeEase->from;
    // Position and size move by the same eased share: at e = 0.5 a width going from 100 to 200 is
    // 150.
    return QRectF(a.x() + (target.x() - a.x()) * e, a.y() + (target.y() - a.y()) * e,
                  a.width() + (target.width() - a.width()) * e, a.height() + (target.height() - a.height()) * e);
}

// The order follows the rows. Painting, hit tests and accessibility slots all count on it.
std::vector<ZoomTargetPickerGeometry::FocusMarker> ZoomTargetPickerView::markers() const
{
    const auto rows = ZoomInspectorOperations::focusRows(m_inputs.stops, m_inputs.activeStopID);
    return focusMarkers(rows, m_inputs.stops, frameRect());
}

QRectF ZoomTargetPickerView::dotHitRect(const FocusMarker& marker) const
{
    const QSizeF s = dotSize(markerLabel(marker.indices), dotFont());
    // The hit area is at least 24 points each way, so an 18 point dot can be hit 3 points beyond
    // its edge. It sits on displayCenter, where the dot is drawn, not on center.
    const double w = std::max(24.0, s.width()), h = std::max(24.0, s.height());
    return {marker.displayCenter.x - w / 2, marker.displayCenter.y - h / 2, w, h};
}

// The id must not refer to m_hoveredMarkerID itself, which is cleared before the id is passed on;
// callers pass a copy.
void ZoomTargetPickerView::chooseMarker(const std::string& id)
{
    if (m_hoveredMarkerID == id) {
        m_hoveredMarkerID.reset();
        update();
    }
    // Called through a copy, so a handler that replaces onTapStop does not destroy the function
    // while it runs.
    if (const auto tap = onTapStop)
        tap(id);
}

// Gives a copy of the first stop with the active id, or none when no stop has that id.
std::optional<ZoomKeyframe> ZoomTargetPickerView::activeStop() const
{
    if (!m_inputs.activeStopID)
        return std::nullopt;
    for (const ZoomKeyframe& k : m_inputs.stops) {
        if (k.id == *m_inputs.activeStopID)
            return k;
    }
    return std::nullopt;
}

// Paints from back to front: still, dimming, path, hover outlines, zoom rectangle, dots and
// border. The dots come after the handle, so they stay visible where they overlap it.
void ZoomTargetPickerView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const RectD frame = frameRect();
    const QRectF f = toQt(frame);
    QPainterPath clip;
    clip.addRoundedRect(f, 8, 8);
    p.setClipPath(clip);
    p.fillPath(clip, QColor(0, 0, 0, 128));
    if (!m_thumbnail.isNull()) {
        // Fill the frame, aspect kept, overflow cut.
        const QSizeF s = QSizeF(m_thumbnail.size()).scaled(f.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(f.center().x() - s.width() / 2, f.center().y() - s.height() / 2, s.width(), s.height());
        p.drawImage(target, m_thumbnail);
    }

    const auto rows = ZoomInspectorOperations::focusRows(m_inputs.stops, m_inputs.activeStopID);
    const auto active = activeStop();
    std::optional<QRectF> hole;
    if (active) {
        hole = shownHole();
        QPainterPath dim;
        // The hole lies inside the frame's rectangle and so is counted twice, which under this
        // rule leaves it unfilled and bright.
        dim.setFillRule(Qt::OddEvenFill);
        dim.addRect(f);
        dim.addRoundedRect(*hole, 3, 3);
        p.fillPath(dim, QColor(0, 0, 0, 140));
    }

    const PanPath path = panPath(rows, m_inputs.stops, frame);
    const auto strokeSegments = [&](const std::vector<int>& segments, QColor color, double width) {
        QPainterPath line;
        for (int a : segments) {
            if (a < 0 || a + 1 >= static_cast<int>(path.points.size()))
                continue;
            line.moveTo(path.points[a].x, path.points[a].y);
            line.lineTo(path.points[a + 1].x, path.points[a + 1].y);
        }
        const QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        // Makes the line's outline with the same pen, so the shadow has exactly the shape of the
        // stroke above it.
        QPainterPathStroker stroker(pen);
        OrvelShadows::paint(p, stroker.createStroke(line), ShadowStyle{QColor::fromRgbF(0, 0, 0, 0.6f), 1, 0, 0});
        p.strokePath(line, pen);
    };
    // The active segments are drawn second, so they lie on top where lines cross.
    strokeSegments(path.otherSegments, QColor(255, 255, 255, 128), 1.5);
    strokeSegments(path.activeSegments, QColor(255, 255, 255, 242), 2);

    const auto markers = focusMarkers(rows, m_inputs.stops, frame);
    if (m_hoveredMarkerID) {
        for (const FocusMarker& m : markers) {
            if (m.id != *m_hoveredMarkerID)
                continue;
            // A grouped dot outlines the zoom of every stop it stands for, so the user sees what
            // lies behind it.
            for (const std::string& id : m.memberIDs) {
                for (const ZoomKeyframe& k : m_inputs.stops) {
                    if (k.id != id)
                        continue;
                    QPen pen(QColor(255, 255, 255, 230), 1.5, Qt::CustomDashLine, Qt::FlatCap);
                    // Qt counts dashes in pen widths; dividing by 1.5 gives dashes of 4 points and
                    // gaps of 3.
                    pen.setDashPattern({4 / 1.5, 3 / 1.5});
                    p.setPen(pen);
                    p.setBrush(Qt::NoBrush);
                    // Moved in by half the pen's width, so the outer edge of the stroke falls on
                    // the zoom rectangle. The other outlines are inset the same way.
                    p.drawRoundedRect(toQt(zoomRect(k.target, k.scale, frame)).adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
                    break;
                }
            }
        }
    }

    const QColor accent = OrvelColors::zoomAccent();
    if (hole) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(accent, 2));
        p.drawRoundedRect(hole->adjusted(1, 1, -1, -1), 3, 3);
        if (hasFocus()) {
            // The ring's border, stroked inside, glows in the accent.
            const QRectF ring = hole->adjusted(-3, -3, 3, 3);
            // The border's middle line runs 2 points outside the hole, so the 2 point stroke
            // covers 1 to 3 points out and leaves a gap to the accent line.
            const QRectF border = ring.adjusted(1, 1, -1, -1);
            QPainterPath ringPath;
            ringPath.addRoundedRect(border, 5, 5);
            QPainterPathStroker stroker(QPen(Qt::white, 2));
            OrvelShadows::paint(p, stroker.createStroke(ringPath), ShadowStyle{OrvelColors::withOpacity(accent, 0.9), 4, 0, 0});
            p.setPen(QPen(Qt::white, 2));
            p.drawRoundedRect(border, 5, 5);
        }
        const QPointF c = hole->center();
        QPainterPath centreDot;
        // Radius 7 is the dot's 6 plus half its 2 point pen, so the shadow starts from the visible
        // edge.
        centreDot.addEllipse(c, 7, 7);
        OrvelShadows::paint(p, centreDot, ShadowStyle{QColor::fromRgbF(0, 0, 0, 0.4f), 2, 0, 1});
        p.setBrush(accent);
        p.setPen(QPen(Qt::white, 2));
        p.drawEllipse(c, 6, 6);
    }

    const QFont font = dotFont();
    p.setFont(font);
    for (const FocusMarker& m : markers) {
        const bool hovered = m_hoveredMarkerID == m.id;
        const QString label = markerLabel(m.indices);
        const QSizeF s = dotSize(label, font);
        const QRectF r(m.displayCenter.x - s.width() / 2, m.displayCenter.y - s.height() / 2, s.width(), s.height());
        p.setOpacity(hovered || m.isNeighbor ? 1.0 : 0.75);
        QPainterPath capsule;
        capsule.addRoundedRect(r, s.height() / 2, s.height() / 2);
        OrvelShadows::paint(p, capsule, ShadowStyle{QColor::fromRgbF(0, 0, 0, 0.45f), 2, 0, 1});
        p.setBrush(hovered ? QColor(Qt::white) : QColor(0, 0, 0, m.isNeighbor ? 217 : 184));
        const double lw = m.isNeighbor ? 2 : 1;
        p.setPen(hovered ? Qt::NoPen : QPen(QColor(255, 255, 255, m.isNeighbor ? 255 : 179), lw));
        p.drawRoundedRect(r.adjusted(lw / 2, lw / 2, -lw / 2, -lw / 2), s.height() / 2, s.height() / 2);
        p.setPen(hovered ? Qt::black : Qt::white);
        OrvelLabel::drawTabular(p, r, Qt::AlignCenter, label);
        // Put back before the next dot, and so that the border after the loop is drawn at full
        // strength.
        p.setOpacity(1);
    }

    // The border is drawn unclipped, so the rounded clip does not trim its outer edge.
    p.setClipping(false);
    p.setPen(QPen(QColor(255, 255, 255, 38), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(f.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

std::optional<ZoomTargetPickerGeometry::FocusMarker> ZoomTargetPickerView::markerAt(QPointF pos) const
{
    const auto all = markers();
    // Backwards through the painting order, so where hit areas overlap the dot on top wins.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (dotHitRect(*it).contains(pos))
            return *it;
    }
    return std::nullopt;
}

void ZoomTargetPickerView::updateHover(QPointF pos)
{
    const auto marker = markerAt(pos);
    const auto active = activeStop();
    // Dots take precedence over the zoom area under them. The test uses the resting rectangle, as
    // mousePressEvent does, not the one being eased.
    const bool overHandle = !marker && active && toQt(zoomRect(active->target, active->scale, frameRect())).contains(pos);
    std::optional<std::string> hovered = marker ? std::optional(marker->id) : std::nullopt;
    // Mouse tracking calls this on every move; a repaint is asked for just when what is hovered
    // changes.
    if (hovered != m_hoveredMarkerID || overHandle != m_frameHovered) {
        m_hoveredMarkerID = hovered;
        m_frameHovered = overHandle;
        update();
    }
    // The cursor stays as it is while a drag is on.
    if (m_dragAnchor)
        return;
    if (marker)
        m_cursor.set(QCursor(Qt::PointingHandCursor));
    else if (overHandle)
        m_cursor.set(QCursor(Qt::OpenHandCursor));
    else
        m_cursor.clear();
}

void ZoomTargetPickerView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF pos = event->position();
    if (const auto marker = markerAt(pos)) {
        // Pressing a dot just remembers it; the choice is made on release.
        m_pressedMarkerID = marker->id;
        return;
    }
    const auto active = activeStop();
    if (active && toQt(zoomRect(active->target, active->scale, frameRect())).contains(pos)) {
        // Kept in screen coordinates, so the distance stays right if the widget moves under the
        // pointer.
        m_pressPos = event->globalPosition();
        // The target at the press stays fixed for the whole drag. Each move adds the full distance
        // from the press, so clamping and snapping do not build up from move to move.
        m_dragAnchor = active->target;
        setFocus(Qt::MouseFocusReason);
    }
}

void ZoomTargetPickerView::mouseMoveEvent(QMouseEvent* event)
{
    // Without a drag, or once the left button is up, a move is plain hovering.
    if (!m_dragAnchor || !m_pressPos || !(event->buttons() & Qt::LeftButton)) {
        updateHover(event->position());
        return;
    }
    const auto active = activeStop();
    if (!active)
        return;
    const RectD frame = frameRect();
    const QPointF t = event->globalPosition() - *m_pressPos;
    const bool snapping = !(event->modifiers() & Qt::AltModifier);
    // With a 320 wide frame at scale 2, moving 54 points right from 0.5 gives 0.66875, which snaps
    // to two thirds. Holding Alt leaves it at 0.66875.
    const auto target = dragTarget(*m_dragAnchor, {t.x(), t.y()}, {frame.width, frame.height}, active->scale, snapping);
    if (!target)
        return;
    // The target is reported, not stored: the rectangle moves when it comes back through
    // setInputs.
    if (onDragActive)
        onDragActive(*target);
    update();
}

void ZoomTargetPickerView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (m_pressedMarkerID) {
        // Copied out, because the reset on the next line destroys the stored id.
        const std::string id = *m_pressedMarkerID;
        m_pressedMarkerID.reset();
        // As with a button, letting go elsewhere cancels the choice.
        if (const auto marker = markerAt(event->position()); marker && marker->id == id)
            chooseMarker(id);
    }
    // Cleared before updateHover, which would otherwise take the drag as still running and leave
    // the cursor alone.
    m_dragAnchor.reset();
    m_pressPos.reset();
    updateHover(event->position());
    update();
}

void ZoomTargetPickerView::keyPressEvent(QKeyEvent* event)
{
    const auto active = activeStop();
    int dx = 0, dy = 0;
    switch (event->key()) {
    case Qt::Key_Left: dx = -1; break;
    case Qt::Key_Right: dx = 1; break;
    case Qt::Key_Up: dy = -1; break;
    case Qt::Key_Down: dy = 1; break;
    default: break;
    }
    // Other keys, and arrows without an active stop, go to the base class, which lets the parent
    // widget have them.
    if (!active || (dx == 0 && dy == 0)) {
        QWidget::keyPressEvent(event);
        return;
    }
    const NormalizedPoint next = nudgedTarget(active->target, dx, dy, event->modifiers() & Qt::ShiftModifier, active->scale);
    if (const auto report = onDragActive)
        report(next);
    // Spoken through the zoom area's changing value (Qt 6.4 has no announcement event).
    if (QAccessible::isActive()) {
        // Carries the reported target itself, so the spoken value does not depend on m_inputs
        // having been updated yet.
        QAccessibleValueChangeEvent changed(accessibleElement(0), zoomCenterDescription(next));
        QAccessible::updateAccessibility(&changed);
    }
    event->accept();
}

void ZoomTargetPickerView::leaveEvent(QEvent* event)
{
    // A drag may leave the widget and go on, so its cursor is kept.
    if (!m_dragAnchor)
        m_cursor.clear();
    if (m_hoveredMarkerID || m_frameHovered) {
        m_hoveredMarkerID.reset();
        m_frameHovered = false;
        update();
    }
    QWidget::leaveEvent(event);
}

void ZoomTargetPickerView::hideEvent(QHideEvent* event)
{
    m_cursor.clear();
    // A hidden picker may not see the button's release, so the drag ends here.
    m_dragAnchor.reset();
    QWidget::hideEvent(event);
}

void ZoomTargetPickerView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // The keys move the zoom area: that is what takes the focus for assistive technology.
    if (QAccessible::isActive() && activeStop()) {
        QAccessibleEvent focus(accessibleElement(0), QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }
    // The focus ring is painted from hasFocus(), so gaining or losing the focus needs a repaint.
    update();
}

void ZoomTargetPickerView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

} // namespace orvel
