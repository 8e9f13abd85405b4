// Uploads one file with the tus client and prints "<seconds> <MB/s>". Driven by
// upload_vs_curl.sh, which starts the tus peer, alternates with curl and reads peak memory.
//   bench_upload_throughput <file> <host:port> <parallel uploads>
#include "platform/UserDefaults.h"
#include "service/TusUploadClient.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <file> <host:port> <parallel uploads>\n", argv[0]);
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const QString host = QString::fromLocal8Bit(argv[2]);
    orvel::UserDefaults::standard().setString("serviceUploadHost", host);
    orvel::TusUploadClient client(QStringLiteral("bench"), QStringLiteral("http://%1/files/").arg(host));
    const auto start = std::chrono::steady_clock::now();
    auto result = QCoro::waitFor(client.upload(file, {{QStringLiteral("name"), QFileInfo(file).fileName()}}, std::atoi(argv[3])));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    orvel::UserDefaults::standard().remove("serviceUploadHost");
    if (!result.ok()) {
        std::fprintf(stderr, "upload failed: %s\n", qPrintable(result.error().description()));
        return 1;
    }
    const double mb = double(QFileInfo(file).size()) / 1e6;
    std::printf("%.3f %.1f\n", seconds, mb / seconds);
    return 0;
}
