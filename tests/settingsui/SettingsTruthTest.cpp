// What the settings window says and offers is true: a control that cannot act is off and faded,
// no placeholder reaches the user, and the public sharing choice does not wear a padlock.

#include "settings/SettingsWindow.h"

#include "TestSupport.h"
#include "Xdotool.h"
#include "core/SettingsManager.h"
#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "settings/SettingsEnvironment.h"
#include "settings/SettingsRows.h"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QWindow>

#include <gtest/gtest.h>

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

// Without an updater the page says updates are not configured: the channel picker is off with
// the two switches, and a click on "Beta" changes nothing.
TEST_F(SettingsTruth, UpdateChannelIsOffWhenUpdatesAreNotConfigured)
{
    SettingsManager::shared().setPreferredUpdateChannel(std::nullopt);
    showPage(SettingsPage::general);
    QWidget* page = window->pageWidget(SettingsPage::general);
    const QList<SegmentedPicker*> pickers = page->findChildren<SegmentedPicker*>();
    ASSERT_EQ(pickers.size(), 1);
    SegmentedPicker* channels = pickers.front();
    ASSERT_TRUE(channels->isVisible());
    const QString before = channels->selection();
    clickOn(channels, channels->itemRect(1).center());
    EXPECT_EQ(SettingsManager::shared().preferredUpdateChannel(), std::nullopt) << "the click chose a channel";
    EXPECT_EQ(channels->selection(), before);
    EXPECT_FALSE(channels->isEnabledTo(page));
}

// Sharing: with no folder chosen the "Invited users" line names no made-up folder, and the public
// choice's icon is no padlock (neither the closed nor the open one).
TEST_F(SettingsTruth, SharingTellsNoPlaceholderAndThePublicChoiceHasNoLock)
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
    EXPECT_EQ(invited->accessibleDescription(), "Only people with access to the video\u2019s folder can view");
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
    for (const char* lock : {"lock", "lock.open"}) {
        QImage padlock(scaled.size(), QImage::Format_RGB32);
        padlock.setDevicePixelRatio(dpr);
        padlock.fill(ground);
        QPainter p(&padlock);
        OrvelIcons::paint(p, QString::fromLatin1(lock), QRectF(0, 0, 15, 15), OrvelColors::textSecondary());
        p.end();
        EXPECT_LT(overlap(drawn, inkOf(padlock, ground)), 0.5) << "the public choice shows " << lock;
    }
}

// The Camera page: the microphone's switch sits under its own "Microphone" heading, below the
// quality's nested size line, not as one more line nested under it.
TEST_F(SettingsTruth, LevelControlIsHeadedAsTheMicrophones)
{
    showPage(SettingsPage::recording);
    QWidget* page = window->pageWidget(SettingsPage::recording);
    QWidget* glyph = page->findChild<QWidget*>(QStringLiteral("nestedRowGlyph"));
    QWidget* heading = nullptr;
    QWidget* level = nullptr;
    for (QLabel* l : page->findChildren<QLabel*>()) {
        if (l->text().compare("Microphone", Qt::CaseInsensitive) == 0)
            heading = l;
    }
    for (SettingsToggleRow* row : page->findChildren<SettingsToggleRow*>())
        if (row->title() == "Automatic level control")
            level = row;
    ASSERT_NE(glyph, nullptr);
    ASSERT_NE(level, nullptr);
    ASSERT_NE(heading, nullptr) << "no heading names the microphone";
    const auto top = [&](QWidget* w) { return w->mapTo(page, QPoint()).y(); };
    EXPECT_TRUE(heading->isVisible());
    EXPECT_GT(top(heading), top(glyph) + glyph->height());
    EXPECT_LT(top(heading) + heading->height(), top(level));
}
