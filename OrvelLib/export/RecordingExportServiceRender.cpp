// The composite re-render: an edit that a stream copy cannot express (zooms, layouts, background,
// cursor, several clips, muted or louder clips) is composed again frame by frame and encoded.

#include "export/RecordingExportService.h"

#include "cursor/RecordingEventLog.h"
#include "edit/PlaylistTimeMap.h"
#include "platform/AwaitCallback.h"
#include "platform/MainThread.h"
#include "platform/PoolTask.h"
#include "platform/media/CompositionAudioRenderer.h"
#include "platform/media/CompositionExportSession.h"
#include "platform/media/MediaAssetProbe.h"
#include "render/ClipCompositionBuilder.h"
#include "render/MultiTrackCompositionBuilder.h"
#include "render/ZoomVideoCompositor.h"
#include "render/ZoomVideoCompositorRegistrar.h"

#include <QFileInfo>

#include <cmath>

namespace orvel {

namespace {

using Service = RecordingExportService;
using Done = Service::Done;

// Everything the encoder needs, made off the main thread before the export run starts.
struct PreparedRender {
    // The composition and the video composition are made together, by the multi-track builder or
    // by the single-source path, and are handed to the encoder as a pair.
    MediaComposition composition;
    VideoComposition videoComposition;
    // Left unset when there are no level changes to apply to the clips' sound.
    std::optional<AudioMix> audioMix;
    std::shared_ptr<ZoomVideoCompositorRegistrar> registrar;  // kept alive beside the compositor
    // Length of the edited output in seconds. It bounds the audio renderer and the encoder's time
    // range, and is also reported as the length the finished file should have.
    double expectedDuration = 0;
};

// Compares absolute paths as text, without following links, so one file reached by two different
// paths counts as two files. prepareRender then takes the sound through replaceAudio.
bool sameFile(const QString& a, const QString& b)
{
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

// The clips' audio taken from another file (the enhanced audio) at the clips' places: a clip past
// that file's end is silent for the rest of its length, the clips after it keep their places.
ExportResult<Done> replaceAudio(MediaComposition& composition, std::optional<AudioMix>& mix, const QString& audioSource,
                                const std::vector<EditIntent::Clip>& clips)
{
    // The mix handed in was made for the composition before this audio track existed, so it is
    // dropped first. Even the early return for a source without sound then leaves no stale mix
    // behind.
    mix.reset();
    const std::optional<MediaAssetProbe> probe = MediaAssetProbe::probe(audioSource);
    if (!probe)
        return RecordingExportError::exportFailed(QStringLiteral("Cannot read %1").arg(QFileInfo(audioSource).fileName()));
    const std::vector<MediaAssetProbe::Track> audio = probe->audioTracks();
    // A file without an audio stream is not an error: the export goes on without sound.
    if (audio.empty())
        return Done{};
    // The length of the whole file is preferred; the first audio track's own length stands in when
    // the probe reports none.
    const double audioDuration = probe->duration > 0 ? probe->duration : audio.front().duration;
    const int32_t track = composition.addTrack(MediaType::Audio);
    MediaTime at = MediaTime::zero();
    for (const EditIntent::Clip& clip : clips) {
        const MediaTime start = MediaTime::fromSeconds(clip.sourceStart, kCompositionTimescale);
        const MediaTime end = MediaTime::fromSeconds(clip.sourceEnd, kCompositionTimescale);
        // With 7 s of audio, a clip from 4 s to 10 s gets the sound from 4 s to 7 s and is silent
        // for its last 3 s. A clip that starts at 7 s or later gets audioEnd <= start and inserts
        // nothing.
        const MediaTime audioEnd = std::min(end, MediaTime::fromSeconds(audioDuration, kCompositionTimescale));
        if (audioEnd > start && !clip.muted
            && !composition.insertTimeRange(track, audioSource, audio.front().streamIndex, start, audioEnd, at))
            return RecordingExportError::exportFailed(
                QStringLiteral("Cannot place the audio of %1 s to %2 s").arg(clip.sourceStart).arg(clip.sourceEnd));
        // Advances by the clip's full length, not by the length inserted, also for muted clips.
        // This keeps later sound in step with the picture.
        at += end - start;
    }
    if (auto parameters = ClipCompositionBuilder::audioMixInputParameters(clips, track))
        mix = AudioMix{{*parameters}};
    return Done{};
}

// Held by value, so that the pool task works on its own copy and does not depend on the caller
// staying alive.
struct RenderInputs {
    Service::ExportRequest request;  // callbacks unused here
    QString editSource;
    QString audioSource;
    std::optional<nlohmann::json> events;
    Service::CursorReplayResolution cursor;
};

// Tries the multi-track build first and falls back to cutting the edit source's own picture. Both
// paths fill the same PreparedRender and end in one configureForEdit call, so the caller need not
// know which was taken. Expected failures come back as errors with a message for the user.
ExportResult<std::shared_ptr<PreparedRender>> prepareRender(const RenderInputs& in)
{
    const Service::ExportRequest& request = in.request;
    const AppliedEdit& edit = request.edit;
    const std::vector<EditIntent::Clip>& clips = edit.intent.clips;
    const bool mutedTrack = edit.intent.mutedTrack;
    std::optional<MultiTrackCompositionBuilder::SidecarFacts> facts;
    std::optional<SizeD> outputResolution;
    // Both sides must be positive; a size with either one at zero or below counts as no requested
    // size.
    if (request.outputResolution.width() > 0 && request.outputResolution.height() > 0)
        outputResolution = SizeD{request.outputResolution.width(), request.outputResolution.height()};
    if (in.events)
        facts = MultiTrackCompositionBuilder::SidecarFacts::fromEventLog(*in.events, outputResolution);

    // Multi-track whenever there is an event log: the feeds composed again with layouts,
    // background and cursor, as the editor's preview composes them. A failed build falls back
    // like one that gives nothing.
    std::optional<MultiTrackCompositionBuilder::Result> multi;
    if (facts) {
        Service::CompositionSources sources;
        sources.compositePath = request.compositeURL;
        sources.facts = *facts;
        sources.outputResolution = outputResolution;
        sources.audioSourcePath = in.audioSource;
        sources.cursor = in.cursor;
        multi = MultiTrackCompositionBuilder::build(Service::compositionRequest(edit, sources)).result;
    }
    // The fallback works on a picture that is already composed, so it cannot move a layout, swap
    // the background or redraw the cursor. Those edits fail here instead of yielding a file that
    // silently lacks them. Zooms and clip cuts can still go on.
    if (!multi) {
        if (Service::pictureEdits(edit).layoutsEdited)
            return RecordingExportError::exportFailed(
                QStringLiteral("Layout edits require the multi-track re-render sources, which are missing"));
        if (edit.backgroundEdited)
            return RecordingExportError::exportFailed(
                QStringLiteral("Background edits require the multi-track re-render sources, which are missing"));
        if (edit.cursorEdited)
            return RecordingExportError::exportFailed(
                QStringLiteral("Cursor edits require the multi-track re-render sources, which are missing"));
    }

    // The time map turns the clip list into output time; its total is the length both paths must
    // deliver.
    const PlaylistTimeMap timeMap = ClipCompositionBuilder::timeMap(clips);
    auto prepared = std::make_shared<PreparedRender>();
    prepared->expectedDuration = timeMap.totalOutputDuration;
    std::optional<ZoomVideoCompositorRegistrar::MultiTrackLayout> layout;
    if (multi) {
        prepared->composition = std::move(multi->composition);
        prepared->videoComposition = std::move(multi->videoComposition);
        // The registrar is shared with the video composition just built, so the edit must be
        // configured on this one and not on a new one.
        prepared->registrar = multi->registrar;
        prepared->audioMix = ClipCompositionBuilder::makeAudioMix(clips, multi->audioTrackID);
        layout = multi->multiTrack;
    } else {
        // The edit source's own picture, camera bubble included, cut to the clips.
        const bool replacing = !mutedTrack && !sameFile(in.audioSource, in.editSource);
        // When the sound comes from another file, the source is built as if the track were muted,
        // so that its own sound does not play beside the track replaceAudio adds. A track that
        // really is muted never reaches replaceAudio.
        ClipCompositionBuilder::Outcome built =
            ClipCompositionBuilder::build(in.editSource, clips, mutedTrack || replacing);
        if (!built.result)
            return RecordingExportError::exportFailed(built.message.isEmpty()
                                                          ? QStringLiteral("Cannot read %1").arg(QFileInfo(in.editSource).fileName())
                                                          : built.message);
        prepared->composition = std::move(built.result->composition);
        prepared->audioMix = std::move(built.result->audioMix);
        // The track's transform turns the stored frame size into the size shown: for footage
        // stored 1920x1080 with a quarter turn, the render is 1080x1920.
        const VideoTransform shown = prepared->composition.track(built.result->videoTrackID)->preferredTransform;
        if (replacing) {
            const ExportResult<Done> replaced =
                replaceAudio(prepared->composition, prepared->audioMix, in.audioSource, clips);
            if (!replaced)
                return replaced.error();
        }
        // The source is probed for its stored frame size and frame rate, which the video
        // composition below needs. Without a video track of a usable size there is nothing to
        // render, so the export stops here.
        const std::optional<MediaAssetProbe> probe = MediaAssetProbe::probe(in.editSource);
        const std::vector<MediaAssetProbe::Track> videos = probe ? probe->videoTracks() : std::vector<MediaAssetProbe::Track>{};
        if (videos.empty() || videos.front().naturalSize.isEmpty())
            return RecordingExportError::exportFailed(QStringLiteral("Cannot read %1").arg(QFileInfo(in.editSource).fileName()));
        prepared->registrar = std::make_shared<ZoomVideoCompositorRegistrar>();
        prepared->videoComposition = ZoomVideoCompositor::makeVideoComposition(
            prepared->composition, shown.displaySize(videos.front().naturalSize),
            MultiTrackCompositionBuilder::frameDuration(float(videos.front().nominalFrameRate), 30.0), prepared->registrar);
    }

    // The placement recorded in the event log wins over the one in the request. Facts can be
    // present even when the multi-track build gave nothing, so this also matters on the
    // single-source path.
    std::optional<RectD> placement = facts ? facts->contentPlacement : std::nullopt;
    if (!placement)
        placement = request.contentPlacement;
    char label[128];
    // Gives for example "export-single(clips=2,muted=false,out=12.500)". snprintf cuts the text to
    // the buffer and always ends it with a null.
    std::snprintf(label, sizeof label, "%s(clips=%zu,muted=%s,out=%.3f)", multi ? "export-multi" : "export-single",
                  clips.size(), mutedTrack ? "true" : "false", prepared->expectedDuration);
    // Must come after either branch, since each sets the registrar. The layout stays unset on the
    // single-source path, where the picture has no separate feeds to arrange.
    prepared->registrar->configureForEdit(edit.zoomKeyframes, clips, placement, label, layout,
                                          facts ? facts->fullscreenSegments : std::vector<RecordingEventLog::FullscreenSegment>{});
    return prepared;
}

// The encoder's settings for a re-rendered composite: H.264 High 4:2:0 BT.709 with a key frame
// every 2 s, AAC at 48 kHz stereo, header first; the rate scales with the picture.
CompositionExportSession::Settings renderSettings(const VideoComposition& video, double duration)
{
    CompositionExportSession::Settings settings;
    // The frame rate is the inverse of the frame duration; an invalid or zero duration gives 30
    // and avoids a division by zero.
    const double fps = video.frameDuration.isValid() && video.frameDuration.value > 0 ? 1.0 / video.frameDuration.seconds() : 30.0;
    settings.video.width = video.renderSize.width();
    settings.video.height = video.renderSize.height();
    settings.video.frameRate = fps;
    // Counted in frames, so it follows the rate: 30 fps gives 60, and 29.97 fps also rounds to 60.
    settings.video.keyFrameInterval = int(std::lround(2 * fps));
    // 0.12 bits per pixel and frame, held between 1 and 40 Mbit/s. 1920x1080 at 30 fps gives
    // 7,464,960; 3840x2160 at 60 fps would give 59,719,680 and is cut to 40,000,000; 640x360 at 30
    // fps gives 829,440 and is raised to 1,000,000.
    settings.video.averageBitRate =
        std::clamp<int64_t>(int64_t(double(video.renderSize.width()) * video.renderSize.height() * fps * 0.12), 1'000'000, 40'000'000);
    settings.audio.sampleRate = 48000;
    settings.audio.channels = 2;
    settings.optimizeForNetworkUse = true;
    settings.timeRange = MediaTimeRange{MediaTime::zero(), MediaTime::fromSeconds(duration, kCompositionTimescale)};
    return settings;
}

// Wraps the prepared render in the set of callbacks that exportRun drives. The callbacks share
// state through shared pointers, so the render and the encoder live as long as one of the
// callbacks does.
Service::ExportSession compositionSession(std::shared_ptr<PreparedRender> prepared)
{
    // A pointer to a pointer, because the encoder is created only in start, when the output path
    // is known, while progress and cancel are bound here and must see it later.
    auto holder = std::make_shared<std::shared_ptr<CompositionExportSession>>();
    auto withSound = std::make_shared<bool>(false);
    Service::ExportSession session;
    session.start = [holder, prepared, withSound](QString output, std::function<void(Service::SessionOutcome)> done) {
        std::optional<CompositionExportSession::AudioSource> audio;
        if (!prepared->composition.tracks(MediaType::Audio).empty()) {
            // The rate and channel count must match those in renderSettings, and the range must
            // match its timeRange, or the sound and the encoder would disagree about format or
            // length.
            auto renderer = std::make_shared<CompositionAudioRenderer>(prepared->composition, prepared->audioMix, 48000, 2,
                                                                       MediaTimeRange{MediaTime::zero(),
                                                                                      MediaTime::fromSeconds(prepared->expectedDuration,
                                                                                                             kCompositionTimescale)});
            // An audio track in the composition does not guarantee sound. Without any, the encoder
            // gets no audio source. Otherwise the two callbacks keep the renderer alive while the
            // encoder pulls samples.
            if (renderer->hasAudio())
                audio = CompositionExportSession::AudioSource{[renderer](int64_t n) { return renderer->next(n); },
                                                              [renderer] { return renderer->error(); }};
        }
        *withSound = audio.has_value();
        CompositionExportSession::Settings settings = renderSettings(prepared->videoComposition, prepared->expectedDuration);
        settings.outputPath = output;
        *holder = std::make_shared<CompositionExportSession>(prepared->composition, prepared->videoComposition, audio, settings);
        (*holder)->start([done = std::move(done)](CompositionExportSession::Outcome outcome) {
            // Only a failure carries the encoder's error on; completion and cancellation pass an
            // empty one.
            switch (outcome.status) {
            case CompositionExportSession::Status::completed: done({Service::SessionOutcome::Status::completed, {}}); break;
            case CompositionExportSession::Status::cancelled: done({Service::SessionOutcome::Status::cancelled, {}}); break;
            case CompositionExportSession::Status::failed: done({Service::SessionOutcome::Status::failed, outcome.error}); break;
            }
        });
    };
    // Before start there is no encoder: progress reads 0 and cancel does nothing.
    session.progress = [holder] { return *holder ? (*holder)->progress() : 0.f; };
    session.cancel = [holder] {
        if (*holder)
            (*holder)->cancelExport();
    };
    // Meaningful only after start has run, since until then the sound flag is still false whatever
    // the composition holds.
    session.expected = [prepared, withSound] {
        return std::optional<Service::ExpectedOutput>(Service::ExpectedOutput{prepared->expectedDuration, *withSound});
    };
    return session;
}

} // namespace

// Does the full preparation of an export, file reads included, on the calling thread, but encodes
// nothing. The label is read back from the registrar's snapshot and is empty when there is none; a
// preparation error is passed on as it is.
ExportResult<std::string> RecordingExportService::compositeRenderLabel(const ExportRequest& request, QString editSource,
                                                                     QString audioSource,
                                                                     std::optional<nlohmann::json> events,
                                                                     CursorReplayResolution cursor)
{
    const ExportResult<std::shared_ptr<PreparedRender>> prepared =
        prepareRender({request, std::move(editSource), std::move(audioSource), std::move(events), std::move(cursor)});
    if (!prepared)
        return prepared.error();
    const auto config = prepared.value()->registrar->snapshot();
    return config ? config->source : std::string();
}

QCoro::Task<ExportResult<Done>> RecordingExportService::exportCompositeWithZoom(
    ExportRequest request, QString editSource, QString audioSource, std::optional<nlohmann::json> events,
    CursorReplayResolution cursor, std::shared_ptr<ExportClock> clock, BeforeReplace beforeReplace)
{
    // The callbacks are taken out before the request is moved into the inputs below. In the other
    // order they would go along with it and exportRun would get empty ones.
    ProgressCallback onProgress = std::move(request.onProgress);
    CancelReadyCallback onCancelReady = std::move(request.onCancelReady);
    RenderInputs inputs{std::move(request), std::move(editSource), std::move(audioSource), std::move(events),
                        std::move(cursor)};
    using Prepared = ExportResult<std::shared_ptr<PreparedRender>>;
    // Probing and building read files, so they run in the pool, and the result is handed over on
    // the main thread. Both lambdas copy the inputs, which leaves the coroutine's own copy intact
    // for the destination path used below.
    AwaitCallback<Prepared> preparing([inputs](std::function<void(Prepared)> done) {
        runInPool([inputs, done] {
            Prepared prepared = prepareRender(inputs);
            runOnMain([done, prepared] { done(prepared); });
        });
    });
    const Prepared prepared = co_await std::move(preparing);
    // A failed preparation ends here, before exportRun is called, so no encoding starts and the
    // composite is not replaced.
    if (!prepared)
        co_return prepared.error();
    // The render is written to the composite's own path. The clock and beforeReplace are passed
    // through unchanged, and the result of the run becomes the result of the export.
    auto running = exportRun(compositionSession(prepared.value()), inputs.request.compositeURL, std::move(onProgress),
                             std::move(onCancelReady), Replacement::alwaysRemove, std::move(clock),
                             std::move(beforeReplace));
    ExportResult<Done> result = co_await std::move(running);
    co_return result;
}

} // namespace orvel
