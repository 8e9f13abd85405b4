/*
 * Builds an edit of a recording from its separate screen, camera and sound files, to be drawn
 * together by one compositor at playback and export. build finds the feeds beside the composite,
 * lays the same clips onto a track for each, and hands the compositor its layouts, cursor and
 * recorded fill through the result's registrar and multiTrack. The tracks stay in step because
 * layOut advances its cursor by the clip's full length whatever a source can supply. An outcome
 * with neither result nor error means that the recording cannot be composed this way; a set error
 * means that the clips are invalid or a file could not be read or laid out.
 */
#include "render/MultiTrackCompositionBuilder.h"

#include "cursor/RecordedLayouts.h"
#include "edit/LayoutTimeline.h"
#include "edit/PlaylistTimeMap.h"
#include "platform/media/MediaAssetProbe.h"
#include "render/ClipCompositionBuilder.h"
#include "render/ZoomVideoCompositor.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// The path that the companion files share. The extension is cut only when its dot comes after the
// last slash, so a dot in a folder's name is left alone, and then a trailing ".raw" goes too:
// "/a.b/Rec.raw.mp4" and "/a.b/Rec.mp4" both give "/a.b/Rec".
QString companionBase(const QString& compositePath)
{
    QString base = compositePath;
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot > base.lastIndexOf(QLatin1Char('/')))
        base.truncate(dot);
    if (base.endsWith(QStringLiteral(".raw")))
        base.chop(4);
    return base;
}

// A folder with a feed's name does not count as the feed.
bool exists(const QString& path)
{
    return QFileInfo(path).isFile();
}

// Lays the clips onto one track of the composition, each at the output start the time map gives
// it; a source that ends early leaves the rest of the clip's span empty.
bool layOut(MediaComposition& composition, int32_t trackID, const QString& path, int stream, double limit,
            const std::vector<EditIntent::Clip>& clips, bool skipMuted)
{
    MediaTime cursor(0, kCompositionTimescale);
    const MediaTime limitTime = MediaTime::fromSeconds(limit, kCompositionTimescale);
    for (const EditIntent::Clip& c : clips) {
        const MediaTime start = MediaTime::fromSeconds(c.sourceStart, kCompositionTimescale);
        const MediaTime end = MediaTime::fromSeconds(c.sourceEnd, kCompositionTimescale);
        // Only the end is cut to the source's length: with a limit of 10 s, a clip of 8 to 12 s
        // places 2 s of media.
        const MediaTime clamped = std::min(end, limitTime);
        if (clamped > start && !(skipMuted && c.muted)) {
            if (!composition.insertTimeRange(trackID, path, stream, start, clamped, cursor))
                return false;
        }
        // The cursor moves by the uncut length, 4 s in that case, and also past clips that place
        // nothing. Moving by the placed length would pull later clips forward on this track and
        // out of step with the others.
        cursor = cursor + (end - start);
    }
    return true;
}

} // namespace

// Reads what the build needs from the recording's event log. A log that is not an object gives the
// defaults, and the entries type-checked here keep their default when missing or of another type.
// Whether pipRegion is set matters most later: build compares it with the camera file to choose
// its plan.
MultiTrackCompositionBuilder::SidecarFacts MultiTrackCompositionBuilder::SidecarFacts::fromEventLog(const nlohmann::json& log,
                                                                                                 std::optional<SizeD> outputSize)
{
    SidecarFacts f;
    if (!log.is_object())
        return f;
    if (auto it = log.find("content_type"); it != log.end() && it->is_string())
        f.contentType = it->get<std::string>();
    f.pipRegion = RecordingEventLog::readCameraOverlayFacts(log);
    if (auto it = log.find("camera_overlay_shadow_enabled"); it != log.end() && it->is_boolean())
        f.cameraShadowEnabled = it->get<bool>();
    if (auto it = log.find("camera_occlusion_fade"); it != log.end())
        f.occlusionFade = CameraOcclusionTimeline::fromJSONObject(&*it);
    f.contentPlacement = RecordingEventLog::readContentPlacement(log, outputSize);
    f.fullscreenSegments = RecordingEventLog::readFullscreenSegments(log);
    f.recordedLayoutSegments = readRecordedLayouts(log);
    if (auto it = log.find("cursor_effects"); it != log.end())
        f.appliedCursorEffects = CursorEffects::fromJSON(*it);
    return f;
}

MediaTime MultiTrackCompositionBuilder::frameDuration(float nominalFrameRate, double baseFPS)
{
    int fps = int(std::lround(baseFPS));
    const double n = double(nominalFrameRate);
    if (std::isfinite(n) && n > baseFPS && baseFPS > 0) {
        const double k = std::round(n / baseFPS);
        if (k >= 2) {
            const double candidate = baseFPS * k;
            if (candidate <= 240 && std::abs(n - candidate) / candidate <= 0.01)
                fps = int(candidate);
        }
    }
    // A base that rounds to zero or less would make an unusable duration, so 30 stands in.
    return MediaTime(1, fps > 0 ? fps : 30);
}

// Picks the screen file to compose from, the alpha feed first for all recordings. Without it, a
// window recording or one whose cursor is to be replayed gets no path, even if one of the other
// files exists, and build then returns neither result nor error.
std::optional<QString> MultiTrackCompositionBuilder::screenFeedPath(const QString& compositePath, bool windowRecording,
                                                                    bool cursorReplayReady)
{
    const QString base = companionBase(compositePath);
    const QString alpha = base + QStringLiteral(".screen-alpha.mov");
    if (exists(alpha))
        return alpha;
    if (windowRecording || cursorReplayReady)
        return std::nullopt;
    // The order is the preference: the first file that exists is used.
    for (const char* suffix : {".screen-source.mp4", ".screen.mp4"}) {
        const QString p = base + QLatin1String(suffix);
        if (exists(p))
            return p;
    }
    return std::nullopt;
}

// Here the plain ".camera.mp4" is preferred to the "-source" file, the reverse of the order for
// the screen.
std::optional<QString> MultiTrackCompositionBuilder::cameraFeedPath(const QString& compositePath)
{
    const QString base = companionBase(compositePath);
    for (const char* suffix : {".camera.mp4", ".camera-source.mp4"}) {
        const QString p = base + QLatin1String(suffix);
        if (exists(p))
            return p;
    }
    return std::nullopt;
}

namespace {

using Request = MultiTrackCompositionBuilder::Request;
using Result = MultiTrackCompositionBuilder::Result;
using CameraLayout = ZoomVideoCompositorRegistrar::CameraLayout;

// How far the screen's track runs: a feed may end before the composite (one repaired after a
// kill), and its picture of those last ticks comes from the recording too (or, where it cannot,
// the feed's last frame stays), so the screen's track, and the sound beside it, run as far as the
// composite's.
double screenReach(double screenDuration, const RecordedScreenFill* recordedFill, const QString& recordedCompositePath)
{
    // Without a fill nothing can stand in after the feed's last frame, so the feed's own length is
    // the limit.
    if (!recordedFill)
        return screenDuration;
    const auto recorded = MediaAssetProbe::probe(recordedCompositePath);
    if (!recorded || recorded->videoTracks().empty())
        return screenDuration;
    // A copy: videoTracks() makes a new list each time, which is gone by the next line.
    const MediaAssetProbe::Track track = recorded->videoTracks().front();
    // The longer of the two, so a short composite does not cut the feed: a feed of 9.8 s beside a
    // composite of 10 s reaches 10 s. A track that states no length takes the file's.
    return std::max(screenDuration, track.duration > 0 ? track.duration : recorded->duration);
}

// The camera feed on a track of its own and where it is drawn. Nothing (with error set when a file
// could not be read or laid out) when the camera cannot be composed.
std::optional<CameraLayout> addCameraTrack(Result& result, const Request& request, const QString& cameraPath, double reach,
                                           QString& error)
{
    const auto cameraAsset = MediaAssetProbe::probe(cameraPath);
    if (!cameraAsset) {
        error = QStringLiteral("Cannot read %1").arg(cameraPath);
        return std::nullopt;
    }
    const auto cameraTracks = cameraAsset->videoTracks();
    if (cameraTracks.empty())
        return std::nullopt;
    // A reference into cameraTracks, which must therefore outlive it.
    const MediaAssetProbe::Track& cam = cameraTracks.front();
    const double cameraDuration = cam.duration > 0 ? cam.duration : cameraAsset->duration;
    const int32_t cameraTrack = result.composition.addTrack(MediaType::Video);
    // The camera is held to the screen's reach, so it does not go on where the screen has ended.
    // Muted clips are laid out as well, since muting concerns the sound alone.
    if (!layOut(result.composition, cameraTrack, cameraPath, cam.streamIndex, std::min(cameraDuration, reach),
                request.intent.clips, false)) {
        error = QStringLiteral("Cannot lay out the clips of %1").arg(cameraPath);
        return std::nullopt;
    }
    CameraLayout layout;
    layout.cameraTrackID = cameraTrack;
    // Read without a test: build calls this only under CameraPlan::withCamera, which requires
    // pipRegion to be set.
    layout.overlay = *request.facts.pipRegion;
    layout.mirrored = cam.mirrored;
    layout.cameraShadowEnabled = request.facts.cameraShadowEnabled;
    layout.shrink = CameraShrinkParams{0};
    layout.occlusionFade = request.facts.occlusionFade;
    return layout;
}

// A sound source that cannot be read, or whose clips cannot be placed, ends the build with its
// reason: the edit would otherwise play and export silent as if that were the recording. One that
// holds no sound gives no audio track.
bool addAudioTrack(Result& result, const Request& request, const QString& path, double reach, std::optional<int32_t>& id,
                   QString& error)
{
    const auto asset = MediaAssetProbe::probe(path);
    if (!asset) {
        error = QStringLiteral("Cannot read %1").arg(path);
        return false;
    }
    if (asset->audioTracks().empty())
        return true;
    // Copied out of the list, which is a temporary that is gone after this statement.
    const auto track = asset->audioTracks().front();
    const int32_t added = result.composition.addTrack(MediaType::Audio);
    const double duration = track.duration > 0 ? track.duration : asset->duration;
    // Muted clips are skipped, so their silence comes from an empty span of the track and needs no
    // volume mix.
    if (!layOut(result.composition, added, path, track.streamIndex, std::min(duration, reach), request.intent.clips, true)) {
        error = QStringLiteral("Cannot lay out the clips of %1").arg(path);
        return false;
    }
    // Set only once the clips are in place, so an ID that is set stands for a track that was laid
    // out.
    id = added;
    return true;
}

// Adds the main sound and, beside it, the parallel one. False ends the build; true may also mean
// that no track was added, because the edit mutes the sound or the source holds none.
bool addAudioTracks(Result& result, const Request& request, double reach, QString& error)
{
    if (request.intent.mutedTrack)
        return true;
    if (!addAudioTrack(result, request, request.audioSourcePath, reach, result.audioTrackID, error))
        return false;
    // The parallel source is opened only when the main one gave a track. Once it is asked for,
    // failing to read it fails the build like the main one.
    return !result.audioTrackID || !request.parallelAudioSourcePath
        || addAudioTrack(result, request, *request.parallelAudioSourcePath, reach, result.parallelAudioTrackID, error);
}

// One zoom instruction over the whole output, drawn by one compositor through a new registrar.
void composeVideo(Result& result, const std::vector<int32_t>& sourceTrackIDs, SizeD renderSize, MediaTime frame,
                  const PlaylistTimeMap& timeMap, const std::shared_ptr<RecordedScreenFill>& recordedFill)
{
    result.registrar = std::make_shared<ZoomVideoCompositorRegistrar>();
    const MediaTime outputDuration = MediaTime::fromSeconds(timeMap.totalOutputDuration, kCompositionTimescale);
    // The map's total and the composition's length are rounded separately and can differ, so the
    // longer one is taken to leave no last frame without an instruction.
    const MediaTimeRange range{MediaTime(0, kCompositionTimescale), std::max(outputDuration, result.composition.duration())};
    result.videoComposition.renderSize = QSize(int(std::lround(renderSize.width)), int(std::lround(renderSize.height)));
    result.videoComposition.frameDuration = frame;
    result.videoComposition.instructions.push_back(
        std::make_shared<ZoomCompositionInstruction>(range, sourceTrackIDs, result.registrar));
    auto compositor = std::make_shared<ZoomVideoCompositor>();
    // Each call hands out the same compositor, which the lambda keeps alive.
    result.videoComposition.makeCompositor = [compositor] { return compositor; };
    // The recording's clock: every feed is asked for the tick the composite shows, so where the
    // composite dropped a tick the edit shows the one before, as the recording does, and where a
    // feed dropped it the composite's own picture stands in (the compositor's recorded fill).
    if (recordedFill)
        result.videoComposition.shownSourceTime = [fill = recordedFill](double seconds) { return fill->shownTime(seconds); };
}

// The layouts over the edited time: the edit's own segments, else the recorded ones.
LayoutTimeline layoutTimeline(const Request& request, SizeD renderSize, QSize screenSize, const PlaylistTimeMap& timeMap)
{
    // An edit whose segment list is present but empty counts as the edit's own choice; the
    // recorded layouts are used only when it has no list.
    std::vector<EditorLayoutSegment> segments = request.layoutSegments.value_or(request.facts.recordedLayoutSegments);
    // A stable sort keeps segments with the same start in their given order.
    std::stable_sort(segments.begin(), segments.end(), &EditorLayoutSegment::startsBefore);
    LayoutTimeline recorded;
    recorded.segments = std::move(segments);
    recorded.fullscreenSegments = request.facts.fullscreenSegments;
    recorded.context.outputSize = renderSize;
    recorded.context.pipRegion = request.facts.pipRegion;
    if (request.facts.pipRegion)
        recorded.context.recordedCameraCornerRadiusPx = request.facts.pipRegion->cornerRadiusPx;
    recorded.context.recordedCameraShadowEnabled = request.facts.cameraShadowEnabled;
    recorded.context.isWindowRecording = request.facts.isWindowRecording();
    recorded.context.screenSourceSize = SizeD{double(screenSize.width()), double(screenSize.height())};
    recorded.context.contentPlacement = request.facts.contentPlacement;
    // The segments are gathered in recorded time, and the time map carries them over to the edited
    // output.
    return recorded.build(timeMap);
}

} // namespace

MultiTrackCompositionBuilder::Outcome MultiTrackCompositionBuilder::build(const Request& request)
{
    Outcome out;
    if (request.cursorMode == CursorMode::blocked)
        return out;
    QString why;
    if (!ClipCompositionBuilder::clipsAreValid(request.intent.clips, &why)) {
        out.error = why;
        return out;
    }
    const bool window = request.facts.isWindowRecording();
    const bool replay = request.cursorMode == CursorMode::ready;
    const std::optional<QString> screenPath = screenFeedPath(request.compositePath, window, replay);
    if (!screenPath)
        return out;
    const std::optional<QString> cameraPath = cameraFeedPath(request.compositePath);
    // The log and the files must agree. A camera region with no camera file, or a camera file with
    // no region, leaves the plan unavailable, and the build stops without an error rather than
    // drop the camera or guess its place.
    CameraPlan plan = CameraPlan::unavailable;
    if (request.facts.pipRegion && cameraPath)
        plan = CameraPlan::withCamera;
    else if (!request.facts.pipRegion && !cameraPath)
        plan = CameraPlan::screenOnly;
    if (plan == CameraPlan::unavailable)
        return out;

    const auto screenAsset = MediaAssetProbe::probe(*screenPath);
    if (!screenAsset) {
        out.error = QStringLiteral("Cannot read %1").arg(*screenPath);
        return out;
    }
    const auto screenTracks = screenAsset->videoTracks();
    if (screenTracks.empty())
        return out;
    // A reference into screenTracks, read until the end of the build.
    const MediaAssetProbe::Track& screen = screenTracks.front();
    const double screenDuration = screen.duration > 0 ? screen.duration : screenAsset->duration;
    const MediaTime frame = frameDuration(float(screen.nominalFrameRate), 30.0);
    const PlaylistTimeMap timeMap(request.intent.clips);
    const SizeD renderSize = request.outputResolution.value_or(SizeD{double(screen.naturalSize.width()), double(screen.naturalSize.height())});

    RecordedScreenFill::Facts fill;
    fill.compositePath = request.recordedCompositePath;
    fill.windowRecording = window;
    fill.contentPlaced = request.facts.contentPlacement.has_value();
    fill.bubble = request.facts.pipRegion;
    // The fill concerns the picture as recorded, so it takes the recorded layouts even when the
    // edit brings its own.
    fill.recordedLayouts = request.facts.recordedLayoutSegments;
    std::shared_ptr<RecordedScreenFill> recordedFill = RecordedScreenFill::make(std::move(fill));
    // Found before any track is laid out, because it limits the screen, the camera and the sound
    // alike.
    const double reach = screenReach(screenDuration, recordedFill.get(), request.recordedCompositePath);

    Result result;
    const int32_t screenTrack = result.composition.addTrack(MediaType::Video);
    if (!layOut(result.composition, screenTrack, *screenPath, screen.streamIndex, reach, request.intent.clips, false)) {
        out.error = QStringLiteral("Cannot lay out the clips of %1").arg(*screenPath);
        return out;
    }
    std::vector<int32_t> sourceTrackIDs{screenTrack};
    std::optional<CameraLayout> cameraLayout;
    if (plan == CameraPlan::withCamera) {
        // Empty also when the camera file has no video track, in which case the error stays unset.
        // The partly filled result is dropped on return.
        cameraLayout = addCameraTrack(result, request, *cameraPath, reach, out.error);
        if (!cameraLayout)
            return out;
        sourceTrackIDs.push_back(cameraLayout->cameraTrackID);
    }
    if (!addAudioTracks(result, request, reach, out.error))
        return out;
    // Runs after all tracks are laid out, because it reads the composition's duration and needs
    // the complete list of source tracks.
    composeVideo(result, sourceTrackIDs, renderSize, frame, timeMap, recordedFill);

    // A reference into result, so the whole layout must be filled in before result is moved into
    // the outcome.
    ZoomVideoCompositorRegistrar::MultiTrackLayout& mt = result.multiTrack;
    mt.screenTrackID = screenTrack;
    mt.gradientRenderer = ZoomVideoCompositorRegistrar::makeGradientRenderer(request.stageBackground, renderSize);
    mt.gradientOutputSize = renderSize;
    mt.isWindowRecording = window;
    mt.timeline = layoutTimeline(request, renderSize, screen.naturalSize, timeMap);
    mt.camera = cameraLayout;
    if (replay)
        mt.cursor = request.cursorReplay;
    mt.cursorEffects = request.cursorEffects;
    mt.timeMap = timeMap;
    // Moved last: composeVideo has already stored its own share of the pointer, so the source
    // clock and the compositor's layout use one fill. It may be null.
    mt.recordedFill = std::move(recordedFill);
    out.result = std::move(result);
    return out;
}

} // namespace orvel
