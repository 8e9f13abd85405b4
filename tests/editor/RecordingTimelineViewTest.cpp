#include "design/OrvelColors.h"
#include "design/OrvelLabel.h"
#include "editor/ClipAudioPopover.h"
#include "editor/RecordingTimelineView.h"
#include "editor/ZoomEditingConnector.h"
#include "editor/ZoomKeyframeTrackView.h"
#include "platform/media/FilmstripFrameExtractor.h"
#include "platform/media/MediaComposition.h"
#include "platform/media/VideoCompositing.h"

#include "EditorModelFixture.h"
#include "MediaFixtures.h"
#include "MediaProbe.h"
#include "TestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

using namespace orvel;

namespace {

// The editor's side: the state the timeline's bindings read and write, and what it reported.
struct Editor {
    std::vector<EditIntent::Clip> clips;
    double duration = 30;
    std::optional<QUuid> selected;
    std::optional<GifRange> gif;
    double zoom = 1;
    double fakeNow = 100;
    Qt::MouseButtons buttons = Qt::LeftButton;
    std::vector<double> seeks;
    std::vector<std::vector<QUuid>> reorders;
    std::vector<std::tuple<QUuid, bool, double>> seamTrims;
    int seamEnds = 0;
    std::vector<std::pair<QUuid, double>> volumes;
    std::vector<QUuid> mutes;

    RecordingTimelineView view;

    explicit Editor(int clipCount = 3)
    {
        for (int i = 0; i < clipCount; ++i)
            clips.push_back({ QUuid::createUuid(), i * 10.0, (i + 1) * 10.0, false, 1.0 });
        view.resize(828, 120);
        view.clock = [this] { return fakeNow; };
        view.pressedButtons = [this] { return buttons; };
        RecordingTimelineView::Bindings b;
        b.trimStart = { [this] { return clips.empty() ? 0.0 : clips.front().sourceStart; },
            [this](double v) {
                if (!clips.empty())
                    clips.front().sourceStart = v;
            } };
        b.trimEnd = { [this] { return clips.empty() ? duration : clips.back().sourceEnd; },
            [this](double v) {
                if (!clips.empty())
                    clips.back().sourceEnd = v;
            } };
        b.selectedClipID = { [this] { return selected; }, [this](std::optional<QUuid> v) { selected = v; } };
        b.gifSelection = { [this] { return gif; }, [this](std::optional<GifRange> v) { gif = v; } };
        b.timelineZoom = { [this] { return zoom; }, [this](double v) { zoom = v; } };
        view.setBindings(b);
        RecordingTimelineView::Closures c;
        c.onSeek = [this](double t) { seeks.push_back(t); };
        c.onReorderClips = [this](const std::vector<QUuid>& ids) { reorders.push_back(ids); };
        c.onTrimInteriorEdge = [this](const QUuid& id, bool lead, double t) { seamTrims.emplace_back(id, lead, t); };
        c.onTrimInteriorEdgeEnded = [this] { ++seamEnds; };
        c.onSetClipVolume = [this](const QUuid& id, double v) { volumes.emplace_back(id, v); };
        c.onToggleClipMute = [this](const QUuid& id) { mutes.push_back(id); };
        view.setClosures(c);
        push();
        view.show();
        test::processEvents(std::chrono::milliseconds(50));
        push();
    }
    void push()
    {
        RecordingTimelineView::Inputs in;
        in.duration = duration;
        in.clips = clips;
        view.setInputs(in);
    }
    TimelineGeometry g() const { return view.geometry(); }
    double mid(int i) const { return (g().clipStartX(i) + g().clipEndX(i)) / 2; }
    // A press, moves and a release on the clip lane, each move after `hold` seconds.
    void drag(double from, std::vector<double> to, double hold = 0)
    {
        view.clipLaneDragChanged(QPointF(from, 20), QPointF());
        fakeNow += hold;
        for (double x : to)
            view.clipLaneDragChanged(QPointF(x, 20), QPointF(x - from, 0));
        view.clipLaneDragEnded();
        push();
    }
};

} // namespace

TEST(RecordingTimelineView, LeadingHandleDragTrimsAndPairsItsCursor)
{
    Editor e(1);
    const double pps = e.g().pointsPerSecond(e.g().contentWidth());
    const double startX = e.g().timeX(0);
    EXPECT_EQ(e.g().outerDragTarget(startX, startX, e.g().timeX(30)), DragTarget::startHandle);
    e.drag(startX, { startX + 3 * pps });
    EXPECT_NEAR(e.clips[0].sourceStart, 3, 1e-9);
    EXPECT_EQ(e.view.pushedCursorCount(), 0);
    // Far past the clip: stops half a second before its end.
    e.drag(e.g().timeX(3), { e.g().timeX(3) + 100 * pps });
    EXPECT_NEAR(e.clips[0].sourceStart, 9.5, 1e-9);
    // The trimmed single clip's playhead follows the dimmed row, not a tile at the margin.
    EXPECT_DOUBLE_EQ(e.g().playheadX(e.clips[0].id, 9.5), e.g().timeX(9.5));
    EXPECT_TRUE(e.seeks.empty());
    EXPECT_EQ(e.view.pushedCursorCount(), 0);
}

TEST(RecordingTimelineView, PressAndHoldReordersAQuickDragScrubs)
{
    Editor e;
    const QUuid a = e.clips[0].id, b = e.clips[1].id, c = e.clips[2].id;
    // Held 0.2 s before moving: a scrub, which selects the clip under the press and seeks.
    e.drag(e.mid(0), { e.mid(1) + 5 }, 0.2);
    EXPECT_TRUE(e.reorders.empty());
    EXPECT_FALSE(e.seeks.empty());
    EXPECT_EQ(e.selected, a);
    // Held 0.3 s: picks A up; released past B's midpoint.
    e.seeks.clear();
    e.view.clipLaneDragChanged(QPointF(e.mid(0), 20), QPointF());
    EXPECT_EQ(e.seeks.size(), 1u); // the press itself seeks
    e.fakeNow += 0.3;
    e.view.clipLaneDragChanged(QPointF(e.mid(0) + 3, 20), QPointF(3, 0));
    e.view.clipLaneDragChanged(QPointF(e.mid(1) + 5, 20), QPointF(e.mid(1) + 5 - e.mid(0), 0));
    EXPECT_EQ(e.view.reorderingClipID(), a);
    EXPECT_EQ(e.view.reorderTargetIndex(), 2);
    EXPECT_EQ(e.view.pushedCursorCount(), 1);
    e.view.clipLaneDragEnded();
    ASSERT_EQ(e.reorders.size(), 1u);
    EXPECT_EQ(e.reorders[0], (std::vector<QUuid> { b, a, c }));
    EXPECT_EQ(e.view.pushedCursorCount(), 0);
    EXPECT_FALSE(e.view.reorderingClipID());
    // Dropping where the order would not change reports nothing.
    e.drag(e.mid(1), { e.mid(1) + 8 }, 0.3);
    EXPECT_EQ(e.reorders.size(), 1u);
}

TEST(RecordingTimelineView, ScrubSeeksOnceAndStaysInTheTrim)
{
    Editor e;
    e.clips.back().sourceEnd = 25; // trimmed end
    e.push();
    e.view.clipLaneDragChanged(QPointF(e.mid(1), 20), QPointF());
    e.view.clipLaneDragChanged(QPointF(e.mid(1), 20), QPointF(0, 1));
    EXPECT_EQ(e.seeks.size(), 1u); // the same time is not sent twice
    const double far = e.g().clipEndX(2) + 200;
    e.view.clipLaneDragChanged(QPointF(far, 20), QPointF(far - e.mid(1), 0));
    e.view.clipLaneDragChanged(QPointF(far + 3, 20), QPointF(far + 3 - e.mid(1), 0));
    EXPECT_EQ(e.seeks.back(), 25);
    EXPECT_EQ(e.seeks.size(), 2u);
    ASSERT_TRUE(e.view.scrubX());
    EXPECT_NEAR(*e.view.scrubX(), e.g().clipEndX(2), 1e-6);
    // The button comes up without a release event: the loop's next tick ends the scrub.
    e.buttons = Qt::NoButton;
    e.fakeNow += 0.1;
    e.view.edgeScrollTick();
    EXPECT_FALSE(e.view.isScrubbing());
    EXPECT_FALSE(e.view.edgeScrollRunning());
    // The playhead lingers where the scrub left it, then returns to the player's position.
    EXPECT_TRUE(e.view.scrubX());
    EXPECT_TRUE(test::waitUntil([&] { return !e.view.scrubX(); }, std::chrono::seconds(2)));
    e.view.clipLaneDragEnded();
}

TEST(RecordingTimelineView, EdgeAutoScrollFollowsAFakeClock)
{
    Editor e;
    e.zoom = 4;
    e.view.refresh();
    test::processEvents(std::chrono::milliseconds(20));
    ASSERT_GT(e.view.scrollArea()->horizontalScrollBar()->maximum(), 0);
    e.view.scrollToOffset(0);
    const double w = e.view.viewportWidth();
    // The knob dragged 64 points past the right edge.
    e.view.knobDragChanged(w + 64);
    const size_t seeksBefore = e.seeks.size();
    e.fakeNow += 0.016;
    e.view.edgeScrollTick(); // the first tick still uses the speed it computed at the start
    const double after1 = e.view.scrollOffsetX();
    e.fakeNow += 0.016;
    e.view.edgeScrollTick();
    const double after2 = e.view.scrollOffsetX();
    EXPECT_NEAR(after2 - after1, 1600 * 0.016, 1.0);
    EXPECT_GT(e.seeks.size(), seeksBefore); // the time under the unmoved pointer is sought
    e.view.knobDragEnded();
    EXPECT_FALSE(e.view.edgeScrollRunning());
}

TEST(RecordingTimelineView, SeamHandlesTrimWithinTheirLimits)
{
    Editor e;
    e.clips[0].sourceEnd = 8;
    e.push();
    const auto handles = e.g().interiorEdgeHandles(e.g().contentWidth());
    const InteriorEdgeHandle lead = handles[1]; // clip 2's leading edge
    e.view.seamDragChanged(lead, -1e5);
    e.view.seamDragChanged(lead, 1e5);
    e.view.seamDragEnded();
    ASSERT_EQ(e.seamTrims.size(), 2u);
    EXPECT_EQ(std::get<2>(e.seamTrims[0]), 8);
    EXPECT_EQ(std::get<2>(e.seamTrims[1]), 19.5);
    EXPECT_EQ(e.seamEnds, 1);
    EXPECT_EQ(e.selected, e.clips[1].id);
    EXPECT_EQ(e.view.pushedCursorCount(), 0);

    // Clips out of source order: the handle whose limits cross reports nothing.
    std::rotate(e.clips.begin(), e.clips.begin() + 2, e.clips.end());
    e.push();
    const auto crossed = e.g().interiorEdgeHandles(e.g().contentWidth());
    ASSERT_FALSE(crossed[0].enabled());
    e.view.seamDragChanged(crossed[0], 50);
    e.view.seamDragEnded();
    EXPECT_EQ(e.seamTrims.size(), 2u);
    EXPECT_EQ(e.seamEnds, 1);
}

TEST(RecordingTimelineView, GifRangeDragsStayOrderedAfterAReorder)
{
    Editor e;
    std::swap(e.clips[0], e.clips[2]); // C, B, A
    e.gif = GifRange { 22, 26 };
    e.push();
    const double pps = e.g().pointsPerSecond(e.g().contentWidth());
    const double gx0 = e.g().timeX(22), gx1 = e.g().timeX(26);
    e.drag(gx1, { gx1 + 100 * pps });
    EXPECT_EQ(*e.gif, GifRange(22, 30));
    e.drag(e.g().timeX(22), { e.g().timeX(22) - 100 * pps });
    EXPECT_EQ(*e.gif, GifRange(20, 30));
    e.drag((gx0 + gx1) / 2 + 30, { (gx0 + gx1) / 2 + 30 - 1000 * pps });
    EXPECT_EQ(*e.gif, GifRange(0, 10));
    EXPECT_EQ(e.view.pushedCursorCount(), 0);
    // Outside the range: a scrub held between the earliest and the latest clip bounds.
    e.gif = GifRange { 4, 8 };
    e.push();
    e.drag(e.g().timeX(20), { e.g().timeX(20) + 1e4 });
    EXPECT_EQ(e.seeks.back(), 30);
    EXPECT_EQ(*e.gif, GifRange(4, 8));
    EXPECT_EQ(e.view.pushedCursorCount(), 0);
}

// The clip popover's percentage sets its digits at one advance: "11%" and "88%" put their percent
// signs in the same columns.
TEST(RecordingTimelineView, ClipPopoverPercentKeepsItsPlace)
{
    Editor e;
    e.view.openClipMenu(e.clips[1].id);
    ClipAudioPopover* popover = e.view.clipPopover();
    ASSERT_TRUE(popover);
    const auto ink = [&](double volume) {
        popover->setState(false, volume);
        test::processEvents(std::chrono::milliseconds(20));
        const QImage img = popover->percentLabel()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb ground = img.pixel(0, 0);
        int left = -1, right = -1;
        for (int x = 0; x < img.width(); ++x)
            for (int y = 0; y < img.height(); ++y)
                if (std::abs(qGray(img.pixel(x, y)) - qGray(ground)) > 60) {
                    left = left < 0 ? x : left;
                    right = x;
                    break;
                }
        return std::pair{left, right};
    };
    const auto low = ink(0.11), high = ink(0.88);
    EXPECT_EQ(popover->percentText(), QStringLiteral("88%"));
    ASSERT_GE(low.first, 0);
    EXPECT_EQ(low.second, high.second) << "the percent sign moved with the digits";
    EXPECT_NEAR(low.first, high.first, 2);
}

// A tile too narrow for its menu button has none: a press where the button would be opens no
// popover. On a tile wide enough the button under the pointer opens its clip's popover.
TEST(RecordingTimelineView, OnlyADrawnMenuButtonOpensTheClipPopover)
{
    Editor e;
    e.clips[2].sourceEnd = 21.15;  // a tile of about 30 points
    e.push();
    test::processEvents(std::chrono::milliseconds(50));
    const TimelineGeometry g = e.g();
    const double seam = TimelineGeometry::handleWidth / 2;
    // The pointer over the narrow tile, where its button would sit.
    ASSERT_LT(g.clipEndX(2) - g.clipStartX(2) - seam, 30);
    ASSERT_GE(g.clipEndX(2) - 15, g.clipStartX(2) + seam);
    QWidget* lane = e.view.clipLane();
    const auto pointer = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent m(type, at, lane->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(lane, &m);
    };
    const auto clickAt = [&](QPointF at) {
        pointer(QEvent::MouseMove, at, Qt::NoButton);
        pointer(QEvent::MouseButtonPress, at, Qt::LeftButton);
        pointer(QEvent::MouseButtonRelease, at, Qt::NoButton);
        test::processEvents(std::chrono::milliseconds(20));
    };
    clickAt(QPointF(g.clipEndX(2) - 15, 15));
    EXPECT_FALSE(e.view.openMenuClipID()) << "a press on a narrow tile opened its popover";
    clickAt(QPointF(g.clipEndX(1) - seam - 15, 15));
    EXPECT_EQ(e.view.openMenuClipID(), e.clips[1].id);
    ASSERT_TRUE(e.view.clipPopover());
    e.view.clipPopover()->close();
    test::processEvents(std::chrono::milliseconds(10));
}

TEST(RecordingTimelineView, ClipPopoverStepsAndCommitsTheSlider)
{
    Editor e;
    e.clips[1].volume = 0.5;
    e.push();
    e.view.openClipMenu(e.clips[1].id);
    ClipAudioPopover* popover = e.view.clipPopover();
    ASSERT_TRUE(popover);
    EXPECT_EQ(e.view.openMenuClipID(), e.clips[1].id);
    EXPECT_EQ(popover->percentText(), QStringLiteral("50%"));
    popover->plusButton()->click();
    ASSERT_EQ(e.volumes.size(), 1u);
    EXPECT_DOUBLE_EQ(e.volumes[0].second, 0.55);
    // The slider: the read-out follows the drag, the clip changes once at release.
    popover->dragSlider(0.6);
    popover->dragSlider(0.8);
    EXPECT_EQ(popover->percentText(), QStringLiteral("80%"));
    EXPECT_EQ(e.volumes.size(), 1u);
    popover->commitDraft();
    ASSERT_EQ(e.volumes.size(), 2u);
    EXPECT_DOUBLE_EQ(e.volumes[1].second, 0.8);
    popover->speakerButton()->click();
    EXPECT_EQ(e.mutes, std::vector<QUuid> { e.clips[1].id });
    e.clips[1].muted = true;
    e.push();
    EXPECT_EQ(popover->percentText(), QStringLiteral("—"));
    EXPECT_FALSE(popover->minusButton()->isEnabled());
    EXPECT_FALSE(popover->slider()->isVisibleTo(popover));
    popover->close();
    test::processEvents(std::chrono::milliseconds(10));
    EXPECT_FALSE(e.view.openMenuClipID());
}

// The real slider, not only its drag: an arrow key is a finished edit and reaches the clip at
// once; a press on the track moves the read-out and reaches the clip when the button comes up.
TEST(RecordingTimelineView, ClipPopoverSliderCommitsKeyStepsAndTrackPresses)
{
    Editor e;
    e.clips[1].volume = 0.5;
    e.push();
    e.view.openClipMenu(e.clips[1].id);
    ClipAudioPopover* popover = e.view.clipPopover();
    ASSERT_TRUE(popover);
    QSlider* slider = popover->slider();
    test::processEvents(std::chrono::milliseconds(20));
    ASSERT_GT(slider->width(), 20);

    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(slider, &right);
    ASSERT_EQ(e.volumes.size(), 1u) << "an arrow key moved the slider but the clip kept its volume";
    EXPECT_NEAR(e.volumes[0].second, 0.51, 1e-9);
    EXPECT_EQ(e.volumes[0].first, e.clips[1].id);
    e.clips[1].volume = e.volumes[0].second;
    e.push();
    EXPECT_EQ(popover->percentText(), QStringLiteral("51%"));

    const QPointF nearEnd(slider->width() - 3, slider->height() / 2.0);
    const auto mouse = [&](QEvent::Type type, Qt::MouseButtons buttons) {
        QMouseEvent ev(type, nearEnd, slider->mapToGlobal(nearEnd), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(slider, &ev);
    };
    mouse(QEvent::MouseButtonPress, Qt::LeftButton);
    const int pressed = slider->value();
    ASSERT_GT(pressed, 510) << "a press on the track did not move the slider";
    EXPECT_EQ(e.volumes.size(), 1u) << "the clip changed before the button came up";
    EXPECT_EQ(popover->percentText(), QStringLiteral("%1%").arg(int(std::lround(pressed / 10.0))));
    mouse(QEvent::MouseButtonRelease, Qt::NoButton);
    ASSERT_EQ(e.volumes.size(), 2u);
    EXPECT_NEAR(e.volumes[1].second, pressed / 1000.0, 1e-9);
    EXPECT_FALSE(popover->draftVolume());
    popover->close();
    test::processEvents(std::chrono::milliseconds(10));
}

// The bars stand on the strip's bottom edge, scaled to the loudest peak (never to less than
// 0.02), at least one point high and one wide, 0.5 pt apart, faint while the clip is muted. The
// strip is drawn at four pixels a point so that the half-point gaps are whole pixels.
TEST(WaveformStripView, BarsStandOnTheBottomScaledToTheLoudest)
{
    const auto draw = [](const std::vector<float>& peaks, bool muted) {
        QImage img(400, 160, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.scale(4, 4);
        WaveformStripView::drawBars(p, QRectF(0, 0, 100, 40), peaks, muted);
        p.end();
        return img;
    };
    const auto alpha = [](const QImage& img, int x, int y) { return qAlpha(img.pixel(x, y)); };
    const auto litColumns = [&](const QImage& img, int y) {
        int n = 0;
        for (int x = 0; x < img.width(); ++x)
            n += alpha(img, x, y) > 0;
        return n;
    };

    // A lone quiet peak reaches half the height: it is measured against 0.02, not itself.
    const QImage quiet = draw({ 0.01f }, false);
    EXPECT_NEAR(alpha(quiet, 200, 158), 0.7 * 255, 1.5);
    EXPECT_NEAR(alpha(quiet, 200, 82), 0.7 * 255, 1.5);
    EXPECT_EQ(alpha(quiet, 200, 77), 0);
    // The loudest peak reaches the top; muted bars are drawn at 0.28 instead of 0.7.
    const QImage loud = draw({ 0.5f, 1.0f }, true);
    EXPECT_NEAR(alpha(loud, 300, 1), 0.28 * 255, 1.5);
    EXPECT_EQ(alpha(loud, 100, 77), 0);
    EXPECT_NEAR(alpha(loud, 100, 82), 0.28 * 255, 1.5);
    // Silence still shows a one-point line along the bottom, with the gaps between the bars.
    const QImage silent = draw(std::vector<float>(4, 0.0f), false);
    EXPECT_GT(alpha(silent, 97, 158), 0);
    EXPECT_EQ(alpha(silent, 99, 158), 0);
    EXPECT_EQ(litColumns(silent, 158), 392);
    EXPECT_EQ(litColumns(silent, 150), 0);
    // 256 peaks over 100 points: each bar one point wide, so they close up into one band.
    EXPECT_EQ(litColumns(draw(std::vector<float>(256, 1.0f), false), 80), 400);
    EXPECT_EQ(litColumns(draw({}, false), 158), 0);
}

TEST(RecordingTimelineView, ZoomChangeCentresThePlayheadOnceLaidOut)
{
    Editor e;
    RecordingTimelineView::Inputs in;
    in.duration = 30;
    in.clips = e.clips;
    in.playbackPosition = 25;
    e.view.setInputs(in);
    e.zoom = 4;
    e.view.refresh();
    EXPECT_FALSE(e.view.pendingScrollTarget());
    const double x = e.g().playheadX(std::nullopt, 25);
    EXPECT_NEAR(e.view.scrollOffsetX(), e.g().clampedScrollTarget(x), 1);
    // A reveal keeps its own target through the zoom change it makes.
    e.view.revealZoom(2, 3, 1);
    EXPECT_GT(e.zoom, 4);
    EXPECT_NEAR(e.view.scrollOffsetX(), e.g().clampedScrollTarget(e.g().timeX(2.5)), 1);
}

namespace {

// Frames that take their time, so that two generations overlap.
class SlowFrames : public FilmstripFrameSource {
public:
    SlowFrames(int tag, std::atomic<int>* gate, int failAt = -1)
        : m_tag(tag)
        , m_gate(gate)
        , m_failAt(failAt)
    {
    }
    std::optional<QImage> frame(double) override
    {
        while (m_gate && m_gate->load() < m_tag)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (m_index++ == m_failAt)
            return std::nullopt;
        QImage image(16, 9, QImage::Format_RGB32);
        image.fill(QColor(m_tag, m_index, 0));
        return image;
    }

private:
    int m_tag;
    std::atomic<int>* m_gate;
    int m_failAt;
    int m_index = 0;
};

} // namespace

TEST(FilmstripThumbnails, OnlyTheNewestGenerationPublishes)
{
    FilmstripThumbnails thumbnails;
    std::atomic<int> gate { 0 };
    // The first generation is held back until the second has finished.
    // The source's id picks the frames' tag (the composition itself is not read).
    std::map<QUuid, int> tags;
    std::mutex tagsLock;
    thumbnails.setComposedSourceFactory([&](const FilmstripRenderSource& s) -> std::unique_ptr<FilmstripFrameSource> {
        std::lock_guard lock(tagsLock);
        return std::make_unique<SlowFrames>(tags.at(s.id), &gate);
    });
    auto source = [&](int tag) {
        FilmstripRenderSource s;
        s.id = QUuid::createUuid();
        std::lock_guard lock(tagsLock);
        tags[s.id] = tag;
        return s;
    };
    thumbnails.regenerate(QString(), source(2), 4, 20);
    gate = 1;
    thumbnails.regenerate(QString(), source(1), 4, 20);
    ASSERT_TRUE(test::waitUntil([&] { return thumbnails.isLoaded(); }));
    EXPECT_EQ(thumbnails.images().first().pixelColor(0, 0).red(), 1);
    gate = 2;
    thumbnails.waitForIdle();
    test::processEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(thumbnails.images().first().pixelColor(0, 0).red(), 1);
    EXPECT_EQ(thumbnails.generation(), 2);

    // Duration 0 starts nothing.
    thumbnails.regenerate(QString(), std::nullopt, 4, 0);
    EXPECT_EQ(thumbnails.generation(), 2);

    // A failed frame repeats the one before it; a failed first frame is the empty placeholder.
    SlowFrames failing3(0, nullptr, 3);
    const auto images = FilmstripThumbnails::generate(&failing3, { 0, 1, 2, 3, 4 });
    ASSERT_EQ(images.size(), 5);
    EXPECT_EQ(images[3], images[2]);
    EXPECT_NE(images[4], images[3]);
    SlowFrames failing0(0, nullptr, 0);
    const auto first = FilmstripThumbnails::generate(&failing0, { 0, 1 });
    EXPECT_EQ(first[0].size(), QSize(160, 90));
    EXPECT_EQ(FilmstripThumbnails::generate(nullptr, { 0, 1, 2 }).size(), 3);
}

TEST(FilmstripThumbnails, RecordingFramesLandWithinTheTolerance)
{
    const QString path = test::scratchDir() + QStringLiteral("/numbered.mp4");
    ASSERT_TRUE(test::makeNumberedH264(path, 320, 240, 30, 8, 60, false, true));
    auto extractor = FilmstripFrameExtractor::open(path);
    ASSERT_TRUE(extractor);
    for (double t : { 0.0, 3.0, 3.4, 7.75, 1.0, 6.0, 6.2 }) {
        const auto image = extractor->frame(t);
        ASSERT_TRUE(image) << t;
        EXPECT_LE(image->width(), 160);
        EXPECT_LE(image->height(), 90);
        EXPECT_EQ(image->size(), QSize(120, 90));
        const int n = test::frameNumberOf(image->scaled(320, 240));
        EXPECT_GE(n, int(std::floor((t - 0.5) * 30)) - 1) << t;
        EXPECT_LE(n, int(std::ceil((t + 0.5) * 30)) + 1) << t;
    }
    // Only MP4/QuickTime files open.
    const QString gif = test::scratchDir() + QStringLiteral("/clip.gif");
    ASSERT_TRUE(test::makeMedia(gif, { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                         QStringLiteral("testsrc=s=64x48:d=1") }));
    EXPECT_FALSE(FilmstripFrameExtractor::open(gif));

    // Through the timeline's object: 24 images over the recording.
    FilmstripThumbnails thumbnails;
    thumbnails.loadIfNeeded(path, 24, 8);
    ASSERT_TRUE(test::waitUntil([&] { return thumbnails.isLoaded(); }, std::chrono::seconds(30)));
    EXPECT_EQ(thumbnails.images().size(), 24);
    const int last = test::frameNumberOf(thumbnails.images().back().scaled(320, 240));
    EXPECT_GE(last, int((7.75 - 0.5) * 30) - 1);
    thumbnails.loadIfNeeded(path, 24, 8); // loaded: nothing more
    EXPECT_EQ(thumbnails.generation(), 1);
}

// A recording stored on its side or mirrored gives thumbnails the way its player shows it: the
// shown aspect fitted to the box, the mark in the shown corner.
TEST(FilmstripThumbnails, ATurnedRecordingsFramesComeAsItsPlayerShowsThem)
{
    struct Case {
        const char* what;
        int degrees;
        bool mirrored;
        QSize thumbnail;  // the shown 64 x 96 or 96 x 64 within 160 x 90, never enlarged
    };
    const Case cases[] = {{"quarter", 90, false, {60, 90}},
                          {"half", 180, false, {96, 64}},
                          {"three-quarter", 270, false, {60, 90}},
                          {"mirror", 0, true, {96, 64}}};
    for (const Case& c : cases) {
        const QString path = test::scratchDir() + QStringLiteral("/filmstrip-turned-%1.mp4").arg(QLatin1String(c.what));
        ASSERT_TRUE(c.mirrored ? test::makeMirroredMovie(path, 2) : test::makeTurnedMovie(path, c.degrees, 2)) << c.what;
        const std::string corner = test::markedCorner(test::shownFrameAt(path, 1.0));
        ASSERT_NE(corner, "top left") << c.what << ": the fixture is not turned";
        auto extractor = FilmstripFrameExtractor::open(path);
        ASSERT_TRUE(extractor) << c.what;
        const auto image = extractor->frame(1.0);
        ASSERT_TRUE(image) << c.what;
        EXPECT_EQ(image->size(), c.thumbnail) << c.what;
        EXPECT_EQ(test::markedCorner(*image), corner) << c.what;
    }
}

TEST(RecordingTimelineView, ZoomBurstRegeneratesTheFilmstripOnce)
{
    Editor e;
    std::atomic<int> opened { 0 };
    e.view.thumbnails().setRawSourceFactory([&](const QString&) -> std::unique_ptr<FilmstripFrameSource> {
        ++opened;
        return std::make_unique<SlowFrames>(0, nullptr);
    });
    ASSERT_TRUE(test::waitUntil([&] { return e.view.thumbnails().isLoaded(); }));
    const int before = e.view.thumbnails().generation();
    e.zoom = 3;
    e.view.refresh();
    e.zoom = 1;
    e.view.refresh();
    EXPECT_EQ(e.view.thumbnails().generation(), before); // nothing before the pause
    ASSERT_TRUE(test::waitUntil([&] { return e.view.thumbnails().generation() == before + 1; }));
    e.view.thumbnails().waitForIdle();
    test::processEvents(std::chrono::milliseconds(500));
    EXPECT_EQ(e.view.thumbnails().generation(), before + 1);
    EXPECT_EQ(e.view.thumbnails().images().size(), 24);
}

TEST(FilmstripThumbnails, ComposedFramesFollowTheEditedTimeline)
{
    const QString path = test::scratchDir() + QStringLiteral("/numbered-composed.mp4");
    ASSERT_TRUE(test::makeNumberedH264(path, 320, 240, 30, 8, 30));
    // The edit keeps source 2 s to 8 s, played from output time 0.
    MediaComposition composition;
    const int32_t track = composition.addTrack(MediaType::Video);
    ASSERT_TRUE(composition.insertTimeRange(track, path, 0, MediaTime(2 * 600, 600), MediaTime(8 * 600, 600),
        MediaTime::zero()));
    const EditIntent::Clip kept { QUuid::createUuid(), 2, 8, false, 1 };
    FilmstripRenderSource source { QUuid::createUuid(), composition,
        VideoComposition::covering(composition, QSize(320, 240), MediaTime(1, 30)), PlaylistTimeMap({ kept }) };

    FilmstripThumbnails thumbnails;
    thumbnails.regenerate(path, source, 4, 8);
    ASSERT_TRUE(test::waitUntil([&] { return thumbnails.isLoaded(); }, std::chrono::seconds(30)));
    ASSERT_EQ(thumbnails.images().size(), 4);
    EXPECT_LE(thumbnails.images()[0].width(), 160);
    EXPECT_LE(thumbnails.images()[0].height(), 90);
    // Sample 0 s lies in removed time: the kept clip's first frame (source 2 s, frame 60);
    // sample 2.67 s shows source 2.67 s (frame 80).
    const int first = test::frameNumberOf(thumbnails.images()[0].scaled(320, 240));
    const int second = test::frameNumberOf(thumbnails.images()[1].scaled(320, 240));
    EXPECT_NEAR(first, 60, 1);
    EXPECT_NEAR(second, 80, 1);
}

// The last kept clip ends before the recording does: the filmstrip's sample on that end and the
// ones in the removed time after it show the clip's last picture, as the preview does when the
// playhead is put there; the composition draws nothing of the recording at its very end.
TEST(FilmstripThumbnails, TheLastClipsEndShowsItsLastPicture)
{
    const QString path = test::scratchDir() + QStringLiteral("/numbered-composed-head.mp4");
    ASSERT_TRUE(test::makeNumberedH264(path, 320, 240, 30, 8, 30));
    // The edit keeps source 2 s to 6 s, played from output time 0.
    MediaComposition composition;
    const int32_t track = composition.addTrack(MediaType::Video);
    ASSERT_TRUE(composition.insertTimeRange(track, path, 0, MediaTime(2 * 600, 600), MediaTime(6 * 600, 600),
        MediaTime::zero()));
    const EditIntent::Clip kept { QUuid::createUuid(), 2, 6, false, 1 };
    FilmstripRenderSource source { QUuid::createUuid(), composition,
        VideoComposition::covering(composition, QSize(320, 240), MediaTime(1, 30)), PlaylistTimeMap({ kept }) };

    // Samples at source 0, 2, 4, 6 (the clip's end) and 7.75 (removed).
    FilmstripThumbnails thumbnails;
    thumbnails.regenerate(path, source, 5, 8);
    ASSERT_TRUE(test::waitUntil([&] { return thumbnails.isLoaded(); }, std::chrono::seconds(30)));
    ASSERT_EQ(thumbnails.images().size(), 5);
    std::vector<int> frames;
    for (const QImage& image : thumbnails.images())
        frames.push_back(test::frameNumberOf(image.scaled(320, 240)));
    EXPECT_NEAR(frames[2], 120, 1);
    // Output 3.75 s of 4: source 5.75 s.
    EXPECT_NEAR(frames[3], 172, 1);
    EXPECT_EQ(frames[4], frames[3]);
}

// The editor's zoom lane (installed by the connector) in the timeline: shown for a manual zoom,
// hidden by a GIF range, and a compact bar's click widens the timeline around its zoom and takes
// the playhead to the zoom's middle.
TEST(RecordingTimelineView, ZoomLaneShowsForQualifyingZoomsAndRevealsCompactOnes)
{
    Editor e;
    test::EditorModelFixture f;
    RecordingEditorState& state = f.make({ e.clips.begin(), e.clips.end() }, e.duration);
    state.setKeyframes({ test::zoom("auto1", 2, 3, ZoomSource::autoClick, 0.3, 0.3) });
    RecordingTimelineView::Bindings b = e.view.bindings();
    b.keyframes = { [&] { return state.keyframes(); }, [&](std::vector<ZoomKeyframe> v) { state.setKeyframes(std::move(v)); } };
    e.view.setBindings(b);
    std::vector<double> seeks;
    auto* lane = ZoomEditingConnector::installLane(&state, &e.view, [&](double t) { seeks.push_back(t); });
    e.push();
    // Only an automatic zoom while automatic bars are off: no lane.
    EXPECT_FALSE(e.view.showsZoomLane());
    const double clipLane = TimelineGeometry::trackHeight;
    EXPECT_EQ(e.view.lanesHeight(), clipLane);
    std::vector<ZoomKeyframe> keyframes = state.keyframes();
    keyframes[0].source = ZoomSource::manual;
    state.setKeyframes(keyframes);
    e.view.refresh();
    EXPECT_TRUE(e.view.showsZoomLane());
    EXPECT_EQ(e.view.lanesHeight(), clipLane + 4 + 30);
    EXPECT_TRUE(lane->isVisibleTo(&e.view));
    // A GIF range hides it.
    e.gif = GifRange { 1, 4 };
    e.view.refresh();
    EXPECT_EQ(e.view.lanesHeight(), clipLane);
    e.gif.reset();
    e.view.refresh();
    lane->inputs().onCompactBarTapped(2, 3, 1);
    EXPECT_NEAR(e.zoom, 150.0 / (800.0 / 30), 1e-6);
    EXPECT_EQ(seeks, std::vector<double> { 2.5 });
}
