#pragma once

#include "audio/AudioInputDevice.h"

#include <QObject>

#include <functional>
#include <optional>
#include <vector>

namespace orvel {

// The observable list of microphones, and the watcher that tells a running recording when its
// microphone (or camera) disappears or the system default moves away from it. Main thread only.
class AudioDeviceManager : public QObject {
    Q_OBJECT
public:
    // How the manager sees cameras: the platform's camera list unless replaced.
    struct CameraLookup {
        std::function<std::optional<QString>()> defaultCameraUID;
        std::function<bool(const QString& uid)> exists;
        std::function<std::optional<QString>()> defaultCameraName;
    };

    static AudioDeviceManager& shared();

    explicit AudioDeviceManager(QObject* parent = nullptr);
    ~AudioDeviceManager() override;

    const std::vector<AudioInputDevice>& availableDevices() const { return m_availableDevices; }
    bool isLoading() const { return m_isLoading; }
    bool hasEnumeratedDevices() const { return m_hasEnumeratedDevices; }
    std::optional<QString> snapshotMicDeviceUID() const { return m_snapshotMicDeviceUID; }
    std::optional<QString> snapshotCameraDeviceUID() const { return m_snapshotCameraDeviceUID; }

    void refreshDevices();
    void enumerateNow();
    void takeSnapshot(const std::optional<QString>& micID, const std::optional<QString>& cameraID);
    void clearSnapshot();
    void handleDefaultDeviceChange();

    void setCameraLookup(CameraLookup lookup) { m_cameraLookup = std::move(lookup); }

    // The server's default source, or none.
    static std::optional<QString> defaultInputDeviceUID();
    // Microphones as the server lists them (monitors of outputs are not microphones).
    static std::vector<AudioInputDevice> buildList();

Q_SIGNALS:
    void availableDevicesChanged();
    void isLoadingChanged(bool loading);

private:
    void installObservers();
    void setAvailableDevices(std::vector<AudioInputDevice> list);
    void setLoading(bool loading);

    std::vector<AudioInputDevice> m_availableDevices{AudioInputDevice::systemDefault()};
    bool m_isLoading = false;
    bool m_hasEnumeratedDevices = false;
    std::optional<QString> m_snapshotMicDeviceUID;
    std::optional<QString> m_snapshotCameraDeviceUID;
    bool m_hasActiveSnapshot = false;
    uint64_t m_pulseToken = 0;
    CameraLookup m_cameraLookup;
};

} // namespace orvel
