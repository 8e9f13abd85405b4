// Stock popups as the user sees them: the storage page's combo box list opened with a real click,
// a text field's context menu opened with a real right click, and a message box, each read back
// from the X screen (not rendered off-screen) in the light and the dark scheme. Their ground must
// follow the scheme and their text read at 4.5:1.

#include "ContrastMeasure.h"
#include "settings/SettingsWindow.h"

#include "TestSupport.h"
#include "Xdotool.h"
#include "design/OrvelAppearance.h"
#include "settings/SettingsEnvironment.h"
#include "shell/DiagnosticsExportCommand.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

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

    // The combo box's list, opened by a click on the box.
    QComboBox* combo = firstVisible<QComboBox>(window.pageWidget(SettingsPage::storage));
    ASSERT_NE(combo, nullptr);
    clickAt(combo->mapToGlobal(combo->rect().center()), 1);
    ASSERT_TRUE(test::waitUntil([&] { return combo->view()->isVisible(); }, 5s));
    test::processEvents(500ms);
    {
        QWidget* list = combo->view()->window();
        const QImage shot = fromScreen(list);
        const QRgb ground = commonest(shot, shot.rect());
        EXPECT_TRUE(groundFollowsScheme(ground)) << scheme() << " list ground " << std::hex << ground;
        int rows = 0;
        for (int i = 0; i < combo->count(); ++i) {
            const QRect row = combo->view()->visualRect(combo->model()->index(i, 0))
                                  .translated(combo->view()->viewport()->mapTo(list, QPoint(0, 0)))
                                  .intersected(shot.rect());
            if (row.height() < 10)
                continue;
            const QRgb fill = commonest(shot, row);  // the ground, or the current row's highlight
            EXPECT_GE(strongest(shot, row, fill), 4.5) << scheme() << " row " << combo->itemText(i).toStdString();
            ++rows;
        }
        EXPECT_GT(rows, 1);
    }
    test::xdotool({"key", "Escape"});
    ASSERT_TRUE(test::waitUntil([&] { return !combo->view()->isVisible(); }, 5s));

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

INSTANTIATE_TEST_SUITE_P(Schemes, StockPopupsOnScreen, ::testing::Values(OrvelScheme::light, OrvelScheme::dark),
                         [](const auto& info) { return info.param == OrvelScheme::dark ? "dark" : "light"; });

} // namespace
