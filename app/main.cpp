// Entry point of the Tavimo desktop recorder.

#include "CommandLine.h"
#include "LaunchEnvironment.h"
#include "OneShotRecording.h"
#include "TrayStartup.h"

#include "capture/OwnWindowSampler.h"
#include "capture/RecordingInterruptionMarker.h"
#include "capture/SignalHandler.h"
#include "core/BundleInfo.h"
#include "platform/SingleInstance.h"
#include "platform/dbus/SessionBusAhead.h"
#include "platform/x11/DisplayCheck.h"
#include "shell/AppDelegate.h"
#include "shell/FontPreloader.h"
#include "telemetry/ProductionLog.h"
#include "telemetry/crash/CrashReporterConfiguration.h"

#include <QApplication>
#include <QIcon>

#include <sys/prctl.h>

#include <csignal>

using namespace orvel;
using namespace orvel::app;

namespace {

// What must hold before the application object is made; the problem (said) leaves with status 1.
// A note on the user-folder list, if it was set aside, goes to the log once there is one.
std::optional<int> prepareSurroundings(const CommandLine& commandLine, std::optional<QString>* userDirsNote)
{
    if (const std::optional<QString> problem = ensureHomeFolder()) {
        printError(*problem);
        return 1;
    }
    *userDirsNote = setAsideUnusableUserDirsFile();
    if (*userDirsNote)
        printError(**userDirsNote);
    if (needsXDisplay(commandLine.platform)) {
        if (const std::optional<QString> problem = x11DisplayProblem()) {
            printError(*problem);
            return 1;
        }
    }
    return std::nullopt;
}

// One instance per user: a later launch hands its links to the running one and leaves. The
// status to leave with when another copy holds the lock.
std::optional<int> takeInstanceLock(SingleInstance& instance, const CommandLine& commandLine)
{
    if (instance.tryAcquire())
        return std::nullopt;
    if (!instance.failureReason().isEmpty()) {
        printError(instance.failureReason());
        return 1;
    }
    if (commandLine.recordSeconds || commandLine.intent) {
        printError(QStringLiteral("another Tavimo is running without its recording intents on the session bus"));
        return 1;
    }
    // A link goes to the running copy silently (it may carry a sign-in code), and so does a command
    // of the launcher's menu; a bare launch is the reopen. Nothing else is forwarded.
    const QStringList forwarded = commandLine.links + commandLine.menuCommands;
    if (forwarded.isEmpty() && isAnotherExecutable(instance.holderExecutable())) {
        // Another install of the program holds the lock: bring it forward, say so, and leave.
        instance.forwardToPrimary({});
        showAlreadyRunningAlert();
        return 0;
    }
    instance.forwardToPrimary(forwarded);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything opens a file or socket: a closed 0, 1 or 2 would be handed to the next
    // open (the X connection, a recording file) and the path printed into it.
    makeStandardDescriptorsValid();
    // A file at the size limit (ulimit -f) would end the process on the spot, with nothing said
    // and its files half written: the write fails with EFBIG instead, which the writers wait out
    // as they do a full disk, then stop the recording saying why.
    std::signal(SIGXFSZ, SIG_IGN);
    // No transparent huge pages for this process: the video encoder asks for them on each of its
    // large pictures, and a huge page is resident whole, so every picture was rounded up to whole
    // 2 MB pages: about 40 MB more at 1080p, for no CPU saving measurable here.
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);

    QCoreApplication::setApplicationName(QStringLiteral("Tavimo"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("tavimo.com"));
    QCoreApplication::setApplicationVersion(BundleInfo::shortVersion());

    const std::variant<CommandLine, int> parsed = parseCommandLine(argc, argv);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const CommandLine& commandLine = std::get<CommandLine>(parsed);

    std::optional<QString> userDirsNote;
    if (const std::optional<int> status = prepareSurroundings(commandLine, &userDirsNote))
        return *status;

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);  // a tray program outlives its windows
    // The screen capture's last gate knows the program's windows from here on.
    OwnWindowSampler::install();
    QApplication::setDesktopFileName(BundleInfo::bundleIdentifier());
    // Every window carries the program's own icon; the installed theme icon names the same picture.
    if (const std::optional<QString> icon = BundleInfo::resourceURL(QStringLiteral("tavimo"), QStringLiteral("svg")))
        QApplication::setWindowIcon(QIcon(*icon));

    // A running copy answers the recording switches (and --record-for) itself. Every copy holds
    // the instance lock while it runs, so a --record-for that takes it has no copy to ask: it
    // skips the bus round trip and connects to the bus on threads of its own while the launch goes
    // on.
    SingleInstance instance;
    const bool soleRecording = commandLine.recordSeconds && instance.tryAcquire();
    if (soleRecording)
        connectSessionBusesAhead();
    else if (const std::optional<int> status = forwardToRunningInstance(commandLine))
        return *status;
    if (commandLine.intent)
        if (const std::optional<int> status = answerWithoutRunningInstance(*commandLine.intent))
            return *status;

    // From here the log's own thread formats and writes lines: every way out of main waits for it,
    // or exit() would tear down the statics it formats with while it still works (a crash at
    // exit), and the lines logged last would be lost.
    struct LogFlushAtReturn {
        ~LogFlushAtReturn() { ProductionLog::shared().flush(); }
    } logFlushAtReturn;
    if (userDirsNote)
        ProductionLog::shared().log(QStringLiteral("App"), *userDirsNote);

    if (const std::optional<int> status = takeInstanceLock(instance, commandLine))
        return *status;

    if (commandLine.recordSeconds)
        startOneShotRecording(*commandLine.recordSeconds);
    else
        startTrayProgram(commandLine, instance);
    // After the delegate's start-up and the fonts, before the main loop runs: SIGTERM and SIGINT
    // take the orderly quit path, then the crash and error reporter starts (user = install
    // identifier) and the launch line is written.
    SignalHandler::shared().registerHandlers();
    CrashReporterConfiguration::startAtLaunch();

    const int status = QApplication::exec();
    // Work on the pool may not outlive the application object: a quit soon after the launch
    // (on a busy machine) crashed in the font preload, and cut the launch repair short.
    FontPreloader::waitForFinished();
    RecordingInterruptionMarker::waitForRecovery();
    if (AppDelegate* delegate = AppDelegate::sharedIfLaunched(); delegate && delegate->relaunchRequested()) {
        // The lock must be free before the new copy starts, or it would only hand over to us.
        instance.release();
        AppDelegate::relaunchProgram(QCoreApplication::applicationFilePath());
    }
    ProductionLog::shared().flush();
    return status;
}
