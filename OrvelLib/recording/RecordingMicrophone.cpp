#include "recording/RecordingMicrophone.h"

#include "core/SettingsManager.h"
#include "teleprompter/TeleprompterSpeechEngine.h"

#include "audio/AudioInputDevice.h"
#include "audio/MicAudioWriter.h"
#include "audio/MicLevelController.h"
#include "audio/MicrophoneCapture.h"
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "telemetry/ProductionLog.h"

#include <utility>

namespace orvel {

RecordingMicrophone::RecordingMicrophone(Options options, std::shared_ptr<MicAudioWriter> writer)
    : m_options(std::move(options))
    , m_writer(writer)
    , logger(makeLogger(QStringLiteral("Recording")))
{
}

RecordingMicrophone::~RecordingMicrophone()
{
    stop();
}

bool RecordingMicrophone::start()
{
    auto capture = std::make_unique<MicrophoneCapture>();
    wire(*capture);
    if (auto error = capture->start(m_options.deviceID)) {
        announceLost(QStringLiteral("Failed to start MicrophoneCapture: ") + MicrophoneCapture::errorDescription(*error));
        return false;
    }
    if (m_options.automaticLevelControl)
        MicLevelController::shared()->bind(capture->activeDeviceUID());
    m_capture = std::move(capture);
    return true;
}

void RecordingMicrophone::stop()
{
    if (m_capture) {
        m_capture->stop();
        m_capture.reset();
    }
}

void RecordingMicrophone::wire(MicrophoneCapture& capture)
{
    if (m_writer.lock()) {
        capture.onAudioSample = [weakWriter = m_writer](const SampleBuffer& buffer) {
            if (auto writer = weakWriter.lock())
                writer->processingQueue().sync([&] { writer->process(buffer); });
        };
    }
    // The teleprompter follows the voice from the recording's own microphone, rebuilt or not.
    if (SettingsManager::shared().teleprompterEnabled()) {
        capture.onMicrophoneSampleBuffer = [engine = &TeleprompterSpeechEngine::shared()](const SampleBuffer& buffer) {
            engine->appendAudioSampleBuffer(buffer);
        };
    }
    capture.onSessionInterrupted = [this] {
        if (onSessionInterrupted)
            onSessionInterrupted();
    };
}

void RecordingMicrophone::rebuild(const QString& reason, bool changeAnnounced)
{
    std::optional<MediaTime> lastEnd;
    if (m_capture) {
        lastEnd = m_capture->lastDeliveredEndPTS();
        stop();
    }
    auto capture = std::make_unique<MicrophoneCapture>();
    if (lastEnd)
        capture->setLastDeliveredEndPTS(lastEnd);  // the new capture continues the old timeline
    wire(*capture);
    if (auto error = capture->start(m_options.deviceID)) {
        announceLost(QStringLiteral("Mic rebuild failed (") + MicrophoneCapture::errorDescription(*error)
                     + QStringLiteral(", ") + reason
                     + QStringLiteral(") — mic capture disabled for remainder of recording"));
        return;
    }
    if (m_options.automaticLevelControl)
        MicLevelController::shared()->bind(capture->activeDeviceUID());
    const std::optional<QString>& chosen = m_options.deviceID;
    const bool fellBack = chosen && !chosen->isEmpty() && *chosen != QLatin1String(AudioInputDevice::systemDefaultID)
        && capture->activeDeviceUID() != chosen;
    const QString deviceName = capture->activeDeviceName().value_or(
        capture->activeDeviceUID().value_or(QStringLiteral("Unknown Microphone")));
    logger.debug(QStringLiteral("Mic rebuilt on ") + capture->activeDeviceName().value_or(QStringLiteral("default"))
                 + QStringLiteral(" (") + reason + QStringLiteral(")"));
    m_capture = std::move(capture);
    if (fellBack) {
        logger.notice(QStringLiteral("Microphone %1 is unavailable; recording continues on %2 (%3)")
                          .arg(*chosen, deviceName, reason));
        if (!changeAnnounced)
            announce(deviceName);
    }
}

void RecordingMicrophone::announce(const QString& deviceName)
{
    m_announcing = true;
    MessageCenter::defaultCenter().post(MicDeviceChanged{deviceName});
    m_announcing = false;
}

// No device is left to name.
void RecordingMicrophone::announceLost(const QString& what)
{
    logger.error(what);
    ProductionLog::shared().log(QStringLiteral("Recording"), QStringLiteral("microphone lost: %1").arg(what));
    announce(QStringLiteral("Unknown Microphone"));
    if (onLost)
        onLost();
}

}  // namespace orvel
