#pragma once

#include <QImage>
#include <QString>

#include <memory>
#include <optional>

namespace orvel {

// Small frames of a recording for a filmstrip: seeks to the key frame before a time and decodes
// up to the first frame within the tolerance of it, turned as the track's display matrix shows it
// and scaled to fit a maximum size. Opens only MP4/QuickTime files through the file protocol. Not
// thread-safe: one extractor per thread.
class FilmstripFrameExtractor {
public:
    struct Options {
        int maximumWidth = 160;
        int maximumHeight = 90;
        double tolerance = 0.5;  // seconds either side of the requested time
        int threads = 2;         // decoder threads
    };

    static std::unique_ptr<FilmstripFrameExtractor> open(const QString& path, const Options& options);
    static std::unique_ptr<FilmstripFrameExtractor> open(const QString& path) { return open(path, Options()); }
    ~FilmstripFrameExtractor();
    FilmstripFrameExtractor(const FilmstripFrameExtractor&) = delete;
    FilmstripFrameExtractor& operator=(const FilmstripFrameExtractor&) = delete;

    // An RGB32 image of the frame nearest the time within the tolerance (the first decoded frame
    // at or after time − tolerance); none when decoding fails or the stream ends first.
    std::optional<QImage> frame(double seconds);
    double duration() const;
    int64_t decodedFrameCount() const;

private:
    struct Impl;
    explicit FilmstripFrameExtractor(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace orvel
