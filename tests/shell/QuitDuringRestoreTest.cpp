// Quit from the tray menu while the editor's Restore original is under way, as a user meets it:
// the quit waits for the restore and says so on screen while it waits (as it does for an apply),
// then ends the program by itself with the original in the recording's place and nothing of the
// restore left beside it.

#include "MediaFixtures.h"
#include "MyRecordingsEdit.h"
#include "TestSupport.h"

#include "platform/UserDefaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace orvel;
using namespace orvel::test::tray;
using namespace std::chrono_literals;
namespace atspi = orvel::test::atspi;

namespace {

// The program with a recordings folder of its own holding one applied recording and its unedited
// copy. The folder's disk writes slowly (a preloaded library), so a restore, which copies the
// unedited file before it plays it through, lasts a few seconds.
class TrayProgramRestoringSlowly : public TrayProgram {
protected:
    void SetUp() override
    {
#ifndef ORVEL_FAULT_SHIM
        GTEST_SKIP() << "a sanitized program cannot take the preloaded disk";
#else
        ASSERT_TRUE(folder.isValid());
        const QString stem = folder.filePath(QStringLiteral("Tavimo_Recording_2026-12-15_12-00-00_0A1B2C3D"));
        composite = stem + QStringLiteral(".mp4");
        raw = stem + QStringLiteral(".raw.mp4");
        ASSERT_TRUE(test::makeNumberedH264(composite, 640, 360, 30, 3.0, 30, true, true));
        const double rawSeconds = 4.0;
        ASSERT_TRUE(test::makeNumberedH264(raw, 640, 360, 30, rawSeconds, 30, true, true));
        const nlohmann::json log{
            {"version", 3},
            {"recording_duration", rawSeconds},
            {"edit_intent",
             {{"clips", {{{"id", "6F1D2C3B-4A59-4E8F-9A0B-1C2D3E4F5A6B"}, {"source_start", 0.5}, {"source_end", 3.5}}}},
              {"muted_track", false}}}};
        ASSERT_TRUE(test::writeFile(stem + QStringLiteral(".events.json"), QByteArray::fromStdString(log.dump())));
        original = test::readFile(raw);
        // The copy takes about ten seconds: on a loaded machine one look through the program's
        // accessibility tree can take a second or two, and the notice must still be up for it.
        extraEnvironment["LD_PRELOAD"] = ORVEL_FAULT_SHIM;
        extraEnvironment["ORVEL_FAULT_UNDER"] = QFileInfo(folder.path()).canonicalFilePath();
        extraEnvironment["ORVEL_FAULT_WRITE_RATE"] = QString::number(std::max<qint64>(original.size() / 10, 1));
        UserDefaults(UserDefaults::standard().filePath()).setString("customRecordingsDirectory", folder.path());
        TrayProgram::SetUp();
#endif
    }
    void TearDown() override
    {
        TrayProgram::TearDown();
        UserDefaults(UserDefaults::standard().filePath()).remove("customRecordingsDirectory");
    }

    // The restore's hidden working files beside the recording.
    QStringList restoreFiles() const
    {
        return QDir(folder.path()).entryList({QStringLiteral(".*.restore*")}, QDir::Files | QDir::Hidden);
    }

    QTemporaryDir folder;
    QString composite, raw;
    QByteArray original;
};

atspi::Node showingNamed(const atspi::Bus& bus, const atspi::Node& root, const QString& name, const QString& role = {})
{
    return bus
        .findAll(root, [&](const atspi::Node& n) {
            return bus.name(n) == name && (role.isEmpty() || bus.role(n) == role) && bus.isShowing(n);
        })
        .value(0);
}

} // namespace

TEST_F(TrayProgramRestoringSlowly, AQuitThatWaitsForARestoreSaysSoAndEndsOnceItIsDone)
{
    std::optional<atspi::Bus> bus = atspi::Bus::connect();
    ASSERT_TRUE(bus) << "no accessibility bus";
    atspi::Node program;
    ASSERT_NO_FATAL_FAILURE(editTheOnlyRecording(*bus, app.processId(), program));

    // Delete's menu, its Restore original, and the question's Restore original.
    atspi::Node menuButton;
    ASSERT_TRUE(test::waitUntil([&] { return !(menuButton = showingNamed(*bus, program, "Delete")).isNull(); }, 60s))
        << "no editor with its Delete menu";
    atspi::Node restoreItem;
    ASSERT_TRUE(test::waitUntil([&] {
        if (bus->childCount(menuButton) == 0)
            bus->doAction(menuButton, "Press");
        restoreItem = bus->find(menuButton, "Restore original", "menu item");
        return !restoreItem.isNull();
    }, 15s)) << "Delete's menu offers no Restore original";
    test::processEvents(300ms);
    ASSERT_NO_FATAL_FAILURE(pointAt(*bus, restoreItem, true));
    atspi::Node confirm;
    ASSERT_TRUE(test::waitUntil([&] {
        confirm = showingNamed(*bus, program, "Restore original", "push button");
        return !confirm.isNull() && !showingNamed(*bus, program, "Restore original recording?").isNull();
    }, 15s)) << "Restore original asked nothing";
    ASSERT_NO_FATAL_FAILURE(pointAt(*bus, confirm, true));
    ASSERT_TRUE(test::waitUntil([&] { return !restoreFiles().isEmpty(); }, 15s)) << "no restore began";

    // Quit a second into the restore.
    test::processEvents(1100ms);
    ASSERT_FALSE(restoreFiles().isEmpty()) << "the restore ended too soon for the case";
    pickFromTrayMenu(0);
    QElapsedTimer waited;
    waited.start();

    // While the quit waits, it says so.
    const auto saysItWaits = [&] {
        const atspi::Node node = bus->application(app.processId());
        return !node.isNull()
            && !bus->findAll(node, [&](const atspi::Node& n) {
                        return bus->name(n).contains(QStringLiteral("quit as soon as the original recording is restored"))
                            && bus->isShowing(n);
                    }).isEmpty();
    };
    bool said = false;
    while (app.state() == QProcess::Running && waited.elapsed() < 60000 && !said) {
        said = saysItWaits();
        if (!said)
            test::processEvents(100ms);
    }
    EXPECT_TRUE(said) << "the quit waited " << waited.elapsed() << " ms for the restore without a word";

    // Then it ends by itself, with the original in place and nothing of the restore left.
    ASSERT_TRUE(app.state() == QProcess::NotRunning || app.waitForFinished(120000))
        << "the quit did not end the program once the restore was done";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_TRUE(test::readFile(composite) == original) << "the recording is not its original";
    EXPECT_EQ(restoreFiles(), QStringList{});
}

