/*
 * Passes URLs and paths to the desktop without keeping state. Showing a file is a chain of
 * fallbacks: a bus call to the file manager, then opening the containing folder through
 * openReporting, then the caller's failed callback. The later steps run from the event loop after
 * the first call has returned.
 */
#include "platform/desktop/DesktopWorkspace.h"

#include "platform/browser/BrowserLauncher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>

#include <qcoro/qcorotask.h>

namespace orvel {

bool DesktopWorkspace::open(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

QString DesktopWorkspace::fileURI(const QString& path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

void DesktopWorkspace::openReporting(const QUrl& url, QObject* context, std::function<void(bool opened)> done)
{
    QCoro::connect(BrowserLauncher::open(url), context, [done = std::move(done)](bool opened) {
        if (done)
            done(opened);
    });
}

void DesktopWorkspace::activateFileViewerSelecting(const QString& path, std::function<void()> failed)
{
    const QString folder = QFileInfo(path).absolutePath();
    // Captures copies, because it may run from the bus reply, long after this function's arguments
    // are gone.
    auto openFolder = [folder, failed] {
        openReporting(QUrl::fromLocalFile(folder), qApp, [failed](bool opened) {
            if (!opened && failed)
                failed();
        });
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << QStringList{fileURI(path)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
    // Any error reply, including a missing file manager or a timeout, leads to the folder
    // fallback. A successful reply ends the chain without telling the caller.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, openFolder] {
        if (QDBusPendingReply<> reply = *watcher; reply.isError())
            openFolder();
        watcher->deleteLater();
    });
}

} // namespace orvel
