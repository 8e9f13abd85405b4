// Stock popups as the user sees them: the storage page's combo box list (a menu) opened with a
// real click, a text field's context menu opened with a real right click, and a message box, each read back
// from the X screen (not rendered off-screen) in the light and the dark scheme. Their ground must
// follow the scheme and their text read at 4.5:1.

#include "ContrastMeasure.h"
#include "settings/SettingsWindow.h"

#include "TestSupport.h"
#include "Xdotool.h"
#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"
#include "settings/SettingsEnvironment.h"
#include "shell/DiagnosticsExportCommand.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

using test::channel;
using test::commonest;
using test::luminance;
using test::ratio;
using test::strongest;

// What the X server shows in a widget's rectangle.
QImage fromScreen(const QWidget* w)
{
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, at.x(), at.y(), w->width(), w->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// A click of `button` at a global point.
void clickAt(const QPoint& global, int button)
{
    test::xdotool({"mousemove", QString::number(global.x()), QString::number(global.y()), "click", QString::number(button)});
}

class StockPopupsOnScreen : public ::testing::TestWithParam<OrvelScheme> {
protected:
    void SetUp() override { OrvelAppearance::shared().setOverride(GetParam()); }
    void TearDown() override { OrvelAppearance::shared().setOverride(std::nullopt); }

    bool groundFollowsScheme(QRgb ground) const
    {
        return GetParam() == OrvelScheme::dark ? luminance(ground) < 0.05 : luminance(ground) > 0.8;
    }
    const char* scheme() const { return GetParam() == OrvelScheme::dark ? "dark" : "light"; }
};

SettingsEnvironment quietEnvironment(QObject* owner)
{
    SettingsEnvironment env;
    env.account = new SettingsAccount(owner);
    env.canGrabShortcut = [](uint16_t, uint64_t) { return true; };
    env.shortcutGrabFailed = [](ShortcutSlot) { return false; };
    return env;
}

// The popup menu open on the screen, none while there is none.
QMenu* openMenu()
{
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return menu && menu->windowHandle() && menu->windowHandle()->isExposed() ? menu : nullptr;
}

template <typename T>
T* firstVisible(QWidget* page)
{
    for (T* w : page->findChildren<T*>())
        if (w->isVisible())
            return w;
    return nullptr;
}

TEST_P(StockPopupsOnScreen, ComboListContextMenuAndMessageBoxFollowTheScheme)
{
    QObject owner;
    SettingsWindow window(quietEnvironment(&owner));
    window.move(60, 60);
    window.selectPage(SettingsPage::storage);
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 10s));
    test::processEvents(600ms);

    // The combo box's list (a menu), opened by a click on the box.
    QComboBox* combo = firstVisible<QComboBox>(window.pageWidget(SettingsPage::storage));
    ASSERT_NE(combo, nullptr);
    clickAt(combo->mapToGlobal(combo->rect().center()), 1);
    QMenu* list = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (list = openMenu()) != nullptr; }, 5s));
    test::processEvents(500ms);
    {
        const QImage shot = fromScreen(list);
        const QRgb ground = commonest(shot, shot.rect());
        EXPECT_TRUE(groundFollowsScheme(ground)) << scheme() << " list ground " << std::hex << ground;
        int rows = 0;
        for (QAction* a : list->actions()) {
            const QRect row = list->actionGeometry(a).intersected(shot.rect());
            if (row.height() < 10 || a->text().isEmpty())
                continue;
            const QRgb fill = commonest(shot, row);  // the ground, or the current row's highlight
            EXPECT_GE(strongest(shot, row, fill), 4.5) << scheme() << " row " << a->text().toStdString();
            ++rows;
        }
        EXPECT_GT(rows, 1);
    }
    test::xdotool({"key", "Escape"});
    ASSERT_TRUE(test::waitUntil([&] { return openMenu() == nullptr; }, 5s));

    // A text field's own context menu, opened by a right click.
    window.selectPage(SettingsPage::preferences);
    test::processEvents(300ms);
    QLineEdit* field = firstVisible<QLineEdit>(window.pageWidget(SettingsPage::preferences));
    ASSERT_NE(field, nullptr);
    field->setText(QStringLiteral("http://127.0.0.1:8080/v1"));  // so "Select All" is offered
    clickAt(field->mapToGlobal(field->rect().center()), 3);
    QMenu* menu = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }, 5s));
    test::processEvents(500ms);
    {
        const QImage shot = fromScreen(menu);
        const QRgb ground = commonest(shot, shot.rect());
        EXPECT_TRUE(groundFollowsScheme(ground)) << scheme() << " menu ground " << std::hex << ground;
        int items = 0;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator() || !action->isEnabled() || !action->isVisible())
                continue;
            const QRect r = menu->actionGeometry(action);
            EXPECT_GE(strongest(shot, r, commonest(shot, r)), 4.5) << scheme() << " item " << action->text().toStdString();
            ++items;
        }
        EXPECT_GT(items, 0);
    }
    test::xdotool({"key", "Escape"});
    ASSERT_TRUE(test::waitUntil([] { return QApplication::activePopupWidget() == nullptr; }, 5s));

    // A message box.
    const auto alert = DiagnosticsExportCommand::makeFailureAlert(QStringLiteral("Saving failed: No space left on device"));
    alert->move(300, 300);
    alert->show();
    ASSERT_TRUE(test::waitUntil([&] { return alert->windowHandle() && alert->windowHandle()->isExposed(); }, 10s));
    test::processEvents(600ms);
    {
        const QImage shot = fromScreen(alert.get());
        const QRgb ground = commonest(shot, shot.rect());
        EXPECT_TRUE(groundFollowsScheme(ground)) << scheme() << " message box ground " << std::hex << ground;
        int texts = 0;
        for (QLabel* label : alert->findChildren<QLabel*>()) {
            if (!label->isVisible() || label->text().isEmpty())
                continue;
            const QRect r(label->mapTo(alert.get(), QPoint(0, 0)), label->size());
            EXPECT_GE(strongest(shot, r, ground), 4.5) << scheme() << " " << label->text().toStdString();
            ++texts;
        }
        EXPECT_GE(texts, 2);
    }
    alert->hide();
}

// Stock widgets wear the program's look, read back from the screen: a pill combo box, rounded
// menus and lists, scroll bars without arrow buttons, message boxes with the program's warning
// symbol and capsule buttons without stock icons, and a colour dialog without white wells in dark.
TEST_P(StockPopupsOnScreen, StockWidgetsWearTheProgramsLook)
{
    QObject owner;
    SettingsWindow window(quietEnvironment(&owner));
    window.move(60, 60);
    window.selectPage(SettingsPage::storage);
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 10s));
    test::processEvents(600ms);
    const auto near = [](QRgb a, QRgb b, int tolerance) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) <= tolerance;
    };

    // The combo box: a pill, so its corner shows the page beneath, and its middle its own fill.
    QComboBox* combo = firstVisible<QComboBox>(window.pageWidget(SettingsPage::storage));
    ASSERT_NE(combo, nullptr);
    {
        const QImage shot = fromScreen(combo);
        const QPoint outside = combo->mapTo(&window, QPoint(-3, combo->height() / 2));
        const QImage page = fromScreen(&window);
        const QRgb beneath = page.pixel(outside);
        EXPECT_TRUE(near(shot.pixel(2, 2), beneath, 24)) << scheme() << " the combo box's corner is square";
        EXPECT_TRUE(near(shot.pixel(2, shot.height() - 3), beneath, 24)) << scheme();
    }
    // Its list and a context menu: windows cut to rounded corners.
    clickAt(combo->mapToGlobal(combo->rect().center()), 1);
    QMenu* list = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (list = openMenu()) != nullptr; }, 5s));
    test::processEvents(300ms);
    {
        EXPECT_FALSE(list->mask().isEmpty()) << scheme() << " the list is square";
        EXPECT_FALSE(list->mask().contains(QPoint(0, 0))) << scheme();
        EXPECT_TRUE(list->mask().contains(list->rect().center())) << scheme();
    }
    test::xdotool({"key", "Escape"});
    ASSERT_TRUE(test::waitUntil([&] { return openMenu() == nullptr; }, 5s));
    QMenu menu;
    menu.addAction(QStringLiteral("Copy"));
    menu.addAction(QStringLiteral("Select All"));
    menu.popup(QPoint(400, 400));
    ASSERT_TRUE(test::waitUntil([&] { return menu.windowHandle() && menu.windowHandle()->isExposed(); }, 5s));
    test::processEvents(200ms);
    EXPECT_FALSE(menu.mask().contains(QPoint(0, 0))) << scheme() << " the menu is square";
    EXPECT_FALSE(menu.mask().contains(QPoint(menu.width() - 1, menu.height() - 1))) << scheme();
    EXPECT_TRUE(menu.mask().contains(menu.rect().center())) << scheme();
    {
        // An edge sets the menu off from a window of the same ground beneath it.
        const QImage shot = fromScreen(&menu);
        const QRgb ground = commonest(shot, shot.rect());
        EXPECT_FALSE(near(shot.pixel(0, shot.height() / 2), ground, 40)) << scheme() << " the menu has no edge";
        EXPECT_FALSE(near(shot.pixel(shot.width() / 2, 0), ground, 40)) << scheme();
    }
    menu.hide();

    // A scroll bar scrolled to its top: its far end is plain track, with no arrow button drawn.
    QScrollArea area;
    auto* tall = new QWidget;
    tall->setFixedSize(200, 2000);
    area.setWidget(tall);
    area.resize(240, 200);
    area.move(700, 100);
    area.show();
    ASSERT_TRUE(test::waitUntil([&] { return area.windowHandle() && area.windowHandle()->isExposed(); }, 5s));
    test::processEvents(300ms);
    {
        QScrollBar* bar = area.verticalScrollBar();
        ASSERT_TRUE(bar->isVisible());
        const QImage shot = fromScreen(bar);
        const QRect end(0, shot.height() - 14, shot.width(), 14);
        EXPECT_LT(strongest(shot, end, commonest(shot, end)), 1.3) << scheme() << " an arrow at the bar's end";
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.pageStep = bar->pageStep();
        EXPECT_TRUE(bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, bar).isEmpty());
    }
    area.hide();

    // A warning: the program's triangle in its warning colour, and an OK in words on a blue capsule.
    const auto alert = DiagnosticsExportCommand::makeFailureAlert(QStringLiteral("Saving failed: No space left on device"));
    alert->move(300, 300);
    alert->show();
    ASSERT_TRUE(test::waitUntil([&] { return alert->windowHandle() && alert->windowHandle()->isExposed(); }, 10s));
    test::processEvents(600ms);
    {
        const QImage icon = alert->iconPixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(icon.isNull());
        std::map<QRgb, int> inks;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x)
                if (qAlpha(icon.pixel(x, y)) == 255)
                    ++inks[icon.pixel(x, y) | 0xff000000u];
        ASSERT_FALSE(inks.empty());
        const QRgb main = std::max_element(inks.begin(), inks.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
        EXPECT_TRUE(near(main, OrvelColors::warning().rgb(), 12)) << scheme() << " icon " << std::hex << main;
        for (QAbstractButton* b : alert->buttons()) {
            EXPECT_TRUE(b->icon().isNull()) << scheme() << " " << b->text().toStdString() << " carries a stock icon";
            const QImage shot = fromScreen(b);
            EXPECT_TRUE(near(shot.pixel(shot.width() / 4, shot.height() / 2), OrvelColors::tavimoBlue().rgb(), 30))
                << scheme() << " " << b->text().toStdString() << " is not the blue capsule";
            EXPECT_FALSE(near(shot.pixel(1, 1), OrvelColors::tavimoBlue().rgb(), 60)) << scheme() << " square button";
        }
    }
    alert->hide();

    // The colour dialog: its empty custom wells are no white squares in dark, also for a dialog
    // made while the desktop was light.
    OrvelAppearance::shared().setOverride(OrvelScheme::light);
    QColorDialog colours;
    colours.ensurePolished();
    OrvelAppearance::shared().setOverride(GetParam());
    test::processEvents(100ms);
    colours.show();
    ASSERT_TRUE(test::waitUntil([&] { return colours.windowHandle() && colours.windowHandle()->isExposed(); }, 10s));
    if (GetParam() == OrvelScheme::dark)
        for (int i = 0; i < QColorDialog::customCount(); ++i)
            EXPECT_NE(QColorDialog::customColor(i), QColor(Qt::white)) << "well " << i;
    colours.hide();

    // Our own file dialog: its list and detail view buttons sit side by side and show different
    // symbols, so a person can tell which view each one gives.
    QFileDialog files(nullptr, QStringLiteral("Export Diagnostics"));
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.move(200, 100);
    files.show();
    ASSERT_TRUE(test::waitUntil([&] { return files.windowHandle() && files.windowHandle()->isExposed(); }, 10s));
    test::processEvents(300ms);
    {
        auto* listView = files.findChild<QToolButton*>(QStringLiteral("listModeButton"));
        auto* detailView = files.findChild<QToolButton*>(QStringLiteral("detailModeButton"));
        ASSERT_NE(listView, nullptr);
        ASSERT_NE(detailView, nullptr);
        const auto drawn = [](QToolButton* b) {
            return b->icon().pixmap(b->iconSize()).toImage().convertToFormat(QImage::Format_ARGB32);
        };
        const QImage list = drawn(listView), detail = drawn(detailView);
        ASSERT_FALSE(list.isNull());
        ASSERT_FALSE(detail.isNull());
        int inked = 0, differing = 0;
        for (int y = 0; y < std::min(list.height(), detail.height()); ++y)
            for (int x = 0; x < std::min(list.width(), detail.width()); ++x) {
                inked += qAlpha(list.pixel(x, y)) > 128;
                differing += std::abs(qAlpha(list.pixel(x, y)) - qAlpha(detail.pixel(x, y))) > 128;
            }
        EXPECT_GT(inked, 10) << scheme() << " the list view button shows no symbol";
        EXPECT_GT(differing, 10) << scheme() << " the list and detail view buttons show the same symbol";

        // Back and forward are one chevron pointing both ways, not a chevron and a triangle.
        auto* back = files.findChild<QToolButton*>(QStringLiteral("backButton"));
        auto* forward = files.findChild<QToolButton*>(QStringLiteral("forwardButton"));
        ASSERT_NE(back, nullptr);
        ASSERT_NE(forward, nullptr);
        const QImage backward = drawn(back), onward = drawn(forward).mirrored(true, false);
        ASSERT_EQ(backward.size(), onward.size());
        int backInk = 0, unmatched = 0;
        for (int y = 0; y < backward.height(); ++y)
            for (int x = 0; x < backward.width(); ++x) {
                backInk += qAlpha(backward.pixel(x, y)) > 128;
                unmatched += std::abs(qAlpha(backward.pixel(x, y)) - qAlpha(onward.pixel(x, y))) > 128;
            }
        EXPECT_GT(backInk, 5) << scheme();
        EXPECT_LE(unmatched, backInk / 5) << scheme() << " forward is no mirror of back";
    }
    files.hide();
}

INSTANTIATE_TEST_SUITE_P(Schemes, StockPopupsOnScreen, ::testing::Values(OrvelScheme::light, OrvelScheme::dark),
                         [](const auto& info) { return info.param == OrvelScheme::dark ? "dark" : "light"; });

} // namespace
