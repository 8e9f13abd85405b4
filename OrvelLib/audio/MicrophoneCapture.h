#pragma once

#include "platform/SerialQueue.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace orvel {

class PulseCaptureStream;

// Captures one microphone (a PulseAudio source) and hands every block, re-stamped onto the host
// clock, to up to three consumers on its capture queue. One offset, taken at the first block of a
// run, moves device time onto host time; a run never stamps a block before the end of the last
// block this capture (or the one it replaces) delivered.
class MicrophoneCapture {
public:
    enum class MicrophoneCaptureError { deviceNotFound, inputConfigurationFailed, outputConfigurationFailed };
    static QString errorDescription(MicrophoneCaptureError error);

    using SampleHandler = std::function<void(const SampleBuffer&)>;

    MicrophoneCapture();
    ~MicrophoneCapture();
    MicrophoneCapture(const MicrophoneCapture&) = delete;
    MicrophoneCapture& operator=(const MicrophoneCapture&) = delete;

    // Set before start. The sample handlers run on the capture queue, in this order:
    // onMicrophoneSampleBuffer, onTranscriptionSampleBuffer, onAudioSample. onSessionInterrupted
    // runs on the main thread when the source fails or goes away.
    SampleHandler onAudioSample;
    SampleHandler onMicrophoneSampleBuffer;
    SampleHandler onTranscriptionSampleBuffer;
    std::function<void()> onSessionInterrupted;

    // Opens the given source ("system-default" or none: the server's default); an unknown source
    // falls back to the default. Returns the error, or nothing on success (also when already running).
    std::optional<MicrophoneCaptureError> start(const std::optional<QString>& deviceUID);
    void stop();

    bool isCapturing() const;
    std::optional<QString> activeDeviceName() const { return m_activeDeviceName; }
    std::optional<QString> activeDeviceUID() const { return m_activeDeviceUID; }

    // End time of the last delivered block; carried from an old capture into its replacement.
    std::optional<MediaTime> lastDeliveredEndPTS() const;
    void setLastDeliveredEndPTS(std::optional<MediaTime> t);

    // Moves one block from device time onto host time (now = host time at its arrival) and
    // delivers it. Runs on the capture queue; public for tests.
    void deliver(SampleBuffer buffer, MediaTime hostNow);
    SampleBuffer restamp(SampleBuffer buffer, MediaTime hostNow);

    SerialQueue& captureQueue() { return m_captureQueue; }

    // The server's default source, or none.
    static std::optional<QString> defaultInputDeviceUID();

private:
    mutable std::mutex m_stateLock;
    std::condition_variable m_delivered;  // a block was stamped (under m_stateLock)
    bool m_isCapturing = false;
    // The stream failed (its source or the sound server went away): nothing more is on its way,
    // so the stop does not wait for it.
    std::atomic<bool> m_streamFailed{false};
    std::optional<MediaTime> m_ptsOffset;
    std::optional<MediaTime> m_lastDeliveredEndPTS;

    std::optional<QString> m_activeDeviceName;
    std::optional<QString> m_activeDeviceUID;
    std::unique_ptr<PulseCaptureStream> m_stream;
    // Lets callbacks from the PulseAudio thread find out that this object is gone.
    std::shared_ptr<MicrophoneCapture*> m_self;
    SerialQueue m_captureQueue{"com.tavimo.orvel.microphonecapture"};  // last: drained first
};

} // namespace orvel
