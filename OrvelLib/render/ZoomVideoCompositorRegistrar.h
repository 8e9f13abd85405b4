#pragma once

#include "camera/CameraOcclusionTimeline.h"
#include "core/StageBackground.h"
#include "cursor/RecordingEventLog.h"
#include "edit/CursorEffects.h"
#include "edit/EditorLayoutSegment.h"
#include "edit/LayoutTimeline.h"
#include "edit/PlaylistTimeMap.h"
#include "platform/Geometry.h"
#include "render/CursorReplay.h"
#include "render/RecordedScreenFill.h"
#include "edit/ZoomModel.h"

#include <QUuid>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

class StageBackgroundRenderer;

// The configuration that travels from the composition builders and the editor to the video
// compositor. Every instruction of a composition holds the registrar; the compositor copies the
// configuration once per frame under the mutex and renders from the copy, so the editor may change
// it while frames render.
class ZoomVideoCompositorRegistrar {
public:
    struct CameraLayout {
        int32_t cameraTrackID = 0;
        CameraOverlayRegion overlay;
        bool mirrored = false;
        bool cameraShadowEnabled = true;
        CameraShrinkParams shrink;
        std::optional<CameraOcclusionTimeline> occlusionFade;
    };

    struct MultiTrackLayout {
        int32_t screenTrackID = 0;
        std::shared_ptr<StageBackgroundRenderer> gradientRenderer;
        SizeD gradientOutputSize;
        bool isWindowRecording = false;
        LayoutTimeline timeline;
        std::optional<CameraLayout> camera;
        std::optional<CursorReplay> cursor;
        std::optional<CursorEffects> cursorEffects;
        std::optional<PlaylistTimeMap> timeMap;
        // The recording's own picture for the ticks the screen feed dropped; none when it has none.
        std::shared_ptr<RecordedScreenFill> recordedFill;
    };

    struct Config {
        std::vector<ZoomKeyframe> keyframes;  // output time
        std::optional<RectD> contentPlacement;
        std::string source;
        std::optional<MultiTrackLayout> multiTrack;
        std::vector<RecordingEventLog::FullscreenSegment> fullscreenSegments;
        QUuid id;
    };

    ZoomVideoCompositorRegistrar() = default;
    ZoomVideoCompositorRegistrar(const ZoomVideoCompositorRegistrar&) = delete;
    ZoomVideoCompositorRegistrar& operator=(const ZoomVideoCompositorRegistrar&) = delete;

    // Replaces the whole configuration under a new identity.
    void configure(std::vector<ZoomKeyframe> keyframes, std::optional<RectD> contentPlacement, std::string source,
                   std::optional<MultiTrackLayout> multiTrack,
                   std::vector<RecordingEventLog::FullscreenSegment> fullscreenSegments);
    // The configuration for the composition of an edit, the same for the editor's preview and
    // for Apply: zooms and full-screen stretches carried from recording time onto the clips'
    // playlist (the recording's own item plays recording time: no clips, nothing carried).
    void configureForEdit(const std::vector<ZoomKeyframe>& keyframes, const std::vector<EditIntent::Clip>& clips,
                          std::optional<RectD> contentPlacement, std::string source, std::optional<MultiTrackLayout> multiTrack,
                          const std::vector<RecordingEventLog::FullscreenSegment>& fullscreenSegments);
    // In-place updates for a running preview; the identity stays. Nothing happens before the first
    // configure (or, for the multi-track parts, without a multi-track layout).
    void updateKeyframes(std::vector<ZoomKeyframe> keyframes);
    // Segments in recording time, placed on the configured playlist as the builder places them.
    void updateLayoutSegments(std::vector<EditorLayoutSegment> segments);
    void updateStageBackground(const StageBackground& background);
    void updateCursorEffects(std::optional<CursorEffects> effects);

    std::optional<Config> snapshot() const;

    // The background renderer of a canvas: a quarter of each dimension, at least 128 x 72 (the
    // compositor scales it up; backgrounds hold no fine detail).
    static std::shared_ptr<StageBackgroundRenderer> makeGradientRenderer(const StageBackground& background,
                                                                         const SizeD& outputSize);

private:
    mutable std::mutex m_lock;
    std::optional<Config> m_config;
};

} // namespace orvel
