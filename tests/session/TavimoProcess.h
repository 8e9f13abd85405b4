#pragma once

// The real executable as a user runs it: its own home, settings, data and videos folders, on the
// private display and audio daemon.

#include "capture/RecordingInterruptionMarker.h"
#include "core/BundleInfo.h"
#include "platform/UserDefaults.h"

#include "SessionStage.h"
#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>

namespace orvel::test {

inline QString tavimo()
{
    return qEnvironmentVariable("ORVEL_BINARY_DIR") + QStringLiteral("/bin/Tavimo");
}

// A user of the program: home, configuration, data and videos folders of its own.
struct User {
    QTemporaryDir root{QDir(scratchDir()).filePath(QStringLiteral("user-XXXXXX"))};
    QString home() const { return root.filePath(QStringLiteral("home")); }
    QString config() const { return root.filePath(QStringLiteral("config")); }
    QString data() const { return root.filePath(QStringLiteral("data")); }
    // Named through the XDG user-dirs file, as a desktop session does.
    QString videos() const { return home() + QStringLiteral("/Clips"); }
    QString recordings() const { return videos() + QStringLiteral("/Tavimo Recordings"); }
    QString marker() const
    {
        return data() + QLatin1Char('/') + BundleInfo::bundleIdentifier() + QLatin1Char('/')
            + QLatin1String(RecordingInterruptionMarker::fileName);
    }

    User()
    {
        for (const QString& dir : {home(), config(), data(), videos()})
            QDir().mkpath(dir);
        writeFile(config() + QStringLiteral("/user-dirs.dirs"), "XDG_VIDEOS_DIR=\"$HOME/Clips\"\n");
        // Past the first run, as the program's own switch for it works in debug builds only.
        saveSettings({{"hasCompletedOnboarding", true}});
    }

    // The saved settings the recording starts with.
    void saveSettings(const std::map<std::string, nlohmann::json>& values) const
    {
        UserDefaults defaults(config() + QLatin1Char('/') + BundleInfo::bundleIdentifier()
                              + QStringLiteral("/defaults.json"));
        for (const auto& [key, value] : values)
            defaults.set(key, value);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config());
        env.insert(QStringLiteral("XDG_DATA_HOME"), data());
        env.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
        env.remove(QStringLiteral("XDG_VIDEOS_DIR"));
        // The program as a user runs it: on the X display, not the tests' offscreen platform.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("ORVEL_SYNTHETIC_CAMERA"), syntheticCameraGraph);
        return env;
    }
};

struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

// Every thread's stack of a running process, through gdb when the machine has it: a program
// killed as stuck says where it was.
inline QString stacksOf(qint64 pid)
{
    const QString gdb = QStandardPaths::findExecutable(QStringLiteral("gdb"));
    if (gdb.isEmpty())
        return QStringLiteral("(no gdb to take the stuck program's stacks)");
    QProcess p;
    p.start(gdb, {QStringLiteral("-p"), QString::number(pid), QStringLiteral("-batch"), QStringLiteral("-ex"),
                  QStringLiteral("set pagination off"), QStringLiteral("-ex"), QStringLiteral("thread apply all bt")});
    if (!p.waitForFinished(120000))
        p.kill();
    return QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
}

// Runs a program to its end; `whileRunning` is called every 50 ms meanwhile. One still running
// after `limit` is killed and reads as status -1, as does one that a signal ended.
inline Outcome runProcess(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                          const std::function<void(QProcess&)>& whileRunning = {},
                          std::chrono::seconds limit = std::chrono::seconds(240))
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Outcome run;
    if (!p.waitForStarted())
        return run;
    const bool ended = waitUntil([&] {
        if (whileRunning)
            whileRunning(p);
        processEvents(std::chrono::milliseconds(50));
        return p.state() == QProcess::NotRunning;
    }, limit);
    QString stacks;
    if (!ended) {
        stacks = stacksOf(p.processId());
        p.kill();
        p.waitForFinished();
    }
    run.status = ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(p.readAllStandardError());
    if (!ended)
        run.err += QStringLiteral("\n---- killed after %1 s; its threads were at ----\n%2").arg(limit.count()).arg(stacks);
    return run;
}

inline Outcome runTavimo(const QStringList& args, const QProcessEnvironment& env,
                         const std::function<void(QProcess&)>& whileRunning = {},
                         std::chrono::seconds limit = std::chrono::seconds(240))
{
    return runProcess(tavimo(), args, env, whileRunning, limit);
}

} // namespace orvel::test
