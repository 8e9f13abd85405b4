/*
 * Keeps one microphone capture running for a recording and carries its timeline across
 * replacements. Both start and rebuild go through open, which wires and starts a fresh capture,
 * and then adopt, which makes it the current one; a failure goes to markLost, whose timer drives
 * retry. Successive captures are tied together by m_lastEnd: release saves it from the old capture
 * and open hands it to the next, so rebuild has to release before it opens.
 */
#include "recording/RecordingMicrophone.h"

#include "core/SettingsManager.h"
#include "teleprompter/TeleprompterSpeechEngine.h"

#include "audio/MicAudioWriter.h"
#include "audio/MicLevelController.h"
#include "audio/MicrophoneCapture.h"

#include <utility>

namespace orvel {

RecordingMicrophone::RecordingMicrophone(Options options, std::shared_ptr<MicAudioWriter> writer)
    : m_options(std::move(options))
    , m_writer(writer)
    , logger(makeLogger(QStringLiteral("Recording")))
{
    m_retry.setInterval(retryInterval);
    QObject::connect(&m_retry, &QTimer::timeout, [this] { retry(); });
}

RecordingMicrophone::~RecordingMicrophone()
{
    stop();
}

std::unique_ptr<MicrophoneCapture> RecordingMicrophone::open(const std::optional<QString>& deviceID,
                                                            std::optional<QString>* error)
{
    auto capture = std::make_unique<MicrophoneCapture>();
    if (m_lastEnd)
        capture->setLastDeliveredEndPTS(m_lastEnd);  // the new capture continues the old timeline
    // Wired before start, so that no buffer can arrive ahead of its handlers.
    wire(*capture);
    if (auto failure = capture->start(deviceID)) {
        if (error)
            *error = MicrophoneCapture::errorDescription(*failure);
        return nullptr;
    }
    // The UID comes from the started capture and not from deviceID, which is empty for the default
    // input.
    if (m_options.automaticLevelControl)
        MicLevelController::shared()->bind(capture->activeDeviceUID());
    return capture;
}

void RecordingMicrophone::adopt(std::unique_ptr<MicrophoneCapture> capture)
{
    m_capture = std::move(capture);
    m_retry.stop();
    m_lost = false;
}

void RecordingMicrophone::release()
{
    if (m_capture) {
        m_capture->stop();
        // Read after stop, when the capture has finished. One that delivered nothing leaves the
        // earlier end in place, so the timeline survives several short-lived captures in a row.
        if (auto end = m_capture->lastDeliveredEndPTS())
            m_lastEnd = end;
        m_capture.reset();
    }
}

bool RecordingMicrophone::start()
{
    std::optional<QString> error;
    auto capture = open(m_options.deviceID, &error);
    if (!capture) {
        markLost(QStringLiteral("Failed to start MicrophoneCapture: ") + error.value_or(QString()));
        return false;
    }
    adopt(std::move(capture));
    return true;
}

// May run twice, as the destructor calls it again: release does nothing without a capture.
void RecordingMicrophone::stop()
{
    m_retry.stop();
    release();
}

void RecordingMicrophone::wire(MicrophoneCapture& capture)
{
    if (m_writer.lock()) {
        // The writer is held weakly, so a capture does not prolong its life and buffers that come
        // after its end are dropped. The hop to the writer's queue is synchronous, which is what
        // lets the block use buffer by reference.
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

void RecordingMicrophone::rebuild(const QString& reason)
{
    release();
    std::optional<QString> error;
    // The default input, whatever microphone the recording started on.
    auto capture = open(std::nullopt, &error);
    if (!capture) {
        // During a loss the timer is still running, so a failed retry only returns. Calling
        // markLost here each time would log and call onLost again on every tick.
        if (!m_lost)
            markLost(QStringLiteral("Mic rebuild failed (") + error.value_or(QString())
                     + QStringLiteral(") — trying again until the recording stops"));
        return;
    }
    // Read before adopt, which clears m_lost.
    const bool wasLost = m_lost;
    adopt(std::move(capture));
    logger.debug(QStringLiteral("Mic rebuilt on ") + m_capture->activeDeviceName().value_or(QStringLiteral("default"))
                 + QStringLiteral(" (") + reason + QStringLiteral(")"));
    if (wasLost && onRestored)
        onRestored();
}

// The lost microphone tried again: quiet while it still cannot be opened.
void RecordingMicrophone::retry()
{
    if (!m_lost || m_capture) {
        m_retry.stop();
        return;
    }
    rebuild(QStringLiteral("tried again after it was lost"));
}

void RecordingMicrophone::markLost(const QString& what)
{
    // Flag and timer are set before onLost runs, so its handler finds isLost() true and can end
    // the retries with stop().
    m_lost = true;
    m_retry.start();
    logger.debug(what);
    if (onLost)
        onLost();
}

}  // namespace orvel
