// Faults and bad input, made for real against the program itself: no display, a closed stdout,
// FIFOs where state files belong, an unsafe runtime folder, no home, an unwritable recordings
// folder, no sound server, and signals during the stop. Each case checks what the program says,
// its status, and what it leaves on disk.

#include "FeedStarver.h"
#include "NotificationDaemon.h"
#include "TavimoProcess.h"
#include "TonePlayer.h"
#include "X11TestWindow.h"

#include "recording/StopProgressWatch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <csignal>
#include <algorithm>
#include <map>
#include <memory>
#include <functional>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace orvel;
using namespace orvel::test;

namespace {

// Only a hang is judged by it (status -1), so it is far beyond what any case needs, under a
// sanitizer on a loaded machine too: a launch alone takes up to 20 s there, and a two-minute
// recording with its stop more than the three minutes this once was.
constexpr std::chrono::seconds hangLimit{600};

const std::map<std::string, nlohmann::json> quickRecording{{"countdownDuration", "off"},
                                                           {"cameraOverlayEnabled", false},
                                                           {"includeMicrophone", false},
                                                           {"includeAudio", false},
                                                           {"recordingQuality", "720p"}};

QString productionLog(const User& user)
{
    return QFileInfo(user.marker()).absolutePath() + QStringLiteral("/tavimo-desktop.log");
}

QStringList recordingsIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("Tavimo_Recording_*")}, QDir::Files);
}

// The composites among them (companions carry a second extension).
QStringList compositesIn(const QString& folder)
{
    return recordingsIn(folder).filter(QRegularExpression(QStringLiteral("^Tavimo_Recording_[^.]*\\.mp4$")));
}

bool makeFifo(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

bool isFifo(const QString& path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool isRoot() { return ::geteuid() == 0; }

bool haveUnshare() { return !QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty(); }

// Runs the program inside a private mount namespace after `setUp` (shell commands, mounts
// included); what the shell prints after the program comes back on stdout. The namespace has its
// own process tree, so a run given up at the hang limit takes the program and the set-up's
// background commands with it: a program left running would hold the session bus's recording
// switches and fail the cases after it.
Outcome runInMountNamespace(const QString& setUp, const QStringList& args, const QProcessEnvironment& env,
                            const QString& after = {})
{
    const QString script = setUp + QStringLiteral(" && { \"$0\" \"$@\"; s=$?; ") + after + QStringLiteral(" exit $s; }");
    return runProcess(QStringLiteral("unshare"),
                      QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                                  QStringLiteral("--pid"), QStringLiteral("--kill-child"),
                                  QStringLiteral("sh"), QStringLiteral("-c"), script, tavimo()}
                          + args,
                      env, {}, hangLimit);
}

TEST(FaultCases, AnEnvironmentThatCannotWorkIsRefusedWithItsReason)
{
    struct Case {
        const char* name;
        bool needsRoot;
        std::function<void(const User&, QProcessEnvironment&)> make;
        const char* says;
    };
    const auto runtimeFolder = [](const User& user, QProcessEnvironment& env) {
        // The fallback used without XDG_RUNTIME_DIR, under a temporary folder of this test's own.
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("TMPDIR"), user.root.path());
        return user.root.filePath(QStringLiteral("orvel-runtime-%1").arg(::getuid()));
    };
    const std::vector<Case> cases{
        {"DISPLAY unset", false, [](const User&, QProcessEnvironment& env) { env.remove(QStringLiteral("DISPLAY")); },
         "no X display: DISPLAY is not set"},
        {"DISPLAY naming no server", false,
         [](const User&, QProcessEnvironment& env) { env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":87")); },
         "cannot connect to the X server at DISPLAY \":87\""},
        {"runtime folder open to others", false,
         [&](const User& user, QProcessEnvironment& env) {
             const QString dir = runtimeFolder(user, env);
             QDir().mkpath(dir);
             ::chmod(QFile::encodeName(dir).constData(), 0777);
             writeFile(dir + QLatin1Char('/') + BundleInfo::bundleIdentifier() + QStringLiteral(".lock"), "");
         },
         "is open to other users (mode 0777)"},
        {"runtime folder of another user", true,
         [&](const User& user, QProcessEnvironment& env) {
             const QString dir = runtimeFolder(user, env);
             QDir().mkpath(dir);
             ::chmod(QFile::encodeName(dir).constData(), 0700);
             [[maybe_unused]] int r = ::chown(QFile::encodeName(dir).constData(), 65534, 65534);
         },
         "belongs to another user"},
        {"runtime folder is a link", false,
         [&](const User& user, QProcessEnvironment& env) {
             const QString dir = runtimeFolder(user, env);
             QFile::link(user.home(), dir);
         },
         "is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !isRoot()) {
            std::fprintf(stderr, "skipped \"%s\": changing a folder's owner needs root\n", c.name);
            continue;
        }
        const User user;
        user.saveSettings(quickRecording);
        QProcessEnvironment env = user.environment();
        c.make(user, env);
        const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("2")}, env, {}, hangLimit);
        EXPECT_EQ(run.status, 1) << "exits by itself with status 1, no abort; stderr: " << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.says))) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_TRUE(recordingsIn(user.recordings()).isEmpty());
    }
}

TEST(FaultCases, UsageErrorsExitTwoAndRecordNothing)
{
    const User user;
    user.saveSettings(quickRecording);
    struct Case {
        QStringList args;
        const char* says;
    };
    for (const Case& c : {Case{{"--record-for", "2", "a", "b", "c"}, "--record-for takes no other arguments: a b c"},
                          Case{{"--record-for", "1e-9"}, "at least one frame"},
                          Case{{"--record-for", "0.02"}, "at least one frame"},
                          Case{{"--record-for"}, "Missing value after '--record-for'"},
                          Case{{"--no-such-option"}, "Unknown option 'no-such-option'"},
                          // The last value would win silently.
                          Case{{"--record-for", "2", "--record-for", "3"}, "option 'record-for' is given more than once"},
                          // Just under one frame: the message names the minimum exactly.
                          Case{{"--record-for", "0.0333"}, "at least one frame, 1/30 s"},
                          // The toolkit's own option is not taken for seven one-letter ones.
                          Case{{"-platform", "offscreen", "--no-such-option"}, "Unknown option 'no-such-option'"}}) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const Outcome run = runTavimo(c.args, user.environment(), {}, hangLimit);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.says))) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains(QStringLiteral("Unknown options:"))) << run.err.toStdString();
    }
    EXPECT_TRUE(recordingsIn(user.recordings()).isEmpty());
}

TEST(FaultCases, TheToolkitsOwnOptionsGoToTheToolkit)
{
    // "-platform offscreen" chooses the platform: no X display is needed then.
    const User user;
    QProcessEnvironment env = user.environment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const Outcome run = runTavimo({QStringLiteral("-platform"), QStringLiteral("offscreen"),
                                   QStringLiteral("--quit-after-launch")},
                                  env, {}, hangLimit);
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("Unknown option"))) << run.err.toStdString();
}

bool isLink(const QString& path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

QString defaultsFile(const User& user)
{
    return user.config() + QLatin1Char('/') + BundleInfo::bundleIdentifier() + QStringLiteral("/defaults.json");
}

TEST(FaultCases, FilesOpenedAtStartOrExitThatAreNotRegularFilesAreSetAsideNotOpened)
{
    // Each case puts something at files the program opens while it starts or quits, and checks
    // what is left there after a launch that must end by itself.
    struct Case {
        const char* name;
        std::function<void(const User&)> make;
        std::function<void(const User&, const Outcome&)> check;
    };
    const QByteArray passwd = "root:x:0:0:root:/root:/bin/bash\n";
    const std::vector<Case> cases{
        {"FIFOs at the settings and the marker",
         // A FIFO opened for reading waits for a writer: the launch would never end.
         [](const User& user) {
             QFile::remove(defaultsFile(user));
             ASSERT_TRUE(makeFifo(defaultsFile(user)));
             ASSERT_TRUE(makeFifo(user.marker()));
         },
         [](const User& user, const Outcome&) {
             EXPECT_TRUE(isFifo(defaultsFile(user) + QStringLiteral(".corrupt")));
             EXPECT_TRUE(QFileInfo(defaultsFile(user)).isFile()) << "the settings are written to a regular file again";
             EXPECT_TRUE(isFifo(user.marker() + QStringLiteral(".corrupt")));
             EXPECT_FALSE(QFileInfo::exists(user.marker()));
             EXPECT_TRUE(readFile(productionLog(user)).contains("marker is not a regular file"));
         }},
        {"links at the settings and the marker",
         // Written through, the link would overwrite whatever it names.
         [&](const User& user) {
             writeFile(user.root.filePath(QStringLiteral("passwd")), passwd);
             writeFile(user.root.filePath(QStringLiteral("marker-target")), passwd);
             QDir().mkpath(QFileInfo(defaultsFile(user)).absolutePath());
             QDir().mkpath(QFileInfo(user.marker()).absolutePath());
             QFile::remove(defaultsFile(user));
             ASSERT_TRUE(QFile::link(user.root.filePath(QStringLiteral("passwd")), defaultsFile(user)));
             ASSERT_TRUE(QFile::link(user.root.filePath(QStringLiteral("marker-target")), user.marker()));
         },
         [&](const User& user, const Outcome& run) {
             EXPECT_EQ(readFile(user.root.filePath(QStringLiteral("passwd"))), passwd);
             EXPECT_EQ(readFile(user.root.filePath(QStringLiteral("marker-target"))), passwd);
             EXPECT_TRUE(isLink(defaultsFile(user) + QStringLiteral(".corrupt")));
             EXPECT_TRUE(QFileInfo(defaultsFile(user)).isFile() && !isLink(defaultsFile(user)));
             EXPECT_TRUE(run.err.contains(QStringLiteral("is not a regular file"))) << run.err.toStdString();
             EXPECT_TRUE(isLink(user.marker() + QStringLiteral(".corrupt")));
             EXPECT_TRUE(readFile(productionLog(user)).contains("marker is not a regular file"));
         }},
        {"a FIFO at the production log",
         // Opened for writing, it waits for a reader: every flush, the one at exit too, waited.
         [](const User& user) { ASSERT_TRUE(makeFifo(productionLog(user))); },
         [](const User& user, const Outcome&) {
             EXPECT_TRUE(isFifo(productionLog(user) + QStringLiteral(".corrupt")));
             // The log says nothing about itself; it is a plain file again and the run wrote to it.
             EXPECT_TRUE(QFileInfo(productionLog(user)).isFile());
             const QByteArray log = readFile(productionLog(user));
             EXPECT_FALSE(log.contains("was not a regular file")) << log.toStdString();
             EXPECT_TRUE(log.contains("launch version=")) << log.toStdString();
         }},
        {"a FIFO at the desktop's list of user folders",
         // The toolkit reads it with a blocking open while it looks up the videos folder.
         [](const User& user) {
             const QString dirs = user.config() + QStringLiteral("/user-dirs.dirs");
             QFile::remove(dirs);
             ASSERT_TRUE(makeFifo(dirs));
         },
         [](const User& user, const Outcome& run) {
             EXPECT_TRUE(isFifo(user.config() + QStringLiteral("/user-dirs.dirs.corrupt")));
             EXPECT_TRUE(run.err.contains(QStringLiteral("user folders is not a regular file; set aside as %1/user-dirs.dirs.corrupt")
                                              .arg(user.config())))
                 << run.err.toStdString();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const User user;
        c.make(user);
        const Outcome run = runTavimo({QStringLiteral("--quit-after-launch")}, user.environment(), {}, hangLimit);
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        c.check(user, run);
    }
}

TEST(FaultCases, SettingsFilesTooDeepOrTooLargeAreSetAsideUnparsed)
{
    // The settings are a flat table; a file that nests deeper than a few levels or runs to many
    // megabytes is refused before parsing (a million nested arrays ran the parser out of stack).
    struct Case {
        const char* name;
        QByteArray content;
    };
    QByteArray flat = "{";
    for (int i = 0; flat.size() < 50 * 1024 * 1024; ++i)
        flat += "\"key" + QByteArray::number(i) + "\": \"" + QByteArray(1000, 'x') + "\",";
    flat += "\"end\": true}";
    QByteArray nine = "{\"countdownDuration\": \"off\", \"deep\": ";
    nine += QByteArray(8, '[') + QByteArray(8, ']') + "}";
    const std::vector<Case> cases{
        {"a million nested arrays", QByteArray(1'000'000, '[')},
        {"nine levels of nesting", nine},
        {"a 50 MB flat file", flat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const User user;
        QDir().mkpath(QFileInfo(defaultsFile(user)).absolutePath());
        writeFile(defaultsFile(user), c.content);
        const Outcome run = runTavimo({QStringLiteral("--quit-after-launch")}, user.environment(), {}, hangLimit);
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_EQ(QFileInfo(defaultsFile(user) + QStringLiteral(".corrupt")).size(), c.content.size());
        EXPECT_TRUE(run.err.contains(QStringLiteral("set aside, starting from the defaults"))) << run.err.toStdString();
        EXPECT_LT(QFileInfo(defaultsFile(user)).size(), 64 * 1024) << "the settings start again from the defaults";
    }
}

TEST(FaultCases, ARunRewritesNoSettingThatDidNotChange)
{
    const User user;
    user.saveSettings(quickRecording);
    const Outcome first = runTavimo({QStringLiteral("--record-for"), QStringLiteral("1")}, user.environment(), {}, hangLimit);
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    // Each write replaces the file by a new one: the same file after a second run means none.
    struct stat before{};
    ASSERT_EQ(::stat(QFile::encodeName(defaultsFile(user)).constData(), &before), 0);
    const Outcome second = runTavimo({QStringLiteral("--record-for"), QStringLiteral("1")}, user.environment(), {}, hangLimit);
    ASSERT_EQ(second.status, 0) << second.err.toStdString();
    struct stat after{};
    ASSERT_EQ(::stat(QFile::encodeName(defaultsFile(user)).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the settings file was written again";
}

TEST(FaultCases, AClosedStdoutIsNotTakenByTheDisplayConnection)
{
    const User user;
    user.saveSettings(quickRecording);
    const Outcome run = runProcess(QStringLiteral("sh"),
                                   {QStringLiteral("-c"), QStringLiteral("exec \"$0\" --record-for 1 >&-"), tavimo()},
                                   user.environment(), {}, hangLimit);
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QStringList composites = compositesIn(user.recordings());
    ASSERT_EQ(composites.size(), 1) << recordingsIn(user.recordings()).join(QLatin1Char(' ')).toStdString();
    // How many frames a loaded machine keeps is the frame path's business; here: a playable file.
    EXPECT_GT(streamDuration(user.recordings() + QLatin1Char('/') + composites.front(), QStringLiteral("v:0")), 0);
}

TEST(FaultCases, WithoutHomeTheUsersOwnHomeFolderIsUsed)
{
    if (!isRoot() || !haveUnshare())
        GTEST_SKIP() << "needs root and unshare: the program runs as root with a private /root";
    const User user;
    QProcessEnvironment env = user.environment();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("TMPDIR"), user.root.path());
    const QStringList atRoot{QStringLiteral("/Videos"), QStringLiteral("/.config"), QStringLiteral("/.local")};
    for (const QString& path : atRoot)
        ASSERT_FALSE(QFileInfo::exists(path)) << path.toStdString() << " is there before the test";
    // root's home from the password database, on a tmpfs seen by this run only.
    const Outcome run = runInMountNamespace(QStringLiteral("mount -t tmpfs tmpfs /root"),
                                            {QStringLiteral("--quit-after-launch")}, env,
                                            QStringLiteral("ls -A /root /root/.config;"));
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("com.tavimo.orvel"))) << "its settings in /root/.config: " << run.out.toStdString();
    for (const QString& path : atRoot)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
}

TEST(FaultCases, AnUnwritableRecordingsFolderFailsTheStartAtOnceNamingIt)
{
    struct Case {
        const char* name;
        bool needsNamespace;
        std::function<QString(const User&)> make;  // the folder the message must name
        QString setUp = {};                       // shell set-up inside the namespace
        bool needsNonRoot = false;                // root writes whatever the mode
        const char* reason = nullptr;             // the reason the message must give
    };
    const std::vector<Case> cases{
        {"mode 555", false,
         [](const User& user) {
             QDir().mkpath(user.recordings());
             ::chmod(QFile::encodeName(user.recordings()).constData(), 0555);
             return user.recordings();
         },
         {}, true},
        {"a file in its place", false,
         [](const User& user) {
             writeFile(user.recordings(), "not a folder");
             return user.recordings();
         }},
        {"a dangling link", false,
         [](const User& user) {
             QFile::link(user.root.filePath(QStringLiteral("gone")), user.recordings());
             return user.recordings();
         }},
        {"a chosen folder that cannot hold files", false,
         [](const User& user) {
             user.saveSettings({{"customRecordingsDirectory", "/proc/self"}});
             return QStringLiteral("/proc/self");
         }},
        {"a read-only mount", true,
         [](const User& user) {
             QDir().mkpath(user.recordings());
             return user.recordings();
         },
         QStringLiteral("mount --bind -o ro \"$REC\" \"$REC\"")},
        // The folder cannot be made: the reason is the disk's, not that it is missing.
        {"a disk with no inodes left", true, [](const User& user) { return user.recordings(); },
         QStringLiteral("mount -t tmpfs -o size=1100m,nr_inodes=16 tmpfs \"$VID\" && "
                        "{ i=0; while touch \"$VID/f$i\" 2>/dev/null; do i=$((i+1)); done; true; }"),
         false, "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsNonRoot && isRoot()) {
            std::fprintf(stderr, "skipped \"%s\": root may write into any folder\n", c.name);
            continue;
        }
        if (c.needsNamespace && (!isRoot() || !haveUnshare())) {
            std::fprintf(stderr, "skipped \"%s\": a mount needs root and unshare\n", c.name);
            continue;
        }
        const User user;
        user.saveSettings(quickRecording);
        const QString folder = c.make(user);
        QProcessEnvironment env = user.environment();
        const QStringList args{QStringLiteral("--record-for"), QStringLiteral("20")};
        Outcome run;
        if (c.needsNamespace) {
            env.insert(QStringLiteral("REC"), user.recordings());
            env.insert(QStringLiteral("VID"), user.videos());
            run = runInMountNamespace(c.setUp, args, env);
        } else {
            run = runTavimo(args, env, {}, hangLimit);
        }
        EXPECT_EQ(run.status, 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("the recording did not start")));
        EXPECT_TRUE(run.err.contains(QStringLiteral("The recordings folder %1 is not writable").arg(folder)))
            << run.err.toStdString();
        EXPECT_FALSE(run.err.contains(QStringLiteral("disk space"))) << run.err.toStdString();
        if (c.reason) {
            EXPECT_TRUE(run.err.contains(QString::fromLatin1(c.reason))) << run.err.toStdString();
            EXPECT_FALSE(run.err.contains(QStringLiteral("does not exist"))) << run.err.toStdString();
        }
        EXPECT_FALSE(readFile(productionLog(user)).contains("Recording started successfully"));
        EXPECT_FALSE(QFileInfo::exists(user.marker()));
    }
}

// The first start after the launch comes before anything else measured the disk: it waits for
// the free space, so a disk without the room a recording needs refuses it, saying how much is left.
TEST(FaultCases, ADiskWithoutRoomRefusesTheFirstStartAfterTheLaunch)
{
    if (!isRoot() || !haveUnshare())
        GTEST_SKIP() << "a private tmpfs needs root and unshare";
    const User user;
    user.saveSettings(quickRecording);
    QDir().mkpath(user.recordings());
    QProcessEnvironment env = user.environment();
    env.insert(QStringLiteral("REC"), user.recordings());
    // 900 MiB: 0.94 GB, under the 1 GB a start needs.
    const Outcome run = runInMountNamespace(QStringLiteral("mount -t tmpfs -o size=900m tmpfs \"$REC\""),
                                            {QStringLiteral("--record-for"), QStringLiteral("20")}, env,
                                            QStringLiteral("ls -A \"$REC\";"));
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("the recording did not start: There's not enough disk space to start "
                                                "recording (0.9 GB left). Try deleting some files or changing your "
                                                "storage limit in Settings.")))
        << run.err.toStdString();
    EXPECT_FALSE(run.out.contains(QStringLiteral("Tavimo_Recording_"))) << run.out.toStdString();
    EXPECT_FALSE(readFile(productionLog(user)).contains("Recording started successfully"));
    EXPECT_FALSE(QFileInfo::exists(user.marker()));
}

TEST(FaultCases, AFullDiskStopsTheRecordingAtOnceKeepingWhatWasWritten)
{
    if (!isRoot() || !haveUnshare())
        GTEST_SKIP() << "a private tmpfs needs root and unshare";
    const User user;
    user.saveSettings(quickRecording);
    QDir().mkpath(user.recordings());
    QProcessEnvironment env = user.environment();
    env.insert(QStringLiteral("REC"), user.recordings());
    // Just over the start's free-space gate; once the composite holds a few fragments, the rest of
    // the disk is filled. The files are read inside the namespace, where the disk is.
    const QString setUp = QStringLiteral(
        "mount -t tmpfs -o size=1100m tmpfs \"$REC\" && "
        "{ { while [ -z \"$(find \"$REC\" -name 'Tavimo_Recording_*.mp4' -size +8k)\" ]; do sleep 0.1; done; "
        "dd if=/dev/zero of=\"$REC/fill\" bs=1M >/dev/null 2>&1; } & }");
    const QString after = QStringLiteral(
        "rm -f \"$REC/fill\"; for f in \"$REC\"/Tavimo_Recording_*.mp4; do case \"$f\" in *.*.mp4) continue;; esac; "
        "echo \"DURATION=$(ffprobe -v error -show_entries format=duration -of csv=p=0 \"$f\")\"; "
        "echo \"DECODE_ERRORS=$(ffmpeg -v error -i \"$f\" -f null - 2>&1 | wc -l)\"; done;");
    const Outcome run = runInMountNamespace(setUp, {QStringLiteral("--record-for"), QStringLiteral("60")}, env, after);
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("the disk holding %1 is full").arg(user.recordings())))
        << run.err.toStdString();
    const QRegularExpressionMatch duration = QRegularExpression(QStringLiteral("DURATION=([0-9.]+)")).match(run.out);
    ASSERT_TRUE(duration.hasMatch()) << run.out.toStdString();
    // How much media the whole fragments hold depends on how many frames a loaded machine made
    // before the disk filled; what matters is that they are there and decode cleanly.
    EXPECT_GT(duration.captured(1).toDouble(), 0.0) << "the composite plays to its last whole fragment";
    EXPECT_TRUE(run.out.contains(QStringLiteral("DECODE_ERRORS=0"))) << run.out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(user.marker())) << "the next launch finishes the feeds";
}

TEST(FaultCases, AFullDiskWhileTheStopFinishesKeepsTheMarkerAndFailsTheCommand)
{
    if (!isRoot() || !haveUnshare())
        GTEST_SKIP() << "a private tmpfs needs root and unshare";
    const User user;
    user.saveSettings({{"countdownDuration", "off"},
                       {"cameraOverlayEnabled", true},
                       {"includeMicrophone", true},
                       {"includeAudio", true},
                       {"recordingQuality", "720p"}});
    QDir().mkpath(user.recordings());
    QProcessEnvironment env = user.environment();
    env.insert(QStringLiteral("REC"), user.recordings());
    env.insert(QStringLiteral("MARKER"), user.marker());
    // Once the feeds' fragments hold 8 MB, the disk is filled to half of that short and the
    // program asked to stop: the recording has room for its last moments, the finishing of the
    // feeds (each copied into its final form) has not. (A sanitized program writes its feeds
    // several times slower: a larger amount would outlast the recording.)
    const QString setUp = QStringLiteral(
        "mount -t tmpfs -o size=1100m tmpfs \"$REC\" && "
        "{ { while [ \"$(du -cm \"$REC\"/*.partial 2>/dev/null | tail -n 1 | cut -f 1)\" -lt 8 ]; do sleep 0.1; done; "
        "held=$(du -cm \"$REC\"/*.partial | tail -n 1 | cut -f 1); avail=$(df -m --output=avail \"$REC\" | tail -n 1); "
        "dd if=/dev/zero of=\"$REC/fill\" bs=1M count=$((avail - held / 2)) >/dev/null 2>&1; "
        "kill -TERM \"$(sed 's/.*\"pid\":\\([0-9]*\\).*/\\1/' \"$MARKER\")\"; } & }");
    // Inside the namespace, where the disk is: whether the marker stayed, then the next launch.
    const QString after = QStringLiteral(
        "[ -e \"$MARKER\" ] && echo MARKER_KEPT; rm -f \"$REC/fill\"; "
        "\"$0\" --quit-after-launch >/dev/null 2>&1; echo \"REPAIR_STATUS=$?\"; "
        "for f in $(find \"$REC\" -name '*.partial'); do echo \"PARTIAL=$f\"; done; "
        "for f in $(find \"$REC\" -empty); do echo \"EMPTY=$f\"; done; "
        "ls \"$REC\" | sed 's/^/FILE=/';");
    const Outcome run = runInMountNamespace(setUp, {QStringLiteral("--record-for"), QStringLiteral("120")}, env, after);
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("could not be finished"))) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("MARKER_KEPT"))) << run.out.toStdString();
    // The next launch finished what the full disk left; no empty file (the cursor picture
    // included) was kept.
    EXPECT_TRUE(run.out.contains(QStringLiteral("REPAIR_STATUS=0"))) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains(QStringLiteral("PARTIAL="))) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains(QStringLiteral("EMPTY="))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral(".events.json"))) << run.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(user.marker()));
}

// A PulseAudio daemon of one test's own, so that killing it leaves the other tests' alone.
class PrivatePulse {
public:
    // A short folder: the socket's path must fit a socket address.
    PrivatePulse()
        : m_dir(m_folder.path())
    {
        start();
    }
    ~PrivatePulse() { kill(); }
    // Starts the daemon (again, after a kill) on the same socket.
    void start()
    {
        const QString dir = m_dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir);
        env.insert(QStringLiteral("PULSE_STATE_PATH"), dir);
        // Off the session bus, where the shared daemon holds the name a second one would claim.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + dir + QStringLiteral("/no-bus"));
        env.remove(QStringLiteral("DISPLAY"));
        m_daemon.setProcessEnvironment(env);
        m_daemon.setProcessChannelMode(QProcess::MergedChannels);
        // Two outputs: the computer's (the default output) and one whose monitor is the default
        // input, so the microphone and the computer's sound can carry different tones. Set by a
        // script at the start, so a restarted server has its defaults before anything connects.
        QFile script(dir + QStringLiteral("/start.pa"));
        if (script.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            script.write(QStringLiteral("load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n"
                                        "load-module module-null-sink sink_name=private_sink rate=48000 channels=2\n"
                                        "load-module module-null-sink sink_name=private_mic rate=48000 channels=2 "
                                        "sink_properties=device.description=Microphone\n"
                                        "set-default-sink private_sink\n"
                                        "set-default-source private_mic.monitor\n")
                             .arg(socket())
                             .toUtf8());
            script.close();
        }
        m_daemon.start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                        QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"),
                        QStringLiteral("--file=") + script.fileName()});
        m_daemon.waitForStarted();
    }
    QByteArray output() { return m_daemon.readAll(); }
    QString server() const { return QStringLiteral("unix:") + socket(); }
    bool ready()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), server());
        return waitUntil([&] {
            QProcess info;
            info.setProcessEnvironment(env);
            info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
            return info.waitForFinished() && info.exitCode() == 0;
        }, std::chrono::seconds(20));
    }
    void kill()
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.kill();
            m_daemon.waitForFinished();
        }
    }

private:
    QString socket() const { return m_dir + QStringLiteral("/native"); }
    QTemporaryDir m_folder{QDir::tempPath() + QStringLiteral("/pulse-XXXXXX")};
    QString m_dir;
    QProcess m_daemon;
};

TEST(FaultCases, WithoutASoundServerTheRecordingSaysWhatItLost)
{
    for (const bool killedWhileRecording : {false, true}) {
        SCOPED_TRACE(killedWhileRecording ? "server killed while recording" : "no server at all");
        const User user;
        user.saveSettings({{"countdownDuration", "off"},
                           {"cameraOverlayEnabled", false},
                           {"includeMicrophone", true},
                           {"includeAudio", true},
                           {"recordingQuality", "720p"}});
        PrivatePulse pulse;
        if (killedWhileRecording)
            ASSERT_TRUE(pulse.ready()) << pulse.output().toStdString();
        else
            pulse.kill();
        QProcessEnvironment env = user.environment();
        env.insert(QStringLiteral("PULSE_SERVER"), pulse.server());
        const QString log = productionLog(user);
        const qsizetype noticesBefore = notifyCalls().size();
        const Outcome run = runTavimo({QStringLiteral("--record-for"), QString::fromLatin1(killedWhileRecording ? "6" : "1")},
                                      env,
                                      [&](QProcess&) {
                                          if (killedWhileRecording && readFile(log).contains("] started rec:"))
                                              pulse.kill();
                                      },
                                      hangLimit);
        ASSERT_EQ(run.status, 0) << "the picture is still recorded: " << run.err.toStdString();
        // The stop says what the recording lacks, in its exit text and in a notice: killed while
        // recording, from when; without a server, none at all.
        const QString says = killedWhileRecording ? QStringLiteral("the recording lost its sound: no microphone from ")
                                                  : QStringLiteral("the recording has no sound: no microphone, no computer sound");
        EXPECT_TRUE(run.err.contains(says)) << run.err.toStdString();
        // Said once, as the command's own line: not echoed by the log's copy on the same stream.
        EXPECT_EQ(run.err.count(says), 1) << run.err.toStdString();
        if (killedWhileRecording) {
            EXPECT_TRUE(run.err.contains(QStringLiteral("no computer sound from "))) << run.err.toStdString();
        }
        const QList<QVariantList> notices = notifyCalls();
        const bool noticed = std::any_of(notices.begin() + std::min(noticesBefore, notices.size()), notices.end(),
                                         [&](const QVariantList& call) {
                                             return call.value(3).toString().startsWith(QStringLiteral("Recording "))
                                                 && call.value(4).toString().contains(says, Qt::CaseInsensitive);
                                         });
        EXPECT_TRUE(noticed) << "a notice at the stop";
        const QString composite = run.out.trimmed();
        const nlohmann::json events = readJson(companion(composite, "events.json"));
        ASSERT_TRUE(events.is_object());
        EXPECT_EQ(events.value("system_audio_in_mix", true), false);
        const QByteArray lines = readFile(log);
        EXPECT_TRUE(lines.contains("system audio lost")) << lines.toStdString();
        // The event log names what was recorded, and no empty sound file is kept.
        const std::vector<std::string> types = mediaEventTypes(events);
        if (killedWhileRecording) {
            EXPECT_NE(std::find(types.begin(), types.end(), "microphone_lost"), types.end()) << events.dump();
            EXPECT_NE(std::find(types.begin(), types.end(), "system_audio_lost"), types.end()) << events.dump();
            // Listed when it recorded some sound before the server went, as its feed then is.
            EXPECT_EQ(events["sources"].contains("microphone"), QFileInfo::exists(companion(composite, "mic.m4a")))
                << events.dump();
        } else {
            EXPECT_FALSE(events["sources"].contains("microphone")) << events.dump();
            EXPECT_EQ(std::find(types.begin(), types.end(), "microphone_lost"), types.end()) << events.dump();
            for (const char* feed : {"mic.m4a", "system.m4a", "mic-feed.m4a"})
                EXPECT_FALSE(QFileInfo::exists(companion(composite, feed))) << feed;
        }
    }
}

// ---- a sound server that restarts mid-recording ----

// Steady tones through a private sound server: one played as the computer's sound, one into the
// output whose monitor is the microphone. They differ, so the composite's mix of the two is heard
// as both, where one tone in both sources could cancel itself out.
constexpr double computerToneHz = 440;
constexpr double microphoneToneHz = 660;

QProcessEnvironment onServer(const PrivatePulse& pulse)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), pulse.server());
    return env;
}

struct Tones {
    std::unique_ptr<TonePlayer> computer, microphone;
};

std::unique_ptr<Tones> playTonesOn(PrivatePulse& pulse)
{
    if (!pulse.ready())
        return nullptr;
    auto tones = std::make_unique<Tones>();
    tones->computer = std::make_unique<TonePlayer>(QStringLiteral("private_sink"), computerToneHz, onServer(pulse));
    tones->microphone = std::make_unique<TonePlayer>(QStringLiteral("private_mic"), microphoneToneHz, onServer(pulse));
    const bool heard = TonePlayer::heardOn(QStringLiteral("private_sink.monitor"), onServer(pulse))
        && TonePlayer::heardOn(QStringLiteral("private_mic.monitor"), onServer(pulse));
    return heard ? std::move(tones) : nullptr;
}

// The tenths of a second between `from` and `to` (seconds of the file's own timeline) that carry
// the tone, and how many tenths there are.
std::pair<int, int> toneTenths(const std::vector<float>& mono, double hz, double from, double to)
{
    int heard = 0, all = 0;
    for (double a = from; a + 0.1 <= to + 1e-9; a += 0.1, ++all)
        heard += toneAmplitude(mono, hz, a, a + 0.1) > 0.03;
    return {heard, all};
}

TEST(FaultCases, ASoundServerThatRestartsIsRecordedAgainWithItsHoleAGap)
{
    // The server goes 3 s into a 14 s recording and is back half a second later, as a restarted
    // PulseAudio is: the microphone and the computer's sound are captured again, each feed and
    // the composite carry the tone after the hole, and the hole is a gap in the event log.
    const User user;
    user.saveSettings({{"countdownDuration", "off"},
                       {"cameraOverlayEnabled", false},
                       {"includeMicrophone", true},
                       {"includeAudio", true},
                       {"recordingQuality", "720p"}});
    PrivatePulse pulse;
    std::unique_ptr<Tones> tone = playTonesOn(pulse);
    ASSERT_TRUE(tone) << "the tones come through the private server: " << pulse.output().toStdString();
    QProcessEnvironment env = user.environment();
    env.insert(QStringLiteral("PULSE_SERVER"), pulse.server());
    const QString log = productionLog(user);
    enum class Phase { before, recording, down, back } phase = Phase::before;
    QElapsedTimer since;
    const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("14")}, env,
                                  [&](QProcess&) {
                                      switch (phase) {
                                      case Phase::before:
                                          if (readFile(log).contains("] started rec:")) {
                                              phase = Phase::recording;
                                              since.start();
                                          }
                                          break;
                                      case Phase::recording:
                                          if (since.elapsed() >= 3000) {
                                              tone.reset();
                                              pulse.kill();
                                              phase = Phase::down;
                                              since.start();
                                          }
                                          break;
                                      case Phase::down:
                                          if (since.elapsed() >= 550) {
                                              pulse.start();
                                              tone = playTonesOn(pulse);
                                              phase = Phase::back;
                                              // Its own start takes a while on a busy machine.
                                              std::fprintf(stderr, "the server plays again %.2f s after it went\n",
                                                           since.elapsed() / 1000.0);
                                          }
                                          break;
                                      case Phase::back:
                                          break;
                                      }
                                  },
                                  hangLimit);
    ASSERT_EQ(phase, Phase::back) << "the server was restarted while recording";
    ASSERT_TRUE(tone) << "the restarted server plays the tones: " << pulse.output().toStdString();
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("lost its sound"))) << run.err.toStdString();
    const QString composite = run.out.trimmed();
    const nlohmann::json events = readJson(companion(composite, "events.json"));
    ASSERT_TRUE(events.is_object());
    EXPECT_EQ(events.value("system_audio_in_mix", false), true) << "the computer's sound is in the mix again";

    // The hole is a gap of each source, where the server went; neither source is lost.
    std::map<std::string, double> gapAt;
    for (const auto& e : events.value("media_events", nlohmann::json::array())) {
        const std::string type = e.value("type", "");
        if (!gapAt.contains(type))
            gapAt[type] = e.value("timing", -1.0);
    }
    EXPECT_FALSE(gapAt.contains("microphone_lost")) << events.dump();
    EXPECT_FALSE(gapAt.contains("system_audio_lost")) << events.dump();
    struct Source {
        const char* gap;  // its gap event
        double hz;        // its tone
    };
    const Source microphone{"microphone_gap", microphoneToneHz}, computer{"system_audio_gap", computerToneHz};
    struct Feed {
        const char* file;  // the composite: "mp4"
        std::vector<Source> sources;
    };
    for (const Feed& feed : {Feed{"mic.m4a", {microphone}}, Feed{"system.m4a", {computer}},
                             Feed{"mp4", {microphone, computer}}}) {
        SCOPED_TRACE(feed.file);
        const QString path = companion(composite, feed.file);
        const double end = streamDuration(path, QStringLiteral("a:0"));
        EXPECT_GT(end, 13) << "the sound runs to the recording's end";
        const std::vector<float> mono = decodeAudioOnTimeline(path);
        for (const Source& source : feed.sources) {
            SCOPED_TRACE(source.gap);
            const auto [early, earlyAll] = toneTenths(mono, source.hz, 1.0, 2.5);
            // Long after the server is back, to the recording's closing fade.
            const auto [late, lateAll] = toneTenths(mono, source.hz, end - 5.5, end - 0.5);
            std::fprintf(stderr, "%-10s %.2f s long: %.0f Hz in %d/%d tenths at 1-2.5 s, %d/%d in the last 5 s\n",
                         feed.file, end, source.hz, early, earlyAll, late, lateAll);
            // Most tenths, as the session tests judge a tone: a busy machine's player runs dry at moments.
            EXPECT_GE(early, earlyAll * 6 / 10) << "the tone before the server went";
            EXPECT_GE(late, lateAll * 6 / 10) << "the tone after the server came back";
            ASSERT_TRUE(gapAt.contains(source.gap)) << events.dump();
            const double at = gapAt[source.gap];
            EXPECT_GT(at, 2.0);
            EXPECT_LT(at, end - 5.5);
            // The hole is where the event says: silence right after it.
            const auto [inHole, holeAll] = toneTenths(mono, source.hz, at, at + 0.5);
            EXPECT_LT(inHole, holeAll) << "at " << at << " s is silent in the file";
        }
    }
    const QByteArray lines = readFile(log);
    for (const QByteArray& line : lines.split('\n'))
        if (line.contains(" gap of ") || line.contains(" lost") || line.contains(" back"))
            std::fprintf(stderr, "%s\n", line.constData());
    EXPECT_TRUE(lines.contains("system audio back")) << lines.toStdString();
}

// Whether a signal sent to the process is still waiting to be delivered to it (the kernel's
// pending sets of the process and of its main thread).
bool signalPending(qint64 pid, int signal)
{
    const QByteArray status = readFile(QStringLiteral("/proc/%1/status").arg(pid));
    for (const QByteArray& line : status.split('\n')) {
        if (!line.startsWith("SigPnd:") && !line.startsWith("ShdPnd:"))
            continue;
        bool ok = false;
        const qulonglong mask = line.mid(line.indexOf(':') + 1).trimmed().toULongLong(&ok, 16);
        if (ok && (mask & (1ULL << (signal - 1))))
            return true;
    }
    return false;
}

TEST(FaultCases, SignalsDuringARecording)
{
    struct Case {
        const char* name;
        std::vector<int> signals;
        int status;                // 0: an orderly stop
    };
    for (const Case& c : {Case{"a closed terminal", {SIGHUP}, 0},
                          Case{"a second SIGTERM during the stop", {SIGTERM, SIGTERM}, 0},
                          Case{"Ctrl+C twice", {SIGINT, SIGINT}, 0},
                          Case{"a third signal", {SIGTERM, SIGTERM, SIGTERM}, 128 + SIGTERM}}) {
        SCOPED_TRACE(c.name);
        const User user;
        user.saveSettings(quickRecording);
        // Each signal once the one before has been delivered (signals of one kind that are pending
        // together would merge into one); the first once the recording has written a fragment.
        size_t sent = 0;
        const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("120")}, user.environment(),
                                      [&](QProcess& p) {
                                          if (sent == c.signals.size())
                                              return;
                                          // At least one fragment in the composite: one cut short
                                          // then still has something to repair.
                                          const QStringList files = compositesIn(user.recordings());
                                          if (files.isEmpty()
                                              || readFile(user.recordings() + QLatin1Char('/') + files.front()).count("moof") < 3)
                                              return;
                                          if (sent > 0 && signalPending(p.processId(), c.signals[sent - 1]))
                                              return;
                                          ::kill(pid_t(p.processId()), c.signals[sent++]);
                                      },
                                      hangLimit);
        ASSERT_EQ(sent, c.signals.size());
        ASSERT_EQ(run.status, c.status) << run.err.toStdString();
        if (c.status == 0) {
            const QString composite = run.out.trimmed();
            EXPECT_GT(streamDuration(composite, QStringLiteral("v:0")), 0) << run.out.toStdString();
            ASSERT_TRUE(readJson(companion(composite, "events.json")).is_object());
            EXPECT_EQ(mediaEventTypes(readJson(companion(composite, "events.json"))).back(), "recording_stopped");
            EXPECT_FALSE(QFileInfo::exists(user.marker()));
            continue;
        }
        // Cut short: the marker stays, and the next launch repairs the recording.
        ASSERT_TRUE(QFileInfo::exists(user.marker()));
        const Outcome next = runTavimo({QStringLiteral("--quit-after-launch")}, user.environment(), {}, hangLimit);
        EXPECT_EQ(next.status, 0) << next.err.toStdString();
        const QStringList composites = compositesIn(user.recordings());
        ASSERT_EQ(composites.size(), 1);
        const nlohmann::json repaired
            = readJson(companion(user.recordings() + QLatin1Char('/') + composites.front(), "events.json"));
        ASSERT_TRUE(repaired.is_object()) << readFile(productionLog(user)).toStdString();
        // A stop that finished the composite before the last signal (a slow machine's stop gets
        // further between the signals) may have written its own event log after it, which the
        // repair keeps; otherwise the log is the repair's, which says the recording was cut short.
        if (run.err.contains(QStringLiteral("Recording file finalized successfully")))
            EXPECT_EQ(mediaEventTypes(repaired).back(), "recording_stopped");
        else
            EXPECT_EQ(repaired.value("recording_interrupted", false), true);
        EXPECT_FALSE(QFileInfo::exists(user.marker())) << "gone once the repair has written its log";
    }
}

// What ffmpeg says while decoding the whole file; empty when it decodes cleanly.
QByteArray decodeErrors(const QString& path)
{
    int status = -1;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                            QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    ffmpeg.waitForFinished(120000);
    status = ffmpeg.exitStatus() == QProcess::NormalExit ? ffmpeg.exitCode() : -1;
    const QByteArray err = ffmpeg.readAllStandardError();
    return status == 0 ? err : err + "exit status " + QByteArray::number(status);
}

TEST(FaultCases, AKilledRecordingIsRepairedWithEveryFeedByTheNextLaunch)
{
    // Each feed's file and the stream that tells how far it got.
    const std::vector<std::pair<const char*, const char*>> feeds{{"screen.mp4", "v:0"},      {"camera.mp4", "v:0"},
                                                                {"screen-alpha.mov", "v:0"}, {"mic.m4a", "a:0"},
                                                                {"system.m4a", "a:0"}};
    for (const bool inCountdown : {false, true}) {
        SCOPED_TRACE(inCountdown ? "killed during the countdown" : "killed while recording");
        const User user;
        std::map<std::string, nlohmann::json> settings{{"cameraOverlayEnabled", true},
                                                       {"includeMicrophone", true},
                                                       {"includeAudio", true},
                                                       {"recordingQuality", "720p"}};
        if (!inCountdown)
            settings["countdownDuration"] = "off";
        user.saveSettings(settings);
        const QString log = productionLog(user);
        bool killed = false;
        const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("120")}, user.environment(),
                                      [&](QProcess& p) {
                                          if (killed)
                                              return;
                                          const QStringList composites = compositesIn(user.recordings());
                                          if (composites.isEmpty() || !QFileInfo::exists(user.marker()))
                                              return;
                                          if (!inCountdown) {
                                              // Several fragments in: each feed has some on disk too.
                                              const QString composite = user.recordings() + QLatin1Char('/') + composites.front();
                                              if (readFile(composite).count("moof") < 9)
                                                  return;
                                          } else if (readFile(log).contains("] started rec:")) {
                                              return;  // too late; the check below says so
                                          }
                                          ::kill(pid_t(p.processId()), SIGKILL);
                                          killed = true;
                                      },
                                      hangLimit);
        ASSERT_TRUE(killed) << run.err.toStdString();
        ASSERT_EQ(run.status, -1);
        if (inCountdown) {
            ASSERT_FALSE(readFile(log).contains("] started rec:")) << "killed before the recording started";
        }

        // What each file held when the process died. The feeds give way to the composite on a busy
        // machine, so how far each got depends on the CPU it was given; each has its first fragment.
        std::map<std::string, double> atKill;
        if (!inCountdown) {
            const QStringList composites = compositesIn(user.recordings());
            ASSERT_EQ(composites.size(), 1);
            const QString composite = user.recordings() + QLatin1Char('/') + composites.front();
            atKill["composite"] = mediaEnd(composite, QStringLiteral("v:0"));
            for (const auto& [suffix, stream] : feeds) {
                atKill[suffix] = mediaEnd(companion(composite, suffix) + QStringLiteral(".partial"), QString::fromLatin1(stream));
                EXPECT_GT(atKill[suffix], 0) << suffix << " has no fragment on disk";
            }
        }

        const Outcome next = runTavimo({QStringLiteral("--quit-after-launch")}, user.environment(), {}, hangLimit);
        EXPECT_EQ(next.status, 0) << next.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(user.marker()));
        const QStringList left = recordingsIn(user.recordings());
        EXPECT_TRUE(left.filter(QStringLiteral(".partial")).isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
        if (inCountdown) {
            // Nothing was recorded: nothing for the library to list.
            EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
            continue;
        }
        const QStringList composites = compositesIn(user.recordings());
        ASSERT_EQ(composites.size(), 1);
        const QString composite = user.recordings() + QLatin1Char('/') + composites.front();
        EXPECT_GT(streamDuration(composite, QStringLiteral("v:0")), 2.0);
        EXPECT_EQ(decodeErrors(composite), QByteArray());
        // The repair keeps every whole sample each file had on disk, and makes up nothing: the
        // ends agree to a video frame and an audio packet. A composite a feed outran by over a
        // second is made again from the feeds: its picture then ends where the feed it shows does.
        const QRegularExpressionMatch rebuilt =
            QRegularExpression(QStringLiteral("— rebuilt from ([^,\\n]+)")).match(QString::fromUtf8(readFile(log)));
        const std::string shown = rebuilt.hasMatch() ? rebuilt.captured(1).trimmed().toStdString() : "composite";
        EXPECT_NEAR(mediaEnd(composite, QStringLiteral("v:0")), atKill[shown], 0.1) << "the picture of " << shown;
        for (const auto& [suffix, stream] : feeds) {
            SCOPED_TRACE(suffix);
            const QString feed = companion(composite, suffix);
            EXPECT_EQ(decodeErrors(feed), QByteArray());
            EXPECT_NEAR(mediaEnd(feed, QString::fromLatin1(stream)), atKill[suffix], 0.1);
        }
    }
}

TEST(FaultCases, ARecordingInterruptedWhileAnEarlierOneIsRepairedIsRepairedToo)
{
    // A killed; B, the launch that repairs A, killed as soon as its own recording has its marker
    // (possibly before A's repair is done); C repairs whatever is left of both.
    const User user;
    user.saveSettings({{"countdownDuration", "off"},
                       {"cameraOverlayEnabled", true},
                       {"includeMicrophone", true},
                       {"includeAudio", true},
                       {"recordingQuality", "720p"}});
    QString first;
    const Outcome a = runTavimo({QStringLiteral("--record-for"), QStringLiteral("120")}, user.environment(),
                                [&](QProcess& p) {
                                    if (!first.isEmpty())
                                        return;
                                    const QStringList composites = compositesIn(user.recordings());
                                    if (composites.isEmpty()
                                        || readFile(user.recordings() + QLatin1Char('/') + composites.front()).count("moof") < 15)
                                        return;
                                    ::kill(pid_t(p.processId()), SIGKILL);
                                    first = composites.front();
                                },
                                hangLimit);
    ASSERT_FALSE(first.isEmpty()) << a.err.toStdString();
    bool killed = false;
    const Outcome b = runTavimo({QStringLiteral("--record-for"), QStringLiteral("120")}, user.environment(),
                                [&](QProcess& p) {
                                    const QByteArray marker = readFile(user.marker());
                                    if (killed || !marker.contains("compositePath") || marker.contains(first.toUtf8()))
                                        return;
                                    ::kill(pid_t(p.processId()), SIGKILL);
                                    killed = true;
                                },
                                hangLimit);
    ASSERT_TRUE(killed) << b.err.toStdString();
    const Outcome c = runTavimo({QStringLiteral("--quit-after-launch")}, user.environment(), {}, hangLimit);
    EXPECT_EQ(c.status, 0) << c.err.toStdString();
    // B may have been killed before its first fragment: then its repair removes it.
    const QStringList composites = compositesIn(user.recordings());
    EXPECT_TRUE(composites.contains(first)) << recordingsIn(user.recordings()).join(QLatin1Char(' ')).toStdString();
    for (const QString& name : composites) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(readJson(companion(user.recordings() + QLatin1Char('/') + name, "events.json")).is_object());
    }
    EXPECT_TRUE(recordingsIn(user.recordings()).filter(QStringLiteral(".partial")).isEmpty())
        << recordingsIn(user.recordings()).join(QLatin1Char(' ')).toStdString();
    const QStringList markers = QDir(QFileInfo(user.marker()).absolutePath()).entryList({QStringLiteral("recording-in-*")});
    EXPECT_TRUE(markers.isEmpty()) << markers.join(QLatin1Char(' ')).toStdString();
}

TEST(FaultCases, ACameraLostForGoodHidesTheBubbleAndEndsItsFeed)
{
    const User user;
    // The camera plays a short clip; once the recording runs the clip is deleted, so the restart
    // after its end cannot open it again.
    const QString clip = user.root.filePath(QStringLiteral("camera-clip.mp4"));
    QProcess make;
    make.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                          QStringLiteral("lavfi"), QStringLiteral("-i"),
                                          QStringLiteral("testsrc2=size=640x480:rate=30:duration=5"), clip});
    ASSERT_TRUE(make.waitForFinished(60000) && make.exitCode() == 0) << make.readAllStandardError().toStdString();
    user.saveSettings({{"countdownDuration", "off"},
                       {"cameraOverlayEnabled", true},
                       {"includeMicrophone", false},
                       {"includeAudio", false},
                       {"recordingQuality", "720p"}});
    QProcessEnvironment env = user.environment();
    env.insert(QStringLiteral("ORVEL_SYNTHETIC_CAMERA"), QStringLiteral("movie=%1,realtime").arg(clip));
    env.remove(QStringLiteral("JOURNAL_STREAM"));  // the camera's log line on standard error
    const QString log = productionLog(user);
    // How long the camera's restarts take before it is given up depends on the machine: the
    // recording is asked for far longer and stopped once its own media runs eight seconds past the
    // camera's runtime error (its one restart, half a second later, fails at once on the deleted
    // clip).
    std::optional<Outcome> stop;
    QString err;  // the program's standard error, read as it comes
    std::optional<double> mediaAtError;
    const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("300")}, env,
                                  [&](QProcess& p) {
                                      err += QString::fromLocal8Bit(p.readAllStandardError());
                                      if (stop)
                                          return;
                                      if (QFileInfo::exists(clip) && readFile(log).contains("] started rec:"))
                                          QFile::remove(clip);
                                      const QStringList composites = compositesIn(user.recordings());
                                      if (composites.isEmpty())
                                          return;
                                      const QString growing = user.recordings() + QLatin1Char('/') + composites.front();
                                      const double media = streamDuration(growing, QStringLiteral("v:0"));
                                      if (!mediaAtError) {
                                          if (err.contains(QStringLiteral("Camera session runtime error")))
                                              mediaAtError = media;
                                          return;
                                      }
                                      if (media < *mediaAtError + 8)
                                          return;
                                      stop = runTavimo({QStringLiteral("--stop-recording")}, user.environment(), {}, hangLimit);
                                  },
                                  hangLimit);
    err += run.err;
    ASSERT_TRUE(stop) << err.toStdString();
    EXPECT_EQ(stop->status, 0) << stop->err.toStdString();
    ASSERT_EQ(run.status, 0) << err.toStdString();
    const QString composite = run.out.trimmed();
    const nlohmann::json events = readJson(companion(composite, "events.json"));
    ASSERT_TRUE(events.is_object());
    std::optional<double> lostAt;
    for (const nlohmann::json& event : events["media_events"])
        if (event.value("type", "") == "camera_lost")
            lostAt = event.value("timing", -1.0);
    ASSERT_TRUE(lostAt) << events["media_events"].dump();
    const double recorded = streamDuration(composite, QStringLiteral("v:0"));
    EXPECT_LT(*lostAt, recorded - 2) << "the clip ends well before the recording";
    // The camera feed ends where the camera was lost, not with the recording.
    EXPECT_NEAR(streamDuration(companion(composite, "camera.mp4"), QStringLiteral("v:0")), *lostAt, 1.0);
    // The bubble is hidden there as turning the camera off hides it: a layout change with its fade.
    // From there on the layout timeline holds the screen alone: no entry keeps a camera slot.
    bool hidden = false;
    for (const nlohmann::json& layout : events["layout_timings"]) {
        const double at = layout.value("timing", -1.0);
        hidden = hidden || (std::abs(at - *lostAt) < 0.1 && layout["transition"].is_object());
        if (at < *lostAt - 0.1)
            continue;
        SCOPED_TRACE(layout.dump());
        EXPECT_EQ(layout.value("layout_type", ""), "RECORD_TILE_SECONDARY") << "the screen alone after the camera";
        for (const nlohmann::json& slot : layout["slots"])
            EXPECT_NE(slot.value("source", ""), "camera");
    }
    EXPECT_TRUE(hidden) << events["layout_timings"].dump();
}

TEST(FaultCases, AKillInTheFirstSecondsLeavesARepairableComposite)
{
    // Killed two and a half seconds after the start (or, on a machine too busy for that, as soon
    // as the first fragment is on disk), the next launch leaves the composite decodable.
    const User user;
    user.saveSettings({{"countdownDuration", "off"}, {"cameraOverlayEnabled", false}, {"recordingQuality", "720p"}});
    const QString log = productionLog(user);
    QElapsedTimer sinceStart;
    bool killed = false;
    const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("60")}, user.environment(),
                                  [&](QProcess& p) {
                                      if (killed)
                                          return;
                                      if (!sinceStart.isValid()) {
                                          if (readFile(log).contains("] started rec:"))
                                              sinceStart.start();
                                          return;
                                      }
                                      if (sinceStart.elapsed() < 2500)
                                          return;
                                      // A machine too busy to have cut the first fragment by now is
                                      // the benchmark's finding, not this test's: wait for it.
                                      const QStringList composites = compositesIn(user.recordings());
                                      if (composites.isEmpty()
                                          || !readFile(user.recordings() + QLatin1Char('/') + composites.front())
                                                  .contains("moof"))
                                          return;
                                      ::kill(pid_t(p.processId()), SIGKILL);
                                      killed = true;
                                  },
                                  hangLimit);
    ASSERT_TRUE(killed) << run.err.toStdString();

    const Outcome next = runTavimo({QStringLiteral("--quit-after-launch")}, user.environment(), {}, hangLimit);
    EXPECT_EQ(next.status, 0) << next.err.toStdString();
    const QStringList composites = compositesIn(user.recordings());
    ASSERT_EQ(composites.size(), 1) << recordingsIn(user.recordings()).join(QLatin1Char(' ')).toStdString();
    const QString composite = user.recordings() + QLatin1Char('/') + composites.front();
    EXPECT_EQ(decodeErrors(composite), QByteArray());
    // At least the first fragment (a quarter of a second); how close it comes to the kill is
    // measured by the whole-program benchmark, not judged here under a busy machine's timing.
    EXPECT_GE(streamDuration(composite, QStringLiteral("v:0")), 0.2);
}

// An X server of one test's own, so that killing it leaves the other tests' display alone.
class PrivateDisplay {
public:
    // Started again (up to three times) until a client reaches it: a server going away elsewhere
    // on a busy machine can take the socket of a new one sharing its number.
    explicit PrivateDisplay(const QString& folder)
        : m_numberFile(folder + QStringLiteral("/display-number"))
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            QFile::remove(m_numberFile);
            m_server.start(QStringLiteral("sh"),
                           {QStringLiteral("-c"),
                            QStringLiteral("exec Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset 3>\"$0\""),
                            m_numberFile});
            m_server.waitForStarted();
            if (waitUntil([&] { return !readFile(m_numberFile).trimmed().isEmpty(); }, std::chrono::seconds(20))
                && waitUntil([&] {
                       int status = -1;
                       runProgram(QStringLiteral("xdpyinfo"), {QStringLiteral("-display"), name()}, &status);
                       return status == 0;
                   }, std::chrono::seconds(10)))
                return;
            kill();
        }
    }
    ~PrivateDisplay() { kill(); }
    QString name() const { return QLatin1Char(':') + QString::fromLatin1(readFile(m_numberFile).trimmed()); }
    void kill()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }

private:
    QString m_numberFile;
    QProcess m_server;
};

TEST(FaultCases, TheDisplayGoingAwayEndsTheRecordingInOrderKeepingItsFiles)
{
    const User user;
    std::map<std::string, nlohmann::json> settings = quickRecording;
    settings["includeMicrophone"] = true;
    user.saveSettings(settings);
    bool killed = false;
    Outcome run;
    // A display another server's end took from under the program before it connected (its
    // start fails at once, saying so) is the machine's, not the program's: started anew.
    for (int attempt = 0; attempt < 3; ++attempt) {
        PrivateDisplay display(user.root.path());
        ASSERT_NE(display.name(), QStringLiteral(":"));
        QProcessEnvironment env = user.environment();
        env.insert(QStringLiteral("DISPLAY"), display.name());
        run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("120")}, env,
                        [&](QProcess&) {
                            const QStringList composites = compositesIn(user.recordings());
                            if (killed || composites.isEmpty()
                                || readFile(user.recordings() + QLatin1Char('/') + composites.front()).count("moof") < 7)
                                return;
                            display.kill();
                            killed = true;
                        },
                        hangLimit);
        if (killed || !run.err.contains(QStringLiteral("could not connect to display"))
            || !compositesIn(user.recordings()).isEmpty())
            break;
        std::fprintf(stderr, "the private display %s could not be reached at the start; another one\n",
                     qPrintable(display.name()));
    }
    ASSERT_TRUE(killed) << "the recording ended before its display went away (status " << run.status
                        << "): " << run.err.right(3000).toStdString();
    EXPECT_EQ(run.status, 1) << "no crash, no hang: " << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("what was recorded is kept"))) << run.err.toStdString();
    const QStringList composites = compositesIn(user.recordings());
    ASSERT_EQ(composites.size(), 1);
    const QString composite = user.recordings() + QLatin1Char('/') + composites.front();
    // Named on standard output, as every other end of the command names what it kept.
    EXPECT_EQ(run.out.trimmed(), composite) << run.out.toStdString();
    EXPECT_GT(streamDuration(composite, QStringLiteral("v:0")), 1.0);
    EXPECT_EQ(decodeErrors(composite), QByteArray());
    // The feeds were finished before the process left.
    EXPECT_TRUE(recordingsIn(user.recordings()).filter(QStringLiteral(".partial")).isEmpty());
    for (const char* feed : {"screen.mp4", "mic.m4a"}) {
        SCOPED_TRACE(feed);
        EXPECT_EQ(decodeErrors(companion(composite, feed)), QByteArray());
        EXPECT_NEAR(streamDuration(companion(composite, feed), QStringLiteral("0")),
                    streamDuration(composite, QStringLiteral("v:0")), 1.5);
    }
    // Interrupted: the next launch writes its event log.
    const Outcome next = runTavimo({QStringLiteral("--quit-after-launch")}, user.environment(), {}, hangLimit);
    EXPECT_EQ(next.status, 0) << next.err.toStdString();
    EXPECT_EQ(readJson(companion(composite, "events.json")).value("recording_interrupted", false), true);
    EXPECT_FALSE(QFileInfo::exists(user.marker()));
}


// The program on a disk that misbehaves below the recordings folder (tests/faults/shim); empty
// when the shim cannot be preloaded (a sanitized build).
std::optional<QProcessEnvironment> onFaultyDisk(const User& user, const std::map<QString, QString>& faults)
{
#ifdef ORVEL_FAULT_SHIM
    QDir().mkpath(user.recordings());
    QProcessEnvironment env = user.environment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ORVEL_FAULT_SHIM));
    env.insert(QStringLiteral("ORVEL_FAULT_UNDER"), QFileInfo(user.recordings()).canonicalFilePath());
    for (const auto& [name, value] : faults)
        env.insert(name, value);
    return env;
#else
    (void)user;
    (void)faults;
    return std::nullopt;
#endif
}

TEST(FaultCases, AFailingSyncIsSaidAsSuchAndTheCompositeIsStillNamed)
{
    struct Case {
        const char* error;
        int status;
        const char* says;  // nothing: a file system that cannot sync loses nothing by it
    };
    for (const Case& c : {Case{"EIO", 1, "the disk did not confirm that it holds"}, Case{"EOPNOTSUPP", 0, nullptr}}) {
        SCOPED_TRACE(c.error);
        const User user;
        user.saveSettings(quickRecording);
        const std::optional<QProcessEnvironment> env = onFaultyDisk(user, {{QStringLiteral("ORVEL_FAULT_SYNC"), QString::fromLatin1(c.error)}});
        if (!env)
            GTEST_SKIP() << "a sanitized program cannot take the preloaded disk";
        const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("2")}, *env, {}, hangLimit);
        EXPECT_EQ(run.status, c.status) << run.err.toStdString();
        const QStringList composites = compositesIn(user.recordings());
        ASSERT_EQ(composites.size(), 1) << run.err.toStdString();
        const QString composite = user.recordings() + QLatin1Char('/') + composites.front();
        EXPECT_EQ(run.out.trimmed(), composite) << run.err.toStdString();
        if (c.says) {
            EXPECT_TRUE(run.err.contains(QString::fromLatin1(c.says))) << run.err.toStdString();
            EXPECT_TRUE(run.err.contains(QString::fromLocal8Bit(std::strerror(EIO)))) << run.err.toStdString();
        } else {
            EXPECT_FALSE(run.err.contains(QStringLiteral("did not confirm"))) << run.err.toStdString();
            EXPECT_FALSE(run.err.contains(QStringLiteral("Tavimo: "))) << "nothing said as a failure: " << run.err.toStdString();
        }
        EXPECT_FALSE(run.err.contains(QStringLiteral("without a composite"))) << run.err.toStdString();
        EXPECT_GT(streamDuration(composite, QStringLiteral("v:0")), 1.0);
        EXPECT_EQ(decodeErrors(composite), QByteArray());
        EXPECT_EQ(decodeErrors(companion(composite, "screen.mp4")), QByteArray());
        EXPECT_TRUE(readJson(companion(composite, "events.json")).is_object());
        EXPECT_FALSE(QFileInfo::exists(user.marker()));
    }
}

const std::map<std::string, nlohmann::json> everyFeed{{"countdownDuration", "off"},
                                                      {"cameraOverlayEnabled", true},
                                                      {"includeMicrophone", true},
                                                      {"includeAudio", true},
                                                      {"recordingQuality", "720p"}};

TEST(FaultCases, TheStopFinishesInTheFolderItOpenedWhereverThatWent)
{
    // Once the recording has a few fragments, its folder is moved away; in the second case a link
    // to another folder is put where it was. The stop must finish every file in the folder it
    // opened, write nothing through the link, and name the composite where it now is.
    struct Case {
        const char* name;
        bool linkInItsPlace;
    };
    for (const Case& c : {Case{"folder renamed", false}, Case{"folder swapped for a link", true}}) {
        SCOPED_TRACE(c.name);
        const User user;
        user.saveSettings(everyFeed);
        const QString moved = user.recordings() + QStringLiteral(" (moved)");
        const QString elsewhere = user.root.filePath(QStringLiteral("someone else's"));
        QDir().mkpath(elsewhere);
        QString name;
        const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("6")}, user.environment(),
                                      [&](QProcess&) {
                                          const QStringList composites = compositesIn(user.recordings());
                                          if (!name.isEmpty() || composites.isEmpty()
                                              || readFile(user.recordings() + QLatin1Char('/') + composites.front()).count("moof") < 5)
                                              return;
                                          name = composites.front();
                                          ASSERT_TRUE(QDir().rename(user.recordings(), moved));
                                          if (c.linkInItsPlace) {
                                              ASSERT_TRUE(QFile::link(elsewhere, user.recordings()));
                                          }
                                      },
                                      hangLimit);
        ASSERT_FALSE(name.isEmpty()) << run.err.toStdString();
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        const QString composite = moved + QLatin1Char('/') + name;
        EXPECT_EQ(run.out.trimmed(), composite);
        EXPECT_NEAR(streamDuration(composite, QStringLiteral("v:0")), 6.0, 0.5);
        EXPECT_EQ(decodeErrors(composite), QByteArray());
        const QStringList left = QDir(moved).entryList(QDir::Files);
        EXPECT_TRUE(left.filter(QStringLiteral(".partial")).isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(readJson(companion(composite, "events.json")).is_object()) << left.join(QLatin1Char(' ')).toStdString();
        for (const char* feed : {"screen.mp4", "camera.mp4", "mic.m4a"}) {
            SCOPED_TRACE(feed);
            EXPECT_EQ(decodeErrors(companion(composite, feed)), QByteArray());
        }
        EXPECT_TRUE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
            << "nothing written through the link";
        EXPECT_FALSE(QFileInfo::exists(user.marker()));
    }
}

TEST(FaultCases, TheRecordingSwitchesAnswerForAOneShotRecording)
{
    const User user;
    user.saveSettings(quickRecording);
    const QString log = productionLog(user);
    std::optional<Outcome> status;
    std::optional<Outcome> start;
    std::optional<Outcome> stop;
    // The three launches beside the recording take a minute under a sanitizer: the recording is
    // asked for far longer, and judged against the test's own clock at the stop's answer.
    QElapsedTimer sinceLaunch;
    sinceLaunch.start();
    double stoppedBy = 0;
    const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("180")}, user.environment(),
                                  [&](QProcess&) {
                                      if (stop)
                                          return;
                                      const QStringList composites = compositesIn(user.recordings());
                                      if (composites.isEmpty()
                                          || readFile(user.recordings() + QLatin1Char('/') + composites.front()).count("moof") < 5)
                                          return;
                                      status = runTavimo({QStringLiteral("--recording-status")}, user.environment(), {}, hangLimit);
                                      start = runTavimo({QStringLiteral("--start-recording")}, user.environment(), {}, hangLimit);
                                      stop = runTavimo({QStringLiteral("--stop-recording")}, user.environment(), {}, hangLimit);
                                      stoppedBy = sinceLaunch.elapsed() / 1000.0;
                                  },
                                  std::chrono::seconds(240));
    ASSERT_TRUE(stop) << run.err.toStdString();
    EXPECT_EQ(status->status, 0) << status->err.toStdString();
    EXPECT_TRUE(status->out.startsWith(QStringLiteral("recording"))) << status->out.toStdString();
    EXPECT_EQ(start->status, 1);
    EXPECT_TRUE(start->err.contains(QStringLiteral("one-shot recording"))) << start->err.toStdString();
    EXPECT_TRUE(start->err.contains(QStringLiteral("--stop-recording"))) << start->err.toStdString();
    EXPECT_EQ(stop->status, 0) << stop->err.toStdString();
    EXPECT_EQ(stop->out.trimmed(), QStringLiteral("Recording stopped."));
    // The one-shot recording ended the ordinary way, at the stop: no longer than the program had
    // run when the stop answered.
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("ended by itself"))) << run.err.toStdString();
    const QString composite = run.out.trimmed();
    EXPECT_LT(streamDuration(composite, QStringLiteral("v:0")), stoppedBy);
    EXPECT_EQ(mediaEventTypes(readJson(companion(composite, "events.json"))).back(), "recording_stopped");
    // Afterwards nothing records, and the switches say so.
    const Outcome after = runTavimo({QStringLiteral("--recording-status")}, user.environment(), {}, hangLimit);
    EXPECT_TRUE(after.out.startsWith(QStringLiteral("idle"))) << after.out.toStdString();
}

TEST(FaultCases, TheStopWatchdogJudgesWhatTheStopWritesNotHowLongItTakes)
{
    using namespace std::chrono_literals;
    const StopProgressWatch::Clock::time_point t0{};
    StopProgressWatch watch(120s, t0, {1000, 5});
    // A slow disk: a few bytes every minute, for ten minutes.
    for (int minute = 1; minute <= 10; ++minute)
        EXPECT_FALSE(watch.stuck(t0 + std::chrono::minutes(minute), {1000 + minute, 5})) << minute;
    // A file finished and its fragments removed: smaller, but work all the same.
    EXPECT_FALSE(watch.stuck(t0 + 11min, {900, 4}));
    // Then nothing more: stuck once the limit has passed without a change.
    EXPECT_FALSE(watch.stuck(t0 + 11min + 119s, {900, 4}));
    EXPECT_TRUE(watch.stuck(t0 + 11min + 120s, {900, 4}));
    // A file rewritten in place (its header moved to the front) for five minutes: the same size
    // and count all along, but the process writes, so the stop is not given up.
    StopProgressWatch rewrite(120s, t0, {100'000'000, 1, 0});
    for (int minute = 1; minute <= 5; ++minute)
        EXPECT_FALSE(rewrite.stuck(t0 + std::chrono::minutes(minute), {100'000'000, 1, minute * 60'000'000})) << minute;
    EXPECT_TRUE(rewrite.stuck(t0 + 7min, {100'000'000, 1, 300'000'000}));
}

TEST(FaultCases, ASlowDiskFinishesTheStopItsWatchdogWouldHaveEndedByTheClock)
{
    // Writes below the recordings folder crawl, so finishing the feeds takes several times the
    // stop watchdog's limit (shortened for the case from minutes to seconds): the stop still
    // writes all along, so it is let finish.
    // The limit leaves room for a busy machine's encoders, which may code for seconds at the stop
    // before the next bytes reach the disk; the disk is slow enough to outlast it all the same,
    // also when a busy machine's encoders made less to write.
    constexpr int quietLimit = 6;
    constexpr int seconds = 6;
    const User user;
    user.saveSettings(everyFeed);
    std::optional<QProcessEnvironment> env = onFaultyDisk(user, {{QStringLiteral("ORVEL_FAULT_WRITE_RATE"), QStringLiteral("250000")}});
    if (!env)
        GTEST_SKIP() << "a sanitized program cannot take the preloaded disk";
    env->insert(QStringLiteral("ORVEL_STOP_QUIET_LIMIT"), QString::number(quietLimit));
    const QString log = productionLog(user);
    QElapsedTimer sinceStart;
    const Outcome run = runTavimo({QStringLiteral("--record-for"), QString::number(seconds)}, *env,
                                  [&](QProcess&) {
                                      if (!sinceStart.isValid() && readFile(log).contains("] started rec:"))
                                          sinceStart.start();
                                  },
                                  hangLimit);
    ASSERT_TRUE(sinceStart.isValid()) << run.err.toStdString();
    const double finish = sinceStart.elapsed() / 1000.0 - seconds;
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_GT(finish, quietLimit + 1.0) << "the stop outlasted the limit, with a second to spare for its looks";
    const QString composite = run.out.trimmed();
    ASSERT_EQ(compositesIn(user.recordings()), QStringList{QFileInfo(composite).fileName()}) << run.err.toStdString();
    const double recorded = streamDuration(composite, QStringLiteral("v:0"));
    EXPECT_NEAR(recorded, seconds, 0.5);
    EXPECT_EQ(decodeErrors(composite), QByteArray());
    for (const auto& [feed, stream] : std::vector<std::pair<const char*, const char*>>{
             {"screen.mp4", "v:0"}, {"camera.mp4", "v:0"}, {"mic.m4a", "a:0"}, {"system.m4a", "a:0"}}) {
        SCOPED_TRACE(feed);
        EXPECT_EQ(decodeErrors(companion(composite, feed)), QByteArray());
        EXPECT_NEAR(streamDuration(companion(composite, feed), QString::fromLatin1(stream)), recorded, 1.0);
    }
    EXPECT_TRUE(readJson(companion(composite, "events.json")).is_object());
    EXPECT_TRUE(recordingsIn(user.recordings()).filter(QStringLiteral(".partial")).isEmpty())
        << recordingsIn(user.recordings()).join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(QFileInfo::exists(user.marker()));
}


// A fragmented file's header and its first fragment only, or nothing before that is whole.
QByteArray firstFragmentOf(const QByteArray& file)
{
    bool sawFragment = false;
    for (const Box& box : topLevelBoxes(file)) {
        sawFragment = sawFragment || box.type == "moof";
        if (sawFragment && box.type == "mdat")
            return box.offset + box.size <= uint64_t(file.size()) ? file.left(qsizetype(box.offset + box.size)) : QByteArray();
    }
    return {};
}

// The time of the last frame (or audio packet) of a stream, or -1.
double lastFrameTime(const QString& path, const QString& stream)
{
    const std::vector<ProbedFrame> frames = ffprobeFrames(path, stream);
    return frames.empty() ? -1 : frames.back().pts;
}

TEST(FaultCases, AKillSoonAfterTheStartLosesNoWholeFeed)
{
    // Killed soon after the program says the recording started (1.2 s, or as soon as every file's
    // first fragment is out on a machine too busy to have written them by then), the next launch
    // keeps every feed with at least that fragment, a quarter of a second. How soon the fragments
    // reach the disk is the benchmark's to measure (start>frag), not a wall-clock bound here.
    const User user;
    user.saveSettings(everyFeed);
    const std::vector<std::pair<const char*, const char*>> feeds{{"screen.mp4", "v:0"},      {"camera.mp4", "v:0"},
                                                                {"screen-alpha.mov", "v:0"}, {"mic.m4a", "a:0"},
                                                                {"system.m4a", "a:0"}};
    const QString log = productionLog(user);
    QElapsedTimer sinceStart;
    QString composite;
    const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("60")}, user.environment(),
                                  [&](QProcess& p) {
                                      if (!composite.isEmpty())
                                          return;
                                      if (!sinceStart.isValid()) {
                                          if (readFile(log).contains("] started rec:"))
                                              sinceStart.start();
                                          return;
                                      }
                                      const QStringList composites = compositesIn(user.recordings());
                                      if (sinceStart.elapsed() < 1200 || composites.isEmpty())
                                          return;
                                      const QString path = user.recordings() + QLatin1Char('/') + composites.front();
                                      std::vector<QByteArray> firsts;
                                      bool allOut = !firstFragmentOf(readFile(path)).isEmpty();
                                      for (const auto& [feed, stream] : feeds) {
                                          firsts.push_back(firstFragmentOf(readFile(companion(path, feed) + QStringLiteral(".partial"))));
                                          allOut = allOut && !firsts.back().isEmpty();
                                      }
                                      if (!allOut)
                                          return;
                                      ::kill(pid_t(p.processId()), SIGKILL);
                                      composite = path;
                                      for (size_t i = 0; i < feeds.size(); ++i)
                                          writeFile(user.root.filePath(QStringLiteral("first-") + QLatin1String(feeds[i].first)), firsts[i]);
                                  },
                                  hangLimit);
    ASSERT_FALSE(composite.isEmpty()) << run.err.toStdString();
    const Outcome next = runTavimo({QStringLiteral("--quit-after-launch")}, user.environment(), {}, hangLimit);
    EXPECT_EQ(next.status, 0) << next.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(user.marker()));
    EXPECT_TRUE(recordingsIn(user.recordings()).filter(QStringLiteral(".partial")).isEmpty())
        << recordingsIn(user.recordings()).join(QLatin1Char(' ')).toStdString();
    ASSERT_TRUE(QFileInfo::exists(composite)) << "the composite was not kept";
    EXPECT_EQ(decodeErrors(composite), QByteArray());
    EXPECT_GE(streamDuration(composite, QStringLiteral("v:0")), 0.2);
    for (const auto& [feed, stream] : feeds) {
        SCOPED_TRACE(feed);
        const QString path = companion(composite, feed);
        ASSERT_TRUE(QFileInfo::exists(path)) << "the feed was not kept";
        EXPECT_EQ(decodeErrors(path), QByteArray());
        const double firstEnds = lastFrameTime(user.root.filePath(QStringLiteral("first-") + QLatin1String(feed)), QString::fromLatin1(stream));
        EXPECT_GE(firstEnds, 0.0);
        EXPECT_LT(firstEnds, 0.25) << "the first fragment waited for media up to " << firstEnds << " s";
        // A fragment's sound still counts the encoder's priming samples (1024 at 48 kHz), which the
        // finished file's edit list takes off its times.
        const double priming = stream[0] == 'a' ? 1024.0 / 48000 : 0.0;
        EXPECT_GE(lastFrameTime(path, QString::fromLatin1(stream)), firstEnds - priming - 1e-3) << "the first fragment is kept";
    }
}

// Each track of a media file decoded whole: what ffmpeg says about the ones that fail, with their
// number; empty when every track decodes. A file without a track says so.
QString undecodableTracks(const QString& path)
{
    const nlohmann::json streams = ffprobeStreams(path);
    if (!streams.is_object() || !streams.contains("streams") || streams["streams"].empty())
        return QFileInfo(path).fileName() + QStringLiteral(": no track");
    QString problems;
    for (const nlohmann::json& stream : streams["streams"]) {
        const int index = stream.value("index", -1);
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                                QStringLiteral("-map"), QStringLiteral("0:%1").arg(index), QStringLiteral("-f"),
                                                QStringLiteral("null"), QStringLiteral("-")});
        ffmpeg.waitForFinished(120000);
        const int status = ffmpeg.exitStatus() == QProcess::NormalExit ? ffmpeg.exitCode() : -1;
        const QByteArray err = ffmpeg.readAllStandardError();
        if (status != 0 || !err.trimmed().isEmpty())
            problems += QStringLiteral("%1 track %2 (%3): %4 ")
                            .arg(QFileInfo(path).fileName())
                            .arg(index)
                            .arg(QString::fromStdString(stream.value("codec_type", std::string("?"))),
                                 QString::fromUtf8(err.trimmed().left(300)));
    }
    return problems;
}

// What a killed recording's folder holds once the next launch has repaired it: a composite, and
// every media file beside it decoding whole, each of its tracks.
void expectRepairedWhole(const User& user)
{
    const QStringList left = recordingsIn(user.recordings());
    ASSERT_EQ(compositesIn(user.recordings()).size(), 1) << "files left: " << left.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(left.filter(QStringLiteral(".partial")).isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
    for (const QString& name : left) {
        if (!name.endsWith(QLatin1String(".mp4")) && !name.endsWith(QLatin1String(".mov")) && !name.endsWith(QLatin1String(".m4a")))
            continue;
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(undecodableTracks(user.recordings() + QLatin1Char('/') + name), QString());
    }
    const QString composite = user.recordings() + QLatin1Char('/') + compositesIn(user.recordings()).front();
    EXPECT_GT(streamDuration(composite, QStringLiteral("v:0")), 0.0);
    EXPECT_TRUE(readJson(companion(composite, "events.json")).is_object());
    EXPECT_FALSE(QFileInfo::exists(user.marker()));
}

TEST(FaultCases, AKillBeforeTheCompositesFirstFragmentKeepsTheFeedsAsTheRecording)
{
    // On a busy machine the composite's first fragment can still be waiting for the disk when the
    // feeds hold seconds: here its writes after the header never finish. Killed then, the next
    // launch finds a composite holding its header only, and keeps the feeds as the recording: the
    // composite made again from them, not every file removed with it.
    const User user;
    user.saveSettings(everyFeed);
    const std::optional<QProcessEnvironment> env = onFaultyDisk(
        user, {{QStringLiteral("ORVEL_FAULT_STALL_SUFFIX"), QStringLiteral(".mp4")}, {QStringLiteral("ORVEL_FAULT_STALL_AFTER"), QStringLiteral("4096")}});
    if (!env)
        GTEST_SKIP() << "a sanitized program cannot take the preloaded disk";
    const std::vector<std::pair<const char*, const char*>> feeds{{"screen.mp4", "v:0"}, {"screen-alpha.mov", "v:0"},
                                                                {"camera.mp4", "v:0"}, {"mic.m4a", "a:0"},
                                                                {"system.m4a", "a:0"}};
    QString composite;
    const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("60")}, *env,
                                  [&](QProcess& p) {
                                      const QStringList composites = compositesIn(user.recordings());
                                      if (!composite.isEmpty() || composites.isEmpty())
                                          return;
                                      const QString path = user.recordings() + QLatin1Char('/') + composites.front();
                                      // Each feed's first fragment is out (the screen's frames
                                      // reach its feed through the composite's queue, held up
                                      // with it after that): killed before the held-up composite
                                      // gives up the recording as stalled.
                                      for (const auto& [feed, stream] : feeds)
                                          if (!readFile(companion(path, feed) + QStringLiteral(".partial")).contains("moof"))
                                              return;
                                      ::kill(pid_t(p.processId()), SIGKILL);
                                      composite = path;
                                  },
                                  hangLimit);
    ASSERT_FALSE(composite.isEmpty()) << run.err.toStdString();
    ASSERT_FALSE(readFile(composite).contains("moof")) << "the composite held its header only";
    std::map<std::string, double> atKill;
    for (const auto& [feed, stream] : feeds)
        atKill[feed] = mediaEnd(companion(composite, feed) + QStringLiteral(".partial"), QString::fromLatin1(stream));

    const Outcome next = runTavimo({QStringLiteral("--quit-after-launch")}, user.environment(), {}, hangLimit);
    EXPECT_EQ(next.status, 0) << next.err.toStdString();
    expectRepairedWhole(user);
    if (HasFatalFailure())
        return;
    for (const auto& [feed, stream] : feeds) {
        SCOPED_TRACE(feed);
        EXPECT_NEAR(mediaEnd(companion(composite, feed), QString::fromLatin1(stream)), atKill[feed], 0.1) << "the feed is kept whole";
    }
    // The composite shows the screen's pictures, from whichever of its feeds holds more (the H.264
    // one when they end together), and says the microphone's sound and the computer's, mixed as
    // the composite mixes them, to the end of the longer, with the camera's bubble drawn over the
    // screen as the recording had it. Near a tenth either screen feed is right: the feeds' ends
    // move by a few hundredths when they are finished.
    const bool fromAlpha = atKill["screen-alpha.mov"] > atKill["screen.mp4"] + 0.1;
    EXPECT_NEAR(mediaEnd(composite, QStringLiteral("v:0")), std::max(atKill["screen.mp4"], atKill["screen-alpha.mov"]), 0.1);
    const QByteArray log = readFile(productionLog(user));
    const QByteArray picture = fromAlpha ? "rebuilt from screen-alpha.mov, " : "rebuilt from screen.mp4, ";
    EXPECT_TRUE(log.contains(picture + "camera.mp4, mic.m4a, system.m4a")) << log.right(2000).toStdString();
    EXPECT_NEAR(mediaEnd(composite, QStringLiteral("a:0")), std::max(atKill["system.m4a"], atKill["mic.m4a"]), 0.1);
    const nlohmann::json events = readJson(companion(composite, "events.json"));
    ASSERT_TRUE(events.is_object());
    EXPECT_EQ(events.value("recording_interrupted", false), true);
}

TEST(FaultCases, KillsAtVariedMomentsLeaveEveryTrackDecodableAndTheRecordingKept)
{
    // Killed at moments from a second after the start on: whatever each file had on disk, the
    // next launch keeps a recording whose every track decodes. (The same, twenty times on a
    // machine made busy on every core, is run by hand: too long for the suite.)
    for (const int afterMs : {1000, 1700, 2600}) {
        SCOPED_TRACE(afterMs);
        const User user;
        user.saveSettings(everyFeed);
        const QString log = productionLog(user);
        QElapsedTimer sinceStart;
        bool killed = false;
        const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("60")}, user.environment(),
                                      [&](QProcess& p) {
                                          if (killed)
                                              return;
                                          if (!sinceStart.isValid()) {
                                              if (readFile(log).contains("] started rec:"))
                                                  sinceStart.start();
                                              return;
                                          }
                                          if (sinceStart.elapsed() < afterMs)
                                              return;
                                          ::kill(pid_t(p.processId()), SIGKILL);
                                          killed = true;
                                      },
                                      hangLimit);
        ASSERT_TRUE(killed) << run.err.toStdString();
        const Outcome next = runTavimo({QStringLiteral("--quit-after-launch")}, user.environment(), {}, hangLimit);
        EXPECT_EQ(next.status, 0) << next.err.toStdString();
        expectRepairedWhole(user);
    }
}

// Every feed on, and the recordings folder on a disk that refuses writes (ENOSPC, or `refusal`)
// from two megabytes in for `fullFor` seconds; none when the preloaded disk cannot be had.
std::optional<QProcessEnvironment> everyFeedOnADiskFullTwoMegabytesIn(const User& user, const QString& fullFor,
                                                                      const QString& refusal = QStringLiteral("ENOSPC"))
{
    user.saveSettings(everyFeed);
    return onFaultyDisk(user, {{QStringLiteral("ORVEL_FAULT_NOSPACE_AFTER"), QStringLiteral("2000000")},
                               {QStringLiteral("ORVEL_FAULT_NOSPACE_FOR"), fullFor},
                               {QStringLiteral("ORVEL_FAULT_REFUSE_WITH"), refusal}});
}

TEST(FaultCases, ADiskRefusingWritesForAMomentEndsNoFeed)
{
    // Two megabytes in, every write below the recordings folder is refused for a few seconds: the
    // disk is full, or read-only for a moment; then it takes writes again. The recording goes on,
    // every feed runs to its end with each of its tracks, and the stop writes its event log.
    for (const auto& [refusal, seconds] : {std::pair{"ENOSPC", "3"}, std::pair{"EROFS", "2"}}) {
        SCOPED_TRACE(refusal);
        const User user;
        const std::optional<QProcessEnvironment> env =
            everyFeedOnADiskFullTwoMegabytesIn(user, QString::fromLatin1(seconds), QString::fromLatin1(refusal));
        if (!env)
            GTEST_SKIP() << "a sanitized program cannot take the preloaded disk";
        const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("12")}, *env, {}, hangLimit);
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        const QString composite = run.out.trimmed();
        const double recorded = streamDuration(composite, QStringLiteral("v:0"));
        EXPECT_NEAR(recorded, 12.0, 0.5);
        EXPECT_EQ(decodeErrors(composite), QByteArray());
        for (const auto& [feed, stream] : std::vector<std::pair<const char*, const char*>>{{"screen.mp4", "v:0"},
                                                                                          {"camera.mp4", "v:0"},
                                                                                          {"camera.mp4", "a:0"},
                                                                                          {"mic.m4a", "a:0"},
                                                                                          {"system.m4a", "a:0"}}) {
            SCOPED_TRACE(std::string(feed) + " " + stream);
            EXPECT_EQ(undecodableTracks(companion(composite, feed)), QString());
            EXPECT_NEAR(streamDuration(companion(composite, feed), QString::fromLatin1(stream)), recorded, 1.0);
        }
        // The stop's own event log, not the stand-in a repair writes.
        const nlohmann::json events = readJson(companion(composite, "events.json"));
        ASSERT_TRUE(events.is_object());
        EXPECT_FALSE(events.value("recording_interrupted", false));
        EXPECT_FALSE(events["sources"].empty()) << events.dump();
        EXPECT_TRUE(QDir(user.recordings()).entryList({QStringLiteral("*.partial")}, QDir::Files).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(user.marker()));
    }
}

// The command's own lines (\"Tavimo: ...\"), where what it could not finish must say why: each
// \"could not be finished\" is followed by its cause, never by a pointer to the log.
QStringList commandLines(const QString& err)
{
    QStringList lines;
    for (const QString& line : err.split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("Tavimo: ")))
            lines << line;
    return lines;
}

void expectEachUnfinishedFileSaysWhy(const QString& err, const QString& cause)
{
    const QString said = commandLines(err).join(QLatin1Char('\n'));
    EXPECT_FALSE(said.contains(QStringLiteral("see the log"))) << said.toStdString();
    const QStringList parts = said.split(QStringLiteral("could not be finished"));
    for (qsizetype i = 1; i < parts.size(); ++i)
        EXPECT_TRUE(parts[i].startsWith(QStringLiteral(" because ") + cause)) << said.toStdString();
}

TEST(FaultCases, AFileSizeLimitStopsTheRecordingSayingSoAndKeepsWhatWasWritten)
{
    // Under `ulimit -f`, a file that reaches the limit was the end of the process: the signal's
    // default ended it silently with a 0-byte composite. The write is refused instead, waited out
    // as a full disk is, and the recording stops saying why, keeping what was written.
    const User user;
    user.saveSettings(everyFeed);
    const qint64 limit = 1500000;
    const Outcome run = runProcess(QStringLiteral("prlimit"),
                                   {QStringLiteral("--fsize=%1").arg(limit), tavimo(), QStringLiteral("--record-for"), QStringLiteral("60")},
                                   user.environment(), {}, hangLimit);
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("file size limit"))) << run.err.toStdString();
    expectEachUnfinishedFileSaysWhy(run.err, QStringLiteral("the file size limit (ulimit -f) was reached"));
    const QStringList composites = compositesIn(user.recordings());
    ASSERT_EQ(composites.size(), 1) << recordingsIn(user.recordings()).join(QLatin1Char(' ')).toStdString();
    const QString composite = user.recordings() + QLatin1Char('/') + composites.front();
    // What was kept is named on standard output, finished or left for the next launch.
    EXPECT_EQ(run.out.trimmed(), composite) << run.out.toStdString();
    EXPECT_LE(QFileInfo(composite).size(), limit);
    EXPECT_EQ(decodeErrors(composite), QByteArray());
    EXPECT_GT(streamDuration(composite, QStringLiteral("v:0")), 1.0);

    const Outcome next = runTavimo({QStringLiteral("--quit-after-launch")}, user.environment(), {}, hangLimit);
    EXPECT_EQ(next.status, 0) << next.err.toStdString();
    expectRepairedWhole(user);
}

TEST(FaultCases, ACameraOnlyRecordingStoppedWhileItsFileWaitsAtTheLimitSaysWhyAndWhatIsKept)
{
    // The camera alone, under `ulimit -f`: the composite meets the limit a few seconds in and its
    // fragments wait for room; the stop comes while they wait, so the failure is met by the stop
    // itself. What it says names the limit for every file it could not finish, and how much of
    // the recording's file the next launch has to finish.
    const User user;
    user.saveSettings({{"countdownDuration", "off"},
                       {"screenEnabled", false},
                       {"cameraOverlayEnabled", true},
                       {"includeMicrophone", true},
                       {"recordingQuality", "720p"}});
    const Outcome run = runProcess(QStringLiteral("prlimit"),
                                   {QStringLiteral("--fsize=1500000"), tavimo(), QStringLiteral("--record-for"), QStringLiteral("8")},
                                   user.environment(), {}, hangLimit);
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    expectEachUnfinishedFileSaysWhy(run.err, QStringLiteral("the file size limit (ulimit -f) was reached"));
    const QRegularExpressionMatch said =
        QRegularExpression(QStringLiteral("the recording's file could not be finished because the file size limit \\(ulimit -f\\) "
                                          "was reached; ([0-9.]+) s of it reached the disk, which the next launch finishes; "
                                          "the rest, to ([0-9.]+) s, is lost"))
            .match(run.err);
    ASSERT_TRUE(said.hasMatch()) << run.err.toStdString();
    const double kept = said.captured(1).toDouble();
    EXPECT_GT(kept, 0.5);
    EXPECT_LT(kept, said.captured(2).toDouble());
    const QStringList composites = compositesIn(user.recordings());
    ASSERT_EQ(composites.size(), 1) << recordingsIn(user.recordings()).join(QLatin1Char(' ')).toStdString();
    const QString composite = user.recordings() + QLatin1Char('/') + composites.front();
    EXPECT_NEAR(streamDuration(composite, QStringLiteral("v:0")), kept, 0.5) << "what is said to be on the disk";

    const Outcome next = runTavimo({QStringLiteral("--quit-after-launch")}, user.environment(), {}, hangLimit);
    EXPECT_EQ(next.status, 0) << next.err.toStdString();
    expectRepairedWhole(user);
    EXPECT_GE(streamDuration(composite, QStringLiteral("v:0")), kept - 0.5) << "the next launch kept less than was said";
}

// The time of a file's last video packet, or -1: without decoding it.
double lastPacketTime(const QString& path)
{
    const QList<QByteArray> times = runProgram(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                                          "packet=pts_time", "-of", "csv=p=0", path})
                                        .trimmed()
                                        .split('\n');
    double last = -1;
    for (const QByteArray& t : times) {
        bool ok = false;
        const double v = t.trimmed().toDouble(&ok);
        if (ok)
            last = std::max(last, v);
    }
    return last;
}

TEST(FaultCases, ADiskFullForGoodSaysWhatIsKeptAndWhatIsLost)
{
    // Seconds in, the disk stays full (or read-only): the composite gives up after its wait and
    // stops the recording, and each feed holds only the fragments that reached the disk before.
    // The exit says how much of each is kept and that the rest is lost, not that the next launch
    // finishes the feeds, and why each file could not be finished; what it says is kept is what
    // the next launch restores, and the composite it kept is named on standard output.
    //
    // The disk fills as a busy machine meets it: the alpha feed's encoder was starved for a
    // second, so the last picture of its last fragment on the disk is held there until the next
    // picture, a second later, which never reached the disk. The next launch keeps that picture
    // one frame long, and so must what is said to be kept.
    for (const auto& [refusal, state] : {std::pair{"ENOSPC", "full"}, std::pair{"EROFS", "read-only"}}) {
        SCOPED_TRACE(refusal);
        const User user;
        user.saveSettings(everyFeed);
        const QString filled = user.root.filePath(QStringLiteral("the-disk-is-full"));
        const std::optional<QProcessEnvironment> env =
            onFaultyDisk(user, {{QStringLiteral("ORVEL_FAULT_NOSPACE_WHEN"), filled},
                                {QStringLiteral("ORVEL_FAULT_NOSPACE_FOR"), QStringLiteral("100000")},
                                {QStringLiteral("ORVEL_FAULT_REFUSE_WITH"), QString::fromLatin1(refusal)}});
        if (!env)
            GTEST_SKIP() << "a sanitized program cannot take the preloaded disk";
        // Starved once the alpha feed has three fragments, for two and a half seconds, as often
        // as it takes; once a fragment that holds a picture so is its last, the disk is full.
        std::unique_ptr<Starver> starver;
        QElapsedTimer phase;
        int starved = 0;
        int fragmentsSeen = 0;
        bool met = false;
        QString alpha;
        const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("60")}, *env,
                                      [&](QProcess& p) {
                                          if (met)
                                              return;
                                          if (alpha.isEmpty()) {
                                              const QStringList found = QDir(user.recordings()).entryList(
                                                  {QStringLiteral("*.screen-alpha.mov.partial")}, QDir::Files);
                                              if (found.isEmpty())
                                                  return;
                                              alpha = user.recordings() + QLatin1Char('/') + found.front();
                                          }
                                          const int fragments = int(readFile(alpha).count("moof"));
                                          if (fragments < 3)
                                              return;
                                          if (!phase.isValid() || (!starver && phase.elapsed() > 3000)) {
                                              starver = std::make_unique<Starver>();
                                              phase.start();
                                          }
                                          if (starver) {
                                              for (const pid_t tid : threadsNamed(p.processId(), QStringLiteral("enc-alpha")))
                                                  starved += starver->starve(tid) ? 1 : 0;
                                              if (phase.elapsed() > 2500) {
                                                  starver.reset();
                                                  phase.start();
                                              }
                                              return;
                                          }
                                          if (fragments == fragmentsSeen)
                                              return;
                                          fragmentsSeen = fragments;
                                          // Full while the feed is looked at, so that no fragment
                                          // follows the one looked at; room again when it is not
                                          // the case (the waiting fragments then go out).
                                          writeFile(filled, "");
                                          met = ffprobeDuration(alpha) - lastPacketTime(alpha) > 0.4;
                                          if (!met)
                                              QFile::remove(filled);
                                      },
                                      hangLimit);
        starver.reset();
        ASSERT_GT(starved, 0) << "the alpha feed's encoder was not found";
        ASSERT_TRUE(met) << "the alpha feed never held a picture so: " << run.err.toStdString();
        // The case: the alpha feed's last fragment holds its last picture far past its time.
        const double declared = ffprobeDuration(alpha);
        const double lastPicture = lastPacketTime(alpha);
        ASSERT_GT(declared - lastPicture, 0.4) << "the alpha feed's last picture was not held (" << lastPicture << " s of "
                                                << declared << " s)";
        EXPECT_EQ(run.status, 1) << run.err.toStdString();
        const QString cause = QStringLiteral("the disk holding %1 is %2").arg(user.recordings(), QString::fromLatin1(state));
        expectEachUnfinishedFileSaysWhy(run.err, cause);
        EXPECT_TRUE(run.err.contains(QStringLiteral("could not be finished because ") + cause)) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains(QStringLiteral("the next launch finishes them"))) << run.err.toStdString();
        const QStringList composites = compositesIn(user.recordings());
        ASSERT_EQ(composites.size(), 1) << recordingsIn(user.recordings()).join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(run.out.trimmed(), user.recordings() + QLatin1Char('/') + composites.front()) << run.out.toStdString();
        const QRegularExpressionMatch said = QRegularExpression(
            QStringLiteral("Kept for the next launch to finish: (.*); the rest, to ([0-9.]+) s, never reached the disk and is lost"))
            .match(run.err);
        ASSERT_TRUE(said.hasMatch()) << run.err.toStdString();
        const double recorded = said.captured(2).toDouble();
        EXPECT_TRUE(QFileInfo::exists(user.marker()));

        const Outcome next = runTavimo({QStringLiteral("--quit-after-launch")}, user.environment(), {}, hangLimit);
        EXPECT_EQ(next.status, 0) << next.err.toStdString();
        QRegularExpressionMatchIterator kept =
            QRegularExpression(QStringLiteral("the first ([0-9.]+) s of ([^,;]+)")).globalMatch(said.captured(1));
        int feeds = 0;
        while (kept.hasNext()) {
            const QRegularExpressionMatch feed = kept.next();
            SCOPED_TRACE(feed.captured(2).toStdString());
            ++feeds;
            const double seconds = feed.captured(1).toDouble();
            EXPECT_LT(seconds, recorded - 1.5) << "the tail is lost";
            // The file's length, its longest track: a video feed that fell behind on a loaded machine
            // holds fewer pictures than sound. Said to a tenth of a second.
            EXPECT_NEAR(ffprobeDuration(user.recordings() + QLatin1Char('/') + feed.captured(2)), seconds, 0.2)
                << "restored as said";
        }
        EXPECT_GE(feeds, 1) << said.captured(1).toStdString();
        EXPECT_TRUE(said.captured(1).contains(QRegularExpression(QStringLiteral("the first [0-9.]+ s of [^,;]+\\.screen-alpha\\.mov"))))
            << said.captured(1).toStdString();
    }
}

TEST(FaultCases, TheShortestRecordingLastsAboutAsLongAsAsked)
{
    // Shorter than the closing fade: the stop's fade is shortened with it, not added to it. And
    // with the frame clock's first tick late, as a busy machine schedules its thread: the length
    // counts from the recording's first frame, so the end of a frame-long recording does not fall
    // before that frame and leave a file without a picture.
    struct Case {
        const char* what;
        int firstTickLateMs;
    };
    for (const Case c : {Case{"first tick on time", 0}, Case{"first tick 80 ms late", 80}}) {
        SCOPED_TRACE(c.what);
        const User user;
        user.saveSettings(quickRecording);
        QProcessEnvironment env = user.environment();
        if (c.firstTickLateMs > 0) {
            const std::optional<QProcessEnvironment> late =
                onFaultyDisk(user, {{QStringLiteral("ORVEL_FAULT_LATE_THREAD"), QStringLiteral("rvel.frameclock")},
                                    {QStringLiteral("ORVEL_FAULT_LATE_MS"), QString::number(c.firstTickLateMs)}});
            if (!late)
                continue;  // no preloaded shim in a sanitized build
            env = *late;
        }
        const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("0.034")}, env, {}, hangLimit);
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        const double recorded = streamDuration(run.out.trimmed(), QStringLiteral("v:0"));
        EXPECT_GT(recorded, 0.0) << run.out.toStdString() << run.err.toStdString();
        // The fade alone used to add 0.2 s and a frame; what remains is the main loop's lateness.
        EXPECT_LT(recorded, 0.22);
    }
}


TEST(FaultCases, AnUnreadableEventLogIsNotKeptAsTheEventLog)
{
    // A killed recording whose event log is cut short: the repair writes one in its place.
    const User user;
    user.saveSettings(quickRecording);
    QString composite;
    const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("60")}, user.environment(),
                                  [&](QProcess& p) {
                                      const QStringList composites = compositesIn(user.recordings());
                                      if (!composite.isEmpty() || composites.isEmpty()
                                          || readFile(user.recordings() + QLatin1Char('/') + composites.front()).count("moof") < 5)
                                          return;
                                      ::kill(pid_t(p.processId()), SIGKILL);
                                      composite = user.recordings() + QLatin1Char('/') + composites.front();
                                  },
                                  hangLimit);
    ASSERT_FALSE(composite.isEmpty()) << run.err.toStdString();
    writeFile(companion(composite, "events.json"), "{\"recording_duration\": 3.2, \"layout_tim");
    const Outcome next = runTavimo({QStringLiteral("--quit-after-launch")}, user.environment(), {}, hangLimit);
    EXPECT_EQ(next.status, 0) << next.err.toStdString();
    const nlohmann::json events = readJson(companion(composite, "events.json"));
    ASSERT_TRUE(events.is_object());
    EXPECT_EQ(events.value("recording_interrupted", false), true);
    EXPECT_EQ(readFile(companion(composite, "events.json.corrupt")), QByteArray("{\"recording_duration\": 3.2, \"layout_tim"));
    EXPECT_FALSE(QFileInfo::exists(user.marker()));
}

// The test display's size changed through RandR as a user's xrandr does; back to the size it had
// when it goes.
class ScreenResize {
public:
    ScreenResize() : m_output(connectedOutput()) {}
    ~ScreenResize()
    {
        if (m_changed)
            runProgram(QStringLiteral("xrandr"), {"--output", m_output, "--mode", "1920x1080"});
    }
    bool to1280x720()
    {
        // A mode the virtual server does not list by itself (it fails harmlessly when a run
        // before made it).
        runProgram(QStringLiteral("xrandr"),
                   {"--newmode", "stage720", "74.25", "1280", "1390", "1430", "1650", "720", "725", "730", "750"});
        runProgram(QStringLiteral("xrandr"), {"--addmode", m_output, "stage720"});
        int status = -1;
        runProgram(QStringLiteral("xrandr"), {"--output", m_output, "--mode", "stage720"}, &status);
        m_changed = true;
        return status == 0;
    }

private:
    static QString connectedOutput()
    {
        const QString listing = QString::fromUtf8(runProgram(QStringLiteral("xrandr"), {}));
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^(\\S+) connected"), QRegularExpression::MultilineOption).match(listing);
        return m.hasMatch() ? m.captured(1) : QStringLiteral("screen");
    }
    QString m_output;
    bool m_changed = false;
};

// A video's frame at a time.
QImage frameAt(const QString& media, double seconds)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("frame.png"));
    runProgram(QStringLiteral("ffmpeg"),
               {"-v", "error", "-y", "-ss", QString::number(seconds, 'f', 3), "-i", media, "-frames:v", "1", png});
    return QImage(png);
}

bool isRed(QRgb c) { return qRed(c) > 180 && qGreen(c) < 90 && qBlue(c) < 90; }

// The bounding box of the strongly red pixels of a frame.
QRect redBox(const QImage& frame)
{
    QRect box;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            if (isRed(frame.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

// The bounding box of what is not red inside a red square (its soft edge left out): the cursor
// drawn over it.
QRect holeIn(const QImage& frame, const QRect& square)
{
    QRect hole;
    const QRect inside = square.adjusted(3, 3, -3, -3);
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (!isRed(frame.pixel(x, y)))
                hole |= QRect(x, y, 1, 1);
    return hole;
}

TEST(FaultCases, AScreenResizedWhileRecordingIsFollowed)
{
    const User user;
    user.saveSettings(quickRecording);
    // A dark desktop, and a red square in the bottom right corner of the smaller screen the
    // display is switched to while recording, the pointer at its middle.
    const X11TestWindow desktop(QRect(0, 0, 1920, 1080), 0x203040);
    const X11TestWindow marker(QRect(1160, 600, 120, 120), 0xFF2020);
    runProgram(QStringLiteral("xdotool"), {"mousemove", "1220", "660"});
    ScreenResize screen;
    const QString log = productionLog(user);
    QElapsedTimer sinceStart;
    bool resized = false;
    // The smooth cursor's giving up is a debug trace: on for this run, for the failure message below.
    QProcessEnvironment env = user.environment();
    env.insert(QStringLiteral("ORVEL_LOG_DEBUG"), QStringLiteral("1"));
    const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("8")}, env,
                                  [&](QProcess&) {
                                      if (!sinceStart.isValid() && readFile(log).contains("] started rec:"))
                                          sinceStart.start();
                                      if (!resized && sinceStart.isValid() && sinceStart.elapsed() > 3000)
                                          resized = screen.to1280x720();
                                  },
                                  hangLimit);
    ASSERT_TRUE(resized) << "xrandr changed the test display's size";
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QString composite = run.out.trimmed();
    const double duration = streamDuration(composite, QStringLiteral("v:0"));
    ASSERT_GT(duration, 6.0);
    // Before: the square as a part of the whole 1920 x 1080 display. After: the 1280 x 720 screen
    // fills the same picture, so the square is half as large again, with its corner as far into
    // the picture's corner as the screen's.
    const QImage first = frameAt(composite, 1.0);
    const QImage last = frameAt(composite, duration - 0.4);
    // On a failure: the times of the frames judged (the first at or after the time asked for; a
    // slow run leaves gaps between frames) and whether the smooth cursor gave up, after which the
    // capture draws the system cursor.
    const std::vector<ProbedFrame> frames = ffprobeFrames(composite, QStringLiteral("v:0"));
    std::vector<double> judged;
    for (const double at : {1.0, duration - 0.4}) {
        double pts = -1;
        for (const ProbedFrame& f : frames)
            if (f.pts >= at - 1e-3 && (pts < 0 || f.pts < pts))
                pts = f.pts;
        judged.push_back(pts);
    }
    const QString gaveUp = QRegularExpression(QStringLiteral("Smooth cursor degraded \\(\\w+\\)")).match(run.err).captured(0);
    SCOPED_TRACE(QStringLiteral("frames at %1 s and %2 s; %3")
                     .arg(judged[0], 0, 'f', 3)
                     .arg(judged[1], 0, 'f', 3)
                     .arg(gaveUp.isEmpty() ? QStringLiteral("smooth cursor kept") : gaveUp)
                     .toStdString());
    const QRect before = redBox(first);
    const QRect after = redBox(last);
    ASSERT_FALSE(before.isEmpty());
    ASSERT_FALSE(after.isEmpty()) << "the square is still recorded after the change";
    // The cursor the recording draws stays on the square's middle, where the pointer is, on
    // either screen, and grows with the picture of the screen.
    std::vector<QRect> cursors;
    for (const auto& [frame, square] : {std::pair{first, before}, std::pair{last, after}}) {
        const QRect cursor = cursors.emplace_back(holeIn(frame, square));
        SCOPED_TRACE(QStringLiteral("square %1,%2 %3x%4, cursor %5,%6 %7x%8")
                         .arg(square.x()).arg(square.y()).arg(square.width()).arg(square.height())
                         .arg(cursor.x()).arg(cursor.y()).arg(cursor.width()).arg(cursor.height())
                         .toStdString());
        ASSERT_FALSE(cursor.isEmpty()) << "the cursor is drawn over the square";
        // Its hot spot (the tip of an arrow, the middle of a cross) on the square's middle.
        const QPoint middle = square.topLeft() + QPoint(square.width(), square.height()) / 2;
        EXPECT_TRUE(cursor.adjusted(-3, -3, 3, 3).contains(middle)) << "over the square's middle";
    }
    EXPECT_NEAR(double(cursors[1].height()) / cursors[0].height(), 1.5, 0.25)
        << "cursor " << cursors[0].height() << " px high before, " << cursors[1].height() << " after";
    EXPECT_NEAR(double(after.width()) / before.width(), 1.5, 0.12) << "before " << before.width() << " after " << after.width();
    EXPECT_NEAR(double(after.height()) / before.height(), 1.5, 0.12);
    EXPECT_GT(after.right(), before.right() + 100) << "the square moved towards the picture's corner";
    EXPECT_GT(after.bottom(), before.bottom() + 50);
    // The composite's size does not change with the screen's.
    const auto probe = streamOfType(ffprobeStreams(composite), "video");
    EXPECT_EQ(probe.value("width", 0), 1280);
    EXPECT_EQ(probe.value("height", 0), 720);
}

// ---- The library at a start, the user's videos folder, and what the program says ----

// `count` earlier recordings of ten files each (half of them uploaded, with a ledger and a media
// record) dated in 2020, and ten other files, in `folder`: a library built over years.
void fillEarlierRecordings(const QString& folder, int count)
{
    QDir().mkpath(folder);
    const QDateTime first(QDate(2020, 1, 1), QTime(9, 0));
    const QStringList common{QStringLiteral(".mp4"), QStringLiteral(".screen.mp4"), QStringLiteral(".camera.mp4"),
                             QStringLiteral(".mic-feed.m4a"), QStringLiteral(".system.m4a"), QStringLiteral(".events.json"),
                             QStringLiteral(".cursor-glyph.png"), QStringLiteral(".transcript.json")};
    for (int i = 0; i < count; ++i) {
        const QString base = folder + QStringLiteral("/Tavimo_Recording_")
            + first.addSecs(i * 3001LL).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"))
            + QStringLiteral("_%1").arg(i, 8, 16, QLatin1Char('0')).toUpper();
        const bool uploaded = i % 2 == 0;
        QStringList suffixes = common;
        suffixes << (uploaded ? QStringList{QStringLiteral(".upload.json"), QStringLiteral(".media.json")}
                              : QStringList{QStringLiteral(".screen-alpha.mov"), QStringLiteral(".mic.m4a")});
        for (const QString& suffix : suffixes) {
            QByteArray bytes;
            if (suffix == QLatin1String(".media.json"))
                bytes = QStringLiteral("{\"hashedId\":\"m%1\"}").arg(i).toUtf8();
            else if (suffix == QLatin1String(".upload.json"))
                bytes = QStringLiteral("{\"phase\":\"done\",\"compositeHashedId\":\"m%1\",\"linked\":true}").arg(i).toUtf8();
            else if (suffix.endsWith(QLatin1String(".json")))
                bytes = "{}";
            writeFile(base + suffix, bytes);
        }
    }
    for (int i = 0; i < 10; ++i)
        writeFile(folder + QStringLiteral("/notes-%1.txt").arg(i), "notes\n");
}

// The lines of an strace log (one call each) that name one of the earlier recordings' files.
QStringList callsOnEarlierRecordings(const QString& traceLog)
{
    QStringList calls;
    for (const QByteArray& line : readFile(traceLog).split('\n'))
        if (line.contains("Tavimo_Recording_2020-"))
            calls << QString::fromUtf8(line);
    return calls;
}

bool haveStrace() { return !QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty(); }

TEST(FaultCases, AStartTouchesNoneOfTheEarlierRecordings)
{
    // Ten thousand earlier recordings (100,010 files): a one-shot recording, and the tray
    // program's launch, open and look at none of their files. Only the free space and the marker
    // of an interrupted recording are what a start needs.
    if (!haveStrace())
        GTEST_SKIP() << "strace counts the calls";
    const User user;
    user.saveSettings(quickRecording);
    fillEarlierRecordings(user.recordings(), 10000);
    const QString trace = user.root.filePath(QStringLiteral("trace"));
    const QStringList traced{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"),
                             QStringLiteral("trace=%file,%stat"), QStringLiteral("-o"), trace, tavimo()};
    struct Case {
        const char* name;
        QStringList args;
    };
    for (const Case& c : {Case{"a one-shot recording", {QStringLiteral("--record-for"), QStringLiteral("1")}},
                          Case{"the tray program's launch", {QStringLiteral("--quit-after-launch")}}}) {
        SCOPED_TRACE(c.name);
        QFile::remove(trace);
        const Outcome run = runProcess(QStringLiteral("strace"), traced + c.args, user.environment(), {}, hangLimit);
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        ASSERT_TRUE(QFileInfo(trace).size() > 0);
        const QStringList calls = callsOnEarlierRecordings(trace);
        EXPECT_TRUE(calls.isEmpty()) << calls.size() << " calls, the first: " << calls.mid(0, 5).join('\n').toStdString();
    }
    EXPECT_EQ(compositesIn(user.recordings()).size(), 10001);
}

TEST(FaultCases, TheVideosFolderIsReadAsTheUserFoldersFileSpellsIt)
{
    // The desktop's list of user folders names the videos folder in double quotes, under $HOME or
    // absolute, with backslash escapes. What does not parse, or is not a valid absolute path,
    // leaves the recordings in ~/Videos.
    struct Case {
        const char* name;
        QByteArray line;
        QString videos;  // under the home folder
        bool fallsBack;
    };
    const std::vector<Case> cases{
        {"no closing quote", "XDG_VIDEOS_DIR=\"$HOME/Clips\n", QStringLiteral("Videos"), true},
        {"a Latin-1 byte", "XDG_VIDEOS_DIR=\"$HOME/Cl\xe9ps\"\n", QStringLiteral("Videos"), true},
        {"a relative path", "XDG_VIDEOS_DIR=\"Clips\"\n", QStringLiteral("Videos"), true},
        {"escaped quotes, backslash and dollar", "XDG_VIDEOS_DIR=\"$HOME/My \\\"Clips\\\" \\\\ \\$x\"\n",
         QStringLiteral("My \"Clips\" \\ $x"), false},
        {"the last of two lines, after a comment", "# written by hand\nXDG_VIDEOS_DIR=\"$HOME/Old\"\nXDG_VIDEOS_DIR=\"$HOME/Clips\"\n",
         QStringLiteral("Clips"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const User user;
        user.saveSettings(quickRecording);
        writeFile(user.config() + QStringLiteral("/user-dirs.dirs"), c.line);
        const QStringList before = QDir(user.home()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // In a working folder of its own, where a value taken for a relative path would land.
        const QString workingFolder = user.root.filePath(QStringLiteral("cwd"));
        QDir().mkpath(workingFolder);
        const Outcome run = runProcess(QStringLiteral("sh"),
                                       {QStringLiteral("-c"), QStringLiteral("cd \"$1\" && shift && exec \"$@\""), QStringLiteral("sh"),
                                        workingFolder, tavimo(), QStringLiteral("--record-for"), QStringLiteral("0.5")},
                                       user.environment(), {}, hangLimit);
        EXPECT_TRUE(QDir(workingFolder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        const QString folder = user.home() + QLatin1Char('/') + c.videos + QStringLiteral("/Tavimo Recordings");
        EXPECT_EQ(QFileInfo(run.out.trimmed()).absolutePath(), folder) << run.out.toStdString();
        EXPECT_EQ(compositesIn(folder).size(), 1);
        // Nothing made beside it: no folder named after a misread value.
        QStringList made = QDir(user.home()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        for (const QString& name : before)
            made.removeOne(name);
        made.removeOne(c.videos);
        EXPECT_TRUE(made.isEmpty()) << made.join(QLatin1Char('|')).toStdString();
        if (c.fallsBack)
            EXPECT_TRUE(run.err.contains(QStringLiteral("is not usable"))) << run.err.toStdString();
    }
}

TEST(FaultCases, ALinkArgumentsErrorEchoesNoCodeAndNoControlBytes)
{
    const User user;
    struct Case {
        const char* name;
        QStringList args;
    };
    const QString link = QStringLiteral("tavimo-orvel://oauth-callback?code=S3CRETC0DE\x1b[31m\x1b]0;title\x07");
    for (const Case& c : {Case{"a link beside --record-for", {QStringLiteral("--record-for"), QStringLiteral("1"), link}},
                          Case{"control bytes in a value", {QStringLiteral("--record-for"), QStringLiteral("x\x1b[2J\x9b" "1m")}}}) {
        SCOPED_TRACE(c.name);
        const Outcome run = runTavimo(c.args, user.environment(), {}, hangLimit);
        EXPECT_EQ(run.status, 2) << run.err.toStdString();
        EXPECT_FALSE(run.err.isEmpty());
        EXPECT_FALSE(run.err.contains(QStringLiteral("S3CRETC0DE"))) << run.err.toStdString();
        for (const QChar ch : run.err)
            EXPECT_TRUE(ch == QLatin1Char('\n') || ch.category() != QChar::Other_Control) << "U+" << std::hex << int(ch.unicode());
        EXPECT_TRUE(compositesIn(user.recordings()).isEmpty());
    }
}

TEST(FaultCases, ARecordingsFolderRemovedWhileRecordingIsSaidToBeRemoved)
{
    const User user;
    user.saveSettings(quickRecording);
    bool removed = false;
    const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("5")}, user.environment(),
                                  [&](QProcess&) {
                                      const QStringList composites = compositesIn(user.recordings());
                                      if (removed || composites.isEmpty()
                                          || readFile(user.recordings() + QLatin1Char('/') + composites.front()).count("moof") < 3)
                                          return;
                                      removed = QDir(user.recordings()).removeRecursively();
                                  },
                                  hangLimit);
    ASSERT_TRUE(removed) << run.err.toStdString();
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("the recordings folder %1 was removed during the recording").arg(user.recordings())))
        << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("could not be finished"))) << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(user.marker())) << "nothing is left for the next launch to finish";
}

TEST(FaultCases, ADiskThatFillsIsSaidWithWhenItFilledAndWhenTheRecordingEnded)
{
    // Two megabytes in, the disk stays full: the recording waits for room, then stops. The exit
    // says when the disk filled and when the recording ended, on the recording's own clock: the
    // end is the same instant the failure's own text names, and the disk filled where the kept
    // composite ends.
    const User user;
    const std::optional<QProcessEnvironment> env = everyFeedOnADiskFullTwoMegabytesIn(user, QStringLiteral("100000"));
    if (!env)
        GTEST_SKIP() << "a sanitized program cannot take the preloaded disk";
    const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("60")}, *env, {}, hangLimit);
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    const QRegularExpressionMatch ended =
        QRegularExpression(QStringLiteral("ended by itself at ([0-9.]+) s")).match(run.err);
    const QRegularExpressionMatch filled =
        QRegularExpression(QStringLiteral("is full, since ([0-9.]+) s into the recording; after waiting for room the "
                                          "recording was stopped at ([0-9.]+) s"))
            .match(run.err);
    const QRegularExpressionMatch lost = QRegularExpression(QStringLiteral("the rest, to ([0-9.]+) s,")).match(run.err);
    ASSERT_TRUE(ended.hasMatch() && filled.hasMatch() && lost.hasMatch()) << run.err.toStdString();
    const double end = ended.captured(1).toDouble();
    EXPECT_NEAR(lost.captured(1).toDouble(), end, 0.05) << run.err.toStdString();
    EXPECT_NEAR(filled.captured(2).toDouble(), end, 0.5) << run.err.toStdString();
    const double since = filled.captured(1).toDouble();
    EXPECT_LT(since, end - 1.0) << run.err.toStdString();
    const QStringList composites = compositesIn(user.recordings());
    ASSERT_EQ(composites.size(), 1);
    const double kept = ffprobeDuration(user.recordings() + QLatin1Char('/') + composites.front());
    EXPECT_NEAR(kept, since, 1.5) << "the composite ends about where the disk filled";
}

TEST(FaultCases, AStartRecordingClientWhoseProgramQuitSaysSo)
{
    // The tray program counts down a start that a second process asked for; it is killed before
    // the countdown ends. The asking process says the program quit, not the bus's words.
    const User user;
    user.saveSettings({{"countdownDuration", "fiveSeconds"},
                       {"hasCompletedOnboarding", true},
                       {"cameraOverlayEnabled", false},
                       {"includeMicrophone", false},
                       {"includeAudio", false},
                       {"recordingQuality", "720p"}});
    QProcess tray;
    tray.setProcessEnvironment(user.environment());
    tray.start(tavimo(), {});
    ASSERT_TRUE(tray.waitForStarted());
    // Running once it answers on the bus (with nothing running, the status is answered without it).
    ASSERT_TRUE(waitUntil([&] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(BundleInfo::bundleIdentifier()).value(); },
                          std::chrono::seconds(120)));
    bool killed = false;
    QByteArray said;
    const Outcome client = runTavimo({QStringLiteral("--start-recording")}, user.environment(),
                                     [&](QProcess&) {
                                         said += tray.readAllStandardError();
                                         if (killed || !said.contains("Starting recording process"))
                                             return;
                                         killed = true;
                                         tray.kill();
                                     },
                                     hangLimit);
    tray.waitForFinished(60000);
    ASSERT_TRUE(killed) << client.err.toStdString();
    EXPECT_EQ(client.status, 1) << client.err.toStdString();
    EXPECT_EQ(client.err.trimmed(), QStringLiteral("Tavimo: the running Tavimo quit before it answered"));
    EXPECT_FALSE(client.err.contains(QStringLiteral("recipient"))) << client.err.toStdString();
}

} // namespace
