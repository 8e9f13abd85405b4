/*
 * Keeps the render configuration in one optional guarded by m_lock: editor calls write it and
 * snapshot() hands out copies. configureForEdit() carries recording times onto the clips' playlist
 * and passes the result to configure(), which replaces everything. The update methods change
 * single parts in place and do nothing until configure() has run.
 */
#include "render/ZoomVideoCompositorRegistrar.h"

#include "stage/StageBackgroundRenderer.h"

#include <algorithm>
#include <cmath>

namespace orvel {

void ZoomVideoCompositorRegistrar::configure(std::vector<ZoomKeyframe> keyframes, std::optional<RectD> contentPlacement,
                                             std::string source, std::optional<MultiTrackLayout> multiTrack,
                                             std::vector<RecordingEventLog::FullscreenSegment> fullscreenSegments)
{
    // Built before the lock is taken, so a frame asking for a snapshot waits only for the final
    // move.
    Config config{std::move(keyframes), contentPlacement, std::move(source), std::move(multiTrack),
                  std::move(fullscreenSegments), QUuid::createUuid()};
    std::lock_guard l(m_lock);
    m_config = std::move(config);
}

void ZoomVideoCompositorRegistrar::configureForEdit(const std::vector<ZoomKeyframe>& keyframes,
                                                    const std::vector<EditIntent::Clip>& clips,
                                                    std::optional<RectD> contentPlacement, std::string source,
                                                    std::optional<MultiTrackLayout> multiTrack,
                                                    const std::vector<RecordingEventLog::FullscreenSegment>& fullscreenSegments)
{
    if (clips.empty()) {
        configure(keyframes, contentPlacement, std::move(source), std::move(multiTrack), fullscreenSegments);
        return;
    }
    // One map serves both calls, so zooms and full-screen ranges land on the same clip slots.
    const PlaylistTimeMap map(clips);
    configure(ZoomKeyframe::mapToOutputTime(keyframes, map.slots), contentPlacement, std::move(source), std::move(multiTrack),
              RecordingEventLog::mapRangesToPlaylist(fullscreenSegments, map.slots));
}

void ZoomVideoCompositorRegistrar::updateKeyframes(std::vector<ZoomKeyframe> keyframes)
{
    std::lock_guard l(m_lock);
    // Stored as given: unlike layout segments, these keyframes must already be in output time.
    if (m_config)
        m_config->keyframes = std::move(keyframes);
}

void ZoomVideoCompositorRegistrar::updateLayoutSegments(std::vector<EditorLayoutSegment> segments)
{
    // Sorted before locking, and stably, so segments with the same start keep the caller's order.
    std::stable_sort(segments.begin(), segments.end(),
                     &EditorLayoutSegment::startsBefore);
    std::lock_guard l(m_lock);
    if (!m_config || !m_config->multiTrack)
        return;
    // The segments come in recording time and the compositor looks them up in output time: they
    // are placed on the playlist the way the composition builder placed the first ones.
    LayoutTimeline& timeline = m_config->multiTrack->timeline;
    if (segments.empty() || !m_config->multiTrack->timeMap) {
        timeline.segments = std::move(segments);
        return;
    }
    // build() works on a temporary that borrows the configured context. Only the built segments
    // are taken back, so the context in use stays as it was.
    LayoutTimeline recorded;
    recorded.segments = std::move(segments);
    recorded.context = timeline.context;
    timeline.segments = recorded.build(*m_config->multiTrack->timeMap).segments;
}

void ZoomVideoCompositorRegistrar::updateCursorEffects(std::optional<CursorEffects> effects)
{
    std::lock_guard l(m_lock);
    if (m_config && m_config->multiTrack)
        m_config->multiTrack->cursorEffects = std::move(effects);
}

void ZoomVideoCompositorRegistrar::updateStageBackground(const StageBackground& background)
{
    // Made under the lock: a frame that starts meanwhile waits and then draws the new background.
    std::lock_guard l(m_lock);
    // A new renderer replaces the old one instead of changing it; a frame drawing from an earlier
    // snapshot keeps its own through the shared pointer.
    if (m_config && m_config->multiTrack)
        m_config->multiTrack->gradientRenderer = makeGradientRenderer(background, m_config->multiTrack->gradientOutputSize);
}

std::optional<ZoomVideoCompositorRegistrar::Config> ZoomVideoCompositorRegistrar::snapshot() const
{
    std::lock_guard l(m_lock);
    return m_config;
}

std::shared_ptr<StageBackgroundRenderer> ZoomVideoCompositorRegistrar::makeGradientRenderer(const StageBackground& background,
                                                                                            const SizeD& outputSize)
{
    // NaN and infinity become 0, which then falls to the minimum size below.
    auto rounded = [](double v) { return std::isfinite(v) ? int64_t(std::llround(v)) : int64_t(0); };
    const int64_t w = rounded(outputSize.width);
    const int64_t h = rounded(outputSize.height);
    // Each dimension has its own floor: 1920 x 1080 gives 480 x 270, while 400 x 1080 gives 128 x
    // 270. The limits 512 and 288 are four times the floors, so the size does not jump there.
    return std::make_shared<StageBackgroundRenderer>(background, w < 512 ? 128 : w / 4, h < 288 ? 72 : h / 4);
}

} // namespace orvel
