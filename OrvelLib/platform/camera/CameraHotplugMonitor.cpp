/*
 * Tells listeners that the set of cameras may have changed. The constructor tries udev events
 * first and starts a polling timer only if a step of that setup fails; the watch for the synthetic
 * camera's plug file runs beside either one. The signal carries no details, so a listener has to
 * enumerate again to learn what changed.
 */
#include "platform/camera/CameraHotplugMonitor.h"

#include "platform/camera/CameraDeviceCatalog.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <QTimer>

#include <libudev.h>

namespace orvel {

namespace {
QStringList videoNodes()
{
    return QDir(QStringLiteral("/dev"))
        .entryList({ QStringLiteral("video*") }, QDir::System | QDir::Files, QDir::Name);
}
} // namespace

CameraHotplugMonitor::CameraHotplugMonitor(QObject* parent)
    : QObject(parent)
{
    watchSyntheticPlug();
    m_udev = udev_new();
    if (m_udev) {
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
        if (m_monitor
            && udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "video4linux", nullptr) >= 0
            && udev_monitor_enable_receiving(m_monitor) >= 0) {
            m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read, this);
            connect(m_notifier, &QSocketNotifier::activated, this, &CameraHotplugMonitor::onUdevReadable);
            return;
        }
        if (m_monitor) {
            udev_monitor_unref(m_monitor);
            // usesUdev() reads this pointer, so it must be null once polling takes over.
            m_monitor = nullptr;
        }
    }
    // No udev (containers, minimal systems): look at the device nodes every two seconds.
    m_lastNodes = videoNodes();
    m_rescan = new QTimer(this);
    m_rescan->setInterval(2000);
    connect(m_rescan, &QTimer::timeout, this, &CameraHotplugMonitor::onRescan);
    m_rescan->start();
}

CameraHotplugMonitor::~CameraHotplugMonitor()
{
    // The notifier watches a descriptor that belongs to the monitor, so it has to go before the
    // monitor is released.
    delete m_notifier;
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

void CameraHotplugMonitor::watchSyntheticPlug()
{
    const QString plug = CameraDeviceCatalog::syntheticCameraPlug();
    if (plug.isEmpty())
        return;
    m_syntheticPlugged = CameraDeviceCatalog::syntheticCameraPlugged();
    // The directory is watched because the plug file may not exist yet. Changes to other files
    // there fire too, hence the comparison with the last known state.
    auto* watcher = new QFileSystemWatcher({ QFileInfo(plug).absolutePath() }, this);
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        const bool plugged = CameraDeviceCatalog::syntheticCameraPlugged();
        if (plugged == m_syntheticPlugged)
            return;
        m_syntheticPlugged = plugged;
        Q_EMIT devicesChanged();
    });
}

void CameraHotplugMonitor::onUdevReadable()
{
    bool changed = false;
    // Reads until the queue is empty, so several nodes added together can lead to one signal.
    // Other actions, such as "change", are ignored.
    while (udev_device* dev = udev_monitor_receive_device(m_monitor)) {
        const char* action = udev_device_get_action(dev);
        if (action && (qstrcmp(action, "add") == 0 || qstrcmp(action, "remove") == 0))
            changed = true;
        udev_device_unref(dev);
    }
    if (changed)
        Q_EMIT devicesChanged();
}

void CameraHotplugMonitor::onRescan()
{
    QStringList nodes = videoNodes();
    if (nodes != m_lastNodes) {
        m_lastNodes = nodes;
        Q_EMIT devicesChanged();
    }
}

} // namespace orvel
