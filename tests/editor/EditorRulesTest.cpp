#include "EditorModelFixture.h"

#include "editor/EditHistorySnapshot.h"
#include "editor/RecordingEditorRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orvel;
using namespace orvel::test;
namespace Rules = orvel::RecordingEditorRules;

namespace {

struct ClipsEditCase {
    const char* name;
    std::vector<EditIntent::Clip> clips;
    bool mutedTrack;
    bool expected;
};
void PrintTo(const ClipsEditCase& c, std::ostream* os) { *os << c.name; }

class ClipsHaveEdits : public ::testing::TestWithParam<ClipsEditCase> {};

TEST_P(ClipsHaveEdits, FollowsTheIdentityRuleExceptForAnEmptyList)
{
    const auto& c = GetParam();
    EXPECT_EQ(Rules::clipsHaveEdits(c.clips, c.mutedTrack, 10.0), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClipsHaveEdits,
    ::testing::Values(ClipsEditCase{"emptyMuted", {}, true, false},
                      ClipsEditCase{"nearIdentity", {clip(1, 0.009, 10 - 0.009, false, 1.00005)}, false, false},
                      ClipsEditCase{"startAtTolerance", {clip(1, 0.01, 10 - 0.009)}, false, true},
                      ClipsEditCase{"endShort", {clip(1, 0, 9.98)}, false, true},
                      ClipsEditCase{"mutedClip", {clip(1, 0, 10, true)}, false, true},
                      ClipsEditCase{"volume", {clip(1, 0, 10, false, 0.5)}, false, true},
                      ClipsEditCase{"mutedTrack", {clip(1, 0, 10)}, true, true},
                      ClipsEditCase{"twoClips", {clip(1, 0, 5), clip(2, 5, 10)}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditHistorySnapshotEquality, EveryFieldCountsAndDoublesCompareExactly)
{
    EditHistorySnapshot a;
    a.edit.intent.clips = {clip(1, 0, 10)};
    EditHistorySnapshot b = a;
    EXPECT_EQ(a, b);

    b.timelineDomainEnd = 10.0;  // absent against present
    EXPECT_NE(a, b);
    b = a;
    b.stashedAutoKeyframes = {zoom("a", 1, 2, ZoomSource::autoClick)};
    EXPECT_NE(a, b);
    b = a;
    b.edit.cursorEffects.size = 1.0000001;
    EXPECT_NE(a, b);
    b = a;
    b.edit.stageBackground = StageBackground::solid(QStringLiteral("#000000"));
    EXPECT_NE(a, b);

    a.timelineDomainStart = std::numeric_limits<double>::quiet_NaN();
    b = a;
    EXPECT_NE(a, b);  // a NaN equals nothing, itself included
}

TEST(SortKeyframesByStartTime, IsStable)
{
    std::vector<ZoomKeyframe> keyframes{zoom("B", 2, 3), zoom("A", 1, 2), zoom("C", 2, 4)};
    Rules::sortKeyframesByStartTime(keyframes);
    ASSERT_EQ(keyframes.size(), 3u);
    EXPECT_EQ(keyframes[0].id, "A");
    EXPECT_EQ(keyframes[1].id, "B");
    EXPECT_EQ(keyframes[2].id, "C");
}

TEST(ClipsChanged, EdgesWithinAMillisecondAndIdsCount)
{
    const std::vector<EditIntent::Clip> base{clip(1, 1, 5), clip(2, 6, 9)};
    EXPECT_FALSE(Rules::clipsChanged({clip(1, 1.0005, 5), clip(2, 6, 9)}, base));
    EXPECT_TRUE(Rules::clipsChanged({clip(1, 1.002, 5), clip(2, 6, 9)}, base));
    EXPECT_FALSE(Rules::clipsChanged({clip(1, 1, 5, true, 0.3), clip(2, 6, 9)}, base));  // mute and volume aside
    EXPECT_TRUE(Rules::clipsChanged({clip(3, 1, 5), clip(2, 6, 9)}, base));  // same ranges, other id
    EXPECT_TRUE(Rules::clipsChanged({clip(1, 1, 5)}, base));
}

struct TimeTextCase {
    double seconds;
    const char* minutesSeconds;
    const char* playback;
};

TEST(TimeTexts, RoundAndTruncateAsTheLabelsNeed)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<TimeTextCase> cases{
        {0, "0:00", "0:00.0"},        {59.96, "1:00", "0:59.9"},  {65.38, "1:05", "1:05.3"},
        {75.5, "1:16", "1:15.5"},     {3600, "60:00", "60:00.0"}, {4500, "75:00", "75:00.0"},
        {-3, "0:00", "0:00.0"},       {nan, "0:00", "0:00.0"},    {0.3, "0:00", "0:00.3"},
        {inf, "0:00", "0:00.0"},      {0.05, "0:00", "0:00.0"},   {125.25, "2:05", "2:05.2"},
        // A sum a hair under a tenth reads that tenth.
        {1.9999999999, "0:02", "0:02.0"}, {6.0 - 1e-12, "0:06", "0:06.0"},
    };
    for (const auto& c : cases) {
        if (!std::isinf(c.seconds)) {
            EXPECT_EQ(Rules::formatMinutesSeconds(c.seconds), QString::fromLatin1(c.minutesSeconds)) << c.seconds;
        }
        EXPECT_EQ(Rules::formatPlaybackTime(c.seconds), QString::fromLatin1(c.playback)) << c.seconds;
    }
}

struct SeekCase {
    const char* name;
    double source;
    double expected;
};

TEST(SeekTarget, RemovedSpansLandOnTheNextKeptClipAndTheEndIsGuarded)
{
    // Kept in play order: [6, 8) then [1, 3); removed: [0, 1), [3, 6), [8, 10].
    const PlaylistTimeMap map({clip(1, 6, 8), clip(2, 1, 3)});
    const std::vector<SeekCase> cases{
        {"insideFirst", 7, 1},
        {"insideSecond", 2, 3},
        {"beforeEverything", 0.5, 0},    // the first slot in play order starting after 0.5 is [6, 8)
        {"betweenClips", 4, 0},          // [6, 8) starts after 4 and plays first
        {"pastEveryClip", 9, 4 - 1.0 / 15},
        {"negative", -2, 0},
        {"notANumber", std::nan(""), 0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(Rules::seekTarget(map, c.source, 10), c.expected, 1e-9) << c.name;

    EXPECT_EQ(Rules::seekTarget(std::nullopt, -1, 10), 0);
    // Without a composition as with one: a time that is no number seeks to the start, not the end.
    EXPECT_EQ(Rules::seekTarget(std::nullopt, std::nan(""), 10), 0);
    EXPECT_NEAR(Rules::seekTarget(std::nullopt, 10, 10), 10 - 1.0 / 15, 1e-9);
    // An edit shorter than a 15th of a second always seeks to its start.
    const PlaylistTimeMap tiny({clip(1, 2, 2.05)});
    EXPECT_EQ(Rules::seekTarget(tiny, 2.02, 10), 0);
}

TEST(RefreshResumeTime, KeepsTheSourceMomentAndStepsOutOfRemovedTime)
{
    const EditIntent whole{{clip(1, 0, 10)}, false};
    const EditIntent cut{{clip(1, 0, 3), clip(2, 5, 10)}, false};
    // Playing the recording itself at 4 s, the new edit removed [3, 5): resume at the next clip.
    EXPECT_NEAR(Rules::refreshResumeTime(whole, cut, 10, 4), 3, 1e-9);
    // At 6 s source (output 4 in the cut edit), going back to the whole recording.
    EXPECT_NEAR(Rules::refreshResumeTime(cut, whole, 10, 4), 6, 1e-9);
    // Past the last kept clip: 1/15 s before the new end, on the 1/600 grid.
    const EditIntent head{{clip(1, 0, 3), clip(2, 4, 5)}, false};
    EXPECT_NEAR(Rules::refreshResumeTime(whole, head, 10, 8), std::round((4 - 1.0 / 15) * 600) / 600, 1e-9);
}

TEST(EditorRules, FitsFreshClipsToTheMediaDuration)
{
    // A fresh recording whose media is 0.3 s shorter: the clip and its baseline end at the
    // media's end.
    auto fitted = Rules::fitClipsToMediaDuration({clip(1, 0, 10)}, {clip(1, 0, 10)}, 10, 9.7);
    EXPECT_DOUBLE_EQ(fitted.clips.back().sourceEnd, 9.7);
    EXPECT_DOUBLE_EQ(fitted.initialClips.back().sourceEnd, 9.7);
    // A first clip starting later than d - 0.5 is pulled back.
    fitted = Rules::fitClipsToMediaDuration({clip(1, 9.5, 10)}, {clip(1, 0, 10)}, 10, 9.7);
    EXPECT_DOUBLE_EQ(fitted.clips.front().sourceStart, 9.2);
    // A trimmed end inside the media stays.
    fitted = Rules::fitClipsToMediaDuration({clip(1, 0, 8)}, {clip(1, 0, 10)}, 10, 9.7);
    EXPECT_DOUBLE_EQ(fitted.clips.back().sourceEnd, 8.0);
    // Media longer than the stored length: a clip that ran to the old end follows the media.
    fitted = Rules::fitClipsToMediaDuration({clip(1, 0, 10)}, {clip(1, 0, 10)}, 10, 12);
    EXPECT_DOUBLE_EQ(fitted.clips.back().sourceEnd, 12);
    EXPECT_DOUBLE_EQ(fitted.initialClips.back().sourceEnd, 12);
}

} // namespace
