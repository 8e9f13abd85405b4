/*
 * Turns the editor's current edit into something a player can mount: a composition, usually a zoom
 * compositor and an audio mix, and the preview flags that go with them. buildPreview first asks
 * writesByStreamCopy; if Apply would not copy the picture it tries the multi-track bundle, and it
 * ends in the recording's own item or the clips back to back. A registrar is created or received
 * beside its video composition and configured before either is handed on. buildFilmstripSource
 * takes the same multi-track bundle without zoom keyframes. No function keeps anything between
 * calls: the state and the facts come in, and the result carries the rest.
 */
#include "editor/PreviewComposition.h"

#include "cursor/RecordingEventLog.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/LocalMediaAsset.h"
#include "platform/media/VideoFrameDecoder.h"
#include "render/ClipCompositionBuilder.h"
#include "render/ZoomVideoCompositor.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <cmath>

namespace orvel {

namespace {

using Facts = std::optional<MultiTrackCompositionBuilder::SidecarFacts>;

// Puts seconds on the composition's timescale. The ends, cursors and mix ranges below are compared
// and added in this one unit, so a time that skips it would not line up with the others.
MediaTime at600(double seconds) { return MediaTime::fromSeconds(seconds, kCompositionTimescale); }

// The picture of a movie: size, rate and length, read through the MPEG-4 demuxer only.
struct MovieFacts {
    QSize size;  // as stored
    VideoTransform transform;
    double frameRate = 0;
    double duration = 0;
};
// Opens a decoder just to read its properties and lets it go again; nothing when the file cannot
// be opened. A length of zero is passed on, so callers that need a playable movie test it
// themselves.
std::optional<MovieFacts> movieFacts(const QString& path)
{
    VideoFrameDecoder::Options o;
    // One thread is enough, as no frame is decoded here.
    o.threads = 1;
    o.movDemuxerOnly = true;
    auto decoder = VideoFrameDecoder::open(path, o);
    if (!decoder)
        return std::nullopt;
    return MovieFacts{decoder->size(), decoder->transform(), decoder->frameRate(), decoder->duration()};
}

// How long the recording plays, as the editor reads it (the file's length, not its picture's):
// its sound can go on past its last frame, and the edit keeps that sound.
double playedLength(const QString& path, const MovieFacts& video)
{
    // A missing or zero file length falls back to the picture's. A file of 10.4 s whose video ends
    // at 10.0 s plays 10.4 s; if its own length cannot be read, it plays 10.0 s.
    const std::optional<double> file = LocalMediaAsset::duration(path);
    return file && *file > 0 ? *file : video.duration;
}

// The length of a file's sound, which also serves as the test of whether it has any: a missing
// file, one whose audio does not open and one of zero length all give nothing.
std::optional<double> audioDuration(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    auto reader = AudioFileReader::openMovie(path, 48000, 2);
    if (!reader || reader->duration() <= 0)
        return std::nullopt;
    return reader->duration();
}

// The fullscreen ranges in the time the composition runs on: as recorded when there is no map,
// moved to playlist time through the map's slots when there is one. The filmstrip passes a map,
// the recording's own item none. Mixing the two up would put the ranges at the wrong moments of a
// cut edit.
std::vector<RecordingEventLog::FullscreenSegment> fullscreenSegments(const Facts& facts,
                                                                     const std::optional<PlaylistTimeMap>& map)
{
    if (!facts)
        return {};
    return map ? RecordingEventLog::mapRangesToPlaylist(facts->fullscreenSegments, map->slots) : facts->fullscreenSegments;
}

std::optional<RectD> contentPlacement(const Facts& facts) { return facts ? facts->contentPlacement : std::nullopt; }

// The zoom compositor over a composition at the picture's size as its video track shows it, and
// at its rate.
std::optional<VideoComposition> compositorFor(const MediaComposition& composition, const QString& source,
                                              std::shared_ptr<ZoomVideoCompositorRegistrar> registrar)
{
    auto facts = movieFacts(source);
    const auto video = composition.tracks(MediaType::Video);
    // Callers mount their item without a compositor when this gives nothing, so an unreadable size
    // or a composition without a video track does not stop the preview.
    if (!facts || facts->size.isEmpty() || video.empty())
        return std::nullopt;
    // The size follows the track's transform, not the stored one: a 1920 by 1080 picture that its
    // track turns by 90 degrees is composited at 1080 by 1920.
    return ZoomVideoCompositor::makeVideoComposition(composition, video.front()->preferredTransform.displaySize(facts->size),
                                                     MultiTrackCompositionBuilder::frameDuration(float(facts->frameRate), 30),
                                                     std::move(registrar));
}

} // namespace

namespace PreviewComposition {

Facts readSidecarFacts(const std::optional<QString>& eventsPath, const RectD& canvas)
{
    if (!eventsPath)
        return std::nullopt;
    // Read as every reader of the log reads it: one too large to read is no log here either.
    const std::optional<nlohmann::json> log = RecordingEventLog::readFileObject(*eventsPath);
    if (!log)
        return std::nullopt;
    const nlohmann::json& json = *log;
    // Placed on the canvas the edit is drawn on, as Apply places it.
    std::optional<SizeD> canvasSize;
    // An empty canvas, which is also the default argument, is passed on as no size rather than as
    // 0 by 0.
    if (canvas.width > 0 && canvas.height > 0)
        canvasSize = SizeD{canvas.width, canvas.height};
    return MultiTrackCompositionBuilder::SidecarFacts::fromEventLog(json, canvasSize);
}

QString enhancedAudioPath(const QString& videoPath)
{
    const QFileInfo info(videoPath);
    // The stem ends at the first dot of the name, not the last, because completeSuffix is what
    // follows the first one. For "Talk.v2.mp4" it is "v2.mp4", so 11 - 6 - 1 = 4 characters stay
    // and the result is "Talk.enhanced.m4a". A name without a suffix is used whole.
    const QString base = info.completeSuffix().isEmpty() ? info.fileName() : info.fileName().left(info.fileName().size() - info.completeSuffix().size() - 1);
    return info.dir().filePath(base + QStringLiteral(".enhanced.m4a"));
}

std::optional<AudioMix> makePreviewAudioMix(const std::vector<EditIntent::Clip>& clips, bool /*mutedTrack*/, int32_t rawTrackID,
                                            std::optional<int32_t> enhancedTrackID, bool enhancedMissing, bool useEnhanced,
                                            double duration)
{
    // The silence below runs one second past the duration: for 12.5 s it ends at 13.5 s. An
    // infinite or NaN duration counts as 0, so that it never reaches the time conversion.
    const MediaTime end = at600((std::isfinite(duration) ? duration : 0) + 1);
    AudioMix mix;
    // Either sign of a missing enhanced track leads to the raw track alone. No mix at all is
    // returned when the clips need no gains on it.
    if (!enhancedTrackID || enhancedMissing) {
        auto p = ClipCompositionBuilder::audioMixInputParameters(clips, rawTrackID);
        if (!p)
            return std::nullopt;
        mix.inputParameters.push_back(std::move(*p));
        return mix;
    }
    // Both tracks play in the composition whichever is chosen. The choice decides just which ID
    // gets the clips' gains and which is held at zero, so a switch needs a new mix and no new
    // composition.
    const int32_t active = useEnhanced ? *enhancedTrackID : rawTrackID;
    const int32_t silenced = useEnhanced ? rawTrackID : *enhancedTrackID;
    if (auto p = ClipCompositionBuilder::audioMixInputParameters(clips, active))
        mix.inputParameters.push_back(std::move(*p));
    // Runs even when the active track got no parameters: without the silence both versions of the
    // speech would be heard at once. The test fails for a duration of -1 s or less, where there is
    // no range to silence.
    if (end > MediaTime(0, kCompositionTimescale)) {
        AudioMixInputParameters off;
        off.trackID = silenced;
        off.setVolumeRamp(0, 0, MediaTimeRange{MediaTime(0, kCompositionTimescale), end});
        mix.inputParameters.push_back(std::move(off));
    }
    if (mix.inputParameters.empty())
        return std::nullopt;
    return mix;
}

std::optional<DualAudioItem> makeDualAudioPlaybackItem(const QString& sourcePath, const QString& enhancedPath)
{
    auto video = movieFacts(sourcePath);
    auto rawAudio = audioDuration(sourcePath);
    auto enhanced = audioDuration(enhancedPath);
    // The picture, the raw sound and the enhanced sound must all be there. A recording without
    // sound therefore gets no dual item, even with an enhanced file beside it.
    if (!video || !rawAudio || !enhanced || video->duration <= 0)
        return std::nullopt;
    auto item = std::make_shared<PreviewItem>();
    MediaComposition& c = item->composition;
    const int32_t v = c.addTrack(MediaType::Video);
    c.setPreferredTransform(v, video->transform);
    const int32_t raw = c.addTrack(MediaType::Audio);
    const int32_t enh = c.addTrack(MediaType::Audio);
    const MediaTime zero(0, kCompositionTimescale);
    const MediaTime end = at600(playedLength(sourcePath, *video));
    // The enhanced sound may not outlast the recording. Beside a 10.0 s recording, 10.3 s of it is
    // cut at 10.0 s, while 9.8 s stays 9.8 s and leaves the end of its track empty.
    const MediaTime enhancedEnd = std::min(at600(*enhanced), end);
    // One refused insertion drops the half-built item; ownItemWithCompositor then lays out the
    // recording without the enhanced track.
    if (!c.insertTimeRange(v, sourcePath, -1, zero, end, zero) || !c.insertTimeRange(raw, sourcePath, -1, zero, end, zero) ||
        !c.insertTimeRange(enh, enhancedPath, -1, zero, enhancedEnd, zero))
        return std::nullopt;
    item->label = QFileInfo(sourcePath).fileName();
    return DualAudioItem{item, raw, enh};
}

BundleOutcome makeMultiTrackPreviewBundle(const PreviewEditState& state, const Facts& facts)
{
    BundleOutcome out;
    // No facts means no bundle and no error: the recording cannot take this path, and buildPreview
    // falls back.
    if (!facts)
        return out;
    // Apply's composition of the edit, with the enhanced speech beside the recorded sound so the
    // switch between them needs no rebuild.
    RecordingExportService::CompositionSources sources;
    sources.compositePath = state.videoPath;
    sources.facts = *facts;
    if (state.canvasRect.width > 0 && state.canvasRect.height > 0)
        sources.outputResolution = SizeD{state.canvasRect.width, state.canvasRect.height};
    sources.audioSourcePath = RecordingExportService::editSourceURL(state.videoPath);
    const QString enhanced = enhancedAudioPath(state.videoPath);
    // Names the enhanced file only if it exists. Whether it gets a track is the builder's
    // decision, so the code below reads parallelAudioTrackID back instead of relying on the path
    // set here.
    if (QFileInfo(enhanced).isFile())
        sources.parallelAudioSourcePath = enhanced;
    sources.cursor = state.cursorReplayResolution;
    auto built = MultiTrackCompositionBuilder::build(RecordingExportService::compositionRequest(state.edit, sources));
    if (!built.result) {
        out.error = built.error;
        return out;
    }
    auto& r = *built.result;
    // Read while the builder's result is still whole; its multiTrack is moved into the bundle
    // further down.
    out.hasCameraLayer = r.multiTrack.camera.has_value();
    MultiTrackPreviewBundle bundle;
    // A composition without sound leaves both the mix and the track IDs empty. The edit's
    // enhanceAudio counts only when the parallel track exists, so the raw track is never silenced
    // in favour of nothing.
    if (r.audioTrackID) {
        bundle.audioMix = makePreviewAudioMix(state.edit.intent.clips, state.edit.intent.mutedTrack, *r.audioTrackID,
                                              r.parallelAudioTrackID, !r.parallelAudioTrackID,
                                              r.parallelAudioTrackID && state.edit.enhanceAudio, state.duration);
        bundle.audioTracks = PreviewAudioTracks{*r.audioTrackID, r.parallelAudioTrackID};
    }
    bundle.composition = std::move(r.composition);
    bundle.videoComposition = std::move(r.videoComposition);
    bundle.registrar = r.registrar;
    bundle.multiTrack = std::move(r.multiTrack);
    out.bundle = std::move(bundle);
    return out;
}

void configureMultiTrackRegistrar(const MultiTrackPreviewBundle& bundle, const std::vector<EditIntent::Clip>& clips,
                                  const std::vector<ZoomKeyframe>& keyframes, const Facts& facts)
{
    // The clips go along with fullscreen ranges still in recording time. The filmstrip calls
    // configure instead and has to map its ranges first.
    bundle.registrar->configureForEdit(keyframes, clips, contentPlacement(facts), kSourceMulti, bundle.multiTrack,
                                       facts ? facts->fullscreenSegments : std::vector<RecordingEventLog::FullscreenSegment>{});
}

PreviewBuild singleTrackComposition(const PreviewEditState& state, const std::vector<EditIntent::Clip>& clips,
                                    bool mutedTrack, const Facts& facts)
{
    PreviewBuild out;
    out.previewIntent.clips = clips;
    out.previewIntent.mutedTrack = mutedTrack;
    const QString source = RecordingExportService::editSourceURL(state.videoPath);
    auto built = ClipCompositionBuilder::build(source, clips, mutedTrack);
    if (!built.result) {
        // The item and the registrar stay empty, which tells the caller to leave what is mounted
        // in place.
        out.kind = PreviewBuild::Kind::keep;
        return out;
    }
    auto& r = *built.result;
    auto item = std::make_shared<PreviewItem>();
    item->composition = r.composition;
    item->label = QFileInfo(source).fileName();
    // Set before it is known whether there is sound: for a silent composition audioTracks stays
    // empty, and that too replaces the previous item's IDs.
    out.audioTracksChanged = true;
    if (!r.audioTrackID) {
        item->audioMix = r.audioMix;
    } else {
        const int32_t raw = *r.audioTrackID;
        bool withEnhanced = false;
        const QString enhanced = enhancedAudioPath(state.videoPath);
        // A muted edit does not get the enhanced track, so the file's audio is not opened for it
        // either.
        if (!mutedTrack && QFileInfo(enhanced).isFile()) {
            if (auto length = audioDuration(enhanced)) {
                // The enhanced speech under each unmuted clip, cut at the file's end; every clip
                // keeps its full output span, so later clips stay in step.
                MediaComposition withTrack = item->composition;
                // The track goes into a copy, which replaces the item's composition only when
                // every insertion succeeded. After a failure the item still has what the builder
                // made.
                const int32_t enh = withTrack.addTrack(MediaType::Audio);
                MediaTime cursor(0, kCompositionTimescale);
                bool ok = true;
                for (const EditIntent::Clip& c : clips) {
                    const MediaTime start = at600(c.sourceStart);
                    const MediaTime end = at600(c.sourceEnd);
                    // With 8 s of enhanced speech and clips 2 to 5 and 6 to 10, the first lands
                    // whole at 0 and the second gives 6 to 8 at 3; the cursor ends at 3 + 4 = 7. A
                    // clip starting at 9 would insert nothing but still move the cursor.
                    const MediaTime clippedEnd = std::min(end, at600(*length));
                    if (clippedEnd > start && !c.muted)
                        ok = ok && withTrack.insertTimeRange(enh, enhanced, -1, start, clippedEnd, cursor);
                    cursor = cursor + (end - start);
                }
                if (ok) {
                    item->composition = std::move(withTrack);
                    out.audioTracks = PreviewAudioTracks{raw, enh};
                    item->audioMix = makePreviewAudioMix(clips, mutedTrack, raw, enh, false, state.edit.enhanceAudio, state.duration);
                    withEnhanced = true;
                }
            }
        }
        // Reached for a muted edit, for a missing or unreadable enhanced file and after a failed
        // insertion. The raw track is then mixed alone, and no enhanced ID is given out that a
        // later switch could pick.
        if (!withEnhanced) {
            out.audioTracks = PreviewAudioTracks{raw, std::nullopt};
            item->audioMix = makePreviewAudioMix(clips, mutedTrack, raw, std::nullopt, true, false, state.duration);
        }
    }
    auto registrar = std::make_shared<ZoomVideoCompositorRegistrar>();
    // The registrar goes in as a copy of the shared pointer, so this function can still configure
    // it on the next line and return it.
    item->videoComposition = compositorFor(item->composition, source, registrar);
    registrar->configureForEdit(state.edit.zoomKeyframes, clips, contentPlacement(facts), kSourceSingleComposition, std::nullopt,
                                facts ? facts->fullscreenSegments : std::vector<RecordingEventLog::FullscreenSegment>{});
    out.kind = PreviewBuild::Kind::singleComposition;
    out.item = std::move(item);
    out.registrar = std::move(registrar);
    // An explicit false, while hasCameraLayer stays unset: this path does not look for a camera
    // and so says nothing about one.
    out.usingMultiTrackPreview = false;
    return out;
}

PreviewBuild ownItemWithCompositor(const PreviewEditState& state, const Facts& facts)
{
    PreviewBuild out;
    out.kind = PreviewBuild::Kind::ownItem;
    out.previewIntent = state.edit.intent;
    out.usingMultiTrackPreview = false;
    const QString source = RecordingExportService::editSourceURL(state.videoPath);
    std::shared_ptr<PreviewItem> item;
    out.audioTracksChanged = true;
    const QString enhanced = enhancedAudioPath(state.videoPath);
    if (QFileInfo(enhanced).isFile()) {
        if (auto dual = makeDualAudioPlaybackItem(source, enhanced)) {
            item = dual->item;
            out.audioTracks = PreviewAudioTracks{dual->rawTrackID, dual->enhancedTrackID};
            item->audioMix = makePreviewAudioMix(state.edit.intent.clips, state.edit.intent.mutedTrack, dual->rawTrackID, dual->enhancedTrackID, false,
                                                 state.edit.enhanceAudio, state.duration);
        }
    }
    // No enhanced file, or no dual item from it. The recording is laid out alone, with an audio
    // track only if it has sound, and gets neither a mix nor track IDs.
    if (!item) {
        auto facts0 = movieFacts(source);
        if (!facts0 || facts0->duration <= 0) {
            out.kind = PreviewBuild::Kind::keep;
            return out;
        }
        item = std::make_shared<PreviewItem>();
        const MediaTime zero(0, kCompositionTimescale);
        const MediaTime end = at600(playedLength(source, *facts0));
        const int32_t v = item->composition.addTrack(MediaType::Video);
        item->composition.setPreferredTransform(v, facts0->transform);
        item->composition.insertTimeRange(v, source, -1, zero, end, zero);
        if (audioDuration(source)) {
            const int32_t a = item->composition.addTrack(MediaType::Audio);
            item->composition.insertTimeRange(a, source, -1, zero, end, zero);
        }
        item->label = QFileInfo(source).fileName();
    }
    if (state.canvasRect.width > 0 && state.canvasRect.height > 0) {
        auto registrar = std::make_shared<ZoomVideoCompositorRegistrar>();
        // The registrar is handed out only together with a compositor. Without one the item plays
        // plain and out.registrar stays empty.
        if (auto video = compositorFor(item->composition, source, registrar)) {
            // The recording's own item plays source time: nothing is mapped.
            registrar->configure(state.edit.zoomKeyframes, contentPlacement(facts), kSourceSingle, std::nullopt,
                                 fullscreenSegments(facts, std::nullopt));
            item->videoComposition = std::move(video);
            out.registrar = std::move(registrar);
        }
    }
    out.item = std::move(item);
    return out;
}

bool writesByStreamCopy(const PreviewEditState& state)
{
    RecordingExportService::PictureEdits edits = RecordingExportService::pictureEdits(state.edit);
    // A first answer from the edit alone. If that already rules out a copy, the event log is not
    // opened at all.
    if (!RecordingExportService::writesByStreamCopy(state.edit.intent, edits))
        return false;
    // Only an edit Apply would otherwise copy needs the event log read.
    if (state.keptEdit)
        edits.keptEdit = *state.keptEdit;
    else if (state.eventsPath)
        if (const auto log = RecordingEventLog::readFileObject(*state.eventsPath))
            edits.keptEdit = RecordingEventLog::editStateDiffersFromRecording(*log);
    // Asked again with what earlier applies left in the recording. A keptEdit known to the state
    // wins over the log, and a log that cannot be read leaves the value from pictureEdits.
    return RecordingExportService::writesByStreamCopy(state.edit.intent, edits);
}

PreviewBuild buildPreview(const PreviewEditState& state, const Facts& facts)
{
    const bool streamCopy = writesByStreamCopy(state);
    auto own = [&] {
        // An identity edit can play the recording in source time; any other has to be laid out
        // clip by clip.
        PreviewBuild out = state.edit.intent.isIdentity(state.duration) ? ownItemWithCompositor(state, facts)
                                                                     : singleTrackComposition(state, state.edit.intent.clips, state.edit.intent.mutedTrack, facts);
        out.streamCopy = streamCopy;
        return out;
    };
    if (streamCopy)
        return own();
    {
        auto outcome = makeMultiTrackPreviewBundle(state, facts);
        if (outcome.bundle) {
            MultiTrackPreviewBundle& bundle = *outcome.bundle;
            configureMultiTrackRegistrar(bundle, state.edit.intent.clips, state.edit.zoomKeyframes, facts);
            auto item = std::make_shared<PreviewItem>();
            item->composition = std::move(bundle.composition);
            item->videoComposition = std::move(bundle.videoComposition);
            item->audioMix = std::move(bundle.audioMix);
            item->label = QFileInfo(state.videoPath).fileName();
            PreviewBuild out;
            out.kind = PreviewBuild::Kind::multiTrack;
            out.item = std::move(item);
            out.registrar = bundle.registrar;
            out.audioTracks = bundle.audioTracks;
            out.audioTracksChanged = true;
            out.usingMultiTrackPreview = true;
            out.hasCameraLayer = outcome.hasCameraLayer;
            out.previewIntent = state.edit.intent;
            return out;
        }
    }
    // The fallback when no bundle came. streamCopy is false by now, so the result is not marked as
    // the recording's own copied picture.
    return own();
}

FilmstripOutcome buildFilmstripSource(const PreviewEditState& state)
{
    FilmstripOutcome out;
    const bool cursorDrawn = RecordingExportService::drawnCursorEffects(state.edit, state.appliedCursorEffects).has_value();
    // Drawn cursor effects override the deferral, because the recording's own frames would not
    // show them.
    if (state.previewDefersCursorMultiTrack && !cursorDrawn)
        return out;  // the filmstrip samples the recording
    const Facts facts = readSidecarFacts(state.eventsPath, state.canvasRect);
    auto outcome = makeMultiTrackPreviewBundle(state, facts);
    if (!outcome.bundle) {
        // Unlike the deferred case above, a failed build asks for the previous source to stay.
        out.keep = true;
        return out;
    }
    out.hasCameraLayer = outcome.hasCameraLayer;
    // Used twice: to move the fullscreen ranges to playlist time, and in the source, where it goes
    // with the thumbnails' composition.
    const PlaylistTimeMap map(state.edit.intent.clips);
    // Thumbnails are never zoomed.
    outcome.bundle->registrar->configure({}, contentPlacement(facts), kSourceFilmstrip, outcome.bundle->multiTrack,
                                         fullscreenSegments(facts, map));
    // The source has no registrar field, so the registrar must have been configured by this point.
    // The fresh ID tells this source from the previous one even when the edit is the same.
    out.source = FilmstripRenderSource{QUuid::createUuid(), std::move(outcome.bundle->composition),
                                       std::move(outcome.bundle->videoComposition), map};
    return out;
}

} // namespace PreviewComposition

} // namespace orvel
