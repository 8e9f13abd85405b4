#pragma once

#include <QObject>
#include <QStringList>

class QSocketNotifier;
class QTimer;
struct udev;
struct udev_monitor;

namespace orvel {

// Watches video4linux devices being added and removed (udev), on the main thread. Where udev
// cannot be reached it falls back to a periodic rescan that reports only real changes.
class CameraHotplugMonitor : public QObject {
    Q_OBJECT
public:
    explicit CameraHotplugMonitor(QObject* parent = nullptr);
    ~CameraHotplugMonitor() override;

    bool usesUdev() const { return m_monitor != nullptr; }

Q_SIGNALS:
    // A video device was connected or disconnected.
    void devicesChanged();

private:
    void onUdevReadable();
    void onRescan();
    // The synthetic camera's plug file coming or going is that camera's hot-plug.
    void watchSyntheticPlug();

    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_rescan = nullptr;
    QStringList m_lastNodes;
    bool m_syntheticPlugged = false;
};

} // namespace orvel
