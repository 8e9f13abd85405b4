// The picker's pure decisions: the filter gate, the resolution without displays, content info
// on given screens and window lists, selection values.

#include "capture/ContentPickerManager.h"
#include "capture/ScreenFilterGate.h"

#include <gtest/gtest.h>

using namespace orvel;
using Decision = ScreenFilterGate::DecisionKind;

namespace {

// Window ids come first and display ids second. Both sets have the same type, so swapping them
// still compiles and would turn the table's found targets into lost ones. The error text stays
// empty.
ScreenFilterGate::QueryOutcome succeeded(std::unordered_set<uint32_t> windows, std::unordered_set<uint32_t> displays)
{
    return {ScreenFilterGate::QueryOutcome::Kind::succeeded, std::move(windows), std::move(displays), {}};
}

// Everything but the id is the same for each window made here, so a comparison of win(7) with
// win(8) turns on the id alone.
ShareableWindowInfo win(uint32_t id) { return {id, QStringLiteral("t"), QStringLiteral("a"), 1}; }

// The rows follow the gate's precedence: a false preflight settles the matter, then the query's
// outcome is looked at, and only a query that succeeded has its ids compared with the selection.
TEST(ScreenFilterGate, DecisionTable)
{
    using S = ScreenShareSelection;
    using O = ScreenFilterGate::QueryOutcome;
    // Window 7 and display 1 are the only targets on offer. Window 8, display 2 and an area on
    // display 2 therefore stand for targets that have gone, and each falls back to the active
    // display.
    const auto ok = succeeded({7}, {1});
    struct Case {
        bool preflight;
        // No value means that the query gave no result at all. That differs from an outcome of
        // kind failed: the first gets a fixed message, the second hands its own text on, as "boom"
        // shows.
        std::optional<O> outcome;
        S selection;
        ScreenFilterGate::Decision expected;
    };
    // The first two rows show that a false preflight wins even over a query that succeeded. A
    // declined query ends as permissionBroken too, not as a transient failure. In the last two
    // rows nothing is on offer: a fixed display falls back, but the active display still gives
    // buildSelected, because the gate does not ask whether any display exists. That case is left
    // to resolve(), tested below.
    const std::vector<Case> cases{
        {false, ok, S::display(1), {Decision::permissionBroken, {}}},
        {false, std::nullopt, S::activeDisplay(), {Decision::permissionBroken, {}}},
        {true, std::nullopt, S::display(1), {Decision::transientFailure, QStringLiteral("no shareable-content result")}},
        {true, O{O::Kind::failed, {}, {}, QStringLiteral("boom")}, S::display(1), {Decision::transientFailure, QStringLiteral("boom")}},
        {true, O{O::Kind::declined, {}, {}, {}}, S::display(1), {Decision::permissionBroken, {}}},
        {true, ok, S::display(1), {Decision::buildSelected, {}}},
        {true, ok, S::display(2), {Decision::fallbackToActiveDisplay, {}}},
        {true, ok, S::windowSelection(win(7)), {Decision::buildSelected, {}}},
        {true, ok, S::windowSelection(win(8)), {Decision::fallbackToActiveDisplay, {}}},
        {true, ok, S::areaSelection({1, QRectF(0, 0, 5, 5)}), {Decision::buildSelected, {}}},
        {true, ok, S::areaSelection({2, QRectF(0, 0, 5, 5)}), {Decision::fallbackToActiveDisplay, {}}},
        {true, ok, S::activeDisplay(), {Decision::buildSelected, {}}},
        {true, succeeded({}, {}), S::display(1), {Decision::fallbackToActiveDisplay, {}}},
        {true, succeeded({}, {}), S::activeDisplay(), {Decision::buildSelected, {}}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // The rows have no names, so the index, counted from 0, and the described decision tell
        // which one failed. The message calls decide() a second time, which works because the same
        // arguments give the same decision.
        EXPECT_EQ(ScreenFilterGate::decide(c.preflight, c.outcome, c.selection), c.expected)
            << "case " << i << ": " << ScreenFilterGate::describe(ScreenFilterGate::decide(c.preflight, c.outcome, c.selection)).toStdString();
    }
}

// Fills in the display list and leaves the rest at its defaults. With an empty list there is
// content without displays, which resolve() treats differently from std::nullopt, where no content
// arrived.
ShareableContent contentWith(std::vector<ShareableDisplay> displays)
{
    ShareableContent c;
    c.displaysList = std::move(displays);
    return c;
}

// The failures come back in the kind and message of the result. The arguments are the selection,
// the permission, the content if there is any, the error text that goes with absent content, and
// the id of the active display.
TEST(SelectionResolution, FailuresAreValues)
{
    using K = ScreenFilterResolution::Kind;
    const ShareableContent empty = contentWith({});
    // The permission is looked at before the displays: with true in its place, the same empty
    // content gives transientFailure further down.
    EXPECT_EQ(ContentPickerManager::resolve(ScreenShareSelection::activeDisplay(), false, empty, {}, 1).kind, K::permissionBroken);
    auto r = ContentPickerManager::resolve(ScreenShareSelection::activeDisplay(), true, std::nullopt, QStringLiteral("no X"), 1);
    EXPECT_EQ(r.kind, K::transientFailure);
    EXPECT_EQ(r.message, QStringLiteral("no X"));
    r = ContentPickerManager::resolve(ScreenShareSelection::activeDisplay(), true, empty, {}, 1);
    // Content did arrive here but lists no display. The two messages keep the cases apart: this
    // one for the active display, the next for a fixed display that is gone and finds nothing to
    // fall back to. The whole value is compared, so the filter content must be absent as well.
    EXPECT_EQ(r, (ScreenFilterResolution{K::transientFailure, std::nullopt, QStringLiteral("no displays available")}));
    r = ContentPickerManager::resolve(ScreenShareSelection::display(4), true, empty, {}, 1);
    EXPECT_EQ(r, (ScreenFilterResolution{K::transientFailure, std::nullopt, QStringLiteral("no displays available for fallback")}));
}

TEST(SelectionResolution, ActiveDisplayMissingTakesTheFirstDisplayAsOk)
{
    const ShareableContent c = contentWith({{10, QStringLiteral("A"), QRect(0, 0, 800, 600), 1.0, false},
                                            {11, QStringLiteral("B"), QRect(800, 0, 800, 600), 1.0, false}});
    auto r = ContentPickerManager::resolve(ScreenShareSelection::activeDisplay(), true, c, {}, 99);
    // Id 99 is in neither entry, so display 10, the first, is used. The kind stays ok because the
    // selection named no particular display that could be lost. The check is an ASSERT since the
    // next line dereferences the content, which failed results leave empty.
    ASSERT_EQ(r.kind, ScreenFilterResolution::Kind::ok);
    EXPECT_EQ(r.content->filter.displayID, 10u);
    // An unplugged display with another remaining: gone, with the active (here: first) display.
    r = ContentPickerManager::resolve(ScreenShareSelection::display(12), true, c, {}, 11);
    ASSERT_EQ(r.kind, ScreenFilterResolution::Kind::targetGone);
    // Display 11 is the active one but second in the list, so this id can only come from the
    // active display; taking the first entry would give 10.
    EXPECT_EQ(r.content->filter.displayID, 11u);
}

TEST(PickerValues, DisplayNameEqualityAndHash)
{
    // A title that equals the application's name, or an empty one, adds nothing, and the name is
    // shown once. Only a differing title is appended, after a dash.
    ShareableWindowInfo w{1, QStringLiteral("Notes"), QStringLiteral("Notes"), 5};
    EXPECT_EQ(w.displayName(), QStringLiteral("Notes"));
    w.title = QString();
    EXPECT_EQ(w.displayName(), QStringLiteral("Notes"));
    w.title = QStringLiteral("Doc");
    EXPECT_EQ(w.displayName(), QStringLiteral("Notes \u2014 Doc"));

    // 0.0 and -0.0 compare equal but differ in their bits. A hash over the raw bytes would give
    // two equal areas different hashes, and a hashed container could then hold both.
    const AreaSelection a{1, QRectF(0.0, 0.0, 10, 10)};
    const AreaSelection b{1, QRectF(-0.0, -0.0, 10, 10)};
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    // Both selections name display 1; their kind still sets them apart.
    EXPECT_NE(ScreenShareSelection::display(1), ScreenShareSelection::areaSelection(a));
    EXPECT_EQ(ScreenShareSelection::windowSelection(w), ScreenShareSelection::windowSelection(w));
    // 1920 x 1080 shrinks by 480 / 1920 = 0.25 to 480 x 270, while 300 x 200 already fits and is
    // not enlarged. 4000 x 3 shrinks by 0.12, which leaves a height of 0.36, so it is raised to 1
    // to keep the image from vanishing. A source with a zero side stays empty instead of being
    // raised.
    EXPECT_EQ(ContentPickerManager::thumbnailSize(QSize(1920, 1080)), QSize(480, 270));
    EXPECT_EQ(ContentPickerManager::thumbnailSize(QSize(300, 200)), QSize(300, 200));
    EXPECT_EQ(ContentPickerManager::thumbnailSize(QSize(4000, 3)), QSize(480, 1));
    EXPECT_TRUE(ContentPickerManager::thumbnailSize(QSize(0, 200)).isEmpty());
}

TEST(PickerValues, ValidatedSelectionAndPickableRules)
{
    std::vector<ShareableWindowInfo> windows{win(7)};
    std::vector<ShareableDisplayInfo> displays{{1, QStringLiteral("D")}};
    using S = ScreenShareSelection;
    // A selection whose target is still listed comes back unchanged. A lost display and a lost
    // window both turn into the active display, so the result never names a target that is absent
    // from the two lists.
    EXPECT_EQ(ContentPickerManager::validatedSelection(S::display(1), windows, displays), S::display(1));
    EXPECT_EQ(ContentPickerManager::validatedSelection(S::display(2), windows, displays), S::activeDisplay());
    EXPECT_EQ(ContentPickerManager::validatedSelection(S::windowSelection(win(8)), windows, displays), S::activeDisplay());
    EXPECT_EQ(ContentPickerManager::validatedSelection(S::windowSelection(win(7)), windows, displays), S::windowSelection(win(7)));

    // This window passes every rule, with its size right on the limit. windowLayer keeps its
    // default, which the rules accept.
    ShareableWindow w;
    w.windowID = 3;
    w.title = QStringLiteral("T");
    w.frame = QRect(0, 0, 120, 80);
    w.isOnScreen = true;
    w.owningApplication = RunningApplication{42, QStringLiteral("app"), QStringLiteral("App")};
    EXPECT_TRUE(ContentPickerManager::isPickableWindow(w)) << "exactly 120 x 80 qualifies";
    // The lambda changes a copy, so each check below starts again from the passing window and
    // breaks one rule only; a failure then points at that rule.
    auto variant = [&](auto change) { ShareableWindow v = w; change(v); return ContentPickerManager::isPickableWindow(v); };
    // 119 and 79 are each one short of the minimum while the other side still meets it, so both
    // limits are tested on their own.
    EXPECT_FALSE(variant([](ShareableWindow& v) { v.frame.setWidth(119); }));
    EXPECT_FALSE(variant([](ShareableWindow& v) { v.frame.setHeight(79); }));
    EXPECT_FALSE(variant([](ShareableWindow& v) { v.windowLayer = 3; }));
    EXPECT_FALSE(variant([](ShareableWindow& v) { v.isOnScreen = false; }));
    EXPECT_FALSE(variant([](ShareableWindow& v) { v.owningApplication.reset(); }));
    // The title is optional: an absent one and an empty one are different states, and either rules
    // the window out.
    EXPECT_FALSE(variant([](ShareableWindow& v) { v.title.reset(); }));
    EXPECT_FALSE(variant([](ShareableWindow& v) { v.title = QString(); }));
}

// Content info on given screens.
class ContentInfoRules : public ::testing::Test {
protected:
    // Sets no displayID, so contentInfo() has to work out the display from the rectangle and the
    // scale.
    ContentFilter displayFilter(QRect rect, double pps = 1.0)
    {
        ContentFilter f;
        f.style = ContentFilter::Style::display;
        f.contentRect = rect;
        f.pointPixelScale = pps;
        return f;
    }
    // An id of 0 counts as no id, and the window is then looked up by its bounds.
    ContentFilter windowFilter(QRect rect, uint32_t id = 0)
    {
        ContentFilter f;
        f.style = ContentFilter::Style::window;
        f.contentRect = rect;
        f.windowID = id;
        return f;
    }
    // Three displays of one size side by side, so size alone cannot decide between them. Only the
    // main one has scale 1.0; the other two share 2.0, and "left" is listed before "right". The
    // expected ids below depend on this order and on these scales.
    const std::vector<ShareableDisplay> twins{
        {1, QStringLiteral("main"), QRect(0, 0, 1920, 1080), 1.0, true},
        {2, QStringLiteral("left"), QRect(-1920, 0, 1920, 1080), 2.0, false},
        {3, QStringLiteral("right"), QRect(1920, 0, 1920, 1080), 2.0, false},
    };
};

TEST_F(ContentInfoRules, DisplayDetection)
{
    // Exact bounds win over equal sizes.
    ContentInfo info = ContentPickerManager::contentInfo(displayFilter(QRect(1920, 0, 1920, 1080)), twins, {}, 1);
    // The filter's scale is 1.0, which would point to display 1 if scales were compared first; the
    // exact rectangle wins. The 2.0 on the next line is therefore the display's own scale, not the
    // filter's.
    EXPECT_EQ(info.displayID, 3u);
    EXPECT_EQ(info.scale, 2.0);
    EXPECT_EQ(info.type, RecordingContentType::display);
    // Nowhere exact: the scale matching pointPixelScale, first in order.
    info = ContentPickerManager::contentInfo(displayFilter(QRect(5000, 0, 1920, 1080), 2.0), twins, {}, 1);
    EXPECT_EQ(info.displayID, 2u);
    // No scale matches: the first that is not the main display.
    info = ContentPickerManager::contentInfo(displayFilter(QRect(5000, 0, 1920, 1080), 3.0), twins, {}, 1);
    // Display 1 has the right size and is listed first, so getting 2 shows that the main display
    // is passed over here.
    EXPECT_EQ(info.displayID, 2u);
    // Nothing of that size: the main display.
    info = ContentPickerManager::contentInfo(displayFilter(QRect(0, 0, 800, 600)), twins, {}, 1);
    EXPECT_EQ(info.displayID, 1u);
    EXPECT_EQ(info.displayFrame, QRect(0, 0, 1920, 1080));
    // The bounds stay the filter's own rectangle, although the frame is that of the display chosen
    // as a last resort.
    EXPECT_EQ(info.bounds, QRect(0, 0, 800, 600));
    // A filter without style is display content with the display's frame.
    ContentFilter none;
    none.contentRect = QRect(1920, 10, 10, 10);
    info = ContentPickerManager::contentInfo(none, twins, {}, 1);
    // The 10 x 10 rectangle has the size of no display; its position inside the right one decides.
    EXPECT_EQ(info.displayID, 3u);
    EXPECT_EQ(info.bounds, QRect(1920, 0, 1920, 1080));
}

TEST_F(ContentInfoRules, WindowFacts)
{
    OnScreenWindowInfo a;
    a.bounds = QRect(100, 100, 400, 300);
    a.number = 77;
    a.name = QStringLiteral("Doc");
    a.ownerPID = 5;
    a.ownerBundleID = QStringLiteral("editor");
    a.ownerName = QStringLiteral("Editor");
    // The copy differs in bounds, number and name only. The owner is shared, so the number and the
    // title are what tell which of the two was matched.
    OnScreenWindowInfo b = a;
    b.bounds = QRect(1000, 100, 400, 300);
    b.number = 88;
    b.name = QStringLiteral("Other");

    // A window straddling two displays belongs where its centre is.
    ContentInfo info = ContentPickerManager::contentInfo(windowFilter(QRect(1700, 100, 600, 300), 88), twins, {a, b}, 1);
    // The window spans x 1700 to 2300. Its centre at 2000 lies beyond the edge at 1920, so display
    // 3 gets it although its left part is on display 1.
    EXPECT_EQ(info.displayID, 3u);
    // The rectangle is close to neither a nor b, so only the id can have found b; differing bounds
    // do not overrule it.
    EXPECT_EQ(info.windowID, 88u) << "matched by the filter's window id";
    EXPECT_EQ(info.title, QStringLiteral("Other"));
    // Without an id: by bounds, strictly within 2 px.
    info = ContentPickerManager::contentInfo(windowFilter(QRect(101, 99, 401, 301)), twins, {a, b}, 1);
    // Position and size are each off by 1 from those of a: 101 for 100, 99 for 100, 401 for 400
    // and 301 for 300. The next case moves x alone by 2, and that already loses the match.
    EXPECT_EQ(info.windowID, 77u);
    EXPECT_EQ(info.appName, QStringLiteral("Editor"));
    EXPECT_EQ(info.bundleID, QStringLiteral("editor"));
    // Not found: no window facts; the application in front names it, when there is one.
    const QString front = QStringLiteral("Front");
    info = ContentPickerManager::contentInfo(windowFilter(QRect(102, 100, 400, 300)), twins, {a, b}, 1, front);
    EXPECT_EQ(info.type, RecordingContentType::window);
    EXPECT_FALSE(info.windowID);
    // The application in front stands in for the name only; bundleID and title stay unset, since
    // nothing is known of the window's owner.
    EXPECT_EQ(info.appName, front);
    EXPECT_FALSE(info.bundleID);
    EXPECT_FALSE(info.title);
    info = ContentPickerManager::contentInfo(windowFilter(QRect(102, 100, 400, 300)), twins, {a, b}, 1);
    EXPECT_FALSE(info.appName);

    // Owner facts stand apart: a name without an identifier, an identifier without a name (the
    // application in front names that one).
    struct OwnerCase {
        std::optional<QString> bundleID, name, wantApp;
    };
    // An empty name counts as no name, so the last two rows both end with the front application.
    // The identifier is handed on as it is, and in the first row it stays absent even though a
    // front application is known.
    for (const OwnerCase& c : {OwnerCase{std::nullopt, QStringLiteral("Editor"), QStringLiteral("Editor")},
                               OwnerCase{QStringLiteral("editor"), std::nullopt, front},
                               OwnerCase{QStringLiteral("editor"), QStringLiteral(""), front}}) {
        OnScreenWindowInfo w = a;
        w.ownerBundleID = c.bundleID;
        w.ownerName = c.name;
        // The id and the bounds both fit, so the window is found in each row and only the handling
        // of the owner facts is under test.
        info = ContentPickerManager::contentInfo(windowFilter(a.bounds, 77), twins, {w}, 1, front);
        EXPECT_EQ(info.windowID, 77u);
        EXPECT_EQ(info.bundleID, c.bundleID);
        EXPECT_EQ(info.appName, c.wantApp) << c.name.value_or(QStringLiteral("(no name)")).toStdString();
    }
    // Centre on no display: the main display.
    info = ContentPickerManager::contentInfo(windowFilter(QRect(0, 5000, 10, 10)), twins, {}, 1);
    // The centre, near y 5005, lies far below all three displays, which end at y 1080.
    EXPECT_EQ(info.displayID, 1u);
}

} // namespace
