/*
 * Runs the content picker against real X11 windows on a 1920 x 1080 display and checks which
 * windows it lists, how it names and orders them, what its previews show and which capture filter
 * a selection becomes. Windows that carry the parent's process ID pass for another program's,
 * while those that carry this process's ID must be left out. The picker answers through callbacks,
 * so refreshAndWait and resolveAndWait block until an answer is in, and lists, previews and
 * filters are read only after that. Windows have to be managed or viewable before a refresh, or
 * the picker would look too early.
 */
#include "capture/ContentPickerManager.h"
#include "core/BundleInfo.h"
#include "menubar/ScreenSourcePickerView.h"
#include "menubar/ScreenSourceTile.h"
#include "onboarding/PermissionsManager.h"
#include "platform/capture/ShareableContent.h"
#include "platform/x11/WindowActivation.h"

#include "OtherProgramWindows.h"
#include "TestSupport.h"
#include "XTestWindow.h"

#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <unistd.h>

using namespace orvel;
using namespace orvel::test;

namespace {

// Another real process stands in as the owner of the test's windows.
uint32_t otherPID() { return uint32_t(::getppid()); }

// Describes a window that the picker should accept: titled, with a class, and owned by the parent
// process. Tests that need an own, untitled, dock or ownerless window change that one field on the
// returned spec, so a window differs from a pickable one only in the rule under test.
XWindowSpec appWindow(const std::string& title, const std::string& cls, int x, int y, int w, int h,
                      uint32_t color = 0x00336699)
{
    XWindowSpec s;
    s.title = title;
    // The pair is the instance name, then the class name. They differ on purpose here, so a name
    // taken from the instance would show up as "ZetaApp-instance".
    s.wmClass = std::make_pair(cls + "-instance", cls);
    s.pid = otherPID();
    s.x = x;
    s.y = y;
    s.width = w;
    s.height = h;
    s.color = color;
    return s;
}

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this helper and the
// calling test runs on, so callers check list sizes before they index.
void refreshAndWait(ContentPickerManager& picker, bool thumbnails)
{
    bool done = false;
    picker.refresh(thumbnails, [&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(20)));
    // The refresh callback does not mean that the previews are ready: they come from a task of
    // their own, which needs a second and longer wait.
    if (thumbnails) {
        ASSERT_TRUE(waitUntil([&] { return !picker.isThumbnailTaskRunning(); }, std::chrono::seconds(30)));
    }
}

// Uses EXPECT because it returns a value. On a timeout the test is marked as failed and a default
// result comes back instead of a read from an empty optional, so callers check the kind before
// they touch the content.
ScreenFilterResolution resolveAndWait(ContentPickerManager& picker)
{
    std::optional<ScreenFilterResolution> result;
    picker.resolveSelection([&](ScreenFilterResolution r) { result = std::move(r); });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, std::chrono::seconds(20)));
    return result.value_or(ScreenFilterResolution{});
}

// Keeps the picker's order, so a single comparison with an expected vector covers the choice of
// windows, their names and their sorting.
std::vector<QString> names(const std::vector<ShareableWindowInfo>& windows)
{
    std::vector<QString> out;
    for (const auto& w : windows)
        out.push_back(w.displayName());
    return out;
}

TEST(ShareableContent, ListsTheRandROutputOfTheVirtualDisplay)
{
    const auto displays = ShareableContent::displays();
    ASSERT_FALSE(displays.empty());
    EXPECT_EQ(displays.front().frame, QRect(0, 0, 1920, 1080));
    // X allows a setup in which no output is marked as primary, so a lone display passes without
    // the flag.
    EXPECT_TRUE(displays.front().primary || displays.size() == 1);
    EXPECT_GT(displays.front().scale, 0.0);
    EXPECT_EQ(ContentPickerManager::activeDisplayID(), displays.front().displayID);
}

// Gives each test its own X connection and makes sure the desktop entry for Beta Studio is in
// place before any window opens.
class PickerWithWindows : public ::testing::Test {
protected:
    // The second Name, in the action group, is a trap: a reader that ignores groups would call the
    // application "Other". The file name is the lower-case form of the class BetaStudio, which is
    // how the window and the entry are matched.
    void SetUp() override
    {
        // A desktop entry gives one application its proper name and identifier.
        writeFile(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/applications/betastudio.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Beta Studio\nExec=beta\n[Desktop Action x]\nName=Other\n");
    }
    // As a fixture member it outlives the windows that a test body creates on it as locals.
    XTestConnection x;
};

// Opens three pickable windows and eight that each break one rule, then checks the list, the names
// and the previews.
TEST_F(PickerWithWindows, ListsExactlyThePickableWindowsInOrderWithPreviews)
{
    XTestWindow zebra(x, appWindow("Zebra", "ZetaApp", 40, 40, 400, 300));
    XTestWindow apple(x, appWindow("apple", "ZetaApp", 500, 40, 300, 200, 0x00FF0000));
    // Exactly 120 x 80, the smallest size that is still listed. The two tiny windows below miss it
    // by one pixel each, 119 wide and 79 high.
    XTestWindow beta(x, appWindow("Beta Studio", "BetaStudio", 900, 40, 120, 80));
    // This window has no title property at all, while the next one has an empty title. Both must
    // be left out.
    XTestWindow untitled(x, [] { auto s = appWindow("", "ZetaApp", 40, 400, 300, 200); s.title.reset(); return s; }());
    XTestWindow emptyTitle(x, appWindow("", "ZetaApp", 400, 400, 300, 200));
    XTestWindow tinyWide(x, appWindow("Tiny", "ZetaApp", 800, 400, 119, 200));
    XTestWindow tinyHigh(x, appWindow("Tiny too", "ZetaApp", 1000, 400, 200, 79));
    XTestWindow dock(x, [] { auto s = appWindow("Dock", "ZetaApp", 1200, 400, 300, 200); s.windowType = "_NET_WM_WINDOW_TYPE_DOCK"; return s; }());
    XTestWindow own(x, [] { auto s = appWindow("Own panel", "Tavimo", 1200, 700, 300, 200); s.pid = uint32_t(::getpid()); return s; }());
    // With neither a process ID nor a class, nothing ties this window to an application.
    XTestWindow ownerless(x, [] { auto s = appWindow("Nobody's", "x", 40, 700, 300, 200); s.pid.reset(); s.wmClass.reset(); return s; }());
    XTestWindow minimised(x, appWindow("Minimised", "ZetaApp", 400, 700, 300, 200));
    for (XTestWindow* w : {&zebra, &apple, &beta, &untitled, &emptyTitle, &tinyWide, &tinyHigh, &own, &ownerless, &minimised})
        ASSERT_TRUE(w->waitManaged());
    // Iconifying is a request to the window manager, so the window must be managed first, and the
    // refresh must wait until it is really unmapped.
    minimised.iconify();
    ASSERT_TRUE(waitUntil([&] { return !x.isViewable(minimised.id()); }, std::chrono::seconds(10)));

    ContentPickerManager picker;
    refreshAndWait(picker, true);

    // "Beta Studio" (desktop file name) sorts before "ZetaApp"; within ZetaApp "Zebra" sorts
    // before "apple" (code-point order, upper case first). The window whose title equals its
    // application's name shows the name alone.
    EXPECT_EQ(names(picker.availableWindows()),
              (std::vector<QString>{QStringLiteral("Beta Studio"), QStringLiteral("ZetaApp \u2014 Zebra"),
                                    QStringLiteral("ZetaApp \u2014 apple")}));
    // Guards the indexing below, since the comparison above lets the test go on after a mismatch.
    ASSERT_EQ(picker.availableWindows().size(), 3u);
    EXPECT_EQ(picker.availableWindows()[0].id, beta.id());
    EXPECT_EQ(picker.availableWindows()[1].ownerPID, int32_t(otherPID()));
    ASSERT_FALSE(picker.availableDisplays().empty());

    // Previews: a 1920 x 1080 display gives 480 x 270; a 300 x 200 window is never enlarged.
    const uint32_t display = picker.availableDisplays().front().id;
    // Checked first because at() throws when the display has no preview.
    ASSERT_EQ(picker.displayThumbnails().count(display), 1u);
    EXPECT_EQ(picker.displayThumbnails().at(display).size(), QSize(480, 270));
    ASSERT_EQ(picker.windowThumbnails().size(), 3u);
    const QImage applePreview = picker.windowThumbnails().at(apple.id());
    EXPECT_EQ(applePreview.size(), QSize(300, 200));
    // (150, 100) is the middle of the 300 x 200 preview, well away from any edge.
    EXPECT_EQ(QColor(applePreview.pixel(150, 100)), QColor(255, 0, 0)) << "the window's own pixels";
    EXPECT_EQ(picker.windowThumbnails().at(zebra.id()).size(), QSize(400, 300));
    // The three channels of appWindow's default colour, 0x00336699.
    EXPECT_EQ(QColor(picker.windowThumbnails().at(zebra.id()).pixel(200, 150)), QColor(0x33, 0x66, 0x99));
    // The display preview shows another program's window where it is (scaled by 1/4). The windows
    // above are this process's own, which the grab leaves out as it does the program's.
    OtherProgramWindows others;
    ASSERT_NE(others.open(QRect(1300, 700, 200, 160), 0xFF0000), 0u);
    refreshAndWait(picker, true);
    // The middle of the red window is at (1400, 780) on the screen, which lands on (350, 195) in
    // the 480 x 270 preview.
    EXPECT_EQ(QColor(picker.displayThumbnails().at(display).pixel((1300 + 100) / 4, (700 + 80) / 4)), QColor(255, 0, 0));
}

// The sheet's window grid makes a row's tiles when the row scrolls into view: twelve windows are
// four rows of three, and the 280-px scroll view shows three of them until it is scrolled.
TEST_F(PickerWithWindows, TheSheetMakesWindowTilesForTheRowsInViewOnly)
{
    std::vector<std::unique_ptr<XTestWindow>> windows;
    // Numbers 10 to 21 all have two digits, so sorting by text keeps them in the order of
    // creation. The windows stand in two rows of six, the last one at (1540, 440).
    for (int i = 0; i < 12; ++i)
        windows.push_back(std::make_unique<XTestWindow>(
            x, appWindow("Window " + std::to_string(10 + i), "ZetaApp", 40 + (i % 6) * 300, 40 + (i / 6) * 400, 200, 150)));
    for (const auto& w : windows)
        ASSERT_TRUE(w->waitManaged());
    // The sheet is handed no picker, so the test fills and watches the shared one.
    ContentPickerManager& picker = ContentPickerManager::shared();
    refreshAndWait(picker, false);
    ASSERT_EQ(picker.availableWindows().size(), 12u);

    ScreenSourcePickerView sheet(false, {}, {});
    sheet.show();
    // The sheet's own refresh brings previews, and each change of them rebuilds the grid.
    ASSERT_TRUE(waitUntil([&] { return !picker.isThumbnailTaskRunning(); }, std::chrono::seconds(30)));
    // Collects the titles of the visible window tiles. The prefix keeps out tiles for displays,
    // and hidden tiles do not count as made for the view.
    const auto shownWindowTiles = [&] {
        std::vector<QString> out;
        for (ScreenSourceTile* t : sheet.tiles())
            if (!t->isHidden() && t->text().startsWith(QStringLiteral("ZetaApp")))
                out.push_back(t->text());
        std::sort(out.begin(), out.end());
        return out;
    };
    // The twelfth window sits alone at the end of the fourth row, so its tile tells whether that
    // row has been made.
    const QString last = picker.availableWindows().back().displayName();
    // Polls because the grid is rebuilt as previews arrive. Nine tiles are the three visible rows
    // of three.
    ASSERT_TRUE(waitUntil([&] { return shownWindowTiles().size() == 9; }, std::chrono::seconds(10)))
        << shownWindowTiles().size() << " window tiles";
    const std::vector<QString> firstRows = shownWindowTiles();
    EXPECT_EQ(std::count(firstRows.begin(), firstRows.end(), last), 0);

    QScrollArea* scroll = sheet.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The range stays at 0 until the layout has given the content its height, and a value set
    // before that would be clamped to 0.
    ASSERT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; }, std::chrono::seconds(10)));
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    // Read without a wait, so the scroll itself has to make the missing tiles. Twelve also means
    // that the rows scrolled out of view keep theirs.
    const std::vector<QString> all = shownWindowTiles();
    EXPECT_EQ(all.size(), 12u);
    EXPECT_EQ(std::count(all.begin(), all.end(), last), 1) << "the last row's tile, once scrolled to";
}

// Covers a red window with a green one of this process, first for the window preview and then for
// the display preview. A grab of what is visible on the screen would give green.
TEST_F(PickerWithWindows, PreviewsLeaveOutThisProgramsWindows)
{
    XTestWindow red(x, appWindow("Red", "RedApp", 600, 500, 300, 200, 0x00FF0000));
    ASSERT_TRUE(red.waitManaged());
    // This program's panel, green, right over the red window.
    XTestWindow own(x, [] {
        auto s = appWindow("Own panel", "Tavimo", 600, 500, 300, 200, 0x0000FF00);
        s.pid = uint32_t(::getpid());
        return s;
    }());
    ASSERT_TRUE(own.waitManaged());

    ContentPickerManager picker;
    refreshAndWait(picker, true);
    // Two windows are open, but the own panel must not be listed.
    ASSERT_EQ(picker.availableWindows().size(), 1u);
    ASSERT_EQ(picker.windowThumbnails().count(red.id()), 1u);
    EXPECT_EQ(QColor(picker.windowThumbnails().at(red.id()).pixel(150, 100)), QColor(255, 0, 0))
        << "a covered window's preview shows the window itself";
    // Another program's red window with a window of this process mapped right over it: the display
    // preview shows the red beneath.
    OtherProgramWindows others;
    const QRect beneath(1200, 600, 240, 160);
    ASSERT_NE(others.open(beneath, 0xFF0000), 0u);
    xcb_connection_t* c = x.conn();
    // Created with plain xcb calls and override-redirect, so the window manager neither moves nor
    // frames it and it covers the red window exactly. It sets no process ID property, so the
    // picker has to recognise it as this process's window in another way.
    const xcb_window_t over = xcb_generate_id(c);
    // The values must follow the order of the mask bits: the background pixel first, then
    // override-redirect.
    const uint32_t values[] = {0x0000FF00, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, over, x.screen()->root, int16_t(beneath.x()), int16_t(beneath.y()),
                      uint16_t(beneath.width()), uint16_t(beneath.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      x.screen()->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, over);
    xcb_flush(c);
    ASSERT_TRUE(waitUntil([&] { return x.isViewable(over); }, std::chrono::seconds(10)));
    refreshAndWait(picker, true);
    const uint32_t display = picker.availableDisplays().front().id;
    ASSERT_EQ(picker.displayThumbnails().count(display), 1u);
    const QImage preview = picker.displayThumbnails().at(display);
    // QRect's centre here is (1319, 679), which integer division by 4 turns into (329, 169),
    // inside the 60 x 40 patch of the preview.
    EXPECT_EQ(QColor(preview.pixel(beneath.center().x() / 4, beneath.center().y() / 4)), QColor(255, 0, 0))
        << "the display preview shows what lies beneath this program's window";
    // No XTestWindow stands behind this ID, so the test destroys the window itself.
    xcb_destroy_window(c, over);
    xcb_flush(c);
}

// Follows one selection through a refresh that still finds its window and one that does not, then
// tries an area on an unknown display.
TEST_F(PickerWithWindows, StaleSelectionsFallBackToTheActiveDisplay)
{
    auto gone = std::make_unique<XTestWindow>(x, appWindow("Going", "GoneApp", 100, 100, 400, 300));
    ASSERT_TRUE(gone->waitManaged());
    ContentPickerManager picker;
    refreshAndWait(picker, true);
    ASSERT_EQ(picker.availableWindows().size(), 1u);
    ASSERT_EQ(picker.windowThumbnails().size(), 1u);
    picker.setSelection(ScreenShareSelection::windowSelection(picker.availableWindows().front()));

    // Connected after the selection was set, so the count starts at zero and only signals from the
    // refresh can raise it.
    int selectionSignals = 0;
    QObject::connect(&picker, &ContentPickerManager::selectionChanged, [&] { ++selectionSignals; });
    refreshAndWait(picker, false);
    EXPECT_EQ(picker.selection().kind, ScreenShareSelection::Kind::window);
    EXPECT_EQ(selectionSignals, 0) << "an unchanged selection notifies nobody";

    gone->destroy();
    // This refresh makes no previews, yet it must drop the one kept for the closed window, as the
    // check on windowThumbnails shows.
    refreshAndWait(picker, false);
    EXPECT_EQ(picker.selection(), ScreenShareSelection::activeDisplay());
    EXPECT_TRUE(picker.windowThumbnails().empty());

    // No display has this ID, so the area has nothing to lie on, however valid its rectangle is.
    picker.setSelection(ScreenShareSelection::areaSelection({0xdeadbeef, QRectF(0, 0, 100, 100)}));
    refreshAndWait(picker, false);
    EXPECT_EQ(picker.selection(), ScreenShareSelection::activeDisplay());
}

// Walks one picker through each kind of selection and checks the filter it yields, then the two
// cases whose target is missing.
TEST_F(PickerWithWindows, ResolvesSelectionsIntoFilters)
{
    XTestWindow target(x, appWindow("Target", "TargetApp", 200, 150, 640, 480));
    XTestWindow own(x, [] { auto s = appWindow("Own HUD", "Tavimo", 900, 600, 300, 200); s.pid = uint32_t(::getpid()); return s; }());
    ASSERT_TRUE(target.waitManaged());
    ASSERT_TRUE(own.waitManaged());
    ContentPickerManager picker;
    refreshAndWait(picker, false);
    ASSERT_EQ(picker.availableWindows().size(), 1u);
    const uint32_t display = ContentPickerManager::activeDisplayID();

    // The active display: the whole screen, with this program's windows left out.
    ScreenFilterResolution r = resolveAndWait(picker);
    // Nothing has been selected yet, so this also shows that a new picker starts on the active
    // display.
    ASSERT_EQ(r.kind, ScreenFilterResolution::Kind::ok);
    EXPECT_EQ(r.content->filter.style, ContentFilter::Style::display);
    EXPECT_EQ(r.content->filter.displayID, display);
    EXPECT_EQ(r.content->filter.contentRect, QRect(0, 0, 1920, 1080));
    // Compared as a whole list: the own window is in it and the target is not.
    EXPECT_EQ(r.content->filter.excludedWindowIDs, std::vector<uint32_t>{own.id()});
    EXPECT_EQ(r.content->filter.excludedProcessIDs, std::vector<int32_t>{int32_t(::getpid())});
    EXPECT_TRUE(r.message.isEmpty());

    // A window: its own filter and frame.
    picker.setSelection(ScreenShareSelection::windowSelection(picker.availableWindows().front()));
    r = resolveAndWait(picker);
    ASSERT_EQ(r.kind, ScreenFilterResolution::Kind::ok);
    EXPECT_EQ(r.content->filter.style, ContentFilter::Style::window);
    EXPECT_EQ(r.content->filter.windowID, target.id());
    // Only the size is compared, since the window manager may place the window elsewhere than
    // asked.
    EXPECT_EQ(r.content->filter.contentRect.size(), QSize(640, 480));
    EXPECT_FALSE(r.content->areaRect);

    // What that filter captures.
    const ContentInfo info = picker.contentInfo(r.content->filter);
    EXPECT_EQ(info.type, RecordingContentType::window);
    EXPECT_EQ(info.windowID, target.id());
    EXPECT_EQ(info.title, QStringLiteral("Target"));
    EXPECT_EQ(info.appName, QStringLiteral("TargetApp"));
    // TargetApp has no desktop entry here, so its window class serves as the identifier.
    EXPECT_EQ(info.bundleID, QStringLiteral("TargetApp"));
    EXPECT_EQ(info.displayID, display);
    EXPECT_EQ(info.displayFrame, QRect(0, 0, 1920, 1080));

    // An area keeps its rectangle unchanged.
    const AreaSelection area{display, QRectF(10.5, 20, 300, 200)};
    picker.setSelection(ScreenShareSelection::areaSelection(area));
    r = resolveAndWait(picker);
    ASSERT_EQ(r.kind, ScreenFilterResolution::Kind::ok);
    EXPECT_EQ(r.content->areaRect, area.rect);
    // An area is not a filter style of its own: the filter covers the display, and the rectangle
    // travels beside it in areaRect.
    EXPECT_EQ(r.content->filter.style, ContentFilter::Style::display);

    // A window that closed: the filter of the active display.
    picker.setSelection(ScreenShareSelection::windowSelection(picker.availableWindows().front()));
    // The selection was made from the list of the last refresh. No refresh follows, so resolving
    // has to look for the window itself.
    target.destroy();
    r = resolveAndWait(picker);
    ASSERT_EQ(r.kind, ScreenFilterResolution::Kind::targetGone);
    // The result still carries content when the target is gone: a filter for the active display
    // that a caller can use.
    EXPECT_EQ(r.content->filter.displayID, display);

    picker.setSelection(ScreenShareSelection::display(0xdeadbeef));
    r = resolveAndWait(picker);
    ASSERT_EQ(r.kind, ScreenFilterResolution::Kind::targetGone);
    EXPECT_EQ(r.content->filter.displayID, display);
}

// The query behind a recording's filter is one the capture delivered: it tells the permissions
// manager so, and a refusal seen earlier no longer marks the grant broken.
TEST_F(PickerWithWindows, AWindowThatIsGoneIsNamedAfterTheApplicationInFront)
{
    XTestWindow target(x, appWindow("Target", "TargetApp", 200, 150, 640, 480));
    XTestWindow front(x, appWindow("Front", "FrontApp", 1000, 150, 500, 400));
    ASSERT_TRUE(target.waitManaged());
    ASSERT_TRUE(front.waitManaged());
    // Activation goes through the window manager and takes effect later. Without the wait below,
    // another application could still be in front when the name is read.
    ASSERT_TRUE(WindowActivation::raiseAndActivate(front.id()));
    ASSERT_TRUE(waitUntil([&] { return WindowActivation::activeWindow() == front.id(); }, std::chrono::seconds(10)));

    ContentPickerManager picker;
    refreshAndWait(picker, false);
    const auto windows = picker.availableWindows();
    // Two windows are listed, so the target is found by its ID and not by its place.
    const auto it = std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.id == target.id(); });
    ASSERT_NE(it, windows.end());
    picker.setSelection(ScreenShareSelection::windowSelection(*it));
    const ScreenFilterResolution r = resolveAndWait(picker);
    ASSERT_EQ(r.kind, ScreenFilterResolution::Kind::ok);

    // Found: its own application's name, not the one in front.
    EXPECT_EQ(picker.contentInfo(r.content->filter).appName, QStringLiteral("TargetApp"));
    // Gone: no window facts, and the application in front gives the name.
    target.destroy();
    // The filter is the one resolved while the window was open. The window facts are looked up on
    // each call, while the type still comes from the filter.
    const ContentInfo info = picker.contentInfo(r.content->filter);
    EXPECT_EQ(info.type, RecordingContentType::window);
    EXPECT_FALSE(info.windowID);
    EXPECT_FALSE(info.bundleID);
    EXPECT_EQ(info.appName, QStringLiteral("FrontApp"));
}

// Puts the shared permissions manager into the refused state and expects one successful resolve to
// clear it.
TEST(ContentPicker, AResolvedSelectionTellsThePermissionsTheCaptureWorks)
{
    using namespace ScreenPermissionHealthCore;
    PermissionsManager& permissions = PermissionsManager::shared();
    permissions.applyScreenPermissionObservation(evaluate(permissions.screenPermissionHealthState(), Observation::refusal),
                                                 QStringLiteral("sckDeclined"));
    // Both checks make sure that the refusal took hold, so the granted status at the end can only
    // come from the resolve.
    ASSERT_TRUE(permissions.screenPermissionHealthState().sckDeclineObserved);
    ASSERT_EQ(permissions.screenRecordingStatus(), PermissionStatus::denied);

    ContentPickerManager picker;
    ASSERT_EQ(resolveAndWait(picker).kind, ScreenFilterResolution::Kind::ok);
    EXPECT_EQ(permissions.screenPermissionHealthState(), State{});
    EXPECT_EQ(permissions.screenRecordingStatus(), PermissionStatus::granted);
}

// Checks the static list of windows on screen, which needs no picker object and no refresh.
TEST_F(PickerWithWindows, OnScreenWindowListLeavesOutOwnAndLayeredWindows)
{
    XTestWindow other(x, appWindow("Other", "OtherApp", 300, 300, 300, 200));
    XTestWindow own(x, [] { auto s = appWindow("Own", "Tavimo", 700, 300, 300, 200); s.pid = uint32_t(::getpid()); return s; }());
    XTestWindow dock(x, [] { auto s = appWindow("Dock", "OtherApp", 0, 1000, 1920, 40); s.windowType = "_NET_WM_WINDOW_TYPE_DOCK"; return s; }());
    ASSERT_TRUE(other.waitManaged());
    ASSERT_TRUE(own.waitManaged());
    ASSERT_TRUE(waitUntil([&] { return x.isViewable(dock.id()); }));
    const auto list = ContentPickerManager::onScreenWindowInfos();
    std::vector<uint32_t> ids;
    for (const auto& w : list)
        ids.push_back(w.number.value_or(0));
    // Searches for IDs and does not compare the whole list, as other programs may have windows on
    // the screen too.
    EXPECT_NE(std::find(ids.begin(), ids.end(), other.id()), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), own.id()), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), dock.id()), ids.end());
}

} // namespace
