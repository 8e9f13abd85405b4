/*
 * Plays interleaved float frames through a PulseAudio stream with blocking writes. start() opens
 * the stream and waits until it is ready, then write() fills whatever room the server offers and
 * sleeps on the loop when there is none. The callbacks do no audio work; they only wake those
 * waits, which then check the stream again. interrupt() ends a blocked write from another thread
 * and stays in force until the next start().
 */
#include "platform/audio/PulsePlaybackStream.h"

#include "platform/audio/PulseContext.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

namespace orvel {

PulsePlaybackStream::PulsePlaybackStream(PulseContext& context)
    : m_context(context)
{
}

PulsePlaybackStream::~PulsePlaybackStream() { stop(); }

void PulsePlaybackStream::stateCallback(pa_stream*, void* userdata)
{
    auto* self = static_cast<PulsePlaybackStream*>(userdata);
    pa_threaded_mainloop_signal(self->m_context.mainloop(), 0);
}

// The server asks for more data here, which means write() may find room again.
void PulsePlaybackStream::writeCallback(pa_stream*, size_t, void* userdata)
{
    auto* self = static_cast<PulsePlaybackStream*>(userdata);
    pa_threaded_mainloop_signal(self->m_context.mainloop(), 0);
}

// Waits on the loop, so it refuses to run on the loop thread. A running stream is ended first, and
// a failure at any later step leaves no stream open.
bool PulsePlaybackStream::start(const QString& sinkName, uint32_t sampleRate, uint8_t channels, const QString& streamName,
                                int targetLatencyMs)
{
    if (m_context.inLoopThread())
        return false;
    stop();
    pa_context* ctx = m_context.readyContext();
    if (!ctx)
        return false;
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = sampleRate;
    spec.channels = channels;
    if (!pa_sample_spec_valid(&spec))
        return false;

    m_context.lock();
    m_channels = channels;
    m_interrupted = false;
    m_stream = pa_stream_new(ctx, streamName.toUtf8().constData(), &spec, nullptr);
    if (!m_stream) {
        m_context.unlock();
        return false;
    }
    // Set before connecting, so that no state change goes by without waking the wait below.
    pa_stream_set_state_callback(m_stream, &PulsePlaybackStream::stateCallback, this);
    pa_stream_set_write_callback(m_stream, &PulsePlaybackStream::writeCallback, this);
    // A small buffer: the picture follows what is heard, and a pause or seek is heard at once.
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    // The target length is in bytes: 50 ms at 48000 Hz in stereo is 2400 frames of 8 bytes, or
    // 19200. The fields set to -1 are left to the server.
    attr.tlength = uint32_t(pa_usec_to_bytes(uint64_t(targetLatencyMs) * PA_USEC_PER_MSEC, &spec));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    // Latency adjustment applies the target to the whole path, including the device's own buffer.
    // The two timing flags keep the clock updated and interpolated, so playedSeconds() can answer
    // without asking the server.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE);
    const QByteArray sink = sinkName.toUtf8();
    if (pa_stream_connect_playback(m_stream, sink.isEmpty() ? nullptr : sink.constData(), &attr, flags, nullptr, nullptr) < 0) {
        teardownLocked();
        m_context.unlock();
        return false;
    }
    for (;;) {
        const auto state = pa_stream_get_state(m_stream);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state)) {
            teardownLocked();
            m_context.unlock();
            return false;
        }
        pa_threaded_mainloop_wait(m_context.mainloop());
    }
    m_context.unlock();
    return true;
}

// Returns true once all frames are queued, which is before they are heard. On false, part of the
// data may already have been queued. It must not run on the loop thread, because it waits.
bool PulsePlaybackStream::write(const float* interleaved, int64_t frames)
{
    if (!m_stream)
        return false;
    const size_t frameBytes = sizeof(float) * m_channels;
    const auto* bytes = reinterpret_cast<const uint8_t*>(interleaved);
    size_t left = size_t(frames) * frameBytes;
    m_context.lock();
    while (left > 0) {
        // Checked on every pass, since an interruption or a stream failure may be what ended the
        // wait.
        if (m_interrupted || !PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) {
            m_context.unlock();
            return false;
        }
        size_t writable = pa_stream_writable_size(m_stream);
        // The error value is the largest size_t, so it must be caught before it passes for free
        // space.
        if (writable == size_t(-1)) {
            m_context.unlock();
            return false;
        }
        if (writable < frameBytes) {
            pa_threaded_mainloop_wait(m_context.mainloop());
            continue;
        }
        // PulseAudio accepts only whole frames: with 8-byte frames, 1001 writable bytes allow
        // 1000.
        const size_t n = std::min(left, writable - writable % frameBytes);
        // With no free callback the library copies the data, so the caller may reuse its buffer
        // afterwards.
        if (pa_stream_write(m_stream, bytes, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            m_context.unlock();
            return false;
        }
        bytes += n;
        left -= n;
    }
    m_context.unlock();
    return true;
}

double PulsePlaybackStream::playedSeconds()
{
    if (!m_stream)
        return 0;
    m_context.lock();
    pa_usec_t usec = 0;
    // Fails while the stream has no timing data yet, which reads as 0 seconds played.
    const int r = pa_stream_get_time(m_stream, &usec);
    m_context.unlock();
    return r < 0 ? 0 : double(usec) / 1e6;
}

// Setting the flag under the lock keeps it from falling between write()'s check and its wait,
// where the signal would be lost.
void PulsePlaybackStream::interrupt()
{
    m_context.lock();
    m_interrupted = true;
    pa_threaded_mainloop_signal(m_context.mainloop(), 0);
    m_context.unlock();
}

void PulsePlaybackStream::teardownLocked()
{
    if (!m_stream)
        return;
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_write_callback(m_stream, nullptr, nullptr);
    // A stream that never connected or has already failed needs no disconnect, only the release of
    // its reference.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
        pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
}

// Cuts off sound still queued instead of draining it. When another thread is in write(), call
// interrupt() and let that write return first, since it uses m_stream again after each wait.
void PulsePlaybackStream::stop()
{
    if (!m_stream)
        return;
    m_context.lock();
    teardownLocked();
    m_context.unlock();
}

} // namespace orvel
