#include "audio/AudioDeviceManager.h"

#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "platform/MainThread.h"
#include "platform/audio/PulseContext.h"

#include <QPointer>
#include <QSocketNotifier>

#include <libudev.h>

#include <thread>

namespace orvel {

AudioDeviceManager& AudioDeviceManager::shared()
{
    static AudioDeviceManager* instance = new AudioDeviceManager();  // lives for the process
    return *instance;
}

AudioDeviceManager::AudioDeviceManager(QObject* parent)
    : QObject(parent)
{
    installObservers();
}

AudioDeviceManager::~AudioDeviceManager()
{
    if (m_pulseToken)
        PulseContext::shared().unsubscribe(m_pulseToken);
    if (m_udevMonitor)
        udev_monitor_unref(m_udevMonitor);
    if (m_udev)
        udev_unref(m_udev);
}

std::optional<QString> AudioDeviceManager::defaultInputDeviceUID()
{
    return PulseContext::shared().defaultSourceName();
}

std::vector<AudioInputDevice> AudioDeviceManager::buildList()
{
    std::vector<AudioInputDevice> list{AudioInputDevice::systemDefault()};
    if (auto sources = PulseContext::shared().sources())
        for (const auto& s : *sources)
            if (!s.isMonitor)
                list.push_back({s.name, s.description, false});
    return list;
}

void AudioDeviceManager::setAvailableDevices(std::vector<AudioInputDevice> list)
{
    if (list == m_availableDevices)
        return;
    m_availableDevices = std::move(list);
    Q_EMIT availableDevicesChanged();
}

void AudioDeviceManager::setLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged(loading);
}

void AudioDeviceManager::enumerateNow()
{
    setLoading(true);
    m_hasEnumeratedDevices = true;
    setAvailableDevices(buildList());
    setLoading(false);
}

void AudioDeviceManager::refreshDevices()
{
    if (m_hasEnumeratedDevices) {
        enumerateNow();
        return;
    }
    setLoading(true);
    QPointer<AudioDeviceManager> self(this);
    std::thread([self] {
        auto list = buildList();
        runOnMain([self, list = std::move(list)]() mutable {
            if (!self)
                return;
            self->setAvailableDevices(std::move(list));
            self->setLoading(false);
            self->m_hasEnumeratedDevices = true;
        });
    }).detach();
}

void AudioDeviceManager::installObservers()
{
    QPointer<AudioDeviceManager> self(this);
    // PulseAudio reports on its own thread; the work is handed to the main thread.
    m_pulseToken = PulseContext::shared().subscribe([self](PulseContext::ChangeKind kind) {
        switch (kind) {
        case PulseContext::ChangeKind::sourceAdded:
        case PulseContext::ChangeKind::sourceRemoved:
            runOnMain([self] {
                if (!self)
                    return;
                self->enumerateNow();
                self->handleDefaultDeviceChange();
            });
            break;
        case PulseContext::ChangeKind::serverChanged:
            runOnMain([self] {
                if (self)
                    self->handleDefaultDeviceChange();
            });
            break;
        case PulseContext::ChangeKind::sourceChanged:
            break;  // volume and port changes: not a device change
        }
    });

    // A camera coming or going is a capture-device change too. Without udev (containers) only
    // microphones are watched.
    m_udev = udev_new();
    if (!m_udev)
        return;
    m_udevMonitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (!m_udevMonitor || udev_monitor_filter_add_match_subsystem_devtype(m_udevMonitor, "video4linux", nullptr) < 0
        || udev_monitor_enable_receiving(m_udevMonitor) < 0) {
        if (m_udevMonitor)
            udev_monitor_unref(m_udevMonitor);
        m_udevMonitor = nullptr;
        return;
    }
    auto* notifier = new QSocketNotifier(udev_monitor_get_fd(m_udevMonitor), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        bool changed = false;
        while (udev_device* dev = udev_monitor_receive_device(m_udevMonitor)) {
            const char* action = udev_device_get_action(dev);
            if (action && (qstrcmp(action, "add") == 0 || qstrcmp(action, "remove") == 0))
                changed = true;
            udev_device_unref(dev);
        }
        if (!changed)
            return;
        // Handled after the notification returns, like the microphone observers.
        QPointer<AudioDeviceManager> self(this);
        runOnMain([self] {
            if (!self)
                return;
            self->enumerateNow();
            self->handleDefaultDeviceChange();
        });
    });
}

void AudioDeviceManager::takeSnapshot(const std::optional<QString>& micID, const std::optional<QString>& cameraID)
{
    if (!micID || *micID == QLatin1String(AudioInputDevice::systemDefaultID))
        m_snapshotMicDeviceUID = defaultInputDeviceUID();
    else
        m_snapshotMicDeviceUID = micID;
    if (!cameraID)
        m_snapshotCameraDeviceUID = m_cameraLookup.defaultCameraUID ? m_cameraLookup.defaultCameraUID() : std::nullopt;
    else
        m_snapshotCameraDeviceUID = cameraID;
    m_hasActiveSnapshot = true;
}

void AudioDeviceManager::clearSnapshot()
{
    m_snapshotMicDeviceUID.reset();
    m_snapshotCameraDeviceUID.reset();
    m_hasActiveSnapshot = false;
}

void AudioDeviceManager::handleDefaultDeviceChange()
{
    if (!m_hasActiveSnapshot)
        return;
    auto& pulse = PulseContext::shared();
    if (m_snapshotMicDeviceUID) {
        const QString s = *m_snapshotMicDeviceUID;
        const auto now = defaultInputDeviceUID();
        const bool stillThere = pulse.sourceByName(s).has_value();
        if (!(stillThere && now == s)) {
            QString name;
            if (now)
                if (auto info = pulse.sourceByName(*now))
                    name = info->description;
            if (name.isEmpty())
                if (auto def = defaultInputDeviceUID())
                    if (auto info = pulse.sourceByName(*def))
                        name = info->description;
            if (name.isEmpty())
                name = QStringLiteral("Unknown Microphone");
            m_snapshotMicDeviceUID = now;
            MessageCenter::defaultCenter().post(MicDeviceChanged{name});
        }
    }
    if (m_snapshotCameraDeviceUID && m_cameraLookup.defaultCameraUID) {
        const QString c = *m_snapshotCameraDeviceUID;
        const auto now = m_cameraLookup.defaultCameraUID();
        const bool stillThere = m_cameraLookup.exists && m_cameraLookup.exists(c);
        if (!(stillThere && now == c)) {
            std::optional<QString> name = m_cameraLookup.defaultCameraName ? m_cameraLookup.defaultCameraName() : std::nullopt;
            m_snapshotCameraDeviceUID = now;
            MessageCenter::defaultCenter().post(CameraDeviceChanged{name.value_or(QStringLiteral("Unknown Camera"))});
        }
    }
}

} // namespace orvel
