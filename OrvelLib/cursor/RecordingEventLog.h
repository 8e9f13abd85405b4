#pragma once

#include "core/StageBackground.h"
#include "cursor/CursorTrackPayload.h"
#include "cursor/CursorTrackTypes.h"
#include "edit/EditIntent.h"
#include "edit/PlaylistTimeMap.h"
#include "edit/ZoomModel.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

// The per-recording event log "<stem>.events.json": what happened during a recording and the
// facts the editor, preview, export and upload queue need later. Built by the recording session,
// written at stop (version 3, pretty-printed, keys sorted at every depth), read back through the
// small readers below, which never fail.
struct RecordingEventLog {
    struct Offset {
        double x = 0;
        double y = 0;
        bool operator==(const Offset&) const = default;
    };
    struct Slot {
        std::string source; // "screen" or "camera"
        double scale = 1;
        Offset offset;
        bool operator==(const Slot&) const = default;
    };
    struct Transition {
        double duration = 0;
        std::string easing;
        bool operator==(const Transition&) const = default;
    };
    struct LayoutTiming {
        std::string id;
        double timing = 0;
        std::string timingType = "layout";
        std::string layoutType;
        std::vector<Slot> slots;
        std::optional<Transition> transition;
        bool operator==(const LayoutTiming&) const = default;
    };
    struct MediaEvent {
        double timing = 0;
        std::string type;
        bool operator==(const MediaEvent&) const = default;
    };
    struct Source {
        std::string type;
        std::string name;
        bool operator==(const Source&) const = default;
    };
    using FullscreenSegment = TimeSpan;
    struct GradientColors {
        struct RGBA {
            double r = 0, g = 0, b = 0, a = 0;
            bool operator==(const RGBA&) const = default;
        };
        RGBA color1;
        RGBA color2;
        bool operator==(const GradientColors&) const = default;
    };

    std::vector<LayoutTiming> layoutTimings;
    std::vector<MediaEvent> mediaEvents;
    double recordingDuration = 0;
    std::map<std::string, Source> sources;
    std::vector<ZoomKeyframe> zoomKeyframes;
    std::vector<ZoomTrigger> zoomTriggers;
    std::vector<FullscreenSegment> fullscreenSegments;
    std::string contentType = "display";
    std::optional<double> cameraOverlayCornerRadiusPx;
    std::optional<bool> cameraOverlayShadowEnabled;
    std::optional<double> cameraOverlayPipScale;
    std::optional<double> cameraOverlayPipOffsetX;
    std::optional<double> cameraOverlayPipOffsetY;
    std::optional<bool> systemAudioInMix;
    std::optional<std::string> canvasRatio;
    std::optional<SizeD> captureSize;
    std::optional<RectD> contentPlacement;
    std::optional<CursorTrackPayload> cursorTrack;
    std::optional<std::vector<CursorFreeSegment>> cursorFreeSegments;
    std::optional<CursorPolishState> cursorPolish;
    // The owners' own JSON objects: CameraOcclusionTimeline.jsonObject,
    // RecordingQualityReport.jsonObject and MicLevelControlReport.jsonObject. The session sets them
    // from those types; this record only places them.
    std::optional<nlohmann::json> cameraOcclusionFade;
    std::optional<GradientColors> gradientColors;
    std::optional<bool> recordingInterrupted;
    std::optional<nlohmann::json> recordingQuality;
    std::optional<nlohmann::json> micLevelControl;
    std::optional<EditIntent> editIntent;
    std::optional<StageBackground> stageBackground;
    int64_t outputWidth = 0;
    int64_t outputHeight = 0;
    // The JSON text of an earlier file's object: its keys survive unless this record sets them.
    std::optional<QByteArray> preservedUnknownFieldsData;

    explicit RecordingEventLog(int64_t width = 0, int64_t height = 0)
        : outputWidth(width)
        , outputHeight(height)
    { }

    // The log of a recording repaired after a crash: started at 0, stopped at the duration.
    static RecordingEventLog minimalRecovery(double duration, std::optional<SizeD> outputSize);

    // The file's object. Non-finite numbers never reach it: the record (list element or key)
    // holding one is left out, "recording_duration" is written as 0, and each drop is logged by
    // its path. dropped, when given, receives those paths.
    nlohmann::json jsonObject(std::vector<std::string>* dropped = nullptr) const;
    // The bytes of the file. Never fails.
    QByteArray jsonData(std::vector<std::string>* dropped = nullptr) const;
    // Writes jsonData() to path whole or not at all. On failure *error says why.
    bool writeToFile(const QString& path, QString* error = nullptr) const;

    // Serializes an object the way the file is written (sorted keys, pretty-printed).
    static QByteArray serialize(const nlohmann::json& object);

    static nlohmann::json layoutTimingObject(const LayoutTiming& timing);
    static nlohmann::json zoomTimingObject(const ZoomKeyframe& keyframe);
    static nlohmann::json rgbaObject(double r, double g, double b, double a);

    // Stop-time operations.
    void dropCameraSlots();
    // Stores the drained triggers and the automatic zoom keyframes made from them, kept clear of
    // this record's camera bubble and inside its content placement, duration and full-screen spans.
    // Call after recordingDuration, fullscreenSegments, the output size and dropCameraSlots are final.
    void applyZoomTriggers(std::vector<ZoomTrigger> triggers);
    std::optional<CameraOverlayRegion> cameraOverlayRegion() const;
    std::optional<RectD> resolvedContentPlacement(double width, double height) const;

    // The most an event log may hold, and how deep it may nest: far beyond any recording's (its
    // cursor track, the bulk of it, grows by about 2 MB an hour), and little enough that reading
    // one never stalls the program or takes gigabytes. A larger or deeper file is damage (or an
    // attack on the parser), refused before it is parsed. A round decimal figure: the editor says
    // it in MB.
    static constexpr qint64 maxFileBytes = 64'000'000;
    static constexpr int maxFileDepth = 64;

    // A read of the file, and when it fails, why.
    struct FileRead {
        enum class Status { read, missing, notRegular, tooLarge, tooDeep, unreadable, notJSON, notObject };
        Status status = Status::missing;
        std::optional<nlohmann::json> object;  // when read
        qint64 size = 0;                       // the file's bytes, when tooLarge
        QString error;                         // the system's reason, when unreadable
    };
    static FileRead readFile(const QString& path);

    // What is wrong with the edit state the editor reads from a log (its edit intent and trim,
    // enhancement, cursor effects, layouts, background and zooms): one phrase per value of the
    // wrong type, which the readers below leave out. Empty when every edit key reads whole.
    // Zooms of which none reads are left to the zoom banner.
    static std::vector<QString> editStateProblems(const nlohmann::json& object);

    // Readers of a parsed file (its top-level object). None fails or reports.
    static std::optional<nlohmann::json> readFileObject(const QString& path);
    static std::optional<SizeD> readOutputResolution(const nlohmann::json& object);
    static std::optional<SizeD> readOutputResolution(const std::optional<QString>& path);
    static std::optional<CameraOverlayRegion> readCameraOverlayFacts(const nlohmann::json& object);
    static std::optional<CameraOverlayRegion> cameraOverlayRegionFromLayouts(
        const nlohmann::json& object, std::optional<double> cornerRadius);
    static std::optional<RectD> readContentPlacement(
        const nlohmann::json& object, std::optional<SizeD> outputSize = std::nullopt);
    static std::optional<RectD> readStoredContentPlacement(const nlohmann::json& object);
    static std::optional<SizeD> readCaptureSize(const nlohmann::json& object);
    static std::vector<FullscreenSegment> readFullscreenSegments(const nlohmann::json& object);
    static std::optional<StageBackground> readStageBackground(const nlohmann::json& object);
    static std::optional<EditIntent> readEditIntent(const nlohmann::json& object, double recordingDuration);
    static std::optional<EditIntent::Clip> readClip(const nlohmann::json& clip);
    static std::vector<ZoomKeyframe> zoomTimings(const nlohmann::json& object);
    static std::optional<ZoomKeyframe> readZoomTiming(const nlohmann::json& entry);
    static std::vector<FullscreenSegment> mapRangesToPlaylist(
        const std::vector<FullscreenSegment>& ranges, const std::vector<PlaylistTimeMapSlot>& slots);

    // The recording's own layouts, background, automatic zooms and cursor (a recording has no
    // "cursor_effects": its cursor is drawn as recorded), kept aside under "recorded_edit_state"
    // while an applied edit has replaced them; its presence says the composite is a bake of this
    // log's edit. keepRecordedEditState stores the current keys unless a copy is there already;
    // restoreRecordedEditState puts the copy back and drops it; editStateDiffersFromRecording
    // tells whether the layouts, background or cursor effects now differ from it.
    static void keepRecordedEditState(nlohmann::json& object);
    static void restoreRecordedEditState(nlohmann::json& object);
    static bool holdsAppliedEdit(const nlohmann::json& object);
    static bool editStateDiffersFromRecording(const nlohmann::json& object);
    // The recording's own zooms as kept aside by the first applied edit; none before one.
    static std::vector<ZoomKeyframe> recordedZoomTimings(const nlohmann::json& object);

    // The inset placement of captured content of size (w, h) on an output of (W, H), or none when
    // the content fills it.
    static std::optional<RectD> placementFor(double W, double H, double w, double h);
    // The bubble of a camera slot (scale s, offset ox, oy as fractions of the output) in output
    // pixels, origin top left; the offsets are the recorder's, measured from the bottom left.
    static CameraOverlayRegion cameraRegion(
        double s, double ox, double oy, double W, double H, std::optional<double> cornerRadius);
};

} // namespace orvel
