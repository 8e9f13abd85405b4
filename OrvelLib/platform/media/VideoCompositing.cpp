/*
 * Carries one output frame's inputs to a compositor and its result back, and picks the instruction
 * for a given time. A request takes over its list of tracks and map of source frames and shares
 * its instruction and pool; the first finish or cancel settles it, and later ones change nothing.
 * Instructions are searched in list order, so where ranges overlap the earlier one wins.
 */
#include "platform/media/VideoCompositing.h"

namespace orvel {

VideoCompositionRequest::VideoCompositionRequest(MediaTime compositionTime, QSize renderSize,
                                                 std::shared_ptr<const VideoCompositionInstruction> instruction,
                                                 std::vector<int32_t> sourceTrackIDs,
                                                 std::map<int32_t, PixelBufferRef> sourceFrames,
                                                 std::shared_ptr<PixelBufferPool> outputPool)
    : m_time(compositionTime)
    , m_size(renderSize)
    , m_instruction(std::move(instruction))
    , m_trackIDs(std::move(sourceTrackIDs))
    , m_frames(std::move(sourceFrames))
    , m_pool(std::move(outputPool))
{
}

PixelBufferRef VideoCompositionRequest::sourceFrame(int32_t trackID) const
{
    auto it = m_frames.find(trackID);
    return it == m_frames.end() ? nullptr : it->second;
}

PixelBufferRef VideoCompositionRequest::newPixelBuffer()
{
    return m_pool ? m_pool->makeBuffer() : nullptr;
}

// A null frame finishes the request without a result, which isCancelled then reports as cancelled.
void VideoCompositionRequest::finish(PixelBufferRef frame)
{
    if (m_finished)
        return;
    m_finished = true;
    m_result = std::move(frame);
}

void VideoCompositionRequest::finishCancelled()
{
    if (m_finished)
        return;
    m_finished = true;
    m_result.reset();
}

std::shared_ptr<const VideoCompositionInstruction> VideoComposition::instructionAt(MediaTime t) const
{
    for (const auto& i : instructions) {
        if (i && i->timeRange().contains(t))
            return i;
    }
    // The last frame may start exactly at the end of the last instruction's range.
    if (!instructions.empty() && instructions.back() && t == instructions.back()->timeRange().end())
        return instructions.back();
    return nullptr;
}

// The track ids are copied now, so a track added later is not named. A composition without video
// tracks gives an empty list, which differs from none: none stands for every track.
VideoComposition VideoComposition::covering(const MediaComposition& composition, QSize renderSize, MediaTime frameDuration)
{
    VideoComposition vc;
    vc.renderSize = renderSize;
    vc.frameDuration = frameDuration;
    std::vector<int32_t> ids;
    for (const CompositionTrack* t : composition.tracks(MediaType::Video))
        ids.push_back(t->trackID);
    vc.instructions.push_back(std::make_shared<VideoCompositionInstruction>(
        MediaTimeRange{MediaTime(0, kCompositionTimescale), composition.duration()}, ids));
    return vc;
}

} // namespace orvel
