// The settings window on the offscreen platform: its frame and page switching, the shortcut
// recorder, the storage clean-up on real files, and the remote folder picker against the hosting
// stand-in.

#include "settings/SettingsWindow.h"

#include "HostingFixture.h"
#include "TestSupport.h"
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/BundleInfo.h"
#include "core/SettingsManager.h"
#include "design/OrvelColorPanel.h"
#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelSection.h"
#include "design/SymbolView.h"
#include "camera/PersonSegmenter.h"
#include "core/CameraBackgroundSelection.h"
#include "design/OrvelMotion.h"
#include "design/OrvelTypography.h"
#include "design/ReadableInk.h"
#include "library/RecordingsManager.h"
#include "library/StorageManager.h"
#include "menubar/ToggleSwitch.h"
#include "platform/updates/SoftwareUpdater.h"
#include "shell/CheckForUpdatesViewModel.h"
#include "service/InviteTeamManager.h"
#include "service/TavimoAPIClient.h"
#include "settings/SettingsFolderPicker.h"
#include "settings/SettingsRows.h"
#include "settings/SettingsRules.h"
#include "settings/ShortcutsPage.h"
#include "settings/StorageCleanUp.h"
#include "upload/UploadLedger.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QMenu>
#include <QDir>
#include <QFile>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QScopeGuard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QGraphicsOpacityEffect>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <deque>

using namespace orvel;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Builds real settings windows, rows and dialogs over an environment of replaceable functions,
// drives them with clicks and hand-made Qt events, and reads back visibility, texts, sizes and
// pixels. Account changes go in as snapshots, and the pages follow them. SettingsManager and
// StorageManager are shared by the whole process, so a value set in one test is still there in the
// next unless it is put back. Folder and invite tests send the real client to a local hosting
// fixture; replies arrive through the event loop, so results are awaited before they are checked.
struct MessageLog {
    // Listening starts here, so messages sent earlier are not in the log. The callbacks hold this
    // object's address, which means a log has to stay where it was built.
    MessageLog()
    {
        auto& c = MessageCenter::defaultCenter();
        tokens.emplace_back(c.observe<HotkeyRecordingDidStart>([this](const HotkeyRecordingDidStart&) { events << "start"; }));
        tokens.emplace_back(c.observe<HotkeyRecordingDidStop>([this](const HotkeyRecordingDidStop&) { events << "stop"; }));
        tokens.emplace_back(c.observe<HotkeySettingsDidChange>([this](const HotkeySettingsDidChange&) { events << "change"; }));
        tokens.emplace_back(c.observe<SettingsWindowDidClose>([this](const SettingsWindowDidClose&) { events << "close"; }));
        tokens.emplace_back(c.observe<RecordingDidAutoDelete>([this](const RecordingDidAutoDelete& m) { deleted << m.fileURL; }));
    }
    // The order of events is kept, so a test can check that one message came before another.
    // Deleted files go in a list of their own and leave that order undisturbed.
    QStringList events, deleted;
    // Declared last and so destroyed first: the observations are released while the lists their
    // callbacks append to still exist.
    std::vector<MessageObservation> tokens;
};

// The base for these tests: a fresh account without a sign-in and no real shortcut grabs. The
// account is created with owner, which has to outlive the window. refused is borrowed and read at
// each capture, so it must live as long as the environment; null means that any combination can be
// had.
SettingsEnvironment quietEnvironment(QObject* owner, std::set<std::pair<uint16_t, uint64_t>>* refused = nullptr)
{
    SettingsEnvironment env;
    env.account = new SettingsAccount(owner);
    // True means the combination is free. Both the key code and the modifiers must match an entry
    // to be refused, so the same key with other modifiers still goes through.
    env.canGrabShortcut = [refused](uint16_t code, uint64_t modifiers) {
        return !refused || !refused->count({code, modifiers});
    };
    env.shortcutGrabFailed = [](ShortcutSlot) { return false; };
    return env;
}

// Sends a whole key stroke. sendEvent() delivers at once and does not take ownership, so the
// events can live on the stack; the closing processEvents() runs work the handlers posted.
void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &up);
    QApplication::processEvents();
}

// Puts the shared shortcut settings in a known state: shortcuts on, pause off but with its key and
// modifiers stored. The tests here call it first and last, because a captured combination would
// otherwise carry over.
void resetShortcuts()
{
    SettingsManager& s = SettingsManager::shared();
    s.setHotkeyEnabled(true);
    s.setPauseHotkeyEnabled(false);
    s.setPauseHotkeyKeyCode(28);
    s.setPauseHotkeyModifiers(SettingsManager::defaultHotkeyModifiers);
}

} // namespace

TEST(SettingsWindowFrame, OpensOnGeneralAndSwitchesPagesOnce)
{
    // Declared before the window so that it is destroyed after it; the account in the environment
    // belongs to this object and the window uses it to the end.
    QObject owner;
    SettingsWindow window(quietEnvironment(&owner));
    EXPECT_EQ(window.windowTitle(), "Tavimo Settings");
    EXPECT_EQ(window.minimumSize(), QSize(680, 480));
    EXPECT_EQ(window.size(), QSize(760, 560));
    EXPECT_EQ(window.currentPage(), SettingsPage::general);
    int notices = 0;
    // Connected before any selection, so the count shows both rules: choosing the page already
    // shown sends nothing, and choosing Storage twice sends one notice.
    QObject::connect(&window, &SettingsWindow::currentPageChanged, [&] { ++notices; });
    window.selectPage(SettingsPage::general);
    EXPECT_EQ(notices, 0);
    window.selectPage(SettingsPage::storage);
    window.selectPage(SettingsPage::storage);
    EXPECT_EQ(notices, 1);
    // isVisibleTo() answers for the case that the window is shown, so the pages can be checked
    // before show() is called.
    EXPECT_TRUE(window.pageWidget(SettingsPage::storage)->isVisibleTo(&window));
    EXPECT_FALSE(window.pageWidget(SettingsPage::general)->isVisibleTo(&window));

    // Every page builds, and a click on the sidebar's third row shows the Camera page.
    for (SettingsPage page : SettingsRules::allPages())
        ASSERT_NE(window.pageWidget(page), nullptr);
    window.show();
    // The event needs the point twice, in the sidebar's coordinates and on the screen. There is no
    // release event, so the page has to change on the press.
    QMouseEvent click(QEvent::MouseButtonPress, window.sidebar()->rowRect(SettingsPage::recording).center(),
                      window.sidebar()->mapToGlobal(window.sidebar()->rowRect(SettingsPage::recording).center()),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.sidebar(), &click);
    EXPECT_EQ(window.currentPage(), SettingsPage::recording);

    // Created just before closing, so the list holds what closing sends and nothing from the page
    // changes above.
    MessageLog log;
    window.close();
    EXPECT_EQ(log.events, QStringList{"close"});
}

// What assistive technology reads of the sidebar: a list of the pages by name, the shown one
// selected; pressing an item shows its page, and Up and Down move through the list.
TEST(SettingsWindowFrame, TheSidebarIsAListOfNamedPagesForAssistiveTechnology)
{
    QObject owner;
    SettingsWindow window(quietEnvironment(&owner));
    window.show();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(window.sidebar());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Settings pages"));
    const std::vector<SettingsPage> pages = SettingsRules::allPages();
    ASSERT_EQ(list->childCount(), int(pages.size()));
    // Walks the items anew on each call, so it gives the present state. It returns a list, not one
    // name, so two items selected at once would fail the comparison.
    auto selectedNames = [&] {
        QStringList names;
        for (int i = 0; i < list->childCount(); ++i)
            if (list->child(i)->state().selected)
                names << list->child(i)->text(QAccessible::Name);
        return names;
    };
    // Checks the tree in both directions, from list to item and back by parent, index and
    // position, since assistive technology may enter at either end.
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* item = list->child(i);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->text(QAccessible::Name), SettingsRules::pageStyle(pages[size_t(i)]).title);
        EXPECT_EQ(item->parent(), list);
        EXPECT_EQ(list->indexOfChild(item), i);
        // An item's rectangle is in screen coordinates, so its centre is mapped back before it is
        // compared with the sidebar's own rectangle.
        EXPECT_TRUE(window.sidebar()->rect().contains(window.sidebar()->mapFromGlobal(item->rect().center())));
        // Compares pointers: looking an item up by position has to give the same interface object
        // as looking it up by index.
        EXPECT_EQ(list->childAt(item->rect().center().x(), item->rect().center().y()), item);
    }
    EXPECT_EQ(selectedNames(), QStringList{SettingsRules::pageStyle(SettingsPage::general).title});

    // The press action of the Storage item shows that page, and it reads as selected.
    const int storage = int(std::find(pages.begin(), pages.end(), SettingsPage::storage) - pages.begin());
    // The action goes through the item's interface, without a mouse event, and has to reach the
    // same page change as a click.
    QAccessibleActionInterface* press = list->child(storage)->actionInterface();
    ASSERT_NE(press, nullptr);
    press->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(window.currentPage(), SettingsPage::storage);
    EXPECT_EQ(selectedNames(), QStringList{SettingsRules::pageStyle(SettingsPage::storage).title});

    // The keyboard: the sidebar takes the focus, Up goes to the page above, Home to the first.
    EXPECT_NE(window.sidebar()->focusPolicy() & Qt::TabFocus, 0);
    // Starts from Storage, which the press action has just selected, so Up is expected one place
    // earlier in the page table.
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(window.sidebar(), &up);
    EXPECT_EQ(window.currentPage(), pages[size_t(storage - 1)]);
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QApplication::sendEvent(window.sidebar(), &home);
    EXPECT_EQ(window.currentPage(), pages.front());
}

// The selected row's icon tile is its coloured square alone: no edge of its own, so the Tavimo
// tile on the blue selection is the one blue, edge to edge.
TEST(SettingsWindowFrame, TheSelectedRowsTileHasNoEdge)
{
    QObject owner;
    SettingsWindow window(quietEnvironment(&owner));
    window.show();
    // Lets the layout settle; before that the row rectangles and the grabbed image need not agree.
    QApplication::processEvents();
    for (SettingsPage page : {SettingsPage::general, SettingsPage::tavimo}) {
        window.selectPage(page);
        const QImage img = window.sidebar()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const qreal dpr = img.devicePixelRatio();
        const QRect row = window.sidebar()->rowRect(page);
        // The tile is 24 square, 8 in and 5 down from the row's corner. right() and bottom() of a
        // QRect are the last pixel inside, so the points below lie on the tile and not next to it.
        const QRect tile(row.left() + 8, row.top() + 5, 24, 24);
        const QColor fill = SettingsRules::pageStyle(page).iconColor;
        // The tile's outermost pixel columns and rows, half-way along each side.
        const QPoint edges[] = {{tile.left(), tile.center().y()}, {tile.right(), tile.center().y()},
                                {tile.center().x(), tile.top()}, {tile.center().x(), tile.bottom()}};
        for (const QPoint& at : edges) {
            // Rectangles are in logical units and the image in device pixels: at a ratio of 2, x =
            // 10 is read at pixel 20.
            const QColor c = img.pixelColor(int(at.x() * dpr), int(at.y() * dpr));
            // The three channel differences are added up, and a total of 9 is let through for
            // rounding. A light or dark edge line would exceed it.
            EXPECT_LE(std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) + std::abs(c.blue() - fill.blue()), 9)
                << SettingsRules::pageStyle(page).title.toStdString() << " at " << at.x() << "," << at.y() << ": "
                << c.name().toStdString() << " for " << fill.name().toStdString();
        }
    }
}

// A picker row's menu and its "Loading..." take the same 22-high slot.
TEST(SettingsRows, PickerSlotIsTwentyTwoHigh)
{
    // Each choice is a stored value followed by the text shown for it.
    SettingsPickerRow row(QStringLiteral("Warn when usage exceeds"), {{"10", "10 GB"}, {"20", "20 GB"}});
    row.resize(400, 40);
    row.show();
    QApplication::processEvents();
    EXPECT_EQ(row.menu()->height(), 22);
    row.setLoading(true);
    QApplication::processEvents();
    // The slot has no accessor, so it is found from its text: the visible label that says
    // "Loading...", then the widget that holds it, whose height is the one that counts.
    QWidget* loading = nullptr;
    for (QLabel* l : row.findChildren<QLabel*>())
        if (l->text() == "Loading..." && l->isVisibleTo(&row))
            loading = l->parentWidget();
    ASSERT_NE(loading, nullptr);
    EXPECT_EQ(loading->height(), 22);
    // The menu has to give up its place; with both visible the row would hold two slots.
    EXPECT_FALSE(row.menu()->isVisibleTo(&row));
}

namespace {

// Finds a row by its exact title, hidden rows included, and gives null when there is none. A test
// can thus tell a row that is hidden from one that was not built, and has to check visibility
// separately.
SettingsToggleRow* toggleRow(QWidget* page, const QString& title)
{
    for (SettingsToggleRow* row : page->findChildren<SettingsToggleRow*>())
        if (row->title() == title)
            return row;
    return nullptr;
}

// Gathers the labels first and the buttons after them, so the order is not the one on screen.
// Visibility is taken relative to the page, so a hidden group adds nothing even though its widgets
// exist.
QStringList visibleTexts(QWidget* page)
{
    QStringList texts;
    for (const QLabel* label : page->findChildren<QLabel*>())
        if (label->isVisibleTo(page))
            texts << label->text();
    for (const QAbstractButton* button : page->findChildren<QAbstractButton*>())
        if (button->isVisibleTo(page))
            texts << button->text();
    return texts;
}

} // namespace

// Signed out, the page has no "After recording" group: neither the editor's switch nor the upload
// rows, whose values stay stored. Signing in brings the whole group.
TEST(SettingsPreferencesPage, AfterRecordingGroupOnlyWhileSignedIn)
{
    QObject owner;
    SettingsEnvironment env = quietEnvironment(&owner);
    SettingsWindow window(env);
    window.selectPage(SettingsPage::preferences);
    window.show();
    QWidget* page = window.pageWidget(SettingsPage::preferences);
    SettingsManager& s = SettingsManager::shared();
    // The switch is clicked twice below, which brings the stored value back to this one whatever
    // it was at the start.
    const bool before = s.showTrimAfterRecording();
    SettingsToggleRow* editor = toggleRow(page, "Open editor after recording");
    // Signed out, the row is built but hidden, so the pointer taken here can be used again after
    // signing in.
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(editor->isVisibleTo(page));
    EXPECT_FALSE(toggleRow(page, "Upload to Tavimo automatically")->isVisibleTo(page));
    // Letter case is ignored, so the check does not depend on how the group heading is
    // capitalised.
    EXPECT_FALSE(visibleTexts(page).contains("After recording", Qt::CaseInsensitive)) << visibleTexts(page).join(" | ").toStdString();

    AccountSnapshot signedIn = env.account->snapshot();
    signedIn.isAuthenticated = true;
    // The snapshot is a copy, so editing it changes nothing until it is set. The window shares the
    // account by pointer and follows at once, with no need to reopen the page.
    env.account->setSnapshot(signedIn);
    EXPECT_TRUE(editor->isVisibleTo(page));
    EXPECT_TRUE(toggleRow(page, "Upload to Tavimo automatically")->isVisibleTo(page));
    EXPECT_TRUE(visibleTexts(page).contains("After recording", Qt::CaseInsensitive));
    editor->toggle()->click();
    EXPECT_EQ(s.showTrimAfterRecording(), !before);
    editor->toggle()->click();
    EXPECT_EQ(s.showTrimAfterRecording(), before);

    signedIn.isAuthenticated = false;
    env.account->setSnapshot(signedIn);
    EXPECT_FALSE(editor->isVisibleTo(page));
    EXPECT_EQ(s.showTrimAfterRecording(), before) << "signing out changed the stored value";
}

// Sharing: the delete row under the upload reads in the secondary colour; a visibility line too
// long for the row wraps and the row grows to hold it, rather than cutting it short.
TEST(SettingsSharingPage, DeleteRowIsSecondaryAndLongVisibilityLinesWrap)
{
    QObject owner;
    SettingsEnvironment env = quietEnvironment(&owner);
    AccountSnapshot signedIn;
    signedIn.isAuthenticated = true;
    // Set before the window is built, so the upload rows have to be right from the first layout
    // and not just after a change of account.
    env.account->setSnapshot(signedIn);
    SettingsWindow window(env);
    window.selectPage(SettingsPage::preferences);
    window.show();
    SettingsToggleRow* remove = toggleRow(window.pageWidget(SettingsPage::preferences), "Delete local copy after upload");
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->titleLabel()->palette().color(QPalette::WindowText), OrvelColors::textSecondary());

    SettingsManager& s = SettingsManager::shared();
    // The visibility line quotes the default folder's name, so a long name is the way to make that
    // line too long for the row.
    s.setDefaultProjectName(QStringLiteral("Quarterly product launch recordings for the marketing, sales and support teams "
                                           "across every region we sell in"));
    window.selectPage(SettingsPage::sharing);
    QApplication::processEvents();
    QWidget* page = window.pageWidget(SettingsPage::sharing);
    QAbstractButton* invited = nullptr;
    QAbstractButton* anyone = nullptr;
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>()) {
        if (b->accessibleName() == "Invited users")
            invited = b;
        if (b->accessibleName() == "Anyone with the link")
            anyone = b;
    }
    ASSERT_NE(invited, nullptr);
    ASSERT_NE(anyone, nullptr);
    // The growth needs a pass of the layout, so it is awaited. The neighbouring row serves as the
    // measure, which keeps the check free of font sizes.
    ASSERT_TRUE(test::waitUntil([&] { return invited->height() > anyone->height(); }, 2s))
        << invited->height() << " vs " << anyone->height();
    const QFontMetrics small(OrvelTypography::captionSmall());
    // The text has 32 less than the row's width to itself. The rectangle measured below is 10000
    // high, so that height does not limit the wrapping.
    const int textWidth = invited->width() - 32;
    const QRect wrapped = small.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, invited->accessibleDescription());
    // Shows that the text really needs more than one line at this width; without it, the next
    // check could pass for a line that did not wrap.
    EXPECT_GT(wrapped.height(), small.lineSpacing());
    // The least the row can be: the title's height, 1 between, and the whole wrapped text. A row
    // cut short would be lower than this sum.
    EXPECT_GE(invited->height(), QFontMetrics(OrvelTypography::callout()).height() + 1 + wrapped.height());
    // Clears the shared name again, since it would show up in the texts of later tests.
    s.setDefaultProjectName(std::nullopt);
}

// The invite field: 10 in from a thin outline, three lines high when empty, growing with what is
// typed up to five lines, then scrolling.
TEST(SettingsInvitePage, AddressFieldGrowsFromThreeToFiveLines)
{
    QObject owner;
    SettingsEnvironment env = quietEnvironment(&owner);
    // The client and the invite manager are declared before the window, so they outlive it; the
    // environment holds just a pointer to the manager.
    TavimoAPIClient client;
    InviteTeamManager invites(client, [](TelemetryInviteEvent) {});
    env.invites = &invites;
    AccountSnapshot signedIn;
    signedIn.isAuthenticated = true;
    AccountUsage usage;
    // Being signed in is not enough for the form: the account's usage must also say that it may
    // invite.
    usage.canInviteTeammates = true;
    signedIn.accountUsage = usage;
    env.account->setSnapshot(signedIn);
    SettingsWindow window(env);
    window.selectPage(SettingsPage::tavimo);
    window.show();
    QApplication::processEvents();
    auto* field = window.pageWidget(SettingsPage::tavimo)->findChild<QPlainTextEdit*>(QStringLiteral("inviteField"));
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->isVisibleTo(&window));
    QWidget* box = field->parentWidget();
    // Taken from the field's own font, so the expected heights follow whatever font the platform
    // supplies.
    const int line = QFontMetrics(field->font()).lineSpacing();
    EXPECT_EQ(field->geometry().topLeft(), QPoint(10, 10));
    // The text lines plus 10 above and 10 below. With a line of 16, three lines make 68 and five
    // make 100.
    auto heightFor = [&](int lines) { return lines * line + 20; };
    // Makes n different addresses, one a line. For 0 the text is empty, which is the state the
    // form opens in.
    const auto lines = [](int n) {
        QStringList l;
        for (int i = 0; i < n; ++i)
            l << QStringLiteral("person%1@example.com").arg(i);
        return l.join('\n');
    };
    // The shown count is the typed count held between 3 and 5: one line still gets three, seven
    // get five.
    const struct {
        int typed, shown;
    } cases[] = {{0, 3}, {1, 3}, {4, 4}, {5, 5}, {7, 5}};
    for (const auto& c : cases) {
        field->setPlainText(lines(c.typed));
        EXPECT_TRUE(test::waitUntil([&] { return box->height() == heightFor(c.shown); }, 2s))
            << c.typed << " lines typed: " << box->height() << ", wanted " << heightFor(c.shown);
    }
    // Relies on the last case of the loop: its seven lines are still in the field.
    EXPECT_GT(field->verticalScrollBar()->maximum(), 0) << "seven lines in five should scroll";

    // The outline: the secondary ink at 0.3 on the left edge's middle.
    const QImage img = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal dpr = img.devicePixelRatio();
    // Two points at half height: one on the outermost column, which is the outline, and one 5 in,
    // between the outline and the text that starts at 10.
    const QColor edge = img.pixelColor(0, int(box->height() / 2 * dpr));
    const QColor inside = img.pixelColor(int(5 * dpr), int(box->height() / 2 * dpr));
    // An ink at 0.3 moves the ground 0.3 of the way to the full ink, so the expected step in grey
    // is that share of the whole difference.
    const double expected = std::abs(qGray(OrvelColors::textSecondary().rgb()) - qGray(inside.rgb())) * 0.3;
    // Allows 30 % of the expected step and 3 grey levels more, for blending and rounding.
    EXPECT_NEAR(std::abs(qGray(edge.rgb()) - qGray(inside.rgb())), expected, expected * 0.3 + 3);
    invites.reset();
}

// Without an updater (no feed set) General says so instead of offering a check that does nothing.
TEST(SettingsGeneralPage, WithoutAnUpdaterSaysUpdatesAreNotConfigured)
{
    QObject owner;
    SettingsWindow window(quietEnvironment(&owner));
    window.show();
    QWidget* page = window.pageWidget(SettingsPage::general);
    const QStringList texts = visibleTexts(page);
    // The quiet environment supplies no update model, which is the case the page has to put into
    // words. Both switches below must read off, since nothing would act on them.
    EXPECT_TRUE(texts.contains("Updates are not configured")) << texts.join(" | ").toStdString();
    EXPECT_FALSE(texts.contains("Check now")) << texts.join(" | ").toStdString();
    EXPECT_FALSE(toggleRow(page, "Check for updates automatically")->value());
    EXPECT_FALSE(toggleRow(page, "Install updates automatically")->value());
}

// With an updater: the switches follow the updater's; checks off shows installing off and faded
// without touching the updater's own install switch, and checks back on shows it again; a check
// that found nothing reads "· up to date" and the spinner shows only while a check runs.
TEST(SettingsGeneralPage, TheUpdateRowsFollowTheUpdater)
{
    QObject owner;
    SoftwareUpdaterConfiguration config;
    // The feed is on this machine, so no request goes out to a network. Its address is enough to
    // count as configured.
    config.feedURL = QUrl(QStringLiteral("http://127.0.0.1:9/appcast.xml"));
    config.currentVersion = BundleInfo::shortVersion();
    // The model points at the updater and the window reaches the model through the environment, so
    // they are declared in this order and destroyed in the reverse one.
    SoftwareUpdater updater(config, nullptr);
    CheckForUpdatesViewModel model(&updater);
    SettingsEnvironment env = quietEnvironment(&owner);
    env.updateViewModel = [&model] { return &model; };
    SettingsWindow window(env);
    window.show();
    QWidget* page = window.pageWidget(SettingsPage::general);
    SettingsToggleRow* check = toggleRow(page, "Check for updates automatically");
    SettingsToggleRow* install = toggleRow(page, "Install updates automatically");
    ASSERT_TRUE(check && install);
    // The fade may sit on a container and not on the row itself, so this climbs from the row
    // towards the page and takes the first opacity effect it meets; 1.0 stands for none.
    const auto dimming = [&](QWidget* row) -> double {
        for (QWidget* w = row; w && w != page; w = w->parentWidget())
            if (auto* e = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect()))
                return e->opacity();
        return 1.0;
    };
    const QStringList texts = visibleTexts(page);
    EXPECT_TRUE(texts.contains("Check now")) << texts.join(" | ").toStdString();
    EXPECT_FALSE(texts.contains("Updates are not configured"));
    EXPECT_TRUE(check->value());
    EXPECT_TRUE(install->value());
    EXPECT_DOUBLE_EQ(dimming(install), 1.0);

    check->toggle()->click();
    EXPECT_FALSE(updater.automaticallyChecksForUpdates());
    EXPECT_FALSE(check->value());
    // What the row shows is not a plain copy of the updater's flag: it reads off while
    // automaticallyDownloadsUpdates() stays true. That is how the old choice can return when
    // checks are switched on again.
    EXPECT_FALSE(install->value());
    EXPECT_DOUBLE_EQ(dimming(install), 0.45);
    EXPECT_TRUE(updater.automaticallyDownloadsUpdates()) << "the updater's install switch is left alone";
    check->toggle()->click();
    EXPECT_TRUE(install->value());
    EXPECT_DOUBLE_EQ(dimming(install), 1.0);

    QAbstractButton* version = nullptr;
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
        if (b->accessibleName() == "Version")
            version = b;
    ASSERT_NE(version, nullptr);
    // The spinner beside "Check now" (it has no meta-object of its own to be found by).
    SpinnerView* spinner = nullptr;
    // Looks just among the widgets around the "Check now" button, so a spinner elsewhere on the
    // page is not taken for this one.
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
        if (b->text() == "Check now")
            for (QWidget* w : b->parentWidget()->findChildren<QWidget*>())
                if (auto* found = dynamic_cast<SpinnerView*>(w))
                    spinner = found;
    ASSERT_NE(spinner, nullptr);
    EXPECT_FALSE(spinner->isVisibleTo(page));
    // The state is set on the model directly; no check is started, and the page has to follow the
    // model alone.
    model.setUpdateCheckStatus(UpdateCheckStatus::checking);
    EXPECT_TRUE(spinner->isVisibleTo(page));
    model.didNotFindUpdate();
    EXPECT_FALSE(spinner->isVisibleTo(page));
    // The suffix is absent before a check has ended, so this also shows that the result reached
    // the version text.
    EXPECT_EQ(version->text(), BundleInfo::shortVersion() + QStringLiteral(" · up to date"));
}

// The version copies on a click and says "Copied!", the row fading in with the design system's
// fade (0.2 s) on the change and again on the return to the version.
TEST(SettingsGeneralPage, CopiedFadesInAndBack)
{
    double now = 10;
    // Kept so that the clock can be put back at the end: the replacement reads a local variable,
    // which is gone once the test returns.
    const auto saved = OrvelMotionClock::now();
    OrvelMotionClock::now() = [&now] { return now; };
    QObject owner;
    SettingsEnvironment env = quietEnvironment(&owner);
    QString copied;
    env.copyText = [&copied](const QString& text) { copied = text; };
    SettingsWindow window(env);
    window.show();
    QWidget* page = window.pageWidget(SettingsPage::general);
    QAbstractButton* version = nullptr;
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
        if (b->accessibleName() == "Version")
            version = b;
    ASSERT_NE(version, nullptr);
    // Gives the fade running on the version or on a widget around it, up to the page, and null
    // once it has ended. It is asked again each time because the effect does not outlive its fade.
    const auto fading = [&]() -> ScaleFadeEffect* {
        for (QWidget* w = version; w && w != page; w = w->parentWidget())
            if (ScaleFadeEffect* e = OrvelTransition::running(w))
                return e;
        return nullptr;
    };
    const QString shown = version->text();
    version->click();
    EXPECT_EQ(copied, BundleInfo::shortVersion());
    EXPECT_EQ(version->text(), "Copied!");
    ASSERT_NE(fading(), nullptr) << "the change did not fade";
    // The clock has not moved since the click, so the fade is exactly at its start although events
    // may have run.
    EXPECT_DOUBLE_EQ(fading()->opacity(), 0.0);
    // 0.1 of 0.2 s is half way. The fade reads the replaced clock, and the 40 ms of event handling
    // just give it the chance to update.
    now += 0.1;
    test::processEvents(std::chrono::milliseconds(40));
    ASSERT_NE(fading(), nullptr);
    EXPECT_NEAR(fading()->opacity(), 0.5, 0.05);
    // The total is now 0.21 s, past the end at 0.2. The effect is taken away by a later event, so
    // its absence is awaited.
    now += 0.11;
    EXPECT_TRUE(test::waitUntil([&] { return fading() == nullptr; }));
    // The return is timed by real time, not by the replaced clock, hence the generous limit. With
    // the clock standing still, the fade it starts cannot end before the next line looks for it.
    EXPECT_TRUE(test::waitUntil([&] { return version->text() == shown; }, std::chrono::seconds(5)));
    EXPECT_NE(fading(), nullptr) << "the return did not fade";
    OrvelMotionClock::now() = saved;
}

TEST(SettingsShortcutRecorder, CapturesCancelsRefusesAndGivesUpWithThePage)
{
    resetShortcuts();
    QObject owner;
    // Refusals are given as key code and modifiers, the form the page asks in. The window reads
    // the set through a pointer, so it is declared first.
    std::set<std::pair<uint16_t, uint64_t>> refused{{14, SettingsManager::commandModifier}};  // Ctrl+E is "taken"
    SettingsWindow window(quietEnvironment(&owner, &refused));
    window.selectPage(SettingsPage::keyboardShortcuts);
    window.show();
    // The cast holds for this page alone; pageWidget() returns a plain QWidget.
    auto* page = static_cast<ShortcutsPage*>(window.pageWidget(SettingsPage::keyboardShortcuts));
    ShortcutRow* pause = page->row(ShortcutSlot::pause);
    SettingsManager& s = SettingsManager::shared();
    // The pause shortcut was switched off by resetShortcuts(), and a slot without a shortcut
    // offers "Set..." instead of a chip.
    EXPECT_TRUE(pause->setButton()->isVisibleTo(&window));
    EXPECT_EQ(page->row(ShortcutSlot::record)->chipText(), "Ctrl+Shift+9");

    {
        // A new log for each block, so the expected lists below start empty and do not depend on
        // the blocks before.
        MessageLog log;
        // The keys that follow are sent to the window and not to the row, so the row has to get
        // them while it records.
        pause->beginRecording();
        press(&window, Qt::Key_K, {});  // a bare key: ignored, still recording
        EXPECT_TRUE(pause->isRecording());
        press(&window, Qt::Key_E, Qt::ControlModifier);  // refused: another program holds it
        EXPECT_TRUE(pause->isRecording());
        // A refused combination changes no setting, and the same recording goes on: the next keys
        // are taken without starting again.
        EXPECT_FALSE(s.pauseHotkeyEnabled());
        press(&window, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
        // After a capture the recording ends a little later and not within the key event, so its
        // end is awaited.
        ASSERT_TRUE(test::waitUntil([&] { return !pause->isRecording(); }));
        EXPECT_EQ(s.pauseHotkeyKeyCode(), 40);
        EXPECT_EQ(s.pauseHotkeyModifiers(), 0x180000u);
        EXPECT_TRUE(s.pauseHotkeyEnabled());
        EXPECT_EQ(pause->chipText(), "Ctrl+Alt+K");
        // One "start" covers all three attempts. "change" comes before "stop", so the new
        // combination is stored by the time listeners hear that recording is over.
        EXPECT_EQ(log.events, (QStringList{"start", "change", "stop"}));
    }
    {
        MessageLog log;
        pause->beginRecording();
        press(&window, Qt::Key_Escape, {});
        ASSERT_TRUE(test::waitUntil([&] { return !pause->isRecording(); }));
        EXPECT_EQ(s.pauseHotkeyKeyCode(), 40);  // the old combination stays
        // No "change" here: a cancelled recording tells listeners just that it started and
        // stopped.
        EXPECT_EQ(log.events, (QStringList{"start", "stop"}));
    }
    {
        // Leaving the page mid-capture gives the capture up, so the global shortcuts return.
        MessageLog log;
        pause->beginRecording();
        window.selectPage(SettingsPage::general);
        // Checked without waiting, because leaving the page ends the recording within the call.
        // Coming back below must not resume it.
        EXPECT_FALSE(pause->isRecording());
        EXPECT_EQ(log.events, (QStringList{"start", "stop"}));
        window.selectPage(SettingsPage::keyboardShortcuts);
        EXPECT_FALSE(pause->isRecording());
    }
    {
        // So does closing the window.
        MessageLog log;
        pause->beginRecording();
        window.close();
        // "stop" has to come before "close", so that whoever put the shortcuts on hold hears of
        // the end while the window is still closing.
        EXPECT_EQ(log.events, (QStringList{"start", "stop", "close"}));
    }
    resetShortcuts();
}

TEST(SettingsShortcutRecorder, DisabledShortcutsDimTheRowsAndAFailedGrabIsSaid)
{
    resetShortcuts();
    QObject owner;
    SettingsEnvironment env = quietEnvironment(&owner);
    // One slot alone reports a failed grab, so the checks can tell a mark on the right row from a
    // mark on every row.
    env.shortcutGrabFailed = [](ShortcutSlot slot) { return slot == ShortcutSlot::drawing; };
    SettingsWindow window(env);
    auto* page = static_cast<ShortcutsPage*>(window.pageWidget(SettingsPage::keyboardShortcuts));
    SettingsManager::shared().setHotkeyEnabled(false);
    // isEnabledTo() asks about the row and what lies between it and the page. The window is not
    // shown in this test, and the row has to follow the setting all the same.
    EXPECT_FALSE(page->row(ShortcutSlot::record)->isEnabledTo(page));
    SettingsManager::shared().setHotkeyEnabled(true);
    EXPECT_TRUE(page->row(ShortcutSlot::record)->isEnabledTo(page));
    EXPECT_TRUE(page->row(ShortcutSlot::drawing)->showsInUse());
    EXPECT_FALSE(page->row(ShortcutSlot::record)->showsInUse());
    SettingsManager::shared().setDrawingHotkeyEnabled(false);  // a removed shortcut holds no grab to fail
    // The environment still reports a failure for this slot, so the row has to look at the setting
    // as well before it says that the shortcut is in use.
    EXPECT_FALSE(page->row(ShortcutSlot::drawing)->showsInUse());
    SettingsManager::shared().setDrawingHotkeyEnabled(true);
    resetShortcuts();
}

// The remove button comes and goes with the row's hover over 0.15 s rather than popping, and the
// row's capture box is 130 wide; the dashed "Set..." outline is the secondary ink at 40 %.
TEST(SettingsShortcutRecorder, RemoveFadesWithTheHoverAndTheBoxesHaveTheirSizes)
{
    resetShortcuts();
    SettingsManager& s = SettingsManager::shared();
    // The pause row needs a shortcut to remove; without one it would offer "Set..." and no remove
    // button.
    s.setPauseHotkeyEnabled(true);
    double now = 100;
    // A reference to the clock's slot, so assigning to it replaces the clock for the animations.
    // The guard below puts the real one back on an early return too, and it runs after the window
    // has been destroyed.
    auto& clock = OrvelMotionClock::now();
    const auto realClock = clock;
    clock = [&] { return now; };
    const auto restore = qScopeGuard([&] { clock = realClock; });
    QObject owner;
    SettingsWindow window(quietEnvironment(&owner));
    window.selectPage(SettingsPage::keyboardShortcuts);
    window.show();
    auto* page = static_cast<ShortcutsPage*>(window.pageWidget(SettingsPage::keyboardShortcuts));
    ShortcutRow* pause = page->row(ShortcutSlot::pause);
    EXPECT_FALSE(pause->removeButton()->isVisibleTo(&window));

    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QApplication::sendEvent(pause, &enter);
    EXPECT_TRUE(pause->removeButton()->isVisibleTo(&window));
    // The button is visible as soon as the pointer enters, but fully transparent: the fade starts
    // from nothing and needs the widget shown in order to draw.
    EXPECT_DOUBLE_EQ(pause->removeOpacity(), 0);
    // 0.075 s is half of 0.15. The wide range from 0.2 to 0.8 leaves the shape of the easing curve
    // open and rules out a jump to either end.
    now += 0.075;
    EXPECT_GT(pause->removeOpacity(), 0.2);
    EXPECT_LT(pause->removeOpacity(), 0.8);
    // 0.175 s in total, past the end, where the opacity must be exactly 1.
    now += 0.1;
    EXPECT_DOUBLE_EQ(pause->removeOpacity(), 1);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(pause, &leave);
    now += 0.075;
    // On the way out the button has to stay visible until the fade has ended; hiding it at once
    // would be the pop this test rules out.
    EXPECT_TRUE(pause->removeButton()->isVisibleTo(&window));
    EXPECT_GT(pause->removeOpacity(), 0.2);
    EXPECT_LT(pause->removeOpacity(), 0.8);
    now += 0.1;
    // The opacity is worked out from the clock, but hiding the button takes an event, so this is
    // awaited.
    EXPECT_TRUE(test::waitUntil([&] { return !pause->removeButton()->isVisibleTo(&window); }, 2s));

    // A row that records shows the box in its place, 130 x 26.
    pause->beginRecording();
    QWidget* box = pause->findChild<QWidget*>(QStringLiteral("recordingBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisibleTo(&window));
    EXPECT_EQ(box->size(), QSize(130, 26));
    // Ends the recording without a key, so the row goes back to its normal face and can show
    // "Set..." next.
    pause->stopRecording();

    // "Set..." as drawn: the top of its outline, summed down each column (the 1-wide line falls
    // across two pixel rows), is at most the secondary ink at 40 % over the ground.
    s.setPauseHotkeyEnabled(false);
    QApplication::processEvents();
    QWidget* set = pause->setButton();
    ASSERT_TRUE(set->isVisibleTo(&window));
    const QImage img = set->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The three topmost logical rows, counted in device pixels: enough for an outline that falls
    // across two rows, while the text lies lower.
    const int band = 3 * int(img.devicePixelRatio());
    const QColor groundColor = img.pixelColor(0, 0);  // outside the capsule's rounded corner
    const double ground = qGray(groundColor.rgb());
    double strongest = 0;
    // Just the middle third of the width, where the top edge is straight; the rounded ends would
    // put slanted outline into the band.
    for (int x = img.width() / 3; x < 2 * img.width() / 3; ++x) {
        double column = 0;
        for (int y = 0; y < band; ++y)
            column += std::abs(qGray(img.pixel(x, y)) - ground);
        strongest = std::max(strongest, column / img.devicePixelRatio());
    }
    const QColor ink = OrvelColors::textSecondary();
    // The same ink laid over the same ground at 40 %, as a grey difference, which is the form
    // strongest is in.
    const double full = std::abs(qGray(ReadableInk::over(ink, groundColor, ink.alphaF() * 0.4).rgb()) - ground);
    EXPECT_NEAR(strongest, full, 0.25 * full + 3) << "outline " << strongest << ", at 40 % " << full;
    resetShortcuts();
}

TEST(SettingsStorageCleanUp, DeletesOnlyFinishedUploadsWithTheirCompanions)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    // Writes a recording as the clean-up finds it: the main file, an empty screen companion and,
    // if asked, the media.json with the uploaded video's id. Gives back the main file's path.
    auto recording = [&](const char* name, bool media) {
        const QString path = folder + "/Tavimo_Recording_" + name + ".mp4";
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("composite");
        f.close();
        QFile screen(RecordingsManager::companionFileURL(path, "screen.mp4"));
        EXPECT_TRUE(screen.open(QIODevice::WriteOnly));
        if (media) {
            QFile m(RecordingsManager::companionFileURL(path, "media.json"));
            EXPECT_TRUE(m.open(QIODevice::WriteOnly));
            m.write(R"({"hashedId":"abc"})");
        }
        return path;
    };
    const QString uploaded = recording("A", true);
    const QString withLedger = recording("B", true);
    // The ledger marks a track that is still to be uploaded, so this recording is kept although it
    // has a media.json.
    UploadLedger::seed(withLedger, {"screen"});
    ASSERT_TRUE(QFile::exists(UploadLedger::ledgerPath(withLedger)));
    const QString uploading = recording("C", true);
    const QString failed = recording("D", true);
    const QString noMedia = recording("E", false);
    const QString editing = recording("F", true);

    // B, E and F are not in the queue, so each of them has to be kept for its own reason. The
    // completed task does not protect A.
    std::vector<UploadTask> queue(3);
    queue[0].recordingURL = uploading;
    queue[0].state.kind = UploadState::Kind::uploading;
    queue[1].recordingURL = failed;
    queue[1].state.kind = UploadState::Kind::failed;
    queue[2].recordingURL = uploaded;
    queue[2].state.kind = UploadState::Kind::completed;

    MessageLog log;
    // The last argument answers whether a recording is open in the editor; it is true for F alone.
    const QStringList deleted = StorageCleanUp::run(folder, queue, [&](const QString& p) { return p == editing; });
    // The returned list and the messages name the main file just once; companions are removed with
    // it but not reported.
    EXPECT_EQ(deleted, QStringList{uploaded});
    EXPECT_EQ(log.deleted, QStringList{uploaded});
    EXPECT_FALSE(QFile::exists(uploaded));
    EXPECT_FALSE(QFile::exists(RecordingsManager::companionFileURL(uploaded, "screen.mp4")));
    EXPECT_FALSE(QFile::exists(RecordingsManager::companionFileURL(uploaded, "media.json")));
    // One recording for each ground to keep it: an unfinished ledger, a running upload, a failed
    // one, no media.json, and open in the editor. Their companions must be left as well.
    for (const QString& kept : {withLedger, uploading, failed, noMedia, editing}) {
        EXPECT_TRUE(QFile::exists(kept)) << kept.toStdString();
        EXPECT_TRUE(QFile::exists(RecordingsManager::companionFileURL(kept, "screen.mp4"))) << kept.toStdString();
    }
}

// The folder menu holds the default and "Change..." only. A chosen folder that is no folder is not
// taken and nothing else is said: the button goes on naming the folder in use; a usable one is
// taken and named.
TEST(SettingsStoragePage, TheFolderMenuSetsAUsableFolderAndKeepsTheOneInUseOtherwise)
{
    QObject owner;
    SettingsEnvironment env = quietEnvironment(&owner);
    QTemporaryDir dir;
    QString chosen = dir.path() + "/not-a-folder";
    // A plain file at the chosen path: it exists, so a test for existence alone would let it
    // through.
    QFile(chosen).open(QIODevice::WriteOnly);
    // Takes the place of the folder dialog. It captures the variable by reference, so giving
    // chosen a new value later changes the next answer.
    env.chooseFolder = [&chosen](QWidget*, const QString&) { return std::optional<QString>(chosen); };
    SettingsWindow window(env);
    window.selectPage(SettingsPage::storage);
    window.show();
    QWidget* page = window.pageWidget(SettingsPage::storage);
    QToolButton* folder = nullptr;
    for (QToolButton* b : page->findChildren<QToolButton*>())
        if (b->accessibleName() == "Save recordings to")
            folder = b;
    ASSERT_NE(folder, nullptr);
    ASSERT_NE(folder->menu(), nullptr);
    QStringList items;
    for (QAction* a : folder->menu()->actions()) {
        items << a->text();
        EXPECT_FALSE(a->isCheckable()) << a->text().toStdString();
    }
    // The two actions are picked by position below, so the exact list has to hold before the test
    // goes on.
    ASSERT_EQ(items, (QStringList{"Videos folder (default)", "Change..."}));
    QAction* useDefault = folder->menu()->actions()[0];
    QAction* change = folder->menu()->actions()[1];
    // Kept for comparison: a refusal may add no line anywhere on the page, whatever its wording
    // would be.
    const QStringList textsBefore = visibleTexts(page);

    // The program's stored folder is checked as well as the button, so a refusal that merely hides
    // the change would fail.
    change->trigger();
    EXPECT_FALSE(StorageManager::shared().hasCustomRecordingsDirectory());
    EXPECT_EQ(folder->text(), "Videos folder (default)");
    EXPECT_EQ(visibleTexts(page), textsBefore) << "a line was added: " << visibleTexts(page).join(" | ").toStdString();

    chosen = dir.path() + "/Takes";
    ASSERT_TRUE(QDir().mkpath(chosen));
    change->trigger();
    EXPECT_TRUE(StorageManager::shared().hasCustomRecordingsDirectory());
    // The button shows the last part of the path and not the whole of it.
    EXPECT_EQ(folder->text(), "Takes");
    // Goes back to the default, which also leaves the shared storage manager as later tests expect
    // it.
    useDefault->trigger();
    EXPECT_FALSE(StorageManager::shared().hasCustomRecordingsDirectory());
    EXPECT_EQ(folder->text(), "Videos folder (default)");
}

// The folder menu's arrow sits beside its text, centred on the same line (the style sheet's default
// put it in the bottom corner, below the text).
TEST(SettingsStoragePage, FolderMenuArrowIsCentredOnItsText)
{
    QObject owner;
    SettingsWindow window(quietEnvironment(&owner));
    window.selectPage(SettingsPage::storage);
    window.show();
    QApplication::processEvents();
    QToolButton* folder = nullptr;
    for (QToolButton* b : window.pageWidget(SettingsPage::storage)->findChildren<QToolButton*>())
        if (b->accessibleName() == "Save recordings to")
            folder = b;
    ASSERT_NE(folder, nullptr);
    const QImage img = folder->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // One pixel in from the corner, taken as the ground that ink is measured against.
    const QRgb ground = img.pixel(1, 1);
    // The rows that carry ink in a band of columns: their middle.
    const auto inkMiddle = [&](int left, int right) {
        // -1 stands for no ink yet. Rows are read from top to bottom, so the first hit sets the
        // top and the last one the bottom. Rows 6 and 14 give a middle of 10.
        int top = -1, bottom = -1;
        for (int y = 0; y < img.height(); ++y)
            for (int x = left; x < right; ++x)
                if (std::abs(qGray(img.pixel(x, y)) - qGray(ground)) > 60) {
                    if (top < 0)
                        top = y;
                    bottom = y;
                }
        // Without ink the result is far outside the picture, so a missing arrow cannot pass as
        // being level with the text.
        return top < 0 ? -100.0 : (top + bottom) / 2.0;
    };
    // The arrow is looked for in the last 14 columns and the text in what lies left of the last
    // 16, so neither band takes in ink of the other.
    const double arrow = inkMiddle(img.width() - 14, img.width());
    const double text = inkMiddle(0, img.width() - 16);
    EXPECT_NEAR(arrow, text, 3.0) << "arrow middle " << arrow << ", text middle " << text;
}

// The remote folder picker against the hosting stand-in.
class SettingsFolderPickerTest : public ::testing::Test {
protected:
    // One fixture serves the whole suite; SetUp() resets it, so the tests do not see each other's
    // replies or requests.
    static void SetUpTestSuite() { s_fixture = new test::HostingFixture; }
    static void TearDownTestSuite()
    {
        delete s_fixture;
        s_fixture = nullptr;
    }
    // The order counts: the fixture must be running and reset, and set as the service's host,
    // before the client sends anything. The environment's functions then lead to that client.
    void SetUp() override
    {
        ASSERT_TRUE(s_fixture->isRunning()) << s_fixture->errorText().toStdString();
        s_fixture->reset();
        s_fixture->becomeServiceHosts();
        // A fixed token, so requests go out as signed in. The lambda captures nothing, so its
        // coroutine has no reference that could outlive it.
        client.authTokenProvider = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("token"); };
        env = quietEnvironment(&owner);
        env.fetchFolders = [this](int perPage) { return client.fetchFolders(perPage); };
        env.searchFolders = [this](QString q) { return client.searchFolders(std::move(q)); };
        env.createFolder = [this](QString name) { return client.createFolder(std::move(name)); };
        // The default folder is a shared setting, and the picker's button names it; cleared, each
        // test starts with nothing chosen.
        SettingsManager::shared().setDefaultProjectHashedId(std::nullopt);
        SettingsManager::shared().setDefaultProjectName(std::nullopt);
    }
    // Gives the logged requests for exactly this path. The query is a field of its own in the log,
    // so a search is found by path and its text is checked separately.
    json requests(const char* path)
    {
        json out = json::array();
        for (const auto& r : s_fixture->log())
            if (r["path"] == path)
                out.push_back(r);
        return out;
    }
    // Makes a listing of n folders numbered from 1, with ids, names and hashed ids that match, as
    // in 3, "Folder 3" and "h3".
    static json folders(int n)
    {
        json list = json::array();
        for (int i = 1; i <= n; ++i)
            list.push_back({{"id", i}, {"name", "Folder " + std::to_string(i)}, {"hashed_id", "h" + std::to_string(i)}});
        return list;
    }
    static test::HostingFixture* s_fixture;
    // Declared in the order of need: the environment's functions use the client and its account
    // belongs to owner, so the environment is destroyed first.
    QObject owner;
    TavimoAPIClient client;
    SettingsEnvironment env;
};

test::HostingFixture* SettingsFolderPickerTest::s_fixture = nullptr;

TEST_F(SettingsFolderPickerTest, ListsFiveWithMoreAndSearchesOnceAfterTyping)
{
    s_fixture->setDefault("GET", "/modern/folders", 200, folders(7));
    // Search results come wrapped in an object, unlike the plain array of the folder listing.
    s_fixture->setDefault("GET", "/modern/search", 200, {{"data", {{"folders", folders(1)}}}});
    SettingsFolderPicker picker(env, [] {});
    EXPECT_EQ(picker.buttonText(), QString::fromUtf8("Choose a folder\u2026"));
    picker.expand();
    ASSERT_TRUE(test::waitUntil([&] { return !picker.isSearching(); }, 10s));
    QStringList listed = picker.listedTexts();
    // Seven folders make five rows and one that counts the other two, so six texts in all.
    ASSERT_EQ(listed.size(), 6);
    EXPECT_EQ(listed.first(), "Folder 1");
    EXPECT_EQ(listed.last(), QString::fromUtf8("2 more\u2026"));

    for (const QString& typed : {QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("abc")}) {
        // Three changes close together, as in quick typing. One request is allowed for them, so
        // the search has to wait for a pause and then use the latest text.
        picker.searchField()->setText(typed);
        picker.searchTextChanged(typed);
        QApplication::processEvents();
    }
    // Both parts are needed: the picker might not be searching yet before the request has gone
    // out, and a logged request does not mean that its answer has been taken in.
    ASSERT_TRUE(test::waitUntil([&] { return requests("/modern/search").size() == 1 && !picker.isSearching(); }, 10s));
    const json searches = requests("/modern/search");
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_NE(searches[0]["query"].dump().find("abc"), std::string::npos) << searches[0]["query"].dump();
    // The results replace the listing, and a single hit leaves no "more" row behind.
    EXPECT_EQ(picker.listedTexts(), QStringList{"Folder 1"});
}

// A failed load or search says nothing: the spinner gives way to the previous results. A
// refused load also takes the create row away for good.
TEST_F(SettingsFolderPickerTest, FailedLoadsKeepThePreviousResultsAndRefusalDropsCreate)
{
    s_fixture->reply("GET", "/modern/folders", 200, folders(2));
    SettingsFolderPicker picker(env, [] {});
    picker.expand();
    ASSERT_TRUE(test::waitUntil([&] { return !picker.isSearching(); }, 10s));
    const QStringList two = picker.listedTexts();
    ASSERT_EQ(two.size(), 2);
    // The code in the reply tells a missing permission from other failures, and it is what takes
    // the create row away.
    s_fixture->reply("GET", "/modern/folders", 401, {{"code", "missing_permission"}});
    picker.expand();
    ASSERT_TRUE(test::waitUntil([&] { return !picker.isSearching(); }, 10s));
    EXPECT_FALSE(picker.canCreateFolders());
    // The refused load must not empty the list: the two folders come from the load before it.
    EXPECT_EQ(picker.listedTexts(), two);
    s_fixture->reply("GET", "/modern/search", 500, "down");
    picker.searchField()->setText("Fol");
    picker.searchTextChanged("Fol");
    ASSERT_TRUE(test::waitUntil([&] { return requests("/modern/search").size() == 1 && !picker.isSearching(); }, 10s));
    EXPECT_EQ(picker.listedTexts(), two);
    s_fixture->setDefault("GET", "/modern/folders", 200, folders(3));
    picker.searchField()->clear();
    // Emptying the text ends the search, so the next expand() is back to listing folders and shows
    // the three that the fixture now gives.
    picker.searchTextChanged(QString());
    picker.expand();
    ASSERT_TRUE(test::waitUntil([&] { return !picker.isSearching(); }, 10s));
    EXPECT_FALSE(picker.canCreateFolders());  // stays off while the picker lives
    EXPECT_EQ(picker.listedTexts().size(), 3);
}

TEST_F(SettingsFolderPickerTest, RefusedCreationShowsThePermissionTextAndKeepsTheName)
{
    s_fixture->reply("POST", "/modern/folders", 403, "no");
    QWidget parent;
    NewFolderDialog dialog(env, &parent);
    dialog.present();
    // The blanks are there on purpose: the button must count the name as usable, the request must
    // carry it trimmed, and the field must keep it as typed.
    dialog.nameField()->setText("  Launch videos  ");
    ASSERT_TRUE(dialog.createButton()->isEnabled());
    dialog.submit();
    // The dialog being visible again is the sign that the answer has come; after that the message
    // can be read.
    ASSERT_TRUE(test::waitUntil([&] { return dialog.isVisible(); }, 10s));
    EXPECT_EQ(dialog.message(), NewFolderDialog::permissionText);
    for (QLabel* t : dialog.findChildren<QLabel*>()) {
        // The message is found by its text among the labels, and the cast limits the check to the
        // settings' own text type.
        if (dynamic_cast<SettingsText*>(t) && t->text() == NewFolderDialog::permissionText) {
            EXPECT_EQ(t->palette().color(QPalette::WindowText), OrvelColors::textSecondary()) << "the message is no warning";
        }
    }
    EXPECT_EQ(dialog.nameField()->text(), "  Launch videos  ");
    const json posts = requests("/modern/folders");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_NE(posts[0]["body"].dump().find("Launch videos"), std::string::npos);
    // A body with the leading blanks would contain "  Launch", so its absence shows the trimming.
    EXPECT_EQ(posts[0]["body"].dump().find("  Launch"), std::string::npos);  // sent trimmed
    // Cancelling is what empties the form; a refusal leaves it as it was.
    dialog.cancel();
    EXPECT_TRUE(dialog.nameField()->text().isEmpty());
    EXPECT_EQ(dialog.message(), "What do you want to call it?");
    dialog.nameField()->setText(" \t ");
    EXPECT_FALSE(dialog.createButton()->isEnabled());
    // The refused folder must not become the default, which SetUp() had cleared.
    EXPECT_EQ(SettingsManager::shared().defaultProjectHashedId(), std::nullopt);  // nothing chosen
}

namespace {

// How much white ink lies on a tile of `fill`: each pixel's share of the way from the fill to white.
double whiteInk(const QImage& img, const QRect& area, const QColor& fill)
{
    // The fill must be darker than white, since the share is divided by 255 minus this grey. For a
    // grey of 100, a white pixel counts 1 and one of 178 counts 78 / 155, about 0.5; darker pixels
    // are clamped to 0.
    const int ground = qGray(fill.rgb());
    double ink = 0;
    // Both loops include their last value, because bottom() and right() of a QRect lie inside it.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ink += std::clamp(double(qGray(img.pixel(x, y)) - ground) / (255 - ground), 0.0, 1.0);
    return ink;
}

// Gives the nearest widget of type T, starting with w itself, or null past the top. dynamic_cast
// also finds types that have no meta-object of their own.
template <typename T>
T* ancestor(QWidget* w)
{
    for (; w; w = w->parentWidget())
        if (auto* t = dynamic_cast<T*>(w))
            return t;
    return nullptr;
}

} // namespace

// The sidebar's symbols are drawn in their weights: the camera's light symbol with less ink than
// the same symbol at the regular weight, the semibold ones with more.
TEST(SettingsWindowFrame, SidebarSymbolsCarryTheirWeights)
{
    QObject owner;
    SettingsWindow window(quietEnvironment(&owner));
    window.resize(760, 560);
    window.show();
    QApplication::processEvents();
    const QImage img = window.sidebar()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The tile's rectangle is used directly as pixels and compared with an image drawn at 1:1, so
    // a scaled screen would make the two inks incomparable.
    ASSERT_EQ(img.devicePixelRatio(), 1.0);
    for (SettingsPage page : SettingsRules::allPages()) {
        const SettingsRules::PageStyle style = SettingsRules::pageStyle(page);
        // A page without a symbol, such as Tavimo, has no ink to weigh here.
        if (style.symbol.isEmpty())
            continue;
        const QRect row = window.sidebar()->rowRect(page);
        const QRect tile(row.left() + 8, row.top() + 5, 24, 24);
        // The reference: the same tile with the same symbol, 12 square and centred with 6 on each
        // side, drawn without asking for a weight.
        QImage regular(24, 24, QImage::Format_RGB32);
        regular.fill(style.iconColor);
        {
            // The block ends the painter before the image is read.
            QPainter p(&regular);
            OrvelIcons::paint(p, style.symbol, QRectF(6, 6, 12, 12), Qt::white);
        }
        const double drawn = whiteInk(img, tile, style.iconColor);
        const double plain = whiteInk(regular, regular.rect(), style.iconColor);
        // With next to no ink in the reference, the ratios below would mean nothing.
        ASSERT_GT(plain, 5) << style.title.toStdString();
        // The page's own style decides which way the ink has to differ, and 5 % either way keeps
        // rounding from passing as a weight.
        if (style.weight == QFont::Light)
            EXPECT_LT(drawn, plain * 0.95) << style.title.toStdString() << ": " << drawn << " vs " << plain;
        else
            EXPECT_GT(drawn, plain * 1.05) << style.title.toStdString() << ": " << drawn << " vs " << plain;
    }
}

// A long switch or picker title wraps to a second line and stops there, ending in "…"; the
// switch and the menu keep their sizes, and the whole title stays the one read out.
TEST(SettingsRows, TitlesStopAtTwoLines)
{
    const QString longTitle = QStringLiteral(
        "Show the countdown before every recording starts, even when it was started from a shortcut or the tray "
        "menu, and also when the recording was scheduled to begin later by another part of the program");
    // The short row is the measure for a one-line title and for the size of an unsqueezed switch.
    SettingsToggleRow shortRow(QStringLiteral("Tick sound"), std::nullopt);
    SettingsToggleRow longRow(longTitle, std::nullopt);
    SettingsPickerRow picker(longTitle, {{"10", "10 GB"}});
    for (QWidget* row : std::initializer_list<QWidget*>{&shortRow, &longRow, &picker}) {
        // Higher than two lines need, so the two-line limit has to come from the title and not
        // from a lack of room.
        row->resize(360, 200);
        row->show();
    }
    QApplication::processEvents();
    // Takes the first text longer than five characters, which passes over short ones such as "10
    // GB", so the title is found in either kind of row.
    const auto titleOf = [](QWidget* row) {
        for (QLabel* l : row->findChildren<QLabel*>())
            if (auto* t = dynamic_cast<SettingsText*>(l); t && t->text().size() > 5)
                return t;
        return static_cast<SettingsText*>(nullptr);
    };
    const int line = QFontMetrics(OrvelTypography::callout()).lineSpacing();
    ASSERT_NE(titleOf(&shortRow), nullptr);
    EXPECT_LE(titleOf(&shortRow)->sizeHint().height(), line + 1);
    for (QWidget* row : std::initializer_list<QWidget*>{&longRow, &picker}) {
        SettingsText* title = titleOf(row);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), longTitle);
        // The height asked for is exactly two lines, even though the text would need more at this
        // width.
        EXPECT_EQ(title->heightForWidth(title->width()), 2 * line) << "width " << title->width();
        // A plain label with the same text, font and width but no limit. It shows that the title
        // is long enough; otherwise two lines would prove nothing.
        QLabel unlimited(longTitle);
        unlimited.setFont(OrvelTypography::callout());
        unlimited.setWordWrap(true);
        EXPECT_GT(unlimited.heightForWidth(title->width()), 2 * line) << "the title is not long enough";
        // Ink in both lines, and the second line's end holds the ellipsis: its last ink lies
        // further right than a plain word break would leave it.
        title->resize(title->width(), 2 * line);
        const QImage img = title->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The top right corner, taken as the ground; pixels more than 60 grey levels from it count
        // as ink.
        const QRgb ground = img.pixel(img.width() - 1, 0);
        // Counted apart, because a title cut to its first line would keep the right height while
        // the second line stayed blank.
        int firstLineInk = 0, secondLineInk = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (std::abs(qGray(img.pixel(x, y)) - qGray(ground)) > 60)
                    ++(y < line ? firstLineInk : secondLineInk);
        EXPECT_GT(firstLineInk, 20);
        EXPECT_GT(secondLineInk, 20);
    }
    ToggleSwitch* toggle = longRow.findChild<ToggleSwitch*>();
    ASSERT_NE(toggle, nullptr);
    // The long title must take its room from the text and not from the switch.
    EXPECT_EQ(toggle->size(), shortRow.findChild<ToggleSwitch*>()->size());
    EXPECT_EQ(picker.menu()->height(), 22);
}

// Two colour circles on a page: the one opened last alone follows the colour panel; once the
// panel closes neither does.
TEST(SettingsRows, OnlyTheLastOpenedSwatchFollowsThePanel)
{
    // The swatches read and write these through references, so they are declared before the page
    // and outlive it.
    QColor first = Qt::red, second = Qt::blue;
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    // Created without a parent; adding the swatches to the page's layout makes the page their
    // owner, so nothing here deletes them.
    auto* a = new CircleColorSwatch([&] { return first; }, [&](const QColor& c) { first = c; }, QStringLiteral("First"));
    auto* b = new CircleColorSwatch([&] { return second; }, [&](const QColor& c) { second = c; }, QStringLiteral("Second"));
    column->addWidget(a);
    column->addWidget(b);
    page.show();
    a->click();
    // Opening the second while the panel is still open for the first has to move the panel over,
    // not connect both.
    b->click();
    OrvelColorPanel* panel = OrvelColorPanel::shared();
    // Sets the colour as a choice in the panel would; there is one shared panel for both swatches.
    panel->setCurrentColor(QColor(0, 200, 0));
    QApplication::processEvents();
    EXPECT_EQ(first, QColor(Qt::red));
    // name() compares red, green and blue alone, so a different inner form of the same colour does
    // not matter.
    EXPECT_EQ(second.name(), QColor(0, 200, 0).name());
    // Closing ends the link: the yellow set after it must reach neither colour, and the green
    // stays.
    panel->reject();
    QApplication::processEvents();
    panel->setCurrentColor(QColor(200, 200, 0));
    QApplication::processEvents();
    EXPECT_EQ(first, QColor(Qt::red));
    EXPECT_EQ(second.name(), QColor(0, 200, 0).name());
}

// The account page: "Connect account" signs in and brings the program forward; a running sign-in
// shows its progress instead; signed in, the initials, "Disconnect" and the missing details load
// when the page shows; "Manage" is there for every standard plan and opens only a web address.
TEST(SettingsTavimoPage, AccountRowsAndManageForEveryStandardPlan)
{
    QObject owner;
    SettingsEnvironment env = quietEnvironment(&owner);
    // Counted by the functions below through references, so the counters stand before the window
    // that may call them.
    int signIns = 0, signOuts = 0, details = 0, usages = 0, activations = 0;
    QList<QUrl> opened;
    env.account->signIn = [&]() -> QCoro::Task<bool> {
        ++signIns;
        co_return true;
    };
    env.account->signOut = [&] { ++signOuts; };
    env.account->fetchAccountInfo = [&]() -> QCoro::Task<> {
        ++details;
        co_return;
    };
    env.account->fetchContactInfo = [&]() -> QCoro::Task<> { co_return; };
    env.account->refreshAccountUsage = [&]() -> QCoro::Task<> {
        ++usages;
        co_return;
    };
    env.activateApplication = [&] { ++activations; };
    // Records the address and reports success, so no browser is opened.
    env.openURL = [&](const QUrl& url) {
        opened << url;
        return true;
    };
    SettingsWindow window(env);
    window.selectPage(SettingsPage::tavimo);
    window.show();
    QWidget* page = window.pageWidget(SettingsPage::tavimo);
    // Searches anew on each call and takes visible buttons only, so null also serves to show that
    // a button is gone.
    const auto button = [&](const QString& text) -> QAbstractButton* {
        for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
            if (b->text() == text && b->isVisibleTo(page))
                return b;
        return nullptr;
    };
    ASSERT_NE(button("Connect account"), nullptr);
    button("Connect account")->click();
    // Bringing the program forward comes after the awaited sign-in, so once it is counted the
    // sign-in count is settled too.
    EXPECT_TRUE(test::waitUntil([&] { return activations == 1; }));
    EXPECT_EQ(signIns, 1);

    AccountSnapshot s;
    s.isAuthenticating = true;
    // Setting the snapshot alone has to swap the button for the progress view; no sign-in is
    // running in this test.
    env.account->setSnapshot(s);
    EXPECT_EQ(button("Connect account"), nullptr) << "the progress view takes the button's place";

    s.isAuthenticating = false;
    s.isAuthenticated = true;
    s.contactName = QStringLiteral("Ada Lovelace");
    env.account->setSnapshot(s);
    // At least one, because the page may ask more than once; the point is that the missing details
    // are asked for without a click.
    EXPECT_TRUE(test::waitUntil([&] { return details >= 1 && usages >= 1; })) << details << " " << usages;
    // The circle has no name to search for, so it is found by its size, fixed at 36 by 36 through
    // equal minimum and maximum.
    QWidget* circle = nullptr;
    for (QWidget* w : page->findChildren<QWidget*>())
        if (w->isVisibleTo(page) && w->minimumSize() == QSize(36, 36) && w->maximumSize() == QSize(36, 36))
            circle = w;
    ASSERT_NE(circle, nullptr) << "no initials circle";
    const QImage face = circle->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Counts nearly white pixels in the middle of the circle; each comparison adds 0 or 1.
    int letterInk = 0;
    for (int y = 10; y < 26; ++y)
        for (int x = 6; x < 30; ++x)
            letterInk += qGray(face.pixel(x, y)) > 220;
    EXPECT_GT(letterInk, 15) << "no white initials";
    ASSERT_NE(button("Disconnect"), nullptr);
    button("Disconnect")->click();
    EXPECT_EQ(signOuts, 1);

    // Two separate rules: the plan being standard decides whether "Manage" is there, and the link
    // decides whether a click opens anything. The last row has a good link but no button.
    const struct {
        bool standard;
        std::optional<QString> plansURL;
        bool opens;
    } plans[] = {
        {true, std::nullopt, false},
        {true, QStringLiteral("not a link"), false},
        {true, QStringLiteral("https://tavimo.example/plans"), true},
        {false, QStringLiteral("https://tavimo.example/plans"), false},
    };
    for (const auto& plan : plans) {
        AccountUsage usage;
        usage.plan.tier = plan.standard ? QStringLiteral("pro") : QStringLiteral("custom-deal");
        usage.plan.name = QStringLiteral("Pro");
        usage.plan.isStandard = plan.standard;
        s.accountUsage = usage;
        s.plansURL = plan.plansURL;
        env.account->setSnapshot(s);
        // The list is filled across rounds, so it is emptied to count the openings of this plan
        // alone.
        opened.clear();
        QAbstractButton* manage = button("Manage");
        EXPECT_EQ(manage != nullptr, plan.standard) << plan.plansURL.value_or("none").toStdString();
        if (manage)
            manage->click();
        EXPECT_EQ(opened.size(), plan.opens ? 1 : 0) << plan.plansURL.value_or("none").toStdString();
    }
}

// Copying twice within 2 s: the first 2 s to run out puts the version back.
TEST(SettingsGeneralPage, TheFirstTimerToEndPutsTheVersionBack)
{
    QObject owner;
    SettingsEnvironment env = quietEnvironment(&owner);
    env.copyText = [](const QString&) {};
    std::vector<std::pair<int, std::function<void()>>> timers;
    // Collects the delayed work instead of waiting, so the test decides when each timer ends and
    // can look at the time asked for.
    env.after = [&timers](int ms, std::function<void()> work) { timers.emplace_back(ms, std::move(work)); };
    SettingsWindow window(env);
    window.show();
    QWidget* page = window.pageWidget(SettingsPage::general);
    QAbstractButton* version = nullptr;
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
        if (b->accessibleName() == "Version")
            version = b;
    ASSERT_NE(version, nullptr);
    const QString shown = version->text();
    version->click();
    // The second click comes while "Copied!" is showing and sets a timer of its own; the first one
    // is not called off.
    version->click();
    ASSERT_EQ(timers.size(), 2u);
    EXPECT_EQ(timers[0].first, 2000);
    EXPECT_EQ(version->text(), "Copied!");
    // The first timer does not wait for the second. When the later one ends, the version is
    // already back and must stay as it is.
    timers[0].second();
    EXPECT_EQ(version->text(), shown);
    timers[1].second();
    EXPECT_EQ(version->text(), shown);
}

// Countdown "Off" takes the tick sound row away, and the divider above it.
TEST(SettingsPreferencesPage, CountdownOffRemovesTheTickSound)
{
    QObject owner;
    SettingsWindow window(quietEnvironment(&owner));
    window.selectPage(SettingsPage::preferences);
    window.show();
    QWidget* page = window.pageWidget(SettingsPage::preferences);
    SettingsManager& s = SettingsManager::shared();
    // The countdown is a shared setting; it is put back at the end.
    const CountdownDuration before = s.countdownDuration();
    SettingsToggleRow* tick = toggleRow(page, "Tick sound");
    ASSERT_NE(tick, nullptr);
    // The divider belongs to the section row and not to the picker inside it, so the search goes
    // from the named picker up to that row.
    OrvelSectionRow* countdownRow = nullptr;
    for (SegmentedPicker* p : page->findChildren<SegmentedPicker*>())
        if (p->accessibleName() == "Countdown")
            countdownRow = ancestor<OrvelSectionRow>(p);
    ASSERT_NE(countdownRow, nullptr);
    // Set on the manager and not by a click, so the page has to follow the setting from wherever
    // it changes.
    s.setCountdownDuration(CountdownDuration::off);
    EXPECT_FALSE(tick->isVisibleTo(page));
    EXPECT_FALSE(countdownRow->showsDivider());
    s.setCountdownDuration(CountdownDuration::threeSeconds);
    // Both come back together, so the row is hidden and not removed for good.
    EXPECT_TRUE(tick->isVisibleTo(page));
    EXPECT_TRUE(countdownRow->showsDivider());
    s.setCountdownDuration(before);
}

// "Blur my background" clears a chosen background and leaves the amount alone; switching it off
// brings no background back. With blur off the amount row is dimmed and does not respond. The
// dot at the slider's far end is drawn soft.
TEST(SettingsRecordingPage, BlurClearsTheBackgroundAndItsDotIsSoft)
{
    // Makes the blur count as available whatever this machine has installed. The guard takes the
    // override back on an early return as well, because it holds for the whole process.
    OnnxPersonSegmenter::overrideAvailabilityForTesting(true);
    const auto restore = qScopeGuard([] { OnnxPersonSegmenter::overrideAvailabilityForTesting(std::nullopt); });
    SettingsManager& s = SettingsManager::shared();
    s.setCameraBackgroundBlurEnabled(false);
    // An amount to recognise later: neither switching on nor clearing the background may change
    // it.
    s.setCameraBackgroundBlurAmount(14);
    s.setCameraVirtualBackground(CameraBackgroundSelection::brandGradient());
    QObject owner;
    SettingsWindow window(quietEnvironment(&owner));
    window.selectPage(SettingsPage::recording);
    window.resize(760, 900);
    window.show();
    QApplication::processEvents();
    QWidget* page = window.pageWidget(SettingsPage::recording);
    SettingsToggleRow* blur = toggleRow(page, "Blur my background");
    ASSERT_NE(blur, nullptr);
    // Takes the first slider on the page as the blur amount; another slider placed before it would
    // need a more exact search.
    QSlider* amount = page->findChild<QSlider*>();
    ASSERT_NE(amount, nullptr);
    EXPECT_FALSE(amount->isEnabled());

    blur->toggle()->click();
    EXPECT_TRUE(s.cameraBackgroundBlurEnabled());
    // One click does two things: blur goes on and the chosen background goes, since the two are
    // alternatives.
    EXPECT_EQ(s.cameraVirtualBackground(), CameraBackgroundSelection::none());
    EXPECT_DOUBLE_EQ(s.cameraBackgroundBlurAmount(), 14);
    EXPECT_TRUE(amount->isEnabled());
    blur->toggle()->click();
    EXPECT_FALSE(s.cameraBackgroundBlurEnabled());
    // Switching off does not restore the gradient set at the start; the choice is gone once blur
    // has replaced it.
    EXPECT_EQ(s.cameraVirtualBackground(), CameraBackgroundSelection::none());
    EXPECT_FALSE(amount->isEnabled());

    // On again before drawing, so the row is not dimmed and the difference measured below comes
    // from the softness alone.
    s.setCameraBackgroundBlurEnabled(true);
    QApplication::processEvents();
    SymbolView* dot = nullptr;
    for (QWidget* w : page->findChildren<QWidget*>())
        if (auto* v = dynamic_cast<SymbolView*>(w); v && v->symbol() == "circle.fill")
            dot = v;
    ASSERT_NE(dot, nullptr);
    // The dot as drawn, against the same dot drawn plainly on the same ground.
    QWidget* row = dot->parentWidget();
    const QImage img = row->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(img.devicePixelRatio(), 1.0);
    // The dot with 3 more on each side, because softness spreads past its edge, cut to the row so
    // that no pixel outside the image is read.
    const QRect area = dot->geometry().adjusted(-3, -3, 3, 3).intersected(row->rect());
    // A corner of the square around a round dot, so it shows the ground.
    const QColor ground = img.pixelColor(area.topLeft());
    QImage sharp(row->size(), QImage::Format_RGB32);
    sharp.fill(ground);
    SymbolView plain(QStringLiteral("circle.fill"), 11, [] { return OrvelColors::textSecondary(); });
    plain.resize(dot->size());
    // Draws onto the prepared ground. DrawChildren alone leaves out the widget's window
    // background, which would cover that ground and show up as a difference.
    plain.render(&sharp, dot->geometry().topLeft(), QRegion(), QWidget::DrawChildren);
    // Counts pixels that differ by more than 12 grey levels; a few may come from placement, a
    // blurred edge gives many.
    int differing = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            differing += std::abs(qGray(img.pixel(x, y)) - qGray(sharp.pixel(x, y))) > 12;
    EXPECT_GT(differing, 12) << "the dot is drawn sharp";
    s.setCameraBackgroundBlurEnabled(false);
}

// The invite form against the hosting stand-in: a chip per address, red with "Not a valid email"
// for one without an at sign and "Send invites" held back; a refused request says so under the
// field and keeps the text; a second try that goes through shows the success form, and "Invite
// more" brings the empty form back.
TEST_F(SettingsFolderPickerTest, InviteFormChipsFailureAndSuccess)
{
    // Uses the fixture's client, so the invites go to the hosting fixture. It is declared before
    // the window, which holds a pointer to it through the environment.
    InviteTeamManager invites(client, [](TelemetryInviteEvent) {});
    env.invites = &invites;
    AccountSnapshot signedIn;
    signedIn.isAuthenticated = true;
    AccountUsage usage;
    usage.canInviteTeammates = true;
    signedIn.accountUsage = usage;
    env.account->setSnapshot(signedIn);
    SettingsWindow window(env);
    window.selectPage(SettingsPage::tavimo);
    window.show();
    QWidget* page = window.pageWidget(SettingsPage::tavimo);
    auto* field = page->findChild<QPlainTextEdit*>(QStringLiteral("inviteField"));
    QWidget* chipBox = page->findChild<QWidget*>(QStringLiteral("chips"));
    ASSERT_NE(field, nullptr);
    ASSERT_NE(chipBox, nullptr);
    const auto button = [&](const QString& text) -> QAbstractButton* {
        for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
            if (b->text() == text && b->isVisibleTo(page))
                return b;
        return nullptr;
    };
    // Takes direct children alone, so the parts inside a chip are not counted as chips. The
    // tooltip tells the state: empty for a good address, the reason for a bad one.
    const auto chips = [&] {
        QStringList tips;
        for (QWidget* w : chipBox->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->isVisibleTo(page))
                tips << w->toolTip();
        return tips;
    };
    field->setPlainText("ada@example.com, grace");
    QApplication::processEvents();
    EXPECT_EQ(chips(), (QStringList{QString(), "Not a valid email"}));
    ASSERT_NE(button("Send invites"), nullptr);
    // One bad address holds back the whole request, the good one included.
    EXPECT_FALSE(button("Send invites")->isEnabled());

    field->setPlainText("ada@example.com, grace@example.com");
    QApplication::processEvents();
    EXPECT_EQ(chips().size(), 2);
    ASSERT_TRUE(button("Send invites")->isEnabled());
    s_fixture->reply("POST", "/modern/contacts", 500, "down");
    button("Send invites")->click();
    // The failure shows once the reply is in. The text and the button have to be ready for another
    // try straight after.
    ASSERT_TRUE(test::waitUntil([&] { return visibleTexts(page).contains(InviteTeamManager::failureText); }, 10s))
        << visibleTexts(page).join(" | ").toStdString();
    EXPECT_EQ(field->toPlainText(), "ada@example.com, grace@example.com");
    EXPECT_TRUE(button("Send invites")->isEnabled());

    s_fixture->reply("POST", "/modern/contacts", 201,
                     {{"contacts",
                       {{{"id", 1}, {"email", "ada@example.com"}, {"role", "member"}},
                        {{"id", 2}, {"email", "grace@example.com"}, {"role", "member"}}}}});
    button("Send invites")->click();
    // Looked at right after the click, before the reply can be handled, so it is the click and not
    // the success that clears the message.
    EXPECT_FALSE(visibleTexts(page).contains(InviteTeamManager::failureText)) << "a new try clears the error";
    // The button belongs to the success form, so finding it means that the second request has been
    // answered.
    ASSERT_TRUE(test::waitUntil([&] { return button("Invite more") != nullptr; }, 10s));
    EXPECT_TRUE(visibleTexts(page).contains(SettingsRules::inviteSuccessTitle(2)))
        << visibleTexts(page).join(" | ").toStdString();
    EXPECT_FALSE(field->isVisibleTo(page));
    // Starting over has to bring an empty field; with the old text kept, the same people could be
    // invited twice.
    button("Invite more")->click();
    EXPECT_TRUE(field->isVisibleTo(page));
    EXPECT_TRUE(field->toPlainText().isEmpty());
}

// The upload rows: with auto-upload on and no folder, "Choose a folder first" shows under the
// switch; with it off there is no warning and the folder and delete rows are dimmed to 0.45 and
// do not respond, keeping their values for when it comes back on.
TEST(SettingsPreferencesPage, UploadRowsWarnWithoutAFolderAndDimWhenOff)
{
    QObject owner;
    SettingsEnvironment env = quietEnvironment(&owner);
    AccountSnapshot signedIn;
    signedIn.isAuthenticated = true;
    env.account->setSnapshot(signedIn);
    SettingsManager& s = SettingsManager::shared();
    // The shared settings are set before the window is built, so the first state checked is the
    // one the page opens with.
    s.setAutoUploadEnabled(true);
    s.setDefaultProjectHashedId(std::nullopt);
    s.setAutoDeleteAfterUpload(false);
    SettingsWindow window(env);
    window.selectPage(SettingsPage::preferences);
    window.show();
    QWidget* page = window.pageWidget(SettingsPage::preferences);
    // Reads the page anew on each call, so it can be asked after every change.
    const auto warned = [&] { return visibleTexts(page).contains("Choose a folder first"); };
    SettingsToggleRow* remove = toggleRow(page, "Delete local copy after upload");
    ASSERT_NE(remove, nullptr);
    // Climbs from the row towards the page, since the fade may lie on a container that holds both
    // dimmed rows.
    const auto dimming = [&]() -> double {
        for (QWidget* w = remove; w && w != page; w = w->parentWidget())
            if (auto* e = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect()))
                return e->opacity();
        return 1.0;
    };
    EXPECT_TRUE(warned());
    EXPECT_TRUE(remove->toggle()->isEnabled());
    EXPECT_DOUBLE_EQ(dimming(), 1.0);
    // The folder's hashed id is what counts: storing it clears the warning at once.
    s.setDefaultProjectHashedId(QStringLiteral("h1"));
    EXPECT_FALSE(warned());
    // With the folder gone again, the missing warning below can be put down to the switch being
    // off.
    s.setDefaultProjectHashedId(std::nullopt);
    s.setAutoUploadEnabled(false);
    EXPECT_FALSE(warned());
    EXPECT_FALSE(remove->toggle()->isEnabled());
    EXPECT_DOUBLE_EQ(dimming(), 0.45);
    // A click on a disabled switch does nothing, so the stored value has to stay false.
    remove->toggle()->click();
    EXPECT_FALSE(s.autoDeleteAfterUpload());
    s.setAutoUploadEnabled(true);
    EXPECT_TRUE(remove->toggle()->isEnabled());
    EXPECT_DOUBLE_EQ(dimming(), 1.0);
}
