/*
 * Checks how desktop permissions are read, refreshed, requested and re-checked, and how a lost
 * screen grant is tracked. In most tests a PermissionsManager works through the readers of a
 * FakeDesktop, whose fields are changed between calls to act out the desktop changing; statuses,
 * signals and the fake's counters then show the effect. The manager takes its first readings when
 * constructed, so starting conditions must be set before it exists. The ScreenHealth tests first
 * check the pure evaluate step as tables, then the manager that applies its results. A few tests
 * use real files, stub programs or the session itself.
 */
#include "onboarding/PermissionsManager.h"

#include "FakeDesktop.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace orvel {
namespace {

using Health = ScreenPermissionHealthCore::State;
using ScreenPermissionHealthCore::Observation;

using test::FakeDesktop;

// Blocks in an event loop until the coroutine has finished, so the expectations after a call see
// its final effects.
template <typename T>
void run(QCoro::Task<T> task)
{
    QCoro::waitFor(std::move(task));
}

TEST(PermissionReaders, CameraNodesDecideByTheirErrors)
{
    // Stands in for opening a node: 0 means it opened, otherwise the errno. A node missing from
    // this map makes at() throw, so a typo in a row cannot pass as an openable camera.
    const std::map<QString, int> errors = {{"/dev/video0", 0}, {"/dev/video1", EBUSY}, {"/dev/video2", ENOENT},
                                           {"/dev/video3", EACCES}, {"/dev/video4", EPERM}};
    const auto open = [&](const QString& node) { return errors.at(node); };
    struct Row {
        QStringList nodes;
        PermissionStatus status;
        QString refusal;
    };
    // Only EACCES and EPERM count as a refusal, and the refusal text is the node, a colon and the
    // system's error text. In the fourth row the busy video1 is passed over and video3 decides. An
    // empty list is granted too.
    const std::vector<Row> rows = {
        {{}, PermissionStatus::granted, {}},
        {{"/dev/video0"}, PermissionStatus::granted, {}},
        {{"/dev/video1", "/dev/video2"}, PermissionStatus::granted, {}},  // busy or unplugged: no answer
        {{"/dev/video1", "/dev/video3"}, PermissionStatus::denied, "/dev/video3: Permission denied"},
        {{"/dev/video4"}, PermissionStatus::denied, "/dev/video4: Operation not permitted"},
    };
    for (const Row& row : rows) {
        // Filled beforehand so that a granted reading has to clear the text; leaving the argument
        // untouched would fail the row.
        QString refusal = "stale";
        EXPECT_EQ(PermissionsManager::cameraStatusFor(row.nodes, &refusal, open), row.status)
            << row.nodes.join(',').toStdString();
        EXPECT_EQ(refusal, row.refusal);
    }
}

TEST(PermissionReaders, CameraNodesOnDisk)
{
    // Mode bits do not hold root back, so the chmod to 0 below would not produce EACCES.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens every node";
    QTemporaryDir dir;
    const QString open = dir.filePath("video0");
    const QString shut = dir.filePath("video1");
    // Plain files serve as nodes, since only the result of opening them matters. Both are created
    // while still writable, and the mode of the second is removed afterwards.
    for (const QString& path : {open, shut}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ::chmod(shut.toLocal8Bit().constData(), 0);
    const QString missing = dir.filePath("video9");  // unplugged while listed: says nothing

    struct Row {
        QStringList nodes;
        PermissionStatus status;
        QString refusal;
    };
    const std::vector<Row> rows = {
        {{}, PermissionStatus::granted, {}},
        {{open}, PermissionStatus::granted, {}},
        {{missing, open}, PermissionStatus::granted, {}},
        {{open, shut}, PermissionStatus::denied, shut + ": Permission denied"},
    };
    for (const Row& row : rows) {
        QString refusal = "stale";
        // Without the third argument the real opener runs, so the errors come from the file system
        // instead of a table.
        EXPECT_EQ(PermissionsManager::cameraStatusFor(row.nodes, &refusal), row.status) << row.nodes.join(',').toStdString();
        EXPECT_EQ(refusal, row.refusal);
    }
}

TEST(PermissionReaders, StatusesFollowTheDesktopAndTheScreenIsNeverLowered)
{
    FakeDesktop desktop;
    // Set before the manager is built, because the expectations right after construction check its
    // first readings.
    desktop.microphone = PermissionStatus::denied;  // the sound server refused us
    desktop.notifications = PermissionStatus::notDetermined;
    PermissionsManager manager(desktop.readers());
    EXPECT_EQ(manager.screenRecordingStatus(), PermissionStatus::granted);
    EXPECT_EQ(manager.cameraStatus(), PermissionStatus::granted);
    EXPECT_EQ(manager.microphoneStatus(), PermissionStatus::denied);
    EXPECT_FALSE(manager.microphoneRefusal().isEmpty());
    EXPECT_EQ(manager.speechRecognitionStatus(), PermissionStatus::granted);
    EXPECT_EQ(manager.accessibilityStatus(), PermissionStatus::granted);
    EXPECT_EQ(manager.notificationStatus(), PermissionStatus::notDetermined);
    // A readable screen at construction is enough to record that the grant was once held; later
    // this decides whether a loss is reported.
    EXPECT_TRUE(desktop.everHeld);

    // The display went away: a reading never lowers the screen status.
    desktop.screen = false;
    desktop.microphone = PermissionStatus::notDetermined;  // no server
    desktop.notifications = PermissionStatus::granted;
    int screenSpy = 0, micSpy = 0, cameraSpy = 0;
    // Connected after construction, so the counters see only changes made by the refreshes below.
    QObject::connect(&manager, &PermissionsManager::screenRecordingStatusChanged, [&] { ++screenSpy; });
    QObject::connect(&manager, &PermissionsManager::microphoneStatusChanged, [&] { ++micSpy; });
    QObject::connect(&manager, &PermissionsManager::cameraStatusChanged, [&] { ++cameraSpy; });
    // Three different refresh paths run over the same desktop. The microphone goes from denied to
    // notDetermined in the first, and the other two read the same value again, which is why its
    // signal is counted once.
    manager.checkAllPermissions();
    manager.checkPermissionsForOnboarding();
    run(manager.recheckScreenRecordingPermission());
    EXPECT_EQ(manager.screenRecordingStatus(), PermissionStatus::granted);
    EXPECT_EQ(screenSpy, 0);
    EXPECT_EQ(cameraSpy, 0);  // equal readings notify nobody
    EXPECT_EQ(micSpy, 1);
    EXPECT_EQ(manager.microphoneStatus(), PermissionStatus::notDetermined);
    EXPECT_EQ(manager.notificationStatus(), PermissionStatus::granted);
}

// The onboarding check and the screen re-check both keep an accessibility status that was already
// granted, even when the desktop no longer confirms it. The general check takes the reading as it
// is and lowers the status to notDetermined.
TEST(PermissionReaders, KeepGrantedHoldsAccessibilityOnlyForTheOnboarding)
{
    FakeDesktop desktop;
    PermissionsManager manager(desktop.readers());
    desktop.trusted = false;
    manager.checkPermissionsForOnboarding();
    EXPECT_EQ(manager.accessibilityStatus(), PermissionStatus::granted);
    run(manager.recheckScreenRecordingPermission());
    EXPECT_EQ(manager.accessibilityStatus(), PermissionStatus::granted);
    manager.checkAllPermissions();
    EXPECT_EQ(manager.accessibilityStatus(), PermissionStatus::notDetermined);  // never denied
    desktop.trusted = true;
    // Keeping a grant does not block raising one: the onboarding check still moves notDetermined
    // up to granted.
    manager.checkPermissionsForOnboarding();
    EXPECT_EQ(manager.accessibilityStatus(), PermissionStatus::granted);
}

TEST(PermissionReaders, TypesRoundTripByTheirExactTitles)
{
    for (PermissionType type : allPermissionTypes)
        EXPECT_EQ(permissionTypeFromRawValue(rawValue(type)), type);
    EXPECT_EQ(permissionTypeFromRawValue("Screen Recording"), PermissionType::screenRecording);
    // The match is case-sensitive, and an unknown or empty title gives no type instead of a
    // default one.
    EXPECT_FALSE(permissionTypeFromRawValue("screen recording"));
    EXPECT_FALSE(permissionTypeFromRawValue(""));
}

TEST(PermissionReaders, RequestsReadAgain)
{
    FakeDesktop desktop;
    desktop.screen = false;
    desktop.content = false;
    desktop.microphone = PermissionStatus::notDetermined;
    PermissionsManager manager(desktop.readers());
    EXPECT_EQ(manager.screenRecordingStatus(), PermissionStatus::notDetermined);

    // A failed screen query leaves notDetermined as it is, never denied.
    run(manager.requestScreenRecordingPermission());
    EXPECT_EQ(manager.screenRecordingStatus(), PermissionStatus::notDetermined);
    // The request does query screen content once, even though the failed query leaves the status
    // unchanged.
    EXPECT_EQ(desktop.contentQueries, 1);

    desktop.content = true;
    desktop.microphone = PermissionStatus::granted;
    // One call covers both: the screen is granted through a second content query, and the
    // microphone by being read again.
    run(manager.requestCapturePermissions());
    EXPECT_EQ(manager.screenRecordingStatus(), PermissionStatus::granted);
    EXPECT_EQ(manager.microphoneStatus(), PermissionStatus::granted);
    // Granted already: no second query.
    run(manager.requestScreenRecordingPermission());
    // One query came from the failed request and one from the capture request, so the last request
    // added none.
    EXPECT_EQ(desktop.contentQueries, 2);

    // "Open Settings" of a refused row reads the device nodes again.
    desktop.nodes = {"/dev/video0"};
    desktop.nodeErrors["/dev/video0"] = EACCES;
    // The settings call also refreshes the camera status, so the new EACCES shows at once without
    // a separate check. The second call below clears the refusal the same way.
    manager.openSystemSettings(PermissionType::camera);
    EXPECT_EQ(manager.cameraStatus(), PermissionStatus::denied);
    EXPECT_EQ(manager.cameraRefusal(), "/dev/video0: Permission denied");
    desktop.nodeErrors.clear();
    manager.openSystemSettings(PermissionType::camera);
    EXPECT_EQ(manager.cameraStatus(), PermissionStatus::granted);
    EXPECT_TRUE(manager.cameraRefusal().isEmpty());
    // Both calls went through the fake's opener, which records the type.
    EXPECT_EQ(desktop.settingsOpened, (std::vector<PermissionType>{PermissionType::camera, PermissionType::camera}));
}

// "Open Settings" starts the desktop's settings program at the permission's page: the first of
// GNOME's, KDE's and the volume control found on PATH; with none, xdg-open gets the settings://
// address.
TEST(PermissionReaders, SettingsOpenInTheSettingsProgramOnPath)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString record = bin.filePath("opened");
    // Writes an executable script that appends its own name and arguments to the record file.
    // Appending keeps the lines of several runs, and the absolute /bin/sh lets the script start
    // although PATH holds only this folder.
    const auto stub = [&](const char* name) {
        const QString path = bin.filePath(QString::fromLatin1(name));
        test::writeFile(path, QByteArray("#!/bin/sh\necho \"") + name + " $*\" >> '" + record.toUtf8() + "'\n");
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
    };
    // Saves PATH when declared, so it must come before the qputenv below, and restores it on every
    // way out of the test, including a failed assertion.
    struct RestorePath {
        QByteArray saved = qgetenv("PATH");
        ~RestorePath() { qputenv("PATH", saved); }
    } restorePath;
    qputenv("PATH", bin.path().toUtf8());
    // Reduces the chosen program to its file name and arguments, because the temporary folder
    // differs between runs. No program gives an empty string.
    const auto arguments = [](PermissionType type) {
        const auto program = PermissionsManager::settingsProgram(type);
        return program ? QFileInfo(program->path).fileName() + QLatin1Char(' ') + program->arguments.join(' ') : QString();
    };

    EXPECT_EQ(arguments(PermissionType::microphone), "");
    stub("pavucontrol");
    EXPECT_EQ(arguments(PermissionType::microphone), "pavucontrol --tab=4");
    // The volume control is a choice for the microphone only; the camera still has no program.
    EXPECT_EQ(arguments(PermissionType::camera), "");
    stub("systemsettings");
    // Now all three programs are present and the GNOME one wins, also over pavucontrol, which
    // answered for the microphone before. Screen recording and speech recognition have no page in
    // it, so they stay empty.
    stub("gnome-control-center");
    const std::pair<PermissionType, const char*> pages[] = {
        {PermissionType::camera, "gnome-control-center camera"},
        {PermissionType::microphone, "gnome-control-center sound"},
        {PermissionType::accessibility, "gnome-control-center keyboard"},
        {PermissionType::screenRecording, ""},
        {PermissionType::speechRecognition, ""},
    };
    for (const auto& [type, want] : pages)
        EXPECT_EQ(arguments(type), QString::fromLatin1(want)) << rawValue(type).toStdString();

    stub("xdg-open");
    PermissionsManager::openDesktopSettings(PermissionType::microphone);
    PermissionsManager::openDesktopSettings(PermissionType::screenRecording);
    // The two programs run as separate processes and may write in either order, so the lines are
    // sorted before comparing.
    const auto lines = [&] {
        QStringList out = QString::fromUtf8(test::readFile(record)).split('\n', Qt::SkipEmptyParts);
        out.sort();
        return out;
    };
    // The programs may still be running when the calls return, hence the wait for both lines.
    EXPECT_TRUE(test::waitUntil([&] { return lines().size() >= 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(lines(), (QStringList{"gnome-control-center sound", "xdg-open settings://security/privacy"}));
}

TEST(PermissionReaders, RecheckTriesTheScreenThreeTimesThenTheRest)
{
    FakeDesktop desktop;
    desktop.screen = false;
    PermissionsManager manager(desktop.readers());
    // Construction has read the screen already; zeroing the counter leaves only the reads of the
    // re-check.
    desktop.screenReads = 0;
    desktop.microphone = PermissionStatus::denied;
    run(manager.recheckScreenRecordingPermission());
    EXPECT_EQ(desktop.screenReads, 3);
    EXPECT_EQ(manager.screenRecordingStatus(), PermissionStatus::notDetermined);
    // An unreadable screen does not end the re-check early: the microphone is still read after the
    // third try.
    EXPECT_EQ(manager.microphoneStatus(), PermissionStatus::denied);

    desktop.screen = true;
    desktop.everHeld = false;
    desktop.screenReads = 0;
    run(manager.recheckScreenRecordingPermission());
    // The first successful read ends the tries.
    EXPECT_EQ(desktop.screenReads, 1);
    EXPECT_EQ(manager.screenRecordingStatus(), PermissionStatus::granted);
    EXPECT_FALSE(desktop.everHeld);  // the re-check never marks the grant as once held
}

TEST(ScreenHealth, EvaluateRows)
{
    struct Row {
        Health state;
        Observation observation;
        Health next;
        bool broken, probe, report, mark;
    };
    const Health healthy{};
    // In these rows the first flag is set by a refusal and then stays, the second turns true with
    // a probe, and the third with a report. So {true, false, false} with preflightTrue asks for
    // both and gives {true, true, true}, and repeating the observation asks for neither. The
    // broken column is true whenever the next state is not healthy, and mark whenever it is.
    const std::vector<Row> rows = {
        {healthy, Observation::preflightTrue, healthy, false, false, false, true},
        {{true, false, false}, Observation::preflightTrue, {true, true, true}, true, true, true, false},
        {{true, true, false}, Observation::preflightTrue, {true, true, true}, true, false, true, false},
        {{true, true, true}, Observation::preflightTrue, {true, true, true}, true, false, false, false},
        {healthy, Observation::preflightFalse, {false, true, true}, true, true, true, false},
        {{true, true, true}, Observation::preflightFalse, {true, true, true}, true, false, false, false},
        {{true, true, true}, Observation::queryDelivered, healthy, false, false, false, true},
        {healthy, Observation::refusal, {true, false, true}, true, false, true, false},
        {{false, true, true}, Observation::refusal, {true, true, true}, true, false, false, false},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const auto step = ScreenPermissionHealthCore::evaluate(r.state, r.observation);
        EXPECT_EQ(step.nextState, r.next) << "row " << i;
        EXPECT_EQ(step.screenBroken, r.broken) << "row " << i;
        EXPECT_EQ(step.shouldProbe, r.probe) << "row " << i;
        EXPECT_EQ(step.shouldReport, r.report) << "row " << i;
        EXPECT_EQ(step.markEverHeld, r.mark) << "row " << i;
    }
}

TEST(ScreenHealth, FourByFourTransitions)
{
    const Health healthy{}, missing{false, true, true}, refused{true, false, true}, stuck{true, true, true};
    const Observation observations[] = {Observation::preflightTrue, Observation::preflightFalse,
                                        Observation::queryDelivered, Observation::refusal};
    // Columns follow the order of the observations array. A passing preflight heals missing, but
    // turns refused into stuck, because after a refusal only delivered content counts as proof.
    // The third column therefore leads every state back to healthy.
    const std::vector<std::pair<Health, std::array<Health, 4>>> table = {
        {healthy, {healthy, missing, healthy, refused}},
        {missing, {healthy, missing, healthy, stuck}},
        {refused, {stuck, stuck, healthy, refused}},
        {stuck, {stuck, stuck, healthy, stuck}},
    };
    for (size_t row = 0; row < table.size(); ++row)
        for (size_t column = 0; column < 4; ++column)
            EXPECT_EQ(ScreenPermissionHealthCore::evaluate(table[row].first, observations[column]).nextState,
                      table[row].second[column])
                << "state " << row << ", observation " << column;
}

TEST(ScreenHealth, OneReportPerBrokenPeriodOnlyWhenEverHeld)
{
    using ScreenPermissionHealthCore::evaluate;
    // A fresh installation whose screen cannot be read: probed once, never reported.
    {
        FakeDesktop desktop;
        desktop.screen = false;
        desktop.content = false;
        PermissionsManager manager(desktop.readers());
        run(manager.runScreenPermissionSelfHeal());
        EXPECT_EQ(manager.screenRecordingStatus(), PermissionStatus::denied);
        EXPECT_EQ(desktop.contentQueries, 1);
        // The first run set the probed flag, so a second run in the same broken period makes no
        // further query.
        run(manager.runScreenPermissionSelfHeal());
        EXPECT_EQ(desktop.contentQueries, 1);
        EXPECT_TRUE(desktop.reports.empty());
    }
    // A grant that once worked, refused by the capture backend.
    FakeDesktop desktop;
    PermissionsManager manager(desktop.readers());
    ASSERT_TRUE(desktop.everHeld);
    // Evaluating and applying are separate steps: evaluate decides from the current state, and the
    // manager carries out the result. The text passed along becomes the report's entry.
    manager.applyScreenPermissionObservation(evaluate(manager.screenPermissionHealthState(), Observation::refusal),
                                             "sckDeclined");
    EXPECT_EQ(desktop.reports, std::vector<QString>{"sckDeclined"});
    EXPECT_EQ(manager.screenRecordingStatus(), PermissionStatus::denied);

    desktop.content = false;
    // The first run takes {true, false, true} to {true, true, true} and probes; the second finds
    // the probe already spent, so the query count stays at 1. The report flag was set by the
    // refusal, so neither run reports.
    run(manager.runScreenPermissionSelfHeal());  // probes, reports nothing, stays broken
    run(manager.runScreenPermissionSelfHeal());
    EXPECT_EQ(desktop.contentQueries, 1);
    EXPECT_EQ(desktop.reports.size(), 1u);
    EXPECT_EQ(manager.screenRecordingStatus(), PermissionStatus::denied);
    // A refresh that reads the screen raises the status again; the grant's health stays broken
    // until delivered content heals it.
    desktop.screen = true;
    manager.checkAllPermissions();
    EXPECT_EQ(manager.screenRecordingStatus(), PermissionStatus::granted);
    EXPECT_NE(manager.screenPermissionHealthState(), Health{});

    // A healing step asks for no report, so this source does not appear in the reports. It also
    // clears the probe and report flags, which opens the way for a new period.
    manager.applyScreenPermissionObservation(
        evaluate(manager.screenPermissionHealthState(), Observation::queryDelivered), "sckQuerySucceeded");
    EXPECT_EQ(manager.screenRecordingStatus(), PermissionStatus::granted);
    EXPECT_EQ(manager.screenPermissionHealthState(), Health{});

    // A new period reports again, with its own source.
    desktop.screen = false;
    // From healthy, a failed preflight gives {false, true, true}. With the first flag unset, the
    // next passing preflight is enough to heal, even though the content query still fails.
    run(manager.runScreenPermissionSelfHeal());
    EXPECT_EQ(desktop.reports, (std::vector<QString>{"sckDeclined", "preflightFailed"}));
    desktop.screen = true;  // the user re-granted: healed at the next run
    run(manager.runScreenPermissionSelfHeal());
    EXPECT_EQ(manager.screenRecordingStatus(), PermissionStatus::granted);
    EXPECT_TRUE(desktop.everHeld);
}

TEST(PermissionReaders, DesktopReadersOnThisSession)
{
    // Under the test's session bus and X server: the screen reads and the bus answers.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no display";
    EXPECT_TRUE(PermissionReaders::desktop().screenReadable());
    // No sound server at this address: not determined, never denied.
    const QByteArray server = qgetenv("PULSE_SERVER");
    // Only when a server address was given is a working sound server expected; otherwise its
    // presence on this machine is unknown.
    if (!server.isEmpty()) {
        EXPECT_EQ(PermissionsManager::microphoneStatusFromServer(), PermissionStatus::granted);
    }
    qputenv("PULSE_SERVER", "unix:/nonexistent/pulse-socket");
    EXPECT_EQ(PermissionsManager::microphoneStatusFromServer(), PermissionStatus::notDetermined);
    // An unset variable was read as empty, so it is unset again instead of being left as an empty
    // string. The checks above are EXPECT, not ASSERT, so this restoring runs even after a
    // mismatch.
    if (server.isEmpty())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", server);
}

} // namespace
} // namespace orvel
