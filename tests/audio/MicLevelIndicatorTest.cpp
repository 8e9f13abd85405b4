// The level indicator's drawing: fill height, muted and disabled looks, symbol colours.

#include "audio/MicLevelIndicator.h"
#include "audio/MicrophoneLevelTracker.h"
#include "TestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace orvel;

namespace {
// Two tests look at the indicator from different sides. One drives a tracker to a steady level,
// waits for the indicator to catch up, renders it into an image and samples pixels. The other
// draws nothing and checks the symbol colours, the fill switch and the disc opacity for the
// enabled and muted combinations.
const QColor kFill(27, 134, 48);
}

TEST(MicLevelIndicator, FillFollowsTheLevelInsideTheDisc)
{
    MicrophoneLevelTracker tracker;
    tracker.storage()->setDBFS(-25);  // target 0.5
    // One step covers 0.6 of the gap to the target, so the first gives 0.3; repeating it lets the
    // smoothing settle at 0.5.
    for (int i = 0; i < 60; ++i)
        tracker.updateStep();
    ASSERT_NEAR(tracker.level(), 0.5f, 1e-3);
    MicLevelIndicator indicator(40, QStringLiteral("mic.fill"), false, true, &tracker, kFill);
    // The indicator keeps a displayed level of its own that trails the tracker, so rendering has
    // to wait until it arrives.
    ASSERT_TRUE(test::waitUntil([&] { return std::abs(indicator.displayedLevel() - 0.5) < 1e-3; }));
    EXPECT_NEAR(indicator.fillHeight(), 20.0, 0.05);
    EXPECT_EQ(indicator.symbolColor(), QColor(Qt::white));

    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    indicator.render(&image);
    auto isFill = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return std::abs(c.red() - 27) < 12 && std::abs(c.green() - 134) < 12 && std::abs(c.blue() - 48) < 12;
    };
    // The disc's centre is (20, 20) and its radius 20. This point is 17 away and (12, 6) about 16,
    // so both lie inside and differ only in height; (0, 39) is about 28 away.
    EXPECT_TRUE(isFill(12, 35));   // lower half, inside the circle
    EXPECT_FALSE(isFill(12, 6));    // upper half: no fill
    EXPECT_FALSE(isFill(0, 39));   // corner outside the circle
}

TEST(MicLevelIndicator, MutedAndDisabledLooks)
{
    const QColor primary(Qt::black), secondary(Qt::gray);
    struct Case {
        bool enabled, muted;
        float level;
        QColor expected;
    };
    QColor faint35 = primary, faint50 = primary;
    faint35.setAlphaF(0.35f);
    faint50.setAlphaF(0.5f);
    // The first two rows fix the limit: 0.1 still counts as quiet, 0.11 turns the symbol white.
    // The last two show that disabled wins over muted.
    const Case cases[] = {
        {true, false, 0.11f, Qt::white}, {true, false, 0.1f, faint50}, {true, true, 0.9f, faint35},
        {false, false, 0.9f, secondary}, {false, true, 0.9f, secondary},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MicLevelIndicator::symbolColorFor(c.enabled, c.muted, c.level, primary, secondary), c.expected)
            << c.enabled << c.muted << c.level;

    MicrophoneLevelTracker tracker;
    MicLevelIndicator muted(40, QStringLiteral("mic.slash.fill"), true, true, &tracker, kFill);
    EXPECT_FALSE(muted.showsLevelFill());
    EXPECT_DOUBLE_EQ(muted.discOpacity(), 0.07);
    MicLevelIndicator disabled(40, QStringLiteral("mic.slash.fill"), false, false, &tracker, kFill);
    EXPECT_FALSE(disabled.showsLevelFill());
    EXPECT_DOUBLE_EQ(disabled.discOpacity(), 0.1);
}
