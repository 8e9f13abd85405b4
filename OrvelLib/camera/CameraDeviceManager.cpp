/*
 * Keeps the list of cameras and the default camera's ID, and signals listeners when either
 * changes. An asynchronous refresh, a blocking refresh and a reload after a device notification
 * all get their data from enumerateDevices and store it through apply. All three also call
 * noteEnumerated, which starts the hot-plug monitor the first time. Members are touched on the
 * main thread; only the enumeration of refreshDevices runs in the pool.
 */
#include "camera/CameraDeviceManager.h"

#include "platform/MainThread.h"
#include "platform/PoolTask.h"
#include "platform/camera/CameraDeviceCatalog.h"
#include "platform/camera/CameraHotplugMonitor.h"

#include <QPointer>

namespace orvel {

CameraDeviceManager& CameraDeviceManager::shared()
{
    static CameraDeviceManager* instance = new CameraDeviceManager;
    return *instance;
}

CameraDeviceManager::Enumeration CameraDeviceManager::enumerateDevices()
{
    Enumeration e;
    const auto all = CameraDeviceCatalog::shared().enumerate();
    for (const auto& d : all)
        e.devices.push_back({ d.id, d.name, false });
    // The first camera in the catalog's order counts as the default; with no camera the ID stays
    // unset.
    if (!all.empty())
        e.defaultID = all.front().id;
    return e;
}

// Compares before storing, so a refresh that finds nothing new emits no signal.
void CameraDeviceManager::apply(const Enumeration& e)
{
    if (m_availableDevices != e.devices) {
        m_availableDevices = e.devices;
        Q_EMIT availableDevicesChanged();
    }
    if (m_defaultCameraID != e.defaultID) {
        m_defaultCameraID = e.defaultID;
        Q_EMIT defaultCameraIDChanged();
    }
}

void CameraDeviceManager::refreshDevices(std::function<void(bool)> done)
{
    QPointer<CameraDeviceManager> self(this);
    // enumerateDevices is static, so the pool thread touches no member. The QPointer is tested
    // back on the main thread; if the manager is gone by then, `done` is not called.
    runInPool([self, done = std::move(done)] {
        Enumeration e = enumerateDevices();
        runOnMain([self, e = std::move(e), done] {
            if (!self)
                return;
            self->apply(e);
            self->noteEnumerated();
            if (done)
                done(!e.devices.empty() || e.defaultID.has_value());
        });
    });
}

bool CameraDeviceManager::refreshDevicesSync()
{
    Enumeration e = enumerateDevices();
    apply(e);
    noteEnumerated();
    return !e.devices.empty() || e.defaultID.has_value();
}

// The first enumeration, whichever path made it, is announced once and starts hot-plug watching.
void CameraDeviceManager::noteEnumerated()
{
    if (!m_hasEnumeratedDevices) {
        m_hasEnumeratedDevices = true;
        Q_EMIT hasEnumeratedDevicesChanged();
    }
    if (!m_hasSetupNotifications) {
        setupNotifications();
        m_hasSetupNotifications = true;
    }
}

void CameraDeviceManager::setupNotifications()
{
    if (m_monitor)
        return;
    m_monitor = new CameraHotplugMonitor(this);
    connect(m_monitor, &CameraHotplugMonitor::devicesChanged, this,
        &CameraDeviceManager::handleDeviceNotification);
}

void CameraDeviceManager::handleDeviceNotification()
{
    QPointer<CameraDeviceManager> self(this);
    runOnMain([self] {
        if (self)
            self->reloadDevices();
    });
}

void CameraDeviceManager::reloadDevices()
{
    m_isLoading = true;
    Q_EMIT isLoadingChanged();
    noteEnumerated();
    apply(enumerateDevices());
    m_isLoading = false;
    Q_EMIT isLoadingChanged();
}

} // namespace orvel
