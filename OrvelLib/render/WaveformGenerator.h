#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace orvel {

struct Waveform {
    std::vector<float> peaks;
    bool operator==(const Waveform&) const = default;
};

// Reduces a file's audio to a fixed number of peaks (0 to about 1), one per column of the
// editor's waveform strip. The audio is decoded as mono 48 kHz, so the peaks span the whole file
// whatever its rate and channels. Decoding runs on one shared serial queue.
class WaveformGenerator {
public:
    WaveformGenerator() = delete;

    enum class Error {
        unopenable,         // the file does not open as media
        readerSetupFailed,  // its audio cannot be decoded
    };
    // A waveform, or the error that kept it from being made (never both).
    struct Outcome {
        std::optional<Waveform> waveform;
        std::optional<Error> error;
    };

    // Runs on the waveform queue; done is called there (hop to the main thread in it if needed).
    // Fewer than 1 peak gives an empty waveform, not an error, without opening the file.
    static void generate(const QString& path, int64_t count, std::function<void(Outcome)> done);
    // The same on the calling thread.
    static Outcome generateNow(const QString& path, int64_t count);
};

} // namespace orvel
