#pragma once

#include "platform/Logger.h"
#include "platform/media/MediaTime.h"

#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvel {

class MicAudioWriter;
class MicrophoneCapture;

// The microphone of a running recording: its capture on the microphone chosen for the recording,
// feeding the microphone writer, and the capture made anew on the default input after a device
// change or an interrupted session. A microphone that cannot be captured (no input left, the
// sound server gone) leaves the recording silent on that side and is tried again every
// retryInterval until one opens or the recording stops: a brief loss costs only its hole. Main
// thread.
class RecordingMicrophone {
public:
    struct Options {
        std::optional<QString> deviceID;  // none: the default input
        bool automaticLevelControl = false;
    };

    static constexpr std::chrono::milliseconds retryInterval{250};

    RecordingMicrophone(Options options, std::shared_ptr<MicAudioWriter> writer);
    ~RecordingMicrophone();  // stops the capture
    RecordingMicrophone(const RecordingMicrophone&) = delete;
    RecordingMicrophone& operator=(const RecordingMicrophone&) = delete;

    // False when no microphone could be opened (tried again later).
    bool start();
    // Replaces the capture with one on the default input; the new one continues the old one's
    // timeline.
    void rebuild(const QString& reason);
    // Ends the capture and the retries.
    void stop();
    // No microphone is open and one is being tried again.
    bool isLost() const { return m_lost; }

    // The running capture; none when the microphone could not be opened.
    MicrophoneCapture* capture() const { return m_capture.get(); }
    // The capture's session was interrupted (called on the capture's thread; the rebuild belongs
    // on the main thread, later, not inside the capture's own callback).
    std::function<void()> onSessionInterrupted;
    // No microphone is left to record from (main thread); once per loss.
    std::function<void()> onLost;
    // A microphone opened again after a loss (main thread): its silence in between is a hole.
    std::function<void()> onRestored;

private:
    // A capture wired to the writer and started, continuing the timeline so far; or its error.
    std::unique_ptr<MicrophoneCapture> open(const std::optional<QString>& deviceID, std::optional<QString>* error);
    void adopt(std::unique_ptr<MicrophoneCapture> capture);
    void release();
    void retry();
    void wire(MicrophoneCapture& capture);
    void markLost(const QString& what);

    Options m_options;
    std::weak_ptr<MicAudioWriter> m_writer;
    std::unique_ptr<MicrophoneCapture> m_capture;
    // End of what the captures so far delivered: a later capture starts no earlier.
    std::optional<MediaTime> m_lastEnd;
    bool m_lost = false;
    QTimer m_retry;
    Logger logger;
};

}  // namespace orvel
