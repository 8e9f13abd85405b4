#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace orvel {

// Decodes the first audio stream of a local media file into interleaved float samples at a rate
// and channel count the caller chooses (resampled and remixed as needed). Blocking: use from a
// worker thread. One reader per thread at a time; movable, not copyable.
class AudioFileReader {
public:
    enum class Error { unopenable, noAudioStream, decodeFailed };

    // Opens a local file only (no URLs, no devices). sampleRate and channels must be positive
    // (channels 1 or 2 and up to 8 are mixed with the standard matrices).
    static std::optional<AudioFileReader> open(const QString& path, int sampleRate, int channels,
                                               Error* error = nullptr);
    // The same through the QuickTime/MPEG-4 demuxer only (recordings and their feeds).
    static std::optional<AudioFileReader> openMovie(const QString& path, int sampleRate, int channels,
                                                    Error* error = nullptr);

    AudioFileReader(AudioFileReader&&) noexcept;
    AudioFileReader& operator=(AudioFileReader&&) noexcept;
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;
    ~AudioFileReader();

    // Seconds of the audio stream (the container's when the stream names none); 0 when unknown.
    double duration() const;
    // Seconds at which the audio stream's first sample plays (its start time, which the
    // container's edit list may move); 0 when the file names none.
    double startTime() const;

    // Fills up to maxFrames frames (maxFrames * channels floats). Returns the frames written, 0 at
    // the end of the stream, -1 on a decoding error (later calls keep returning -1).
    qint64 read(float* interleaved, qint64 maxFrames);

    // Moves to a time in seconds from the start of the stream; the next read starts there
    // (sample-exact: frames before the time are dropped). False when the file cannot seek.
    bool seek(double seconds);

    int sampleRate() const;
    int channels() const;

private:
    static std::optional<AudioFileReader> openWith(const QString& path, int sampleRate, int channels, Error* error,
                                                   bool movOnly);
    struct State;
    explicit AudioFileReader(std::unique_ptr<State> state);
    std::unique_ptr<State> d;
};

} // namespace orvel
