#pragma once

#include "camera/CameraOcclusionTimeline.h"
#include "core/StageBackground.h"
#include "cursor/RecordingEventLog.h"
#include "edit/CursorEffects.h"
#include "edit/EditIntent.h"
#include "edit/EditorLayoutSegment.h"
#include "platform/media/MediaComposition.h"
#include "platform/media/VideoCompositing.h"
#include "render/CursorReplay.h"
#include "render/ZoomVideoCompositorRegistrar.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

// Composes an edited recording again from its feed files: the screen feed on one video track, the
// camera feed (when the recording shows a bubble) on a second, the audio on one or two tracks, all
// cut by the edit's clips, rendered by the zoom compositor through a new registrar. No result
// means the recording cannot take this path (a feed is missing, the camera facts disagree with the
// files, the cursor cannot be redrawn). Blocking: call from a worker thread.
class MultiTrackCompositionBuilder {
public:
    MultiTrackCompositionBuilder() = delete;

    struct SidecarFacts {
        std::string contentType = "display";
        std::optional<CameraOverlayRegion> pipRegion;
        bool cameraShadowEnabled = true;
        std::optional<CameraOcclusionTimeline> occlusionFade;
        std::optional<RectD> contentPlacement;
        std::vector<RecordingEventLog::FullscreenSegment> fullscreenSegments;
        std::vector<EditorLayoutSegment> recordedLayoutSegments;
        // The cursor effects the last apply drew ("cursor_effects"); none when it drew the
        // recorded cursor as it was.
        std::optional<CursorEffects> appliedCursorEffects;

        bool isWindowRecording() const { return contentType == "window" || contentType == "application"; }
        // outputSize: the canvas the edit is drawn on, which places content the log does not
        // place itself (default: the log's own output resolution).
        static SidecarFacts fromEventLog(const nlohmann::json& eventLog, std::optional<SizeD> outputSize = std::nullopt);
    };

    enum class CursorMode { ready, ungated, blocked };
    enum class CameraPlan { withCamera, screenOnly, unavailable };

    struct Request {
        QString compositePath;
        // The composite as recorded (its unedited copy once an edit was applied): the picture of
        // the ticks the screen feed dropped. Empty: none.
        QString recordedCompositePath;
        SidecarFacts facts;
        EditIntent intent;
        QString audioSourcePath;
        std::optional<QString> parallelAudioSourcePath;
        std::optional<SizeD> outputResolution;
        std::optional<std::vector<EditorLayoutSegment>> layoutSegments;
        StageBackground stageBackground = StageBackground::defaultBackground();
        CursorMode cursorMode = CursorMode::ungated;
        std::optional<CursorReplay> cursorReplay;  // with ready
        std::optional<CursorEffects> cursorEffects;
    };

    struct Result {
        MediaComposition composition;
        VideoComposition videoComposition;
        std::shared_ptr<ZoomVideoCompositorRegistrar> registrar;
        ZoomVideoCompositorRegistrar::MultiTrackLayout multiTrack;
        std::optional<int32_t> audioTrackID;
        std::optional<int32_t> parallelAudioTrackID;
    };

    struct Outcome {
        std::optional<Result> result;
        QString error;  // set when the build failed (a file could not be read); empty for "not this path"
    };

    static Outcome build(const Request& request);

    // The output frame length: 1/30 s unless the source runs within 1 % of a whole multiple of the
    // base rate (up to 240 frames a second).
    static MediaTime frameDuration(float nominalFrameRate, double baseFPS);

    // The feed files beside a composite ("<stem>.raw.mp4" and "<stem>.mp4" share them).
    static std::optional<QString> screenFeedPath(const QString& compositePath, bool windowRecording, bool cursorReplayReady);
    static std::optional<QString> cameraFeedPath(const QString& compositePath);
};

} // namespace orvel
