/*
 * Checks small value types against tables of expected results: enum names and their order,
 * recording sizes and bit rates, and the parsing of stored or received strings. Enums go through
 * shared helpers, where allCases gives the order, rawValue the text and fromRawValue the way back,
 * with an empty result for unknown text. Sizes start from a quality's pixel dimensions, and bit
 * rates from the quality and output width. Parsers differ in how they treat bad input: some return
 * nothing, others fall back to a default.
 */
#include "core/CameraBackgroundSelection.h"
#include "core/CanvasAspectRatio.h"
#include "core/CountdownDuration.h"
#include "core/DrawingColor.h"
#include "core/DrawingThickness.h"
#include "core/RecordingBitRates.h"
#include "core/MediaShareLink.h"
#include "core/OverlayAnchor.h"
#include "core/RecordingMode.h"
#include "core/RecordingQuality.h"
#include "core/ShareLinkVisibility.h"
#include "core/TeleprompterFontFamily.h"
#include "core/TeleprompterListeningMode.h"
#include "core/UpdateChannel.h"

#include <gtest/gtest.h>

using namespace orvel;
using nlohmann::json;

TEST(RecordingQuality, Table)
{
    struct Row {
        RecordingQuality q;
        const char* raw;
        double w, h;
        int64_t target, max;
    };
    const Row rows[] = { { RecordingQuality::hd720, "720p", 1280, 720, 5'000'000, 10'000'000 },
        { RecordingQuality::hd1080, "1080p", 1920, 1080, 12'000'000, 25'000'000 },
        { RecordingQuality::hd4k, "4K", 3840, 2160, 40'000'000, 80'000'000 } };
    // The order matters as well as the contents, because vectors compare element by element.
    EXPECT_EQ(allCases<RecordingQuality>(),
        (std::vector { RecordingQuality::hd720, RecordingQuality::hd1080, RecordingQuality::hd4k }));
    for (const Row& r : rows) {
        EXPECT_EQ(rawValue(r.q), r.raw);
        EXPECT_EQ(fromRawValue<RecordingQuality>(QString::fromLatin1(r.raw)), r.q);
        EXPECT_EQ(dimensions(r.q), QSizeF(r.w, r.h));
        EXPECT_EQ(frameRate(r.q), 30);
        EXPECT_EQ(targetVBR(r.q), r.target);
        EXPECT_EQ(maxVBR(r.q), r.max);
    }
    // Matching is exact: the K of "4K" is uppercase, the p of "1080p" is lowercase, and
    // surrounding spaces are not trimmed.
    for (const char* wrongCase : { "1080P", "4k", "720P", " 1080p", "" })
        EXPECT_FALSE(fromRawValue<RecordingQuality>(QString::fromLatin1(wrongCase))) << wrongCase;
}

TEST(RecordingQuality, CanvasSize)
{
    struct Case {
        RecordingQuality q;
        CanvasAspectRatio r;
        std::optional<QSizeF> native;
        QSizeF expected;
    };
    // The canvas keeps the pixel area and changes the shape: 1920 x 1080 is 2,073,600 pixels,
    // whose square root gives the 1440 square. A native size replaces the quality's area: 1440 x
    // 900 at 16:9 works out near 1517.9 x 853.8, and each side drops to the even number below,
    // 1516 x 852. Sides never fall below 2, as the 1 x 1 case shows.
    const Case cases[] = {
        { RecordingQuality::hd1080, CanvasAspectRatio::wide16x9, std::nullopt, { 1920, 1080 } },
        { RecordingQuality::hd1080, CanvasAspectRatio::tall9x16, std::nullopt, { 1080, 1920 } },
        { RecordingQuality::hd1080, CanvasAspectRatio::square1x1, std::nullopt, { 1440, 1440 } },
        { RecordingQuality::hd1080, CanvasAspectRatio::wide16x9, QSizeF(1440, 900), { 1516, 852 } },
        { RecordingQuality::hd4k, CanvasAspectRatio::square1x1, std::nullopt, { 2880, 2880 } },
        { RecordingQuality::hd720, CanvasAspectRatio::tall9x16, QSizeF(1, 1), { 2, 2 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(canvasSize(c.q, c.r, c.native), c.expected)
            << rawValue(c.q).toStdString() << rawValue(c.r).toStdString();
}

TEST(CanvasAspectRatio, RawValuesFrameRectAndWireValue)
{
    EXPECT_EQ(rawValue(CanvasAspectRatio::wide16x9), "16:9");
    EXPECT_EQ(fromRawValue<CanvasAspectRatio>(u"9:16"), CanvasAspectRatio::tall9x16);
    EXPECT_EQ(fromRawValue<CanvasAspectRatio>(u"1:1"), CanvasAspectRatio::square1x1);
    EXPECT_EQ(defaultCanvasAspectRatio, CanvasAspectRatio::wide16x9);
    EXPECT_DOUBLE_EQ(ratio(CanvasAspectRatio::wide16x9), 1.7777777777777777);

    // The frame encloses the given rectangle instead of fitting inside it. A 100 x 100 square
    // keeps its height and widens to 177.78, and centring puts x at (100 - 177.78) / 2 = -38.89.
    const auto r = frameRect(CanvasAspectRatio::wide16x9, QRectF(0, 0, 100, 100));
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->width(), 177.78, 0.01);
    EXPECT_NEAR(r->height(), 100, 1e-9);
    EXPECT_NEAR(r->x(), -38.89, 0.01);
    EXPECT_NEAR(r->y(), 0, 1e-9);
    // This rectangle is already wider than 16:9, so the width stays and the height grows to 400 *
    // 9 / 16 = 225.
    const auto wide = frameRect(CanvasAspectRatio::wide16x9, QRectF(0, 0, 400, 100));
    EXPECT_NEAR(wide->width(), 400, 1e-9);
    EXPECT_NEAR(wide->height(), 225, 1e-9);
    // A rectangle with zero width gives no frame.
    EXPECT_FALSE(frameRect(CanvasAspectRatio::square1x1, QRectF(10, 10, 0, 50)));

    // Both "auto" and a missing value mean that no ratio is imposed, while other text such as
    // "4:3" passes through unchanged.
    EXPECT_FALSE(importWireValue(QStringLiteral("auto")));
    EXPECT_FALSE(importWireValue(std::nullopt));
    EXPECT_EQ(importWireValue(QStringLiteral("4:3")), QStringLiteral("4:3"));
}

TEST(RecordingQuality, CappedOutputSizeFitsTheBudgetWithEvenSides)
{
    using Q = RecordingQuality;
    struct Case {
        Q quality;
        QSizeF in, out;
    };
    // The budget is the quality's pixel count. 3024 x 1964 is 5,939,136 pixels against 2,073,600,
    // so both sides shrink by the square root of the quotient, about 0.591, to 1786.8 x 1160.5,
    // then drop to even numbers. In the last row the height would shrink to about 1.36, so it is
    // held at 2.
    const Case cases[] = {
        { Q::hd1080, { 3024, 1964 }, { 1786, 1160 } },
        { Q::hd1080, { 1280, 720 }, { 1280, 720 } }, // fits already
        { Q::hd1080, { 0, 500 }, { 0, 500 } },       // no area
        { Q::hd720, { 1000000, 2 }, { 678822, 2 } }, // never below 2
    };
    for (const Case& c : cases)
        EXPECT_EQ(cappedOutputSize(c.quality, c.in), c.out) << c.in.width() << "x" << c.in.height();
    EXPECT_FALSE(feedAverageBitRate(3840)) << "the top rung leaves the quality's target";
}

TEST(RecordingBitRates, CompositeFollowsTheWidthLadderUpToTheQualityTarget)
{
    using Q = RecordingQuality;
    struct Case {
        Q quality;
        int width;
        VideoBitRate composite;
    };
    // The output width picks the nearest rung, which sets the average rate, while the maximum
    // always comes from the quality. At 3520 the lower rung still wins the tie, and one pixel more
    // reaches the top rung, where the average jumps from 10,546,000 to the 4K target of
    // 40,000,000. Zero and negative widths land on the lowest rung.
    const Case cases[] = {
        { Q::hd1080, 1920, { 6'328'000, 25'000'000 } },
        { Q::hd720, 1280, { 4'218'000, 10'000'000 } },
        { Q::hd1080, 800, { 1'350'000, 25'000'000 } }, // a tie goes to the narrower rung
        { Q::hd4k, 3520, { 10'546'000, 80'000'000 } },
        { Q::hd4k, 3521, { 40'000'000, 80'000'000 } }, // top rung: the quality's target
        { Q::hd1080, 5000, { 12'000'000, 25'000'000 } },
        { Q::hd720, 0, { 337'000, 10'000'000 } },
        { Q::hd720, -50, { 337'000, 10'000'000 } },
    };
    // The height is the same in every case, so only quality and width can explain a difference.
    for (const Case& c : cases)
        EXPECT_EQ(RecordingBitRates::decide(c.quality, QSize(c.width, 1080)).composite, c.composite)
            << rawValue(c.quality).toStdString() << " " << c.width;
}

TEST(RecordingBitRates, FeedsKeepTheQualityTargetWhateverTheOutputSize)
{
    struct Case {
        RecordingQuality quality;
        int64_t screen;
        int64_t screenMaximum;
    };
    for (const Case c : { Case { RecordingQuality::hd720, 5'000'000, 10'000'000 }, Case { RecordingQuality::hd1080, 12'000'000, 25'000'000 },
             Case { RecordingQuality::hd4k, 40'000'000, 80'000'000 } }) {
        // Sizes from 320 x 180 to 3840 x 2160 must give identical feed rates, because only the
        // composite follows the output size. The screen feed depends on the quality, while camera,
        // microphone and system audio stay the same for all three qualities.
        for (const QSize size : { QSize(320, 180), QSize(1920, 1080), QSize(3840, 2160) }) {
            const RecordingBitRates r = RecordingBitRates::decide(c.quality, size);
            EXPECT_EQ(r.screenFeed, (VideoBitRate { c.screen, c.screenMaximum }));
            EXPECT_EQ(r.screenAlphaFeed, c.screen);
            EXPECT_EQ(r.cameraFeed, (VideoBitRate { 5'000'000, 10'000'000 }));
            EXPECT_EQ(r.micFeed, 256'000);
            EXPECT_EQ(r.systemAudioFeed, 128'000);
        }
    }
}

TEST(RecordingMode, RawValuesAreCaseNames)
{
    EXPECT_EQ(allCases<RecordingMode>().size(), 4u);
    // Encoding and decoding each case proves the raw values are distinct, since two modes sharing
    // a name could not both come back.
    for (RecordingMode m : allCases<RecordingMode>())
        EXPECT_EQ(fromRawValue<RecordingMode>(rawValue(m)), m);
    EXPECT_EQ(rawValue(RecordingMode::screenAndCamera), "screenAndCamera");
}

TEST(ShareLinkVisibility, JsonAndShareLinkDecoding)
{
    EXPECT_EQ(toJson(ShareLinkVisibility::domainVerified), json("domain_verified"));
    EXPECT_EQ(shareLinkVisibilityFromJson(json("account")), ShareLinkVisibility::account);
    // Unknown text and non-string JSON both give an empty result.
    EXPECT_FALSE(shareLinkVisibilityFromJson(json("public")));
    EXPECT_FALSE(shareLinkVisibilityFromJson(json(3)));

    auto link = MediaShareLink::fromJson(
        json::parse(R"({"id":"a","media_id":"m","url":"https://x/y","visibility":"team"})"));
    ASSERT_TRUE(link);
    // An unrecognised visibility does not reject the link. It only leaves the field empty, just as
    // null does, so links with a new visibility value still load.
    EXPECT_FALSE(link->visibility);
    link = MediaShareLink::fromJson(
        json::parse(R"({"id":"a","media_id":"m","url":"u","visibility":"locked"})"));
    EXPECT_EQ(link->visibility, ShareLinkVisibility::locked);
    link = MediaShareLink::fromJson(json::parse(R"({"id":"a","media_id":"m","url":"u","visibility":null})"));
    EXPECT_FALSE(link->visibility);
    QString error;
    // The identifying fields are strict by contrast: a missing media_id fails the whole link and
    // is named in the error text, and a numeric id fails too.
    EXPECT_FALSE(MediaShareLink::fromJson(json::parse(R"({"id":"a","url":"u"})"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("media_id")));
    EXPECT_FALSE(MediaShareLink::fromJson(json::parse(R"({"id":1,"media_id":"m","url":"u"})")));
    EXPECT_NE((MediaShareLink { "a", "m", "u", std::nullopt }),
        (MediaShareLink { "a", "m", "u", ShareLinkVisibility::unlocked }));
}

TEST(UpdateChannel, DefaultFromVersion)
{
    // A channel marker counts only in lowercase and when followed by a dot, so "-Beta.3" and a
    // bare "-beta" both fall back to stable. A version holding both markers, as in the last row,
    // is dev.
    const std::pair<const char*, UpdateChannel> cases[] = {
        { "2.4.0-beta.3", UpdateChannel::beta },
        { "2.4.0-dev.12", UpdateChannel::dev },
        { "2.4.0", UpdateChannel::stable },
        { "2.4.0-Beta.3", UpdateChannel::stable },
        { "2.4.0-beta", UpdateChannel::stable },
        { "2.4.0-beta.1-dev.2", UpdateChannel::dev },
    };
    for (const auto& [version, channel] : cases)
        EXPECT_EQ(defaultChannel(QString::fromLatin1(version)), channel) << version;
    EXPECT_FALSE(fromRawValue<UpdateChannel>(u"Stable"));
}

TEST(CameraBackgroundSelection, StorageStrings)
{
    using S = CameraBackgroundSelection;
    // Parsing has no failure result: wrong case, an unknown preset or an empty name after the
    // prefix all become none. A stored value that cannot be read therefore looks the same as one
    // that was never set.
    const std::pair<std::optional<QString>, S> cases[] = {
        { std::nullopt, S::none() },
        { QStringLiteral("none"), S::none() },
        { QStringLiteral("brand"), S::brandGradient() },
        { QStringLiteral("Brand"), S::none() },
        { QStringLiteral("preset:blueBlack"), S::preset(CameraBackgroundPreset::blueBlack) },
        { QStringLiteral("preset:BlueBlack"), S::none() },
        { QStringLiteral("preset:"), S::none() },
        { QStringLiteral("image:"), S::none() },
        { QStringLiteral("image:beach.png"), S::customImage(QStringLiteral("beach.png")) },
        { QStringLiteral(" none"), S::none() },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(S::fromStorageString(text), expected)
            << text.value_or(QStringLiteral("<none>")).toStdString();

    // The file name contains a space and a colon, so the round trip holds only if the text is
    // split at the first colon and the rest is kept whole.
    std::vector<S> all { S::none(), S::brandGradient(), S::customImage(QStringLiteral("a b:c.jpg")) };
    for (auto p : allCases<CameraBackgroundPreset>())
        all.push_back(S::preset(p));
    for (const S& s : all)
        EXPECT_EQ(S::fromStorageString(s.storageString()), s) << s.storageString().toStdString();
    // The first and last presets are pinned, so adding one at either end of the list will fail
    // here.
    EXPECT_EQ(allCases<CameraBackgroundPreset>().front(), CameraBackgroundPreset::blueBlack);
    EXPECT_EQ(allCases<CameraBackgroundPreset>().back(), CameraBackgroundPreset::tavimoOrangeChairs);
    EXPECT_EQ(title(CameraBackgroundPreset::greenBlueYellow), "Green, blue & yellow");
}

TEST(CameraBackgroundSelection, ParseHexColor)
{
    // Outer whitespace, including a newline, is trimmed and one leading # is optional; exactly six
    // hex digits must remain. "+12345" has the right length but must fail, which rules out relying
    // on a number parser that accepts a sign.
    const std::pair<std::optional<QString>, std::optional<uint32_t>> cases[] = {
        { QStringLiteral(" #5ae896\n"), 0x5AE896 },
        { QStringLiteral("5AE896"), 0x5AE896 },
        { QStringLiteral("##5ae896"), std::nullopt },
        { QStringLiteral("#5ae89"), std::nullopt },
        { QStringLiteral("#5ae8966"), std::nullopt },
        { QStringLiteral("#5ae89g"), std::nullopt },
        { QStringLiteral("   "), std::nullopt },
        { std::nullopt, std::nullopt },
        { QStringLiteral("+12345"), std::nullopt },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parseHexColor(text), expected) << text.value_or(QStringLiteral("<none>")).toStdString();
}

TEST(OtherSubsystemEnums, RawValuesInDeclarationOrder)
{
    // Joining the names with commas lets one comparison check spelling, order and completeness, so
    // adding, renaming or moving a case fails here. The generic parameter lets the same lambda
    // take a list of any of these enums.
    auto raws = [](auto cases) {
        QStringList out;
        for (auto c : cases)
            out << rawValue(c);
        return out.join(u',');
    };
    EXPECT_EQ(raws(allCases<OverlayAnchor>()), "bottomRight,bottomLeft");
    EXPECT_EQ(raws(allCases<TeleprompterFontFamily>()), "sans,serif,mono,dyslexia");
    EXPECT_EQ(raws(allCases<TeleprompterListeningMode>()), "wordTracking,classic,silencePaused");
    EXPECT_EQ(raws(allCases<DrawingTool>()), "pen,highlighter");
    EXPECT_EQ(raws(allCases<DrawingThickness>()), "thin,medium,thick");
    EXPECT_EQ(raws(allCases<DrawingColor>()), "blue,purple,pink,green,yellow");
    EXPECT_EQ(raws(allCases<CountdownDuration>()), "off,threeSeconds,fiveSeconds");
    EXPECT_FALSE(fromRawValue<TeleprompterFontFamily>(u"Serif"));
    EXPECT_EQ(seconds(CountdownDuration::fiveSeconds), 5);
    // Width depends on the tool and the thickness together, so neither value can be looked up
    // alone.
    EXPECT_EQ(lineWidth(DrawingTool::highlighter, DrawingThickness::thick), 24);
    EXPECT_EQ(lineWidth(DrawingTool::pen, DrawingThickness::medium), 3);
    EXPECT_EQ(strokeAlpha(DrawingTool::highlighter), 0.4);
}
