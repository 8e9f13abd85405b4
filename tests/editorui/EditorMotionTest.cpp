// The editor window's animations as the user sets them off: each one's duration, curve and what
// it moves, read off the running window's widgets on a motion clock the test holds; and with the
// desktop asking for less motion, each lands where it ends at once.

#include "DesktopMotionSetting.h"
#include "EditorWindowFixture.h"
#include "FakeMotionClock.h"

#include "design/OrvelMotion.h"
#include "editor/EditorToastChrome.h"
#include "editor/GifExportChrome.h"
#include "editor/ZoomInspectorView.h"
#include "editor/ZoomKeyframeTrackView.h"
#include "platform/desktop/ReducedMotion.h"
#include "stage/ArrowScrollRow.h"
#include "stage/StageBackgroundPanel.h"

#include <QToolButton>

#include <QEasingCurve>
#include <QScrollBar>


#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// The platform's curves, written out here: ease-out starts at full speed, ease-in-out is slow at
// both ends.
QEasingCurve easeOut()
{
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return c;
}

QEasingCurve easeInOut()
{
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return c;
}

// What one animation moves, as the window draws it, and between which values.
struct Property {
    const char* name;
    std::function<double()> read;
    std::function<double()> from;
    std::function<double()> to;
};

// One animation: the user's action that sets it off, when that action has taken, its duration
// and curve, and what it moves.
struct Motion {
    const char* name;
    std::function<void()> act;
    std::function<bool()> taken;
    int durationMs;
    QEasingCurve curve;
    std::vector<Property> moves;
};

std::function<double()> constant(double v)
{
    return [v] { return v; };
}

// A transition's opacity and offset on a widget as drawn: once it has ended, the widget as it is.
double appearingOpacity(const QWidget* w)
{
    const ScaleFadeEffect* e = OrvelTransition::running(w);
    return e ? e->opacity() : (w->isVisible() ? 1.0 : 0.0);
}

double appearingOffset(const QWidget* w)
{
    const ScaleFadeEffect* e = OrvelTransition::running(w);
    return e ? e->offset().y() : 0.0;
}

// The picture a widget leaves as: gone once its exit has ended.
const ScaleFadeEffect* leaving(const QWidget* w)
{
    QWidget* picture = OrvelTransition::leavingPicture(w);
    return picture ? OrvelTransition::running(picture) : nullptr;
}

// An eased value that depends on the clock alone: whether the action has taken shows in where it
// would end.
bool endsAt(FakeMotionClock& clock, double start, const Motion& m, const Property& p)
{
    const double now = clock.now;
    clock.now = start + m.durationMs / 1000.0 + 0.001;
    const bool there = std::abs(p.read() - p.to()) < 1e-3;
    clock.now = now;
    return there;
}

// Runs each motion from a fresh time on the clock: with motion, the values at 0, ¼, ½, ¾ and the
// whole of its duration follow its curve; with less motion, they are at their ends at once.
void runMotions(FakeMotionClock& clock, const std::vector<Motion>& motions, bool reduced)
{
    for (const Motion& m : motions) {
        SCOPED_TRACE(m.name);
        clock.now += 10;
        const double start = clock.now;
        m.act();
        if (::testing::Test::HasFatalFailure())
            return;
        // A value of the clock alone shows that the action has taken by where it would end.
        std::function<bool()> taken = m.taken;
        if (!taken)
            taken = [&] { return endsAt(clock, start, m, m.moves.front()); };
        ASSERT_TRUE(waitUntil(taken, 180s)) << "the action did not take";
        // Every property at each time together: a transition, once ended, is gone.
        const double d = m.durationMs / 1000.0;
        const std::vector<double> times = reduced ? std::vector<double>{0.0} : std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0};
        for (const double f : times) {
            clock.now = start + f * d + (f == 1.0 ? 0.001 : 0);
            for (const Property& p : m.moves) {
                SCOPED_TRACE(p.name);
                const double from = p.from(), to = p.to();
                const double tolerance = 0.03 * std::max(std::abs(to - from), 1e-6);
                const double expected = reduced ? to : from + (to - from) * m.curve.valueForProgress(f);
                EXPECT_TRUE(waitUntil([&] { return std::abs(p.read() - expected) <= tolerance; }, 3s))
                    << f * m.durationMs << " ms in: " << p.read() << ", not " << expected;
            }
        }
        clock.now = start + m.durationMs / 1000.0 + 0.001;
        processEvents(50ms);
    }
}

// A recording of 8 s with a zoom of 2 s and a zoom too short to show its focus point (a compact
// bar), split at 4 s: two clips with a seam.
struct MotionScene {
    OpenedRecording r{8.0};
    ZoomKeyframeTrackView* zoomLane = nullptr;

    void open()
    {
        r.eventsJson = R"({"version":3,"zoom_timings":[
            {"id":"aaaa0001","start":1.0,"end":3.0,"in":0.5,"out":0.5,"scale":2.0,"target":{"x":0.5,"y":0.5},"preset":"smooth","source":"manual"},
            {"id":"bbbb0001","start":5.6,"end":5.75,"in":0.05,"out":0.05,"scale":2.0,"target":{"x":0.5,"y":0.5},"preset":"smooth","source":"manual"}]})";
        ASSERT_TRUE(r.open());
        ASSERT_NO_FATAL_FAILURE(r.settlePaused());
        ASSERT_EQ(r.state()->keyframes().size(), 2u);
        r.state()->split(4.0);
        ASSERT_TRUE(waitUntil([&] { return r.state()->clips().size() == 2; }, 5s));
        zoomLane = r.panel->findChild<ZoomKeyframeTrackView*>();
        ASSERT_NE(zoomLane, nullptr);
        ASSERT_TRUE(waitUntil([&] { return zoomLane->isVisible() && zoomLane->displayEntries().size() == 2; }, 10s));
        processEvents(300ms);
    }

    std::optional<ZoomKeyframeTrackView::DisplayEntry> entry(const std::string& firstID) const
    {
        for (const ZoomKeyframeTrackView::DisplayEntry& e : zoomLane->displayEntries())
            if (!e.keyframes.empty() && e.keyframes.front().id == firstID)
                return e;
        return std::nullopt;
    }

    QPoint onZoomLane(const std::string& firstID, double fraction = 0.5) const
    {
        const QRectF bar = zoomLane->barRect(*entry(firstID));
        return zoomLane->mapToGlobal(QPoint(int(bar.left() + bar.width() * fraction), int(bar.center().y())));
    }

    void keyToEditor(const QString& name)
    {
        r.panel->activateWindow();
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == r.panel.get(); }, 5s));
        r.panel->view()->setFocus();
        key(name);
    }

    ZoomInspectorView* inspector() const { return r.lanes()->inspector(); }
    QuietDestructiveButton* quietDelete() const { return inspector()->findChild<QuietDestructiveButton*>(); }
    EditorToastChrome* toastChrome() const { return r.panel->view()->toastChrome(); }
};

// The animations of the timeline, the bottom bar, the inspector, the sidebar's carousel and the
// toast, in the order one session meets them.
std::vector<Motion> sessionMotions(MotionScene& s, double* toastHeight)
{
    OpenedRecording& r = s.r;
    std::vector<Motion> motions;

    {
        Motion m{"compact zoom bar hover", {}, {}, 120, easeInOut(), {}};
        m.moves.push_back({"hovered", [&s] { return s.zoomLane->compactBarHover("bbbb0001"); }, constant(0), constant(1)});
        m.act = [&s] {
            ASSERT_TRUE(s.entry("bbbb0001") && s.zoomLane->isCompact(*s.entry("bbbb0001")))
                << "the short zoom is drawn whole, " << (s.entry("bbbb0001") ? s.zoomLane->barRect(*s.entry("bbbb0001")).width() : -1);
            moveTo(s.onZoomLane("bbbb0001"));
        };
        motions.push_back(m);
    }
    {
        Motion m{"seam handle bar", {}, {}, 120, easeOut(), {}};
        auto handle = std::make_shared<InteriorEdgeHandle>();
        m.moves.push_back({"opacity", [&r, handle] { return r.timeline()->seamBarOpacity(handle->id); }, constant(0), constant(0.85)});
        m.act = [&r, handle] {
            const TimelineGeometry g = r.timeline()->geometry();
            const auto handles = g.interiorEdgeHandles(g.contentWidth());
            ASSERT_FALSE(handles.empty());
            *handle = handles.front();
            moveTo(r.onLane(handle->pillX(TimelineGeometry::minHandlePillSpacing)));
        };
        motions.push_back(m);
    }
    {
        Motion m{"Apply segment hover", {}, {}, 100, easeInOut(), {}};
        m.moves.push_back({"label opacity", [&r] { return r.bottomBar()->applyButton()->labelOpacity(); }, constant(1), constant(0.85)});
        m.act = [&r] {
            AccentSegmentButton* apply = r.bottomBar()->applyButton();
            ASSERT_TRUE(waitUntil([&] { return apply->isVisible() && apply->isEnabled(); }, 5s));
            moveTo(globalCenter(apply));
        };
        motions.push_back(m);
    }
    {
        Motion m{"carousel scroll", {}, {}, 350, easeInOut(), {}};
        auto row = std::make_shared<QPointer<ArrowScrollRow>>();
        const auto value = [row] { return double((*row)->scrollArea()->horizontalScrollBar()->value()); };
        const auto end = [row] { return double((*row)->scrollArea()->horizontalScrollBar()->maximum()); };
        m.moves.push_back({"scroll", value, constant(0), end});
        m.act = [&r, row] {
            r.state()->setShowBackgroundPanel(true);
            EditorSidebar* sidebar = r.panel->view()->sidebar();
            // A carousel whose cells do not all fit.
            ASSERT_TRUE(waitUntil([&] {
                for (ArrowScrollRow* each : sidebar->findChildren<ArrowScrollRow*>())
                    if (each->isVisible() && each->scrollArea()->horizontalScrollBar()->maximum() > 0)
                        *row = each;
                return !row->isNull();
            }, 5s)) << "every carousel's cells fit: nothing to scroll";
            ASSERT_NO_FATAL_FAILURE(bringIntoView(*row));
            clickAt(globalCenter((*row)->forwardButton()));
        };
        m.taken = [row, value, end] { return (*row)->isScrolling() || value() == end(); };
        motions.push_back(m);
    }
    {
        Motion m{"quiet delete highlight", {}, {}, 100, easeInOut(), {}};
        m.moves.push_back({"approached", [&s] { return s.quietDelete()->activeAmount(); }, constant(0), constant(1)});
        m.act = [&s, &r] {
            r.state()->setShowBackgroundPanel(false);
            clickAt(s.onZoomLane("aaaa0001", 0.3));
            ASSERT_TRUE(waitUntil([&] { return r.state()->selectedKeyframeID() == std::optional<std::string>("aaaa0001"); }, 5s));
            ASSERT_TRUE(waitUntil([&] { return s.inspector()->isVisible() && s.quietDelete() && s.quietDelete()->isVisible(); }, 5s));
            processEvents(200ms);
            moveTo(globalCenter(s.quietDelete()));
        };
        motions.push_back(m);
    }
    {
        Motion m{"inspector scroll cues", {}, {}, 150, easeOut(), {}};
        m.moves.push_back({"header line", [&s] { return s.inspector()->shownCues().headerLine; }, constant(0), constant(1)});
        m.moves.push_back({"top cue", [&s] { return s.inspector()->shownCues().top; }, constant(0), constant(1)});
        m.act = [&s] {
            // A window a little shorter than it opens, so that the inspector's content runs well
            // past its view (at the window's first height it may overrun it by a point or two,
            // too little for a scroll to count as scrolled).
            QScrollArea* area = s.inspector()->scrollArea();
            s.r.panel->resize(s.r.panel->width(), s.r.panel->height() - 80);
            ASSERT_TRUE(waitUntil([&] { return area->verticalScrollBar()->maximum() > 8; }, 5s))
                << "the inspector's content fits: " << area->verticalScrollBar()->maximum() << " to scroll";
            processEvents(200ms);
            moveTo(globalCenter(area->viewport()));
            xdotool({QStringLiteral("click"), QStringLiteral("5")});
            processEvents(100ms);
        };
        motions.push_back(m);
    }
    {
        Motion m{"toast shown", {}, {}, 200, easeOut(), {}};
        m.moves.push_back({"opacity", [&s] { return appearingOpacity(s.toastChrome()); }, constant(0), constant(1)});
        m.moves.push_back({"offset", [&s] { return appearingOffset(s.toastChrome()); },
                           [toastHeight] { return -(60 + *toastHeight); }, constant(0)});
        m.act = [&s] {
            moveTo(globalCenter(s.r.panel->view()->previewSurface()));
            ASSERT_NO_FATAL_FAILURE(s.keyToEditor(QStringLiteral("Delete")));
        };
        m.taken = [&s, toastHeight] {
            EditorToastChrome* chrome = s.toastChrome();
            if (!chrome->isVisible() || !chrome->toastWidget())
                return false;
            EXPECT_EQ(chrome->y(), 60);
            *toastHeight = chrome->height();

            return true;
        };
        motions.push_back(m);
    }
    {
        Motion m{"toast dismissed by its Undo", {}, {}, 200, easeOut(), {}};
        m.moves.push_back({"opacity", [&s] {
                               const ScaleFadeEffect* e = leaving(s.toastChrome());
                               return e ? e->opacity() : 0.0;
                           }, constant(1), constant(0)});
        m.moves.push_back({"offset", [&s, toastHeight] {
                               const ScaleFadeEffect* e = leaving(s.toastChrome());
                               return e ? e->offset().y() : -(60 + *toastHeight);
                           }, constant(0), [toastHeight] { return -(60 + *toastHeight); }});
        m.act = [&s] {
            auto* toast = qobject_cast<EditorToast*>(s.toastChrome()->toastWidget());
            ASSERT_NE(toast, nullptr);
            ASSERT_TRUE(toast->undoButton()->isVisible());
            clickAt(globalCenter(toast->undoButton()));
        };
        m.taken = [&s] { return !s.toastChrome()->isVisible() && s.r.state()->keyframes().size() == 2; };
        motions.push_back(m);
    }
    return motions;
}

} // namespace

// Each animation the user sets off in the editor runs for its duration on its curve, moving what
// it should: the timeline's compact zoom bar and seam bar, the Apply segment, the carousel, the
// quiet delete, the inspector's cues, the toast in and out; then, through Copy GIF with the edit
// applied first, the apply overlay's fade and the GIF capsules in and out; and last, opening a
// recording whose zooms cannot be read, the banner that says so coming in and, 3 s on, going.
TEST(EditorMotions, EachRunsItsDurationAndCurve)
{
    DesktopMotionSetting desktop;
    ASSERT_TRUE(desktop.owned());
    desktop.say(false);
    ASSERT_TRUE(waitUntil([] { return !ReducedMotion::shared().isOn(); }, 5s));
    FakeMotionClock clock;
    MotionScene s;
    ASSERT_NO_FATAL_FAILURE(s.open());
    double toastHeight = 0;
    ASSERT_NO_FATAL_FAILURE(runMotions(clock, sessionMotions(s, &toastHeight), false));

    OpenedRecording& r = s.r;
    RecordingEditorView* view = r.panel->view();
    RecordingEditorBottomBar* bar = r.bottomBar();
    GifExportChrome* chrome = view->gifChrome();
    std::vector<Motion> gif;
    {
        Motion m{"apply overlay", {}, {}, 200, easeInOut(), {}};
        m.moves.push_back({"opacity", [view] { return appearingOpacity(view->applyOverlay()); }, constant(0), constant(1)});
        m.act = [&] {
            ASSERT_TRUE(waitUntil([&] { return bar->gifButton()->isVisible() && bar->gifButton()->isEnabled(); }, 5s));
            clickAt(globalCenter(bar->gifButton()));
            ASSERT_TRUE(waitUntil([&] { return r.state()->gifSelection().has_value(); }, 5s));
            ASSERT_TRUE(waitUntil([&] { return bar->copyGifButton()->isVisible() && bar->copyGifButton()->isEnabled(); }, 5s));
            clickAt(globalCenter(bar->copyGifButton()));
            ASSERT_TRUE(waitUntil([&] { return bar->confirmationBox() && bar->confirmationBox()->isVisible(); }, 5s));
            QAbstractButton* first = bar->confirmationBox()->defaultButton();
            ASSERT_NE(first, nullptr);
            // Clicked once the window manager has put the question where it stays.
            QPoint place;
            int still = 0;
            ASSERT_TRUE(waitUntil([&] {
                processEvents(50ms);
                const QPoint now = globalCenter(first);
                still = now == place && first->isVisible() && !first->visibleRegion().isEmpty() ? still + 1 : 0;
                place = now;
                return still >= 4;
            }, 10s));
            clickAt(place);
        };
        m.taken = [view] { return view->applyOverlay()->isVisible(); };
        gif.push_back(m);
    }
    {
        // The export ends: its progress capsule goes out to the top edge as the success capsule
        // comes in from there.
        Motion m{"GIF capsules", {}, {}, 350, easeInOut(), {}};
        m.moves.push_back({"success opacity", [chrome] { return appearingOpacity(chrome); }, constant(0), constant(1)});
        m.moves.push_back({"success offset", [chrome] { return appearingOffset(chrome); },
                           [chrome] { return -(60.0 + chrome->height()); }, constant(0)});
        m.moves.push_back({"progress opacity", [chrome] {
                               const ScaleFadeEffect* e = leaving(chrome);
                               return e ? e->opacity() : 0.0;
                           }, constant(1), constant(0)});
        m.act = [] {};
        m.taken = [chrome] { return chrome->capsule() == GifExportChrome::Capsule::success && leaving(chrome); };
        gif.push_back(m);
    }
    ASSERT_NO_FATAL_FAILURE(runMotions(clock, gif, false));
    EXPECT_EQ(view->gifExportSuccess(), std::optional<QString>(QStringLiteral("GIF copied to clipboard")));

    // A recording whose zoom list holds nothing readable opens with the banner coming in.
    OpenedRecording broken(4.0);
    broken.eventsJson = R"({"version":3,"zoom_timings":[{"unreadable":true}]})";
    std::vector<Motion> banner;
    {
        Motion m{"zoom-error banner", {}, {}, 350, easeInOut(), {}};
        const auto widget = [&broken] { return broken.panel->view()->zoomBanner(); };
        m.moves.push_back({"opacity", [widget] { return appearingOpacity(widget()); }, constant(0), constant(1)});
        m.moves.push_back({"offset", [widget] { return appearingOffset(widget()); },
                           [widget] { return -double(widget()->y() + widget()->height()); }, constant(0)});
        m.act = [&broken] { ASSERT_TRUE(broken.open()); };
        m.taken = [&broken] {
            return broken.panel && broken.panel->view()->zoomBannerShown() && OrvelTransition::running(broken.panel->view()->zoomBanner());
        };
        banner.push_back(m);
    }
    {
        // 3 s later it goes back out to the top edge.
        Motion m{"zoom-error banner leaves", {}, {}, 350, easeInOut(), {}};
        const auto widget = [&broken] { return broken.panel->view()->zoomBanner(); };
        const auto far = std::make_shared<double>(0);
        m.moves.push_back({"opacity", [widget] {
                               const ScaleFadeEffect* e = leaving(widget());
                               return e ? e->opacity() : 0.0;
                           }, constant(1), constant(0)});
        m.moves.push_back({"offset", [widget, far] {
                               const ScaleFadeEffect* e = leaving(widget());
                               return e ? e->offset().y() : *far;
                           }, constant(0), [far] { return *far; }});
        m.act = [] {};
        m.taken = [widget, far] {
            *far = -double(widget()->y() + widget()->height());
            return !widget()->isVisible() && leaving(widget());
        };
        banner.push_back(m);
    }
    ASSERT_NO_FATAL_FAILURE(runMotions(clock, banner, false));
}

// With the desktop asking for less motion, every one of the session's animations lands where it
// ends the moment the user sets it off.
TEST(EditorMotions, LessMotionLandsEachAtItsEndAtOnce)
{
    DesktopMotionSetting desktop;
    ASSERT_TRUE(desktop.owned());
    desktop.say(true);
    ASSERT_TRUE(waitUntil([] { return ReducedMotion::shared().isOn(); }, 5s)) << "the desktop's setting never arrived";
    const auto restore = qScopeGuard([&] {
        desktop.say(false);
        waitUntil([] { return !ReducedMotion::shared().isOn(); }, 5s);
    });
    FakeMotionClock clock;
    MotionScene s;
    ASSERT_NO_FATAL_FAILURE(s.open());
    double toastHeight = 0;
    ASSERT_NO_FATAL_FAILURE(runMotions(clock, sessionMotions(s, &toastHeight), true));
}
