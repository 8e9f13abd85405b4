// What a screen reader finds in the running tray program, read from the accessibility bus as an
// assistive technology reads it: the panel's popovers under the buttons that open them, the
// teleprompter's icon buttons by name, and Settings' choices as choices, the chosen one checked.

#include "AtSpi.h"
#include "MediaFixtures.h"
#include "TestSupport.h"
#include "TrayProgram.h"
#include "Xdotool.h"

#include "platform/UserDefaults.h"

#include <QSet>
#include <QTemporaryDir>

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
            pickFromTrayMenu(1);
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

    // Moves the pointer to the middle of the object and clicks there, as a user does.
    void click(const atspi::Node& node) const
    {
        const QRect at = bus->extents(node);
        ASSERT_TRUE(at.isValid()) << "no place on screen for " << bus->name(node).toStdString();
        test::xdotool({"mousemove", QString::number(at.center().x()), QString::number(at.center().y()), "click", "1"});
    }
    // The showing object below root named, or described, so.
    atspi::Node showingCalled(const atspi::Node& root, const QString& text) const
    {
        return bus->findAll(root, [&](const atspi::Node& n) {
                      return (bus->name(n) == text || bus->description(n) == text) && bus->isShowing(n);
                  }).value(0);
    }

    std::optional<atspi::Bus> bus;
    atspi::Node program;
};

// The same with a recordings folder of its own holding one recording, for the editor.
class ScreenReaderWithARecording : public ScreenReader {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        const QString stem = folder.filePath(QStringLiteral("Tavimo_Recording_2026-12-15_12-00-00_0A1B2C3D"));
        ASSERT_TRUE(test::makeNumberedH264(stem + QStringLiteral(".mp4"), 640, 360, 30, 3.0, 30, true, true));
        // The name the user gave it, which the editor takes as its title.
        ASSERT_TRUE(test::writeFile(stem + QStringLiteral(".name.json"), QByteArray(R"({"name":"Quarterly review"})")));
        UserDefaults(UserDefaults::standard().filePath()).setString("customRecordingsDirectory", folder.path());
        ScreenReader::SetUp();
    }
    void TearDown() override
    {
        ScreenReader::TearDown();
        UserDefaults(UserDefaults::standard().filePath()).remove("customRecordingsDirectory");
    }
    // Opens My Recordings from the tray menu (its third item) and the editor from the row's Edit.
    atspi::Node openEditor()
    {
        pickFromTrayMenu(2);
        // The row's actions show while the pointer is over its picture.
        atspi::Node picture, edit, editor;
        EXPECT_TRUE(test::waitUntil([&] {
            picture = bus->findAll(program, [&](const atspi::Node& n) {
                              return bus->description(n) == QLatin1String("Play video") && bus->isShowing(n);
                          }).value(0);
            return !picture.isNull();
        }, 30s)) << "no row for the recording";
        const QRect at = bus->extents(picture);
        test::xdotool({"mousemove", QString::number(at.center().x()), QString::number(at.center().y())});
        EXPECT_TRUE(test::waitUntil([&] {
            edit = bus->findAll(program, [&](const atspi::Node& n) {
                           return bus->description(n) == QLatin1String("Edit recording") && bus->isShowing(n);
                       }).value(0);
            return !edit.isNull();
        }, 10s)) << "the row offers no Edit";
        if (!edit.isNull())
            click(edit);
        EXPECT_TRUE(test::waitUntil([&] { return !(editor = window("Review & Share")).isNull() && bus->isShowing(editor); }, 60s))
            << "no editor";
        return editor;
    }

    QTemporaryDir folder;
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

// The panel's camera and microphone menus and the editor's speed and Delete menus: each button
// reads as one that opens a menu, and the menu it opens is found under it with its choices named,
// the one in use checked. The editor window is read by what it is for, with the recording's name.
TEST_F(ScreenReaderWithARecording, TheMenusAreFoundUnderTheButtonsThatOpenThem)
{
    const struct {
        const char* window;  // "Tavimo": the panel; else the editor
        const char* opener;  // the button's name or description
        QStringList items;   // the menu's choices, in order; empty: any, one checked
        const char* checked; // the one checked; empty: none when items are given
    } rows[] = {
        {"Tavimo", "Camera options", {"Synthetic camera"}, "Synthetic camera"},
        {"Tavimo", "Microphone options", {}, ""},
        {"editor", "Playback speed", {"0.5x", "1x", "1.25x", "1.5x", "2x", "2.5x"}, "1x"},
        {"editor", "Delete", {"Delete", "Delete & re-record"}, ""},
    };
    atspi::Node editor;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.opener);
        atspi::Node root;
        if (QLatin1String(row.window) == QLatin1String("Tavimo")) {
            root = window("Tavimo");
        } else {
            if (editor.isNull()) {
                editor = openEditor();
                ASSERT_FALSE(editor.isNull());
                // Named by what it is for, described by the recording it holds, as its title is.
                EXPECT_EQ(bus->description(editor).toStdString(), "Quarterly review");
                const QList<ShownWindow> shown = shownWindows();
                EXPECT_TRUE(std::any_of(shown.cbegin(), shown.cend(),
                                        [](const ShownWindow& w) { return w.name == QLatin1String("Quarterly review"); }));
            }
            root = editor;
        }
        ASSERT_FALSE(root.isNull());
        atspi::Node opener;
        ASSERT_TRUE(test::waitUntil([&] { return !(opener = showingCalled(root, row.opener)).isNull(); }, 15s))
            << "no button " << row.opener;
        const QList<int> closed = bus->states(opener);
        // Read as a button that opens a menu (the bus has no separate "has a popup" state for it).
        EXPECT_EQ(bus->role(opener).toStdString(), "button menu");
        EXPECT_TRUE(closed.contains(stateExpandable));
        EXPECT_FALSE(closed.contains(stateExpanded));
        const int closedCount = bus->childCount(opener);

        ASSERT_NO_FATAL_FAILURE(click(opener));
        ASSERT_TRUE(test::waitUntil([&] { return bus->childCount(opener) == closedCount + 1; }, 10s))
            << "the open menu is not found under its button";
        const atspi::Node menu = bus->children(opener).value(closedCount);
        EXPECT_EQ(bus->role(menu).toStdString(), "popup menu");
        EXPECT_EQ(bus->name(menu).toStdString(), row.opener);
        EXPECT_TRUE(bus->states(opener).contains(stateExpanded));
        QStringList items, checked;
        const auto read = [&] {
            items.clear();
            checked.clear();
            for (const atspi::Node& item : bus->children(menu)) {
                if (bus->role(item) != QLatin1String("menu item"))
                    continue;
                items << bus->name(item);
                if (bus->states(item).contains(atspi::Bus::stateChecked))
                    checked << bus->name(item);
            }
            return row.items.isEmpty() ? !items.isEmpty() : items == row.items;
        };
        // A loaded machine may show the menu a moment before its items are read.
        test::waitUntil(read, 5s);
        if (row.items.isEmpty()) {
            EXPECT_FALSE(items.isEmpty());
            EXPECT_EQ(checked.size(), 1) << items.join(", ").toStdString();
        } else {
            EXPECT_EQ(items, row.items);
            EXPECT_EQ(checked, *row.checked ? QStringList{row.checked} : QStringList{});
        }
        test::xdotool({"key", "Escape"});
        EXPECT_TRUE(test::waitUntil([&] { return bus->childCount(opener) == closedCount; }, 10s)) << "still found once closed";
        // A screen reader's press opens it as well.
        ASSERT_TRUE(bus->doAction(opener, "Press")) << bus->actions(opener).join(", ").toStdString();
        EXPECT_TRUE(test::waitUntil([&] { return bus->childCount(opener) == closedCount + 1; }, 10s))
            << "the press opened no menu";
        test::xdotool({"key", "Escape"});
        EXPECT_TRUE(test::waitUntil([&] { return bus->childCount(opener) == closedCount; }, 10s));
    }
}

// The teleprompter's script field is named by the words over it, and the text size card's sizes
// read as a choice with the one in use checked; a click moves the check.
TEST_F(ScreenReader, TheTeleprompterScriptFieldIsNamedAndItsSizesSayWhichIsChosen)
{
    atspi::Node open;
    ASSERT_TRUE(test::waitUntil([&] { return !(open = showingCalled(window("Tavimo"), "Open teleprompter")).isNull(); }, 15s));
    ASSERT_TRUE(bus->doAction(open, "Press"));
    atspi::Node teleprompter;
    ASSERT_TRUE(test::waitUntil([&] { return !(teleprompter = window("Teleprompter")).isNull() && bus->isShowing(teleprompter); }, 15s));
    EXPECT_TRUE(test::waitUntil([&] { return !showing(teleprompter, "text").isEmpty(); }, 10s));
    EXPECT_EQ(names(showing(teleprompter, "text")), QStringList{"Type or paste your script here..."});

    const auto sizes = [&](QStringList* checked) {
        checked->clear();
        QStringList all;
        for (const atspi::Node& n : showing(teleprompter, "radio button")) {
            const QString name = bus->name(n);
            if (name != QLatin1String("Small") && name != QLatin1String("Medium") && name != QLatin1String("Large"))
                continue;
            all << name;
            if (bus->states(n).contains(atspi::Bus::stateChecked))
                *checked << name;
        }
        return all;
    };
    const atspi::Node textSize = showingCalled(teleprompter, "Text size & font");
    ASSERT_FALSE(textSize.isNull());
    QStringList checked;
    ASSERT_NO_FATAL_FAILURE(click(textSize));
    ASSERT_TRUE(test::waitUntil([&] { return sizes(&checked).size() == 3; }, 10s))
        << "the sizes are not choices: " << namesBelow(teleprompter).join(", ").toStdString();
    ASSERT_EQ(checked.size(), 1);
    const QString before = checked.value(0);
    const QString other = before == QLatin1String("Large") ? QStringLiteral("Small") : QStringLiteral("Large");
    ASSERT_NO_FATAL_FAILURE(click(bus->find(teleprompter, other, "radio button")));
    // The card closes on a choice; opened again it shows the new one checked.
    ASSERT_TRUE(test::waitUntil([&] { return sizes(&checked).isEmpty(); }, 10s));
    ASSERT_NO_FATAL_FAILURE(click(textSize));
    EXPECT_TRUE(test::waitUntil([&] { return sizes(&checked).size() == 3 && checked == QStringList{other}; }, 10s))
        << "chose " << other.toStdString() << ", checked: " << checked.join(", ").toStdString();
    // Back to what it was, so the shared settings stay as other tests expect them.
    click(bus->find(teleprompter, before, "radio button"));
}
