#pragma once

#include "core/StageBackground.h"
#include "edit/CursorEffects.h"
#include "edit/Edit.h"
#include "edit/EditIntent.h"
#include "export/ExportClock.h"
#include "export/ExportResult.h"
#include "platform/Geometry.h"
#include "render/CursorReplay.h"
#include "render/MultiTrackCompositionBuilder.h"
#include "edit/ZoomModel.h"

#include <QByteArray>
#include <QSizeF>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

namespace orvel {

// Static export operations on a recording's files; no instances, no stored state.
class RecordingExportService {
public:
    RecordingExportService() = delete;

    // The value of an operation that gives nothing but success. Its own type: a coroutine's
    // promise keeps std::monostate for "no value yet".
    struct Done {
        bool operator==(const Done&) const = default;
    };
    using ProgressCallback = std::function<void(float)>;
    // Receives, once per export session, a way to cancel it; callable from any thread.
    using CancelReadyCallback = std::function<void(std::function<void()>)>;

    struct FeedFile {
        QString url;
        QString source;  // "screen", "camera"
    };

    struct CursorReplayResolution {
        enum class Kind { ready, ungated, blocked };
        Kind kind = Kind::ungated;
        std::optional<CursorReplay> replay;  // with ready
    };

    // A recording's applied edit, to be baked into its composite.
    struct ExportRequest {
        QString compositeURL;
        std::vector<FeedFile> feedFiles;
        std::optional<QString> eventsURL;
        // The range kept when the edit gives no clip at all.
        double trimStart = 0;
        double trimEnd = 0;
        // Recording time. The edit's enhanceAudio takes the sound from enhancedAudioURL.
        AppliedEdit edit;
        std::optional<RectD> contentPlacement;
        QSizeF outputResolution;
        std::optional<QString> enhancedAudioURL;
        ProgressCallback onProgress;
        CancelReadyCallback onCancelReady;
    };

    // The clips and muted-track flag to bake: the edit's as they are; with no clip at all, one
    // clip over the trim range held to the recording.
    static EditIntent effectiveIntent(const ExportRequest& request, double rawDuration);
    // The clips with their edges on the frames of a picture of this rate (an edge on a frame
    // stays): a clip starts at the start of the frame on screen at its start and ends at the end of
    // the frame on screen before its end, so copying the stretch and drawing it again keep the
    // same frames, the first being the one the editor showed at the cut. An end past the last
    // frame's start (sound that outlasts the picture) stays where it is.
    static EditIntent frameAligned(EditIntent intent, double frameRate, double duration);

    // What a composition of an edit is made from beside the edit: the recording, its event log's
    // facts (placed on the output size), where its sound comes from and how its cursor is drawn.
    // The preview adds the enhanced speech as a second sound track, to switch to without a rebuild.
    struct CompositionSources {
        QString compositePath;
        MultiTrackCompositionBuilder::SidecarFacts facts;
        std::optional<SizeD> outputResolution;
        QString audioSourcePath;
        std::optional<QString> parallelAudioSourcePath;
        CursorReplayResolution cursor;
    };
    // The multi-track composition of an edit, one for the editor's preview and Apply's re-render,
    // so the preview shows what Apply writes: the edit's clips, its layouts as the event log will
    // hold them when they were edited (else the recording's own), its stage background, and its
    // cursor effects (drawnCursorEffects).
    static MultiTrackCompositionBuilder::Request compositionRequest(const AppliedEdit& edit,
                                                                    const CompositionSources& sources);
    // The cursor effects a composition of the edit draws: the edit's when they were edited, else
    // `applied`, the ones the last apply drew (the event log's "cursor_effects"); none draws the
    // recorded cursor as it is.
    static std::optional<CursorEffects> drawnCursorEffects(const AppliedEdit& edit,
                                                           const std::optional<CursorEffects>& applied);

    // The request's edited layouts as their "layout_timings" entries, laid out on the recording
    // its event log describes; none when the layouts were not edited.
    static std::optional<nlohmann::json> layoutTimings(const ExportRequest& request,
                                                       const std::optional<nlohmann::json>& events);

    // What an edit asks of the picture, for the choice between copying the recording and
    // composing it again.
    struct PictureEdits {
        bool zooms = false;
        bool layoutsEdited = false;
        bool backgroundEdited = false;
        bool cursorEdited = false;
        // The event log holds layouts, a background or cursor effects that an earlier apply baked.
        bool keptEdit = false;
    };
    // What an applied edit asks of the picture; keptEdit is left to the caller (it reads the log).
    // Removing every layout section leaves the recorded layouts, and cursor effects edited back to
    // the plain cursor draw nothing new.
    static PictureEdits pictureEdits(const AppliedEdit& edit);
    // Whether Apply writes the edit by copying one stretch of the recording as it is, with no
    // picture composed again. The editor's preview asks the same question, so it shows the
    // recording's own picture exactly when Apply copies it, and the compositor's otherwise.
    static bool writesByStreamCopy(const EditIntent& intent, const PictureEdits& edits);

    // ---- Applying an edit -------------------------------------------------------------------

    // Bakes the request's edit into its composite by the cheapest bake that expresses it, keeping
    // the unedited composite once as "<stem>.raw.mp4" (from the moment the first bake takes its
    // place: a bake cut short leaves no copy) and baking from it, and rewrites the event log's
    // edit keys. An edit that changes nothing leaves the composite (and raw) untouched. One
    // export per recording runs at a time; a second waits for the first. Main thread.
    static QCoro::Task<ExportResult<Done>> exportRecording(ExportRequest request);
    static QCoro::Task<ExportResult<Done>> exportRecording(ExportRequest request, std::shared_ptr<ExportClock> clock);

    // Runs on the main thread just before an export's finished output takes the destination's
    // place; a non-empty answer says why it must not, and the destination stays as it was.
    using BeforeReplace = std::function<QString()>;

    // Writes [start, end) of the source to the destination without re-encoding. The whole source
    // onto itself writes nothing; onto another file, copies it. Main thread.
    static QCoro::Task<ExportResult<Done>> trimExport(QString source, QString destination, ProgressCallback onProgress,
                                                      CancelReadyCallback onCancelReady, double start, double end,
                                                      std::shared_ptr<ExportClock> clock = ExportClock::system(),
                                                      BeforeReplace beforeReplace = {});

    // One export session as the export run drives it: it writes its output to the path it is
    // started with and reports once, on the main thread.
    struct SessionOutcome {
        enum class Status { completed, failed, cancelled };
        Status status = Status::failed;
        QString error;
    };
    // What a finished output must hold before it may take the destination's place: pictures
    // reaching `duration` seconds (within a frame and a half), and sound when `audio`.
    struct ExpectedOutput {
        double duration = 0;
        bool audio = false;
    };
    struct ExportSession {
        std::function<void(QString output, std::function<void(SessionOutcome)> done)> start;
        std::function<float()> progress;
        std::function<void()> cancel;
        // Asked once the session has completed; none: the output is checked only to play whole.
        std::function<std::optional<ExpectedOutput>()> expected;
    };
    // Why a session's finished output must not replace anything: it does not play to its end
    // without a failure, holds no picture, or falls short of (or lacks the sound of) `expected`.
    // Empty when it is whole. Blocking: it decodes the file.
    static QString incompleteOutput(const QString& output, const std::optional<ExpectedOutput>& expected);
    // The packets of the source copied into an MPEG-4 file with its header first, optionally
    // only a time range of it (seconds).
    // With audioSource, the audio comes from that file over the same times instead of the source's.
    static ExportSession passthroughSession(QString source, std::optional<std::pair<double, double>> range,
                                            std::optional<QString> audioSource = std::nullopt);

    // How the export run puts its output in place of the destination: alwaysRemove requires the
    // destination to be there still; removeIfPresent creates it when it is missing.
    enum class Replacement { alwaysRemove, removeIfPresent };
    // Runs the session into a temporary "<UUID>.mp4" beside the destination under the stall watch,
    // and on success, once its output is found whole (incompleteOutput), renames it over the
    // destination in one step (after beforeReplace, when given).
    // A failed, cancelled or stalled run removes its temporary file and leaves the destination as
    // it was. Main thread.
    static QCoro::Task<ExportResult<Done>> exportRun(ExportSession session, QString destination,
                                                     ProgressCallback onProgress, CancelReadyCallback onCancelReady,
                                                     Replacement replacement, std::shared_ptr<ExportClock> clock,
                                                     BeforeReplace beforeReplace = {});

    // Composes the edit again from its sources and encodes it over the composite: multi-track from
    // the feed files (layouts, background, camera, cursor) when the event log allows, else the
    // edit source's own picture cut to the clips; the request's zooms in both. The request's clips
    // are baked as they are: exportRecording has made them its effectiveIntent. Audio comes from audioSource
    // (the enhanced audio, or the edit source). Layout, background and cursor edits fail without
    // the multi-track sources. Main thread.
    static QCoro::Task<ExportResult<Done>> exportCompositeWithZoom(
        ExportRequest request, QString editSource, QString audioSource,
        std::optional<nlohmann::json> events, CursorReplayResolution cursor,
        std::shared_ptr<ExportClock> clock = ExportClock::system(), BeforeReplace beforeReplace = {});

    // The name the re-render of exportCompositeWithZoom gives its compositor's configuration
    // ("export-multi(clips=…,muted=…,out=…)" or "export-single(…)"), or the error that render
    // would fail with before encoding. Blocking: it builds the composition.
    static ExportResult<std::string> compositeRenderLabel(const ExportRequest& request, QString editSource,
                                                          QString audioSource, std::optional<nlohmann::json> events,
                                                          CursorReplayResolution cursor);

    // ---- Edit state in the event log --------------------------------------------------------

    // The event log's bytes with its edit keys rewritten and every other key kept, pretty-printed
    // with sorted keys: the edit's clips as they are (an identity edit removes them), its zooms and
    // speech enhancement, its background and cursor effects only when edited, and layoutTimings
    // (the edited layouts laid out on the recording, see layoutTimings) when given. Fails for
    // bytes that are no JSON, cursor effects that cannot be written and any number that is not
    // finite; a top level that is no object comes back as it was.
    static ExportResult<QByteArray> updateEventsEditState(const QByteArray& eventLog, const AppliedEdit& edit,
                                                          double rawDuration,
                                                          const std::optional<nlohmann::json>& layoutTimings);
    // "cursor_effects" of a parsed event log; none when absent or not decodable.
    static std::optional<CursorEffects> readCursorEffects(const nlohmann::json& events);

    // ---- Companion file names ----------------------------------------------------------------

    // Whether a file name in a recording's folder is one that an apply writes for itself while it
    // runs and removes or renames before it ends: the bake's output still being written, the
    // event log staged for the bake, a copy of the recording still being made. One of these that
    // is still there when no apply runs was left by an apply that never finished (the program
    // killed or quit mid-way); none of them is the recording or the only copy of its media.
    static bool isUnfinishedApplyFileName(const QString& fileName);

    // The note an apply writes beside its staged event log (".<uuid>.events.json") before its bake
    // can take the recording's place, ".<uuid>.apply.json", and removes once the log is in or the
    // apply has failed: it names the recording and the file the recording was then, so that a
    // launch after a kill between the bake's rename and the log's can tell whether the bake is in
    // (the recording is no longer that file) and put the staged log in after it.
    struct ApplyNote {
        QString recording;  // the composite's full path
        QString events;     // its event log's full path
        QString staged;     // the staged event log's full path
        quint64 device = 0, inode = 0;  // the composite the bake replaces
    };
    static bool isApplyNoteFileName(const QString& fileName);
    // None when the file is no note of this kind, or names files outside its folder.
    static std::optional<ApplyNote> readApplyNote(const QString& path);

    // The path without its last extension.
    static QString plainStem(const QString& path);
    // The plain stem, less a further ".raw": the same for "<stem>.mp4" and "<stem>.raw.mp4".
    static QString recordingStem(const QString& path);
    // "<recording stem>.screen-source.mp4" / "<recording stem>.camera-source.mp4"; whether or not
    // they exist.
    static QString screenSourceURL(const QString& path);
    static QString cameraSourceURL(const QString& path);
    // "<plain stem>.raw.mp4" when it exists, else the composite itself.
    static QString editSourceURL(const QString& compositePath);
    // Where zoom-target thumbnails come from: the first of the alpha, kept and recorded screen feeds.
    static std::optional<QString> thumbnailSourceURL(const QString& path);

    // ---- Progressive remux -------------------------------------------------------------------

    // Copies the file, without re-encoding, into "<plain stem>.progressive.mp4" with its movie
    // header first, replacing an earlier one; returns the new file's path, which the caller then
    // owns. The file itself is left as it is. A failed remux leaves no output. A remux that makes
    // no progress for 30 s on the clock is cancelled and fails with "Export stalled and was
    // cancelled" as its message. Main thread.
    static QCoro::Task<ExportResult<QString>> remuxToProgressive(QString path);
    static QCoro::Task<ExportResult<QString>> remuxToProgressive(QString path, std::shared_ptr<ExportClock> clock);

    static constexpr double stallThreshold = 30.0;

    // ---- Cursor replay ---------------------------------------------------------------------

    // Whether a re-render must draw the recorded cursor (ready: and can; blocked: cannot, its
    // track or glyph is missing) or need not (ungated). events: the parsed event log, or null.
    static CursorReplayResolution resolveCursorReplay(const nlohmann::json& events, const QString& compositePath);

    // True only for a display recording without an alpha screen feed that needs no cursor replay:
    // its uploaded screen feed can stand in as the re-render source. An unreadable event log: false.
    static bool isCursorReplayUngated(const QString& compositePath, const std::optional<QString>& eventsPath);

    // Whether the event log reads as a JSON object recording a camera overlay region.
    static bool hasCameraOverlay(const std::optional<QString>& eventsPath);
};

} // namespace orvel
