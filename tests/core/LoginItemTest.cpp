/*
 * Exercises the login item that is kept as a desktop entry in an autostart folder, first by itself
 * and then driven by the settings store. registerItem writes the entry, status judges what is on
 * disk, and unregisterItem deletes it. Both calls return an optional error, so a false result
 * means success; leavesSettingStanding on that error tells whether the store keeps the user's
 * choice or reverts it. The last test starts the built program with the argument the entry
 * carries.
 */
#include "core/SettingsManager.h"
#include "platform/loginitem/XdgAutostartLoginItem.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <gtest/gtest.h>

using namespace orvel;

namespace {

// A random name gives the caller an empty folder, so entries left by an earlier test or run cannot
// change a status.
QString freshDir()
{
    const QString dir = test::scratchDir() + "/login-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(dir);
    return dir;
}

// An executable whose path needs every kind of quoting a desktop entry knows.
QString awkwardExecutable(const QString& dir)
{
    const QString folder = dir + "/My Apps $HOME `x` \"q\" 100% back\\slash";
    QDir().mkpath(folder);
    const QString exe = folder + "/Tavimo";
    // A real file is needed because an entry for a missing program is refused; the running test
    // binary is at hand.
    QFile::copy(QCoreApplication::applicationFilePath(), exe);
    QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner);
    return exe;
}

} // namespace

TEST(XdgAutostartLoginItem, RegisterWritesAValidEntryAndUnregisterRemovesIt)
{
    const QString dir = freshDir();
    const QString exe = awkwardExecutable(dir);
    XdgAutostartLoginItem item(dir + "/autostart/com.tavimo.orvel.desktop", exe, "Tavimo");

    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    EXPECT_FALSE(item.registerItem());
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    EXPECT_FALSE(item.registerItem()); // registering again is harmless

    int status = -1;
    const QByteArray out = test::runProgram("desktop-file-validate", { item.entryPath() }, &status);
    EXPECT_EQ(status, 0) << out.constData() << test::readFile(item.entryPath()).constData();
    EXPECT_TRUE(out.trimmed().isEmpty()) << out.constData();

    const QByteArray text = test::readFile(item.entryPath());
    EXPECT_TRUE(text.contains("Exec=\"")) << text.constData();
    EXPECT_TRUE(text.contains(" --launched-at-login\n"));

    EXPECT_FALSE(item.unregisterItem());
    EXPECT_FALSE(QFileInfo::exists(item.entryPath()));
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    // Removing an absent entry is reported, yet the error leaves the setting standing, because the
    // wanted state is already reached.
    const auto again = item.unregisterItem();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code, LoginItemError::notRegistered);
    EXPECT_TRUE(again->leavesSettingStanding());
}

TEST(XdgAutostartLoginItem, ExecQuoting)
{
    EXPECT_EQ(XdgAutostartLoginItem::quoteExecArgument("/usr/bin/tavimo"), "\"/usr/bin/tavimo\"");
    // Two layers of escaping apply: the dollar sign gets a backslash for the quoted argument, and
    // that backslash is doubled for the string value, so two backslashes stand before $x in the
    // file.
    EXPECT_EQ(XdgAutostartLoginItem::quoteExecArgument("/a b/$x"), "\"/a b/\\\\$x\"");
    // A percent sign starts a field code in Exec, so a literal one is doubled.
    EXPECT_EQ(XdgAutostartLoginItem::quoteExecArgument("/a/100%"), "\"/a/100%%\"");
    // One backslash becomes two by quoting and four by the string value.
    EXPECT_EQ(XdgAutostartLoginItem::quoteExecArgument("/a\\b"), "\"/a\\\\\\\\b\"");
}

TEST(XdgAutostartLoginItem, UserSwitchedOffEntryIsLeftAlone)
{
    const QString dir = freshDir();
    XdgAutostartLoginItem item(
        dir + "/autostart/com.tavimo.orvel.desktop", QCoreApplication::applicationFilePath(), "Tavimo");
    ASSERT_FALSE(item.registerItem());
    QByteArray text = test::readFile(item.entryPath());
    // If the entry lacked this key, replace would change nothing and the status check below would
    // fail.
    text.replace("X-GNOME-Autostart-enabled=true", "X-GNOME-Autostart-enabled=false");
    ASSERT_TRUE(test::writeFile(item.entryPath(), text));

    EXPECT_EQ(item.status(), LoginItemStatus::requiresApproval);
    const auto error = item.registerItem();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, LoginItemError::disabledByUser);
    EXPECT_TRUE(error->leavesSettingStanding());
    EXPECT_EQ(test::readFile(item.entryPath()), text);

    // An entry that starts a program elsewhere (moved) does not count as ours.
    ASSERT_TRUE(test::writeFile(
        item.entryPath(), "[Desktop Entry]\nType=Application\nName=Tavimo\nExec=/old/Tavimo\n"));
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
}

TEST(XdgAutostartLoginItem, FailuresAreReported)
{
    const QString dir = freshDir();
    XdgAutostartLoginItem missing(dir + "/autostart/x.desktop", dir + "/no-such-program", "Tavimo");
    EXPECT_EQ(missing.status(), LoginItemStatus::notFound);
    const auto invalid = missing.registerItem();
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->code, LoginItemError::invalidExecutable);
    EXPECT_FALSE(invalid->leavesSettingStanding());

    // The autostart folder is blocked by a file: a file-system failure, which the store reverts.
    ASSERT_TRUE(test::writeFile(dir + "/blocked", "x"));
    // The parent of the entry is a regular file, so neither the folder nor the entry can be
    // created.
    XdgAutostartLoginItem blocked(
        dir + "/blocked/x.desktop", QCoreApplication::applicationFilePath(), "Tavimo");
    const auto fs = blocked.registerItem();
    ASSERT_TRUE(fs);
    EXPECT_EQ(fs->domain, LoginItemError::Domain::fileSystem);
    EXPECT_FALSE(fs->leavesSettingStanding());
}

// The store and the real autostart entry together: turning the setting off removes the entry,
// a folder that refuses the entry flips the setting back.
TEST(XdgAutostartLoginItem, SettingDrivesTheEntry)
{
    const QString dir = freshDir();
    XdgAutostartLoginItem item(
        dir + "/autostart/com.tavimo.orvel.desktop", QCoreApplication::applicationFilePath(), "Tavimo");
    // The item and the defaults are declared before the store, so they are destroyed after it.
    UserDefaults defaults(dir + "/defaults.json");
    SettingsServices services;
    services.loginItem = &item;
    services.camera = [] { return nullptr; };
    auto store = SettingsManager::create(defaults, {}, {}, services);
    // launchAtLogin starts as true and the store registers from the event loop after creation,
    // hence the wait for the entry.
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(item.entryPath()); }));
    store->setLaunchAtLogin(false);
    // Checked without a wait: the setter removes the entry before it returns.
    EXPECT_FALSE(QFileInfo::exists(item.entryPath()));
    store->setLaunchAtLogin(false); // nothing to remove: the choice stands
    // Gives a queued revert time to run; without it a wrong one would go unnoticed.
    test::processEvents(std::chrono::milliseconds(50));
    EXPECT_FALSE(store->launchAtLogin());

    QDir(dir + "/autostart").removeRecursively();
    ASSERT_TRUE(test::writeFile(dir + "/autostart", "in the way"));
    // A file now has the folder's name, so registration fails and the revert arrives through the
    // event loop.
    store->setLaunchAtLogin(true);
    EXPECT_TRUE(test::waitUntil([&] { return !store->launchAtLogin(); }));
}

// The program accepts the argument its autostart entry passes.
TEST(XdgAutostartLoginItem, ProgramAcceptsTheEntryArgument)
{
    const QString tavimo = qEnvironmentVariable("ORVEL_BINARY_DIR") + "/bin/Tavimo";
    if (!QFileInfo(tavimo).isExecutable())
        GTEST_SKIP() << "Tavimo not built at " << tavimo.toStdString();
    // Past the first run: the program's switch for it works in debug builds only.
    UserDefaults(UserDefaults::standard().filePath()).setBool("hasCompletedOnboarding", true);
    int status = -1;
    test::runProgram(
        tavimo, { XdgAutostartLoginItem::launchedAtLoginArgument, "--quit-after-launch" }, &status);
    EXPECT_EQ(status, 0);
}
