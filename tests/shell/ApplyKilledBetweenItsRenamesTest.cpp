// An Apply made in the tray program's editor as a user makes it (Mute, then Apply edits), with
// the program killed between the bake's rename over the recording and the staged event log's
// rename over the log. The window between them is a few instructions long, so the program runs
// under strace, which holds each rename it makes for ten seconds once it is done (a few at the
// start, the bake's, the log's); the test kills the program while the bake's rename is held. The
// next launch must leave the recording, its event log and what the editor shows in agreement:
// the muted bake, the log of that edit, the editor with Mute on over the original.

#include "MediaFixtures.h"
#include "MyRecordingsEdit.h"
#include "TestSupport.h"

#include "edit/EditIntent.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <csignal>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

using namespace orvel;
using namespace orvel::test::tray;
using namespace std::chrono_literals;
namespace atspi = orvel::test::atspi;

namespace {

// The first child of a process (strace's: the program it started).
qint64 childOf(qint64 pid)
{
    const QByteArray children = test::readFile(QStringLiteral("/proc/%1/task/%1/children").arg(pid)).trimmed();
    return children.isEmpty() ? 0 : children.split(' ').first().toLongLong();
}

// Kills the program strace holds after each of its renames once the held one is the rename
// that gave `target` its new name: strace writes the call's line while it holds it.
class KillAfterRename {
public:
    KillAfterRename(qint64 pid, QString straceLog, QString target)
        : m_pid(pid), m_log(std::move(straceLog)), m_target(QStringLiteral(", \"%1\")").arg(target).toUtf8())
    {
        m_thread = std::thread([this] { run(); });
    }
    ~KillAfterRename()
    {
        m_stop = true;
        m_thread.join();
    }
    bool killed() const { return m_killed; }

private:
    void run()
    {
        while (!m_stop && ::kill(pid_t(m_pid), 0) == 0) {
            for (const QByteArray& line : test::readFile(m_log).split('\n'))
                if (line.contains("rename(") && line.contains(m_target) && line.contains("= 0 (DELAYED)")) {
                    ::kill(pid_t(m_pid), SIGKILL);
                    m_killed = true;
                    return;
                }
            std::this_thread::sleep_for(5ms);
        }
    }

    qint64 m_pid;
    QString m_log;
    QByteArray m_target;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_killed{false};
    std::thread m_thread;
};

QStringList hiddenEntries(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

nlohmann::json jsonOf(const QString& path)
{
    return nlohmann::json::parse(test::readFile(path).toStdString(), nullptr, false);
}

bool hasSound(const QString& path)
{
    return !test::runProgram(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "a", "-show_entries", "stream=index",
                                                         "-of", "csv=p=0", path})
                .trimmed()
                .isEmpty();
}

class ApplyKilledBetweenItsRenames : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(tavimo()).isExecutable())
            GTEST_SKIP() << "Tavimo not built";
        strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        if (strace.isEmpty())
            GTEST_SKIP() << "no strace (scripts/install-deps.sh installs it)";
        ASSERT_TRUE(folder.isValid());
        const QString stem = folder.filePath(QStringLiteral("Tavimo_Recording_2026-12-15_12-00-00_0A1B2C3D"));
        composite = stem + QStringLiteral(".mp4");
        events = stem + QStringLiteral(".events.json");
        raw = stem + QStringLiteral(".raw.mp4");
        ASSERT_TRUE(test::makeNumberedH264(composite, 640, 360, 30, 3.0, 30, true, true));
        ASSERT_TRUE(test::writeFile(events, R"({"version":3,"recording_duration":3.0})"));
        original = test::readFile(composite);
        unedited = test::readFile(events);
        markFirstRunDone();
        UserDefaults(UserDefaults::standard().filePath()).setString("customRecordingsDirectory", folder.path());
    }
    void TearDown() override
    {
        quitProgram(app);
        UserDefaults(UserDefaults::standard().filePath()).remove("customRecordingsDirectory");
    }
    // The tray program started by `program` (itself, or strace starting it).
    void launch(const QString& program, const QStringList& args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(program, args);
        ASSERT_TRUE(app.waitForStarted());
    }
    bool idle() { return test::waitUntil([] { return intent("GetRecordingStatus").startsWith("('idle'"); }, 120s); }

    QString strace;
    QTemporaryDir folder;
    QTemporaryDir scratch;
    QString composite, events, raw;
    QByteArray original, unedited;
    QProcess app;
};

} // namespace

TEST_F(ApplyKilledBetweenItsRenames, TheNextLaunchLeavesTheBakeItsLogAndTheEditorInAgreement)
{
    const QString straceLog = scratch.filePath(QStringLiteral("strace.log"));
    // strace's filter of the traced calls now and then makes the program's own start fail at
    // once ("exec: Function not implemented"): strace is started again then.
    qint64 pid = 0;
    for (int attempt = 0; attempt < 3 && !pid; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(launch(strace, {"-f", "--seccomp-bpf", "-qq", "-s", "4096", "-o", straceLog, "-e",
                                                "trace=rename", "-e", "inject=rename:delay_exit=10s", tavimo()}));
        test::waitUntil([&] {
            const qint64 child = childOf(app.processId());
            if (child && QFileInfo(QStringLiteral("/proc/%1/exe").arg(child)).canonicalFilePath() == QFileInfo(tavimo()).canonicalFilePath())
                pid = child;
            return pid != 0 || app.state() == QProcess::NotRunning;
        }, 30s);
        if (!pid) {
            app.kill();
            app.waitForFinished();
        }
    }
    ASSERT_NE(pid, 0) << "strace did not start the program";
    std::optional<KillAfterRename> killer;
    killer.emplace(pid, straceLog, composite);
    ASSERT_TRUE(idle()) << "the traced program did not start";

    std::optional<atspi::Bus> bus = atspi::Bus::connect();
    ASSERT_TRUE(bus) << "no accessibility bus";
    atspi::Node program;
    ASSERT_NO_FATAL_FAILURE(editTheOnlyRecording(*bus, pid, program));

    // ---- Mute, then Apply edits and its question's Apply edits, with the pointer. A rename the
    // program makes meanwhile holds it for ten seconds: the waits outlast one. ----
    const atspi::Node mute = atspi::shownCheckBox(*bus, program, QStringLiteral("Mute"));
    ASSERT_FALSE(mute.isNull()) << "no Mute switch in the editor";
    ASSERT_NO_FATAL_FAILURE(pointAt(*bus, mute, true));
    ASSERT_TRUE(test::waitUntil([&] { return bus->states(mute).contains(atspi::Bus::stateChecked); }, 30s))
        << "Mute did not turn on: " << atspi::describe(*bus, program, QStringLiteral("Mute")).toStdString();
    const auto shownApplies = [&] {
        return bus->findAll(program, [&](const atspi::Node& n) {
            return bus->name(n) == QStringLiteral("Apply edits") && bus->role(n) == QStringLiteral("push button") && bus->isShowing(n);
        });
    };
    QList<atspi::Node> applies;
    ASSERT_TRUE(test::waitUntil([&] { return (applies = shownApplies()).size() == 1; }, 30s))
        << "no Apply button: " << atspi::describe(*bus, program, QStringLiteral("Apply edits")).toStdString();
    const atspi::Node barApply = applies.front();
    ASSERT_NO_FATAL_FAILURE(pointAt(*bus, barApply, true));
    ASSERT_TRUE(test::waitUntil([&] { return (applies = shownApplies()).size() == 2; }, 30s)) << "Apply asked nothing";
    const atspi::Node confirm = applies.front() == barApply ? applies.back() : applies.front();
    ASSERT_NO_FATAL_FAILURE(pointAt(*bus, confirm, true));

    // ---- Killed right after the bake took the recording's place. ----
    ASSERT_TRUE(test::waitUntil([&] { return killer->killed(); }, 300s)) << "the bake never took the recording's place";
    ASSERT_TRUE(app.waitForFinished(60000));
    killer.reset();
    const QStringList staged = hiddenEntries(folder.path());
    SCOPED_TRACE("hidden files after the kill: " + staged.join(QLatin1Char(' ')).toStdString());
    // The window itself: the muted bake is the recording, the original its second name, and the
    // log still the unedited one with the edit's log staged beside it.
    ASSERT_NE(test::readFile(composite), original) << "the bake is not in";
    ASSERT_FALSE(hasSound(composite)) << "the recording is not the muted bake";
    ASSERT_EQ(test::readFile(raw), original) << "the original is not kept";
    ASSERT_EQ(test::readFile(events), unedited) << "the event log was already replaced: the kill came too late";
    ASSERT_EQ(staged.filter(QStringLiteral(".events.json")).size(), 1);
    const QByteArray bake = test::readFile(composite);

    // ---- The next launch, as the user starts the program again. ----
    ASSERT_NO_FATAL_FAILURE(launch(tavimo(), {}));
    ASSERT_TRUE(idle());
    EXPECT_EQ(test::readFile(composite), bake) << "the recording changed";
    EXPECT_EQ(test::readFile(raw), original) << "the original changed";
    EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty()) << hiddenEntries(folder.path()).join(QLatin1Char(' ')).toStdString();
    const nlohmann::json log = jsonOf(events);
    ASSERT_TRUE(log.is_object());
    const auto intent = EditIntent::fromJSON(log.value("edit_intent", nlohmann::json()));
    ASSERT_TRUE(intent) << "the log does not describe the bake: " << log.dump();
    EXPECT_TRUE(intent->mutedTrack) << "the log says the recording has its sound: " << log.dump();
    EXPECT_TRUE(log.contains("recorded_edit_state")) << "the log does not say the recording is a bake: " << log.dump();

    // The editor says the same: the recording's sound muted, not a recording without sound.
    ASSERT_NO_FATAL_FAILURE(editTheOnlyRecording(*bus, app.processId(), program));
    const atspi::Node reopened = atspi::shownCheckBox(*bus, program, QStringLiteral("Mute"));
    ASSERT_FALSE(reopened.isNull()) << "no Mute switch: the editor shows a recording without sound";
    EXPECT_TRUE(bus->states(reopened).contains(atspi::Bus::stateChecked)) << "the editor shows Mute off";
    EXPECT_TRUE(bus->findAll(program, [&](const atspi::Node& n) {
                       return bus->name(n).contains(QStringLiteral("damaged")) && bus->isShowing(n);
                   }).isEmpty())
        << "the editor says the recording is damaged";
}
