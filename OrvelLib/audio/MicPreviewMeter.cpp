/*
 * Runs a microphone outside recordings so that its level can be shown, for as long as a client
 * holds it. Each start builds a fresh capture and processor: blocks go from the capture's queue to
 * the processor, whose level storage the tracker samples on the main thread, and to the speech
 * handler if one is set. The meter's state changes at once on the main thread, while the device
 * opens and closes later, in order, on the meter's own queue.
 */
#include "audio/MicPreviewMeter.h"

#include "audio/MicAudioWriter.h"
#include "audio/MicLevelController.h"
#include "audio/MicrophoneLevelTracker.h"
#include "core/SettingsManager.h"
#include "platform/MainThread.h"

#include <QPointer>

namespace orvel {

QString MicPreviewMeter::rawValue(Client client)
{
    return client == Client::menuPanel ? QStringLiteral("menuPanel") : QStringLiteral("teleprompterRehearsal");
}

MicPreviewMeter& MicPreviewMeter::shared()
{
    static MicPreviewMeter* instance = new MicPreviewMeter(MicrophoneLevelTracker::shared());  // lives for the process
    return *instance;
}

MicPreviewMeter::MicPreviewMeter(MicrophoneLevelTracker& tracker, QObject* parent)
    : QObject(parent)
    , m_tracker(tracker)
{
    // Evaluated at each start, so a changed setting takes effect with the next start, not in a
    // running preview.
    levelControllerForStart = []() -> std::shared_ptr<MicLevelController> {
        return SettingsManager::shared().automaticLevelControl() ? MicLevelController::shared() : nullptr;
    };
}

MicPreviewMeter::~MicPreviewMeter()
{
    stop();
}

void MicPreviewMeter::setSpeechAudioHandler(MicrophoneCapture::SampleHandler handler)
{
    // Only the pointed-to handler is swapped, so a running capture picks it up with its next
    // block.
    std::lock_guard lock(*m_speechMutex);
    *m_speechHandler = std::move(handler);
}

void MicPreviewMeter::start(const std::optional<QString>& deviceID)
{
    if (m_isRunning || (isRecordingBusy && isRecordingBusy()))
        return;
    std::shared_ptr<MicLevelController> controller = levelControllerForStart ? levelControllerForStart() : nullptr;

    auto processor = std::make_shared<MicAudioWriter>(controller);
    processor->microphoneLevelStorage = m_tracker.storage();
    processor->processingQueue().sync([&] { processor->setAnchorsOnFirstSample(true); });

    auto capture = std::make_shared<MicrophoneCapture>();
    std::weak_ptr<MicAudioWriter> weakProcessor = processor;
    capture->onAudioSample = [weakProcessor](const SampleBuffer& buffer) {
        if (auto p = weakProcessor.lock())
            p->processingQueue().sync([&] { p->process(buffer); });
    };
    // Installed once; whether it forwards is decided per block, so the rehearsal can join later.
    std::weak_ptr<std::mutex> weakMutex = m_speechMutex;
    std::weak_ptr<MicrophoneCapture::SampleHandler> weakHandler = m_speechHandler;
    capture->onMicrophoneSampleBuffer = [weakMutex, weakHandler](const SampleBuffer& buffer) {
        auto mutex = weakMutex.lock();
        auto handler = weakHandler.lock();
        if (!mutex || !handler)
            return;
        // Copied under the lock but called outside it, so a slow handler does not hold up
        // setSpeechAudioHandler; a replaced handler may still get the block in progress.
        MicrophoneCapture::SampleHandler h;
        {
            std::lock_guard lock(*mutex);
            h = *handler;
        }
        if (h)
            h(buffer);
    };

    m_capture = capture;
    m_processor = processor;
    m_tracker.startTracking();
    m_isRunning = true;

    QPointer<MicPreviewMeter> self(this);
    m_captureQueue.async([self, capture, controller, deviceID] {
        const auto error = capture->start(deviceID);
        const auto uid = capture->activeDeviceUID();
        runOnMain([self, capture, controller, error, uid] {
            if (!self || self->m_capture != capture)
                return;  // a late result of an earlier start
            if (error) {
                self->m_clients.clear();
                self->m_forwardsSpeechAudio = false;
                self->stop();
            } else if (controller) {
                // The source actually opened, which differs from the requested one after a
                // fallback to the default.
                controller->bind(uid);
            }
        });
    });
}

void MicPreviewMeter::stop()
{
    // The tracker is shared, so a stop without a running preview must not end its tracking.
    if (!m_isRunning)
        return;
    auto capture = std::move(m_capture);
    m_capture.reset();
    m_processor.reset();
    m_tracker.stopTracking();
    m_isRunning = false;
    // Closing can wait up to a second for the last blocks, so it stays off the main thread. The
    // lambda keeps the capture alive until then, and a start queued later opens its device only
    // after this close.
    if (capture)
        m_captureQueue.async([capture] { capture->stop(); });
}

void MicPreviewMeter::acquire(Client client, const std::optional<QString>& deviceID)
{
    // The client is recorded even if start refuses. While a preview runs, deviceID has no effect;
    // restart changes the microphone.
    m_clients.insert(client);
    start(deviceID);
}

void MicPreviewMeter::release(Client client)
{
    m_clients.erase(client);
    if (m_clients.empty())
        stop();
}

void MicPreviewMeter::restart(const std::optional<QString>& deviceID)
{
    if (!m_isRunning)
        return;
    // Leaves m_clients alone, so the holders keep their claim across the restart.
    stop();
    start(deviceID);
}

void MicPreviewMeter::releaseAllForRecording()
{
    m_clients.clear();
    m_forwardsSpeechAudio = false;
    stop();
    // Returns once the preview's stream is closed. A sound server hands a stream that joins a
    // source which another stream already reads only what the source renders next, and a source
    // may render two seconds ahead: the recording's microphone, opened beside the preview, heard
    // nothing for that long.
    m_captureQueue.sync([] {});
}

} // namespace orvel
