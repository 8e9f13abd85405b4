/*
 * Checks how cursor data is stored and read back. Moves go from seconds and UV doubles to whole
 * milliseconds and 16-bit integers, then into packed base64 records, while clicks and boundary
 * events share one JSON event list. The packing cases run in both directions and look at the raw
 * bytes in between. The reader cases damage one valid JSON object in a single place, to show what
 * costs one entry, an optional part or the entire payload.
 */
#include "cursor/CursorTrackPayload.h"

#include <gtest/gtest.h>

using namespace orvel;
using json = nlohmann::json;

namespace {
QByteArray raw(const std::string& b64)
{
    return QByteArray::fromBase64(QByteArray::fromStdString(b64));
}
} // namespace

TEST(CursorTrackPayload, Quantizers)
{
    // 10.5 ms rounds up to 11. Values out of range clamp instead of wrapping: 5e6 s would be 5e9
    // ms, above the largest 32-bit value, and UV 1.0 would be 32768, one more than a signed 16-bit
    // integer holds.
    EXPECT_EQ(CursorTrackPayload::quantizeMs(0.0105), 11u);
    EXPECT_EQ(CursorTrackPayload::quantizeMs(-1), 0u);
    EXPECT_EQ(CursorTrackPayload::quantizeMs(5e6), 4294967295u);
    EXPECT_EQ(CursorTrackPayload::quantizeUV(1.0), 32767);
    EXPECT_EQ(CursorTrackPayload::quantizeUV(-2), -32768);
    EXPECT_EQ(CursorTrackPayload::quantizeUV(std::nan("")), 0);
}

TEST(CursorTrackPayload, PackingTable)
{
    struct Case {
        const char* name;
        std::vector<CursorMove> moves;
        std::vector<uint16_t> dts; // per record, gap records included
        std::vector<CursorMove> decoded;
    };
    // A delta of 65535 marks a gap record, which adds time but decodes to no move. 70 s is 70000
    // ms, stored as 65535 and then 4465. A distance of exactly 65535 ms therefore needs a gap
    // followed by a delta of 0, or the move itself would be read as a gap.
    const std::vector<Case> cases {
        { "halves away from zero, late move at the earlier time",
            { { 0, 0, 0 }, { 0.0105, 0, 0 }, { 0.0104, 0, 0 } }, { 0, 11, 0 },
            { { 0, 0, 0 }, { 0.011, 0, 0 }, { 0.011, 0, 0 } } },
        { "70 s apart", { { 0, 0, 0 }, { 70, 0, 0 } }, { 0, 65535, 4465 }, { { 0, 0, 0 }, { 70, 0, 0 } } },
        { "exactly 65535 ms apart", { { 0, 0, 0 }, { 65.535, 0, 0 } }, { 0, 65535, 0 },
            { { 0, 0, 0 }, { 65.535, 0, 0 } } },
        { "clamped UV", { { 1, 1.0, -2 } }, { 1000 }, { { 1, 0.999969482421875, -1 } } },
    };
    for (const Case& c : cases) {
        const std::string packed = CursorTrackPayload::packSamples(c.moves, 0);
        const QByteArray bytes = raw(packed);
        ASSERT_EQ(size_t(bytes.size()), c.dts.size() * 6) << c.name;
        // A record is six bytes and starts with its delta, low byte first. The cast to uint8_t
        // keeps a byte above 127 from being sign-extended where char is signed.
        for (size_t i = 0; i < c.dts.size(); ++i)
            EXPECT_EQ(uint16_t(uint8_t(bytes[qsizetype(i * 6)]) | uint8_t(bytes[qsizetype(i * 6 + 1)]) << 8),
                c.dts[i])
                << c.name;
        EXPECT_EQ(CursorTrackPayload::decodeSamples(packed, 0), c.decoded) << c.name;
    }
    EXPECT_EQ(CursorTrackPayload::packSamples({}, 0), "");
}

TEST(CursorTrackPayload, DecodingRejectsBadTextAndIgnoresTrailingBytes)
{
    QByteArray thirteen(13, '\0');
    thirteen[0] = 5;
    EXPECT_EQ(CursorTrackPayload::decodeSamples(thirteen.toBase64().toStdString(), 0).size(), 2u);
    const std::string good = CursorTrackPayload::packSamples({ { 1, 0.5, 0.5 } }, 0);
    // The space replaces a character, so the length still fits base64 and the character itself has
    // to cause the rejection.
    EXPECT_TRUE(CursorTrackPayload::decodeSamples(" " + good.substr(1), 0).empty());
    EXPECT_TRUE(CursorTrackPayload::decodeSamples(good.substr(0, 4) + "\n" + good.substr(4), 0).empty());
    EXPECT_TRUE(CursorTrackPayload::decodeSamples("!!!!", 0).empty());
    // The second argument is the base time in milliseconds: 500 plus the stored 1000 gives 1.5 s.
    EXPECT_EQ(CursorTrackPayload::decodeSamples(good, 500).front().t, 1.5);
}

TEST(CursorTrackPayload, MakeMergesClicksBeforeBoundariesAtEqualTimes)
{
    auto p = CursorTrackPayload::make({}, {}, { { 2.0, true }, { 3.0, false } },
        { CursorTrackEvent::exit(2.0), CursorTrackEvent::pause(2.5) }, 0, std::nullopt, std::nullopt,
        std::nullopt, std::nullopt);
    EXPECT_EQ(p.events,
        (std::vector<CursorTrackEvent> { CursorTrackEvent::down(2), CursorTrackEvent::exit(2),
            CursorTrackEvent::pause(2.5), CursorTrackEvent::up(3) }));
    EXPECT_EQ(p.clicks(), (std::vector<CursorClick> { { 2, true }, { 3, false } }));
    EXPECT_EQ(p.boundaryEvents().size(), 2u);
}

TEST(CursorTrackPayload, ReaderTable)
{
    auto base = CursorTrackPayload::make({}, { { 0.5, 0.1, 0.2 } }, { { 1, true } },
        { CursorTrackEvent::enter(2, 0.3, 0.4) }, 0, CursorRippleInfo { true, 0.4, 60, 2 },
        CursorGlyphInfo { 1, 0.1, 0.2, 1, 3 }, std::string("window"), 12.0)
                    .toJSONObject();
    auto roundTrip = CursorTrackPayload::fromJSONObject(base);
    ASSERT_TRUE(roundTrip);
    // These two come back empty although make was given "window" and 12.0.
    EXPECT_FALSE(roundTrip->mode);
    EXPECT_FALSE(roundTrip->boundsHoldP95Ms);
    EXPECT_EQ(roundTrip->events.size(), 2u);
    EXPECT_EQ(roundTrip->ripple, (CursorRippleInfo { true, 0.4, 60, 2 }));

    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        std::function<bool(const std::optional<CursorTrackPayload>&)> check;
    };
    // The damage spreads differently by place. A non-object among the events empties the whole
    // list, but an object with a missing position or unknown kind loses just itself. A ripple
    // without max_radius is dropped while the glyph stays. Incomplete params reject the payload.
    const std::vector<Case> cases {
        { "string among events", [](json& o) { o["events"].push_back("x"); },
            [](auto& p) { return p && p->events.empty(); } },
        { "ripple without px_per_point", [](json& o) { o["ripple"].erase("px_per_point"); },
            [](auto& p) { return p && p->ripple && p->ripple->pxPerPoint == 1; } },
        { "ripple without max_radius", [](json& o) { o["ripple"].erase("max_radius"); },
            [](auto& p) { return p && !p->ripple && p->glyph; } },
        { "t0_ms 12.9", [](json& o) { o["t0_ms"] = 12.9; }, [](auto& p) { return p && p->t0Ms == 12; } },
        { "incomplete params", [](json& o) { o["params"].erase("shake_ms"); }, [](auto& p) { return !p; } },
        { "empty params", [](json& o) { o["params"] = json::object(); }, [](auto& p) { return !p; } },
        { "enter without pos", [](json& o) { o["events"][1].erase("pos"); },
            [](auto& p) { return p && p->events.size() == 1; } },
        { "unknown kind", [](json& o) { o["events"][0]["k"] = "Down"; },
            [](auto& p) { return p && p->events.size() == 1; } },
        { "not an object", [](json& o) { o = json::array(); }, [](auto& p) { return !p; } },
    };
    for (const Case& c : cases) {
        json o = base;
        c.edit(o);
        EXPECT_TRUE(c.check(CursorTrackPayload::fromJSONObject(o))) << c.name;
    }
}

TEST(CursorTrackPayload, ParamsKeysAndAccumulator)
{
    const json params = CursorSolverParams::recording().toJSON();
    EXPECT_EQ(params["idle_freeze_ms"], 266.7);
    EXPECT_EQ(params["lead_coeff"], 0.12);
    EXPECT_EQ(params["click_snap_ms"], 500.0);
    EXPECT_EQ(CursorSolverParams::fromJSONObject(params), CursorSolverParams::recording());

    CursorSegmentAccumulator acc;
    acc.openAtStart();
    // Closing at the opening time leaves a segment of no length, so no events come out, but the
    // accumulator still counts as closed and the next openAtStart has no effect.
    EXPECT_TRUE(acc.closeOpenSegment(0).empty());
    EXPECT_TRUE(acc.closedForDegrade);
    acc.openAtStart();
    EXPECT_FALSE(acc.openStart);
    EXPECT_EQ(
        CursorDegradeDecision::reasonFromRaw("ring_overflow"), CursorDegradeDecision::Reason::ringOverflow);
    EXPECT_FALSE(CursorDegradeDecision::reasonFromRaw("Ring_overflow"));
}
