// Entry point of the Tavimo desktop recorder.

#include "capture/RecordingInterruptionMarker.h"
#include "capture/SignalHandler.h"
#include "core/BundleInfo.h"
#include "platform/Logger.h"
#include "platform/SingleInstance.h"
#include "telemetry/ProductionLog.h"
#include "telemetry/crash/CrashReporterConfiguration.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

using namespace orvel;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavimo"));
    QApplication::setOrganizationDomain(QStringLiteral("tavimo.com"));
    QApplication::setApplicationVersion(BundleInfo::shortVersion());
    QApplication::setQuitOnLastWindowClosed(false);  // a tray program outlives its windows

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Screen recorder"));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption quitAfterLaunch(QStringLiteral("quit-after-launch"),
                                       QStringLiteral("Start up completely, then quit (smoke check)."));
    QCommandLineOption resetOnboarding(QStringLiteral("reset-onboarding"),
                                       QStringLiteral("Show the first-run onboarding again."));
    // Passed by the autostart entry (XdgAutostartLoginItem), so a login launch keeps the panel hidden.
    QCommandLineOption launchedAtLogin(QStringLiteral("launched-at-login"),
                                       QStringLiteral("Started by the desktop session at login."));
    parser.addOption(quitAfterLaunch);
    parser.addOption(resetOnboarding);
    parser.addOption(launchedAtLogin);
    parser.process(app);

    // Crash and error reporter: start, user = install identifier, then the launch line.
    CrashReporterConfiguration::startAtLaunch();
    makeLogger(QStringLiteral("App")).info(QStringLiteral("launched %1 %2 (%3)")
                                               .arg(BundleInfo::bundleIdentifier(), BundleInfo::shortVersion(),
                                                    BundleInfo::buildNumber()));

    // SIGTERM and SIGINT take the orderly quit path from here on.
    SignalHandler::shared().registerHandlers();

    // One instance per user: a later launch hands its arguments to the running one and leaves.
    SingleInstance instance;
    if (!instance.tryAcquire()) {
        instance.forwardToPrimary(QCoreApplication::arguments().mid(1));
        return 0;
    }
    // A recording the previous run did not finish gets its minimal event log.
    RecordingInterruptionMarker::recoverIfNeeded();

    if (parser.isSet(quitAfterLaunch))
        QTimer::singleShot(0, &app, [] { QCoreApplication::quit(); });

    const int status = QApplication::exec();
    ProductionLog::shared().log(QStringLiteral("App"), QStringLiteral("quit status=%1").arg(status));
    ProductionLog::shared().flush();
    return status;
}
