/*
 * Pins down how stage backgrounds are stored, compared and turned into an upload form, and how
 * extra colours are derived from one hex string. Values are built with the factory functions,
 * encoded to JSON and decoded again, and the result must equal the original. Malformed input must
 * give an empty result, with an error object saying which key failed, except that bad effects are
 * tolerated. The last tests feed single colours to the palette and gradient-stop functions and
 * compare exact hex output.
 */
#include "core/StageBackground.h"
#include "core/RadialGradientDerivation.h"

#include <gtest/gtest.h>

using namespace orvel;
using nlohmann::json;
namespace RGD = RadialGradientDerivation;

TEST(StageBackground, DefaultEncodesWithoutEffectsAndRoundTrips)
{
    const auto j = StageBackground::defaultBackground().toJson();
    ASSERT_TRUE(j);
    // A background without effects writes no "effects" key at all, so an empty array here would
    // fail the comparison.
    EXPECT_EQ(*j, json::parse(R"({"type":"linear_gradient","from":"#2949E5","to":"#E8EC1E","angle":90})"));
    EXPECT_EQ(StageBackground::fromJson(*j), StageBackground::defaultBackground());
}

TEST(StageBackground, EveryCaseRoundTripsKeepingLetterCase)
{
    StageBackgroundEffects fx { StageBackgroundEffects::spiral | StageBackgroundEffects::animated };
    const std::vector<StageBackground> values {
        StageBackground::solid("#abcdef"),
        StageBackground::linearGradient("#000000", "#ffffff", -45.5, fx),
        StageBackground::radialGradient("#123456", { StageBackgroundEffects::noise }),
        StageBackground::pattern(StagePatternKind::lightLeak, "#A1B2C3"),
        StageBackground::image("bg 1.png", StageImageMode::tile),
    };
    for (const auto& v : values) {
        auto data = v.toJsonData();
        ASSERT_TRUE(data);
        EXPECT_EQ(StageBackground::fromJsonData(*data), v) << data->constData();
    }
    // JSON arrays compare in order, so the encoder must emit effects in a fixed sequence, with
    // "animated" before "spiral", however the flags were combined.
    EXPECT_EQ((*values[1].toJson())["effects"], json::parse(R"(["animated","spiral"])"));
    // Equality is on the text of the colour, so normalising case while encoding or decoding would
    // break the round trip above.
    EXPECT_NE(StageBackground::solid("#abcdef"), StageBackground::solid("#ABCDEF"));
    // JSON has no NaN number, so encoding has to give an empty result for such an angle.
    EXPECT_FALSE(StageBackground::linearGradient("#000000", "#FFFFFF", std::nan("")).toJson());
}

TEST(StageBackground, EffectsDecodingNeverFails)
{
    auto decode = [](const char* effects) {
        auto j = json::parse(R"({"type":"radial_gradient","from":"#102030"})");
        j["effects"] = json::parse(effects);
        auto bg = StageBackground::fromJson(j);
        EXPECT_TRUE(bg);
        return bg->as<StageBackground::RadialGradient>()->effects.rawValue;
    };
    // An unknown name is dropped and the known ones beside it survive, but a value that is not an
    // array of strings counts as no effects: ["noise", 3] loses "noise" too.
    EXPECT_EQ(decode(R"("spiral")"), 0);
    EXPECT_EQ(decode(R"(["spiral","sparkle"])"), StageBackgroundEffects::spiral);
    EXPECT_EQ(decode("null"), 0);
    EXPECT_EQ(decode(R"(["noise", 3])"), 0);
}

TEST(StageBackground, DecodingErrorsNameKeyAndText)
{
    struct Case {
        const char* json;
        const char* key;
        const char* description;
    };
    // Each row holds one bad value and the key and text it must be reported with. A bad "to"
    // colour in a linear gradient is reported under "from", and type names are case-sensitive, so
    // "Solid" is unknown.
    const Case cases[] = {
        { R"({"type":"solid","hex":"#12345"})", "hex", "Invalid hex: #12345" },
        { R"({"type":"linear_gradient","from":"#123456","to":"red","angle":1})", "from",
            "Invalid hex in linear gradient" },
        { R"({"type":"radial_gradient","from":"#GGGGGG"})", "from", "Invalid hex in radial gradient" },
        { R"({"type":"pattern","kind":"wave","hex":"#123456"})", "kind", "Unknown pattern kind: wave" },
        { R"({"type":"pattern","kind":"waves","hex":"123456"})", "hex", "Invalid hex in pattern" },
        { R"({"type":"Solid","hex":"#123456"})", "type", "Unknown StageBackground type: Solid" },
        { R"({"type":"image","filename":"x.png","mode":"stretch"})", "mode", "Unknown image mode: stretch" },
    };
    for (const auto& c : cases) {
        StageBackgroundDecodingError error;
        EXPECT_FALSE(StageBackground::fromJson(json::parse(c.json), &error)) << c.json;
        EXPECT_EQ(error.kind, StageBackgroundDecodingError::Kind::dataCorrupted) << c.json;
        EXPECT_EQ(error.key, QString::fromLatin1(c.key)) << c.json;
        EXPECT_EQ(error.description, QString::fromUtf8(c.description)) << c.json;
    }
    StageBackgroundDecodingError error;
    // The angle is required: leaving it out is a missing key, not a default of 90.
    EXPECT_FALSE(StageBackground::fromJson(
        json::parse(R"({"type":"linear_gradient","from":"#123456","to":"#123456"})"), &error));
    EXPECT_EQ(error.kind, StageBackgroundDecodingError::Kind::keyNotFound);
    // The error object still holds keyNotFound from the previous call, so this also proves that a
    // new failure overwrites it.
    EXPECT_FALSE(StageBackground::fromJson(json::parse(R"({"type":"solid","hex":5})"), &error));
    EXPECT_EQ(error.kind, StageBackgroundDecodingError::Kind::typeMismatch);
    EXPECT_FALSE(StageBackground::fromJsonData("not json"));
    EXPECT_TRUE(StageBackground::fromJson(json::parse(R"({"type":"image","filename":"","mode":"fill"})")));
}

TEST(StageBackground, HostingForm)
{
    auto form = [](const StageBackground& bg, bool portrait = false) { return bg.uploadFormJSON(portrait); };
    EXPECT_EQ((*form(StageBackground::linearGradient("#000000", "#FFFFFF", 45)))["anchor"], "left");
    EXPECT_EQ((*form(StageBackground::linearGradient("#000000", "#FFFFFF", 180)))["anchor"], "bottom");
    EXPECT_EQ((*form(StageBackground::linearGradient("#000000", "#FFFFFF", -90)))["anchor"], "left");
    // Unlike the stored JSON, the upload form carries an empty effects array when there are none.
    EXPECT_EQ((*form(StageBackground::linearGradient("#000000", "#FFFFFF", 0)))["effects"], json::array());
    const auto waves = *form(StageBackground::pattern(StagePatternKind::waves, "#ff0000"));
    // The upload name is "wave" while the stored kind is "waves", and the colour is uppercased
    // here though storage keeps its case.
    EXPECT_EQ(waves["type"], "wave");
    EXPECT_EQ(waves["value"], "#FF0000");
    EXPECT_TRUE(waves.contains("secondary"));
    EXPECT_EQ((*form(StageBackground::pattern(StagePatternKind::brandPop, "#123456")))["direction"], "right");
    EXPECT_EQ(
        (*form(StageBackground::pattern(StagePatternKind::brandPop, "#123456"), true))["direction"], "top");
    EXPECT_FALSE(form(StageBackground::image("a.png", StageImageMode::fill)));
}

TEST(StageBackground, PaletteOfInvalidColourFallsBackToIt)
{
    // With no usable colour to derive from, the first three entries become the input in uppercase
    // and the last becomes black.
    const auto p = StagePatternPalette::derived(StagePatternKind::marble, "#zzzzzz");
    EXPECT_EQ(p, (StagePatternPalette { "#ZZZZZZ", "#ZZZZZZ", "#ZZZZZZ", "#000000" }));
    EXPECT_EQ(StagePatternPalette::derived(StagePatternKind::rings, "#000000").background, "#FFFFFF");
}

TEST(RadialGradientDerivation, Stops)
{
    using S = RGD::Stops;
    using H = RGD::HexColor;
    EXPECT_EQ(
        RGD::stops("#808080"), (S { H { "#808080" }, H { "#7A7A7A" }, H { "#7A7A7A" }, H { "#7A7A7A" } }));
    EXPECT_EQ(
        RGD::stops("#000000"), (S { H { "#000000" }, H { "#141414" }, H { "#141414" }, H { "#141414" } }));
    EXPECT_EQ(
        RGD::stops("#ffffff"), (S { H { "#FFFFFF" }, H { "#F2F2F2" }, H { "#F2F2F2" }, H { "#F2F2F2" } }));
    // Measured from the base hue, the derived stops sit about 110, 90 and 70 degrees further
    // round: red at 0 gives #29F200 near 110, #80FF00 near 90 and #D4FF00 near 70. Greys have no
    // hue to turn, so their three derived stops coincide, with black lifted to #141414 and white
    // lowered to #F2F2F2.
    EXPECT_EQ(
        RGD::stops("#FF0000"), (S { H { "#FF0000" }, H { "#29F200" }, H { "#80FF00" }, H { "#D4FF00" } }));
    EXPECT_EQ(
        RGD::stops("#2949E5"), (S { H { "#2949E5" }, H { "#E73A74" }, H { "#E73AAE" }, H { "#E63AE7" } }));
    // The last entry uses full-width letters, which Unicode classes as hex digits, so the check
    // must accept ASCII digits only.
    for (const char* bad : { "#FFFFF", "FFFFFFF", "#FFFFFG", "#ＦＦＦＦＦＦ" })
        EXPECT_FALSE(RGD::stops(QString::fromUtf8(bad))) << bad;
}
