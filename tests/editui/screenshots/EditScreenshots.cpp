// Writes PNGs of the layout lane, the layout panel (with its "All layouts" popover) and the layout
// miniatures, light and dark, for a person to look at:
//   edit_screenshots <output folder>
// Run on an X display (scripts/screenshots.sh edit).

#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"
#include "design/OrvelWindowBackground.h"
#include "edit/LayoutOptionButton.h"
#include "edit/LayoutPanelView.h"
#include "edit/LayoutTrackView.h"

#include "ScreenshotSupport.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

using namespace orvel;
using T = EditorLayoutType;

namespace {

using shots::settle;

// For pictures of one whole window; the popover and miniature pictures are composed by hand and
// saved directly.
void shoot(QWidget* w, const QString& name)
{
    shots::save(shots::grabWidget(w, 150), name);
}

EditorLayoutSegment seg(const std::string& id, double start, T type)
{
    return { id, start, type, 0, std::nullopt, std::nullopt };
}

// A window-coloured host with padding, like the editor's timeline and sidebar.
struct Host {
    QWidget window;
    QVBoxLayout* layout;
    // The palette colour is read once, here, so a host must be built after the colour scheme is
    // set. The layout belongs to the window, and widgets added to it are destroyed with the host.
    // The margins take 32 px, so a 640 px host leaves 608 for its lane.
    Host(int width)
    {
        layout = new QVBoxLayout(&window);
        layout->setContentsMargins(16, 16, 16, 16);
        window.setFixedWidth(width);
        QPalette pal = window.palette();
        pal.setColor(QPalette::Window, OrvelColors::windowBackground());
        window.setPalette(pal);
        window.setAutoFillBackground(true);
    }
};

// Each model is declared before the host whose lane points at it, so it is destroyed after that
// lane.
void shootLanes(const QString& suffix)
{
    LayoutSegmentsModel one;
    one.setSegments({ seg("aaaa0001", 0, T::pipBottomRight) });
    Host h1(640);
    auto* lane1 = new LayoutTrackView(&one);
    lane1->setDuration(60);
    h1.layout->addWidget(lane1);
    shoot(&h1.window, QStringLiteral("lane-one-segment") + suffix);

    LayoutSegmentsModel three;
    three.setSegments({ seg("aaaa0001", 0, T::spotlightScreenFull), seg("bbbb0002", 20, T::gridCameraRight),
        seg("cccc0003", 42, T::framedBottomLeft) });
    Host h3(640);
    auto* lane3 = new LayoutTrackView(&three);
    lane3->setDuration(60);
    h3.layout->addWidget(lane3);
    shoot(&h3.window, QStringLiteral("lane-three-segments") + suffix);

    three.setSelectedID(std::string("bbbb0002"));
    shoot(&h3.window, QStringLiteral("lane-three-selected") + suffix);

    // Hovering the second boundary: synthesised move over the lane.
    three.setSelectedID(std::nullopt);
    // The lane has to be shown and laid out before its cell positions can be used to place the
    // event.
    h3.window.show();
    settle(150);
    // Index 2 is the third cell, whose left edge is the second boundary; the point lies 40 px to
    // the right of that edge. No button is set on the event, so it is a hover and not a drag.
    const QPointF over(lane3->cellFrame(2).x + 40, 15);
    QMouseEvent move(QEvent::MouseMove, over, lane3->mapToGlobal(over), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(lane3, &move);
    shoot(&h3.window, QStringLiteral("lane-three-hovered") + suffix);

    // Removed time collapsed: clips [0, 20) and [35, 60); the segment at 25 starts inside the gap.
    LayoutSegmentsModel gaps;
    // The second segment's whole span, 25 to 30, falls in the removed time. The third starts there
    // too but runs on past 35, and the fourth starts 10 s after the cut.
    gaps.setSegments({ seg("aaaa0001", 0, T::pipTopLeft), seg("bbbb0002", 25, T::audioOnly),
        seg("cccc0003", 30, T::spotlightCameraFull), seg("dddd0004", 45, T::pipBottomRight) });
    gaps.setSelectedID(std::string("dddd0004"));
    Host hg(640);
    auto* laneGaps = new LayoutTrackView(&gaps);
    laneGaps->setDuration(60);
    laneGaps->setDomain(TimelineDomain(0, 60, { { 20, 35 } }));
    hg.layout->addWidget(laneGaps);
    shoot(&hg.window, QStringLiteral("lane-collapsed-gaps") + suffix);
}

// The model comes first among the members so that it outlives the host's window and the panel
// inside it.
struct PanelHost {
    LayoutSegmentsModel model;
    Host host { 300 };
    LayoutPanelView* panel;
    PanelHost(T type, bool camera, SizeD canvas, bool background = true)
    {
        // The playhead set below, at 12 s, falls in the first segment, which runs to 30 s, so the
        // type passed in is the one at the playhead.
        model.setSegments({ seg("aaaa0001", 0, type), seg("bbbb0002", 30, T::pipBottomRight) });
        panel = new LayoutPanelView(&model);
        panel->setDuration(60);
        panel->setPlaybackPosition(12);
        panel->setHasCamera(camera);
        panel->setCanvasSize(canvas);
        // An empty callback is enough, as nothing here clicks it; passing false leaves it unset
        // for the picture without a background.
        if (background)
            panel->setOnOpenBackground([] { });
        host.layout->addWidget(panel);
    }
};

// Each panel lives in its own scope, so its window is gone before the next one is built.
void shootPanels(const QString& suffix)
{
    const SizeD landscape { 1920, 1080 }, portrait { 1080, 1920 };
    {
        PanelHost p(T::pipBottomRight, true, landscape);
        shoot(&p.host.window, QStringLiteral("panel-camera-pip") + suffix);
    }
    // The type's raw value in lower case goes into the file name, which keeps these four pictures
    // apart.
    for (T t : { T::spotlightScreenFull, T::spotlightCameraFull, T::framedBottomLeft, T::audioOnly }) {
        PanelHost p(t, true, landscape);
        shoot(&p.host.window, QStringLiteral("panel-quick-") + QString::fromStdString(layouttype::rawValue(t)).toLower()
                + suffix);
    }
    {
        PanelHost p(T::spotlightScreenInset, false, landscape);
        shoot(&p.host.window, QStringLiteral("panel-no-camera") + suffix);
    }
    {
        PanelHost p(T::gridCameraRight, true, landscape, false);
        shoot(&p.host.window, QStringLiteral("panel-grid-no-background") + suffix);
    }
    {
        PanelHost p(T::pipTopLeft, true, portrait);
        shoot(&p.host.window, QStringLiteral("panel-portrait") + suffix);
    }
    // The popover, at both aspects: screenshot of the whole screen area around the panel.
    for (auto [canvas, name] : { std::pair { landscape, QStringLiteral("popover-16x9") },
             std::pair { portrait, QStringLiteral("popover-9x16") } }) {
        PanelHost p(T::framedBottomRight, true, canvas);
        p.host.window.move(40, 40);
        p.host.window.show();
        // The host gets time to appear at its place before the popover is opened, and the popover
        // gets its own wait before it is measured.
        settle(250);
        p.panel->setShowAllLayouts(true);
        settle(300);
        QWidget* pop = p.panel->allLayoutsPopover();
        // With no popover there is nothing to compose, and no picture is written for this aspect.
        if (pop) {
            // Covers both windows with 8 px to spare on each side. A host frame 300 wide at x = 40
            // and a popover 400 wide at x = 350 give an area starting at 32 and 726 wide.
            const QRect area = p.host.window.frameGeometry().united(pop->frameGeometry()).adjusted(-8, -8, 8, 8);
            QImage shot(area.size(), QImage::Format_ARGB32_Premultiplied);
            shot.fill(QColor("#3b4a6b"));
            QPainter painter(&shot);
            // A grab holds the content without the window manager's frame, so it is placed by
            // geometry() and not frameGeometry(). Subtracting the area's corner turns screen
            // positions into image positions.
            painter.drawPixmap(p.host.window.geometry().topLeft() - area.topLeft(), p.host.window.grab());
            // Drawn second, so that the popover lies over the panel where they overlap.
            painter.drawPixmap(pop->geometry().topLeft() - area.topLeft(), pop->grab());
            painter.end();
            shots::save(shot, name + suffix);
            p.panel->setShowAllLayouts(false);
        }
        p.host.window.hide();
    }
}

void shootMiniatures(const QString& suffix)
{
    for (auto [aspect, name] : { std::pair { 16.0 / 9.0, QStringLiteral("miniatures-16x9") },
             std::pair { 9.0 / 16.0, QStringLiteral("miniatures-9x16") } }) {
        // The longer side is 160 either way: 160 x 90 in landscape, 90 x 160 in portrait.
        const double w = aspect > 1 ? 160 : 90, h = w / aspect;
        // Used as an index bound for layouttype::allCases below, so that list must hold at least
        // this many.
        const int cols = 13;
        // Each cell brings a 12 px gap, with one more to close the row: 13 * 172 + 12 = 2248 by 2
        // * 102 + 12 = 216 in landscape.
        QImage image(QSize(int(cols * (w + 12) + 12), int(2 * (h + 12) + 12)), QImage::Format_ARGB32_Premultiplied);
        image.fill(OrvelColors::windowBackground());
        QPainter p(&image);
        for (int row = 0; row < 2; ++row) {
            for (int i = 0; i < cols; ++i) {
                // Faces are painted straight into the image without making a button. Both rows
                // show the same layouts; only the last flag differs, set in the second.
                LayoutOptionButton::paintFace(p, QRectF(12 + i * (w + 12), 12 + row * (h + 12), w, h),
                    layouttype::allCases[size_t(i)], row == 1);
            }
        }
        p.end();
        shots::save(image, name + suffix);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Built before the folder is read, so Qt takes its own options out of the arguments first.
    QApplication app(argc, argv);
    if (!shots::takeFolder(argc, argv))
        return 2;
    for (auto [scheme, suffix] : { std::pair { OrvelScheme::light, QStringLiteral("-light") },
             std::pair { OrvelScheme::dark, QStringLiteral("-dark") } }) {
        // Set before any host is built, because hosts read their colour on construction. The
        // suffix keeps the dark pictures from overwriting the light ones.
        OrvelAppearance::shared().setOverride(scheme);
        shootLanes(suffix);
        shootPanels(suffix);
        shootMiniatures(suffix);
    }
    return 0;
}
