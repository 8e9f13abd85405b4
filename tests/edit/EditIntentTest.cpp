/*
 * Pins down the edit model from three sides: its sparse JSON form, the test for an edit that
 * changes nothing, and the operations that turn one intent into the next. An operation goes to
 * apply together with an intent and an optional source of ids, and the result is compared with the
 * expected clips. The ids are small fixed numbers, so a test can tell a clip that kept its id from
 * one that drew a new one. Refused operations are expected to hand the intent back equal to the
 * input. Merging and playback comparison come last and look past ids to what is heard and seen.
 */
#include "edit/EditIntent.h"
#include "edit/EditIntentOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

using namespace orvel;
using json = nlohmann::json;
using Clip = EditIntent::Clip;

namespace {

// Puts n into the first field and leaves the rest zero, so different n give different ids. uuid(0)
// would be the null id, which is why numbering starts at 1.
QUuid uuid(int n)
{
    return QUuid(uint(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

// Hands out uuid(100), uuid(101), ... and counts the draws.
struct Ids {
    // Starts well above the ids the tests write by hand (1 to 9), so a drawn id can't be mistaken
    // for one that was already there.
    int next = 100;
    int drawn = 0;
    // The returned function holds a pointer to this object, so the Ids must outlive the apply call
    // it is passed to. The counter lives in the object too, which lets a test read drawn
    // afterwards.
    EditIntentOps::IDSource source()
    {
        return [this] {
            ++drawn;
            return uuid(next++);
        };
    }
};

// One clip over source seconds 2 to 10. The expected values in the trim, split and delete tests
// are worked out from this range.
EditIntent one(double s = 2, double e = 10, bool muted = false, double volume = 1)
{
    return { { Clip { uuid(1), s, e, muted, volume } }, false };
}

} // namespace

TEST(EditIntent, IdentityAtTheEdges)
{
    // Duration of the source in seconds; a clip from 0 to 60 at volume 1 leaves it unedited.
    const double d = 60;
    auto whole = [&](double s, double e, double v) { return EditIntent { { Clip { uuid(1), s, e, false, v } }, false }; };
    // Small deviations count as no edit: 0.005 s at either end and 0.00005 in volume pass, while
    // 0.0002 in volume below does not.
    EXPECT_TRUE(whole(0.005, d - 0.005, 1.00005).isIdentity(d));
    EXPECT_FALSE(whole(0.01, d, 1).isIdentity(d));
    // Passes although a start of 0.01 fails: in doubles, 60 minus 59.99 comes out slightly under
    // 0.01, whereas the start is 0.01 exactly as written. Changing d can change this result.
    EXPECT_TRUE(whole(0, d - 0.01, 1).isIdentity(d));
    EXPECT_FALSE(whole(0, d, 0.9998).isIdentity(d));
    EXPECT_FALSE(whole(0, d, std::nan("")).isIdentity(d));
    auto mutedTrack = whole(0, d, 1);
    mutedTrack.mutedTrack = true;
    EXPECT_FALSE(mutedTrack.isIdentity(d));
    auto mutedClip = whole(0, d, 1);
    mutedClip.clips[0].muted = true;
    EXPECT_FALSE(mutedClip.isIdentity(d));
    // No clips means nothing plays, which is an edit. Two clips that join into the full range
    // aren't an identity either, although they play the same; playsSame is the looser comparison.
    EXPECT_FALSE((EditIntent {}).isIdentity(d));
    EXPECT_FALSE((EditIntent { { Clip { uuid(1), 0, 30 }, Clip { uuid(2), 30, 60 } }, false }).isIdentity(d));
}

TEST(EditIntent, SparseJSONForm)
{
    const QUuid id = QUuid::fromString(QStringLiteral("6f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0"));
    EditIntent intent { { Clip { id, 1, 4, false, 0.99995 }, Clip { id, 5, 9, true, 0.5 } }, true };
    const json coded = intent.toJSON();
    // Keys at their default are left out: the first clip is unmuted and its 0.99995 counts as 1,
    // so it has neither "muted" nor "volume". Ids are written in upper case.
    EXPECT_EQ(coded, json::parse(R"({"clips": [
        {"id": "6F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0", "source_start": 1.0, "source_end": 4.0},
        {"id": "6F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0", "source_start": 5.0, "source_end": 9.0,
         "muted": true, "volume": 0.5}], "muted_track": true})"));
    auto back = EditIntent::fromJSON(coded);
    ASSERT_TRUE(back);
    // The missing volume reads as exactly 1, so writing and reading turns 0.99995 into 1.0. The
    // second clip's 0.5 is far from the default and comes back unchanged.
    EXPECT_EQ(back->clips[0].volume, 1.0);
    EXPECT_EQ(back->clips[1], intent.clips[1]);

    // Either case reads; nulls count as absent for the optional keys.
    auto lower = EditIntent::fromJSON(json::parse(R"({"clips": [{"id": "6f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0",
        "source_start": 1, "source_end": 0.5, "muted": null, "volume": null}], "muted_track": false})"));
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->clips[0], (Clip { id, 1, 0.5, false, 1 }));
    // A reversed range is accepted unchanged, and flagged for rendering.
    EXPECT_TRUE(lower->hasUnplayableClip());
    // Both of its clips end after they start, 1 to 4 and 5 to 9.
    EXPECT_FALSE(intent.hasUnplayableClip());
}

// Decoding is all or nothing: one bad value anywhere fails the document, and the error text names
// the key at fault.
TEST(EditIntent, DecodeFailures)
{
    const char* clip = R"({"id": "6f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0", "source_start": 1, "source_end": 2})";
    // Each pair is a document and the key its error must mention. The third has a good clip before
    // the bad one, so a bad clip isn't just skipped. The fourth shows that null, accepted for
    // optional keys, is refused for source_start. The last has braces around the id, a form QUuid
    // itself would parse, so the reader has to be stricter than QUuid::fromString.
    const std::pair<std::string, std::string> cases[] = {
        { R"({"clips": []})", "muted_track" },
        { R"({"clips": {}, "muted_track": false})", "clips" },
        { std::string(R"({"muted_track": false, "clips": [)") + clip + R"(, {"id": "nope", "source_start": 1,
            "source_end": 2}]})", "id" },
        { R"({"muted_track": false, "clips": [{"id": "6f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0", "source_start": null,
            "source_end": 2}]})", "source_start" },
        { R"({"muted_track": false, "clips": [{"id": "6f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0", "source_start": 1,
            "source_end": 2, "muted": "yes"}]})", "muted" },
        { R"({"muted_track": false, "clips": [{"id": "{6f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0}", "source_start": 1,
            "source_end": 2}]})", "id" },
    };
    for (const auto& [text, key] : cases) {
        std::string error;
        EXPECT_FALSE(EditIntent::fromJSON(json::parse(text), &error)) << text;
        EXPECT_NE(error.find(key), std::string::npos) << error;
    }
}

TEST(EditIntent, NonFiniteNumbersAreLeftOutWhenWriting)
{
    // The two clips fail differently. A NaN volume costs only its key, and the clip then reads
    // back at the default; an infinite source_end costs the whole clip, since that key is required
    // and a clip without it couldn't be read again.
    EditIntent intent { { Clip { uuid(1), 0, 5, false, std::nan("") }, Clip { uuid(2), 6, INFINITY } }, false };
    const json coded = intent.toJSON();
    ASSERT_EQ(coded["clips"].size(), 1u);
    EXPECT_FALSE(coded["clips"][0].contains("volume"));
    // Comes from the second clip's infinite end. The check looks at the intent in memory, which
    // writing leaves as it was.
    EXPECT_TRUE(intent.hasUnplayableClip());
    EXPECT_NO_THROW((void)coded.dump());
}

TEST(EditIntent, EqualityComparesIdsAndNaNEqualsNothing)
{
    EXPECT_NE(one(), (EditIntent { { Clip { uuid(2), 2, 10 } }, false }));
    // Even two intents built the same way differ once a NaN is in them, so "did this change
    // anything" can't be answered by comparison for such clips.
    EXPECT_NE(one(2, std::nan("")), one(2, std::nan("")));
}

TEST(EditOps, TrimsSplitsAndVolumeOnTwoToTen)
{
    using namespace editop;
    struct Case {
        const char* name;
        EditOp op;
        double start, end;
    };
    // A trim keeps at least 0.5 s of the clip: a start of 9.8 is pulled back to 10 - 0.5 = 9.5,
    // and an end of 2.2 is pushed out to 2 + 0.5 = 2.5. The start is held at 0, but the end has no
    // upper limit, because apply isn't told how long the source is.
    const Case cases[] = {
        { "trim start below zero", TrimClipStart { uuid(1), -3 }, 0, 10 },
        { "trim start near the end", TrimClipStart { uuid(1), 9.8 }, 9.5, 10 },
        { "trim end near the start", TrimClipEnd { uuid(1), 2.2 }, 2, 2.5 },
        { "trim end far out", TrimClipEnd { uuid(1), 50 }, 2, 50 },
    };
    for (const Case& c : cases) {
        Ids ids;
        const EditIntent out = EditIntentOps::apply(c.op, one(), ids.source());
        ASSERT_EQ(out.clips.size(), 1u) << c.name;
        EXPECT_EQ(out.clips[0], (Clip { uuid(1), c.start, c.end })) << c.name;
        // A trimmed clip stays the same clip, so no id may be drawn for it.
        EXPECT_EQ(ids.drawn, 0) << c.name;
    }

    // Operations that must leave the clip alone. A split at 2.4 would leave a 0.4 s piece, and 2.5
    // and 9.5 are refused too, so both pieces must be longer than 0.5 s. Deleting 2.3 to 9.8 would
    // leave only 0.3 s and 0.2 s, both too short, and so no clip at all. Deleting the sole clip is
    // refused for the same reason. The rest are NaN, empty or reversed ranges, unknown ids and an
    // order that lists nothing.
    const EditOp unchanged[] = { TrimClipStart { uuid(1), 2 }, TrimClipStart { uuid(1), std::nan("") },
        TrimClipEnd { uuid(1), std::nan("") }, TrimClipStart { uuid(9), 3 }, SplitAtSource { 2.4 },
        SplitAtSource { 2.5 }, SplitAtSource { 9.5 }, SplitAtSource { std::nan("") }, DeleteRange { 5, 5 },
        DeleteRange { 6, 5 }, DeleteRange { 2.3, 9.8 }, DeleteClips { { uuid(1) } }, DeleteClips { { uuid(7) } },
        ReorderClips { {} }, SetClipVolume { uuid(9), 0.5 } };
    for (const EditOp& op : unchanged) {
        Ids ids;
        // The index is the position of the operation's type within EditOp, enough to tell which
        // kind failed.
        EXPECT_EQ(EditIntentOps::apply(op, one(), ids.source()), one()) << op.index();
    }

    // Volume is held between 0 and 1, and NaN becomes full volume, not silence.
    const std::pair<double, double> volumes[] = { { 1.7, 1.0 }, { -0.2, 0.0 }, { std::nan(""), 1.0 }, { 0.25, 0.25 } };
    for (auto [in, out] : volumes)
        EXPECT_EQ(EditIntentOps::apply(SetClipVolume { uuid(1), in }, one()).clips[0].volume, out) << in;
    EXPECT_TRUE(EditIntentOps::apply(ToggleClipMute { uuid(1) }, one()).clips[0].muted);
    // Muting the track sets its own flag and leaves the clips' flags as they were, so unmuting it
    // later brings back each clip's own state.
    const auto toggled = EditIntentOps::apply(ToggleMute {}, one());
    EXPECT_TRUE(toggled.mutedTrack);
    EXPECT_EQ(toggled.clips, one().clips);
}

TEST(EditOps, SplitAndDeleteRangeDrawNewIds)
{
    using namespace editop;
    Ids ids;
    const auto split = EditIntentOps::apply(SplitAtSource { 6 }, one(2, 10, true, 0.3), ids.source());
    // Both halves get new ids, the left one first. The expected halves carry the default mute and
    // volume, not the muted 0.3 of the clip that was split.
    EXPECT_EQ(split.clips, (std::vector<Clip> { { uuid(100), 2, 6 }, { uuid(101), 6, 10 } }));
    EXPECT_EQ(ids.drawn, 2);

    Ids more;
    const auto cut = EditIntentOps::apply(DeleteRange { 4, 6 }, one(2, 10, true, 0.5), more.source());
    // Unlike a split, the part before the removed range keeps the clip's id; only the part after
    // it draws one.
    EXPECT_EQ(cut.clips, (std::vector<Clip> { { uuid(1), 2, 4 }, { uuid(100), 6, 10 } }));
    EXPECT_EQ(more.drawn, 1);

    EditIntent two = one();
    two.clips.push_back({ uuid(2), 12, 15 });
    // The same range as in the refused case above, now with a second clip. The 0.3 s and 0.2 s
    // remainders are dropped, and that is allowed because something still plays.
    EXPECT_EQ(EditIntentOps::apply(DeleteRange { 2.3, 9.8 }, two).clips, (std::vector<Clip> { { uuid(2), 12, 15 } }));
    // Deleting all clips is refused as a whole, not carried out until one is left. An unknown id
    // in the list is ignored and the known ones still go.
    EXPECT_EQ(EditIntentOps::apply(DeleteClips { { uuid(1), uuid(2) } }, two), two);
    EXPECT_EQ(EditIntentOps::apply(DeleteClips { { uuid(1), uuid(5) } }, two).clips,
        (std::vector<Clip> { { uuid(2), 12, 15 } }));

    // Random ids by default.
    const auto random = EditIntentOps::apply(SplitAtSource { 6 }, one());
    EXPECT_FALSE(random.clips[0].id.isNull());
    EXPECT_NE(random.clips[0].id, random.clips[1].id);
}

TEST(EditOps, ReorderNeedsAPermutation)
{
    using namespace editop;
    EditIntent three { { { uuid(1), 0, 2 }, { uuid(2), 2, 4 }, { uuid(3), 4, 6 } }, false };
    const auto reordered = EditIntentOps::apply(ReorderClips { { uuid(3), uuid(1), uuid(2) } }, three);
    EXPECT_EQ(reordered.clips, (std::vector<Clip> { three.clips[2], three.clips[0], three.clips[1] }));
    // One order is too short, one names an unknown id and one names an id twice. None is applied
    // in part, since that would lose or repeat a clip.
    const std::vector<QUuid> orders[] = { { uuid(3), uuid(1) }, { uuid(3), uuid(1), uuid(9) },
        { uuid(3), uuid(1), uuid(1) } };
    for (const std::vector<QUuid>& order : orders)
        EXPECT_EQ(EditIntentOps::apply(ReorderClips { order }, three), three);
    // Duplicate ids (a hand-edited file) neither crash nor lose a clip.
    EditIntent dup { { { uuid(1), 0, 2 }, { uuid(1), 2, 4 }, { uuid(2), 4, 6 } }, false };
    // This order has the right length and only known ids, but names uuid(2) twice and uuid(1)
    // once, while the clips have it the other way round. Checking length and membership isn't
    // enough; the number of times each id occurs must match.
    EXPECT_EQ(EditIntentOps::apply(ReorderClips { { uuid(1), uuid(2), uuid(2) } }, dup), dup);
}

TEST(EditOps, OperationsOnUnplayableClipsStaySane)
{
    using namespace editop;
    // One clip reversed, one with a NaN start, one without a finite end. Such clips can be present
    // because decoding accepts a reversed range.
    EditIntent bad { { { uuid(1), 10, 2 }, { uuid(2), std::nan(""), 5 }, { uuid(3), 0, INFINITY } }, false };
    ASSERT_TRUE(bad.hasUnplayableClip());
    // Each entry is wrapped in EditOp because a braced list in a for loop needs a single element
    // type.
    for (const EditOp& op : { EditOp { SplitAtSource { 6 } }, EditOp { DeleteRange { 1, 7 } },
             EditOp { TrimClipStart { uuid(1), 3 } }, EditOp { TrimClipEnd { uuid(2), 3 } } })
        EXPECT_NO_THROW((void)EditIntentOps::apply(op, bad)) << op.index();
}

TEST(EditOps, MergeRunsAndPlaysSame)
{
    using EditIntentOps::ClipRun;
    // A gap of 0.0004 s still counts as touching, so the two join into one run from 0 to 8.
    const std::vector<Clip> touching { { uuid(1), 0, 5 }, { uuid(2), 5.0004, 8 } };
    EXPECT_EQ(EditIntentOps::mergeRuns(touching), (std::vector<ClipRun> { { 0, 8, false, 1 } }));
    const std::vector<Clip> quieter { { uuid(1), 0, 5 }, { uuid(2), 5.0004, 8, false, 0.5 } };
    EXPECT_EQ(EditIntentOps::mergeRuns(quieter).size(), 2u);
    // These share the point 5, but in playing order the first ends at 8 and the next starts at 0,
    // so nothing joins.
    const std::vector<Clip> reversed { { uuid(1), 5, 8 }, { uuid(2), 0, 5 } };
    EXPECT_EQ(EditIntentOps::mergeRuns(reversed).size(), 2u);
    EXPECT_TRUE(EditIntentOps::mergeRuns({}).empty());

    // Ids and cuts that can't be noticed don't matter: 0 to 8 equals 0 to 5 followed by 5 to 8.
    // Muting one part or playing the parts in another order does.
    EXPECT_TRUE(EditIntentOps::playsSame({ { uuid(7), 0, 8 } }, { { uuid(8), 0, 5 }, { uuid(9), 5, 8 } }));
    EXPECT_FALSE(EditIntentOps::playsSame({ { uuid(7), 0, 8 } }, { { uuid(8), 0, 5 }, { uuid(9), 5, 8, true } }));
    EXPECT_FALSE(EditIntentOps::playsSame({ { uuid(7), 0, 8 } }, reversed));
}
