/*
 * Checks how times in a recording turn into times in its edited playback and back, and how the
 * timeline closes up what was cut. PlaylistTimeMap gives no answer for a time that no clip keeps,
 * where EditedTime holds such a time to a kept one. TimelineDomain takes gaps, or derives them
 * from clips, and measures positions as fractions of the span that remains. Several tests share
 * one pair of clips, so their expected numbers can be compared.
 */
#include "edit/EditedTime.h"
#include "edit/PlaylistTimeMap.h"
#include "edit/TimelineDomain.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvel;
using Clip = EditIntent::Clip;

namespace {

const QUuid first = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000001"));
const QUuid second = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000002"));
// Keeps 4 s and 2 s, 6 s in all; the stretches before 2 and between 6 and 8 are removed.
const std::vector<Clip> twoToSixEightToTen { { first, 2, 6 }, { second, 8, 10 } };

} // namespace

TEST(PlaylistTimeMap, SlotsAndLookups)
{
    const PlaylistTimeMap map(twoToSixEightToTen);
    // A slot lists output start and end, then source start and end. The second starts at output 4
    // because the first lasts 6 - 2 = 4.
    EXPECT_EQ(map.slots, (std::vector<PlaylistTimeMapSlot> { { first, 0, 4, 2, 6 }, { second, 4, 6, 8, 10 } }));
    EXPECT_EQ(map.totalOutputDuration, 6);

    // A clip's end is exclusive, so 6 finds nothing, but the end of the last slot counts: 10 gives
    // 4 + (10 - 8) = 6.
    const std::pair<double, std::optional<double>> sources[] = { { 3, 1 }, { 8, 4 }, { 10, 6 }, { 7, std::nullopt },
        { 6, std::nullopt }, { std::nan(""), std::nullopt } };
    for (auto [in, out] : sources)
        EXPECT_EQ(map.outputTime(in), out) << in;

    using Found = std::optional<std::pair<QUuid, double>>;
    // Output 4 is where both slots meet and belongs to the later one, so it reads as source 8, not
    // 6.
    const std::pair<double, Found> outputs[] = { { 4, std::pair { second, 8.0 } }, { 6, std::pair { second, 10.0 } },
        { 0, std::pair { first, 2.0 } }, { 6.0001, std::nullopt }, { -0.1, std::nullopt },
        { std::nan(""), std::nullopt } };
    for (auto [in, out] : outputs)
        EXPECT_EQ(map.sourceTime(in), out) << in;

    using Range = std::optional<std::pair<double, double>>;
    // Removed time inside a range drops out: 5 to 9 becomes 3 to 5. Edges outside the clips are
    // trimmed, so 1 to 3 counts from 2.
    const std::tuple<double, double, Range> ranges[] = { { 5, 9, std::pair { 3.0, 5.0 } }, { 7, 7.5, std::nullopt },
        { 1, 3, std::pair { 0.0, 1.0 } }, { 5, 12, std::pair { 3.0, 6.0 } } };
    for (auto [a, b, out] : ranges)
        EXPECT_EQ(map.outputRange(a, b), out) << a << ".." << b;
}

TEST(PlaylistTimeMap, ReversedOrderAndEmpty)
{
    const PlaylistTimeMap reversed(std::vector<Clip> { twoToSixEightToTen[1], twoToSixEightToTen[0] });
    EXPECT_EQ(reversed.slots, (std::vector<PlaylistTimeMapSlot> { { second, 0, 2, 8, 10 }, { first, 2, 6, 2, 6 } }));
    // The inclusive end follows play order, not recording order: 10 now closes the first slot and
    // is lost, while 6 closes the last.
    EXPECT_FALSE(reversed.outputTime(10));
    EXPECT_EQ(reversed.outputTime(6), 6);

    const PlaylistTimeMap empty(std::vector<Clip> {});
    EXPECT_EQ(empty.totalOutputDuration, 0);
    EXPECT_FALSE(empty.outputTime(0));
    EXPECT_FALSE(empty.sourceTime(0));
    EXPECT_FALSE(empty.outputRange(0, 1));

    // A reversed clip from an outside file maps without crashing.
    const PlaylistTimeMap bad(std::vector<Clip> { { first, 6, 2 }, { second, std::nan(""), 3 } });
    EXPECT_FALSE(bad.outputTime(4));
    EXPECT_FALSE(bad.sourceTime(1));
}

TEST(TimelineDomain, GapsAreClampedDroppedAndSorted)
{
    // 9 to 12 is cut to the domain's end; -1 to 0.0003 is cut to 0.3 ms and dropped as too short.
    const TimelineDomain d(0, 10, { { 9, 12 }, { 4, 6 }, { -1, 0.0003 } });
    EXPECT_EQ(d.collapsedGaps, (std::vector<TimelineDomain::Gap> { { 4, 6 }, { 9, 10 } }));
    const TimelineDomain backwards(8, 5);
    EXPECT_EQ(backwards.end, 8);
    // The span has a small floor, so dividing by it stays finite even when the domain is empty.
    EXPECT_EQ(backwards.span(), 0.0001);
    const TimelineDomain nanGaps(0, 10, { { std::nan(""), 5 }, { 2, std::nan("") } });
    EXPECT_TRUE(nanGaps.collapsedGaps.empty());
}

TEST(TimelineDomain, CollapsedOffsetsAndTimes)
{
    // 8 s remain of 10: the fractions are of those 8, so the domain's end lies at 1 (a fraction of
    // the 10 s left the timeline's lanes a fifth short of their width after the cut).
    const TimelineDomain d(0, 10, { { 4, 6 } });
    EXPECT_EQ(d.collapsedSpan(), 8);
    // A time inside the gap reads as the gap's start, 4 / 8 = 0.5. After it the 2 removed seconds
    // come off: (7 - 2) / 8 = 0.625.
    const std::pair<double, double> offsets[] = { { 5, 0.5 }, { 6, 0.5 }, { 7, 0.625 }, { 10, 1.0 }, { 0, 0 } };
    for (auto [t, f] : offsets)
        EXPECT_NEAR(d.collapsedOffset(t), f, 1e-12) << t;
    // 0.5 stands for both edges of the gap and returns the earlier. Fractions outside 0 to 1 are
    // not clamped: 1.25 * 8 + 2 = 12.
    const std::pair<double, double> times[] = { { 0.5, 4 }, { 0.625, 7 }, { 1.0, 10 }, { 1.25, 12 }, { -0.1, -0.8 } };
    for (auto [f, t] : times)
        EXPECT_NEAR(d.time(f), t, 1e-12) << f;
    // Times after 4 and up to 6 are left out, since they would come back as 4.
    for (double t : { 0.0, 2.5, 4.0, 6.5, 10.0 })
        EXPECT_NEAR(d.time(d.collapsedOffset(t)), t, 1e-12) << t;
}

TEST(TimelineDomain, FromClips)
{
    auto gaps = [](std::vector<Clip> clips) { return TimelineDomain::fromClips(clips, 0, 10).collapsedGaps; };
    EXPECT_EQ(gaps({ { first, 0, 4 }, { second, 6, 10 } }), (std::vector<TimelineDomain::Gap> { { 4, 6 } }));
    // Clips out of recording order collapse nothing, nor do a 0.8 ms gap, a slight overlap or the
    // tail after the last clip.
    EXPECT_TRUE(gaps({ { second, 6, 10 }, { first, 0, 4 } }).empty());
    EXPECT_TRUE(gaps({ { first, 0, 4 }, { second, 4.0008, 10 } }).empty());
    EXPECT_TRUE(gaps({ { first, 0, 4 }, { second, 3.9996, 10 } }).empty());
    EXPECT_TRUE(gaps({ { first, 0, 4 } }).empty());
}

// Recording time to edited time and back: removed time reads as the next kept start, past every
// clip as the end; edited times outside the edit are held to it.
TEST(EditedTime, ConvertsBetweenRecordingAndEditedTime)
{
    const EditedTime edited(twoToSixEightToTen, 12);
    EXPECT_EQ(edited.total(), 6);
    EXPECT_EQ(edited.keptStart(), 2);
    const std::pair<double, double> toEdited[] = { { 0, 0 }, { 2, 0 }, { 3, 1 }, { 6, 4 }, { 7, 4 }, { 8, 4 },
        { 9.5, 5.5 }, { 10, 6 }, { 11, 6 }, { std::nan(""), 0 } };
    for (auto [in, out] : toEdited)
        EXPECT_EQ(edited.fromRecording(in), out) << in;
    // At the joint, edited 4 goes to the next clip's start, 8, while recording times 6, 7 and 8
    // all read as 4.
    const std::pair<double, double> toRecording[] = { { -1, 2 }, { 0, 2 }, { 1, 3 }, { 4, 8 }, { 5.5, 9.5 }, { 6, 10 },
        { 7, 10 }, { std::nan(""), 2 } };
    for (auto [in, out] : toRecording)
        EXPECT_EQ(edited.toRecording(in), out) << in;
    EXPECT_EQ(edited.fromRecording(std::pair { 1.0, 9.0 }), (std::pair { 0.0, 5.0 }));

    // Reordered clips: the edit plays 8…10 first.
    const EditedTime reordered(std::vector<Clip> { twoToSixEightToTen[1], twoToSixEightToTen[0] }, 12);
    // 9 lies 1 s into the clip played first; 3 lies 1 s into the one played after its 2 s, hence 2
    // + 1 = 3.
    EXPECT_EQ(reordered.fromRecording(9), 1);
    EXPECT_EQ(reordered.fromRecording(3), 3);
    EXPECT_EQ(reordered.toRecording(2), 2);

    // Without clips the recording is the edit.
    const EditedTime whole(std::vector<Clip> {}, 12);
    EXPECT_EQ(whole.total(), 12);
    EXPECT_EQ(whole.fromRecording(5), 5);
    EXPECT_EQ(whole.fromRecording(13), 12);
    EXPECT_EQ(whole.toRecording(-2), 0);
}
