#pragma once

#include "platform/media/SampleBuffer.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace orvel {

class PulseContext;
class PulseCaptureStream;

// What the computer plays: the monitor of PulseAudio's default sink, as 48 kHz stereo float
// blocks stamped with host time (the clock of the screen frames).
class SystemAudioCapture {
public:
    enum class Error { serverUnavailable, monitorNotFound, streamFailed };
    static QString errorText(Error error);

    explicit SystemAudioCapture(PulseContext& context);
    SystemAudioCapture();  // on the shared connection
    ~SystemAudioCapture();

    SystemAudioCapture(const SystemAudioCapture&) = delete;
    SystemAudioCapture& operator=(const SystemAudioCapture&) = delete;

    // Set before start (start takes copies). onSamples runs on a delivery thread of the
    // capture's own, in order: the PulseAudio thread only stamps and queues each block, so work
    // done with the samples (mixing, encoding) never holds up reading them, and their times stay
    // the times they were read at however busy the machine is. onFailure runs on the PulseAudio
    // thread and must return quickly.
    std::function<void(const SampleBuffer&)> onSamples;
    std::function<void()> onFailure;

    std::optional<Error> start();
    void stop();  // no handler runs once it returns
    bool isRunning() const;

    // The default sink's monitor source, or none without a server or sink.
    static std::optional<QString> defaultMonitorSource(PulseContext& context);

private:
    struct Relay;

    PulseContext& m_context;
    std::unique_ptr<PulseCaptureStream> m_stream;
    std::shared_ptr<Relay> m_relay;
    QString m_monitor;
};

}  // namespace orvel
