#pragma once

#include "platform/media/VideoTransform.h"

#include <QSize>
#include <QString>

#include <optional>
#include <vector>

namespace orvel {

// The tracks of a media file, as a composition builder needs them: which streams there are, how
// long, how big, how fast. Blocking: call from a worker thread.
struct MediaAssetProbe {
    enum class Error { unopenable, unreadable };

    struct Track {
        int streamIndex = -1;
        bool isVideo = false;
        double duration = 0;        // seconds; the container's when the stream names none
        QSize naturalSize;          // video
        double nominalFrameRate = 0;  // video, frames a second; 0 when unknown
        bool mirrored = false;      // video: the display matrix flips x
        VideoTransform transform;   // video: how the stored pictures are shown
        int sampleRate = 0;         // audio
        int channels = 0;           // audio
    };

    double duration = 0;  // seconds, 0 when unknown
    std::vector<Track> tracks;

    std::vector<Track> videoTracks() const;
    std::vector<Track> audioTracks() const;

    static std::optional<MediaAssetProbe> probe(const QString& path, Error* error = nullptr);
};

} // namespace orvel
