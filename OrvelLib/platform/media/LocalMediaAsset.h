#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <optional>

namespace orvel {

// Reads facts and pictures out of a local MPEG-4 movie file. The file is opened with the MPEG-4
// demuxer and the file protocol only, so a file that holds something else (a playlist, say) is
// never followed to other files or to the network. Blocking: call from a worker thread. A set
// cancel flag ends the work early with no result.
class LocalMediaAsset {
public:
    // The movie's length in seconds, when known, finite and above zero.
    // Audio and video tracks of an MPEG-4 file; 0 when it does not open as one.
    static int trackCount(const QString& path);
    static std::optional<double> duration(const QString& path, const std::atomic<bool>* cancel = nullptr);

    // The first video frame, upright (the track's display matrix applied) and scaled to fit inside
    // maxSize with its aspect ratio kept. A null image when there is none.
    static QImage firstFrame(const QString& path, QSize maxSize, const std::atomic<bool>* cancel = nullptr);

    // The largest frame (in pixels) that firstFrame decodes; anything bigger is refused.
    static constexpr int64_t maxDecodedPixels = 8192LL * 8192LL;

    // The size of a w x h picture fitted inside box, aspect kept, at least 1 x 1.
    static QSize fittedSize(QSize picture, QSize box);
};

} // namespace orvel
