// Soft limiter curve and the placement cursor of the microphone and system-audio paths.

#include "audio/EmittedAudioCursor.h"
#include "audio/SoftLimiter.h"

#include <gtest/gtest.h>

using namespace orvel;

// The curve is pinned by sample points, each checked with both signs. The outputs step up from
// about 0.9 to 0.95 between inputs 0.949 and 0.95, so those two rows guard the edge between two
// segments. A tolerance of 0 demands exact pass-through at 0.5.
TEST(SoftLimiter, Curve)
{
    const struct {
        float in, out, tol;
    } cases[] = {
        {0.5f, 0.5f, 0.0f}, {0.85f, 0.85f, 1e-6f}, {0.9f, 0.875f, 1e-5f}, {0.949f, 0.89999f, 1e-4f},
        {0.95f, 0.95f, 1e-6f}, {1.0f, 0.95498f, 1e-4f}, {2.0f, 0.99852f, 1e-4f}, {100.0f, 1.0f, 1e-6f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(SoftLimiter::apply(c.in), c.out, c.tol) << c.in;
        EXPECT_NEAR(SoftLimiter::apply(-c.in), -c.out, c.tol) << -c.in;
    }
}

// Each placement is compared whole: frame, silence to fill, resync flag and offset from the
// expected frame. A block due at 480 that starts at 680 is placed at 480, and the next is due at
// 960. One starting at 780 keeps its own frame, reports a gap of 300 from 480, and moves the
// cursor to 1260.
TEST(EmittedAudioCursor, Placements)
{
    using P = EmittedAudioCursor::Placement;
    using G = EmittedAudioCursor::Gap;
    struct Step {
        int64_t start, count;
        std::optional<P> expected;
        std::optional<int64_t> nextAfter;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"first at zero", {{0, 480, P{0, std::nullopt, false, 0}, 480}}},
        {"first late backfills from zero", {{24000, 480, P{24000, G{0, 24000}, false, 0}, 24480}}},
        {"empty block is ignored", {{0, 480, P{0, {}, false, 0}, 480}, {480, 0, std::nullopt, 480}}},
        {"200 late snaps", {{0, 480, P{0, {}, false, 0}, 480}, {680, 480, P{480, {}, false, 200}, 960}}},
        {"240 late snaps", {{0, 480, P{0, {}, false, 0}, 480}, {720, 480, P{480, {}, false, 240}, 960}}},
        {"300 late resyncs with a gap", {{0, 480, P{0, {}, false, 0}, 480}, {780, 480, P{780, G{480, 300}, true, 300}, 1260}}},
        {"300 early moves back", {{0, 480, P{0, {}, false, 0}, 480}, {180, 480, P{180, {}, true, -300}, 660}}},
        {"negative first start", {{-100, 480, P{-100, {}, false, 0}, 380}}},
    };
    for (const auto& c : cases) {
        // Steps of one case share a cursor because each result depends on the blocks before it.
        EmittedAudioCursor cursor;
        for (const auto& s : c.steps) {
            EXPECT_EQ(cursor.advance(s.start, s.count), s.expected) << c.name;
            EXPECT_EQ(cursor.nextFrame, s.nextAfter) << c.name;
        }
    }
}
