#include "audio/MicrophoneCapture.h"

#include "audio/AudioInputDevice.h"
#include "platform/MainThread.h"
#include "platform/audio/PulseCaptureStream.h"
#include "platform/audio/PulseContext.h"

#include <cstring>

namespace orvel {

namespace {
constexpr uint32_t kCaptureRate = 48000;
}

QString MicrophoneCapture::errorDescription(MicrophoneCaptureError error)
{
    switch (error) {
    case MicrophoneCaptureError::deviceNotFound:
        return QStringLiteral("Microphone device not found");
    case MicrophoneCaptureError::inputConfigurationFailed:
        return QStringLiteral("Failed to configure microphone input");
    case MicrophoneCaptureError::outputConfigurationFailed:
        return QStringLiteral("Failed to configure audio output");
    }
    return {};
}

MicrophoneCapture::MicrophoneCapture()
    : m_self(std::make_shared<MicrophoneCapture*>(this))
{
}

MicrophoneCapture::~MicrophoneCapture()
{
    stop();
    *m_self = nullptr;
}

std::optional<QString> MicrophoneCapture::defaultInputDeviceUID()
{
    return PulseContext::shared().defaultSourceName();
}

bool MicrophoneCapture::isCapturing() const
{
    std::lock_guard lock(m_stateLock);
    return m_isCapturing;
}

std::optional<MediaTime> MicrophoneCapture::lastDeliveredEndPTS() const
{
    std::lock_guard lock(m_stateLock);
    return m_lastDeliveredEndPTS;
}

void MicrophoneCapture::setLastDeliveredEndPTS(std::optional<MediaTime> t)
{
    std::lock_guard lock(m_stateLock);
    m_lastDeliveredEndPTS = t;
}

std::optional<MicrophoneCapture::MicrophoneCaptureError> MicrophoneCapture::start(const std::optional<QString>& uid)
{
    {
        std::lock_guard lock(m_stateLock);
        if (m_isCapturing)
            return std::nullopt;
    }
    auto& pulse = PulseContext::shared();
    if (!pulse.isAvailable())
        return MicrophoneCaptureError::deviceNotFound;

    // Device choice: the named source, else the server's default source; a named source that no
    // longer exists falls back to the default.
    QString wanted;
    if (uid && !uid->isEmpty() && *uid != QLatin1String(AudioInputDevice::systemDefaultID))
        wanted = *uid;
    else if (auto def = defaultInputDeviceUID())
        wanted = *def;
    if (!wanted.isEmpty() && !pulse.sourceByName(wanted))
        wanted.clear();  // "Mic '<uid>' unavailable; falling back to the default"

    auto stream = std::make_unique<PulseCaptureStream>(pulse);
    std::weak_ptr<MicrophoneCapture*> weak = m_self;
    auto onData = [weak](const float* samples, int64_t frames, int64_t firstFrame) {
        auto self = weak.lock();
        if (!self || !*self)
            return;
        const MediaTime now = MediaTime::hostNow();
        AudioFormat format;
        format.sampleRate = kCaptureRate;
        format.channels = 1;
        format.sampleFormat = SampleFormat::Float32;
        format.interleaved = true;
        SampleBuffer block(format, frames, MediaTime(firstFrame, int32_t(kCaptureRate)));
        std::memcpy(block.data(), samples, size_t(frames) * sizeof(float));
        MicrophoneCapture* capture = *self;
        capture->m_captureQueue.async([weak, block = std::move(block), now]() mutable {
            auto s = weak.lock();
            if (s && *s)
                (*s)->deliver(std::move(block), now);
        });
    };
    auto onFailure = [weak] {
        if (auto self = weak.lock(); self && *self)
            (*self)->m_streamFailed = true;
        runOnMain([weak] {
            auto self = weak.lock();
            if (self && *self && (*self)->onSessionInterrupted)
                (*self)->onSessionInterrupted();
        });
    };
    auto error = stream->start(wanted, kCaptureRate, 1, onData, onFailure);
    if (error && !wanted.isEmpty() && *error == PulseCaptureStream::Error::sourceNotFound)
        error = stream->start(QString(), kCaptureRate, 1, onData, onFailure);
    if (error) {
        switch (*error) {
        case PulseCaptureStream::Error::serverUnavailable:
        case PulseCaptureStream::Error::sourceNotFound:
            return MicrophoneCaptureError::deviceNotFound;
        case PulseCaptureStream::Error::streamFailed:
            return MicrophoneCaptureError::inputConfigurationFailed;
        }
    }
    m_activeDeviceUID = stream->sourceName();
    m_activeDeviceName = stream->sourceDescription();
    m_stream = std::move(stream);
    std::lock_guard lock(m_stateLock);
    m_isCapturing = true;
    return std::nullopt;
}

void MicrophoneCapture::stop()
{
    {
        std::lock_guard lock(m_stateLock);
        if (!m_isCapturing)
            return;
    }
    // What was captured before now is still on its way on a busy machine (the server's buffer,
    // the capture queue): wait, up to a second, until it has been delivered, so the recording
    // keeps its last moments of sound.
    {
        const MediaTime now = MediaTime::hostNow();
        std::unique_lock lock(m_stateLock);
        if (m_ptsOffset && !m_streamFailed)
            m_delivered.wait_for(lock, std::chrono::seconds(1),
                                 [&] { return m_lastDeliveredEndPTS && *m_lastDeliveredEndPTS >= now; });
    }
    if (m_stream) {
        m_stream->stop();
        m_stream.reset();
    }
    // Blocks captured before the stop may still wait on the capture queue (a busy machine runs it
    // late): they are the recording's last moments, so they are delivered before the stop returns.
    m_captureQueue.sync([] {});
    m_activeDeviceName.reset();
    m_activeDeviceUID.reset();
    std::lock_guard lock(m_stateLock);
    m_ptsOffset.reset();
    m_isCapturing = false;
}

SampleBuffer MicrophoneCapture::restamp(SampleBuffer buffer, MediaTime now)
{
    std::lock_guard lock(m_stateLock);
    const MediaTime d = buffer.duration();
    const MediaTime p = buffer.presentationTime();
    if (!m_ptsOffset) {
        MediaTime candidate = now - d - p;  // puts the end of this block at the present moment
        if (m_lastDeliveredEndPTS && p + candidate < *m_lastDeliveredEndPTS)
            candidate = *m_lastDeliveredEndPTS - p;  // continue exactly where the last run stopped
        m_ptsOffset = candidate;
    }
    const MediaTime stamped = p + *m_ptsOffset;
    m_lastDeliveredEndPTS = stamped + d;
    buffer.setPresentationTime(stamped);
    m_delivered.notify_all();
    return buffer;
}

void MicrophoneCapture::deliver(SampleBuffer buffer, MediaTime now)
{
    const SampleBuffer stamped = restamp(std::move(buffer), now);
    if (onMicrophoneSampleBuffer)
        onMicrophoneSampleBuffer(stamped);
    if (onTranscriptionSampleBuffer)
        onTranscriptionSampleBuffer(stamped);
    if (onAudioSample)
        onAudioSample(stamped);
}

} // namespace orvel
