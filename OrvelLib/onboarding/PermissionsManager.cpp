/*
 * Reads what the desktop lets this program use and keeps one status per permission for the
 * onboarding pages and other observers. Readings come in through the replaceable functions in
 * PermissionReaders, pass through a refresh method and end in setStatus, which stores the value
 * and signals only a change. The request methods show no prompt and read again instead. Screen
 * access also has a health state: observations are turned into steps by ScreenPermissionHealthCore
 * and applied here, which is the one way the screen status becomes denied.
 */
#include "onboarding/PermissionsManager.h"

#include "platform/UserDefaults.h"
#include "platform/desktop/AccessProbes.h"
#include "platform/desktop/DesktopWorkspace.h"
#include "telemetry/crash/CrashReporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

#include <qcoro/qcorotimer.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvel {

using namespace std::chrono_literals;
namespace Health = ScreenPermissionHealthCore;

QString rawValue(PermissionStatus status)
{
    switch (status) {
    case PermissionStatus::notDetermined: return QStringLiteral("notDetermined");
    case PermissionStatus::granted: return QStringLiteral("granted");
    case PermissionStatus::denied: return QStringLiteral("denied");
    case PermissionStatus::restricted: return QStringLiteral("restricted");
    }
    // Reached only by a value outside the enumerators. With no default label, a compiler can warn
    // when a new enumerator lacks a case.
    return {};
}

QString rawValue(PermissionType type)
{
    switch (type) {
    case PermissionType::screenRecording: return QStringLiteral("Screen Recording");
    case PermissionType::camera: return QStringLiteral("Camera");
    case PermissionType::microphone: return QStringLiteral("Microphone");
    case PermissionType::speechRecognition: return QStringLiteral("Speech Recognition");
    case PermissionType::accessibility: return QStringLiteral("Accessibility");
    }
    return {};
}

// Inverse of rawValue(PermissionType), found by comparing with each type's text, so the two cannot
// drift apart. The match is exact and case-sensitive: "Camera" gives camera, while "camera" gives
// nullopt.
std::optional<PermissionType> permissionTypeFromRawValue(const QString& text)
{
    for (PermissionType type : allPermissionTypes)
        if (rawValue(type) == text)
            return type;
    return std::nullopt;
}

PermissionReaders PermissionReaders::desktop()
{
    // openNode, speech and trusted stay empty here. The code that uses them then falls back to
    // openNodeErrno, to granted and to true.
    PermissionReaders r;
    r.screenReadable = [] { return AccessProbes::canReadScreen(); };
    r.cameraNodes = [] {
        QStringList nodes;
        // Device nodes are neither regular files nor directories, so they are listed only with the
        // QDir::System filter.
        for (const QString& name : QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System))
            nodes << QStringLiteral("/dev/") + name;
        return nodes;
    };
    r.microphone = [] { return PermissionsManager::microphoneStatusFromServer(); };
    r.notifications = [] { return PermissionsManager::notificationStatusFromBus(); };
    // The X server hands its screens and windows to any client that can read the screen.
    r.shareableContent = [] { return AccessProbes::canReadScreen(); };
    r.sleep = [](std::chrono::milliseconds d) -> QCoro::Task<> { co_await QCoro::sleepFor(d); };
    r.reportBroken = [](const QString& message, const QString& source) {
        CrashReporter::shared().captureMessage(message, ReporterLevel::warning,
                                               nlohmann::json{{"source", source.toStdString()}});
    };
    // A setting that was never stored counts as not held, which keeps the broken-grant report
    // silent on such an install.
    r.everHeld = [] { return UserDefaults::standard().boolValue("hasEverHeldScreenPermission").value_or(false); };
    r.markEverHeld = [] {
        // Each refresh that finds a readable screen calls this, so the stored value is read first
        // and written only once.
        if (!UserDefaults::standard().boolValue("hasEverHeldScreenPermission").value_or(false))
            UserDefaults::standard().setBool("hasEverHeldScreenPermission", true);
    };
    r.openSettings = [](PermissionType type) { PermissionsManager::openDesktopSettings(type); };
    return r;
}

PermissionsManager& PermissionsManager::shared()
{
    // Built on the first call and never deleted, so references to it stay valid until the process
    // ends.
    static PermissionsManager* instance = [] {
        auto* manager = new PermissionsManager(PermissionReaders::desktop());
        // The connection is made only if a QGuiApplication already exists at the first call.
        // Coming back to the program then reads everything again, which picks up changes the user
        // made in a settings program meanwhile.
        if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            QObject::connect(app, &QGuiApplication::applicationStateChanged, manager, [manager](Qt::ApplicationState s) {
                if (s == Qt::ApplicationActive)
                    manager->checkAllPermissions();
            });
        }
        return manager;
    }();
    return *instance;
}

PermissionsManager::PermissionsManager(PermissionReaders readers, QObject* parent)
    : QObject(parent)
    , m_readers(std::move(readers))
{
    // The statuses are filled before the constructor returns. The signals of this first reading
    // come before anyone can connect, so a new observer has to read the current values itself.
    checkAllPermissions();
}

PermissionStatus PermissionsManager::status(PermissionType type) const
{
    switch (type) {
    case PermissionType::screenRecording: return m_screen;
    case PermissionType::camera: return m_camera;
    case PermissionType::microphone: return m_microphone;
    case PermissionType::speechRecognition: return m_speech;
    case PermissionType::accessibility: return m_accessibility;
    }
    return PermissionStatus::notDetermined;
}

// Words the stored status and reads nothing anew, so the text is as old as the last microphone
// refresh. Granted and restricted both give an empty string.
QString PermissionsManager::microphoneRefusal() const
{
    switch (m_microphone) {
    case PermissionStatus::denied: return tr("The sound server refused this program");
    case PermissionStatus::notDetermined: return tr("No sound server is running");
    default: return {};
    }
}

int PermissionsManager::openNodeErrno(const QString& node)
{
    // O_NONBLOCK keeps the open from waiting on the device, and O_CLOEXEC keeps the descriptor out
    // of programs started meanwhile. errno is returned before another call can overwrite it.
    const int fd = ::open(node.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

// The first node that refuses for lack of rights decides, and later nodes are not opened. If
// /dev/video0 gives EBUSY and /dev/video1 gives EACCES, the result is denied with the text
// "/dev/video1: Permission denied". With no nodes at all the result is granted, since nothing
// refused.
PermissionStatus PermissionsManager::cameraStatusFor(const QStringList& nodes, QString* refusal,
                                                     const std::function<int(const QString&)>& openNode)
{
    for (const QString& node : nodes) {
        const int error = openNode ? openNode(node) : openNodeErrno(node);
        if (error == 0)
            continue;
        if (error == EACCES || error == EPERM) {
            if (refusal)
                *refusal = node + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
            return PermissionStatus::denied;
        }
        // Busy or vanished devices say nothing about the user's rights.
    }
    // Clears a text the caller may still hold from an earlier reading, so a refusal is never left
    // beside a granted status.
    if (refusal)
        refusal->clear();
    return PermissionStatus::granted;
}

PermissionStatus PermissionsManager::microphoneStatusFromServer()
{
    switch (AccessProbes::soundServerAccess()) {
    case AccessProbes::SoundServerAccess::accepted: return PermissionStatus::granted;
    case AccessProbes::SoundServerAccess::refused: return PermissionStatus::denied;
    case AccessProbes::SoundServerAccess::noServer: return PermissionStatus::notDetermined;
    }
    return PermissionStatus::notDetermined;
}

PermissionStatus PermissionsManager::notificationStatusFromBus()
{
    const auto service = AccessProbes::sessionBusService(QStringLiteral("org.freedesktop.Notifications"));
    // Anything but a running service is notDetermined, so this reading never gives denied.
    return service == AccessProbes::BusService::running ? PermissionStatus::granted : PermissionStatus::notDetermined;
}

// The only place where a status field changes. An equal value returns silently, so refreshes can
// be repeated freely without waking observers. The field is stored before the signals go out, so a
// directly connected slot already reads the new value; the specific signal comes before the
// general one.
void PermissionsManager::setStatus(PermissionStatus& field, PermissionStatus value, void (PermissionsManager::*signal)())
{
    if (field == value)
        return;
    field = value;
    Q_EMIT(this->*signal)();
    Q_EMIT statusChanged();
}

void PermissionsManager::refreshScreenRecordingStatus()
{
    // A reading never lowers the screen status: only the health tracking marks it denied.
    if (m_readers.screenReadable && m_readers.screenReadable()) {
        setStatus(m_screen, PermissionStatus::granted, &PermissionsManager::screenRecordingStatusChanged);
        if (m_readers.markEverHeld)
            m_readers.markEverHeld();
    }
}

void PermissionsManager::refreshCameraStatus()
{
    QString refusal;
    const PermissionStatus camera
        = cameraStatusFor(m_readers.cameraNodes ? m_readers.cameraNodes() : QStringList(), &refusal, m_readers.openNode);
    // Compared before the member is overwritten. The text can change while the status stays
    // denied, for instance when another node is now the one refusing, and setStatus alone would
    // then signal nothing.
    const bool refusalChanged = refusal != m_cameraRefusal;
    // Stored ahead of setStatus so that slots of cameraStatusChanged find the text that belongs to
    // the new status.
    m_cameraRefusal = refusal;
    setStatus(m_camera, camera, &PermissionsManager::cameraStatusChanged);
    if (refusalChanged)
        Q_EMIT statusChanged();
}

void PermissionsManager::refreshMicrophoneStatus()
{
    setStatus(m_microphone, m_readers.microphone ? m_readers.microphone() : PermissionStatus::notDetermined,
              &PermissionsManager::microphoneStatusChanged);
}

void PermissionsManager::refreshAccessibilityStatus(bool keepGranted)
{
    // Key grabs and input events are open to every X client.
    const bool trusted = m_readers.trusted ? m_readers.trusted() : true;
    // With keepGranted a failed reading cannot take back a status already granted. It does not
    // turn a failed reading into a grant: a status that was notDetermined stays so.
    if (keepGranted && !trusted && m_accessibility == PermissionStatus::granted)
        return;
    setStatus(m_accessibility, trusted ? PermissionStatus::granted : PermissionStatus::notDetermined,
              &PermissionsManager::accessibilityStatusChanged);
}

void PermissionsManager::refreshSpeechRecognitionStatus()
{
    // A missing recogniser is the teleprompter's own "unavailable" state, not a permission.
    setStatus(m_speech, m_readers.speech ? m_readers.speech() : PermissionStatus::granted,
              &PermissionsManager::speechRecognitionStatusChanged);
}

void PermissionsManager::refreshNotificationStatus()
{
    setStatus(m_notifications, m_readers.notifications ? m_readers.notifications() : PermissionStatus::notDetermined,
              &PermissionsManager::notificationStatusChanged);
}

void PermissionsManager::checkAllPermissionsSync()
{
    refreshScreenRecordingStatus();
    refreshCameraStatus();
    refreshMicrophoneStatus();
    refreshSpeechRecognitionStatus();
    refreshAccessibilityStatus(false);
}

void PermissionsManager::runFullRefresh(bool keepGrantedAccessibility)
{
    refreshScreenRecordingStatus();
    refreshCameraStatus();
    refreshMicrophoneStatus();
    refreshSpeechRecognitionStatus();
    refreshAccessibilityStatus(keepGrantedAccessibility);
    refreshNotificationStatus();
}

void PermissionsManager::checkAllPermissions()
{
    runFullRefresh(false);
}

void PermissionsManager::checkPermissionsForOnboarding()
{
    runFullRefresh(true);
}

// Screen checks run at 0, 100 and 200 ms and stop at the first success; there is no pause after
// the third. A status already granted skips them. Without a sleep reader the checks follow each
// other directly.
QCoro::Task<> PermissionsManager::recheckScreenRecordingPermission()
{
    // The manager can be destroyed while the coroutine sleeps. The pointer is therefore tested
    // after each pause, before any member is touched.
    QPointer<PermissionsManager> self(this);
    if (m_screen != PermissionStatus::granted) {
        for (int check = 1; check <= 3; ++check) {
            if (!self)
                co_return;
            if (m_readers.screenReadable && m_readers.screenReadable()) {
                setStatus(m_screen, PermissionStatus::granted, &PermissionsManager::screenRecordingStatusChanged);
                break;
            }
            if (check < 3 && m_readers.sleep)
                co_await m_readers.sleep(100ms);
        }
    }
    if (!self)
        co_return;
    refreshCameraStatus();
    refreshMicrophoneStatus();
    refreshSpeechRecognitionStatus();
    refreshAccessibilityStatus(true);
}

QCoro::Task<> PermissionsManager::requestCameraPermission()
{
    if (m_camera != PermissionStatus::granted)
        refreshCameraStatus();
    co_return;
}

QCoro::Task<> PermissionsManager::requestMicrophonePermission()
{
    refreshMicrophoneStatus();
    co_return;
}

// Unlike the refresh, this asks for the list of screens and windows rather than the plain screen
// reading. It can only raise the status to granted.
QCoro::Task<> PermissionsManager::requestScreenRecordingPermission()
{
    if (m_screen == PermissionStatus::granted)
        co_return;
    // Delivered content grants; a failed query leaves the status as it was.
    if (m_readers.shareableContent && m_readers.shareableContent())
        setStatus(m_screen, PermissionStatus::granted, &PermissionsManager::screenRecordingStatusChanged);
    co_return;
}

QCoro::Task<> PermissionsManager::requestSpeechRecognitionPermission()
{
    if (m_speech != PermissionStatus::granted)
        refreshSpeechRecognitionStatus();
    co_return;
}

void PermissionsManager::requestAccessibilityPermission(bool)
{
    // Nothing to ask for; grabs work at once, so the hotkeys never need a restart.
    refreshAccessibilityStatus(false);
}

// Runs the three in this order, each finished before the next starts. Speech recognition and
// accessibility are not part of capture.
QCoro::Task<> PermissionsManager::requestCapturePermissions()
{
    co_await requestCameraPermission();
    co_await requestMicrophonePermission();
    co_await requestScreenRecordingPermission();
}

void PermissionsManager::openSystemSettings(PermissionType type)
{
    if (m_readers.openSettings)
        m_readers.openSettings(type);
    // Reads at once and does not wait for the user to finish in the settings program. For the
    // shared instance, later changes are seen when the application becomes active again.
    checkAllPermissions();
}

// Candidates are tried in the order listed and the first one found on PATH wins. For the
// microphone on a system without gnome-control-center but with systemsettings, the result is
// systemsettings with kcm_pulseaudio. An empty list gives nullopt, which sends openDesktopSettings
// to the address instead.
std::optional<PermissionsManager::SettingsProgram> PermissionsManager::settingsProgram(PermissionType type)
{
    struct Candidate {
        const char* program;
        QStringList arguments;
    };
    std::vector<Candidate> candidates;
    switch (type) {
    case PermissionType::camera: candidates = {{"gnome-control-center", {QStringLiteral("camera")}}}; break;
    case PermissionType::microphone:
        candidates = {{"gnome-control-center", {QStringLiteral("sound")}},
                      {"systemsettings", {QStringLiteral("kcm_pulseaudio")}},
                      {"pavucontrol", {QStringLiteral("--tab=4")}}};  // its input devices
        break;
    case PermissionType::accessibility:
        candidates = {{"gnome-control-center", {QStringLiteral("keyboard")}},
                      {"systemsettings", {QStringLiteral("kcm_keys")}}};
        break;
    case PermissionType::screenRecording:
    case PermissionType::speechRecognition: break;  // nothing on this desktop grants them
    }
    for (const Candidate& c : candidates) {
        if (const QString path = QStandardPaths::findExecutable(QString::fromLatin1(c.program)); !path.isEmpty())
            return SettingsProgram{path, c.arguments};
    }
    return std::nullopt;
}

void PermissionsManager::openDesktopSettings(PermissionType type)
{
    if (const auto program = settingsProgram(type)) {
        QProcess::startDetached(program->path, program->arguments);
        return;
    }
    DesktopWorkspace::openReporting(settingsPaneURL(type), qApp, {});
}

QUrl PermissionsManager::settingsPaneURL(PermissionType type)
{
    switch (type) {
    case PermissionType::microphone: return QUrl(QStringLiteral("settings://sound/input"));
    case PermissionType::accessibility: return QUrl(QStringLiteral("settings://input/keyboard/shortcuts"));
    case PermissionType::screenRecording:
    case PermissionType::camera:
    case PermissionType::speechRecognition: break;
    }
    // The general privacy page serves the types that have no address of their own.
    return QUrl(QStringLiteral("settings://security/privacy"));
}

// The step must have been evaluated from the current m_health, because its nextState replaces that
// state whole. The health state is stored before the screen status is signalled, so observers of
// either see both in step with the health signal sent first.
void PermissionsManager::applyScreenPermissionObservation(const Health::Step& step, const QString& source)
{
    if (!(m_health == step.nextState)) {
        m_health = step.nextState;
        Q_EMIT screenPermissionHealthStateChanged();
    }
    setStatus(m_screen, step.screenBroken ? PermissionStatus::denied : PermissionStatus::granted,
              &PermissionsManager::screenRecordingStatusChanged);
    if (step.markEverHeld && m_readers.markEverHeld)
        m_readers.markEverHeld();
    // A grant that never worked is missing, not broken: nothing is sent, and the period stays quiet.
    if (step.shouldReport && m_readers.everHeld && m_readers.everHeld() && m_readers.reportBroken)
        m_readers.reportBroken(QString::fromLatin1(brokenGrantMessage), source);
}

// Observes, probes at most once per broken period, then observes again. From a fresh state an
// unreadable screen gives {false, true, true} with a probe due. If the screen is readable after
// the probe, the state resets and the status is granted; if not, the state stays as it is and the
// next run stops after its first observation.
QCoro::Task<> PermissionsManager::runScreenPermissionSelfHeal()
{
    QPointer<PermissionsManager> self(this);
    const bool first = m_readers.screenReadable && m_readers.screenReadable();
    const Health::Step step = Health::evaluate(m_health, first ? Health::Observation::preflightTrue : Health::Observation::preflightFalse);
    applyScreenPermissionObservation(step, first ? QStringLiteral("preflightSucceeded") : QStringLiteral("preflightFailed"));
    if (!step.shouldProbe)
        co_return;
    co_await requestScreenRecordingPermission();
    // Slots run during the request may have destroyed the manager, so it is checked before
    // m_readers and m_health are used again.
    if (!self)
        co_return;
    const bool after = m_readers.screenReadable && m_readers.screenReadable();
    // Evaluated from the m_health that the first observation left behind, so neither a second
    // probe nor a second report falls due.
    applyScreenPermissionObservation(
        Health::evaluate(m_health, after ? Health::Observation::preflightTrue : Health::Observation::preflightFalse),
        after ? QStringLiteral("postProbePreflightSucceeded") : QStringLiteral("postProbePreflightFailed"));
}

} // namespace orvel
