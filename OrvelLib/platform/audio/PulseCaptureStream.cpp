#include "platform/audio/PulseCaptureStream.h"

#include "platform/audio/PulseContext.h"

#include <pulse/pulseaudio.h>

namespace orvel {

PulseCaptureStream::PulseCaptureStream(PulseContext& context)
    : m_context(context)
{
}

PulseCaptureStream::~PulseCaptureStream()
{
    stop();
}

void PulseCaptureStream::readCallback(pa_stream* s, size_t, void* userdata)
{
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    const size_t frameBytes = sizeof(float) * self->m_channels;
    for (;;) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
            return;
        const int64_t frames = int64_t(bytes / frameBytes);
        if (data && frames > 0 && self->m_onData)
            self->m_onData(static_cast<const float*>(data), frames, self->m_nextFrame);
        // A hole (no data) still advances the stream's clock, so the gap stays visible downstream.
        self->m_nextFrame += frames;
        pa_stream_drop(s);
    }
}

void PulseCaptureStream::stateCallback(pa_stream* s, void* userdata)
{
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    const auto state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY)
        self->m_ready = true;
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->m_ready && self->m_onFailure) {
        self->m_ready = false;
        self->m_onFailure();
    }
    pa_threaded_mainloop_signal(self->m_context.mainloop(), 0);
}

std::optional<PulseCaptureStream::Error> PulseCaptureStream::start(const QString& sourceName, uint32_t sampleRate,
                                                                  uint8_t channels, DataHandler onData,
                                                                  FailureHandler onFailure)
{
    if (m_context.inLoopThread())
        return Error::streamFailed;
    stop();
    pa_context* ctx = m_context.readyContext();
    if (!ctx)
        return Error::serverUnavailable;

    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = sampleRate;
    spec.channels = channels;
    if (!pa_sample_spec_valid(&spec))
        return Error::streamFailed;

    m_context.lock();
    m_onData = std::move(onData);
    m_onFailure = std::move(onFailure);
    m_channels = channels;
    m_nextFrame = 0;
    m_ready = false;
    m_stream = pa_stream_new(ctx, "Microphone", &spec, nullptr);
    if (!m_stream) {
        teardownLocked();
        m_context.unlock();
        return Error::streamFailed;
    }
    pa_stream_set_state_callback(m_stream, &PulseCaptureStream::stateCallback, this);
    pa_stream_set_read_callback(m_stream, &PulseCaptureStream::readCallback, this);

    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    // ~20 ms blocks: each block wakes this thread and every queue it is handed through (the
    // microphone's processing, the mix, the feeds' writers), and at 10 ms those wake-ups were a
    // few percent of a recording's CPU. The mix waits up to two seconds for a late block and the
    // level analysis works on 10 ms frames of whatever block it is given, so neither notices.
    attr.fragsize = uint32_t(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &spec));

    const QByteArray name = sourceName.toUtf8();
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(m_stream, name.isEmpty() ? nullptr : name.constData(), &attr, flags) < 0) {
        const bool missing = pa_context_errno(ctx) == PA_ERR_NOENTITY;
        teardownLocked();
        m_context.unlock();
        return missing ? Error::sourceNotFound : Error::streamFailed;
    }
    for (;;) {
        const auto state = pa_stream_get_state(m_stream);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state)) {
            const bool missing = pa_context_errno(ctx) == PA_ERR_NOENTITY;
            teardownLocked();
            m_context.unlock();
            return missing ? Error::sourceNotFound : Error::streamFailed;
        }
        pa_threaded_mainloop_wait(m_context.mainloop());
    }
    m_ready = true;
    const char* dev = pa_stream_get_device_name(m_stream);
    m_sourceName = QString::fromUtf8(dev ? dev : "");
    m_context.unlock();

    if (auto info = m_context.sourceByName(m_sourceName))
        m_sourceDescription = info->description;
    else
        m_sourceDescription = m_sourceName;
    return std::nullopt;
}

void PulseCaptureStream::teardownLocked()
{
    if (m_stream) {
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
            pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    m_ready = false;
    m_onData = nullptr;
    m_onFailure = nullptr;
}

void PulseCaptureStream::stop()
{
    if (!m_stream)
        return;
    m_context.lock();
    // What the server already sent and the loop has not read yet was captured before the stop:
    // hand it on rather than dropping it with the stream.
    if (m_ready && m_onData && PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
        readCallback(m_stream, 0, this);
    teardownLocked();
    m_context.unlock();
}

} // namespace orvel
