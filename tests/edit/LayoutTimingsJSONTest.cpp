/*
 * Checks how lists of layout segments are read from JSON and written back. The fixture tests parse
 * a sparse file, write the result out again and compare it with an expected file, both as json
 * values and as text normalised by the jq program, which must therefore be installed. The other
 * tests build segments in memory and cover round trips, reader defaults, ordering, and numbers
 * JSON cannot hold. The writer also takes a LayoutTimelineContext, because camera slots are
 * described relative to the output size.
 */
#include "edit/CursorEffects.h"
#include "edit/EditIntent.h"
#include "edit/LayoutTimeline.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvel;
using json = nlohmann::json;
using T = EditorLayoutType;

namespace {

QString fixture(const QString& name)
{
    return test::sourceDir() + QStringLiteral("/tests/edit/fixtures/") + name;
}

json readFixture(const QString& name)
{
    return json::parse(test::readFile(fixture(name)).toStdString());
}

// The value's text under "jq -S -c ." (sorted keys, numbers as jq prints them).
std::string jqSorted(const json& value, const QStringList& filter = { QStringLiteral("-S"), QStringLiteral("-c"),
                                            QStringLiteral(".") })
{
    // Every call writes the same scratch path, so the file holds just the latest value and two
    // calls must not overlap.
    const QString path = test::scratchDir() + QStringLiteral("/jq-input.json");
    test::writeFile(path, QByteArray::fromStdString(value.dump()));
    int status = -1;
    // jq takes its filter before its input files, so the path is appended last. The status starts
    // at -1 so that a run which never sets it cannot pass for a zero exit.
    const QByteArray out = test::runProgram(QStringLiteral("jq"), QStringList(filter) << path, &status);
    EXPECT_EQ(status, 0) << out.toStdString();
    return out.toStdString();
}

std::string jqSortedFile(const QString& name)
{
    int status = -1;
    const QByteArray out = test::runProgram(QStringLiteral("jq"), { QStringLiteral("-S"), QStringLiteral("-c"),
        QStringLiteral("."), fixture(name) }, &status);
    EXPECT_EQ(status, 0);
    return out.toStdString();
}

LayoutTimelineContext hd()
{
    LayoutTimelineContext c;
    c.outputSize = { 1920, 1080 };
    return c;
}

EditorLayoutSegment seg(const std::string& id, double start, T type, double transition = 0)
{
    return { id, start, type, transition, std::nullopt, std::nullopt };
}

} // namespace

TEST(LayoutTimingsJSON, SparseFixtureRoundTripsToTheExpectedFile)
{
    const auto segments = EditorLayoutSegment::parseLayoutTimings(readFixture(QStringLiteral("layout_timings_sparse.json")));
    const json written = EditorLayoutSegment::layoutTimingsJSON(segments, hd());
    EXPECT_EQ(written, readFixture(QStringLiteral("layout_timings_sparse.expected.json")));
    // Here the expected file goes straight to jq without passing through the json library, so a
    // reading mistake common to both sides of the comparison above would still show.
    EXPECT_EQ(jqSorted(written), jqSortedFile(QStringLiteral("layout_timings_sparse.expected.json")));
    // With -e, jq's exit code follows its last output, so a false answer also fails the status
    // check inside jqSorted.
    EXPECT_EQ(jqSorted(written, { QStringLiteral("-e"), QStringLiteral("all(.[]; has(\"timing_type\"))") }), "true\n");
}

TEST(LayoutTimingsJSON, OtherSparseFixturesRoundTrip)
{
    const auto intent = EditIntent::fromJSON(readFixture(QStringLiteral("edit_intent_sparse.json")));
    ASSERT_TRUE(intent);
    EXPECT_EQ(jqSorted(intent->toJSON()), jqSortedFile(QStringLiteral("edit_intent_sparse.expected.json")));
    const auto effects = CursorEffects::fromJSON(readFixture(QStringLiteral("cursor_effects_sparse.json")));
    ASSERT_TRUE(effects);
    EXPECT_EQ(jqSorted(effects->toJSON()), jqSortedFile(QStringLiteral("cursor_effects_sparse.expected.json")));
}

TEST(LayoutTimingsJSON, StyledListsSurviveWriteAndRead)
{
    std::vector<EditorLayoutSegment> list;
    for (T t : layouttype::allCases) {
        // The list's size before the push is the new segment's index: starts run 0, 2.5, 5 and so
        // on, and odd indices get a 0.4 transition. Starts must ascend because the reader sorts,
        // and the result is compared position by position.
        auto s = seg(EditorLayoutSegment::newID(), double(list.size()) * 2.5, t, list.size() % 2 ? 0.4 : 0);
        if (layouttype::showsScreen(t))
            s.screenStyle = LayoutSlotStyle::defaultStyle(t, false);
        if (layouttype::showsCamera(t)) {
            s.cameraStyle = LayoutSlotStyle::defaultStyle(t, true);
            s.cameraStyle->borderWidth = 3.25;
            s.cameraStyle->borderColorHex = "#a1b2c3";
            s.cameraStyle->shape = LayoutCameraShape(list.size() % 3);
        }
        list.push_back(s);
    }
    const json written = EditorLayoutSegment::layoutTimingsJSON(list, hd());
    EXPECT_EQ(EditorLayoutSegment::parseLayoutTimings(written), list);
    // This pass goes through text, so the numbers must also survive being printed and read again.
    EXPECT_EQ(EditorLayoutSegment::parseLayoutTimings(json::parse(written.dump())), list);
}

TEST(LayoutTimingsJSON, WriterShapes)
{
    EXPECT_EQ(EditorLayoutSegment::layoutTimingsJSON({}, hd()), json::array());
    EXPECT_TRUE(EditorLayoutSegment::parseLayoutTimings(std::nullopt).empty());
    EXPECT_TRUE(EditorLayoutSegment::parseLayoutTimings(json::array()).empty());
    // An object in place of the list reads as no segments rather than as a failure.
    EXPECT_TRUE(EditorLayoutSegment::parseLayoutTimings(json::object()).empty());

    const json w = EditorLayoutSegment::layoutTimingsJSON(
        { seg("a", 0, T::audioOnly), seg("b", 1, T::spotlightScreenFull, 0.5), seg("c", 2, T::spotlightCameraFull) },
        hd());
    EXPECT_EQ(w[0]["slots"], json::array());
    EXPECT_EQ(w[1]["slots"].size(), 1u);
    EXPECT_EQ(w[1]["slots"][0]["source"], "screen");
    EXPECT_EQ(w[1]["transition"], (json { { "duration", 0.5 }, { "easing", "ease_in_out" } }));
    EXPECT_EQ(w[2]["slots"].size(), 1u);
    EXPECT_EQ(w[2]["slots"][0]["source"], "camera");
    // A transition of zero is written as an explicit null, unlike the object for 0.5 above. The
    // key has to be present, as a const json may not be indexed by a missing one.
    EXPECT_TRUE(w[2]["transition"].is_null());

    // Without an output height there is no camera rectangle to describe.
    LayoutTimelineContext none;
    const json flat = EditorLayoutSegment::layoutTimingsJSON({ seg("p", 0, T::pipTopLeft) }, none);
    // Slot 0 is the screen and slot 1 the camera; with no rectangle, the camera keeps a neutral
    // scale and offset.
    EXPECT_EQ(flat[0]["slots"][1]["scale"], 1);
    EXPECT_EQ(flat[0]["slots"][1]["offset"], (json { { "x", 0 }, { "y", 0 } }));
}

TEST(LayoutTimingsJSON, ReaderDefaultsAndOrder)
{
    const auto parsed = EditorLayoutSegment::parseLayoutTimings(json::parse(R"([
        {"timing": 3, "layout_type": "NOT_A_TYPE"},
        {"id": "five-a", "timing": 5}, {"id": "zero", "timing": 0}, {"id": "five-b", "timing": 5},
        {"id": "", "timing": 1, "slots": [{"source": "camera", "style": {}}]}])"));
    ASSERT_EQ(parsed.size(), 5u);
    std::vector<std::string> ids;
    for (const auto& s : parsed)
        ids.push_back(s.id);
    // The input starts 3, 5, 0, 5, 1 come out as 0, 1, 3, 5, 5, and the two equal starts keep
    // their input order.
    EXPECT_EQ(ids[0], "zero");
    // An empty id is kept as given; the entry with no id at all gets a generated one, checked
    // below.
    EXPECT_EQ(ids[1], "");
    EXPECT_EQ(ids[3], "five-a");
    EXPECT_EQ(ids[4], "five-b");
    const auto& fresh = parsed[2];
    EXPECT_EQ(fresh.type, T::pipBottomRight);
    EXPECT_EQ(fresh.startTime, 3);
    EXPECT_EQ(fresh.id.size(), 8u);
    EXPECT_EQ(fresh.transitionDuration, 0);
    EXPECT_FALSE(fresh.screenStyle || fresh.cameraStyle);
    ASSERT_TRUE(parsed[1].cameraStyle);
    // An empty style object still yields a style, filled with the reader's defaults, which differs
    // from having no style.
    EXPECT_EQ(*parsed[1].cameraStyle, (LayoutSlotStyle { 0, 0, "#000000", { 0, 0, 1, 0, 0, "#151515" }, std::nullopt }));
}

TEST(LayoutTimingsJSON, NonFiniteNumbersAreLeftOut)
{
    auto styled = seg("s", 1, T::pipBottomLeft, INFINITY);
    styled.cameraStyle = LayoutSlotStyle::defaultStyle(T::pipBottomLeft, true);
    styled.cameraStyle->borderWidth = std::nan("");
    const json w = EditorLayoutSegment::layoutTimingsJSON({ seg("n", std::nan(""), T::audioOnly), styled }, hd());
    // A start that is not a number drops the whole segment, while a bad border width or transition
    // duration drops just its own key.
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0]["id"], "s");
    EXPECT_FALSE(w[0]["slots"][1]["style"]["border"].contains("width"));
    EXPECT_FALSE(w[0]["transition"].contains("duration"));
    // The json library prints non-finite numbers as null, so this search finds any that slipped
    // through. The infinite transition matters here: a zero one would be written as null and
    // match.
    EXPECT_EQ(w.dump().find("null"), std::string::npos);
}

TEST(LayoutTimingsJSON, NonFiniteStartsSortLastWithoutBreakingTheSort)
{
    std::vector<EditorLayoutSegment> list;
    // NaN compares false with everything, so a plain less-than would break the ordering rules
    // std::stable_sort depends on. These starts must come out as 0, 1, 2, 3, NaN, NaN.
    for (double t : { 3.0, std::nan(""), 1.0, std::nan(""), 2.0, 0.0 })
        list.push_back(seg("x", t, T::audioOnly));
    std::stable_sort(list.begin(), list.end(), EditorLayoutSegment::startsBefore);
    EXPECT_EQ(list[0].startTime, 0);
    EXPECT_EQ(list[3].startTime, 3);
    EXPECT_TRUE(std::isnan(list[4].startTime) && std::isnan(list[5].startTime));
}
