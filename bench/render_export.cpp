// Re-renders a generated edited recording (screen and camera feeds, three clips, four zooms, a
// picture-in-picture layout that turns framed, a linear background) in one of two ways:
//  - session: the multi-track build, the zoom compositor on the render loop's workers and the
//    asset writer, driven directly, at 6 Mb/s;
//  - service: the same edit applied as the editor's Apply does it, through
//    RecordingExportService::exportRecording (kept raw file, event log rewrite, its own encoder
//    settings), which bakes the edit into the folder's rec.mp4.
// Prints wall and CPU seconds and peak RSS; bench/render_vs_ffmpeg.sh runs it beside ffmpeg's
// equivalent filter graph.
//
//   bench_render_export <folder with rec.mp4, rec.screen-source.mp4, rec.camera.mp4> <output.mp4>
//   bench_render_export --service <such a folder>

#include "edit/EditorLayoutType.h"
#include "edit/PlaylistTimeMap.h"
#include "export/RecordingExportService.h"
#include "platform/media/CompositionAudioRenderer.h"
#include "platform/media/CompositionExportSession.h"
#include "render/ClipCompositionBuilder.h"
#include "render/MultiTrackCompositionBuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <sys/resource.h>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdio>
#include <cstring>

using namespace orvel;

namespace {

const nlohmann::json kEventLog{{"output_resolution", {{"w", 1920}, {"h", 1080}}},
                               {"camera_overlay_pip", {{"scale", 0.22}, {"offset_x", 0.72}, {"offset_y", 0.7}}},
                               {"camera_overlay_shadow_enabled", true}};

std::vector<EditIntent::Clip> clips()
{
    return {EditIntent::Clip{QUuid::createUuid(), 0, 20, false, 1}, EditIntent::Clip{QUuid::createUuid(), 25, 45, false, 0.8},
            EditIntent::Clip{QUuid::createUuid(), 48, 60, false, 1}};
}

// Four zooms to 1.75 in source time, eased 1 s in and out.
std::vector<ZoomKeyframe> zooms()
{
    std::vector<ZoomKeyframe> out;
    const double starts[] = {3, 12, 33, 50};
    for (int i = 0; i < 4; ++i) {
        ZoomKeyframe k;
        k.id = "z" + std::to_string(i);
        k.startTime = starts[i];
        k.endTime = starts[i] + 4;
        k.inDuration = 1;
        k.outDuration = 1;
        k.scale = 1.75;
        k.target = {0.3 + 0.1 * i, 0.4};
        k.preset = i % 2 ? ZoomMotionPreset::smooth : ZoomMotionPreset::focused;
        out.push_back(k);
    }
    return out;
}

// Picture in picture, then from 30 s the framed layout with a half-second transition.
std::vector<EditorLayoutSegment> layouts()
{
    EditorLayoutSegment pip;
    pip.id = "pip";
    pip.type = EditorLayoutType::pipBottomRight;
    EditorLayoutSegment framed;
    framed.id = "framed";
    framed.startTime = 30;
    framed.type = EditorLayoutType::framedBottomRight;
    framed.transitionDuration = 0.5;
    return {pip, framed};
}

StageBackground background()
{
    return StageBackground::linearGradient(QStringLiteral("#2949E5"), QStringLiteral("#E8EC1E"), 90);
}

void report(std::chrono::steady_clock::time_point start)
{
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    std::printf("orvel wall %.2f s cpu %.2f s peak_rss %ld MB\n", wall, cpu, usage.ru_maxrss / 1024);
}

// The edit as the editor hands it to Apply: clips, zooms in source time, the layouts as their
// "layout_timings" entries, the edited background, the feeds beside the recording.
int runService(const QString& folder)
{
    const QDir dir(folder);
    const QString events = dir.filePath(QStringLiteral("rec.events.json"));
    QFile log(events);
    if (!log.open(QIODevice::WriteOnly) || log.write(QByteArray::fromStdString(kEventLog.dump())) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(events));
        return 1;
    }
    log.close();
    RecordingExportService::ExportRequest request;
    request.compositeURL = dir.filePath(QStringLiteral("rec.mp4"));
    request.feedFiles = {{dir.filePath(QStringLiteral("rec.screen-source.mp4")), QStringLiteral("screen")},
                         {dir.filePath(QStringLiteral("rec.camera.mp4")), QStringLiteral("camera")}};
    request.eventsURL = events;
    request.edit.intent.clips = clips();
    request.edit.layoutSegments = layouts();
    request.edit.layoutsEdited = true;
    request.edit.zoomKeyframes = zooms();
    request.outputResolution = QSizeF(1920, 1080);
    request.edit.stageBackground = background();
    request.edit.backgroundEdited = true;
    const auto start = std::chrono::steady_clock::now();
    const ExportResult<RecordingExportService::Done> result =
        QCoro::waitFor(RecordingExportService::exportRecording(std::move(request)));
    if (!result) {
        std::fprintf(stderr, "export failed: %s\n", qPrintable(result.error().text()));
        return 1;
    }
    report(start);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--service") == 0)
        return runService(QString::fromLocal8Bit(argv[2]));
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <recording folder> <output.mp4>\n       %s --service <recording folder>\n", argv[0],
                     argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    const QString composite = QDir(folder).filePath(QStringLiteral("rec.mp4"));

    MultiTrackCompositionBuilder::Request request;
    request.compositePath = composite;
    request.facts = MultiTrackCompositionBuilder::SidecarFacts::fromEventLog(kEventLog);
    request.audioSourcePath = composite;
    request.intent.clips = clips();
    request.layoutSegments = layouts();
    request.stageBackground = background();

    const auto start = std::chrono::steady_clock::now();
    const auto built = MultiTrackCompositionBuilder::build(request);
    if (!built.result) {
        std::fprintf(stderr, "multi-track build failed: %s\n", qPrintable(built.error));
        return 1;
    }
    const auto& result = *built.result;
    result.registrar->configure(ZoomKeyframe::mapToOutputTime(zooms(), result.multiTrack.timeMap->slots), std::nullopt,
                                "export", result.multiTrack, {});
    std::optional<CompositionExportSession::AudioSource> audio;
    if (result.audioTrackID) {
        auto renderer = std::make_shared<CompositionAudioRenderer>(
            result.composition, ClipCompositionBuilder::makeAudioMix(request.intent.clips, result.audioTrackID), 48000, 2);
        audio = CompositionExportSession::AudioSource{[renderer](int64_t n) { return renderer->next(n); },
                                                      [renderer] { return renderer->error(); }};
    }
    CompositionExportSession::Settings settings;
    settings.outputPath = output;
    settings.video.averageBitRate = 6'000'000;
    settings.video.preset = "veryfast";
    CompositionExportSession session(result.composition, result.videoComposition, audio, settings);
    const auto outcome = session.exportAndWait();
    if (outcome.status != CompositionExportSession::Status::completed) {
        std::fprintf(stderr, "export failed: %s\n", qPrintable(outcome.error));
        return 1;
    }
    report(start);
    return 0;
}
