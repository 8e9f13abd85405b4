/*
 * Keeps the microphone list current and reports when the devices noted at a recording's start no
 * longer match the defaults. Construction sets the camera lookups and subscribes to PulseAudio and
 * camera changes. Those events are passed to the main thread, where the list is rebuilt if devices
 * came or went, and the defaults are then compared with the snapshot. Comparison does nothing
 * until takeSnapshot has run, and stops again after clearSnapshot.
 */
#include "audio/AudioDeviceManager.h"

#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "platform/Logger.h"
#include "platform/MainThread.h"
#include "platform/audio/PulseContext.h"
#include "platform/camera/CameraDeviceCatalog.h"
#include "platform/camera/CameraHotplugMonitor.h"

#include <QPointer>

#include <thread>

namespace orvel {

namespace {

const Logger& logger()
{
    static const Logger log = makeLogger(QStringLiteral("AudioDeviceManager"));
    return log;
}

} // namespace

AudioDeviceManager& AudioDeviceManager::shared()
{
    static AudioDeviceManager* instance = new AudioDeviceManager();  // lives for the process
    return *instance;
}

AudioDeviceManager::AudioDeviceManager(QObject* parent)
    : QObject(parent)
{
    // The machine's cameras as the platform lists them, the first being the default one.
    m_cameraLookup.defaultCameraUID = []() -> std::optional<QString> {
        // The catalog is asked at each call and nothing is kept, so a later comparison sees the
        // default of that moment.
        if (auto device = CameraDeviceCatalog::shared().defaultDevice())
            return device->id;
        return std::nullopt;
    };
    m_cameraLookup.exists = [](const QString& uid) { return CameraDeviceCatalog::shared().device(uid).has_value(); };
    m_cameraLookup.defaultCameraName = []() -> std::optional<QString> {
        if (auto device = CameraDeviceCatalog::shared().defaultDevice())
            return device->name;
        return std::nullopt;
    };
    // Comes last, so that the lookups used by the change handler are in place before an event can
    // reach it.
    installObservers();
}

AudioDeviceManager::~AudioDeviceManager()
{
    // Zero means no subscription is held.
    if (m_pulseToken)
        PulseContext::shared().unsubscribe(m_pulseToken);
}

std::optional<QString> AudioDeviceManager::defaultInputDeviceUID()
{
    return PulseContext::shared().defaultSourceName();
}

std::vector<AudioInputDevice> AudioDeviceManager::buildList()
{
    // The default entry comes first and stays even when the server gives no list, so the result is
    // never empty.
    std::vector<AudioInputDevice> list{AudioInputDevice::systemDefault()};
    if (auto sources = PulseContext::shared().sources())
        for (const auto& s : *sources)
            if (!s.isMonitor)
                list.push_back({s.name, s.description, false});
    return list;
}

void AudioDeviceManager::setAvailableDevices(std::vector<AudioInputDevice> list)
{
    // An unchanged list emits nothing, so repeated device events don't make listeners rebuild.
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
    // Runs on the caller's thread from start to end. Loading turns false only after the new list
    // is in place, so a slot reacting to that signal reads the new devices.
    setLoading(true);
    m_hasEnumeratedDevices = true;
    setAvailableDevices(buildList());
    setLoading(false);
}

void AudioDeviceManager::refreshDevices()
{
    // Only until a first listing has finished does the work go to a background thread; later calls
    // list the devices before they return.
    if (m_hasEnumeratedDevices) {
        enumerateNow();
        return;
    }
    setLoading(true);
    QPointer<AudioDeviceManager> self(this);
    std::thread([self] {
        auto list = buildList();
        // The members and signals belong to the main thread, so the worker only builds the list
        // and hands it over. The manager may be gone by then, hence the check on the pointer.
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
                // The list is renewed before the default is compared, so a receiver of the change
                // message already finds the new devices in it.
                self->enumerateNow();
                self->handleDefaultDeviceChange();
            });
            break;
        case PulseContext::ChangeKind::serverChanged:
            // The default can move while the set of sources stays the same, so the list isn't
            // rebuilt here.
            runOnMain([self] {
                if (self)
                    self->handleDefaultDeviceChange();
            });
            break;
        case PulseContext::ChangeKind::sourceChanged:
            break;  // volume and port changes: not a device change
        }
    });

    // A camera coming or going is a capture-device change too.
    auto* cameras = new CameraHotplugMonitor(this);
    connect(cameras, &CameraHotplugMonitor::devicesChanged, this, [this] {
        // Handled after the notification returns, like the microphone observers.
        QPointer<AudioDeviceManager> self(this);
        runOnMain([self] {
            if (!self)
                return;
            // The list holds microphones only, so a camera event normally leaves it equal and
            // emits no list change; the comparison after it is what notices the camera.
            self->enumerateNow();
            self->handleDefaultDeviceChange();
        });
    });
}

void AudioDeviceManager::takeSnapshot(const std::optional<QString>& micID, const std::optional<QString>& cameraID)
{
    // The default is resolved to a real source name now. Storing the placeholder ID would leave
    // nothing to compare when the default moves.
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
        // Nothing is reported only while the noted source both exists and is the default.
        if (!(stillThere && now == s)) {
            QString name;
            if (now)
                if (auto info = pulse.sourceByName(*now))
                    name = info->description;
            // The default is asked for again in case the first answer was missing or had no
            // description; the fixed text is the last resort.
            if (name.isEmpty())
                if (auto def = defaultInputDeviceUID())
                    if (auto info = pulse.sourceByName(*def))
                        name = info->description;
            if (name.isEmpty())
                name = QStringLiteral("Unknown Microphone");
            // Stored before posting, so a second event for the same change, such as a removed
            // source followed by a server change, finds a match and posts nothing.
            m_snapshotMicDeviceUID = now;
            MessageCenter::defaultCenter().post(MicDeviceChanged{name});
        }
    }
    if (m_snapshotCameraDeviceUID && m_cameraLookup.defaultCameraUID) {
        const QString c = *m_snapshotCameraDeviceUID;
        const auto now = m_cameraLookup.defaultCameraUID();
        // Each lookup function may be unset. Without an existence test the camera counts as gone.
        const bool stillThere = m_cameraLookup.exists && m_cameraLookup.exists(c);
        if (!(stillThere && now == c)) {
            std::optional<QString> name = m_cameraLookup.defaultCameraName ? m_cameraLookup.defaultCameraName() : std::nullopt;
            // As with the microphone, the new default becomes the reference before the message
            // goes out, so one change is reported once.
            m_snapshotCameraDeviceUID = now;
            const QString shown = name.value_or(QStringLiteral("Unknown Camera"));
            logger().info(QStringLiteral("Camera default/route changed to: ") + shown);
            MessageCenter::defaultCenter().post(CameraDeviceChanged{shown});
        }
    }
}

} // namespace orvel
