// Entry point of the Tavimo desktop recorder.

#include "onboarding/OnboardingManager.h"
#include "onboarding/OnboardingWindow.h"
#include "auth/OAuthManager.h"
#include "auth/TavimoAuthManager.h"
#include "capture/RecordingInterruptionMarker.h"
#include "capture/SignalHandler.h"
#include "core/AppMessages.h"
#include "core/BundleInfo.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "editor/EditorPanelRegistry.h"
#include "editor/RecordingEditorPanel.h"
#include "library/RecordingsWindow.h"
#include "recording/RecordingsLibraryHooks.h"
#include "overlays/RecordingToastManager.h"
#include "platform/Logger.h"
#include "platform/SingleInstance.h"
#include "platform/StateFile.h"
#include "platform/x11/X11Connection.h"
#include "recording/EditorSessionBridge.h"
#include "recording/RecordingManager.h"
#include "recording/SignInStartup.h"
#include "recording/TranscriptionAttemptTracker.h"
#include "recording/TranscriptionStartup.h"
#include "recording/UploadQueueStartup.h"
#include "shell/AppDelegate.h"
#include "shell/DiagnosticsExportCommand.h"
#include "shell/FontPreloader.h"
#include "shell/FontRegistrar.h"
#include "shell/RecordingIntentsService.h"
#include "settings/SettingsWindow.h"
#include "shell/RecordingOverlaysPresenter.h"
#include "telemetry/ProductionLog.h"
#include "telemetry/crash/CrashReporterConfiguration.h"
#include "upload/UploadManager.h"

#include <QApplication>
#include <QIcon>
#include <QClipboard>
#include <QGuiApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <sys/prctl.h>
#include <memory>
#include <optional>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvel;

namespace {

// --record-for: the command-line form of the start and stop intents.

// Longest recording the command accepts: the stop timer counts milliseconds in an int.
constexpr double maxRecordSeconds = double(INT_MAX / 1000);
// Shortest: one frame at the recording's 30 frames a second; less records nothing usable.
constexpr double minRecordSeconds = 1.0 / 30;
// How long a start (set-up, countdown, camera attempts) or a stop (finishing the composite and the
// feeds) may take before the command gives up; far beyond what either needs on a loaded machine.
constexpr std::chrono::seconds startLimit{90};
constexpr std::chrono::seconds stopLimit{120};
// How long the recording's upload and link copy may take before the command gives up on them.
constexpr std::chrono::seconds uploadLimit{600};
// Beyond twice the recorded time, which recognition on a loaded machine stays well inside.
constexpr std::chrono::seconds transcriptionLimit{60};
// How long a clipboard manager may take to take over the copied link.
constexpr std::chrono::seconds clipboardHandOverLimit{3};

void printLine(FILE* stream, const QString& text)
{
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

void printError(const QString& text)
{
    printLine(stderr, QStringLiteral("Tavimo: ") + text);
}

// Points each of the standard descriptors that is closed at /dev/null. Done in order, so each open
// takes the lowest free number, the one that is missing.
void makeStandardDescriptorsValid()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd)
            std::_Exit(1);  // nowhere to say why: stderr may be the one missing
    }
}

// Without HOME (a service, `env -i`) every per-user folder would land at the file system root;
// the password database's home takes its place, and without a usable one the program refuses.
std::optional<QString> ensureHomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::nullopt;
    const struct passwd* entry = ::getpwuid(::getuid());
    const QString fromPasswd = entry && entry->pw_dir ? QString::fromLocal8Bit(entry->pw_dir) : QString();
    if (fromPasswd.isEmpty() || !fromPasswd.startsWith(QLatin1Char('/')) || fromPasswd == QLatin1String("/"))
        return QStringLiteral("HOME is not set and the user has no home folder of its own; set HOME to one");
    struct stat st{};
    if (::stat(entry->pw_dir, &st) != 0 || !S_ISDIR(st.st_mode))
        return QStringLiteral("HOME is not set and the home folder %1 does not exist; set HOME to one").arg(fromPasswd);
    ::setenv("HOME", entry->pw_dir, 1);
    return std::nullopt;
}

// The post-recording editor, for the session's stop and the library's "Edit recording" alike:
// one panel per opening, registered with the tray program while it is open.
void installEditor()
{
    RecordingManager::shared().handOff().openEditor =
        [](const QString& composite, const std::optional<QString>& eventsURL, double duration, QSizeF canvas,
           const HandOffServices::EditorStart& start, std::function<void(const ReviewEditorEdits&)> apply,
           std::function<void()> discard) {
            RecordingEditorPanel::Opening opening;
            opening.videoURL = composite;
            opening.videoDuration = duration;
            opening.eventsURL = eventsURL;
            opening.canvasRect = RectD{0, 0, canvas.width(), canvas.height()};
            opening.initialClips = start.clips;
            opening.trimStart = start.trimStart;
            opening.trimEnd = start.trimEnd;

            RecordingEditorPanel::Callbacks callbacks;
            callbacks.onApplyEdits = EditorSessionBridge::applyHandler(apply);
            callbacks.onDiscard = discard;
            callbacks.startRecording = [] { (void)RecordingManager::shared().startRecording(); };
            callbacks.didClose = [composite](RecordingEditorPanel* panel) {
                if (AppDelegate* delegate = AppDelegate::sharedIfLaunched())
                    delegate->editorPanelDidClose(panel, composite);
                else
                    panel->deleteLater();
            };
            callbacks.renameRemote = [](const QString& url) { (void)UploadManager::shared().renameRemoteMedia(url); };

            RecordingEditorView::Services view = RecordingEditorView::Services::live();
            view.uploadRecording = [](const QString& url) { RecordingManager::uploadRecording(url); };
            view.openAccountSettings = [] {
                if (AppDelegate* delegate = AppDelegate::sharedIfLaunched())
                    delegate->showSettings(SettingsPage::tavimo);
            };
            auto* panel = new RecordingEditorPanel(opening, std::move(callbacks), RecordingEditorState::Services::live(),
                                                   std::move(view));
            panel->attachPreview();
            if (AppDelegate* delegate = AppDelegate::sharedIfLaunched())
                delegate->editorPanelDidOpen(panel, composite);
            panel->showCentered();
        };
}

// The desktop's list of user folders is read by the toolkit with a blocking open: a FIFO there
// would hold the launch for ever. Anything but a regular file (a link to one is fine) is set aside
// as the program's own state files are; the note says so, for the log.
std::optional<QString> setAsideUnusableUserDirsFile()
{
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString config = configured.startsWith(QLatin1Char('/')) ? configured
                                                                   : qEnvironmentVariable("HOME") + QStringLiteral("/.config");
    const QString path = config + QStringLiteral("/user-dirs.dirs");
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode))
        return std::nullopt;
    const bool moved = StateFile::setAside(path, QStringLiteral(".corrupt"));
    return moved ? QStringLiteral("the list of user folders is not a regular file; set aside as %1.corrupt").arg(path)
                 : QStringLiteral("the list of user folders is not a regular file and could not be moved: %1").arg(path);
}

// The X platform (the default) needs a display before the application object is made.
bool needsXDisplay(const QString& platformArgument)
{
    const QByteArray platform = platformArgument.isEmpty() ? qgetenv("QT_QPA_PLATFORM") : platformArgument.toLocal8Bit();
    return platform.isEmpty() || platform.startsWith("xcb");
}

// The toolkit's own options (read from argv by the application object); the parser below would
// take "-platform" for seven one-letter options. Those that take a value take the next argument.
const QStringList toolkitOptionsWithValue{
    QStringLiteral("platform"),   QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
    QStringLiteral("plugin"),     QStringLiteral("display"),            QStringLiteral("qwindowgeometry"),
    QStringLiteral("qwindowicon"), QStringLiteral("qwindowtitle"),      QStringLiteral("style"),
    QStringLiteral("stylesheet"), QStringLiteral("session"),            QStringLiteral("name"),
    QStringLiteral("title"),      QStringLiteral("geometry")};
const QStringList toolkitFlags{QStringLiteral("reverse"), QStringLiteral("nograb"), QStringLiteral("dograb"),
                               QStringLiteral("sync"), QStringLiteral("widgetcount")};

// The arguments without the toolkit's options; `platform` gets the value of "-platform", if given.
QStringList withoutToolkitOptions(const QStringList& arguments, QString* platform)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--")) {
            kept << arguments.mid(i);
            break;
        }
        if (i == 0 || !argument.startsWith(QLatin1Char('-'))) {
            kept << argument;
            continue;
        }
        // One dash, as the toolkit spells them; two are taken as well, as it does.
        const QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        if (toolkitFlags.contains(name))
            continue;
        if (!toolkitOptionsWithValue.contains(name)) {
            kept << argument;
            continue;
        }
        const QString value = i + 1 < arguments.size() ? arguments[++i] : QString();
        if (name == QLatin1String("platform"))
            *platform = value;
    }
    return kept;
}

std::optional<double> parseSeconds(const QString& text)
{
    bool ok = false;
    const double seconds = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < minRecordSeconds || seconds > maxRecordSeconds)
        return std::nullopt;
    return seconds;
}

// A recording's output URL as a local path (the session hands out paths; a file URL is accepted).
QString localPath(const QString& url)
{
    const QUrl parsed(url);
    return parsed.isLocalFile() ? parsed.toLocalFile() : url;
}

QString startFailureText(const std::optional<RecordingStartFailure>& failure, const std::optional<QString>& reason,
                         const std::optional<StorageWarning>& storage)
{
    QString text;
    switch (failure.value_or(RecordingStartFailure::screenCaptureFailed)) {
    case RecordingStartFailure::blockedByStorage:
        if (storage)
            return storage->message();
        return QStringLiteral("There isn't enough free disk space to start recording. Free up space and try again.");
    case RecordingStartFailure::screenPermissionBroken:
        text = errorDescription(RecordingError::screenPermissionBroken);
        break;
    case RecordingStartFailure::screenCaptureFailed:
        text = failure ? errorDescription(RecordingError::screenCaptureUnavailable)
                       : QStringLiteral("The recording couldn't start.");
        break;
    }
    if (reason && !reason->isEmpty())
        text += QStringLiteral(" (%1)").arg(*reason);
    return text + QStringLiteral(" Details are in %1.")
                      .arg(ProductionLog::shared().directory() + QLatin1Char('/')
                           + QLatin1String(ProductionLog::currentFileName));
}

// Gives up on a start or stop that never ends: the session's own objects may be stuck, so the
// process leaves without running static destructors that could wait on them.
[[noreturn]] void abandon(const QString& text)
{
    printError(text);
    ProductionLog::shared().log(QStringLiteral("App"), QStringLiteral("record-for abandoned: %1").arg(text));
    ProductionLog::shared().flush();
    std::_Exit(1);
}

// Starts a recording with the saved settings, lets it run for `duration` from the moment it
// really records (after any countdown), stops it the ordinary way and prints the composite's path.
// The result is the process status.
QCoro::Task<int> recordFor(std::chrono::milliseconds duration)
{
    RecordingManager& manager = RecordingManager::shared();
    MessageCenter& center = MessageCenter::defaultCenter();

    // Everything that can end a wait pokes this timer; the waits test their own conditions, so a
    // poke that finds nothing changed is harmless. Shared, because a signal may arrive after this
    // frame is gone.
    struct Wake {
        QTimer poke;
        bool interrupted = false;
    };
    const auto wake = std::make_shared<Wake>();
    wake->poke.setSingleShot(true);
    wake->poke.setInterval(0);
    auto wait = [wake]() -> QCoro::Task<> { co_await qCoro(&wake->poke, &QTimer::timeout); };

    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire up to 5 % early
    bool deadlinePassed = false;
    QObject::connect(&deadline, &QTimer::timeout, [&] {
        deadlinePassed = true;
        wake->poke.start();
    });

    QElapsedTimer recorded;
    std::optional<RecordingDidStop> stopped;
    std::optional<QString> captureFailureReason;
    const MessageObservation startObservation(center.observe<RecordingDidStart>([&](const RecordingDidStart&) {
        recorded.start();
        deadline.start(RecordingManager::stopRequestAfter(duration));
    }));
    const MessageObservation stopObservation(center.observe<RecordingDidStop>([&](const RecordingDidStop& message) {
        stopped = message;
        wake->poke.start();
    }));
    std::optional<StorageWarning> storageBlock;
    const MessageObservation storageObservation(
        center.observe<RecordingBlockedByStorage>([&](const RecordingBlockedByStorage& message) {
            storageBlock = message.warning;
        }));
    const MessageObservation failureObservation(
        center.observe<RecordingStartCaptureFailed>([&](const RecordingStartCaptureFailed& message) {
            captureFailureReason = message.reason;
        }));

    // SIGINT or SIGTERM ends the recording early through the same stop, so the files are whole.
    SignalHandler::shared().setTerminateRequestHandler([weak = std::weak_ptr<Wake>(wake)] {
        const auto w = weak.lock();
        if (!w) {
            QCoreApplication::quit();
            return;
        }
        w->interrupted = true;
        RecordingManager::shared().cancelPendingStart();
        w->poke.start();
    });

    QTimer startWatchdog;
    startWatchdog.setSingleShot(true);
    QObject::connect(&startWatchdog, &QTimer::timeout, [&manager] {
        manager.cancelPendingStart();
        abandon(QStringLiteral("the recording did not start within %1 s").arg(startLimit.count()));
    });
    startWatchdog.start(startLimit);
    co_await manager.startRecording();
    startWatchdog.stop();

    if (!manager.isRecording()) {
        if (wake->interrupted)
            printError(QStringLiteral("interrupted before the recording started"));
        else
            printError(QStringLiteral("the recording did not start: ")
                       + startFailureText(manager.lastStartFailure(), captureFailureReason, storageBlock));
        co_return 1;
    }
    if (!deadline.isActive() && !deadlinePassed) {
        // Started without the announcement reaching us first: count from now.
        recorded.start();
        deadline.start(RecordingManager::stopRequestAfter(duration));
    }

    while (!deadlinePassed && !stopped && !wake->interrupted)
        co_await wait();

    QTimer stopWatchdog;
    stopWatchdog.setSingleShot(true);
    QObject::connect(&stopWatchdog, &QTimer::timeout,
                     [] { abandon(QStringLiteral("the recording did not stop within %1 s").arg(stopLimit.count())); });
    stopWatchdog.start(stopLimit);
    if (!stopped && manager.isRecording())
        co_await manager.stopRecording();
    // A stop that was already under way (the session's own) ends with its message.
    while (!stopped)
        co_await wait();
    stopWatchdog.stop();

    const double seconds = recorded.isValid() ? recorded.elapsed() / 1000.0 : 0;
    if (!deadlinePassed && !wake->interrupted)
        printError(QStringLiteral("the recording ended by itself after %1 s").arg(seconds, 0, 'f', 1));
    if (const std::optional<QString> failure = manager.lastRecordingFailure()) {
        printError(*failure);
        co_return 1;
    }
    if (stopped->wasCancelled || !stopped->outputURL) {
        printError(QStringLiteral("the recording stopped without a composite file"));
        co_return 1;
    }
    const QString path = localPath(*stopped->outputURL);
    if (!QFileInfo(path).isFile()) {
        printError(QStringLiteral("the recording's composite file %1 is missing").arg(path));
        co_return 1;
    }
    printLine(stdout, path);

    // The transcription reads the microphone feed after the stop: let it end, with its transcript
    // written or given up, before the process goes. It is looked at on a timer; recognition runs
    // at a fraction of real time, so the limit grows with the recording.
    {
        const QString stem = TranscriptionAttemptTracker::stem(path);
        const auto unsettled = [&stem] { return TranscriptionAttemptTracker::shared().unsettledStems.contains(stem); };
        QTimer look;
        look.setInterval(100);
        QObject::connect(&look, &QTimer::timeout, [wake] { wake->poke.start(); });
        QTimer limit;
        limit.setSingleShot(true);
        bool limitPassed = false;
        QObject::connect(&limit, &QTimer::timeout, [&limitPassed, wake] {
            limitPassed = true;
            wake->poke.start();
        });
        look.start();
        limit.start(transcriptionLimit + 2 * duration);
        while (unsettled() && !limitPassed && !wake->interrupted)
            co_await wait();
        if (unsettled())
            printError(QStringLiteral("the transcription did not end in time; the recording has no transcript"));
    }

    // With auto-upload on and someone signed in into a folder, the stop queues the recording:
    // wait for its upload to end and for the link copy, so the link is there when we leave.
    const SettingsManager& settings = SettingsManager::shared();
    const std::optional<QString> folder = settings.defaultProjectHashedId();
    if (!settings.autoUploadEnabled() || !TavimoAuthManager::shared().isAuthenticated() || !folder || folder->isEmpty())
        co_return 0;
    UploadManager& queue = UploadManager::shared();
    const auto uploadSettled = [&queue, &path] {
        const std::optional<UploadTask> task = queue.uploadTask(path);
        return task && task->state.isFinished() && queue.pendingLinkCopies() == 0;
    };
    const QMetaObject::Connection queueChanged = QObject::connect(&queue, &UploadManager::uploadQueueChanged, [wake] { wake->poke.start(); });
    const QMetaObject::Connection copiesChanged = QObject::connect(&queue, &UploadManager::pendingLinkCopiesChanged, [wake] { wake->poke.start(); });
    QTimer uploadWatchdog;
    uploadWatchdog.setSingleShot(true);
    QObject::connect(&uploadWatchdog, &QTimer::timeout,
                     [] { abandon(QStringLiteral("the upload did not end within %1 s").arg(uploadLimit.count())); });
    uploadWatchdog.start(uploadLimit);
    while (!uploadSettled() && !wake->interrupted)
        co_await wait();
    uploadWatchdog.stop();
    QObject::disconnect(queueChanged);
    QObject::disconnect(copiesChanged);
    if (wake->interrupted) {
        printError(QStringLiteral("interrupted before the upload ended; it resumes at the next launch"));
        co_return 1;
    }
    const UploadTask task = *queue.uploadTask(path);
    if (task.state.kind == UploadState::Kind::failed) {
        printError(QStringLiteral("the upload failed: ") + task.state.message);
        co_return 1;
    }
    // A copied link lives only as long as its owner: give a clipboard manager a moment to take
    // it over before this process goes.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->ownsClipboard()) {
        QTimer handOver;
        handOver.setSingleShot(true);
        QObject::connect(&handOver, &QTimer::timeout, [wake] { wake->poke.start(); });
        const QMetaObject::Connection taken =
            QObject::connect(clipboard, &QClipboard::changed, [wake](QClipboard::Mode) { wake->poke.start(); });
        handOver.start(clipboardHandOverLimit);
        while (clipboard->ownsClipboard() && handOver.isActive() && !wake->interrupted)
            co_await wait();
        QObject::disconnect(taken);
    }
    co_return 0;
}

// The recording switches: sent to the running copy's intents on the session bus.
struct IntentCall {
    QString method;
    QVariantList arguments;
};

bool intentsServiceRunning()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()->isServiceRegistered(RecordingIntentsService::serviceName()).value();
}

// Prints the running copy's answer; the result is the process status.
int callRunningInstance(const IntentCall& intent, int timeoutMs)
{
    QDBusMessage call = QDBusMessage::createMethodCall(RecordingIntentsService::serviceName(),
                                                       RecordingIntentsService::objectPath(),
                                                       RecordingIntentsService::interfaceName(), intent.method);
    call.setArguments(intent.arguments);
    const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, timeoutMs);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        printError(answer.errorMessage());
        return 1;
    }
    const QVariantList values = answer.arguments();
    QStringList parts;
    for (const QVariant& value : values)
        parts << value.toString();
    printLine(stdout, parts.join(QStringLiteral(": ")));
    return 0;
}

// Whether the lock's holder runs from another executable than this one (another install).
bool isAnotherExecutable(const QString& holder)
{
    if (holder.isEmpty())
        return false;
    const QString ours = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    const QString theirs = QFileInfo(holder).canonicalFilePath();
    return !theirs.isEmpty() && theirs != ours;
}

void showAlreadyRunningAlert()
{
    QMessageBox alert(QMessageBox::Information, QStringLiteral("Tavimo"), QStringLiteral("Tavimo is already running"),
                      QMessageBox::Ok);
    alert.setTextFormat(Qt::PlainText);
    alert.setInformativeText(QStringLiteral("Another instance is already active. This copy will now quit."));
    alert.exec();
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything opens a file or socket: a closed 0, 1 or 2 would be handed to the next
    // open (the X connection, a recording file) and the path printed into it.
    makeStandardDescriptorsValid();
    // No transparent huge pages for this process: the video encoder asks for them on each of its
    // large pictures, and a huge page is resident whole, so every picture was rounded up to whole
    // 2 MB pages: about 40 MB more at 1080p, for no CPU saving measurable here.
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);

    QCoreApplication::setApplicationName(QStringLiteral("Tavimo"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("tavimo.com"));
    QCoreApplication::setApplicationVersion(BundleInfo::shortVersion());

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Screen recorder"));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    QCommandLineOption quitAfterLaunch(QStringLiteral("quit-after-launch"),
                                       QStringLiteral("Start up completely, then quit (smoke check)."));
    QCommandLineOption resetOnboarding(QStringLiteral("reset-onboarding"),
                                       QStringLiteral("Show the first-run onboarding again."));
    // Passed by the autostart entry (XdgAutostartLoginItem), so a login launch keeps the panel hidden.
    QCommandLineOption launchedAtLogin(QStringLiteral("launched-at-login"),
                                       QStringLiteral("Started by the desktop session at login."));
    QCommandLineOption recordForOption(
        QStringLiteral("record-for"),
        QStringLiteral("Record with the saved settings for <seconds> once the recording runs, then stop, "
                       "print the recording's path and quit."),
        QStringLiteral("seconds"));
    QCommandLineOption startRecordingOption(QStringLiteral("start-recording"),
                                            QStringLiteral("Start a recording in the running Tavimo (starting it when needed)."));
    QCommandLineOption modeOption(QStringLiteral("mode"),
                                  QStringLiteral("With --start-recording: screenAndCamera, screenOnly, cameraOnly or audioOnly."),
                                  QStringLiteral("mode"));
    QCommandLineOption aspectOption(QStringLiteral("aspect-ratio"),
                                    QStringLiteral("With --start-recording: wide16x9, tall9x16 or square1x1."),
                                    QStringLiteral("ratio"));
    QCommandLineOption stopRecordingOption(QStringLiteral("stop-recording"), QStringLiteral("Stop the running recording."));
    QCommandLineOption pauseResumeOption(QStringLiteral("pause-resume-recording"),
                                         QStringLiteral("Pause the running recording, or resume it."));
    QCommandLineOption statusOption(QStringLiteral("recording-status"), QStringLiteral("Print the recording state."));
    parser.addOption(quitAfterLaunch);
    parser.addOption(resetOnboarding);
    parser.addOption(launchedAtLogin);
    parser.addOption(recordForOption);
    parser.addOption(startRecordingOption);
    parser.addOption(modeOption);
    parser.addOption(aspectOption);
    parser.addOption(stopRecordingOption);
    parser.addOption(pauseResumeOption);
    parser.addOption(statusOption);
    parser.addPositionalArgument(QStringLiteral("link"), QStringLiteral("A tavimo-orvel: sign-in link."), QStringLiteral("[link]"));
    // Usage errors are told apart from failures (status 2), before any display or home is needed.
    QString platformArgument;
    if (!parser.parse(withoutToolkitOptions(arguments, &platformArgument))) {
        printError(parser.errorText() + QStringLiteral(" (see --help)"));
        return 2;
    }
    // A repeated option would silently take its last value.
    {
        QStringList seen;
        for (const QString& name : parser.optionNames()) {
            if (seen.contains(name)) {
                printError(QStringLiteral("option '%1' is given more than once (see --help)").arg(name));
                return 2;
            }
            seen << name;
        }
    }
    if (parser.isSet(helpOption) || parser.isSet(versionOption)) {
        // Help and version need no display either: a plain application prints them and exits.
        QCoreApplication core(argc, argv);
        parser.process(core);
        return 0;
    }

    std::optional<IntentCall> intent;
    int intentSwitches = 0;
    if (parser.isSet(startRecordingOption)) {
        intent = IntentCall{QStringLiteral("StartRecording"), {parser.value(modeOption), parser.value(aspectOption)}};
        ++intentSwitches;
    }
    if (parser.isSet(stopRecordingOption)) {
        intent = IntentCall{QStringLiteral("StopRecording"), {}};
        ++intentSwitches;
    }
    if (parser.isSet(pauseResumeOption)) {
        intent = IntentCall{QStringLiteral("PauseResumeRecording"), {}};
        ++intentSwitches;
    }
    if (parser.isSet(statusOption)) {
        intent = IntentCall{QStringLiteral("GetRecordingStatus"), {}};
        ++intentSwitches;
    }
    if (intentSwitches > 1 || (intentSwitches > 0 && parser.isSet(recordForOption))) {
        printError(QStringLiteral("give one of --start-recording, --stop-recording, --pause-resume-recording, "
                                  "--recording-status and --record-for"));
        return 2;
    }
    if ((parser.isSet(modeOption) || parser.isSet(aspectOption)) && !parser.isSet(startRecordingOption)) {
        printError(QStringLiteral("--mode and --aspect-ratio go with --start-recording"));
        return 2;
    }

    std::optional<double> recordSeconds;
    if (parser.isSet(recordForOption)) {
        recordSeconds = parseSeconds(parser.value(recordForOption));
        if (!recordSeconds) {
            // One frame has no exact decimal form: said as the fraction it is.
            printError(QStringLiteral("--record-for needs a positive number of seconds (at least one frame, 1/30 s, "
                                      "and at most %1), not \"%2\"")
                           .arg(maxRecordSeconds, 0, 'f', 0)
                           .arg(parser.value(recordForOption)));
            return 2;
        }
        if (!parser.positionalArguments().isEmpty()) {
            printError(QStringLiteral("--record-for takes no other arguments: %1")
                           .arg(parser.positionalArguments().join(QLatin1Char(' '))));
            return 2;
        }
    }

    if (const std::optional<QString> problem = ensureHomeFolder()) {
        printError(*problem);
        return 1;
    }
    const std::optional<QString> userDirsNote = setAsideUnusableUserDirsFile();
    if (userDirsNote)
        printError(*userDirsNote);
    if (needsXDisplay(platformArgument)) {
        if (const std::optional<QString> problem = X11Connection::displayProblem()) {
            printError(*problem);
            return 1;
        }
    }

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);  // a tray program outlives its windows
    QApplication::setDesktopFileName(BundleInfo::bundleIdentifier());
    // Every window carries the program's own icon; the installed theme icon names the same picture.
    if (const std::optional<QString> icon = BundleInfo::resourceURL(QStringLiteral("tavimo"), QStringLiteral("svg")))
        QApplication::setWindowIcon(QIcon(*icon));

    // A running copy answers the recording switches (and --record-for) itself.
    constexpr int intentTimeoutMs = 150 * 1000;
    if (intent && intentsServiceRunning())
        return callRunningInstance(*intent, intentTimeoutMs);
    if (recordSeconds && intentsServiceRunning()) {
        const int limit = int(std::min<double>(INT_MAX, *recordSeconds * 1000 + startLimit.count() * 1000.0 + stopLimit.count() * 1000.0));
        return callRunningInstance(IntentCall{QStringLiteral("RecordFor"), {*recordSeconds}}, limit);
    }
    if (intent && intent->method != QLatin1String("StartRecording")) {
        // Nothing runs, so nothing records.
        if (intent->method == QLatin1String("GetRecordingStatus")) {
            printLine(stdout, QStringLiteral("idle: Not recording."));
            return 0;
        }
        printError(QStringLiteral("No recording is in progress."));
        return 1;
    }

    // Crash and error reporter: start, user = install identifier, then the launch line.
    CrashReporterConfiguration::startAtLaunch();
    makeLogger(QStringLiteral("App")).info(QStringLiteral("launched %1 %2 (%3)")
                                               .arg(BundleInfo::bundleIdentifier(), BundleInfo::shortVersion(),
                                                    BundleInfo::buildNumber()));

    if (userDirsNote)
        ProductionLog::shared().log(QStringLiteral("App"), *userDirsNote);

    // SIGTERM and SIGINT take the orderly quit path from here on.
    SignalHandler::shared().registerHandlers();

    // One instance per user: a later launch hands its arguments to the running one and leaves.
    SingleInstance instance;
    if (!instance.tryAcquire()) {
        if (!instance.failureReason().isEmpty()) {
            printError(instance.failureReason());
            return 1;
        }
        if (recordSeconds || intent) {
            printError(QStringLiteral("another Tavimo is running without its recording intents on the session bus"));
            return 1;
        }
        // A link goes to the running copy silently (it may carry a sign-in code); a bare launch
        // is the reopen. Nothing else is forwarded.
        QStringList links;
        for (const QString& argument : parser.positionalArguments())
            if (argument.startsWith(BundleInfo::urlScheme() + QLatin1Char(':')))
                links << argument;
        if (links.isEmpty() && isAnotherExecutable(instance.holderExecutable())) {
            // Another install of the program holds the lock: bring it forward, say so, and leave.
            instance.forwardToPrimary({});
            showAlreadyRunningAlert();
            return 0;
        }
        instance.forwardToPrimary(links);
        return 0;
    }

    if (recordSeconds) {
        // A one-shot run: no tray, no login item, no hotkeys; the outline and the drawing overlay
        // still show what is recorded.
        RecordingInterruptionMarker::recoverIfNeeded();
        RecordingOverlaysPresenter::shared().start();
        // The signed-in session: the client's token source, the auto-upload check and the stored tokens.
        installSignIn();
        // Its notices follow the recording as the tray program's do.
        QObject::connect(&RecordingManager::shared(), &RecordingManager::isRecordingChanged, &app, [] {
            const RecordingManager& recording = RecordingManager::shared();
            if (recording.isRestarting())
                return;
            if (recording.isRecording())
                RecordingToastManager::shared().startObserving();
            else
                RecordingToastManager::shared().stopObserving();
        });
        installUploadQueue();
        installTranscription();
        // "My Recordings" reaches the queue, the session and the client through these.
        RecordingsLibraryHooks::installShared();
        // The camera records with the stored background effect, as in the tray program.
        SettingsManager::shared().pushCameraEffects();
        const auto duration = std::chrono::milliseconds(std::llround(*recordSeconds * 1000));
        QTimer::singleShot(0, &app, [duration] {
            QCoro::connect(recordFor(duration), qApp, [](int status) { QCoreApplication::exit(status); });
        });
    } else {
        // The tray program.
        AppDelegate::LaunchOptions options;
        options.launchedAtLogin = parser.isSet(launchedAtLogin);
        options.instance = &instance;
        for (const QString& argument : parser.positionalArguments())
            if (argument.startsWith(BundleInfo::urlScheme() + QLatin1Char(':')))
                options.arguments << argument;
        // Sign-in, the panel and the other windows install their hooks into these services.
        ShellServices services;
        installUploadQueue();
        installTranscription();
        RecordingsLibraryHooks::installShared();
        // Interrupted uploads and unconfirmed remote deletions go again once the session is back
        // (signed out, they could only fail).
        services.restoreSession = [] {
            QCoro::connect(installSignIn(), qApp, [] {
                if (!TavimoAuthManager::shared().isAuthenticated())
                    return;
                UploadManager::shared().resumeIncompleteUploads();
                UploadManager::shared().retryPendingRemoteDeletions();
            });
        };
        services.handleDeepLink = [](const QUrl& link) { OAuthManager::shared().handleDeepLink(link); };
        services.isAuthenticated = [] { return TavimoAuthManager::shared().isAuthenticated(); };
        services.hasActiveUploads = [] { return UploadManager::shared().hasActiveUploads(); };
        services.retryUpload = [](const QUuid& taskId) { UploadManager::shared().retryTask(taskId); };
        services.currentUploadProgress = []() -> std::optional<double> {
            const auto& current = UploadManager::shared().currentUpload();
            if (!current)
                return std::nullopt;
            if (current->state.kind == UploadState::Kind::uploading)
                return current->progress;
            if (current->state.kind == UploadState::Kind::preparing)
                return -1.0;
            return std::nullopt;
        };
        services.startRecordingOverlays = [] { RecordingOverlaysPresenter::shared().start(); };
        services.toggleDrawingMode = [] { RecordingOverlaysPresenter::shared().toggleDrawingMode(); };
        services.showRecordings = [] {
            // One window, made on first use and dropped when it closes.
            static QPointer<RecordingsWindow> window;
            static const MessageCenter::Token closed = MessageCenter::defaultCenter().observe<RecordingsWindowDidClose>(
                [](const RecordingsWindowDidClose&) {
                    if (window)
                        window->deleteLater();
                });
            Q_UNUSED(closed);
            if (!window)
                window = new RecordingsWindow();
            window->show();
        };
        services.exportDiagnostics = [] { DiagnosticsExportCommand::run(); };
        services.shouldShowOnboarding = [] { return OnboardingManager::shared().shouldShowOnboarding(); };
        services.showOnboarding = [] {
            static QPointer<OnboardingWindow> window;
            OnboardingManager& onboarding = OnboardingManager::shared();
            // A tray click on the last step ends the first run, as "Finish Setup" does.
            if (window && window->isVisible() && onboarding.currentStep() == OnboardingStep::menuBar) {
                onboarding.finishOnboarding();
                return;
            }
            if (!window) {
                OnboardingWindow::Parts parts;
                parts.trayIcon = [](int size, QColor foreground) {
                    StatusIconPainter::Look look;
                    look.foreground = foreground;
                    return StatusIconPainter::paint(StatusIconPainter::State::idle, size, look);
                };
                window = new OnboardingWindow(parts);
                window->setAttribute(Qt::WA_DeleteOnClose);
                MessageCenter::defaultCenter().observe<OnboardingDidComplete>([](const OnboardingDidComplete&) {
                    if (window)
                        window->close();
                });
            }
            window->present();
        };
        services.settingsWindow.create = []() -> QWidget* {
            SettingsEnvironment env = SettingsEnvironment::standard(nullptr);
            SettingsAccount* account = env.account;
            auto* window = new SettingsWindow(std::move(env));
            account->setParent(window);
            return window;
        };
        services.settingsWindow.select = [](QWidget* window, SettingsPage page) {
            static_cast<SettingsWindow*>(window)->selectPage(page);
        };
        services.recordingToasts.startObserving = [] { RecordingToastManager::shared().startObserving(); };
        services.recordingToasts.stopObserving = [] { RecordingToastManager::shared().stopObserving(); };
        services.isEditorOpen = [](const QString& path) { return EditorPanelRegistry::shared().isOpen(path); };
        installEditor();
        AppDelegate& delegate = AppDelegate::launch(options, std::move(services));
        // The tray icon follows the queue's upload as it does the streamed one.
        QObject::connect(&UploadManager::shared(), &UploadManager::currentUploadChanged, &delegate, [&delegate] {
            delegate.updateStatusIcon(RecordingManager::shared().isRecording(), delegate.currentUploadProgress());
        });
        FontRegistrar::registerIfNeeded();
        FontPreloader::start();
        // SIGTERM and SIGINT quit like the menu: a running recording is finished first.
        SignalHandler::shared().setTerminateRequestHandler(
            [] { AppDelegate::shared().requestTermination(AppDelegate::QuitSource::signal); });
        if (intent) {
            // No copy was running: this one is the tray program now, and takes the intent.
            const IntentCall start = *intent;
            QTimer::singleShot(0, &app, [start] {
                QDBusMessage call = QDBusMessage::createMethodCall(
                    RecordingIntentsService::serviceName(), RecordingIntentsService::objectPath(),
                    RecordingIntentsService::interfaceName(), start.method);
                call.setArguments(start.arguments);
                QDBusConnection::sessionBus().asyncCall(call, 150 * 1000);
            });
        }
        if (parser.isSet(quitAfterLaunch))
            QTimer::singleShot(0, &app, [&delegate] { delegate.requestTermination(AppDelegate::QuitSource::menu); });
    }

    const int status = QApplication::exec();
    if (AppDelegate* delegate = AppDelegate::sharedIfLaunched(); delegate && delegate->relaunchRequested()) {
        // The lock must be free before the new copy starts, or it would only hand over to us.
        instance.release();
        AppDelegate::relaunchProgram(QCoreApplication::applicationFilePath());
    }
    ProductionLog::shared().log(QStringLiteral("App"), QStringLiteral("quit status=%1").arg(status));
    ProductionLog::shared().flush();
    return status;
}
