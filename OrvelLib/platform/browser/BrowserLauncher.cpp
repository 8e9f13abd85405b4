#include "platform/browser/BrowserLauncher.h"

#include <QProcess>

#include <qcoro/qcoroprocess.h>

#include <memory>

namespace orvel {

QCoro::Task<bool> BrowserLauncher::open(const QUrl& url, int patienceMs)
{
    if (!url.isValid())
        co_return false;
    // The URL goes in as one argument; no shell sees it.
    auto process = std::make_unique<QProcess>();
    process->setProgram(QStringLiteral("xdg-open"));
    process->setArguments({QString::fromUtf8(url.toEncoded())});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    auto task = qCoro(*process);
    if (!co_await task.start())
        co_return false;
    if (!co_await task.waitForFinished(std::chrono::milliseconds(patienceMs))) {
        // Still running: leave it to finish on its own.
        QProcess* detached = process.release();
        QObject::connect(detached, &QProcess::finished, detached, &QObject::deleteLater);
        co_return true;
    }
    co_return process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
}

} // namespace orvel
