#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <cstdio>

#include <algorithm>

namespace orvel::test {

namespace {

// Runs the event loop, asleep between events, until `duration` has passed.
void runEventLoopFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        // Sleeps in the event loop between checks: a waiting test must leave the CPU to the
        // threads it waits for.
        runEventLoopFor(std::min(std::chrono::milliseconds(5), std::chrono::milliseconds(deadline.remainingTime())));
    }
    return true;
}

void processEvents(std::chrono::milliseconds duration)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (duration > std::chrono::milliseconds(0))
        runEventLoopFor(duration);
}

QString scratchDir()
{
    return QString::fromLocal8Bit(qgetenv("ORVEL_TEST_SCRATCH"));
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

QByteArray runProgram(const QString& program, const QStringList& args, int* status, int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args);
    // A fork refused by a machine out of processes or memory is met again a moment later only
    // rarely: one more try, so a test fails on what the program did, not on being started.
    if (!p.waitForStarted(timeoutMs) && p.error() == QProcess::FailedToStart) {
        QThread::msleep(200);
        p.start(program, args);
    }
    const bool finished = p.waitForFinished(timeoutMs);
    if (!finished) {
        p.kill();
        p.waitForFinished();
    }
    const int code = finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (status)
        *status = code;
    // What a failing tool said goes to the test's output: a failure seen once under load can
    // then be told from the file it read.
    const QByteArray said = p.readAllStandardError().right(2000);
    if (code != 0 && (!finished || p.exitStatus() != QProcess::NormalExit || !said.trimmed().isEmpty()))
        fprintf(stderr, "runProgram: %s %s: %s (exit %d): %s\n", qPrintable(program), qPrintable(args.join(u' ')),
                finished ? "ended" : "timed out or failed to start", code, said.constData());
    return finished ? p.readAllStandardOutput() : QByteArray();
}

QString sourceDir()
{
    const QByteArray env = qgetenv("ORVEL_SOURCE_DIR");
    return env.isEmpty() ? QStringLiteral(ORVEL_TEST_DEFAULT_SOURCE_DIR) : QString::fromLocal8Bit(env);
}

} // namespace orvel::test
