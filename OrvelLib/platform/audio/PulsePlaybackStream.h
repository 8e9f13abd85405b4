#pragma once

#include <QString>

#include <cstdint>
#include <optional>

struct pa_stream;

namespace orvel {

class PulseContext;

// One interleaved float playback stream to a PulseAudio sink at low latency. write() blocks until
// the server takes the samples; playedSeconds() is the server's own clock of what has been heard
// (interpolated), which a player follows. Used from one thread at a time (not the loop's own).
class PulsePlaybackStream {
public:
    explicit PulsePlaybackStream(PulseContext& context);
    ~PulsePlaybackStream();
    PulsePlaybackStream(const PulsePlaybackStream&) = delete;
    PulsePlaybackStream& operator=(const PulsePlaybackStream&) = delete;

    // Connects to the sink (empty: the default); false without a server or when the stream fails.
    bool start(const QString& sinkName, uint32_t sampleRate, uint8_t channels, const QString& streamName,
               int targetLatencyMs = 60);
    // Writes frames, waiting while the server's buffer is full; false once the stream has failed
    // or been interrupted.
    bool write(const float* interleaved, int64_t frames);
    // Seconds of audio the server has played from this stream (0 before the first is heard).
    double playedSeconds();
    // Wakes a blocked write() and makes it return false.
    void interrupt();
    void stop();
    bool isRunning() const { return m_stream != nullptr; }

private:
    static void stateCallback(pa_stream* s, void* userdata);
    static void writeCallback(pa_stream* s, size_t bytes, void* userdata);
    void teardownLocked();

    PulseContext& m_context;
    pa_stream* m_stream = nullptr;
    uint8_t m_channels = 2;
    bool m_interrupted = false;
};

} // namespace orvel
