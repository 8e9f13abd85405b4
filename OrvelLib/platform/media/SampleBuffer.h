#pragma once

#include "platform/media/MediaTime.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvel {

enum class SampleFormat { Float32, Int16, Int24, Int32 };

struct AudioFormat {
    double sampleRate = 48000;
    int channels = 2;
    SampleFormat sampleFormat = SampleFormat::Float32;
    bool interleaved = true;  // false: one plane per channel, back to back

    int bytesPerSample() const;
    // Bytes of one frame of an interleaved stream (all channels); of one channel's frame otherwise.
    int bytesPerFrame() const;
    bool isValid() const { return sampleRate > 0 && channels > 0 && channels <= 32; }
    static AudioFormat stereoFloat48k() { return AudioFormat{}; }
};

// One timed block of audio, the unit every audio path hands on. The samples are owned (a value
// type); frame n of the block plays at presentationTime + n / sampleRate.
class SampleBuffer {
public:
    SampleBuffer() = default;
    SampleBuffer(AudioFormat format, int64_t frameCount, MediaTime presentationTime);

    // Interleaved 32-bit float samples (floats.size() / channels frames).
    static SampleBuffer fromFloats(const std::vector<float>& interleaved, int channels, double sampleRate,
                                   MediaTime presentationTime);

    const AudioFormat& format() const { return m_format; }
    int64_t frameCount() const { return m_frameCount; }
    MediaTime presentationTime() const { return m_pts; }
    void setPresentationTime(MediaTime t) { m_pts = t; }
    MediaTime duration() const;
    // A block holds at least one frame of a valid format with data for every frame.
    bool isValid() const;

    uint8_t* data() { return m_data.data(); }
    const uint8_t* data() const { return m_data.data(); }
    size_t byteSize() const { return m_data.size(); }
    std::vector<uint8_t>& bytes() { return m_data; }

    // The samples as 32-bit floats (Float32 blocks only; nullptr otherwise).
    float* floats();
    const float* floats() const;
    // Every sample set to silence.
    void zero();

private:
    AudioFormat m_format;
    int64_t m_frameCount = 0;
    MediaTime m_pts;
    std::vector<uint8_t> m_data;
};

}  // namespace orvel
