#pragma once

#include "onboarding/ScreenPermissionHealthCore.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace orvel {

enum class PermissionStatus { notDetermined, granted, denied, restricted };
enum class PermissionType { screenRecording, camera, microphone, speechRecognition, accessibility };

QString rawValue(PermissionStatus status);
QString rawValue(PermissionType type);
std::optional<PermissionType> permissionTypeFromRawValue(const QString& text);
inline constexpr PermissionType allPermissionTypes[] = {PermissionType::screenRecording, PermissionType::camera,
                                                       PermissionType::microphone, PermissionType::speechRecognition,
                                                       PermissionType::accessibility};

// Where each status is read from. Tests give their own; the defaults ask the desktop.
struct PermissionReaders {
    // The screen can be read (an X display opens and a 1x1 root read succeeds).
    std::function<bool()> screenReadable;
    // Camera device nodes to probe; default: /dev/video*.
    std::function<QStringList()> cameraNodes;
    // Opens a node read-write and closes it again: 0, or the errno of the refusal.
    std::function<int(const QString&)> openNode;
    // The sound server's answer to this client.
    std::function<PermissionStatus()> microphone;
    // Speech recognition and key grabs need no grant on X11: both read as held unless a test
    // says otherwise (trusted = accessibility).
    std::function<PermissionStatus()> speech;
    std::function<bool()> trusted;
    // A notification service on the session bus.
    std::function<PermissionStatus()> notifications;
    // The capture backend delivers its list of screens and windows.
    std::function<bool()> shareableContent;
    // Pause between the screen re-checks.
    std::function<QCoro::Task<>(std::chrono::milliseconds)> sleep;
    // Where a broken grant that once worked is reported.
    std::function<void(const QString& message, const QString& source)> reportBroken;
    // The stored "hasEverHeldScreenPermission".
    std::function<bool()> everHeld;
    std::function<void()> markEverHeld;
    // Opens the desktop's settings for a permission.
    std::function<void(PermissionType)> openSettings;

    static PermissionReaders desktop();
};

// What the desktop really enforces. On X11 any client may read the screen and grab keys, so
// screen recording reads as granted whenever the display can be read, and speech recognition and
// accessibility have no grant at all (shown granted). The camera is denied when a present device
// node refuses this user; the microphone follows the sound server's answer; notifications need a
// notification service on the session bus. Main thread only; observers hear only real changes.
class PermissionsManager : public QObject {
    Q_OBJECT
public:
    static PermissionsManager& shared();
    explicit PermissionsManager(PermissionReaders readers, QObject* parent = nullptr);

    PermissionStatus screenRecordingStatus() const { return m_screen; }
    PermissionStatus cameraStatus() const { return m_camera; }
    PermissionStatus microphoneStatus() const { return m_microphone; }
    PermissionStatus speechRecognitionStatus() const { return m_speech; }
    PermissionStatus accessibilityStatus() const { return m_accessibility; }
    PermissionStatus notificationStatus() const { return m_notifications; }
    PermissionStatus status(PermissionType type) const;
    ScreenPermissionHealthCore::State screenPermissionHealthState() const { return m_health; }
    // The refusal of the last camera reading ("/dev/video0: Permission denied"), empty when none.
    QString cameraRefusal() const { return m_cameraRefusal; }
    // Why the microphone is not granted, empty when it is.
    QString microphoneRefusal() const;

    // Screen, camera, microphone, speech and accessibility at once; notifications untouched.
    void checkAllPermissionsSync();
    // Every status, notifications included.
    void checkAllPermissions();
    // The same, keeping a granted accessibility status.
    void checkPermissionsForOnboarding();
    // Up to three screen checks 0.1 s apart, then the other statuses (notifications excepted).
    QCoro::Task<> recheckScreenRecordingPermission();

    // Nothing here shows a system prompt: each request reads its status again and stores it.
    QCoro::Task<> requestCameraPermission();
    QCoro::Task<> requestMicrophonePermission();
    QCoro::Task<> requestScreenRecordingPermission();
    QCoro::Task<> requestSpeechRecognitionPermission();
    void requestAccessibilityPermission(bool onboarding);
    QCoro::Task<> requestCapturePermissions();
    // Opens the desktop's settings for the permission, then reads the statuses again.
    void openSystemSettings(PermissionType type);
    // The desktop settings' pane for a permission, as a settings:// address that a settings
    // program registered for the scheme opens (xdg-open hands it over).
    static QUrl settingsPaneURL(PermissionType type);
    // The settings program on PATH that shows the permission's page (GNOME's, KDE's or the
    // sound server's volume control), with its arguments; none when no such program is installed.
    struct SettingsProgram {
        QString path;
        QStringList arguments;
    };
    static std::optional<SettingsProgram> settingsProgram(PermissionType type);
    // Starts that program detached, or else hands settingsPaneURL to xdg-open; what becomes of
    // it is not looked at.
    static void openDesktopSettings(PermissionType type);

    // The health of the screen grant.
    void applyScreenPermissionObservation(const ScreenPermissionHealthCore::Step& step, const QString& source);
    QCoro::Task<> runScreenPermissionSelfHeal();

    static PermissionStatus cameraStatusFor(const QStringList& nodes, QString* refusal = nullptr,
                                            const std::function<int(const QString&)>& openNode = {});
    static int openNodeErrno(const QString& node);
    static PermissionStatus microphoneStatusFromServer();
    static PermissionStatus notificationStatusFromBus();
    static constexpr const char* brokenGrantMessage = "Screen Recording grant broken on previously-granted install";

Q_SIGNALS:
    void screenRecordingStatusChanged();
    void cameraStatusChanged();
    void microphoneStatusChanged();
    void speechRecognitionStatusChanged();
    void accessibilityStatusChanged();
    void notificationStatusChanged();
    void screenPermissionHealthStateChanged();
    void statusChanged();  // any of the above

private:
    void refreshScreenRecordingStatus();
    void refreshCameraStatus();
    void refreshMicrophoneStatus();
    void refreshAccessibilityStatus(bool keepGranted);
    void refreshNotificationStatus();
    void refreshSpeechRecognitionStatus();
    void runFullRefresh(bool keepGrantedAccessibility);
    void setStatus(PermissionStatus& field, PermissionStatus value, void (PermissionsManager::*signal)());

    PermissionReaders m_readers;
    PermissionStatus m_screen = PermissionStatus::notDetermined;
    PermissionStatus m_camera = PermissionStatus::notDetermined;
    PermissionStatus m_microphone = PermissionStatus::notDetermined;
    PermissionStatus m_speech = PermissionStatus::notDetermined;
    PermissionStatus m_accessibility = PermissionStatus::notDetermined;
    PermissionStatus m_notifications = PermissionStatus::notDetermined;
    ScreenPermissionHealthCore::State m_health;
    QString m_cameraRefusal;
};

} // namespace orvel
