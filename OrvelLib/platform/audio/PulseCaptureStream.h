#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

struct pa_stream;

namespace orvel {

class PulseContext;

// A record stream on one PulseAudio source, delivering 32-bit float frames at a fixed rate. The
// stream stays on the source it opened (it is not moved when the default changes); when that
// source goes away the stream fails and the failure handler is told.
class PulseCaptureStream {
public:
    // Called on the PulseAudio thread for every chunk: interleaved float frames and the index of
    // the chunk's first frame on the stream's own clock (frames since the stream started, holes
    // included). The handler must copy what it keeps and return quickly.
    using DataHandler = std::function<void(const float* samples, int64_t frames, int64_t firstFrame)>;
    // Called on the PulseAudio thread when a started stream fails or is killed by the server.
    using FailureHandler = std::function<void()>;

    enum class Error { serverUnavailable, sourceNotFound, streamFailed };

    explicit PulseCaptureStream(PulseContext& context);
    ~PulseCaptureStream();
    PulseCaptureStream(const PulseCaptureStream&) = delete;
    PulseCaptureStream& operator=(const PulseCaptureStream&) = delete;

    // Opens the named source (the server's default when empty) and starts reading. Returns the
    // error, or nothing on success. Not callable from the PulseAudio thread.
    std::optional<Error> start(const QString& sourceName, uint32_t sampleRate, uint8_t channels,
                               DataHandler onData, FailureHandler onFailure);
    // Ends the stream; no handler runs once it returns. Harmless when not started.
    void stop();

    bool isRunning() const { return m_stream != nullptr; }
    // The source actually opened (valid after a successful start).
    QString sourceName() const { return m_sourceName; }
    QString sourceDescription() const { return m_sourceDescription; }

private:
    static void readCallback(pa_stream* s, size_t nbytes, void* userdata);
    static void stateCallback(pa_stream* s, void* userdata);
    void teardownLocked();

    PulseContext& m_context;
    pa_stream* m_stream = nullptr;
    DataHandler m_onData;
    FailureHandler m_onFailure;
    uint8_t m_channels = 1;
    int64_t m_nextFrame = 0;
    bool m_ready = false;
    QString m_sourceName;
    QString m_sourceDescription;
};

} // namespace orvel
