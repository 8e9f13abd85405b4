#include "onboarding/PermissionsManager.h"

#include <QDir>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orvel {

PermissionsManager& PermissionsManager::shared()
{
    static PermissionsManager* instance = new PermissionsManager;
    return *instance;
}

PermissionsManager::PermissionsManager()
{
    cameraNodes = [] {
        QStringList nodes;
        for (const QString& name : QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System))
            nodes << QStringLiteral("/dev/") + name;
        return nodes;
    };
    checkAllPermissions();
}

PermissionStatus PermissionsManager::cameraStatusFor(const QStringList& nodes)
{
    for (const QString& node : nodes) {
        const int fd = ::open(node.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            continue;
        }
        if (errno == EACCES || errno == EPERM)
            return PermissionStatus::denied;
        // Busy or vanished devices say nothing about the user's rights.
    }
    return PermissionStatus::granted;
}

void PermissionsManager::checkAllPermissions()
{
    if (m_screen != PermissionStatus::granted) {
        m_screen = PermissionStatus::granted;
        Q_EMIT screenRecordingStatusChanged();
    }
    const PermissionStatus camera = cameraStatusFor(cameraNodes ? cameraNodes() : QStringList());
    if (camera != m_camera) {
        m_camera = camera;
        Q_EMIT cameraStatusChanged();
    }
}

void PermissionsManager::requestAllPermissions()
{
    checkAllPermissions();
}

void PermissionsManager::openSystemSettings(PermissionType)
{
    checkAllPermissions();
}

} // namespace orvel
