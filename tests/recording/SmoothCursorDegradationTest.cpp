// Giving up the smooth cursor of a recording: the cursor-free segment it closes, the system
// cursor drawn into a live stream again, and the hand-offs with a real composite writer.

#include "TestSupport.h"

#include "capture/StreamOutput.h"
#include "cursor/CapturedGlyph.h"
#include "platform/MainThread.h"
#include "platform/capture/ScreenCaptureStream.h"
#include "recording/SmoothCursorDegradation.h"

#include <QDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace orvel;
using namespace orvel::test;

namespace {

using Reason = CursorDegradeDecision::Reason;

// A recording's stream as the smooth cursor leaves it: it draws no system cursor of its own.
struct SmoothCursorRig {
    SmoothCursorDegradation cursor;
    ScreenCaptureStream stream{ContentFilter{}, [] {
                                   ScreenCaptureConfiguration configuration;
                                   configuration.width = 640;
                                   configuration.height = 360;
                                   configuration.showsCursor = false;
                                   return configuration;
                               }()};

    SmoothCursorRig() { cursor.begin(CursorCaptureMode::display(1)); }
    SmoothCursorDegradation::StreamState live() { return {.stream = &stream}; }
    bool showsCursor() const { return stream.configuration().showsCursor; }
};

}  // namespace

TEST(SmoothCursorDegradation, DegradingClosesTheSegmentOnceAndShowsTheSystemCursorAgain)
{
    SmoothCursorRig rig;
    rig.cursor.degrade(Reason::samplerStarvation, 2.5, rig.live());
    EXPECT_TRUE(rig.cursor.isDegraded());
    EXPECT_FALSE(rig.cursor.isDrawing());
    const CursorSegmentAccumulator& segments = rig.cursor.segments();
    ASSERT_EQ(segments.collected.size(), 1u);
    EXPECT_EQ(segments.collected[0], (CursorFreeSegment{0, 2.5}));
    EXPECT_FALSE(segments.openStart);
    EXPECT_TRUE(segments.closedForDegrade);
    EXPECT_TRUE(rig.showsCursor());
    EXPECT_EQ(rig.stream.configuration().width, 640) << "the rest of the configuration stays";
    // The stop finds the segment closed and adds none.
    EXPECT_EQ(rig.cursor.closeAtStop(9.0), (std::vector<CursorFreeSegment>{{0, 2.5}}));

    // A recording degrades at most once: a later reason that would reconfigure the stream does not.
    SmoothCursorRig once;
    once.cursor.degrade(Reason::filterSwapped, 1.0, once.live());
    once.cursor.degrade(Reason::ringOverflow, 4.0, once.live());
    EXPECT_EQ(once.cursor.segments().collected, (std::vector<CursorFreeSegment>{{0, 1.0}}));
    EXPECT_FALSE(once.showsCursor());

    // Without a degrade the stop closes the segment at the recording's end.
    SmoothCursorRig kept;
    EXPECT_EQ(kept.cursor.closeAtStop(9.0), (std::vector<CursorFreeSegment>{{0, 9.0}}));
}

TEST(SmoothCursorDegradation, DegradingWithoutATimeClosesAtZeroAndWithoutASmoothCursorDoesNothing)
{
    SmoothCursorRig rig;
    rig.cursor.degrade(Reason::solverStarvation, std::nullopt, rig.live());
    EXPECT_TRUE(rig.cursor.isDegraded());
    EXPECT_TRUE(rig.cursor.segments().collected.empty());
    EXPECT_TRUE(rig.cursor.segments().closedForDegrade);
    EXPECT_FALSE(rig.cursor.segments().openStart);

    // The next recording decides again: a fresh start runs the smooth cursor with an open segment.
    rig.cursor.begin(CursorCaptureMode::window(7));
    EXPECT_TRUE(rig.cursor.isDrawing());
    EXPECT_EQ(rig.cursor.segments().openStart, std::optional<double>(0.0));
    EXPECT_FALSE(rig.cursor.segments().closedForDegrade);

    SmoothCursorRig plain;
    plain.cursor.reset();
    plain.cursor.degrade(Reason::bufferUnavailable, 1.0, plain.live());
    EXPECT_FALSE(plain.cursor.isDegraded());
    EXPECT_FALSE(plain.cursor.segments().closedForDegrade);
    EXPECT_TRUE(plain.cursor.segments().collected.empty());
    EXPECT_FALSE(plain.showsCursor());
}

TEST(SmoothCursorDegradation, DegradingLeavesTheStreamAloneForOtherReasonsWhileStoppingOrWithTheScreenOff)
{
    for (Reason reason : {Reason::screenDisabled, Reason::fullscreenEntered, Reason::filterSwapped}) {
        SmoothCursorRig rig;
        rig.cursor.degrade(reason, 1.0, rig.live());
        EXPECT_TRUE(rig.cursor.isDegraded());
        EXPECT_EQ(rig.cursor.segments().collected.size(), 1u);
        EXPECT_FALSE(rig.showsCursor()) << CursorDegradeDecision::rawValue(reason);
    }
    struct Case {
        const char* name;
        bool screenActive;
        bool stopping;
    };
    for (const Case& c : {Case{"stopping", true, true}, Case{"screen off", false, false}}) {
        SmoothCursorRig rig;
        rig.cursor.degrade(Reason::letterboxActivated, 1.0,
                           {.stream = &rig.stream, .screenActive = c.screenActive, .stopping = c.stopping});
        EXPECT_TRUE(rig.cursor.isDegraded()) << c.name;
        EXPECT_EQ(rig.cursor.segments().collected.size(), 1u) << c.name;
        EXPECT_FALSE(rig.showsCursor()) << c.name;
    }
    // A stream that is gone (lost, or not yet made) is no obstacle.
    SmoothCursorRig gone;
    gone.cursor.degrade(Reason::letterboxActivated, 1.0, {.stream = nullptr});
    EXPECT_TRUE(gone.cursor.isDegraded());
}

namespace {

// A composite writer running the smooth cursor, whose degrade reports reach `reported`.
struct CompositeRig : SmoothCursorRig {
    QTemporaryDir dir{QDir(scratchDir()).filePath(QStringLiteral("smooth-cursor-XXXXXX"))};
    std::shared_ptr<StreamOutput> output = std::make_shared<StreamOutput>(
        64, 36, VideoBitRate{1'000'000, 2'000'000}, 30, false, false, dir.filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
    std::vector<Reason> reported;

    CompositeRig()
    {
        StreamOutput::SmoothCursorConfiguration configuration;
        configuration.enabled = true;
        configuration.glyph = CapturedGlyph{};
        configuration.glyph->image = QImage(24, 24, QImage::Format_ARGB32_Premultiplied);
        configuration.glyph->image.fill(Qt::red);
        configuration.glyph->oversample = 3;
        configuration.glyph->scale = 1;
        configuration.mode = CursorCaptureMode::display(1);
        configuration.width = 64;
        configuration.height = 36;
        output->writingQueue().sync([&] { output->smoothCursor().configureSmoothCursor(configuration); });
        output->smoothCursor().setOnCursorPolishDegraded([this](Reason reason, std::optional<double> at) {
            EXPECT_TRUE(isMainThread());
            reported.push_back(reason);
            cursor.degrade(reason, at, live());
        });
    }
    ~CompositeRig() { output->cancelWriting(); }
};

}  // namespace

TEST(SmoothCursorDegradation, TakesOverTheCompositeWritersDegradeAndEndsItWithTheScreen)
{
    {
        // Nothing pending: the smooth cursor runs on.
        CompositeRig rig;
        rig.cursor.adoptPendingDegrade(*rig.output, rig.live());
        EXPECT_TRUE(rig.cursor.isDrawing());

        // The writer gave up first (a window went full screen); the controller follows at once,
        // before the writer's report arrives, and that report then changes nothing.
        rig.output->smoothCursor().requestCursorDegrade(Reason::fullscreenEntered);
        rig.cursor.adoptPendingDegrade(*rig.output, rig.live());
        EXPECT_TRUE(rig.cursor.isDegraded());
        EXPECT_FALSE(rig.showsCursor());
        ASSERT_TRUE(waitUntil([&] { return !rig.reported.empty(); }));
        EXPECT_EQ(rig.reported, std::vector<Reason>{Reason::fullscreenEntered});
    }
    {
        // The screen goes: the writer degrades for it and reports back.
        CompositeRig rig;
        rig.cursor.endWithScreen(nullptr, rig.output.get());
        ASSERT_TRUE(waitUntil([&] { return !rig.reported.empty(); }));
        EXPECT_EQ(rig.reported, std::vector<Reason>{Reason::screenDisabled});
        EXPECT_TRUE(rig.cursor.isDegraded());
        EXPECT_FALSE(rig.showsCursor());
    }
    {
        // Already given up: the screen's end asks the writer for nothing.
        CompositeRig rig;
        rig.cursor.degrade(Reason::samplerStarvation, 1.0, rig.live());
        rig.cursor.endWithScreen(nullptr, rig.output.get());
        EXPECT_FALSE(rig.output->smoothCursor().cursorDegradeState());
    }
}
