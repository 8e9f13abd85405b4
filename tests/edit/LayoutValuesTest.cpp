/*
 * Pins down the values and pure functions that layout editing rests on: type names, slot styles,
 * segment equality, colour parsing, slot rectangles and the cursor settings' JSON form. Each test
 * calls the functions directly and compares results with worked numbers, so no widget or model is
 * needed. Rectangles are in canvas pixels with y growing downwards, mostly on the shared 1920 by
 * 1080 canvas. The JSON tests also fix which input falls back to a default and which makes the
 * whole read fail.
 */
#include "edit/CursorEffects.h"
#include "edit/EditorLayoutSegment.h"
#include "edit/EditorLayoutType.h"
#include "core/HexColor.h"
#include "edit/LayoutSlotGeometry.h"
#include "edit/LayoutSlotStyle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orvel;
using json = nlohmann::json;
using T = EditorLayoutType;

namespace {

// A failed ASSERT leaves this helper, not the calling test, so the later rectangles are still
// checked; the label tells which one failed. The tolerance absorbs rounding from the divisions
// behind the expected numbers.
void expectRect(const std::optional<RectD>& r, double x, double y, double w, double h, const char* what)
{
    ASSERT_TRUE(r.has_value()) << what;
    EXPECT_NEAR(r->x, x, 1e-9) << what;
    EXPECT_NEAR(r->y, y, 1e-9) << what;
    EXPECT_NEAR(r->width, w, 1e-9) << what;
    EXPECT_NEAR(r->height, h, 1e-9) << what;
}

const SizeD hd { 1920, 1080 };

} // namespace

TEST(LayoutType, RawValuesAreExactAndCaseSensitive)
{
    // The stored names do not follow the enumerator names, so one cannot be derived from the
    // other. Renaming an enumerator must leave these strings alone.
    EXPECT_EQ(layouttype::fromRaw("PRIMARY"), T::spotlightScreenFull);
    EXPECT_EQ(layouttype::fromRaw("RECORD_TILE_PRIMARY"), T::spotlightCameraInset);
    EXPECT_EQ(layouttype::fromRaw("RECORD_TILE_SECONDARY"), T::spotlightScreenInset);
    EXPECT_FALSE(layouttype::fromRaw("primary"));
    EXPECT_FALSE(layouttype::fromRaw(""));
    // The round trip below would also pass on a shortened list, so the count and both ends are
    // fixed separately.
    EXPECT_EQ(layouttype::allCases.size(), 13u);
    EXPECT_EQ(layouttype::allCases.front(), T::spotlightScreenFull);
    EXPECT_EQ(layouttype::allCases.back(), T::audioOnly);
    for (T t : layouttype::allCases)
        EXPECT_EQ(layouttype::fromRaw(layouttype::rawValue(t)), t);
    EXPECT_EQ(layouttype::shapeFromRaw("circle"), LayoutCameraShape::circle);
    EXPECT_FALSE(layouttype::shapeFromRaw("Circle"));
    EXPECT_EQ(layouttype::displayName(T::framedBottomLeft), "Framed picture in picture (bottom left)");
    EXPECT_TRUE(layouttype::isFramed(T::framedBottomRight));
    EXPECT_FALSE(layouttype::isFramed(T::pipBottomRight));
}

TEST(LayoutSlotStyle, DefaultStyles)
{
    const auto framedScreen = LayoutSlotStyle::defaultStyle(T::framedBottomRight, false);
    EXPECT_EQ(framedScreen.shadow, (LayoutShadowSpec { 24, 0, 1.001, 48, 0.4, "#151515" }));
    EXPECT_FALSE(framedScreen.shape);
    EXPECT_EQ(framedScreen.cornerRadius, 28);
    const auto framedCamera = LayoutSlotStyle::defaultStyle(T::framedBottomRight, true);
    EXPECT_EQ(framedCamera.shadow, (LayoutShadowSpec { 8, 12, 1.001, 15, 0.5, "#151515" }));
    EXPECT_FALSE(framedCamera.shape);
    // The picture-in-picture camera is the one that names a shape by default; framed and grid
    // cameras, and screens, leave it empty.
    EXPECT_EQ(LayoutSlotStyle::defaultStyle(T::pipTopLeft, true).shape, LayoutCameraShape::square);
    EXPECT_FALSE(LayoutSlotStyle::defaultStyle(T::pipTopLeft, false).shape);
    EXPECT_FALSE(LayoutSlotStyle::defaultStyle(T::gridCameraLeft, true).shape);
}

TEST(LayoutSlotStyle, CodedFormRoundTripsAndRequiresShadow)
{
    auto style = LayoutSlotStyle::defaultStyle(T::pipBottomLeft, true);
    const json coded = style.toJSON();
    EXPECT_EQ(coded.at("shape"), "square");
    EXPECT_EQ(coded.at("shadow").at("colorHex"), "#151515");
    EXPECT_EQ(LayoutSlotStyle::fromJSON(coded), style);

    json noShape = coded;
    noShape.erase("shape");
    auto decoded = LayoutSlotStyle::fromJSON(noShape);
    ASSERT_TRUE(decoded);
    // A missing shape is valid and means none.
    EXPECT_FALSE(decoded->shape);

    json noShadow = coded;
    noShadow.erase("shadow");
    // A missing shadow rejects the whole style. This is stricter than the segment list reader,
    // which fills in an empty style object.
    EXPECT_FALSE(LayoutSlotStyle::fromJSON(noShadow));
    json badShape = coded;
    badShape["shape"] = "oval";
    // A shape that is present but unknown is an error, not treated as a missing one.
    EXPECT_FALSE(LayoutSlotStyle::fromJSON(badShape));
}

TEST(LayoutSegment, AbsentAndDefaultStylesDiffer)
{
    EditorLayoutSegment a { "abcd1234", 0, T::pipBottomRight, 0, std::nullopt, std::nullopt };
    EditorLayoutSegment b = a;
    b.screenStyle = LayoutSlotStyle::defaultStyle(T::pipBottomRight, false);
    // Storing the default style is not the same as storing none, so code that copies or saves
    // segments must not swap one for the other.
    EXPECT_NE(a, b);
    EditorLayoutSegment n = a;
    n.startTime = std::numeric_limits<double>::quiet_NaN();
    // Equality compares the start as a double, so a NaN start makes a segment unequal even to
    // itself.
    EXPECT_NE(n, n);
    const std::string id = EditorLayoutSegment::newID();
    EXPECT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(HexColor, Parsing)
{
    // The bytes 1A, 2B and 3C are 26, 43 and 60, each divided by 255. The alpha comes from the
    // caller, not from the text.
    const ColorComponents expected { 26 / 255.0, 43 / 255.0, 60 / 255.0, 0.7 };
    // Letter case, a missing hash sign, and surrounding spaces, tabs or no-break spaces make no
    // difference.
    for (const char* text : { "#1A2B3C", "1a2b3c", " \t#1A2B3C\t", "\u00a0#1a2b3c" })
        EXPECT_EQ(parseHexColor(text, 0.7), expected) << text;

    const ColorComponents black { 0, 0, 0, 0.7 };
    // Text that cannot be read gives black with the caller's alpha and no error. Just one hash is
    // removed, and a newline is not trimmed although a tab is.
    for (const char* text : { "#123", "#12345678", "", "#12345G", "##1a2b3c", "#1a2b3c\n", "-12345", "#+-1234" })
        EXPECT_EQ(parseHexColor(text, 0.7), black) << text;
    // An unsigned reading accepts a sign: "+" before five digits, "-" before zeros only.
    EXPECT_EQ(parseHexColor("+000ff"), (ColorComponents { 0, 0, 1, 1 }));
    // The sign takes one of the six places. "+000ff" is thus 255, all of it in blue, and alpha is
    // 1 when the argument is left out.
    EXPECT_EQ(parseHexColor("-00000"), (ColorComponents { 0, 0, 0, 1 }));
}

TEST(LayoutGeometry, SlotFramesAt1080p)
{
    using namespace layoutgeometry;
    const double a169 = 16.0 / 9.0;
    // Three 48-pixel margins and a 321-pixel camera column leave 1920 - 144 - 321 = 1455 for the
    // screen. At 16:9 that is 818.4375 high, centred at (1080 - 818.4375) / 2 = 130.78125.
    expectRect(screenSlotFrame(T::gridCameraRight, a169, hd), 48, 130.78125, 1455, 818.4375, "grid right screen");
    expectRect(screenSlotFrame(T::gridCameraLeft, a169, hd), 417, 130.78125, 1455, 818.4375, "grid left screen");
    // Without a source aspect the slot comes out at 16:9: 1080 less two margins of 48 is 984, and
    // 984 * 16 / 9 is 1749 1/3.
    expectRect(screenSlotFrame(T::spotlightScreenInset, std::nullopt, hd), 85.0 + 1.0 / 3, 48, 1749.0 + 1.0 / 3, 984,
        "inset screen");
    // The framed screen is inset by 4% on each side, 76.8 across and 43.2 down.
    expectRect(screenSlotFrame(T::framedBottomRight, a169, hd), 76.8, 43.2, 1766.4, 993.6, "framed screen");
    expectRect(screenSlotFrame(T::spotlightScreenFull, 4.0 / 3, hd), 240, 0, 1440, 1080, "full 4:3");
    EXPECT_FALSE(screenSlotFrame(T::spotlightCameraFull, a169, hd));
    EXPECT_FALSE(screenSlotFrame(T::audioOnly, a169, hd));

    expectRect(cameraSlotFrame(T::gridCameraRight, std::nullopt, hd), 1551, 326, 321, 428, "grid right camera");
    expectRect(cameraSlotFrame(T::gridCameraLeft, std::nullopt, hd), 48, 326, 321, 428, "grid left camera");
    // Corner cameras sit 48 from both edges: 1920 - 48 - 270 = 1602 and 1080 - 48 - 270 = 762.
    // Framed ones are 360 wide and sit 80 from the edges.
    expectRect(cameraSlotFrame(T::pipBottomRight, std::nullopt, hd), 1602, 762, 270, 270, "pip bottom right");
    expectRect(cameraSlotFrame(T::pipTopLeft, std::nullopt, hd), 48, 48, 270, 270, "pip top left");
    expectRect(cameraSlotFrame(T::framedBottomRight, std::nullopt, hd), 1480, 730, 360, 270, "framed right");
    expectRect(cameraSlotFrame(T::framedBottomLeft, std::nullopt, hd), 80, 730, 360, 270, "framed left");
    EXPECT_FALSE(cameraSlotFrame(T::spotlightScreenInset, std::nullopt, hd));

    // Portrait: the grid's camera column is nearly nothing.
    const auto portrait = cameraSlotFrame(T::gridCameraRight, std::nullopt, { 1080, 1920 });
    ASSERT_TRUE(portrait);
    // Margins scale with the canvas height, so 48 becomes 85 1/3 here and three of them take 256.
    // That leaves a width of 1080 - 819 - 256 = 5.
    EXPECT_NEAR(portrait->width, 1080 - 819 - 3 * 1920 * 48 / 1080.0, 1e-9);
    EXPECT_EQ(portrait->height, 7);
}

TEST(LayoutGeometry, RecordedBubbleKeepsSizeAndEdgeDistance)
{
    using namespace layoutgeometry;
    // A bubble of radius 100 recorded near the bottom right: 40 from the right, 60 from the bottom.
    CameraOverlayRegion region { { 1920 - 40 - 100, 1080 - 60 - 75 }, 100, 20, hd };
    // The recorded distances follow the bubble to the new corner, so 40 from the right becomes 40
    // from the left and 60 from the bottom becomes 60 from the top. Its 200 by 150 size replaces
    // the type's usual 270 square.
    expectRect(cameraSlotFrame(T::pipTopLeft, region, hd), 40, 60, 200, 150, "moved to top left");
    expectRect(cameraSlotFrame(T::framedBottomRight, region, hd), 1680, 870, 200, 150, "kept bottom right");
}

TEST(LayoutGeometry, CameraShapesAndAspectFitEdges)
{
    using namespace layoutgeometry;
    const RectD pip { 1602, 762, 270, 270 };
    // A rectangle keeps the slot's height and centre and widens to 4:3: 270 * 4 / 3 = 360, so x
    // moves left by 45 to 1557.
    expectRect(applyCameraShape(LayoutCameraShape::rectangle, pip, hd), 1557, 762, 360, 270, "rectangle");
    EXPECT_EQ(applyCameraShape(LayoutCameraShape::square, pip, hd), pip);
    EXPECT_EQ(applyCameraShape(LayoutCameraShape::circle, pip, hd), pip);
    EXPECT_EQ(applyCameraShape(std::nullopt, pip, hd), pip);
    // Held inside the canvas.
    expectRect(applyCameraShape(LayoutCameraShape::rectangle, { 1800, 900, 180, 180 }, hd), 1680, 900, 240, 180,
        "held inside");

    const RectD r { 10, 20, 300, 100 };
    // A zero, negative or NaN aspect returns the rectangle unchanged, and so does one that nearly
    // matches: r is 3:1, close enough to 3.00005.
    for (double a : { 0.0, -2.0, std::nan(""), 3.00005 })
        EXPECT_EQ(aspectFitRect(a, r), r) << a;
    EXPECT_EQ(aspectFitRect(1.5, { 0, 0, 0, 100 }), (RectD { 0, 0, 0, 100 }));
    // A square fitted into 300 by 100 is 100 wide, with 100 left over on each side, so x is 10 +
    // 100.
    EXPECT_EQ(aspectFitRect(1.0, r), (RectD { 110, 20, 100, 100 }));
}

TEST(CursorEffects, SparseForm)
{
    // Settings equal to their defaults are not written, so an untouched value becomes an empty
    // object and an empty object reads back as the defaults.
    EXPECT_EQ(CursorEffects {}.toJSON(), json::object());
    EXPECT_EQ(CursorEffects::fromJSON(json::object()), CursorEffects {});
    EXPECT_EQ((CursorEffects { true, 3, true, true }.toJSON()), (json { { "size", 3.0 } }));
    // The size is compared with its default of 1 within a small tolerance, so this one counts as
    // unchanged.
    EXPECT_EQ((CursorEffects { true, 1.00005, true, true }.toJSON()), json::object());
    EXPECT_EQ((CursorEffects { false, 2, false, false }.toJSON()),
        (json { { "enabled", false }, { "size", 2.0 }, { "smooth_movement", false }, { "highlight_clicks", false } }));

    auto off = CursorEffects::fromJSON(json { { "enabled", false } });
    ASSERT_TRUE(off);
    EXPECT_EQ(*off, (CursorEffects { false, 1, true, true }));
    auto nulls = CursorEffects::fromJSON(json { { "enabled", nullptr }, { "size", nullptr }, { "other", 1 } });
    // Null reads like a missing key, and unknown keys are ignored.
    EXPECT_EQ(nulls, CursorEffects {});

    std::string error;
    EXPECT_FALSE(CursorEffects::fromJSON(json { { "smooth_movement", "no" } }, &error));
    // The reason is the user's (the editor's damage banner): the setting by its name, not its key.
    EXPECT_EQ(error, "Smooth Movement couldn't be read; set the Cursor switches again");
    // A number given as a string is refused, not converted. The error argument may be left out.
    EXPECT_FALSE(CursorEffects::fromJSON(json { { "size", "2" } }));

    // A size JSON cannot hold is left out rather than written as null.
    EXPECT_EQ((CursorEffects { true, std::nan(""), true, true }.toJSON()), json::object());
}

TEST(CursorEffects, SizeSnapping)
{
    // Sizes snap to 1, 2 or 3. Halves go down, so 2.5 gives 2 and 1.5 gives 1; values outside the
    // range go to the nearest end, and NaN gives 1.
    const std::pair<double, double> cases[] = { { 2.4, 2 }, { 2.5, 2 }, { 2.6, 3 }, { 0.2, 1 }, { 7, 3 }, { 1.5, 1 },
        { 1.00005, 1 }, { std::nan(""), 1 } };
    for (auto [in, out] : cases) {
        auto decoded = CursorEffects::fromJSON(json { { "size", in } });
        ASSERT_TRUE(decoded) << in;
        EXPECT_EQ(decoded->size, out) << in;
    }
}
