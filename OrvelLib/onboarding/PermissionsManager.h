#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

namespace orvel {

enum class PermissionStatus { notDetermined, granted, denied, restricted };
enum class PermissionType { screenRecording, camera, microphone };

// What the desktop really enforces. On X11 any client may read the screen, so screen recording
// is granted; the camera counts as granted unless a camera device that is present cannot be
// opened (its node's permissions shut this user out). Main thread only.
class PermissionsManager : public QObject {
    Q_OBJECT
public:
    static PermissionsManager& shared();

    // Camera device nodes to probe (tests give their own); default: /dev/video*.
    std::function<QStringList()> cameraNodes;

    PermissionStatus screenRecordingStatus() const { return m_screen; }
    PermissionStatus cameraStatus() const { return m_camera; }

    // Re-reads every status and publishes changes.
    void checkAllPermissions();
    // Nothing to ask for on X11 beyond what the device nodes allow: re-reads the statuses.
    void requestAllPermissions();
    // There is no privacy pane to open on this desktop; the statuses are read again instead.
    void openSystemSettings(PermissionType type);

    static PermissionStatus cameraStatusFor(const QStringList& nodes);

Q_SIGNALS:
    void screenRecordingStatusChanged();
    void cameraStatusChanged();

private:
    PermissionsManager();
    PermissionStatus m_screen = PermissionStatus::notDetermined;
    PermissionStatus m_camera = PermissionStatus::notDetermined;
};

} // namespace orvel
