// What a screen reader finds in the running tray program, read from the accessibility bus as an
// assistive technology reads it: the panel's popovers under the buttons that open them, the
// teleprompter's icon buttons by name, and Settings' choices as choices, the chosen one checked.

#include "AtSpi.h"
#include "TestSupport.h"
#include "TrayProgram.h"
#include "Xdotool.h"

#include "platform/UserDefaults.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test::tray;
using namespace std::chrono_literals;
namespace atspi = orvel::test::atspi;

namespace {

constexpr int stateExpandable = 9;  // ATSPI_STATE_EXPANDABLE
constexpr int stateExpanded = 10;   // ATSPI_STATE_EXPANDED

// The tray program with a camera (a moving test picture), so that the panel offers its effects.
class ScreenReader : public TrayProgram {
protected:
    void SetUp() override
    {
        UserDefaults defaults(UserDefaults::standard().filePath());
        defaults.setBool("cameraOverlayEnabled", true);
        defaults.setBool("overlayVisible", true);
        extraEnvironment["ORVEL_SYNTHETIC_CAMERA"] = "testsrc2=size=640x480:rate=30,realtime";
        TrayProgram::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_TRUE(test::waitUntil([] { return !shownPanel().isEmpty(); }, 30s));
        std::optional<atspi::Bus> connected = atspi::Bus::connect();
        ASSERT_TRUE(connected) << "no accessibility bus";
        bus.emplace(*connected);
        ASSERT_TRUE(test::waitUntil([&] { return !(program = bus->application(app.processId())).isNull(); }, 15s))
            << "the program is not on the accessibility bus";
    }
    atspi::Node window(const QString& title) const
    {
        for (const atspi::Node& w : bus->children(program))
            if (bus->name(w) == title)
                return w;
        return {};
    }
    QList<atspi::Node> showing(const atspi::Node& root, const QString& role) const
    {
        return bus->findAll(root, [&](const atspi::Node& n) { return bus->role(n) == role && bus->isShowing(n); });
    }
    QStringList names(const QList<atspi::Node>& nodes) const
    {
        QStringList out;
        for (const atspi::Node& n : nodes)
            out << bus->name(n);
        return out;
    }
    // The names of everything showing below root.
    QStringList namesBelow(const atspi::Node& root) const
    {
        QStringList out;
        for (const atspi::Node& n : bus->findAll(root, [&](const atspi::Node& n) { return bus->isShowing(n); }))
            if (!bus->name(n).isEmpty())
                out << bus->name(n);
        return out;
    }
    // Settings, opened from the tray menu's first item, on the page of that title.
    atspi::Node settingsPage(const QString& title)
    {
        atspi::Node settings = window("Tavimo Settings");
        if (settings.isNull()) {
            const QString icon = trayIcon();
            EXPECT_FALSE(icon.isEmpty()) << "no tray icon";
            test::xdotool({"mousemove", "--window", icon, "8", "8", "click", "3"});
            test::processEvents(700ms);
            test::xdotool({"mousemove_relative", "--", "-400", "-400"});
            test::processEvents(200ms);
            test::xdotool({"key", "Down"});
            test::xdotool({"key", "Return"});
            test::waitUntil([&] { return !(settings = window("Tavimo Settings")).isNull(); }, 15s);
        }
        const atspi::Node item = bus->find(bus->find(settings, "Settings pages"), title, "list item");
        EXPECT_FALSE(item.isNull()) << "no page " << title.toStdString();
        EXPECT_TRUE(bus->doAction(item, "Press"));
        test::waitUntil([&] { return bus->states(item).contains(atspi::Bus::stateSelected); }, 5s);
        test::processEvents(300ms);
        return settings;
    }
    // The radio buttons showing below root, with the checked ones.
    QStringList choices(const atspi::Node& root, QStringList* checked) const
    {
        checked->clear();
        QStringList all;
        for (const atspi::Node& n : showing(root, "radio button")) {
            all << bus->name(n);
            if (bus->states(n).contains(atspi::Bus::stateChecked))
                *checked << bus->name(n);
        }
        return all;
    }

    std::optional<atspi::Bus> bus;
    atspi::Node program;
};

} // namespace

// The panel's three popovers (the camera's effects, what to record, the gear's quick settings) are
// found as the last child of the button that opened them while they are open, and gone once
// closed; what they hold is named.
TEST_F(ScreenReader, ThePanelsPopoversAreFoundUnderTheButtonsThatOpenThem)
{
    const atspi::Node panel = window("Tavimo");
    ASSERT_FALSE(panel.isNull());
    QList<atspi::Node> anchors;
    ASSERT_TRUE(test::waitUntil([&] {
        anchors = bus->findAll(panel, [&](const atspi::Node& n) {
            return bus->role(n) == QLatin1String("push button") && bus->isShowing(n) && bus->states(n).contains(stateExpandable);
        });
        return anchors.size() >= 3;
    }, 15s)) << "buttons that open a popover: " << names(anchors).join(", ").toStdString();

    // What each popover must hold, by its name.
    const QMap<QString, QString> holds{{"Camera effects", "Mirror camera"}, {"Quick settings", "Countdown"},
                                       {"What to record", QString()}};
    QStringList opened;
    for (const atspi::Node& anchor : anchors) {
        SCOPED_TRACE(bus->name(anchor).toStdString());
        const int closedCount = bus->childCount(anchor);
        EXPECT_FALSE(bus->states(anchor).contains(stateExpanded));
        ASSERT_TRUE(bus->doAction(anchor, "Press"));
        ASSERT_TRUE(test::waitUntil([&] { return bus->childCount(anchor) == closedCount + 1; }, 10s))
            << "the open popover is not found under its button";
        const atspi::Node popover = bus->children(anchor).value(closedCount);
        const QString name = bus->name(popover);
        opened << name;
        EXPECT_TRUE(bus->states(anchor).contains(stateExpanded));
        QStringList inside;
        ASSERT_TRUE(test::waitUntil([&] { return !(inside = namesBelow(popover)).isEmpty(); }, 10s))
            << "nothing named in " << name.toStdString();
        if (!holds.value(name).isEmpty())
            EXPECT_TRUE(inside.contains(holds.value(name))) << name.toStdString() << ": " << inside.join(", ").toStdString();
        test::xdotool({"key", "Escape"});
        EXPECT_TRUE(test::waitUntil([&] { return bus->childCount(anchor) == closedCount; }, 10s)) << "still found once closed";
    }
    opened.sort();
    EXPECT_EQ(opened, (QStringList{"Camera effects", "Quick settings", "What to record"}));
}

// The teleprompter's buttons show only a symbol: each is read by what it does.
TEST_F(ScreenReader, TheTeleprompterButtonsAreNamed)
{
    atspi::Node open;
    ASSERT_TRUE(test::waitUntil([&] {
        open = bus->findAll(window("Tavimo"), [&](const atspi::Node& n) {
                      return bus->description(n) == QLatin1String("Open teleprompter") && bus->isShowing(n);
                  }).value(0);
        return !open.isNull();
    }, 15s));
    ASSERT_TRUE(bus->doAction(open, "Press"));
    atspi::Node teleprompter;
    ASSERT_TRUE(test::waitUntil([&] { return !(teleprompter = window("Teleprompter")).isNull() && bus->isShowing(teleprompter); }, 15s));
    QStringList named;
    ASSERT_TRUE(test::waitUntil([&] { return (named = names(showing(teleprompter, "push button"))).size() >= 4; }, 10s));
    EXPECT_FALSE(named.contains(QString())) << "buttons without a name among: " << named.join(", ").toStdString();
    for (const char* expected : {"Slower", "Faster", "Close"})
        EXPECT_TRUE(named.contains(QLatin1String(expected))) << expected << " not among " << named.join(", ").toStdString();
    EXPECT_TRUE(std::any_of(named.cbegin(), named.cend(), [](const QString& n) { return n.startsWith("Scroll speed: "); }))
        << named.join(", ").toStdString();
}

// Settings' choices read as choices: Countdown and Quality are groups of radio buttons and the
// sharing default is a set of them, each with the one in use checked, and pressing another as a
// screen reader does moves the check. No two of the shortcuts' buttons share a name.
TEST_F(ScreenReader, SettingsChoicesReadAsChoicesWithTheChosenOneChecked)
{
    const struct {
        const char* page;
        const char* group;  // empty: the radio buttons are the page's own
        QStringList expected;
    } rows[] = {
        {"Preferences", "Countdown", {"Off", "3s", "5s"}},
        {"Camera", "Quality", {"720p", "1080p", "4K"}},
        {"Sharing", "", {"Anyone with the link", "Account members", "Invited users"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.page);
        const atspi::Node settings = settingsPage(row.page);
        ASSERT_FALSE(settings.isNull());
        atspi::Node root = settings;
        if (*row.group) {
            root = bus->find(settings, row.group, "panel");
            ASSERT_FALSE(root.isNull()) << "no group " << row.group << " among " << namesBelow(settings).join(", ").toStdString();
        }
        QStringList checked;
        const QStringList all = choices(root, &checked);
        EXPECT_EQ(all, row.expected);
        ASSERT_EQ(checked.size(), 1) << checked.join(", ").toStdString();
        QString other;
        for (const QString& name : all)
            if (name != checked.value(0))
                other = name;
        const QString before = checked.value(0);
        const atspi::Node pick = bus->find(root, other, "radio button");
        ASSERT_TRUE(bus->doAction(pick, bus->actions(pick).value(0))) << bus->actions(pick).join(", ").toStdString();
        EXPECT_TRUE(test::waitUntil([&] {
            choices(root, &checked);
            return checked == QStringList{other};
        }, 5s)) << "pressed " << other.toStdString() << ", checked: " << checked.join(", ").toStdString();
        // Back to what it was, so the shared settings stay as other tests expect them.
        const atspi::Node back = bus->find(root, before, "radio button");
        bus->doAction(back, bus->actions(back).value(0));
        test::waitUntil([&] {
            choices(root, &checked);
            return checked == QStringList{before};
        }, 5s);
    }

    const atspi::Node settings = settingsPage("Shortcuts");
    const QStringList buttons = names(showing(settings, "push button"));
    QStringList repeated;
    QSet<QString> seen;
    for (const QString& name : buttons)
        if (seen.contains(name))
            repeated << name;
        else
            seen.insert(name);
    EXPECT_TRUE(repeated.isEmpty()) << "buttons that read alike: " << repeated.join(", ").toStdString() << " among "
                                    << buttons.join(", ").toStdString();
    EXPECT_FALSE(buttons.contains(QString())) << buttons.join(", ").toStdString();
}
