#pragma once

#include "audio/MicrophoneCapture.h"
#include "platform/SerialQueue.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace orvel {

class MicAudioWriter;
class MicLevelController;
class MicrophoneLevelTracker;

// Shows the microphone's level outside recordings: opens the chosen microphone, runs it through a
// measuring-only processing writer into the level tracker, and, for the teleprompter's rehearsal,
// forwards the captured blocks to the speech engine. Runs while at least one client holds it.
// Main thread only; the capture starts and stops on the meter's own queue.
class MicPreviewMeter : public QObject {
    Q_OBJECT
public:
    enum class Client { menuPanel, teleprompterRehearsal };
    static QString rawValue(Client client);

    static MicPreviewMeter& shared();
    explicit MicPreviewMeter(MicrophoneLevelTracker& tracker, QObject* parent = nullptr);
    ~MicPreviewMeter() override;

    void start(const std::optional<QString>& deviceID);
    void stop();

    // Client bookkeeping: acquire inserts and starts, release removes and stops when none is left,
    // restart (a different microphone chosen) stops and starts again when running.
    void acquire(Client client, const std::optional<QString>& deviceID);
    void release(Client client);
    void restart(const std::optional<QString>& deviceID);
    // What a recording does before it opens its microphone, and the shell again when the
    // recording is about to start: forgets every client, stops, and waits until the preview's
    // capture is closed.
    void releaseAllForRecording();

    const std::set<Client>& clients() const { return m_clients; }
    bool isRunning() const { return m_isRunning; }
    bool forwardsSpeechAudio() const { return m_forwardsSpeechAudio; }
    void setForwardsSpeechAudio(bool forwards) { m_forwardsSpeechAudio = forwards; }
    // The teleprompter's speech engine input; called on the capture's queue. Empty: nothing forwarded.
    void setSpeechAudioHandler(MicrophoneCapture::SampleHandler handler);

    // Whether a recording runs or is starting (installed by the application shell); the meter
    // refuses to start meanwhile.
    std::function<bool()> isRecordingBusy = [] { return false; };
    // The automatic level controller to use, or none (default: the shared one when the setting
    // automaticLevelControl is on).
    std::function<std::shared_ptr<MicLevelController>()> levelControllerForStart;

    // The running capture (tests).
    std::shared_ptr<MicrophoneCapture> capture() const { return m_capture; }

private:
    MicrophoneLevelTracker& m_tracker;
    std::shared_ptr<MicrophoneCapture> m_capture;
    std::shared_ptr<MicAudioWriter> m_processor;
    std::set<Client> m_clients;
    bool m_forwardsSpeechAudio = false;
    bool m_isRunning = false;
    std::shared_ptr<std::mutex> m_speechMutex = std::make_shared<std::mutex>();
    std::shared_ptr<MicrophoneCapture::SampleHandler> m_speechHandler =
        std::make_shared<MicrophoneCapture::SampleHandler>();
    SerialQueue m_captureQueue{"com.tavimo.orvel.micpreviewmeter"};  // last: drained first
};

} // namespace orvel
