/*
 * Produces the picture of one output time in two steps. makeRequest picks the tracks wanted at
 * that time, gets one decoded frame from each and packs them into a request; compose then has the
 * compositor finish the request, or finishes it itself when there is none. render does both in a
 * row. Open decoders stay in a map between calls and nothing locks that map, so requests belong to
 * one thread, while compose is static and uses none of this state.
 */
#include "platform/media/CompositionFrameRenderer.h"

#include "platform/media/VideoFrameDecoder.h"

#include <tuple>

namespace orvel {

bool CompositionFrameRenderer::DecoderKey::operator<(const DecoderKey& o) const
{
    // The track comes first in the key, so two tracks that play the same file do not share a
    // decoder.
    return std::tie(track, path, stream) < std::tie(o.track, o.path, o.stream);
}

// The composition and the video composition are kept by reference, so both must outlive the
// renderer.
CompositionFrameRenderer::CompositionFrameRenderer(const MediaComposition& composition, const VideoComposition& video,
                                                   int decoderThreads, bool movieSourcesOnly, QSize decodeSize)
    : m_composition(composition)
    , m_video(video)
    , m_decoderThreads(decoderThreads)
    , m_movieSourcesOnly(movieSourcesOnly)
    , m_decodeSize(decodeSize)
{
}

// Defined here because destroying the map's unique_ptrs needs the full VideoFrameDecoder type,
// which the header only declares.
CompositionFrameRenderer::~CompositionFrameRenderer() = default;

void CompositionFrameRenderer::clear() { m_decoders.clear(); }

// The map owns the decoder; the returned pointer is good until clear() or the renderer's end.
VideoFrameDecoder* CompositionFrameRenderer::decoderFor(const CompositionTrack& track, const CompositionSegment& s)
{
    DecoderKey key{track.trackID, s.sourcePath, s.sourceStreamIndex};
    auto it = m_decoders.find(key);
    if (it != m_decoders.end())
        return it->second.get();
    VideoFrameDecoder::Options o;
    o.streamIndex = s.sourceStreamIndex;
    o.movDemuxerOnly = m_movieSourcesOnly;
    // A quarter-turned track is decoded on its side, at the decode size turned back (a quarter
    // turn swaps the sides either way).
    o.outputSize = track.preferredTransform.displaySize(m_decodeSize);
    // Frame threads each hold their own reference pictures; a few keep up with the compositors,
    // many only add memory.
    o.threads = m_decoderThreads > 0 ? m_decoderThreads : 4;
    auto decoder = VideoFrameDecoder::open(s.sourcePath, o);
    VideoFrameDecoder* raw = decoder.get();
    // A decoder that failed to open is stored as null too, so later requests for the same key fail
    // at once instead of trying the file again.
    m_decoders.emplace(key, std::move(decoder));
    return raw;
}

std::shared_ptr<VideoCompositionRequest> CompositionFrameRenderer::makeRequest(MediaTime t, bool lastFrame,
                                                                               const std::shared_ptr<PixelBufferPool>& pool,
                                                                               QString* failure)
{
    // Without an instruction, or with one that gives no list, every video track is a source. A
    // list that is present but empty stays empty and leads to a frame without sources.
    auto instruction = m_video.instructionAt(t);
    std::vector<int32_t> ids;
    if (instruction && instruction->requiredSourceTrackIDs())
        ids = *instruction->requiredSourceTrackIDs();
    else
        for (const CompositionTrack* track : m_composition.tracks(MediaType::Video))
            ids.push_back(track->trackID);
    std::map<int32_t, PixelBufferRef> sources;
    std::map<int32_t, VideoCompositionRequest::SourceTiming> timings;
    std::vector<int32_t> present;
    for (int32_t id : ids) {
        const CompositionTrack* track = m_composition.track(id);
        if (!track || track->type != MediaType::Video)
            continue;
        const CompositionSegment* segment = track->segmentAt(t);
        // Only the last frame, timed exactly at the track's duration, falls back to the final
        // segment. At any other time without a segment the track is left out.
        if (!segment && lastFrame && t == track->duration() && !track->segments.empty())
            segment = &track->segments.back();
        // A gap is not a failure: the track just adds no picture to this frame.
        if (!segment || segment->isGap())
            continue;
        VideoFrameDecoder* decoder = decoderFor(*track, *segment);
        if (!decoder) {
            if (failure)
                *failure = QStringLiteral("Cannot open the video of %1").arg(segment->sourcePath);
            return nullptr;
        }
        // The output time is mapped into the source, then shownSourceTime may replace it. The
        // request records both the time asked for and the time of the frame the decoder returned,
        // which can differ.
        double asked = segment->sourceTime(t).seconds();
        if (m_video.shownSourceTime)
            asked = m_video.shownSourceTime(asked);
        auto frame = decoder->frameAt(asked);
        if (!frame) {
            if (failure)
                *failure = QStringLiteral("Cannot decode the video of %1").arg(segment->sourcePath);
            return nullptr;
        }
        PixelBufferRef picture = frame->buffer;
        if (!track->preferredTransform.isUpright()) {
            // The compositor lays out pictures as they are shown, not as they are stored.
            picture = track->preferredTransform.orient(*frame->buffer);
            if (!picture) {
                if (failure)
                    *failure = QStringLiteral("Cannot turn the video of %1 as it is shown").arg(segment->sourcePath);
                return nullptr;
            }
        }
        sources.emplace(id, std::move(picture));
        timings.emplace(id, VideoCompositionRequest::SourceTiming{asked, frame->time});
        // Keeps the order of ids, which decides the picture passed through when there is no
        // compositor: the first one.
        present.push_back(id);
    }
    auto request = std::make_shared<VideoCompositionRequest>(t, m_video.renderSize, instruction, present, std::move(sources), pool);
    for (const auto& [id, timing] : timings)
        request->setSourceTiming(id, timing);
    return request;
}

void CompositionFrameRenderer::compose(VideoCompositing* compositor, VideoCompositionRequest& request)
{
    if (compositor) {
        // The compositor has to finish the request before startRequest returns, because the
        // cancelling call follows immediately.
        compositor->startRequest(request);
        request.finishCancelled();  // a compositor that forgot to finish drops the frame
        return;
    }
    if (request.sourceTrackIDs().empty()) {
        // Nothing plays here: black.
        PixelBufferRef out = request.newPixelBuffer();
        if (out)
            out->fill(0xFF000000);
        request.finish(out);
        return;
    }
    PixelBufferRef src = request.sourceFrame(request.sourceTrackIDs().front());
    // A source already at the render size is handed on as it is, without a copy or a buffer from
    // the pool.
    if (src && src->size() == request.renderSize()) {
        request.finish(src);
        return;
    }
    PixelBufferRef out = request.newPixelBuffer();
    // The whole source picture is scaled into the output. A missing source, no output buffer or a
    // failed scaling drops the frame.
    if (!src || !out || !scaleBGRA(*src, QRect(QPoint(0, 0), src->size()), *out)) {
        request.finishCancelled();
        return;
    }
    request.finish(out);
}

PixelBufferRef CompositionFrameRenderer::render(MediaTime t, bool lastFrame, VideoCompositing* compositor,
                                                const std::shared_ptr<PixelBufferPool>& pool, QString* failure)
{
    auto request = makeRequest(t, lastFrame, pool, failure);
    if (!request)
        return nullptr;
    compose(compositor, *request);
    // A null picture with failure left untouched means a dropped frame; with failure set, a source
    // could not be read.
    return request->result();
}

} // namespace orvel
