/*
 * Keeps a block of audio in one byte vector, sized from format and frame count; the float copy and
 * the validity check follow that same size.
 */
#include "platform/media/SampleBuffer.h"

#include <cstring>

namespace orvel {

int AudioFormat::bytesPerSample() const
{
    switch (sampleFormat) {
    case SampleFormat::Float32: return 4;
    case SampleFormat::Int16: return 2;
    case SampleFormat::Int24: return 3;
    case SampleFormat::Int32: return 4;
    }
    return 4;
}

int AudioFormat::bytesPerFrame() const
{
    return interleaved ? bytesPerSample() * channels : bytesPerSample();
}

SampleBuffer::SampleBuffer(AudioFormat format, int64_t frameCount, MediaTime presentationTime)
    : m_format(format), m_frameCount(frameCount > 0 ? frameCount : 0), m_pts(presentationTime)
{
    // Counting every channel gives interleaved and planar blocks the same size; an invalid format
    // leaves the data empty but keeps the frame count.
    if (m_format.isValid())
        m_data.assign(size_t(m_frameCount) * m_format.bytesPerSample() * m_format.channels, 0);
}

SampleBuffer SampleBuffer::fromFloats(const std::vector<float>& interleaved, int channels, double sampleRate,
                                      MediaTime presentationTime)
{
    AudioFormat f;
    f.sampleRate = sampleRate;
    f.channels = channels > 0 ? channels : 1;
    // The division drops a trailing partial frame: 5 floats in 2 channels make 2 frames, so 4
    // floats are copied.
    SampleBuffer b(f, int64_t(interleaved.size() / size_t(f.channels)), presentationTime);
    if (!b.m_data.empty())
        std::memcpy(b.m_data.data(), interleaved.data(), b.m_data.size());
    return b;
}

MediaTime SampleBuffer::duration() const
{
    if (!m_format.isValid())
        return MediaTime::invalid();
    // A whole-number rate becomes the timescale, so 1024 frames at 48000 stay exactly 1024/48000;
    // a fractional rate goes through seconds instead.
    if (m_format.sampleRate == double(int32_t(m_format.sampleRate)))
        return MediaTime(m_frameCount, int32_t(m_format.sampleRate));
    return MediaTime::fromSeconds(double(m_frameCount) / m_format.sampleRate, 1000000);
}

bool SampleBuffer::isValid() const
{
    // Callers can resize the data through bytes(), so its length is checked again; extra bytes
    // pass.
    return m_format.isValid() && m_frameCount > 0
        && m_data.size() >= size_t(m_frameCount) * m_format.bytesPerSample() * m_format.channels;
}

float* SampleBuffer::floats()
{
    return m_format.sampleFormat == SampleFormat::Float32 ? reinterpret_cast<float*>(m_data.data()) : nullptr;
}

const float* SampleBuffer::floats() const
{
    return m_format.sampleFormat == SampleFormat::Float32 ? reinterpret_cast<const float*>(m_data.data()) : nullptr;
}

void SampleBuffer::zero()
{
    std::fill(m_data.begin(), m_data.end(), 0);
}

}  // namespace orvel
