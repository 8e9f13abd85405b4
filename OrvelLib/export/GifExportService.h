#pragma once

#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

namespace orvel {

// Asked by the user to stop a running GIF export; read by the export between frames. Any thread.
class GifExportCancelFlag {
public:
    void cancel() { m_state.store(true); }
    bool isCancelled() const { return m_state.load(); }

private:
    std::atomic<bool> m_state{false};
};

// Turns at most ten seconds of a recording into a looping animated GIF: the frames are rendered by
// the composition engine, scaled to the quality's long side and sampled at its frame rate, then
// quantised to one palette made from all of them and written with a fixed delay per frame. Frames
// are written on the serial "com.tavimo.orvel.gif-export" queue. No instances.
class GifExportService {
public:
    GifExportService() = delete;

    enum class Quality { standard = 0, high = 1, maximum = 2 };
    // The quality of a menu index; none outside 0...2.
    static std::optional<Quality> qualityFromRaw(int raw);
    static int longSideLimit(Quality quality);  // pixels
    static int frameRate(Quality quality);      // frames a second

    enum class Error { noVideoTrack, sourceTooLong, readerSetupFailed, readFailed, writeFailed, cancelled };
    // The text shown to the user ("GIF export failed: " goes before it); empty for cancelled,
    // which is not reported.
    static QString errorDescription(Error error);

    struct Request {
        QString sourcePath;       // the recording's composite
        QString destinationPath;  // replaced only by a complete GIF
        Quality quality = Quality::high;
        // Seconds of the source; none: the whole file.
        std::optional<std::pair<double, double>> portion;
    };
    struct Result {
        std::optional<Error> error;  // none: the GIF is at the destination
        QSize size;                  // of the written frames
        int frames = 0;
        bool ok() const { return !error; }
    };
    // Fraction done, 0...1, called on the GIF queue whenever the whole percentage changes and once
    // with 1 at the end.
    using Progress = std::function<void(double)>;
    // True stops the export; called on the GIF queue before each frame.
    using CancelCheck = std::function<bool()>;

    // Checks the source and portion, then writes the GIF on the GIF queue; resumes on the main
    // thread. A failed or cancelled export leaves the destination as it was. Main thread.
    static QCoro::Task<Result> exportGif(Request request, Progress progress, CancelCheck cancelCheck);
    // The same, blocking the calling thread (not the main thread).
    static Result exportBlocking(const Request& request, const Progress& progress, const CancelCheck& cancelCheck);

    // Both sides even and at least 2, the long side within the quality's limit, never enlarged;
    // an empty size for a side that is not positive.
    static QSize outputSize(QSize natural, Quality quality);
    // Longest portion accepted: a little over the ten seconds the message names.
    static constexpr double maxPortionSeconds = 10.5;

    // A file name for a GIF of a recording with this title: ":" and "/" become "_", ".gif" added.
    static QString fileNameForTitle(const QString& title);
};

} // namespace orvel
