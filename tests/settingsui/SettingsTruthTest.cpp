// What the settings window says and offers is true: a control that cannot act is off and faded,
// no placeholder reaches the user, and the public sharing choice does not wear a padlock.

#include "settings/SettingsWindow.h"

#include "MenuLook.h"
#include "TestSupport.h"
#include "Xdotool.h"
#include "core/RecordingBitRates.h"
#include "core/SettingsManager.h"
#include "design/OrvelColorPanel.h"
#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelSection.h"
#include "design/OrvelTypography.h"
#include "settings/SettingsEnvironment.h"
#include "settings/SettingsRows.h"
#include "settings/SettingsRules.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScopeGuard>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <optional>

#include <gtest/gtest.h>

#include <map>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

class SettingsTruth : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.account = new SettingsAccount(&owner);  // no updater: updates are not configured
        window = std::make_unique<SettingsWindow>(env);
    }
    void showPage(SettingsPage page)
    {
        window->selectPage(page);
        window->show();
        ASSERT_TRUE(test::waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 10s));
        test::xdotool({"windowactivate", "--sync", QString::number(window->winId())});
        test::waitUntil([] { return false; }, 300ms);
    }
    void clickOn(QWidget* w, QPoint at)
    {
        const QPoint p = w->mapTo(window.get(), at);
        test::xdotool({"mousemove", "--window", QString::number(window->winId()), QString::number(p.x()),
                       QString::number(p.y()), "click", "1"});
        test::waitUntil([] { return false; }, 300ms);
    }
    // A click at a point of the screen, for windows other than the settings window.
    static void clickAtGlobal(QPoint at)
    {
        test::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
        test::waitUntil([] { return false; }, 300ms);
    }
    // The menu a click on `w` opens, read from the screen while it is open (a tool button runs it
    // in a loop of its own: it is read from inside it, by a timer); `choose` then picks one of its
    // items by pointer, else the menu is closed.
    std::optional<test::MenuLook> openAndReadMenu(QWidget* w, std::function<QAction*(QMenu*)> choose = {})
    {
        std::optional<test::MenuLook> look;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (look || !menu || !menu->windowHandle() || !menu->windowHandle()->isExposed())
                return;
            test::waitUntil([] { return false; }, 300ms);
            look = test::readMenu(menu);
            QAction* pick = choose ? choose(menu) : nullptr;
            if (pick) {
                const QPoint at = menu->mapToGlobal(menu->actionGeometry(pick).center());
                test::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
            } else {
                menu->close();
            }
        });
        poll.start(100);
        clickOn(w, w->rect().center());
        test::waitUntil([&] { return look.has_value() && !QApplication::activePopupWidget(); }, 10s);
        return look;
    }

    QObject owner;
    SettingsEnvironment env;
    std::unique_ptr<SettingsWindow> window;
};

// Pixels that differ from the row's ground: the shape an icon draws.
std::vector<bool> inkOf(const QImage& image, QColor ground)
{
    std::vector<bool> ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            ink.push_back(std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green())
                              + std::abs(c.blue() - ground.blue()) > 90);
        }
    return ink;
}

double overlap(const std::vector<bool>& a, const std::vector<bool>& b)
{
    int both = 0, either = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        both += a[i] && b[i];
        either += a[i] || b[i];
    }
    return either ? double(both) / either : 0;
}

} // namespace

// Without an updater the two switches are off, but the channel is still a preference: a click on
// "Beta" stores it, and a click on the build's own channel removes it again.
TEST_F(SettingsTruth, UpdateChannelIsStoredWithoutAnUpdater)
{
    SettingsManager::shared().setPreferredUpdateChannel(std::nullopt);
    showPage(SettingsPage::general);
    QWidget* page = window->pageWidget(SettingsPage::general);
    const QList<SegmentedPicker*> pickers = page->findChildren<SegmentedPicker*>();
    ASSERT_EQ(pickers.size(), 1);
    SegmentedPicker* channels = pickers.front();
    ASSERT_TRUE(channels->isVisible());
    EXPECT_TRUE(channels->isEnabledTo(page));
    ASSERT_EQ(channels->selection(), "stable") << "the test build's own channel";
    clickOn(channels, channels->itemRect(1).center());
    EXPECT_TRUE(test::waitUntil([] { return SettingsManager::shared().preferredUpdateChannel() == std::optional<QString>("beta"); }))
        << "the click chose no channel";
    EXPECT_EQ(channels->selection(), "beta");
    clickOn(channels, channels->itemRect(0).center());
    EXPECT_TRUE(test::waitUntil([] { return !SettingsManager::shared().preferredUpdateChannel().has_value(); }));
    EXPECT_EQ(channels->selection(), "stable");
}

// Sharing: with no folder chosen the "Invited users" line quotes "the folder", a chosen one by its
// name; the public choice's icon is the open padlock, not the closed one.
TEST_F(SettingsTruth, SharingNamesTheFolderAndThePublicChoiceHasTheOpenLock)
{
    SettingsManager::shared().setDefaultProjectName(std::nullopt);
    showPage(SettingsPage::sharing);
    QWidget* page = window->pageWidget(SettingsPage::sharing);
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
    EXPECT_EQ(invited->accessibleDescription(), "Only people with access to \u201cthe folder\u201d can view");
    SettingsManager::shared().setDefaultProjectName(QStringLiteral("Launch"));
    EXPECT_EQ(invited->accessibleDescription(), "Only people with access to \u201cLaunch\u201d can view");
    SettingsManager::shared().setDefaultProjectName(std::nullopt);

    // The icon as the row paints it, against each padlock painted in the same place.
    const QRect iconRect(4, (anyone->height() - 15) / 2, 15, 15);
    const QImage row = anyone->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal dpr = row.devicePixelRatio();
    const QRect scaled(iconRect.topLeft() * dpr, iconRect.size() * dpr);
    const QColor ground = row.pixelColor(int(anyone->width() / 2 * dpr), 1);
    const std::vector<bool> drawn = inkOf(row.copy(scaled), ground);
    int inked = 0;
    for (bool b : drawn)
        inked += b;
    ASSERT_GT(inked, 10) << "no icon drawn";
    std::map<std::string, double> overlaps;
    for (const char* lock : {"lock", "lock.open"}) {
        QImage padlock(scaled.size(), QImage::Format_RGB32);
        padlock.setDevicePixelRatio(dpr);
        padlock.fill(ground);
        QPainter p(&padlock);
        OrvelIcons::paint(p, QString::fromLatin1(lock), QRectF(0, 0, 15, 15), OrvelColors::textSecondary());
        p.end();
        overlaps[lock] = overlap(drawn, inkOf(padlock, ground));
    }
    EXPECT_GT(overlaps["lock.open"], 0.5);
    EXPECT_GT(overlaps["lock.open"], overlaps["lock"]);
}

// The Camera page is three cards without headings: quality with its nested size line, the
// microphone's switch on a card of its own below it (not one more line nested under the size), and
// the camera's rows.
TEST_F(SettingsTruth, CameraPageIsThreeCardsWithoutHeadings)
{
    showPage(SettingsPage::recording);
    QWidget* page = window->pageWidget(SettingsPage::recording);
    QWidget* glyph = page->findChild<QWidget*>(QStringLiteral("nestedRowGlyph"));
    SettingsToggleRow* level = nullptr;
    SettingsToggleRow* mirror = nullptr;
    for (SettingsToggleRow* row : page->findChildren<SettingsToggleRow*>()) {
        if (row->title() == "Automatic level control")
            level = row;
        if (row->title() == "Mirror my camera")
            mirror = row;
    }
    ASSERT_NE(glyph, nullptr);
    ASSERT_NE(level, nullptr);
    ASSERT_NE(mirror, nullptr);
    for (QLabel* l : page->findChildren<QLabel*>())
        for (const char* heading : {"Microphone", "Camera"})
            EXPECT_FALSE(l->isVisibleTo(page) && l->text().compare(heading, Qt::CaseInsensitive) == 0) << heading;
    auto cardOf = [](QWidget* w) {
        while (w && !dynamic_cast<OrvelSection*>(w))
            w = w->parentWidget();
        return w;
    };
    ASSERT_NE(cardOf(level), nullptr);
    EXPECT_NE(cardOf(level), cardOf(glyph));
    EXPECT_NE(cardOf(level), cardOf(mirror));
    const auto top = [&](QWidget* w) { return w->mapTo(page, QPoint()).y(); };
    EXPECT_GT(top(cardOf(level)), top(cardOf(glyph)) + cardOf(glyph)->height());
    EXPECT_GT(top(cardOf(mirror)), top(cardOf(level)) + cardOf(level)->height());
}

// Effects: "Primary" opens the program's own colour panel, as the stage's colour wells do, not the
// stock dialog (whose OK and Cancel were cut off); a colour typed into the panel is the one stored.
TEST_F(SettingsTruth, PrimaryOpensTheProgramsColourPanelAndStoresTheChosenColour)
{
    showPage(SettingsPage::cameraAndAppearance);
    QWidget* page = window->pageWidget(SettingsPage::cameraAndAppearance);
    CircleColorSwatch* primary = nullptr;
    QAbstractButton* custom = nullptr;
    for (CircleColorSwatch* s : page->findChildren<CircleColorSwatch*>())
        if (s->accessibleName() == "Primary")
            primary = s;
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
        if (b->accessibleName() == "Custom colors")
            custom = b;
    ASSERT_NE(primary, nullptr);
    ASSERT_NE(custom, nullptr);
    if (!primary->isVisible())
        clickOn(custom, custom->rect().center());
    ASSERT_TRUE(test::waitUntil([&] { return primary->isVisible(); }, 5s));
    clickOn(primary, primary->rect().center());

    // The window that opened, whichever it is.
    OrvelColorPanel* panel = nullptr;
    test::waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<OrvelColorPanel*>(w); p && p->isVisible() && p->windowHandle()->isExposed())
                panel = p;
        return panel != nullptr;
    }, 5s);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QColorDialog*>(w) && w->isVisible()) {
            ADD_FAILURE() << "the stock colour dialog opened";
            w->close();
        }
    ASSERT_NE(panel, nullptr) << "the program's colour panel did not open";
    auto guard = qScopeGuard([panel] { panel->close(); });
    // Its hex field, by pointer and keys: the whole text replaced by a colour of no preset.
    test::xdotool({"windowactivate", "--sync", QString::number(panel->winId())});
    clickAtGlobal(panel->hexField()->mapToGlobal(panel->hexField()->rect().center()));
    test::xdotool({"key", "ctrl+a"});
    test::xdotool({"type", "#12AB5E"});
    const auto stored = [] {
        const auto& presets = SettingsRules::stageColorPresets();
        return SettingsRules::stageColor(SettingsManager::shared().gradientColor1(), presets[0].primary).toColor().rgb();
    };
    // The panel keeps hue, saturation and brightness: a channel may come back one step off.
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 1 && std::abs(qGreen(a) - qGreen(b)) <= 1 && std::abs(qBlue(a) - qBlue(b)) <= 1;
    };
    const QRgb typed = QColor(0x12, 0xab, 0x5e).rgb();
    EXPECT_TRUE(test::waitUntil([&] { return near(stored(), typed); }, 5s)) << QColor(stored()).name().toStdString();
    const QImage swatch = primary->grab().toImage();
    EXPECT_TRUE(near(swatch.pixelColor(swatch.width() / 2, swatch.height() / 2).rgb(), typed))
        << "the swatch does not show the stored colour";
}

// The Camera page's estimate is what a minute costs with the rates the recorder uses: each quality
// chosen by pointer shows the composite's rates for that quality, from the recorder's own table.
TEST_F(SettingsTruth, QualityEstimateIsWhatTheRecordersRatesCost)
{
    showPage(SettingsPage::recording);
    QWidget* page = window->pageWidget(SettingsPage::recording);
    SegmentedPicker* quality = nullptr;
    for (SegmentedPicker* p : page->findChildren<SegmentedPicker*>())
        if (p->accessibleName() == "Quality")
            quality = p;
    ASSERT_NE(quality, nullptr);
    auto estimate = [&]() -> QString {
        for (QLabel* l : page->findChildren<QLabel*>())
            if (l->isVisible() && l->text().endsWith("MB / min"))
                return l->text();
        return {};
    };
    const struct {
        int item;
        RecordingQuality quality;
    } cases[] = {{0, RecordingQuality::hd720}, {1, RecordingQuality::hd1080}, {2, RecordingQuality::hd4k}};
    std::vector<double> shown;
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.quality).toStdString());
        clickOn(quality, quality->itemRect(c.item).center());
        ASSERT_TRUE(test::waitUntil([&] { return SettingsManager::shared().recordingQuality() == c.quality; }, 5s));
        const QSize canvas = canvasSize(c.quality, CanvasAspectRatio::wide16x9, std::nullopt).toSize();
        const double perMinute = double(RecordingBitRates::decide(c.quality, canvas).compositeBytesPerMinute()) / 1e6;
        EXPECT_EQ(estimate(), QStringLiteral("~%1 MB / min").arg(std::lround(perMinute)));
        shown.push_back(perMinute);
    }
    // What the recorder's ladder gives at 1080p: more than 40 MB a minute, not the 8 once shown.
    EXPECT_GT(shown[1], 40);
    // The figure is the shared video's (the composite) alone; the recording's folder also holds
    // the feeds, several times as much, so the row says whose size it is.
    QStringList sizeLabels;
    for (QLabel* l : page->findChildren<QLabel*>())
        if (l->isVisible() && l->text().startsWith("Estimated size"))
            sizeLabels << l->text();
    EXPECT_EQ(sizeLabels, QStringList{QStringLiteral("Estimated size of the shared video")});
    EXPECT_LT(shown[0], shown[1]);
    EXPECT_LT(shown[1], shown[2]);
}

// The settings' menus are their items alone (the row names the choice), with a check mark (not a
// stock box, nor a bare list) beside the chosen item; a choice made in one by pointer is stored.
// The folder's menu holds its two actions only.
TEST_F(SettingsTruth, MenusHaveNoHeadingACheckMarkAndStoreTheChoice)
{
    showPage(SettingsPage::storage);
    QWidget* page = window->pageWidget(SettingsPage::storage);
    SettingsPickerRow* threshold = page->findChildren<SettingsPickerRow*>().value(0);
    ASSERT_NE(threshold, nullptr);
    QComboBox* combo = threshold->menu();
    const QString before = threshold->selection();
    QRect menuBox;
    QStringList headings;
    const auto look = openAndReadMenu(combo, [&](QMenu* menu) {
        menuBox = QRect(menu->mapToGlobal(QPoint(0, 0)), menu->size());
        for (QAction* a : menu->actions())
            if (a->isSeparator())
                headings << a->text();
        for (QAction* a : menu->actions())
            if (a->isCheckable() && !a->isChecked())
                return a;
        return static_cast<QAction*>(nullptr);
    });
    ASSERT_TRUE(look.has_value()) << "the menu did not open";
    EXPECT_FALSE(look->hasSection) << "a heading";
    EXPECT_TRUE(headings.isEmpty()) << headings.join('|').toStdString();
    ASSERT_TRUE(look->hasChosen) << "no item marked chosen";
    EXPECT_GT(look->tallestMark, 0) << "no mark on the chosen item";
    EXPECT_LT(look->tallestMark, 8) << "a box beside the chosen item";
    // The menu opens inside the window.
    const QRect windowBox(window->mapToGlobal(QPoint(0, 0)), window->size());
    EXPECT_TRUE(windowBox.contains(menuBox)) << "the menu " << menuBox.x() << "," << menuBox.y() << " " << menuBox.width()
                                             << "x" << menuBox.height() << " runs out of the window " << windowBox.x()
                                             << "," << windowBox.y() << " " << windowBox.width() << "x" << windowBox.height();
    ASSERT_TRUE(test::waitUntil([&] { return threshold->selection() != before; }, 5s)) << "the choice was not taken";
    EXPECT_EQ(SettingsManager::shared().storageWarningThresholdGB(), SettingsRules::parseThreshold(threshold->selection()));

    QToolButton* folder = nullptr;
    for (QToolButton* b : page->findChildren<QToolButton*>())
        if (b->accessibleName() == "Save recordings to")
            folder = b;
    ASSERT_NE(folder, nullptr);
    // The folder's menu is its two items, the default folder and "Change...".
    QStringList items;
    const auto folderLook = openAndReadMenu(folder, [&](QMenu* menu) {
        for (QAction* a : menu->actions())
            items << a->text();
        return static_cast<QAction*>(nullptr);
    });
    ASSERT_TRUE(folderLook.has_value()) << "the folder menu did not open";
    EXPECT_EQ(items, (QStringList{"Videos folder (default)", "Change..."}));
    EXPECT_FALSE(folderLook->hasChosen);
}

// General's taskbar switch says what it does on this desktop (there is no dock).
TEST_F(SettingsTruth, TheTaskbarSwitchSaysWhatItDoes)
{
    showPage(SettingsPage::general);
    QStringList titles;
    for (SettingsToggleRow* row : window->pageWidget(SettingsPage::general)->findChildren<SettingsToggleRow*>())
        titles << row->title();
    EXPECT_TRUE(titles.contains("Show windows in the taskbar")) << titles.join('|').toStdString();
    EXPECT_FALSE(titles.contains("Show in dock"));
}
