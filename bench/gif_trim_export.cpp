// Times one GIF export (GifExportService) or one trim export (RecordingExportService::trimExport)
// of a file; bench/render_vs_ffmpeg.sh runs them beside ffmpeg's equivalents. Prints wall and CPU
// seconds and peak RSS.
//
//   bench_gif_trim_export gif <source.mp4> <out.gif> <quality 0-2> <start> <end>
//   bench_gif_trim_export trim <source.mp4> <out.mp4> <start> <end>

#include "export/GifExportService.h"
#include "export/RecordingExportService.h"

#include <QCoreApplication>

#include <qcoro/qcorotask.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>

using namespace orvel;

// Runs one blocking export and reports what it cost. The mode word and the argument count together
// choose a GIF export or a trim; both leave their outcome in one string, empty on success. The
// exit status tells a calling script what happened: 0 with the figures on stdout, 1 for a failed
// export, 2 for wrong arguments.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool gif = argc == 7 && std::strcmp(argv[1], "gif") == 0;
    const bool trim = argc == 6 && std::strcmp(argv[1], "trim") == 0;
    if (!gif && !trim) {
        std::fprintf(stderr, "usage: %s gif <source> <out.gif> <quality> <start> <end>\n"
                             "       %s trim <source> <out.mp4> <start> <end>\n", argv[0], argv[0]);
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[2]);
    const QString output = QString::fromLocal8Bit(argv[3]);
    const auto start = std::chrono::steady_clock::now();
    QString error;
    if (gif) {
        GifExportService::Request request;
        request.sourcePath = source;
        request.destinationPath = output;
        // A number that names no quality falls back to high instead of failing; text that is not a
        // number has already become 0 in atoi.
        request.quality = GifExportService::qualityFromRaw(std::atoi(argv[4])).value_or(GifExportService::Quality::high);
        request.portion = std::make_pair(std::atof(argv[5]), std::atof(argv[6]));
        const auto result = GifExportService::exportBlocking(request, {}, {});
        if (!result.ok())
            error = GifExportService::errorDescription(*result.error);
    } else {
        // The trim is a coroutine: waitFor runs an event loop until it finishes, so the
        // application object must exist by now.
        const auto result = QCoro::waitFor(RecordingExportService::trimExport(source, output, nullptr, nullptr,
                                                                              std::atof(argv[4]), std::atof(argv[5])));
        if (!result.ok())
            error = result.error().text();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "export failed: %s\n", qPrintable(error));
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User plus system time over all threads, so it can exceed the wall time: four threads busy
    // for 2 s give about 8 s.
    const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    std::printf("orvel wall %.2f s cpu %.2f s peak_rss %ld MB\n", wall, cpu, usage.ru_maxrss / 1024);
    return 0;
}
