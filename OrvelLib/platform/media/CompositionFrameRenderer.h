#pragma once

#include "platform/media/MediaComposition.h"
#include "platform/media/VideoCompositing.h"

#include <QString>

#include <map>
#include <memory>

namespace orvel {

class VideoFrameDecoder;

// The frame function shared by the export's render loop and the preview: the source frames of
// every video track at an output time, decoded by one decoder per track and source file, handed
// to the composition's compositor (or passed through), each turned the way its track is shown.
// Not thread-safe: requests are made on one thread; compose() may run on any.
class CompositionFrameRenderer {
public:
    // movieSourcesOnly: sources open through the QuickTime/MPEG-4 demuxer only. decodeSize, when
    // set, is the size every source frame is decoded at (see VideoFrameDecoder::Options).
    CompositionFrameRenderer(const MediaComposition& composition, const VideoComposition& video, int decoderThreads,
                             bool movieSourcesOnly = false, QSize decodeSize = {});
    ~CompositionFrameRenderer();
    CompositionFrameRenderer(const CompositionFrameRenderer&) = delete;
    CompositionFrameRenderer& operator=(const CompositionFrameRenderer&) = delete;

    // The request of the frame at t with its decoded source frames; nullptr with failure set when
    // a source cannot be opened or decoded. lastFrame lets a time at a track's very end show the
    // track's last segment.
    std::shared_ptr<VideoCompositionRequest> makeRequest(MediaTime t, bool lastFrame, const std::shared_ptr<PixelBufferPool>& pool,
                                                         QString* failure);
    // Finishes the request through the compositor, or passes the first source through scaled to
    // the render size (black where nothing plays). A compositor that does not finish drops the frame.
    static void compose(VideoCompositing* compositor, VideoCompositionRequest& request);
    // Both, for one frame.
    PixelBufferRef render(MediaTime t, bool lastFrame, VideoCompositing* compositor, const std::shared_ptr<PixelBufferPool>& pool,
                          QString* failure);
    // Closes every decoder.
    void clear();

private:
    VideoFrameDecoder* decoderFor(const CompositionTrack& track, const CompositionSegment& segment);

    const MediaComposition& m_composition;
    const VideoComposition& m_video;
    int m_decoderThreads;
    bool m_movieSourcesOnly;
    QSize m_decodeSize;
    struct DecoderKey {
        int32_t track;
        QString path;
        int stream;
        bool operator<(const DecoderKey& o) const;
    };
    std::map<DecoderKey, std::unique_ptr<VideoFrameDecoder>> m_decoders;
};

} // namespace orvel
