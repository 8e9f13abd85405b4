#pragma once

#include "core/StageBackground.h"
#include "edit/CursorEffects.h"
#include "edit/Edit.h"
#include "edit/EditIntent.h"
#include "edit/EditorLayoutSegment.h"
#include "edit/PlaylistTimeMap.h"
#include "export/RecordingExportService.h"
#include "platform/Geometry.h"
#include "platform/media/PreviewItem.h"
#include "render/MultiTrackCompositionBuilder.h"
#include "edit/ZoomModel.h"
#include "render/ZoomVideoCompositorRegistrar.h"

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

namespace orvel {

// The track IDs of the mounted item's raw and enhanced audio, for a new mix without a rebuild.
struct PreviewAudioTracks {
    int32_t raw = 0;
    std::optional<int32_t> enhanced;
    bool operator==(const PreviewAudioTracks&) const = default;
};

// What a preview build reads of the editor's state, copied when the build is requested.
struct PreviewEditState {
    QString videoPath;
    std::optional<QString> eventsPath;
    double duration = 0;
    RectD canvasRect;
    // The edit as Apply would hand it on (recording time).
    AppliedEdit edit;
    RecordingExportService::CursorReplayResolution cursorReplayResolution;
    // The cursor effects the last apply drew (the event log's); drawn while the edit leaves them.
    std::optional<CursorEffects> appliedCursorEffects;
    bool previewDefersCursorMultiTrack = false;
    // Whether the event log holds layouts, a background or cursor effects an earlier apply baked;
    // read from the event log when not known.
    std::optional<bool> keptEdit;
};

// A multi-track composition of the edit, ready to mount.
struct MultiTrackPreviewBundle {
    MediaComposition composition;
    VideoComposition videoComposition;
    std::shared_ptr<ZoomVideoCompositorRegistrar> registrar;
    ZoomVideoCompositorRegistrar::MultiTrackLayout multiTrack;
    std::optional<AudioMix> audioMix;
    std::optional<PreviewAudioTracks> audioTracks;
};

// The timeline filmstrip's source: the multi-track composition of the edit without zoom.
struct FilmstripRenderSource {
    QUuid id;
    MediaComposition asset;
    VideoComposition videoComposition;
    PlaylistTimeMap timeMap;
};

// The outcome of a preview build: what to mount and the preview state that goes with it.
struct PreviewBuild {
    enum class Kind {
        multiTrack,          // a multi-track composition to swap in
        singleComposition,   // the clips back to back to swap in
        ownItem,             // the recording itself (an identity edit), swapped in or kept
        keep,                // nothing to mount: the mounted item stays
    };
    Kind kind = Kind::keep;
    PreviewItemRef item;  // none: keep the mounted item
    std::shared_ptr<ZoomVideoCompositorRegistrar> registrar;  // none: keep the current one
    std::optional<PreviewAudioTracks> audioTracks;
    bool audioTracksChanged = false;
    std::optional<bool> usingMultiTrackPreview;
    std::optional<bool> hasCameraLayer;
    EditIntent previewIntent;
    // Shows the recording's own picture because Apply would copy it (not compose it again).
    bool streamCopy = false;
};

// The preview's compositions, built by the same builders and compositor as the export. Every
// function blocks on media: call from a worker thread. Failures fall back to something playable
// and are logged.
namespace PreviewComposition {

// Registrar sources, as the compositor's logs name them.
inline constexpr const char* kSourceMulti = "preview-multi";
inline constexpr const char* kSourceSingleComposition = "preview-single-composition";
inline constexpr const char* kSourceSingle = "preview-single";
inline constexpr const char* kSourceFilmstrip = "filmstrip-thumbs";

// The event log's facts; none without a file, for an unreadable one or one whose top level is
// not an object.
std::optional<MultiTrackCompositionBuilder::SidecarFacts> readSidecarFacts(const std::optional<QString>& eventsPath,
                                                                           const RectD& canvas = {});

// Whether Apply would write this edit by copying the recording's picture: the preview then
// shows that picture, and otherwise the composition Apply renders.
bool writesByStreamCopy(const PreviewEditState& state);

// "<stem>.enhanced.m4a" beside the recording.
QString enhancedAudioPath(const QString& videoPath);

// Per-clip gains on the active audio track and silence on the other (raw or enhanced). None when
// nothing needs mixing.
std::optional<AudioMix> makePreviewAudioMix(const std::vector<EditIntent::Clip>& clips, bool mutedTrack, int32_t rawTrackID,
                                            std::optional<int32_t> enhancedTrackID, bool enhancedMissing, bool useEnhanced,
                                            double duration);

// The recording's picture and audio plus the enhanced audio as a second track, all from time 0;
// none when a file or track is missing.
struct DualAudioItem {
    std::shared_ptr<PreviewItem> item;  // no audio mix yet
    int32_t rawTrackID = 0;
    int32_t enhancedTrackID = 0;
};
std::optional<DualAudioItem> makeDualAudioPlaybackItem(const QString& sourcePath, const QString& enhancedPath);

struct BundleOutcome {
    std::optional<MultiTrackPreviewBundle> bundle;
    bool hasCameraLayer = false;  // valid when the builder gave a result
    QString error;                // the builder failed (empty: the recording cannot take the path)
};
// The edit's multi-track composition as Apply composes it (RecordingExportService::compositionRequest).
BundleOutcome makeMultiTrackPreviewBundle(const PreviewEditState& state,
                                          const std::optional<MultiTrackCompositionBuilder::SidecarFacts>& facts);
void configureMultiTrackRegistrar(const MultiTrackPreviewBundle& bundle, const std::vector<EditIntent::Clip>& clips,
                                  const std::vector<ZoomKeyframe>& keyframes,
                                  const std::optional<MultiTrackCompositionBuilder::SidecarFacts>& facts);

// The clips back to back with the zoom compositor (and the enhanced track when there is one).
PreviewBuild singleTrackComposition(const PreviewEditState& state, const std::vector<EditIntent::Clip>& clips,
                                    bool mutedTrack, const std::optional<MultiTrackCompositionBuilder::SidecarFacts>& facts);
// The recording's own item (with the enhanced track when it exists) under the zoom compositor in
// source time; ownItem without a compositor when the canvas is empty.
PreviewBuild ownItemWithCompositor(const PreviewEditState& state,
                                   const std::optional<MultiTrackCompositionBuilder::SidecarFacts>& facts);

// The first build after the player exists, and every later refresh. An edit that Apply copies
// shows the recording's own picture (its own item for an identity edit, else the clip); any
// other shows what Apply renders: multi-track when the recording can take it, else the
// single-track composition.
PreviewBuild buildPreview(const PreviewEditState& state, const std::optional<MultiTrackCompositionBuilder::SidecarFacts>& facts);

// The filmstrip's source; none when multi-track is deferred (the filmstrip then samples the
// recording) or cannot be built (keep is then true: the previous source stays).
struct FilmstripOutcome {
    std::optional<FilmstripRenderSource> source;
    bool keep = false;
    std::optional<bool> hasCameraLayer;
};
FilmstripOutcome buildFilmstripSource(const PreviewEditState& state);

} // namespace PreviewComposition

} // namespace orvel
