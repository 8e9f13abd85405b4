// Writes PNGs of the zoom lane (bars, selection, each menu), the zoom inspector (one and three
// focus points, a refusal, scroll cues) and the target picker (dots, pan path, a snapping guide),
// light and dark, for a person to look at:
//   zoom_screenshots <output folder>
// Run on an X display (scripts/screenshots.sh zoom).

#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"
#include "editor/ZoomInspectorView.h"
#include "editor/ZoomKeyframeTrackView.h"
#include "editor/ZoomTargetPickerView.h"

#include "ScreenshotSupport.h"

#include <QApplication>
#include <QThread>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace orvel;
using shots::settle;

namespace {

// Leaves the widget shown, so a caller can change its state and shoot again. Focus is dropped
// after the pause, since it may arrive only once the window is active. A picture that needs focus
// cannot be taken through here.
void shoot(QWidget* w, const QString& name)
{
    w->show();
    settle(150);
    // No control is approached in these shots: drop the focus a new window hands its first one.
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    shots::save(shots::grabWidget(w, 50), name);
}

// Times are seconds, and the target is a fraction of the canvas from 0 to 1, so the default {0.5,
// 0.5} is its centre.
ZoomKeyframe kf(const char* id, double start, double end, double in, double out, ZoomSource source,
                NormalizedPoint target = {0.5, 0.5}, double scale = 2)
{
    ZoomKeyframe k;
    k.id = id;
    k.startTime = start;
    k.endTime = end;
    k.inDuration = in;
    k.outDuration = out;
    k.source = source;
    k.target = target;
    k.scale = scale;
    return k;
}

// A plain padded window to put a lane in. The window is a value member, so it and its layout go
// away with the Host.
struct Host {
    QWidget window;
    QVBoxLayout* layout;
    // A height of 0 leaves the height to the layout.
    Host(int width, int height = 0)
    {
        layout = new QVBoxLayout(&window);
        layout->setContentsMargins(16, 16, 16, 16);
        window.setFixedWidth(width);
        if (height)
            window.setFixedHeight(height);
        QPalette pal = window.palette();
        // The colour is read once, here, so a Host must be built after main has set the scheme.
        pal.setColor(QPalette::Window, OrvelColors::windowBackground());
        window.setPalette(pal);
        window.setAutoFillBackground(true);
    }
};

// A made-up screen: a window with a title bar, a sidebar and text lines.
QImage fakeStill()
{
    // 1280 by 720 has the same 16:9 shape as the 1920 by 1080 canvas used below, so the still fits
    // it undistorted. The shapes are painted back to front, each covering what lies under it.
    QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    QLinearGradient g(0, 0, 1280, 720);
    g.setColorAt(0, QColor(58, 84, 140));
    g.setColorAt(1, QColor(120, 70, 130));
    p.fillRect(image.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(245, 246, 248));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(120, 80, 1040, 560), 12, 12);
    p.setBrush(QColor(222, 226, 232));
    p.drawRoundedRect(QRectF(120, 80, 1040, 44), 12, 12);
    p.setBrush(QColor(232, 236, 242));
    // The sidebar begins where the title bar ends, 80 + 44 = 124, and reaches the window's bottom
    // edge, 124 + 516 = 640.
    p.drawRect(QRectF(120, 124, 220, 516));
    p.setBrush(QColor(150, 160, 175));
    // The remainder gives uneven line lengths that are the same on every run: 400 for the first,
    // 691 for the fourth, 488 for the fifth. The last line starts at 160 + 8 × 48 = 544 and ends
    // at 558, just above the button.
    for (int i = 0; i < 9; ++i)
        p.drawRoundedRect(QRectF(380, 160 + i * 48, 400 + (i * 97) % 300, 14), 7, 7);
    p.setBrush(QColor(52, 120, 246));
    p.drawRoundedRect(QRectF(900, 560, 200, 48), 10, 10);
    return image;
}

// The lane's bindings point into these fields, so the state must stay where it is and outlive the
// lane.
struct LaneState {
    std::vector<ZoomKeyframe> keyframes;
    std::optional<std::string> selected;
    bool stopSelected = false;
};

// The bindings work directly on s, but a change made to s from outside shows only after refresh().
// The callbacks are empty, so deleting or adding from a menu changes nothing here. The default 60
// s leaves room after the last zoom, which ends at 52.
std::unique_ptr<ZoomKeyframeTrackView> makeLane(LaneState& s, double duration = 60)
{
    ZoomKeyframeTrackView::Inputs in;
    in.keyframes = ZoomBinding<std::vector<ZoomKeyframe>>::over(&s.keyframes);
    in.selectedID = ZoomBinding<std::optional<std::string>>::over(&s.selected);
    in.stopSelected = ZoomBinding<bool>::over(&s.stopSelected);
    in.duration = duration;
    in.onDeleteZoom = [](const std::string&) {};
    in.onDeleteFocusPoint = [](const std::string&) {};
    in.onAddFocusPoint = [](const std::string&) {};
    return std::make_unique<ZoomKeyframeTrackView>(std::move(in));
}

void shootLane(const QString& suffix)
{
    LaneState s;
    // The first three zooms overlap by 2 s each, 3–9, 7–13 and 11–17, and so form a chain. The
    // others stand apart, and the two cmp ones, 1 and 1.5 s long, are short enough to show the
    // compact bar.
    s.keyframes = {kf("auto0001", 3, 9, 1, 1, ZoomSource::autoClick), kf("auto0002", 7, 13, 1.5, 1, ZoomSource::autoClick),
                   kf("auto0003", 11, 17, 2, 1, ZoomSource::autoKeystroke), kf("man00001", 22, 30, 2, 1, ZoomSource::manual),
                   kf("cmp00001", 36, 37, 0.3, 0.3, ZoomSource::manual), kf("cmp00002", 40, 41.5, 0.4, 0.3, ZoomSource::autoClick),
                   kf("man00002", 46, 52, 3, 1, ZoomSource::manual)};
    Host host(760);
    // The lane is owned here and is also made a child of the host's window by the layout. Being
    // declared after host it is destroyed first and leaves the window's children, so it is not
    // deleted twice.
    auto lane = makeLane(s);
    host.layout->addWidget(lane.get());
    shoot(&host.window, QStringLiteral("lane") + suffix);

    // The id names the chain's middle zoom, and stopSelected puts the selection on that focus
    // point instead of the chain as a whole.
    s.selected = "auto0002";
    s.stopSelected = true;
    lane->refresh();
    shoot(&host.window, QStringLiteral("lane-chain-selected") + suffix);

    s.selected = "man00001";
    s.stopSelected = false;
    lane->refresh();
    shoot(&host.window, QStringLiteral("lane-manual-selected") + suffix);

    // Hover over the compact bar.
    s.selected.reset();
    lane->refresh();
    // Index 2 is the first compact bar, because the chain counts as one entry: chain, man00001,
    // cmp00001.
    const QRectF compact = lane->barRect(lane->displayEntries()[2]);
    const QPointF over = compact.center();
    QMouseEvent move(QEvent::MouseMove, over, lane->mapToGlobal(over), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(lane.get(), &move);
    shoot(&host.window, QStringLiteral("lane-compact-hovered") + suffix);
    QMouseEvent away(QEvent::MouseMove, QPointF(5, 15), lane->mapToGlobal(QPointF(5, 15)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    // Moving to the lane's left end, before the first zoom at 3 s, ends the hover so it does not
    // linger behind the menus.
    QApplication::sendEvent(lane.get(), &away);

    // Each menu, shown next to the lane.
    const auto positions = lane->focusPointPositions();
    // Each position picks a different menu: 33 s is the empty gap between 30 and 36, 3.4 s is in
    // the chain's first zoom, and 27 s is in the manual zoom 22–30. The bars are hit near the top
    // at y = 6, the focus point at y = 15.
    const std::pair<QString, QPointF> menus[] = {
        {QStringLiteral("menu-lane"), QPointF(lane->xForTime(33), 15)},
        {QStringLiteral("menu-chain"), QPointF(lane->xForTime(3.4), 6)},
        {QStringLiteral("menu-manual"), QPointF(lane->xForTime(27), 6)},
        {QStringLiteral("menu-compact"), compact.center()},
        {QStringLiteral("menu-focus-point"), QPointF(positions.at("auto0002"), 15)},
    };
    for (const auto& [name, pos] : menus) {
        // The caller owns the returned menu. popup() returns at once, where exec() would block
        // until the menu closed and leave no chance to grab it.
        std::unique_ptr<QMenu> menu(lane->menuAt(pos));
        menu->popup(lane->mapToGlobal(pos.toPoint()));
        shots::save(shots::grabWidget(menu.get(), 150), name + suffix);
        menu->close();
    }
}

struct InspectorState {
    std::vector<ZoomKeyframe> keyframes;
    std::optional<std::string> active;
    bool stopSelected = true;
};

// The view keeps references into s, through its bindings and onSelectStop, so s must be declared
// before the view and outlive it. The still is set by hand because there is no recording to take
// one from.
std::unique_ptr<ZoomInspectorView> makeInspector(InspectorState& s, double playhead)
{
    ZoomInspectorView::Inputs in;
    in.keyframes = ZoomBinding<std::vector<ZoomKeyframe>>::over(&s.keyframes);
    in.activeStopID = ZoomBinding<std::optional<std::string>>::over(&s.active);
    in.stopSelected = ZoomBinding<bool>::over(&s.stopSelected);
    in.canvasSize = {1920, 1080};
    in.playbackPosition = playhead;
    in.onBack = [] {};
    in.onDeleteChain = [] {};
    in.onDeleteStop = [](const std::string&) {};
    in.onSelectStop = [&s](const std::string& id) { s.active = id; };
    auto view = std::make_unique<ZoomInspectorView>(std::move(in));
    view->picker()->setThumbnail(fakeStill());
    return view;
}

void shootInspector(const QString& suffix)
{
    {
        InspectorState s;
        // The second zoom begins at 20, long after the first ends at 10, so it is no part of the
        // chain and the inspector shows a single point. The playhead at 7 is inside the first.
        s.keyframes = {kf("man00001", 4, 10, 1, 1, ZoomSource::manual, {0.3, 0.4}, 1.75),
                       kf("other001", 20, 25, 1, 1, ZoomSource::autoClick)};
        s.active = "man00001";
        auto view = makeInspector(s, 7);
        view->setFixedSize(320, 720);
        shoot(view.get(), QStringLiteral("inspector-one-point") + suffix);
    }
    {
        InspectorState s;
        // Three zooms that overlap, 2–6, 5–9 and 8.5–12, make the chain, and the one at 20 stays
        // out of it. The playhead at 7.4 is within the active middle zoom.
        s.keyframes = {kf("aaaa0001", 2, 6, 1, 0.5, ZoomSource::autoClick, {0.25, 0.3}, 2),
                       kf("bbbb0002", 5, 9, 1.5, 0.5, ZoomSource::autoClick, {0.6, 0.45}, 2.5),
                       kf("cccc0003", 8.5, 12, 1.5, 1, ZoomSource::autoClick, {0.75, 0.8}, 2),
                       kf("other001", 20, 25, 1, 1, ZoomSource::autoClick)};
        s.active = "bbbb0002";
        auto view = makeInspector(s, 7.4);
        view->setFixedSize(320, 760);
        shoot(view.get(), QStringLiteral("inspector-three-points") + suffix);
        // A refusal under the add button: the playhead sits on a focus point.
        view->setPlaybackPosition(3.1);
        // The first zoom starts at 2 and takes 1 s to zoom in, so 3.1 is only 0.1 s past the
        // moment it arrives.
        shoot(view.get(), QStringLiteral("inspector-refusal") + suffix);
        // Too short a sidebar: the scroll cues.
        view->setFixedSize(320, 420);
        shoot(view.get(), QStringLiteral("inspector-scroll-more-below") + suffix);
        // Scrolled away from the top but not to the end, so there is content to hint at in both
        // directions.
        view->scrollArea()->verticalScrollBar()->setValue(120);
        shoot(view.get(), QStringLiteral("inspector-scroll-middle") + suffix);
    }
}

void shootPicker(const QString& suffix)
{
    ZoomTargetPickerView picker;
    ZoomTargetPickerView::Inputs in;
    // The third and fourth targets differ by 0.005 and 0.01, about 2.4 by 2.7 points in a picker
    // of 480 by 270, so they share one dot. The rest are far enough apart for dots of their own.
    in.stops = {kf("aaaa0001", 2, 6, 1, 0.5, ZoomSource::autoClick, {0.25, 0.3}, 2),
                kf("bbbb0002", 5, 9, 1.5, 0.5, ZoomSource::autoClick, {0.55, 0.5}, 2.5),
                kf("cccc0003", 8.5, 12, 1.5, 1, ZoomSource::autoClick, {0.78, 0.78}, 2),
                kf("dddd0004", 11, 15, 1.5, 1, ZoomSource::autoClick, {0.785, 0.79}, 2),
                kf("eeee0005", 14, 18, 1.5, 1, ZoomSource::autoClick, {0.2, 0.75}, 3)};
    in.activeStopID = "bbbb0002";
    in.canvasSize = {1920, 1080};
    picker.setInputs(in);
    picker.setThumbnail(fakeStill());
    // The size is 16:9, like the canvas and the still.
    picker.resize(480, 270);
    shoot(&picker, QStringLiteral("picker-dots-path") + suffix);

    // Hovering the grouped dot shows both rectangles dashed.
    const auto rows = ZoomInspectorOperations::focusRows(in.stops, in.activeStopID);
    const auto markers = ZoomTargetPickerGeometry::focusMarkers(rows, in.stops, picker.frameRect());
    for (const auto& m : markers) {
        // A marker with a single member is an ordinary dot; the grouped one has at least two.
        if (m.memberIDs.size() < 2)
            continue;
        const QPointF c(m.displayCenter.x, m.displayCenter.y);
        QMouseEvent move(QEvent::MouseMove, c, picker.mapToGlobal(c), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        // The position comes from the marker geometry, not a fixed point, so the hover still lands
        // if the targets above are changed.
        QApplication::sendEvent(&picker, &move);
    }
    shoot(&picker, QStringLiteral("picker-grouped-hovered") + suffix);

    // Ends the hover, so its dashed rectangles are not in the drag picture.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&picker, &leave);
    // A drag resting 4 points from the centre line: snapped, with its guide.
    picker.onDragActive = [&](NormalizedPoint p) {
        // The picker draws from its inputs, so the dragged point has to be handed back for the dot
        // to follow. Index 1 is the active stop, bbbb0002.
        in.stops[1].target = p;
        picker.setInputs(in);
    };
    const RectD f = picker.frameRect();
    // This is the active stop's own target, {0.55, 0.5}, so the press lands on its dot.
    const QPointF start(f.width * 0.55, f.height * 0.5);
    // In a frame 480 wide the drag goes from x = 264 to 264 − 24 + 4 = 244, 4 points off the
    // centre line at 240. The 30 points downwards keep it clear of the horizontal centre line, so
    // just the vertical one takes hold.
    const QPointF end = start + QPointF(-f.width * 0.05 + 4, 30);
    QMouseEvent press(QEvent::MouseButtonPress, start, picker.mapToGlobal(start), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&picker, &press);
    QMouseEvent drag(QEvent::MouseMove, end, picker.mapToGlobal(end.toPoint()), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&picker, &drag);
    // Taken between press and release, since the guide belongs to a drag in progress.
    shoot(&picker, QStringLiteral("picker-snapping") + suffix);
    QMouseEvent release(QEvent::MouseButtonRelease, end, picker.mapToGlobal(end.toPoint()), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&picker, &release);

    // Keyboard focus on the zoom area: the white ring with its accent glow.
    picker.show();
    // A widget has focus only while its window is active, and the window system may grant that
    // late. Focus is therefore asked for again after the pause and then polled, up to 20 times 25
    // ms, about half a second. The tab reason marks it as keyboard focus.
    QApplication::setActiveWindow(&picker);
    picker.setFocus(Qt::TabFocusReason);
    settle(150);
    picker.setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 20 && !picker.hasFocus(); ++i) {
        QApplication::processEvents();
        QThread::msleep(25);
    }
    // Saved directly, because shoot() would clear the focus this picture is about.
    shots::save(shots::grabWidget(&picker, 50), QStringLiteral("picker-focused") + suffix);
    picker.hide();
}

} // namespace

// Returns 2 when no output folder is taken.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (!shots::takeFolder(argc, argv))
        return 2;
    for (auto [scheme, suffix] : {std::pair{OrvelScheme::light, QStringLiteral("-light")},
                                  std::pair{OrvelScheme::dark, QStringLiteral("-dark")}}) {
        // The override and the palette are set before the shoot functions run, as these build
        // their widgets and read colours afresh. The suffix keeps the second pass from overwriting
        // the first one's files.
        OrvelAppearance::shared().setOverride(scheme);
        QApplication::setPalette(OrvelAppearance::palette(scheme));
        shootLane(suffix);
        shootInspector(suffix);
        shootPicker(suffix);
    }
    return 0;
}
