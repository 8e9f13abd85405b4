/*
 * Shows the editor's timeline as a scrolling stack of lanes under one playhead and turns mouse
 * gestures into seeks, trims, reorders and GIF ranges. Painting, hit-testing and accessibility
 * each ask geometry() for a fresh snapshot of the inputs, bindings and viewport width, so they
 * agree on positions. The lane and content widgets pass events to the view's drag, hover and menu
 * methods, which write bindings or call closures; new state returns through setInputs() or
 * refresh(), both ending in relayout(). A scrub runs from beginScrub() through scrubUpdate() to
 * endScrub(), with a timer scrolling at the edges. After a zoom change, the scroll waits until the
 * content has its new width.
 */
#include "editor/RecordingTimelineView.h"

#include "design/OrvelColors.h"
#include "design/OrvelTypography.h"
#include "design/PopoverAnchorAccessibility.h"
#include "edit/LayoutTrackView.h"
#include "editor/ClipAudioPopover.h"
#include "editor/EditorMotions.h"
#include "editor/RecordingEditorRules.h"
#include "editor/ZoomKeyframeTrackView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

constexpr double knobWidth = 18;
constexpr double knobHeight = 14;
// The content is this much wider than the lanes' time area at each end, so the first moment of the
// lane sits at x = hw and the outer handles have room to be drawn.
constexpr double hw = TimelineGeometry::handleWidth;
constexpr double trackHeight = TimelineGeometry::trackHeight;
// The trim and GIF handles' pills, centred on the lane.
constexpr double pillWidth = 12;
constexpr double pillHeight = 34;

QColor black(double opacity)
{
    return QColor::fromRgbF(0, 0, 0, float(opacity));
}

QColor white(double opacity)
{
    return QColor::fromRgbF(1, 1, 1, float(opacity));
}

} // namespace

namespace {


// A clip's badges: a column 4 points in from the clip's start and the lane's top, its number and,
// for a muted clip, MUTE under it.
QFont badgeFont(double letterSpacing)
{
    // Measuring and drawing have to use the same letter spacing, or the text no longer fits its
    // badge: paintOverlays() passes 0 for the number and muteBadgeSpacing for MUTE, as the rect
    // functions below do.
    QFont f = OrvelTypography::weighted(OrvelTypography::editor().captionSmall, QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return f;
}

constexpr double badgeInset = 4;
constexpr double badgeSpacing = 3;
const QString muteBadgeText = QStringLiteral("MUTE");
constexpr double muteBadgeSpacing = 0.5;

// A badge's text padded 5 points left and right and 1 point top and bottom.
QRectF badgeRect(const QString& text, const QFont& font, double left, double top)
{
    const QFontMetricsF m(font);
    return QRectF(left, top, m.horizontalAdvance(text) + 10, m.height() + 2);
}

// The index counts from 0 and the badge from 1. The result is in the clip lane's own coordinates,
// with y = 0 at the lane's top.
QRectF numberBadgeRect(int index, double clipLeft)
{
    return badgeRect(QString::number(index + 1), badgeFont(0), clipLeft + badgeInset, badgeInset);
}

QRectF muteBadgeRect(int index, double clipLeft)
{
    // Stacked from the number badge's real bottom, so it moves along when the number's font
    // changes height.
    const double top = numberBadgeRect(index, clipLeft).bottom() + badgeSpacing;
    return badgeRect(muteBadgeText, badgeFont(muteBadgeSpacing), clipLeft + badgeInset, top);
}

} // namespace

namespace {

// A rectangle with its leading or trailing corners rounded.
QPainterPath sideRounded(const QRectF& r, double radius, bool leading)
{
    // All four corners are rounded first; uniting with a plain rectangle over the opposite half
    // then fills that half's corners in. For a leading shape 40 wide, the square part covers x +
    // 20 to x + 40.
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    QPainterPath square;
    square.addRect(leading ? r.adjusted(r.width() / 2, 0, 0, 0) : r.adjusted(0, 0, -r.width() / 2, 0));
    return path.united(square);
}

void fillRounded(QPainter& p, const QRectF& r, double radius, const QColor& colour)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, colour);
}

// QPainter centres a pen on its path, so half the line would fall outside the rectangle. The path
// moves in by that half and the radius shrinks with it: width 2 and radius 4 draw along an inset
// of 1 with radius 3. The painter's pen and brush stay changed afterwards.
void strokeInside(QPainter& p, const QRectF& r, double radius, const QColor& colour, double width)
{
    p.setPen(QPen(colour, width));
    p.setBrush(Qt::NoBrush);
    const double inset = width / 2;
    p.drawRoundedRect(r.adjusted(inset, inset, -inset, -inset), std::max(radius - inset, 0.0),
        std::max(radius - inset, 0.0));
}

void softShadow(QPainter& p, const QRectF& r, double radius, const QColor& colour, double blur, double dy)
{
    // A few widening translucent outlines stand in for a blurred shadow.
    const int steps = std::max(1, int(std::ceil(blur)));
    // The outlines lie over each other, so the shade is densest near the shape and thins outwards.
    // A blur of 2 at opacity 0.35 makes two steps, growing by 2 and then by 1, each at 0.35 / 3 *
    // 0.6 = 0.07.
    for (int i = steps; i >= 1; --i) {
        const double grow = i * blur / steps;
        fillRounded(p, r.translated(0, dy).adjusted(-grow, -grow, grow, grow), radius + grow,
            OrvelColors::withOpacity(colour, colour.alphaF() / (steps + 1) * 0.6));
    }
}

// In the clip lane's coordinates; the trim handles and the GIF range's handles share it, so both
// line up vertically.
QRectF pillRect(double centreX)
{
    return QRectF(centreX - pillWidth / 2, (trackHeight - pillHeight) / 2, pillWidth, pillHeight);
}

// The white trim handle: a 12 x 34 pill with a grip, centred in its hw x track box.
void drawTrimHandle(QPainter& p, double centreX)
{
    const QRectF pill = pillRect(centreX);
    softShadow(p, pill, 4, black(0.35), 2, 1);
    fillRounded(p, pill, 4, Qt::white);
    fillRounded(p, QRectF(centreX - 1, trackHeight / 2 - 8, 2, 16), 1, black(0.3));
}

} // namespace

namespace {

// The lane's constructor sets this object name and clipLaneFactory() looks for it.
constexpr const char* clipLaneName = "timelineClipLane";

// One tile's waveform as assistive technology meets it: a picture named "Audio waveform".
class WaveformStripAccessible : public QAccessibleInterface {
public:
    // Holds the tile's index and no rectangle: rect() looks the position up on each call, so it
    // follows zooming, trimming and reordering.
    WaveformStripAccessible(RecordingTimelineView* view, QWidget* lane, int index)
        : m_view(view)
        , m_lane(lane)
        , m_index(index)
    {
    }
    bool isValid() const override { return m_view && m_lane; }
    // A tile is painted and has no object of its own. That is why waveformStripAccessible()
    // registers the interface by id and the view's destructor deletes it by id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_lane ? m_lane->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_lane.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? QStringLiteral("Audio waveform") : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        // The clips may have changed since the interface was handed out. An index past the last
        // tile gives an empty rectangle.
        const std::vector<QRectF> strips = m_view->waveformStripRects();
        if (m_index >= int(strips.size()))
            return {};
        // Rounded outwards to whole pixels, so the reported area covers the whole tile.
        const QRect local = strips[size_t(m_index)].toAlignedRect();
        return QRect(m_lane->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::Graphic; }
    QAccessible::State state() const override
    {
        QAccessible::State st;
        st.invisible = !m_lane || !m_lane->isVisible();
        return st;
    }

private:
    // Assistive technology can keep the interface after the widgets are gone. The guarded pointers
    // turn null then and isValid() reports it.
    QPointer<RecordingTimelineView> m_view;
    QPointer<QWidget> m_lane;
    int m_index;
};

// The clip lane: its child widgets, then a waveform strip per tile.
class ClipLaneAccessible : public QAccessibleWidget {
public:
    ClipLaneAccessible(QWidget* lane, RecordingTimelineView* view)
        : QAccessibleWidget(lane)
        , m_view(view)
    {
    }
    int childCount() const override { return QAccessibleWidget::childCount() + strips(); }
    QAccessibleInterface* child(int index) const override
    {
        // The widget children keep their indices and the strips follow them: with 2 child widgets
        // and 3 strips, indices 2 to 4 are strips 0 to 2.
        const int widgets = QAccessibleWidget::childCount();
        if (index < widgets)
            return QAccessibleWidget::child(index);
        if (index - widgets >= strips())
            return nullptr;
        return m_view->waveformStripAccessible(index - widgets);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Compares pointers, which works because waveformStripAccessible() gives back the same
        // registered interface for an index as long as that one exists. An interface made anew per
        // call would not be found here.
        for (int i = 0; i < childCount(); ++i)
            if (this->child(i) == child)
                return i;
        return -1;
    }

private:
    int strips() const { return m_view ? int(m_view->waveformStripRects().size()) : 0; }
    QPointer<RecordingTimelineView> m_view;
};

QAccessibleInterface* clipLaneFactory(const QString& className, QObject* object)
{
    // TimelineClipLaneWidget has no Q_OBJECT, so its meta-object calls it QWidget and only the
    // object name tells it from other widgets. Returning null leaves the object to the other
    // factories.
    if (className != QLatin1String("QWidget") || !object || !object->isWidgetType()
        || object->objectName() != QLatin1String(clipLaneName))
        return nullptr;
    // The view travels in a dynamic property that the lane's constructor sets; without it the cast
    // gives null and the lane gets the ordinary interface.
    auto* view = qobject_cast<RecordingTimelineView*>(object->property("timelineView").value<QObject*>());
    return view ? new ClipLaneAccessible(static_cast<QWidget*>(object), view) : nullptr;
}

} // namespace

// The clip lane: paints through the view and turns mouse events into the lane's gestures.
class TimelineClipLaneWidget : public QWidget {
public:
    explicit TimelineClipLaneWidget(RecordingTimelineView* view, QWidget* parent)
        : QWidget(parent)
        , m_view(view)
    {
        // Named before anything asks for its interface: the factory knows the lane by it.
        static const bool installed = [] {
            // The static local runs this once for the process, however many timelines are created;
            // a second installation would only add a duplicate.
            QAccessible::installFactory(clipLaneFactory);
            return true;
        }();
        Q_UNUSED(installed);
        // Set before the object name, so that once the factory recognises the lane it also finds
        // the view.
        setProperty("timelineView", QVariant::fromValue<QObject*>(view));
        setObjectName(QLatin1String(clipLaneName));
        // Without tracking, moves arrive only while a button is down, and hover() would not follow
        // the pointer.
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        m_view->paintClipLane(p);
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() != Qt::LeftButton)
            return;
        const QPointF pos = e->position();
        m_press = pos;
        // The lane's own gesture is the default; the menu button and the seam handles below
        // replace it when the press lands on one of them.
        m_mode = Mode::lane;
        auto& v = *m_view;
        const TimelineGeometry g = v.geometry();
        const double c = g.contentWidth();
        // A GIF selection takes over the whole lane, and a single clip has neither seams nor a
        // menu button.
        if (!v.gifSelection() && g.clips.size() >= 2) {
            // Menu buttons, then seam handles, win over the lane's own gesture.
            for (size_t i = 0; i < g.clips.size(); ++i) {
                // Only where the button is drawn: a tile too narrow for it has none to press.
                if (menuButtonRect(g, int(i), c).contains(pos) && menuButtonFits(g, int(i), c)
                    && (v.m_hoveredClipID == g.clips[i].id || v.m_openMenuClipID == g.clips[i].id)) {
                    // The moves and the release that follow the press then do nothing, so opening
                    // the menu neither scrubs nor selects.
                    m_mode = Mode::none;
                    v.openClipMenu(g.clips[i].id);
                    return;
                }
            }
            for (const InteriorEdgeHandle& h : g.interiorEdgeHandles(c)) {
                const double px = h.pillX(TimelineGeometry::minHandlePillSpacing);
                // A handle that is not enabled does not take the press, which falls through to the
                // lane's gesture. The first enabled one within half a handle width of the pointer
                // wins.
                if (h.enabled() && std::abs(pos.x() - px) <= hw / 2) {
                    m_mode = Mode::seam;
                    m_seam = h;
                    // A zero distance starts the drag at the press, so the clip is selected and
                    // the cursor set before the pointer moves.
                    v.seamDragChanged(h, 0);
                    return;
                }
            }
        }
        // The press itself counts as the first drag step: the playhead jumps to the pointer, or a
        // handle is picked up, without any movement.
        v.clipLaneDragChanged(pos, QPointF());
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        const QPointF pos = e->position();
        if (e->buttons() & Qt::LeftButton) {
            // The drag methods get the whole distance from the press and not the step since the
            // last move. They add it to values saved at the start, so rounding and limits do not
            // build up along the way.
            if (m_mode == Mode::lane)
                m_view->clipLaneDragChanged(pos, pos - m_press);
            else if (m_mode == Mode::seam)
                m_view->seamDragChanged(m_seam, pos.x() - m_press.x());
            // Hovering stands still during a drag; the release brings it up to date.
            return;
        }
        hover(pos);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() != Qt::LeftButton)
            return;
        const Mode mode = m_mode;
        m_mode = Mode::none;
        if (mode == Mode::lane)
            m_view->clipLaneDragEnded();
        else if (mode == Mode::seam)
            m_view->seamDragEnded();
        // The clips may have moved under the pointer during the drag, so what lies there now is
        // worked out again.
        hover(e->position());
    }
    void leaveEvent(QEvent*) override
    {
        // Clearing both hovers here also gives back the resize cursors they pushed.
        m_view->clipLaneHover(std::nullopt);
        m_view->seamHover(std::nullopt);
        // hover() sets the menu button's id only together with the clip's, so testing the clip
        // covers both.
        if (m_view->m_hoveredClipID) {
            m_view->m_hoveredClipID.reset();
            m_view->m_hoveredMenuButtonID.reset();
            update();
        }
    }

public:
    // The one source of the button's place for pressing, hovering, drawing and anchoring the
    // popover. The centre lies 15 points in from the clip's end and 15 down, less half a handle
    // width if a seam follows. For a last clip ending at x = 200 the button spans 174 to 196
    // across and 4 to 26 down.
    static QRectF menuButtonRect(const TimelineGeometry& g, int i, double c)
    {
        const int n = int(g.clips.size());
        const double x1 = g.clipEndX(i, c);
        const double inR = i < n - 1 ? hw / 2 : 0;
        return QRectF(x1 - inR - 15 - 11, 15 - 11, 22, 22);
    }
    // Needs 30 points between the seam handles' halves: the 22-point button and 4 points on either
    // side. Pressing, hovering and drawing all ask this, so a button that is not drawn cannot be
    // hit.
    static bool menuButtonFits(const TimelineGeometry& g, int i, double c)
    {
        const int n = int(g.clips.size());
        const double inL = i > 0 ? hw / 2 : 0, inR = i < n - 1 ? hw / 2 : 0;
        return g.clipEndX(i, c) - g.clipStartX(i, c) - inL - inR >= 30;
    }

private:
    void hover(QPointF pos)
    {
        auto& v = *m_view;
        v.clipLaneHover(pos.x());
        const TimelineGeometry g = v.geometry();
        const double c = g.contentWidth();
        std::optional<InteriorHandleID> seam;
        std::optional<QUuid> clipHover, buttonHover;
        if (!v.gifSelection() && g.clips.size() >= 2) {
            for (const InteriorEdgeHandle& h : g.interiorEdgeHandles(c)) {
                if (std::abs(pos.x() - h.pillX(TimelineGeometry::minHandlePillSpacing)) <= hw / 2)
                    seam = h.id;
            }
            const int n = int(g.clips.size());
            for (int i = 0; i < n; ++i) {
                // The strips that belong to the seam handles do not count as the clip, so the
                // outer ends of the first and last clips have no such inset.
                const double inL = i > 0 ? hw / 2 : 0, inR = i < n - 1 ? hw / 2 : 0;
                if (pos.x() >= g.clipStartX(i, c) + inL && pos.x() <= g.clipEndX(i, c) - inR)
                    clipHover = g.clips[size_t(i)].id;
                // Being over the button counts as being over its clip too, which keeps the button
                // drawn while the pointer is on it.
                if (menuButtonRect(g, i, c).contains(pos) && menuButtonFits(g, i, c))
                    buttonHover = clipHover = g.clips[size_t(i)].id;
            }
        }
        // Called on every move, also with no seam, as that is how the previous seam's highlight
        // and cursor end.
        v.seamHover(seam);
        // Repaints only when the tile or the button under the pointer changes, and not for each
        // pixel of movement.
        if (clipHover != v.m_hoveredClipID || buttonHover != v.m_hoveredMenuButtonID) {
            v.m_hoveredClipID = clipHover;
            v.m_hoveredMenuButtonID = buttonHover;
            update();
        }
    }

    // Decided at the press and kept until the release, so a gesture cannot change its kind
    // halfway.
    enum class Mode { none, lane, seam };
    RecordingTimelineView* m_view;
    Mode m_mode = Mode::none;
    QPointF m_press;
    // A copy from the moment of the press: the whole drag is measured against the handle as it
    // stood then, though the clips are edited meanwhile.
    InteriorEdgeHandle m_seam;
};

// The scrollable content: the lanes stacked under the playhead's headroom; the knob's drag.
class TimelineContentWidget : public QWidget {
public:
    explicit TimelineContentWidget(RecordingTimelineView* view, QWidget* parent)
        : QWidget(parent)
        , m_view(view)
    {
        setMouseTracking(true);
    }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QWidget::resizeEvent(e);
        // The scroll range and a waiting scroll both depend on the content's real width, so they
        // are dealt with once the resize has happened.
        m_view->contentWidthChanged(width());
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        // The knob sits in the headroom above the lanes and the overlay that draws it lets mouse
        // events through, so its presses arrive at this widget.
        if (e->button() == Qt::LeftButton && onKnob(e->position())) {
            m_dragging = true;
            m_view->knobDragChanged(e->position().x());
        }
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (m_dragging) {
            // This x is in content coordinates, which slide under a still pointer when the view
            // scrolls; beginScrub() turns it into a viewport position.
            m_view->knobDragChanged(e->position().x());
            return;
        }
        setKnobHover(onKnob(e->position()));
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (m_dragging && e->button() == Qt::LeftButton) {
            m_dragging = false;
            m_view->knobDragEnded();
        }
    }
    void leaveEvent(QEvent*) override { setKnobHover(false); }

private:
    bool onKnob(QPointF p) const
    {
        const double x = m_view->playheadContentX();
        // Has to match the knob's rectangle in paintPlayhead(), or the visible knob and the one
        // that can be grabbed part ways.
        const double top = TimelineGeometry::playheadHeadroom - (knobHeight + 2);
        // Four extra points on each side make the 18 x 14 knob a 26 x 22 target.
        return QRectF(x - knobWidth / 2, top, knobWidth, knobHeight).adjusted(-4, -4, 4, 4).contains(p);
    }
    void setKnobHover(bool over)
    {
        // Only a real change passes, so each pushed cursor is popped exactly once.
        if (over == m_view->m_isHoveringPlayheadKnob)
            return;
        m_view->m_isHoveringPlayheadKnob = over;
        if (over)
            m_view->pushCursor(Qt::SizeHorCursor);
        else
            m_view->popCursor();
    }

    RecordingTimelineView* m_view;
    bool m_dragging = false;
};

namespace {

class PlayheadOverlay : public QWidget {
public:
    explicit PlayheadOverlay(RecordingTimelineView* view, QWidget* parent)
        : QWidget(parent)
        , m_view(view)
    {
        // The overlay covers the whole content and lies on top; without this it would take the
        // mouse events meant for the lanes and the knob.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Painted before the playhead, which therefore stays visible across the dragged clip's
        // ghost.
        m_view->paintReorderOverlay(p);
        m_view->paintPlayhead(p);
    }

private:
    RecordingTimelineView* m_view;
};

} // namespace

RecordingTimelineView::RecordingTimelineView(QWidget* parent)
    : QWidget(parent)
{
    // A shared pointer, since the std::function below must be copyable and each copy has to read
    // the same timer.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    // Seconds since the view was made. Only differences count: how long a press was held and the
    // time between edge-scroll ticks.
    clock = [timer] { return double(timer->nsecsElapsed()) / 1e9; };
    pressedButtons = [] { return QGuiApplication::mouseButtons(); };

    // The clip menu's popover opens as a window of this view: a screen reader finds it here.
    exposeOpenPopover(this, QAccessible::Client);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // relayout() sets the content's size itself, as at higher zoom it has to be wider than the
    // viewport.
    m_scroll->setWidgetResizable(false);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    // Lets eventFilter() see the viewport's size change, on which the width of every lane depends.
    m_scroll->viewport()->installEventFilter(this);
    // No parent is needed here, as setWidget() below hands the content to the scroll area.
    m_content = new TimelineContentWidget(this, nullptr);
    m_clipLane = new TimelineClipLaneWidget(this, m_content);
    m_seamBars = std::make_unique<KeyedMotion<InteriorHandleID>>(m_clipLane, EditorMotions::seamHandle());
    m_playheadOverlay = new PlayheadOverlay(this, m_content);
    m_scroll->setWidget(m_content);
    // The bar holds whole numbers while the edge-scroll target keeps fractions. When a scroll
    // brings the bar within half a point of the target, the bar's own value takes over again.
    connect(m_scroll->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (m_edgeScrollTarget && std::abs(*m_edgeScrollTarget - scrollOffsetX()) < 0.5)
            m_edgeScrollTarget.reset();
    });

    // Waits for 350 ms without a further zoom change before pictures are generated.
    m_thumbnailRegenTimer.setSingleShot(true);
    m_thumbnailRegenTimer.setInterval(350);
    // The URL and source are read when the timer fires, the count and duration are those saved
    // when it was last scheduled.
    connect(&m_thumbnailRegenTimer, &QTimer::timeout, this, [this] {
        m_thumbnails.regenerate(m_inputs.videoURL, m_inputs.filmstripSource, m_pendingThumbnailCount,
            m_pendingThumbnailDuration);
    });
    connect(&m_thumbnails, &FilmstripThumbnails::imagesChanged, m_clipLane, qOverload<>(&QWidget::update));

    // Single shot, because each tick picks the delay to the next one: short while scrolling, long
    // while the pointer is away from the edges.
    m_edgeScrollTimer.setSingleShot(true);
    connect(&m_edgeScrollTimer, &QTimer::timeout, this, &RecordingTimelineView::edgeScrollTick);
    m_scrubXRelease.setSingleShot(true);
    // How long the playhead may stay where a scrub left it if no new playback position comes;
    // onPlaybackChanged() lets go of it earlier.
    m_scrubXRelease.setInterval(120);
    connect(&m_scrubXRelease, &QTimer::timeout, this, [this] {
        // A scrub that has begun in the meantime owns the position, so it is left alone.
        if (!m_scrub) {
            m_scrubX.reset();
            m_playheadOverlay->update();
        }
    });
    setMinimumHeight(int(trackHeight + TimelineGeometry::playheadHeadroom));
    relayout();
}

RecordingTimelineView::~RecordingTimelineView()
{
    // These interfaces belong to no QObject, so nothing removes them along with a widget; they are
    // taken out of Qt's registry by id.
    for (const unsigned id : m_waveformAccessibles)
        if (QAccessible::accessibleInterface(id))
            QAccessible::deleteAccessibleInterface(id);
    // Override cursors are application-wide. One left behind would stay on screen after the view
    // is gone.
    while (m_pushedCursors > 0)
        popCursor();
    // The callback uses this view and its clip lane. The popover is a child and is destroyed after
    // this body has run, so it must not call back by then.
    if (m_popover)
        m_popover->onClosed = nullptr;
}

void RecordingTimelineView::setBindings(Bindings bindings)
{
    m_bindings = std::move(bindings);
    // Taken over before refresh(), which would otherwise see the first zoom as a change and
    // schedule a scroll and new thumbnails.
    m_lastZoom = m_bindings.timelineZoom.get ? m_bindings.timelineZoom.value() : 1;
    refresh();
}

void RecordingTimelineView::setClosures(Closures closures)
{
    m_closures = std::move(closures);
    // The layout lane has closures of its own, so a new set has to be passed on. setLayoutModel()
    // does the same for a lane created later.
    if (m_layoutLane) {
        m_layoutLane->onBoundaryDragBegan = m_closures.onLayoutBoundaryDragBegan;
        m_layoutLane->onBoundaryDragEnded = m_closures.onLayoutBoundaryDragEnded;
        m_layoutLane->onDelete = m_closures.onDeleteLayout;
    }
}

void RecordingTimelineView::setInputs(Inputs inputs)
{
    // A missing source counts as a null id, so gaining or losing a source also shows up as a
    // change.
    const auto sourceID = [](const Inputs& i) { return i.filmstripSource ? i.filmstripSource->id : QUuid(); };
    // Both comparisons need the old inputs, so they come before the move below overwrites them.
    const bool sourceChanged = m_appeared && sourceID(inputs) != sourceID(m_inputs);
    const bool playbackChanged = m_appeared && inputs.playbackPosition != m_inputs.playbackPosition;
    m_inputs = std::move(inputs);
    refresh();
    // Covers a view that was shown before its recording's duration was known. The flag is shared
    // with showEvent(), so the first filmstrip is requested once, whichever of them comes first.
    if (m_appeared && !m_thumbnailsRequested && m_inputs.duration > 0) {
        m_thumbnailsRequested = true;
        m_thumbnails.loadIfNeeded(m_inputs.videoURL, TimelineGeometry::thumbnailCount, m_inputs.duration);
    }
    // A different source makes the present pictures wrong, so this does not wait for the zoom
    // timer. The count follows the current zoom.
    if (sourceChanged && m_inputs.duration > 0) {
        m_thumbnails.regenerate(m_inputs.videoURL, m_inputs.filmstripSource,
            FilmstripSampling::targetCount(TimelineGeometry::thumbnailCount, m_bindings.timelineZoom.value()),
            m_inputs.duration);
    }
    // Runs last, when the geometry already describes the new inputs and the playhead's x can be
    // trusted to match them.
    if (playbackChanged)
        onPlaybackChanged();
}

void RecordingTimelineView::refresh()
{
    const double zoom = m_bindings.timelineZoom.get ? m_bindings.timelineZoom.value() : 1;
    // A zoom change is noticed by comparison, whoever wrote the binding. It has to come before
    // relayout(), whose resize carries out the scroll that onZoomChanged() leaves waiting.
    if (zoom != m_lastZoom) {
        m_lastZoom = zoom;
        onZoomChanged();
    }
    // Keeps an open clip menu in step with its clip, and closes it when the clip has gone from the
    // timeline.
    if (m_popover && m_openMenuClipID) {
        const TimelineGeometry g = geometry();
        if (auto i = g.clipIndex(*m_openMenuClipID))
            m_popover->setState(g.clips[size_t(*i)].muted, g.clips[size_t(*i)].volume);
        else
            m_popover->close();
    }
    relayout();
}

void RecordingTimelineView::setLayoutModel(LayoutSegmentsModel* model)
{
    // The view owns this lane, so a new model gets a new lane; a null model just removes it.
    delete m_layoutLane;
    m_layoutLane = model ? new LayoutTrackView(model, m_content) : nullptr;
    if (m_layoutLane) {
        m_layoutLane->onBoundaryDragBegan = m_closures.onLayoutBoundaryDragBegan;
        m_layoutLane->onBoundaryDragEnded = m_closures.onLayoutBoundaryDragEnded;
        m_layoutLane->onDelete = m_closures.onDeleteLayout;
    }
    relayout();
}

void RecordingTimelineView::setZoomLane(QWidget* lane)
{
    // A lane that is replaced is hidden but not deleted, unlike the layout lane above.
    if (m_zoomLane && m_zoomLane != lane)
        m_zoomLane->hide();
    m_zoomLane = lane;
    // setParent() hides a widget, so the lane reappears only when relayout() finds that
    // showsZoomLane() holds.
    if (lane)
        lane->setParent(m_content);
    relayout();
}

TimelineGeometry RecordingTimelineView::geometry() const
{
    // A snapshot, with nothing cached between calls. A method that writes a binding and goes on
    // using its geometry must update the copy, as clipLaneDragChanged() does for the selected
    // clip.
    TimelineGeometry g;
    g.clips = m_inputs.clips;
    g.duration = m_inputs.duration;
    g.domain = m_inputs.domain;
    g.timelineZoom = m_bindings.timelineZoom.get ? m_bindings.timelineZoom.value() : 1;
    g.viewportWidth = viewportWidth();
    g.selectedClipID = m_bindings.selectedClipID.value();
    return g;
}

bool RecordingTimelineView::showsZoomLane() const
{
    if (gifSelection() || !m_zoomLane)
        return false;
    const auto keyframes = m_bindings.keyframes.value();
    // The lane shows only if it would have a bar in it. With two keyframes, neither of them
    // manual, and showAutoZoomBars off, it stays hidden; one manual keyframe brings it back.
    return std::any_of(keyframes.begin(), keyframes.end(), [&](const ZoomKeyframe& k) {
        return m_inputs.showAutoZoomBars || k.source == ZoomSource::manual;
    });
}

double RecordingTimelineView::lanesHeight() const
{
    // These conditions must stay the same as those in relayout(): the widget's height and the
    // playhead's line are both taken from here.
    return TimelineGeometry::lanesHeight(m_inputs.layoutLaneVisible && m_layoutLane && !gifSelection(),
        showsZoomLane());
}

double RecordingTimelineView::scrollOffsetX() const
{
    return m_scroll->horizontalScrollBar()->value();
}

double RecordingTimelineView::viewportWidth() const
{
    return m_scroll->viewport()->width();
}

QWidget* RecordingTimelineView::clipLane() const
{
    return m_clipLane;
}

void RecordingTimelineView::relayout()
{
    const TimelineGeometry g = geometry();
    const double c = g.contentWidth();
    const double headroom = TimelineGeometry::playheadHeadroom;
    const double height = lanesHeight() + headroom;
    // A visible scroll bar takes its height from the view's bottom. Adding it keeps the bar from
    // covering the lowest lane.
    const int scrollbar = m_scroll->horizontalScrollBar()->isVisible() ? m_scroll->horizontalScrollBar()->height() : 0;
    setFixedHeight(int(std::ceil(height)) + scrollbar);
    m_scroll->setGeometry(rect());

    double y = headroom;
    // This lane includes the handle margins on both sides. The lanes below start at x = hw and are
    // c wide, so their own x = 0 is the start of the time area.
    m_clipLane->setGeometry(0, int(y), int(std::ceil(c + 2 * hw)), int(trackHeight));
    y += trackHeight;
    if (m_layoutLane) {
        // Hidden lanes add nothing to y, so whatever follows moves up against the lane before.
        const bool visible = m_inputs.layoutLaneVisible && !gifSelection();
        m_layoutLane->setVisible(visible);
        if (visible) {
            y += TimelineGeometry::zoomTrackTopSpacing;
            m_layoutLane->setDuration(m_inputs.duration);
            m_layoutLane->setPlaybackPosition(m_inputs.playbackPosition);
            m_layoutLane->setDomain(m_inputs.domain);
            m_layoutLane->setGeometry(int(hw), int(y), int(std::max(c, 0.0)), int(TimelineGeometry::layoutTrackHeight));
            y += TimelineGeometry::layoutTrackHeight;
        }
    }
    if (m_zoomLane) {
        const bool visible = showsZoomLane();
        m_zoomLane->setVisible(visible);
        // Any widget can serve as the zoom lane; only the real track view is given the inputs, and
        // it gets them while hidden too.
        if (auto* zoom = qobject_cast<ZoomKeyframeTrackView*>(m_zoomLane.data())) {
            zoom->setDuration(m_inputs.duration);
            zoom->setDomain(m_inputs.domain);
            zoom->setShowAutoBars(m_inputs.showAutoZoomBars);
            zoom->refresh();
        }
        if (visible) {
            y += TimelineGeometry::zoomTrackTopSpacing;
            m_zoomLane->setGeometry(int(hw), int(y), int(std::max(c, 0.0)), int(TimelineGeometry::zoomTrackHeight));
        }
    }
    const QSize size(int(std::ceil(std::max(c, 0.0) + 2 * hw)), int(std::ceil(height)));
    m_playheadOverlay->setGeometry(QRect(QPoint(0, 0), size));
    // Lanes set after construction are stacked above the overlay, which would hide the playhead
    // behind them.
    m_playheadOverlay->raise();
    if (m_content->size() != size)
        m_content->resize(size); // the content-width observer runs from its resize
    else
        contentWidthChanged(size.width());
    m_clipLane->update();
    m_playheadOverlay->update();
}

void RecordingTimelineView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_scroll->setGeometry(rect());
}

bool RecordingTimelineView::eventFilter(QObject* watched, QEvent* event)
{
    // Queued because relayout() resizes the content and can make the scroll bar come or go, which
    // would interfere with the scroll area in the middle of its own resize.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        QMetaObject::invokeMethod(this, &RecordingTimelineView::relayout, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void RecordingTimelineView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first showing counts. Until then no pictures are requested, and setInputs() does
    // not react to a changed source or position.
    if (!m_appeared) {
        m_appeared = true;
        // The first filmstrip, once there is a recording to take it from.
        if (m_inputs.duration > 0) {
            m_thumbnailsRequested = true;
            m_thumbnails.loadIfNeeded(m_inputs.videoURL, TimelineGeometry::thumbnailCount, m_inputs.duration);
        }
    }
}

void RecordingTimelineView::hideEvent(QHideEvent* event)
{
    // The button's release may not reach a hidden view, and the edge-scroll timer would keep
    // seeking.
    endScrub();
    QWidget::hideEvent(event);
}

double RecordingTimelineView::now() const
{
    return clock ? clock() : 0;
}

void RecordingTimelineView::pushCursor(Qt::CursorShape shape)
{
    // Qt keeps override cursors on an application-wide stack. The count records how many of them
    // are this view's.
    QGuiApplication::setOverrideCursor(QCursor(shape));
    ++m_pushedCursors;
}

void RecordingTimelineView::popCursor()
{
    // Without this check an extra pop would take away a cursor that other code had pushed.
    if (m_pushedCursors <= 0)
        return;
    --m_pushedCursors;
    QGuiApplication::restoreOverrideCursor();
}

// MARK: scrolling

void RecordingTimelineView::scrollToOffset(double x)
{
    // The scroll bar limits the value to its current range, so after a size change the range has
    // to be updated first, as contentWidthChanged() does.
    m_scroll->horizontalScrollBar()->setValue(int(std::lround(x)));
}

void RecordingTimelineView::onZoomChanged()
{
    // revealZoom() stores its own target before it writes the zoom. That one is kept; only a zoom
    // change without a target follows the playhead.
    if (!m_pendingScrollTarget)
        m_pendingScrollTarget = PendingScroll::playhead();
    scheduleThumbnailRegeneration();
}

void RecordingTimelineView::scheduleThumbnailRegeneration()
{
    m_pendingThumbnailCount
        = FilmstripSampling::targetCount(TimelineGeometry::thumbnailCount, m_bindings.timelineZoom.value());
    // Saved together with the count, so the later generation uses a pair that belongs together.
    m_pendingThumbnailDuration = m_inputs.duration;
    if (m_inputs.duration > 0)
        m_thumbnailRegenTimer.start(); // restarts: a burst of zoom changes makes one generation
    else
        m_thumbnailRegenTimer.stop();
}

void RecordingTimelineView::contentWidthChanged(double width)
{
    const TimelineGeometry g = geometry();
    // The scroll bar's range follows the content's new size before the scroll.
    m_scroll->horizontalScrollBar()->setRange(0, int(std::max(0.0, width - viewportWidth())));
    // Waits for the width that belongs to the new zoom, as an earlier width would scroll to the
    // wrong place and use up the target. The tolerance allows for rounding up: 1200.4 becomes a
    // content 1201 wide, a difference of 0.6.
    if (m_pendingScrollTarget && std::abs(width - g.fullWidth()) < 1)
        performPendingScroll();
}

void RecordingTimelineView::performPendingScroll()
{
    if (!m_pendingScrollTarget)
        return;
    const PendingScroll target = *m_pendingScrollTarget;
    // Cleared before scrolling, so the target is used once even if the scroll leads back here.
    m_pendingScrollTarget.reset();
    const TimelineGeometry g = geometry();
    // A target with a time scrolls to that moment, one without to wherever the playhead is now.
    const double x = target.time ? g.timeX(*target.time) : playheadContentX();
    scrollToOffset(g.clampedScrollTarget(x));
}

void RecordingTimelineView::onPlaybackChanged()
{
    // The player has reported a position after the scrub ended, so the held x gives way to it.
    if (m_scrubX && !m_scrub)
        m_scrubX.reset();
    const TimelineGeometry g = geometry();
    // The view follows only while it is zoomed in, playing and not being scrubbed. It scrolls when
    // the playhead has left the visible part, so it moves in jumps and not continuously.
    if (g.effectiveZoom() > 1 && m_inputs.isPlaying && !m_scrub) {
        const double x = playheadContentX();
        if (g.playheadOutOfView(x, scrollOffsetX()))
            scrollToOffset(g.clampedScrollTarget(x));
    }
    m_playheadOverlay->update();
}

void RecordingTimelineView::revealZoom(double start, double end, int stops)
{
    if (m_closures.onRevealZoom)
        m_closures.onRevealZoom();
    const TimelineGeometry g = geometry();
    const TimelineDomain d = g.resolvedDomain();
    // The width of the time area at zoom 1: the viewport less a handle's width on either side.
    const double zoom1 = g.viewportWidth - 2 * hw;
    const double z = ZoomReveal::zoomFor(g.timelineZoom, d.collapsedOffset(start), d.collapsedOffset(end), zoom1, stops,
        m_inputs.duration);
    if (std::abs(z - g.timelineZoom) > 0.01) {
        // The new zoom changes the content's width, so scrolling now would use old positions. The
        // middle of the range is left as the target: for 4 to 6 seconds, that is 5.
        m_pendingScrollTarget = PendingScroll::at((start + end) / 2);
        m_bindings.timelineZoom.write(z);
        refresh();
        return;
    }
    const double m = (start + end) / 2;
    // The left margin, the time's share of the width without seams, and the seams before it. With
    // a content width of 1000, 20 of it seams, an offset of 0.5 and a seam offset of 10, this
    // gives hw + 490 + 10 = hw + 500.
    const double x = hw + std::max(g.contentWidth() - g.totalSeamWidth(), 0.0) * d.collapsedOffset(m) + g.seamOffset(m);
    scrollToOffset(g.clampedScrollTarget(x));
}

void RecordingTimelineView::revealTime(double t)
{
    const TimelineGeometry g = geometry();
    // Up to zoom 1 there is nothing to scroll to.
    if (g.effectiveZoom() <= 1)
        return;
    const TimelineDomain d = g.resolvedDomain();
    const double x = hw + std::max(g.contentWidth() - g.totalSeamWidth(), 0.0) * d.collapsedOffset(t) + g.seamOffset(t);
    scrollToOffset(g.clampedScrollTarget(x));
}

double RecordingTimelineView::playheadContentX() const
{
    // During a scrub, and shortly after it, the playhead follows the pointer and does not wait for
    // the player to catch up.
    if (m_scrubX)
        return *m_scrubX;
    return geometry().playheadX(m_inputs.playbackClipID, m_inputs.playbackPosition);
}

// MARK: scrubbing

void RecordingTimelineView::knobDragChanged(double x)
{
    // No bounds are passed, so the knob can go into the trimmed-away ends, where a scrub on the
    // clip lane stops at the trim handles.
    beginScrub(0, 0, true, x);
}

void RecordingTimelineView::knobDragEnded()
{
    endScrub();
}

// Runs for each move of a drag and not only for the first: it renews the pointer's position and
// bounds and leaves a running edge-scroll timer as it is.
void RecordingTimelineView::beginScrub(double lower, double upper, bool unbounded, double x)
{
    ScrubDrag scrub;
    // Stored relative to the viewport, since the content slides under a still pointer during edge
    // scrolling. A content x of 700 at offset 500 is kept as 200.
    scrub.viewportX = x - scrollOffsetX();
    // The two limits may come in either order.
    if (!unbounded)
        scrub.bounds = std::make_pair(std::min(lower, upper), std::max(lower, upper));
    m_scrub = scrub;
    // An earlier scrub's release timer must not run on into this one.
    m_scrubXRelease.stop();
    scrubUpdate();
    // Only the first move starts the ticks. Restarting them on each move would push the next tick
    // back again and again, and a pointer kept moving at the edge would not scroll.
    if (!m_edgeScrollTimer.isActive()) {
        m_edgeLastTick = now();
        m_edgeSpeed = EdgeScroll::speed(m_scrub->viewportX, viewportWidth());
        m_edgeScrollTimer.start(int(std::lround((m_edgeSpeed != 0 ? EdgeScroll::fastTick : EdgeScroll::idleTick) * 1000)));
    }
}

// Works out the time under the pointer, both for mouse moves and for edge-scroll ticks, in which
// the content moves instead of the pointer.
void RecordingTimelineView::scrubUpdate()
{
    if (!m_scrub)
        return;
    const TimelineGeometry g = geometry();
    const double w = viewportWidth();
    const double c = (w - 2 * hw) * g.effectiveZoom();
    // A pointer outside the view counts as being at its edge, so the playhead stays visible: -30
    // becomes 0.
    const double vx = std::clamp(m_scrub->viewportX, 0.0, std::max(w, 0.0));
    // The edge scroll's exact offset comes first, as the scroll bar only knows it rounded.
    double x = vx + m_edgeScrollTarget.value_or(scrollOffsetX());
    const double t = g.clipTime(x, c);
    double held = t;
    if (m_scrub->bounds) {
        // When a bound stops the time, the playhead is drawn at the bound and not under the
        // pointer. With bounds of 2 and 8, pointing at 9.5 holds 8.
        held = std::min(m_scrub->bounds->second, std::max(t, m_scrub->bounds->first));
        if (held != t)
            x = g.playheadX(std::nullopt, held, c);
    }
    m_scrubX = x;
    // Moving on past a bound, or up and down, leaves the time unchanged. The playhead is still
    // repainted, but the player gets no repeated seek.
    const bool sameTime = m_lastScrubSeekTime && *m_lastScrubSeekTime == held;
    m_lastScrubSeekTime = held;
    m_playheadOverlay->update();
    if (sameTime)
        return;
    if (m_closures.onSeek)
        m_closures.onSeek(held);
}

void RecordingTimelineView::endScrub()
{
    // Makes the call harmless without a scrub, which clipLaneDragEnded() and hideEvent() rely on,
    // as they call it in any case.
    if (!m_scrub)
        return;
    m_scrub.reset();
    // Forgotten so that the next scrub seeks even if it starts at this very time.
    m_lastScrubSeekTime.reset();
    m_edgeScrollTimer.stop();
    m_edgeScrollTarget.reset();
    // The playhead stays where the scrub left it while the player catches up.
    m_scrubXRelease.start();
}

void RecordingTimelineView::edgeScrollTick()
{
    if (!m_scrub)
        return;
    if (!(pressedButtons() & Qt::LeftButton)) {
        // The drag's end never arrived.
        endScrub();
        return;
    }
    const double t = now();
    // The step is taken from the time that really passed, so a late tick scrolls further and the
    // speed stays even.
    const double dt = t - m_edgeLastTick;
    m_edgeLastTick = t;
    if (m_edgeSpeed != 0) {
        const TimelineGeometry g = geometry();
        const double current = m_edgeScrollTarget.value_or(scrollOffsetX());
        const double next = EdgeScroll::nextOffset(current, m_edgeSpeed, dt, g.maximumScrollOffset());
        // At either end of the content the offset no longer changes, and neither does the time
        // under the pointer.
        if (next != current) {
            // Scroll first, then store the target. The bar's valueChanged handler runs inside this
            // call and drops a target within half a point: with 100.6 already stored, a bar at 101
            // would erase the fraction.
            scrollToOffset(next);
            // Keeps steps under half a point from being lost: 100.3 still shows as 100, but the
            // next step of 0.3 reaches 100.6 and moves the bar to 101.
            m_edgeScrollTarget = next;
            scrubUpdate();
        }
    }
    // scrubUpdate() calls onSeek, and what that sets off can end the scrub, so it is checked again
    // before it is read below.
    if (!m_scrub)
        return;
    m_edgeSpeed = EdgeScroll::speed(m_scrub->viewportX, viewportWidth());
    m_edgeScrollTimer.start(int(std::lround((m_edgeSpeed != 0 ? EdgeScroll::fastTick : EdgeScroll::idleTick) * 1000)));
}

// MARK: clip-lane drag

void RecordingTimelineView::clipLaneDragChanged(QPointF location, QPointF translation)
{
    const double x = location.x();
    TimelineGeometry g = geometry();
    const double c = g.contentWidth();
    // With a GIF selection the lane's gestures act on that range alone; trimming, clip selection
    // and reordering are not reached.
    if (auto range = gifSelection()) {
        const double gx0 = g.timeX(range->first), gx1 = g.timeX(range->second);
        if (!m_gifDragTarget) {
            // The target is picked by where the press was, so the distance moved since then is
            // taken off.
            const double sx = x - translation.x();
            m_gifDragTarget = g.gifDragTarget(sx, gx0, gx1);
            // The range and scale at the start stay fixed for the whole drag, and each step is
            // worked out from them and the full distance moved.
            m_gifDragAnchorStart = range->first;
            m_gifDragAnchorEnd = range->second;
            m_gifDragPPS = g.pointsPerSecond(c);
            if (*m_gifDragTarget == GifDragTarget::move)
                pushCursor(Qt::ClosedHandCursor);
            else if (*m_gifDragTarget != GifDragTarget::scrub)
                pushCursor(Qt::SizeHorCursor);
        }
        if (*m_gifDragTarget == GifDragTarget::scrub) {
            const auto [lo, hi] = g.gifBounds();
            beginScrub(lo, hi, false, x);
        } else {
            m_bindings.gifSelection.write(g.draggedGifRange(*m_gifDragTarget, m_gifDragAnchorStart, m_gifDragAnchorEnd,
                translation.x(), m_gifDragPPS));
            // The written binding does not repaint the lane by itself.
            refresh();
        }
        return;
    }

    const double trimStart = m_bindings.trimStart.value();
    const double trimEnd = m_bindings.trimEnd.value();
    if (!m_dragTarget) {
        m_dragTarget = g.outerDragTarget(x, g.timeX(trimStart, c), g.timeX(trimEnd, c));
        if (*m_dragTarget == DragTarget::scrub) {
            // A press held long enough can still become a reorder, so its start time is noted.
            m_touchDownTime = now();
            m_clipBodyDragMode.reset();
            // With several clips, a press also selects the clip under it, or whatever
            // clipIDContaining() gives for that time.
            if (g.clips.size() >= 2) {
                m_bindings.selectedClipID.write(g.clipIDContaining(g.clipTime(x, c)));
                // The snapshot was taken before the write, so it is given the new selection.
                g.selectedClipID = m_bindings.selectedClipID.value();
            }
        } else {
            pushCursor(Qt::SizeHorCursor);
            // Each step adds the whole distance to this value at the scale saved below. Starting
            // from the current trim would count the same movement more than once.
            m_outerDragStartValue = *m_dragTarget == DragTarget::startHandle ? trimStart : trimEnd;
            m_outerDragPPS = g.pointsPerSecond(c);
            if (m_closures.onTrimDragBegan)
                m_closures.onTrimDragBegan();
        }
    }
    if (*m_dragTarget == DragTarget::scrub) {
        // Decided once, at the first movement of more than 2 points. Moving 3 points after 0.1
        // seconds scrubs for the rest of the gesture; after 0.3 seconds over one of several clips
        // it picks the clip up.
        if (!m_clipBodyDragMode && (std::abs(translation.x()) > 2 || std::abs(translation.y()) > 2)) {
            const auto i = g.clipIndexAt(x, c);
            if (m_touchDownTime && now() - *m_touchDownTime >= 0.25 && g.clips.size() >= 2 && i) {
                m_clipBodyDragMode = ClipBodyDragMode::reorder;
                // The press has already started a scrub, which must stop seeking before the clip
                // is carried around.
                endScrub();
                m_reorderingClipID = g.clips[size_t(*i)].id;
                m_reorderStartClipIndex = *i;
                pushCursor(Qt::ClosedHandCursor);
            } else {
                m_clipBodyDragMode = ClipBodyDragMode::scrub;
            }
        }
        if (m_clipBodyDragMode == ClipBodyDragMode::reorder && m_reorderStartClipIndex) {
            m_reorderCursorX = x;
            // A place between clips and not a clip's index, so it can be one past the last clip.
            m_reorderTargetIndex = g.reorderInsertionIndex(x, c);
            m_clipLane->update();
            // The ghost and the marker reach beyond the clip lane.
            m_playheadOverlay->update();
            // Returning here keeps a reorder from reaching the scrub below, which would move the
            // playhead along.
            return;
        }
    }
    switch (*m_dragTarget) {
    case DragTarget::startHandle:
        // The other end is passed along as the limit for this one.
        m_bindings.trimStart.write(g.draggedTrimStart(m_outerDragStartValue, translation.x(), m_outerDragPPS, trimEnd));
        refresh();
        break;
    case DragTarget::endHandle:
        m_bindings.trimEnd.write(g.draggedTrimEnd(m_outerDragStartValue, translation.x(), m_outerDragPPS, trimStart));
        refresh();
        break;
    case DragTarget::scrub:
        // The bounds keep a scrub on the lane inside the trimmed range.
        beginScrub(trimStart, trimEnd, false, x);
        m_clipLane->update();
        break;
    }
}

void RecordingTimelineView::clipLaneDragEnded()
{
    endScrub();
    if (m_gifDragTarget) {
        // Only moving or resizing the range pushed a cursor; a scrub has none to give back.
        if (*m_gifDragTarget != GifDragTarget::scrub)
            popCursor();
        m_gifDragTarget.reset();
        return;
    }
    if (m_clipBodyDragMode == ClipBodyDragMode::reorder) {
        if (m_reorderStartClipIndex && m_reorderTargetIndex) {
            // Without a new order to apply, the closure is not called, and the clip simply drops
            // back.
            if (auto ids = geometry().reorderedIDs(*m_reorderStartClipIndex, *m_reorderTargetIndex)) {
                if (m_closures.onReorderClips)
                    m_closures.onReorderClips(*ids);
            }
        }
        endReorder();
        return;
    }
    // Read before the target is cleared, since it decides whether a cursor and the end of a trim
    // are still due.
    const bool trimmed = m_dragTarget && *m_dragTarget != DragTarget::scrub;
    m_dragTarget.reset();
    m_clipBodyDragMode.reset();
    m_touchDownTime.reset();
    if (trimmed) {
        popCursor();
        if (m_closures.onTrimDragEnded)
            m_closures.onTrimDragEnded();
    }
}

void RecordingTimelineView::endReorder()
{
    // Pairs with the closed hand pushed when the clip was picked up, so this may run only for a
    // reorder that has begun.
    popCursor();
    m_reorderingClipID.reset();
    m_reorderStartClipIndex.reset();
    m_reorderTargetIndex.reset();
    m_clipBodyDragMode.reset();
    m_touchDownTime.reset();
    m_dragTarget.reset();
    m_clipLane->update();
    m_playheadOverlay->update();
}

void RecordingTimelineView::clipLaneHover(std::optional<double> x)
{
    bool over = false;
    if (x) {
        const TimelineGeometry g = geometry();
        if (auto range = gifSelection()) {
            // The nearer of the two range edges counts, within half a handle width plus the grab
            // tolerance.
            over = std::min(std::abs(*x - g.timeX(range->second)), std::abs(*x - g.timeX(range->first)))
                <= hw / 2 + TimelineGeometry::handleGrabTolerance;
        } else {
            // Asks the same question as the drag does, so the resize cursor appears where a press
            // would pick up a trim handle.
            over = g.outerDragTarget(*x, g.timeX(m_bindings.trimStart.value()), g.timeX(m_bindings.trimEnd.value()))
                != DragTarget::scrub;
        }
    }
    // Pushes and pops happen only when entering or leaving a handle, which keeps the cursor stack
    // balanced over many moves.
    if (over && !m_isHoveringHandle) {
        m_isHoveringHandle = true;
        pushCursor(Qt::SizeHorCursor);
    } else if (!over && m_isHoveringHandle) {
        m_isHoveringHandle = false;
        popCursor();
    }
}

// MARK: seam handles

void RecordingTimelineView::setInteriorCursor(InteriorCursor state)
{
    if (state == m_interiorCursorState)
        return;
    // The old cursor goes before the new one comes, so the seams hold one pushed cursor at most,
    // also when a hover turns into a drag.
    if (m_interiorCursorState != InteriorCursor::none)
        popCursor();
    if (state != InteriorCursor::none)
        pushCursor(Qt::SizeHorCursor);
    m_interiorCursorState = state;
}

double RecordingTimelineView::seamBarOpacity(const InteriorHandleID& id) const
{
    // The bar's full strength is 0.85, so a motion value of 0.5 draws it at 0.425.
    return 0.85 * m_seamBars->value(id);
}

void RecordingTimelineView::seamHover(const std::optional<InteriorHandleID>& id)
{
    // While a seam is dragged its highlight and cursor stay, wherever the pointer strays.
    if (m_draggingInteriorHandle)
        return;
    if (id) {
        if (m_hoveredInteriorHandle != id) {
            m_hoveredInteriorHandle = id;
            setInteriorCursor(InteriorCursor::hover);
            m_seamBars->setOn(id);
        }
    } else if (m_hoveredInteriorHandle) {
        m_hoveredInteriorHandle.reset();
        setInteriorCursor(InteriorCursor::none);
        m_seamBars->setOn(std::nullopt);
    }
}

void RecordingTimelineView::seamDragChanged(const InteriorEdgeHandle& h, double dx)
{
    // A handle whose limits cross would trim its clip into its neighbour's source: it stays put.
    if (!h.enabled())
        return;
    const TimelineGeometry g = geometry();
    // True on the first call of a drag only. It selects the handle's clip and notes the edge's
    // source time, from which every later step is measured.
    if (m_draggingInteriorHandle != h.id) {
        m_draggingInteriorHandle = h.id;
        m_hoveredInteriorHandle = h.id;
        m_bindings.selectedClipID.write(h.id.clipID);
        if (auto i = g.clipIndex(h.id.clipID)) {
            const auto& clip = g.clips[size_t(*i)];
            m_interiorDragStartSourceTime = h.id.isLeading ? clip.sourceStart : clip.sourceEnd;
        }
        setInteriorCursor(InteriorCursor::drag);
        m_seamBars->setOn(h.id);
    }
    const double t = h.dragTime(m_interiorDragStartSourceTime, dx, g.pointsPerSecond(g.contentWidth()));
    // The view does not change the clip itself: the closure gets the new source time, and the
    // edited clips come back through the inputs.
    if (m_closures.onTrimInteriorEdge)
        m_closures.onTrimInteriorEdge(h.id.clipID, h.id.isLeading, t);
    m_clipLane->update();
}

void RecordingTimelineView::seamDragEnded()
{
    // Nothing is left to end if no enabled handle was picked up, so the closure is not called.
    if (!m_draggingInteriorHandle)
        return;
    m_draggingInteriorHandle.reset();
    m_hoveredInteriorHandle.reset();
    setInteriorCursor(InteriorCursor::none);
    m_seamBars->setOn(std::nullopt);
    if (m_closures.onTrimInteriorEdgeEnded)
        m_closures.onTrimInteriorEdgeEnded();
    m_clipLane->update();
}

// MARK: clip menu

void RecordingTimelineView::openClipMenu(const QUuid& clipID)
{
    const TimelineGeometry g = geometry();
    const auto i = g.clipIndex(clipID);
    if (!i)
        return;
    // Closed before the new id is stored. The old popover's onClosed compares ids, and for the
    // same clip it would otherwise clear the one just set.
    if (m_popover)
        m_popover->close();
    const auto& clip = g.clips[size_t(*i)];
    m_openMenuClipID = clipID;
    auto* popover = new ClipAudioPopover(*i + 1, clip.muted, clip.volume, this);
    m_popover = popover;
    popover->onToggleMute = [this, clipID] {
        if (m_closures.onToggleClipMute)
            m_closures.onToggleClipMute(clipID);
    };
    popover->onSetVolume = [this, clipID](double v) {
        if (m_closures.onSetClipVolume)
            m_closures.onSetClipVolume(clipID, v);
    };
    popover->onClosed = [this, clipID] {
        // A popover that closes late must not clear the id of a menu opened since for another
        // clip.
        if (m_openMenuClipID == clipID)
            m_openMenuClipID.reset();
        m_clipLane->update();
    };
    // Anchored under the clip's menu button.
    const QRectF button = TimelineClipLaneWidget::menuButtonRect(g, *i, g.contentWidth());
    // The width is needed for centring below, so the size is settled before the move.
    popover->adjustSize();
    const QPoint anchor = m_clipLane->mapToGlobal(QPoint(int(button.center().x()), int(button.bottom()) + 4));
    // Centred under the button: with the anchor at x = 300 and a popover 200 wide, its left edge
    // goes to 200.
    popover->move(anchor.x() - popover->width() / 2, anchor.y());
    popover->show();
    m_clipLane->update();
}

// MARK: drawing

void RecordingTimelineView::paintStrip(QPainter& p, const EditIntent::Clip& clip, double x, double tw) const
{
    const TimelineGeometry g = geometry();
    const double span = g.span();
    const double a = m_inputs.duration;
    // The width the whole recording would have at this scale; the clip is a window onto it. With a
    // duration and span of 60 and tw of 600, a clip from 10 to 25 gives full = 600, x0 = 100 and v
    // = 150.
    const double full = tw * a / span;
    const double x0 = a > 0 ? tw * clip.sourceStart / span : 0;
    const double v = a > 0 ? tw * (clip.sourceEnd - clip.sourceStart) / span : 0;
    if (v <= 0)
        return;
    const QRectF frame(x, 0, v, trackHeight);
    QPainterPath clipPath;
    clipPath.addRoundedRect(frame, 4, 4);
    p.save();
    // Intersected with the clipping already set, and undone by the restore at the end.
    p.setClipPath(clipPath, Qt::IntersectClip);
    const QList<QImage>& images = m_thumbnails.images();
    if (m_thumbnails.isLoaded() && !images.isEmpty()) {
        const QImage& first = images.first();
        const double aspect = first.height() > 1 ? double(first.width()) / first.height() : first.width();
        const FilmstripTiling tiling = FilmstripTiling::make(full, int(images.size()), aspect, trackHeight);
        // Tiles are laid out over the whole recording and not per clip, so trimming or splitting
        // uncovers or hides pictures without shifting them.
        const double tile = full / tiling.tileCount;
        // Only the tiles inside the clip's window are drawn.
        const int j0 = std::max(0, int(std::floor(x0 / tile)));
        // With tiles 50 wide, x0 = 100 and v = 150, tiles 2 to 5 are drawn; tile 5 starts just at
        // the clip's end and is cut off by the clipping.
        const int j1 = std::min(tiling.tileCount - 1, int(std::ceil((x0 + v) / tile)));
        for (int j = j0; j <= j1; ++j) {
            const QImage& image = images[FilmstripTiling::imageIndex(j, tiling.tileCount, int(images.size()))];
            const QRectF cell(x - x0 + j * tile, 0, tile, trackHeight);
            // Fill the cell keeping the aspect ratio; the overflow is clipped.
            const double scale = std::max(cell.width() / std::max(1, image.width()), cell.height() / std::max(1, image.height()));
            const QSizeF drawn(image.width() * scale, image.height() * scale);
            p.save();
            p.setClipRect(cell, Qt::IntersectClip);
            p.drawImage(QRectF(cell.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn), image);
            p.restore();
        }
    } else {
        // A faint gradient keeps the tile visible until pictures have been loaded.
        QLinearGradient gradient(frame.topLeft(), frame.topRight());
        gradient.setColorAt(0, white(0.06));
        gradient.setColorAt(1, white(0.03));
        p.fillPath(clipPath, gradient);
    }
    // The recording's whole waveform seen through the clip's window, standing on the tile's
    // bottom edge over its pictures.
    const QRectF strip(x - x0, trackHeight - TimelineGeometry::waveformStripHeight, full,
                       TimelineGeometry::waveformStripHeight);
    // A recording without a waveform, or with no peaks, shows its pictures alone.
    if (m_inputs.waveform && !m_inputs.waveform->peaks.empty()) {
        WaveformStripView::drawBars(p, strip, m_inputs.waveform->peaks, false);
    }
    p.restore();
}

std::vector<QRectF> RecordingTimelineView::waveformStripRects() const
{
    // The tiles paintClipLane draws, each with its waveform along its bottom.
    const TimelineGeometry g = geometry();
    const double c = g.contentWidth();
    const double tw = g.timeWidth(c);
    const double span = g.span();
    const TimelineDomain d = g.resolvedDomain();
    const auto& clips = m_inputs.clips;
    std::vector<QRectF> out;
    // The width is worked out as in paintStrip(), and an empty tile is left out, as it is not
    // painted either.
    const auto add = [&](double x, double start, double end) {
        const double v = m_inputs.duration > 0 && span > 0 ? tw * (end - start) / span : 0;
        if (v > 0)
            out.emplace_back(x, trackHeight - TimelineGeometry::waveformStripHeight, v,
                             TimelineGeometry::waveformStripHeight);
    };
    // Without at least two clips, the whole domain is one tile, whatever the single clip covers.
    if (clips.size() < 2) {
        add(hw, d.start, d.end);
        return out;
    }
    // The order has to stay from lead to clips to tail, because the accessible interfaces know a
    // tile by its index. Three clips with uncovered time before them give four tiles, the first
    // being that lead.
    if (g.earliestClipStart() > d.start)
        add(hw, d.start, g.earliestClipStart());
    for (size_t i = 0; i < clips.size(); ++i)
        add(g.clipStartX(int(i), c), clips[i].sourceStart, clips[i].sourceEnd);
    if (d.end > g.latestClipEnd())
        add(g.clipEndX(int(clips.size()) - 1, c), g.latestClipEnd(), d.end);
    return out;
}

QAccessibleInterface* RecordingTimelineView::waveformStripAccessible(int index)
{
    // Zero stands for an index that has no interface yet.
    while (int(m_waveformAccessibles.size()) <= index)
        m_waveformAccessibles.push_back(0);
    unsigned& id = m_waveformAccessibles[size_t(index)];
    // Registers an interface on first use, and again if Qt has dropped the old one. Otherwise the
    // same one is returned, which ClipLaneAccessible::indexOfChild() depends on.
    if (!id || !QAccessible::accessibleInterface(id))
        id = QAccessible::registerAccessibleInterface(new WaveformStripAccessible(this, m_clipLane, index));
    return QAccessible::accessibleInterface(id);
}

void RecordingTimelineView::paintClipLane(QPainter& p)
{
    const TimelineGeometry g = geometry();
    const double c = g.contentWidth();
    const double tw = g.timeWidth(c);
    const TimelineDomain d = g.resolvedDomain();
    const auto& clips = m_inputs.clips;
    // 1. The clip row.
    if (clips.size() < 2) {
        paintStrip(p, { QUuid(), d.start, d.end, false, 1 }, hw, tw);
    } else {
        // Uncovered time before the earliest clip and after the latest, whatever the clip order.
        if (g.earliestClipStart() > d.start)
            paintStrip(p, { QUuid(), d.start, g.earliestClipStart(), false, 1 }, hw, tw);
        for (size_t i = 0; i < clips.size(); ++i)
            paintStrip(p, clips[i], g.clipStartX(int(i), c), tw);
        if (d.end > g.latestClipEnd()) {
            const EditIntent::Clip tail { QUuid(), g.latestClipEnd(), d.end, false, 1 };
            paintStrip(p, tail, g.clipEndX(int(clips.size()) - 1, c), tw);
        }
    }
    // 2. Per-clip overlays.
    if (clips.size() >= 2)
        paintOverlays(p, c);
    // 3. Dimming of the trimmed-away ends.
    const double startX = g.timeX(m_bindings.trimStart.value(), c);
    const double endX = g.timeX(m_bindings.trimEnd.value(), c);
    const double laneEnd = g.timeX(d.end, c);
    // Drawn over the overlays, so outlines and badges in the trimmed-away part darken too. An
    // untrimmed end has no width to fill and is skipped.
    if (startX > hw)
        p.fillPath(sideRounded(QRectF(hw, 0, startX - hw, trackHeight), 4, true), black(0.65));
    if (endX < laneEnd)
        p.fillPath(sideRounded(QRectF(endX, 0, laneEnd - endX, trackHeight), 4, false), black(0.65));
    // 4, 5. Outer handles.
    if (g.showsOuterHandle(true))
        drawTrimHandle(p, startX);
    if (g.showsOuterHandle(false))
        drawTrimHandle(p, endX);
    // 6. The GIF range.
    if (auto range = gifSelection()) {
        const double gx0 = g.timeX(range->first, c), gx1 = g.timeX(range->second, c);
        if (gx0 > hw)
            p.fillPath(sideRounded(QRectF(hw, 0, gx0 - hw, trackHeight), 4, true), black(0.55));
        if (gx1 < laneEnd)
            p.fillPath(sideRounded(QRectF(gx1, 0, laneEnd - gx1, trackHeight), 4, false), black(0.55));
        QPen pen(OrvelColors::tavimoBlue(), 2);
        pen.setMiterLimit(10);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Drawn 1 point inside the range for the 2-point pen: from 100 to 300 the path runs from
        // 101 to 299 and the line's outer edge meets the range exactly.
        p.drawRoundedRect(QRectF(gx0 + 1, 1, std::max(gx1 - gx0, 0.0) - 2, trackHeight - 2), 3, 3);
        for (double hx : { gx0, gx1 }) {
            const QRectF pill = pillRect(hx);
            softShadow(p, pill, 4, black(0.35), 2, 1);
            fillRounded(p, pill, 4, OrvelColors::tavimoBlue());
            fillRounded(p, QRectF(hx - 1, trackHeight / 2 - 8, 2, 16), 1, white(0.85));
        }
    }
}

void RecordingTimelineView::paintOverlays(QPainter& p, double c) const
{
    const TimelineGeometry g = geometry();
    const auto& clips = g.clips;
    const int n = int(clips.size());
    const QColor blue = OrvelColors::tavimoBlue();
    // Outlines.
    for (int i = 0; i < n; ++i) {
        const double x0 = g.clipStartX(i, c), x1 = g.clipEndX(i, c);
        const bool selected = g.selectedClipID == clips[size_t(i)].id;
        strokeInside(p, QRectF(x0, 0, std::max(x1 - x0, 0.0), trackHeight), 4, selected ? blue : white(0.15),
            selected ? 2 : 1);
    }
    // Seam handles.
    for (const InteriorEdgeHandle& h : g.interiorEdgeHandles(c)) {
        const double barOpacity = seamBarOpacity(h.id);
        const bool selected = g.selectedClipID == h.id.clipID;
        const double px = h.pillX(TimelineGeometry::minHandlePillSpacing);
        p.save();
        // The selected clip's seams get the full white handle; the others show a thin bar, and
        // only while its fade gives it some opacity.
        if (selected)
            drawTrimHandle(p, px);
        else if (barOpacity > 0)
            fillRounded(p, QRectF(px - 1.5, 4, 3, trackHeight - 8), 1.5, white(barOpacity));
        p.restore();
    }
    // Badges.
    for (int i = 0; i < n; ++i) {
        const double left = g.clipStartX(i, c);
        auto badge = [&](const QString& text, const QFont& font, const QRectF& r, const QColor& colour) {
            fillRounded(p, r, 3, black(0.6));
            p.setFont(font);
            p.setPen(colour);
            p.drawText(r, Qt::AlignCenter, text);
        };
        // The font must be the one numberBadgeRect() measures with.
        badge(QString::number(i + 1), badgeFont(0), numberBadgeRect(i, left), Qt::white);
        if (clips[size_t(i)].muted)
            badge(muteBadgeText, badgeFont(muteBadgeSpacing), muteBadgeRect(i, left), QColor::fromRgbF(1, 0.55f, 0.55f));
    }
    // Menu buttons.
    for (int i = 0; i < n; ++i) {
        const QUuid& id = clips[size_t(i)].id;
        // The same two conditions as in the lane's mousePressEvent(): the button can be pressed
        // exactly where it is drawn.
        if (!(m_hoveredClipID == id || m_openMenuClipID == id) || !TimelineClipLaneWidget::menuButtonFits(g, i, c))
            continue;
        const QRectF r = TimelineClipLaneWidget::menuButtonRect(g, i, c);
        const bool highlighted = m_hoveredMenuButtonID == id || m_openMenuClipID == id;
        fillRounded(p, r, 5, highlighted ? blue : black(0.6));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // Three dots 4.5 points apart, the middle one on the button's centre.
        for (int k = -1; k <= 1; ++k)
            p.drawEllipse(QPointF(r.center().x() + k * 4.5, r.center().y()), 1.5, 1.5);
    }
}

void RecordingTimelineView::paintReorderOverlay(QPainter& p) const
{
    // Drawn over the lanes rather than inside the clip lane, so that the marker's dots above and
    // below the lane and the ghost's shadow show whole.
    const TimelineGeometry g = geometry();
    const double c = g.contentWidth();
    const int n = int(g.clips.size());
    // The clips can change during a reorder; a start index that no longer exists draws nothing.
    if (n < 2 || !m_reorderingClipID || !m_reorderStartClipIndex || *m_reorderStartClipIndex >= n)
        return;
    const QColor blue = OrvelColors::tavimoBlue();
    p.save();
    // The overlay covers the whole content, so this moves y = 0 to the clip lane's top.
    p.translate(0, TimelineGeometry::playheadHeadroom);
    const int s = *m_reorderStartClipIndex;
    const double w = std::max(g.clipEndX(s, c) - g.clipStartX(s, c), 0.0);
    const QRectF ghost(m_reorderCursorX - w / 2, 0, w, trackHeight);
    softShadow(p, ghost, 5, black(0.35), 8, 4);
    fillRounded(p, ghost, 5, OrvelColors::withOpacity(blue, 0.45));
    strokeInside(p, ghost, 5, blue, 2);
    // Dropping a clip just before or just after itself changes nothing, so no marker is shown. For
    // clip 1 of 4, places 1 and 2 have none, while 0, 3 and 4 do.
    if (m_reorderTargetIndex && *m_reorderTargetIndex != s && *m_reorderTargetIndex != s + 1) {
        const double m = g.reorderMarkerX(*m_reorderTargetIndex, c);
        const QRectF bar(m - 2, -6, 4, trackHeight + 12);
        softShadow(p, bar, 2, OrvelColors::withOpacity(blue, 0.5), 4, 0);
        fillRounded(p, bar, 2, blue);
        p.setPen(Qt::NoPen);
        p.setBrush(blue);
        p.drawEllipse(QRectF(m - 4, -10, 8, 8));
        p.drawEllipse(QRectF(m - 4, trackHeight + 2, 8, 8));
    }
    p.restore();
}

void RecordingTimelineView::paintPlayhead(QPainter& p)
{
    const double x = playheadContentX();
    const double top = TimelineGeometry::playheadHeadroom;
    const double h = lanesHeight();
    // The dark line is wider than the blue one on top of it and leaves a rim of 0.75 points on
    // each side, so the playhead stands out against bright pictures.
    p.fillRect(QRectF(x - 1.5, top, 3, h), black(0.5));
    p.fillRect(QRectF(x - 0.75, top, 1.5, h), OrvelColors::tavimoBlue());
    // The knob, 2 points above the clip lane, with its grip of two capsules.
    const QRectF knob(x - knobWidth / 2, top - (knobHeight + 2), knobWidth, knobHeight);
    softShadow(p, knob, 4, black(0.25), 1.5, 1);
    fillRounded(p, knob, 4, OrvelColors::tavimoBlue());
    const QPointF centre = knob.center();
    // Two grips 1.5 points wide, each starting 1.25 points from the centre, which leaves a gap of
    // 2.5 between them.
    for (const double left : { centre.x() - 1.25 - 1.5, centre.x() + 1.25 })
        fillRounded(p, QRectF(left, centre.y() - 3, 1.5, 6), 0.75, white(0.9));
}

} // namespace orvel
