// Scrubbing the editor's preview: seek request to delivered frame over random seeks and over a
// simulated drag, beside a same-run floor (one decoder opened once, seeking, decoding and
// converting to BGRA at the same times). The preview plays the recording under the zoom
// compositor, as the editor does for an untouched recording. Prints percentiles, the longest
// wait for a new frame while dragging, the final frame's delay after release, and peak RSS.
//
//   bench_EditorScrubBench <recording.mp4> [seeks=100] [drag seconds=5]
//   bench/editor_scrub.sh makes a cached 1080p30 recording and runs it.

#include "platform/media/PreviewItem.h"
#include "platform/media/PreviewPlayer.h"
#include "platform/media/VideoFrameDecoder.h"
#include "render/ZoomVideoCompositor.h"
#include "render/ZoomVideoCompositorRegistrar.h"

#include <QApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

using namespace orvel;

namespace {

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(std::ceil(p / 100 * double(v.size())) - 1));
    return v[i];
}

void report(const char* name, const std::vector<double>& ms)
{
    std::printf("%-28s p50 %6.1f  p95 %6.1f  max %6.1f ms  (n=%zu)\n", name, percentile(ms, 50), percentile(ms, 95),
                ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()), ms.size());
}

double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <recording.mp4> [seeks] [drag seconds]\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int seeks = argc > 2 ? std::atoi(argv[2]) : 100;
    const double dragSeconds = argc > 3 ? std::atof(argv[3]) : 5;

    QElapsedTimer openClock;
    openClock.start();
    VideoFrameDecoder::Options o;
    o.movDemuxerOnly = true;
    auto floorDecoder = VideoFrameDecoder::open(path, o);
    const double openMs = double(openClock.nsecsElapsed()) / 1e6;
    if (!floorDecoder) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    const double duration = floorDecoder->duration();
    const QSize size = floorDecoder->size();
    std::printf("recording %s: %dx%d, %.1f s, %.2f fps; open %.1f ms\n", qPrintable(path), size.width(), size.height(), duration,
                floorDecoder->frameRate(), openMs);

    std::mt19937 random(42);
    std::uniform_real_distribution<double> pick(0, std::max(0.0, duration - 0.5));
    std::vector<double> targets(size_t(std::max(seeks, 1)));
    for (double& t : targets)
        t = pick(random);

    // Floor: seek, decode and convert on one decoder opened once.
    std::vector<double> floorMs;
    for (double t : targets) {
        const double start = nowMs();
        auto frame = floorDecoder->frameAt(t);
        floorMs.push_back(nowMs() - start);
        if (!frame)
            std::fprintf(stderr, "floor: no frame at %.3f\n", t);
    }
    floorDecoder.reset();

    // The preview: the recording under the zoom compositor.
    auto item = std::make_shared<PreviewItem>();
    const int32_t v = item->composition.addTrack(MediaType::Video);
    item->composition.insertTimeRange(v, path, -1, MediaTime(0, 600), MediaTime::fromSeconds(duration, 600), MediaTime(0, 600));
    auto registrar = std::make_shared<ZoomVideoCompositorRegistrar>();
    registrar->configure({}, std::nullopt, "preview-single", std::nullopt, {});
    item->videoComposition = ZoomVideoCompositor::makeVideoComposition(item->composition, size, MediaTime(1, 30), registrar);
    PreviewPlayer::Options po;
    po.audioOutput = false;
    PreviewPlayer player(po);
    double lastFrameAt = 0;
    double lastFrameTime = -1;
    std::vector<double> frameArrivals;
    QObject::connect(&player, &PreviewPlayer::frameReady, [&](const QImage&, double t) {
        lastFrameAt = nowMs();
        lastFrameTime = t;
        frameArrivals.push_back(lastFrameAt);
    });
    player.replaceCurrentItem(item);
    auto waitForFrame = [&](double t) {
        const double slot = std::floor(t * 30 + 1e-6) / 30;
        const double give = nowMs() + 10000;
        while (std::abs(lastFrameTime - slot) > 1e-3 && nowMs() < give)
            app.processEvents(QEventLoop::AllEvents, 1);
    };
    waitForFrame(0);

    std::vector<double> previewMs;
    for (double t : targets) {
        const double start = nowMs();
        player.seek(t);
        waitForFrame(t);
        previewMs.push_back(lastFrameAt - start);
    }

    // A drag: a seek every 16 ms across the recording for the drag's length, then release.
    frameArrivals.clear();
    const double dragStart = nowMs();
    double t = 0;
    const double span = std::min(duration - 0.5, 60.0);
    while (nowMs() - dragStart < dragSeconds * 1000) {
        t = span * (nowMs() - dragStart) / (dragSeconds * 1000);
        player.seek(t);
        const double next = nowMs() + 16;
        while (nowMs() < next)
            app.processEvents(QEventLoop::AllEvents, 1);
    }
    const double release = nowMs();
    waitForFrame(t);
    const double finalMs = lastFrameAt - release;
    double longestGap = 0;
    double previous = dragStart;
    for (double at : frameArrivals) {
        if (at > release)
            break;
        longestGap = std::max(longestGap, at - previous);
        previous = at;
    }

    report("floor (decode + BGRA)", floorMs);
    report("preview seek -> frame", previewMs);
    std::printf("drag %.1f s: %zu frames, longest wait for a new frame %.1f ms; final frame %.1f ms after release\n", dragSeconds,
                frameArrivals.size(), longestGap, finalMs);
    std::printf("ratios: p50 %.2fx floor, p95 %.2fx floor p95\n", percentile(previewMs, 50) / std::max(percentile(floorMs, 50), 1e-9),
                percentile(previewMs, 95) / std::max(percentile(floorMs, 95), 1e-9));
    player.close();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS %.1f MB\n", double(usage.ru_maxrss) / 1024);
    return 0;
}
