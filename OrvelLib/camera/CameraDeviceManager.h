#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace orvel {

class CameraHotplugMonitor;

// One choosable camera.
struct VideoInputDevice {
    QString id;
    QString name;
    bool isDefault = false;

    bool operator==(const VideoInputDevice&) const = default;
};

// The observable list of the machine's cameras, kept current by hot-plug notifications once the
// first refresh ran. Main thread.
class CameraDeviceManager : public QObject {
    Q_OBJECT
public:
    static CameraDeviceManager& shared();

    const std::vector<VideoInputDevice>& availableDevices() const { return m_availableDevices; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& defaultCameraID() const { return m_defaultCameraID; }
    bool hasEnumeratedDevices() const { return m_hasEnumeratedDevices; }
    bool noCamerasAvailable() const
    {
        return m_hasEnumeratedDevices && m_availableDevices.empty() && !m_defaultCameraID;
    }

    // Enumerates off the main thread and applies the result on it; `done` receives true when at
    // least one camera was found or a default exists.
    void refreshDevices(std::function<void(bool)> done = {});
    // Blocking form for callers that may wait (recording set-up runs it before the camera starts).
    bool refreshDevicesSync();

    // A device notification, as the hot-plug monitor delivers it.
    void handleDeviceNotification();

Q_SIGNALS:
    void availableDevicesChanged();
    void defaultCameraIDChanged();
    void isLoadingChanged();
    void hasEnumeratedDevicesChanged();

private:
    CameraDeviceManager() = default;
    struct Enumeration {
        std::vector<VideoInputDevice> devices;
        std::optional<QString> defaultID;
    };
    static Enumeration enumerateDevices();
    void apply(const Enumeration& e);
    void setupNotifications();
    void noteEnumerated();
    void reloadDevices();

    std::vector<VideoInputDevice> m_availableDevices;
    bool m_isLoading = false;
    bool m_hasSetupNotifications = false;
    std::optional<QString> m_defaultCameraID;
    bool m_hasEnumeratedDevices = false;
    CameraHotplugMonitor* m_monitor = nullptr;
};

} // namespace orvel
