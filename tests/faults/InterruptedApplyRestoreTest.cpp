// A restore or a first apply killed at one exact step of its renames, then the program launched
// on the folder. The step lasts microseconds, so the work runs in a second copy of this test
// program with the fault shim preloaded, which holds it for ever right after the rename (or link)
// named; the test kills it there. What the next launch must leave is one true state: the recording
// and its event log agree (an edited recording with the log of its edit, or the original with an
// unedited log), and no media stays hidden or unlisted.

#include "MediaFixtures.h"
#include "MediaProbe.h"
#include "TavimoProcess.h"

#include "edit/EditIntent.h"
#include "export/RecordingExportService.h"
#include "recording/RecordingManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

using namespace orvel;
using namespace orvel::test;

namespace {

// "restore:<composite>" or "apply:<composite>": what the helper copy does.
constexpr const char* helperVariable = "ORVEL_INTERRUPTED_WORK";

QString productionLogOf(const User& user)
{
    return QFileInfo(user.marker()).absolutePath() + QStringLiteral("/tavimo-desktop.log");
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

nlohmann::json jsonOf(const QString& path)
{
    return nlohmann::json::parse(readFile(path).toStdString(), nullptr, false);
}

// Runs the work in the helper copy, held by the shim once a file is given `holdAt`, and kills it
// there. False when it never got there.
bool killAtStep(const QString& work, const QString& holdAt, const QString& scratch)
{
#ifdef ORVEL_FAULT_SHIM
    const QString mark = scratch + QStringLiteral("/held");
    QFile::remove(mark);
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(helperVariable), work);
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ORVEL_FAULT_SHIM));
    env.insert(QStringLiteral("ORVEL_FAULT_HOLD_AT"), holdAt);
    env.insert(QStringLiteral("ORVEL_FAULT_HOLD_MARK"), mark);
    helper.setProcessEnvironment(env);
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=InterruptedApplyRestore.DISABLED_Helper")});
    if (!helper.waitForStarted())
        return false;
    const bool held = waitUntil([&] { return QFileInfo::exists(mark) || helper.state() == QProcess::NotRunning; },
                                std::chrono::seconds(300))
        && QFileInfo::exists(mark);
    helper.kill();  // SIGKILL, as at that step
    helper.waitForFinished();
    return held;
#else
    (void)work;
    (void)holdAt;
    (void)scratch;
    return false;
#endif
}

} // namespace

// The work the test kills; it runs only in the helper copy.
TEST(InterruptedApplyRestore, DISABLED_Helper)
{
    const QString work = qEnvironmentVariable(helperVariable);
    ASSERT_FALSE(work.isEmpty());
    const QString composite = work.section(QLatin1Char(':'), 1);
    if (work.startsWith(QStringLiteral("restore:"))) {
        const auto outcome = QCoro::waitFor(RecordingManager::shared().restoreCompositeFromRaw(composite));
        EXPECT_EQ(outcome.kind, RecordingManager::RestoreOutcome::Kind::done) << outcome.message.toStdString();
    } else {
        RecordingExportService::ExportRequest request;
        request.compositeURL = composite;
        request.eventsURL = composite.chopped(4) + QStringLiteral(".events.json");
        EditIntent::Clip kept;
        kept.id = QUuid::createUuid();
        kept.sourceStart = 0.5;
        kept.sourceEnd = 2.5;
        request.edit.intent.clips = {kept};
        request.edit.intent.mutedTrack = true;
        const auto applied = QCoro::waitFor(RecordingExportService::exportRecording(std::move(request)));
        EXPECT_TRUE(applied.ok());
    }
}

TEST(InterruptedApplyRestore, AKillBetweenOrAfterTheRenamesLeavesOneTrueStateAtTheNextLaunch)
{
    if (!qEnvironmentVariable(helperVariable).isEmpty())
        GTEST_SKIP() << "helper copy";
#ifndef ORVEL_FAULT_SHIM
    GTEST_SKIP() << "a sanitized build cannot preload the fault shim";
#endif
    enum class Left { edited, original, recording, applied };
    struct Case {
        const char* name;
        const char* work;
        const char* holdAt;  // the file whose rename or link the kill follows
        Left left;           // what the recording and its log must be after the next launch
        const char* logged;  // a line the launch writes
    };
    const Case cases[] = {
        // The recording is the original already while its log still describes the edit.
        {"a restore killed between its renames", "restore", ".mp4", Left::edited, "put back the edited recording "},
        // Both renames done; only the edited recording kept aside is still there.
        {"a restore killed after its renames", "restore", ".events.json", Left::original,
         "and its event log were restored to the original"},
        // A first apply: the unedited recording got its second name, the finished bake is not yet
        // renamed over it.
        {"a first apply killed between its link and its rename", "apply", ".raw.mp4", Left::recording,
         ".bake.mp4 ("},
        // A first apply: the muted bake is the recording, the log staged beside it is not yet
        // renamed over the unedited one.
        {"a first apply killed between its bake's rename and its log's", "apply", ".mp4", Left::applied,
         "and its event log now describes it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const User user;
        const QString folder = user.recordings();
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString stem = folder + QStringLiteral("/Tavimo_Recording_2026-12-15_12-00-00_0A1B2C3D");
        const QString composite = stem + QStringLiteral(".mp4");
        const QString events = stem + QStringLiteral(".events.json");
        const QString raw = stem + QStringLiteral(".raw.mp4");
        const bool restoring = QLatin1String(c.work) == QLatin1String("restore");

        // For a restore, an applied recording: a muted two-second edit of a three-second original
        // and the log of that edit. For an apply, a recording never edited.
        ASSERT_TRUE(makeNumberedH264(restoring ? raw : composite, 320, 180, 30, 3.0, 30, true, true));
        const QByteArray original = readFile(restoring ? raw : composite);
        QByteArray edited;
        nlohmann::json log{{"version", 3}, {"recording_duration", 3.0}};
        if (restoring) {
            ASSERT_TRUE(makeNumberedH264(composite, 320, 180, 30, 2.0, 30, true, true));
            edited = readFile(composite);
            EditIntent intent;
            EditIntent::Clip clip;
            clip.id = QUuid::createUuid();
            clip.sourceStart = 0.5;
            clip.sourceEnd = 2.5;
            intent.clips = {clip};
            intent.mutedTrack = true;
            log["edit_intent"] = intent.toJSON();
        }
        ASSERT_TRUE(writeFile(events, QByteArray::fromStdString(log.dump())));
        const QByteArray logBefore = readFile(events);
        const QStringList listed = entriesOf(folder);

        ASSERT_TRUE(killAtStep(QStringLiteral("%1:%2").arg(QLatin1String(c.work), composite),
                               stem + QLatin1String(c.holdAt), user.root.path()))
            << "the work never reached the step";

        const Outcome launch = runTavimo({QStringLiteral("--quit-after-launch")}, user.environment(), {}, std::chrono::seconds(600));
        EXPECT_EQ(launch.status, 0) << launch.err.toStdString();

        const nlohmann::json after = jsonOf(events);
        ASSERT_TRUE(after.is_object());
        switch (c.left) {
        case Left::edited:
            EXPECT_TRUE(readFile(composite) == edited) << "the recording is not the edit its log describes";
            EXPECT_EQ(readFile(events), logBefore);
            break;
        case Left::original:
            EXPECT_TRUE(readFile(composite) == original) << "the recording is not the original";
            EXPECT_FALSE(after.contains("edit_intent")) << "the original's log still describes an edit";
            break;
        case Left::recording:
            EXPECT_TRUE(readFile(composite) == original) << "the recording changed";
            EXPECT_EQ(readFile(events), logBefore);
            break;
        case Left::applied: {
            // The bake, muted and cut to its two seconds, with the log of that edit, and the
            // original kept beside it.
            EXPECT_TRUE(readFile(raw) == original) << "the original is not kept";
            EXPECT_NEAR(ffprobeDuration(composite), 2.0, 0.1) << "the recording is not the bake";
            EXPECT_EQ(streamCount(ffprobeStreams(composite), "audio"), 0) << "the muted bake has sound";
            const auto intent = EditIntent::fromJSON(after.value("edit_intent", nlohmann::json()));
            ASSERT_TRUE(intent) << "the log does not describe the bake: " << after.dump();
            EXPECT_TRUE(intent->mutedTrack) << "the log says the bake is not muted";
            ASSERT_EQ(intent->clips.size(), 1u);
            EXPECT_NEAR(intent->clips.front().sourceStart, 0.5, 0.05);
            EXPECT_TRUE(after.contains("recorded_edit_state")) << "the log does not say the recording is a bake";
            break;
        }
        }
        // Restored or not, the original stays beside an applied recording; nothing else is left,
        // hidden or unlisted.
        QStringList expected = listed;
        if (c.left == Left::applied) {
            expected << QFileInfo(raw).fileName();
            expected.sort();
        }
        EXPECT_EQ(entriesOf(folder).join(QLatin1Char(' ')).toStdString(), expected.join(QLatin1Char(' ')).toStdString());
        const QString written = QString::fromUtf8(readFile(productionLogOf(user)));
        EXPECT_TRUE(written.contains(QLatin1String(c.logged))) << written.toStdString();

        // A second launch finds nothing more to do.
        const QStringList settled = entriesOf(folder);
        const QByteArray settledRecording = readFile(composite);
        const Outcome again = runTavimo({QStringLiteral("--quit-after-launch")}, user.environment(), {}, std::chrono::seconds(600));
        EXPECT_EQ(again.status, 0) << again.err.toStdString();
        EXPECT_EQ(entriesOf(folder), settled);
        EXPECT_TRUE(readFile(composite) == settledRecording);
    }
}
