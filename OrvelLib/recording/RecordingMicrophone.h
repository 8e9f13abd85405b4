#pragma once

#include "platform/Logger.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvel {

class MicAudioWriter;
class MicrophoneCapture;

// The microphone of a running recording: its capture, feeding the microphone writer, and the
// capture made anew after a device change or an interrupted session, on the microphone chosen for
// the recording when it is there and on the default input otherwise. A microphone that cannot be
// captured leaves the recording silent on that side; the user is told through the device-change
// notice. Main thread.
class RecordingMicrophone {
public:
    struct Options {
        std::optional<QString> deviceID;  // none: the default input
        bool automaticLevelControl = false;
    };

    RecordingMicrophone(Options options, std::shared_ptr<MicAudioWriter> writer);
    ~RecordingMicrophone();  // stops the capture
    RecordingMicrophone(const RecordingMicrophone&) = delete;
    RecordingMicrophone& operator=(const RecordingMicrophone&) = delete;

    // False when no microphone could be opened (logged, and the user told).
    bool start();
    // Replaces the capture; the new one continues the old one's timeline. A fall-back to another
    // microphone is told to the user unless the device change behind it already was.
    void rebuild(const QString& reason, bool changeAnnounced);
    void stop();

    // The running capture; none when the microphone could not be opened.
    MicrophoneCapture* capture() const { return m_capture.get(); }
    // Set while this microphone posts its own device-change notice: the session must not rebuild
    // for it.
    bool isAnnouncing() const { return m_announcing; }
    // The capture's session was interrupted (called on the capture's thread; the rebuild belongs
    // on the main thread, later, not inside the capture's own callback).
    std::function<void()> onSessionInterrupted;
    // No microphone is left to record from (main thread).
    std::function<void()> onLost;

private:
    void wire(MicrophoneCapture& capture);
    void announce(const QString& deviceName);
    void announceLost(const QString& what);

    Options m_options;
    std::weak_ptr<MicAudioWriter> m_writer;
    std::unique_ptr<MicrophoneCapture> m_capture;
    bool m_announcing = false;
    Logger logger;
};

}  // namespace orvel
