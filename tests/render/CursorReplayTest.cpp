#include "cursor/CursorTrackPayload.h"
#include "render/ZoomVideoCompositor.h"

#include "TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;

namespace {

// A still cursor at the frame's centre, one press at 4.9 s, and a 20 x 20 red glyph drawn at half
// its pixel size (oversample 2) with its hotspot at the top-left corner.
CursorReplay replay()
{
    std::vector<CursorMove> moves;
    for (int i = 0; i <= 100; ++i)
        moves.push_back(CursorMove{i * 0.1, 0.5, 0.5});
    CursorReplay r;
    r.track = CursorTrackPayload::make(CursorSolverParams{}, moves, {CursorClick{4.9, true}, CursorClick{4.95, false}}, {}, 0,
                                       CursorRippleInfo{true, 0.5, 20, 1}, CursorGlyphInfo{1, 0, 0, 1, 2}, std::nullopt,
                                       std::nullopt);
    r.segments = {CursorFreeSegment{0, 10}};
    r.glyphPath = QDir(scratchDir()).filePath(QStringLiteral("rec.cursor-glyph.png"));
    QImage glyph(20, 20, QImage::Format_ARGB32_Premultiplied);
    glyph.fill(qRgb(255, 0, 0));
    EXPECT_TRUE(glyph.save(r.glyphPath, "PNG"));
    r.recordedCursorSize = 1;
    return r;
}

QImage black()
{
    QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    return image;
}

} // namespace

TEST(CursorReplay, DrawsTheGlyphAtItsSizeOverTheRipplesAndKeepsOneCachePerConfiguration)
{
    ZoomVideoCompositor compositor;
    const CursorReplay r = replay();
    const QUuid id = QUuid::createUuid();
    const QImage plain = compositor.drawCursor(black(), r, CursorEffects{true, 1, true, false}, id, 5.2);
    // Oversample 2 at size 1: 10 x 10 from the hotspot at the centre.
    EXPECT_EQ(plain.pixel(104, 54), qRgb(255, 0, 0));
    EXPECT_EQ(plain.pixel(111, 54), qRgb(0, 0, 0));
    EXPECT_EQ(plain.pixel(98, 48), qRgb(0, 0, 0));
    const QImage large = compositor.drawCursor(black(), r, CursorEffects{true, 2, true, false}, id, 5.2);
    EXPECT_EQ(large.pixel(118, 68), qRgb(255, 0, 0));

    // Disabled effects leave the frame as it was.
    EXPECT_EQ(compositor.drawCursor(black(), r, CursorEffects{false, 1, true, true}, id, 5.2), black());

    // A press 0.1 s before: its ring lies around the cursor, under the glyph.
    const QImage rippled = compositor.drawCursor(black(), r, std::nullopt, id, 5.0);
    int changed = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            if (rippled.pixel(x, y) != plain.pixel(x, y) && !(x >= 100 && x < 110 && y >= 50 && y < 60))
                ++changed;
    EXPECT_GT(changed, 50);
    EXPECT_EQ(rippled.pixel(104, 54), qRgb(255, 0, 0));

    // One cache per configuration identity.
    const auto first = compositor.buildCursorReplayCache(r, id);
    EXPECT_EQ(compositor.buildCursorReplayCache(r, id), first);
    EXPECT_NE(compositor.buildCursorReplayCache(r, QUuid::createUuid()), first);
    ASSERT_EQ(first->clickRipples.size(), 1u);
    EXPECT_TRUE(first->glyph);
}

TEST(CursorReplay, AGlyphThatCannotBeReadDrawsRipplesOnly)
{
    ZoomVideoCompositor compositor;
    CursorReplay r = replay();
    r.glyphPath = QDir(scratchDir()).filePath(QStringLiteral("missing-glyph.png"));
    const auto cache = compositor.buildCursorReplayCache(r, QUuid::createUuid());
    EXPECT_FALSE(cache->glyph);
    const QImage frame = compositor.drawCursor(black(), r, std::nullopt, cache->configID, 5.0);
    EXPECT_NE(frame, black());
    EXPECT_NE(frame.pixel(104, 54), qRgb(255, 0, 0));
}
