#include "render/WaveformGenerator.h"

#include "platform/SerialQueue.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/MediaAssetProbe.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvel {

namespace {

SerialQueue& waveformQueue()
{
    // Never released: a waveform may still be decoding while the program quits.
    static SerialQueue* queue = new SerialQueue("com.tavimo.orvel.waveform-decode");
    return *queue;
}

} // namespace

WaveformGenerator::Outcome WaveformGenerator::generateNow(const QString& path, int64_t count)
{
    Outcome out;
    if (count < 1) {
        out.waveform = Waveform{};
        return out;
    }
    const size_t n = size_t(count);
    // Decoded at 48 kHz in the file's own channels: a frame's peak is its loudest channel, so a
    // stereo file peaks as high as its channels do (a mono mix would lower it) and the peaks
    // span the whole file whatever its rate.
    int channels = 1;
    if (const auto probe = MediaAssetProbe::probe(path); probe && !probe->audioTracks().empty())
        channels = std::clamp(probe->audioTracks().front().channels, 1, 8);
    AudioFileReader::Error error{};
    std::optional<AudioFileReader> reader = AudioFileReader::open(path, 48000, channels, &error);
    if (!reader) {
        if (error == AudioFileReader::Error::noAudioStream) {
            out.waveform = Waveform{std::vector<float>(n, 0.f)};
            return out;
        }
        out.error = error == AudioFileReader::Error::unopenable ? Error::unopenable : Error::readerSetupFailed;
        return out;
    }
    std::vector<float> peaks(n, 0.f);
    const double expectedD = reader->duration() * 48000.0;
    // A length that is not a number or does not fit cannot be divided into peaks.
    if (!std::isfinite(expectedD) || expectedD >= double(std::numeric_limits<int64_t>::max()) || expectedD < 0) {
        out.waveform = Waveform{std::move(peaks)};
        return out;
    }
    const int64_t expected = int64_t(expectedD);
    const int64_t k = std::max<int64_t>(1, std::max<int64_t>(1, expected) / count);
    size_t index = 0;
    int64_t counted = 0;
    int peak = 0;
    // Peaks are measured on signed 16-bit values against 32767: full scale reads 1.0 and the
    // most negative value 32768 / 32767.
    const auto magnitude = [](float f) {
        return std::abs(int(std::clamp(std::lround(double(f) * 32768.0), -32768L, 32767L)));
    };
    std::vector<float> block(size_t(4096) * size_t(channels));
    for (;;) {
        const qint64 got = reader->read(block.data(), 4096);
        if (got <= 0)
            break;  // the end, or a decoding error: the peaks not yet written stay 0
        for (qint64 i = 0; i < got; ++i) {
            for (int ch = 0; ch < channels; ++ch)
                peak = std::max(peak, magnitude(block[size_t(i) * size_t(channels) + size_t(ch)]));
            if (++counted >= k && index < n) {
                peaks[index++] = float(peak) / 32767.f;
                counted = 0;
                peak = 0;
            }
        }
        if (index >= n)
            break;
    }
    if (counted > 0 && index < n)
        peaks[index] = float(peak) / 32767.f;
    out.waveform = Waveform{std::move(peaks)};
    return out;
}

void WaveformGenerator::generate(const QString& path, int64_t count, std::function<void(Outcome)> done)
{
    if (count < 1) {
        if (done)
            done(Outcome{Waveform{}, std::nullopt});
        return;
    }
    waveformQueue().async([path, count, done = std::move(done)] {
        Outcome outcome = generateNow(path, count);
        if (done)
            done(std::move(outcome));
    });
}

} // namespace orvel
