// Every client of the program that speaks HTTP reports a server error (5xx) to the crash reporter
// as a failed request, through the reporter's own filter, which still drops those of the upload
// host. One row per client, each against a local server answering 500.

#include "LocalHttpsServer.h"

#include "HostingFixture.h"
#include "TestSupport.h"

#include "library/RemoteThumbnailLoader.h"
#include "onboarding/BrandPreloadManager.h"
#include "platform/UserDefaults.h"
#include "platform/updates/SoftwareUpdater.h"
#include "service/TavimoAPIClient.h"
#include "stage/StageBackgroundImageStore.h"
#include "telemetry/TelemetryService.h"
#include "telemetry/crash/CrashReporter.h"
#include "telemetry/crash/CrashReporterConfiguration.h"
#include "teleprompter/AIScriptGenerator.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <set>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// "<method> <address without its query> <status>" of each failed request in the outbox.
std::multiset<std::string> reportedRequests(const QString& outbox)
{
    // A multiset keeps doubles, so a request reported twice does not pass for one reported once.
    std::multiset<std::string> reported;
    const QDir dir(outbox);
    for (const QString& name : dir.entryList({QStringLiteral("*.envelope")}, QDir::Files, QDir::Name)) {
        const QByteArray bytes = readFile(dir.filePath(name));
        // An envelope starts with two lines of JSON, its own header and the header of its first
        // item, and the item's content follows for the length the second one gives. Files with
        // fewer than two line feeds are passed over.
        const qsizetype first = bytes.indexOf('\n');
        const qsizetype second = first < 0 ? -1 : bytes.indexOf('\n', first + 1);
        if (second < 0)
            continue;
        // With false as the last argument a text that is no JSON gives a discarded value instead
        // of an exception; is_object is then false and the file is skipped.
        const json item = json::parse(bytes.mid(first + 1, second - first - 1).toStdString(), nullptr, false);
        if (!item.is_object() || !item.contains("length"))
            continue;
        const json event = json::parse(bytes.mid(second + 1, item["length"].get<qsizetype>()).toStdString(), nullptr, false);
        if (!event.is_object() || event["exception"]["values"][0]["mechanism"]["type"] != "HTTPClientError")
            continue;
        const QUrl url(QString::fromStdString(event["tags"]["url"].get<std::string>()));
        reported.insert(event["request"]["method"].get<std::string>() + " "
                        + url.toString(QUrl::RemoveQuery).toStdString() + " "
                        + event["tags"]["http.status_code"].get<std::string>());
    }
    return reported;
}

// Raises no objection to a check and names no extra channels, so the updater's cycle gets as far
// as fetching the feed.
struct NoUpdates final : SoftwareUpdaterDelegate {
    std::optional<UpdateError> mayPerformCheck(UpdateCheckKind) override { return std::nullopt; }
    std::set<QString> allowedChannels() override { return {}; }
    bool willInstallUpdateOnQuit(const AppcastItem&, std::function<void()>) override { return false; }
    void updaterWillRelaunch() override {}
    void updateCycleDidFinish(const std::optional<UpdateError>&) override {}
};

} // namespace

// Takes one client at a time through a request that is answered with 500, then reads the
// reporter's outbox. The clients, their settings and the reporter are set up first; the rows hold
// references to these locals, so they must be declared before rows and outlive the loop.
TEST(FailedRequests, EveryClientsServerErrorsAreReportedButTheUploadHostsAreNot)
{
    HostingFixture server;
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    server.becomeServiceHosts();
    LocalHttpsServer collector;
    ASSERT_TRUE(collector.start()) << "openssl or QSslServer unavailable";
    collector.statusFor = [](const LocalHttpsServer::Request&) { return 500; };
    // The upload host is another name of the same loopback server: its addresses, and only they,
    // hold the upload host text.
    const QString uploadHost = QStringLiteral("localhost:%1").arg(server.port());
    UserDefaults::standard().setString("serviceUploadHost", uploadHost);

    // The process's reporter, as the program starts it, with an ingestion address that refuses:
    // what is captured stays in the outbox.
    QTemporaryDir database;
    // The reporter is shared by the whole process, so this must be its first start; the isEnabled
    // check below stops the test otherwise.
    CrashReporter& reporter = CrashReporter::shared();
    reporter.start([&](ReporterOptions& o) {
        CrashReporterConfiguration::configureOptions(o, QStringLiteral("http://0123456789abcdef0123456789abcdef@127.0.0.1:1/7"),
                                                     uploadHost);
        o.databasePath = database.path();
        o.installCrashHandler = false;
    });
    ASSERT_TRUE(reporter.isEnabled()) << "the shared reporter was started before this test";

    const QString origin = QStringLiteral("http://") + server.hostAndPort();
    // These are the addresses whose failure the rows bring about. The upload host's path fails
    // like the others, so only the filter can keep it out of the outbox.
    for (const char* path : {"/thumb.jpg", "/upload-host/thumb.jpg", "/backgrounds/sky.jpg", "/logo.png", "/appcast.xml", "/v1/models"})
        server.setDefault(QStringLiteral("GET"), QString::fromLatin1(path), 500, "down");
    // This one must succeed: the brand it returns carries the address of logo.png, and only that
    // later fetch is meant to fail.
    server.setDefault(QStringLiteral("GET"), QStringLiteral("/modern/brand_preload"), 200,
                      {{"has_brand_kits", false},
                       {"brandfetch_brand", {{"primary_color", "#5AE896"}, {"domain", "example.com"}, {"logo", (origin + "/logo.png").toStdString()}}}});
    TavimoAPIClient::shared().authTokenProvider = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("t1"); };

    QTemporaryDir scratch;
    // request starts the client and calls done when the row has no more to do. That need not mean
    // the reply is in, which is why the report is waited for separately.
    struct Row {
        const char* client;
        std::function<void(std::function<void()> done)> request;
        std::optional<std::string> reported;  // none: the filter drops it
    };
    // A process-wide switch, put back at the end, that lets the loader fetch plain HTTP from the
    // loopback server.
    RemoteThumbnailLoader::setLoopbackHttpAllowedForTesting(true);
    RemoteThumbnailLoader thumbnails;
    TelemetryService telemetry({collector.hostAndPort(), QStringLiteral("page.example"), scratch.filePath(QStringLiteral("q.json")),
                                {TestCertificate::shared().certificate}});
    // The updater is given a pointer to this delegate, which is declared first so that it is
    // destroyed after the updater.
    NoUpdates noUpdates;
    SoftwareUpdaterConfiguration updates;
    updates.feedURL = QUrl(origin + QStringLiteral("/appcast.xml"));
    updates.publicKey = QByteArray(32, '\1');
    updates.installRoot = scratch.filePath(QStringLiteral("install"));
    updates.currentVersion = QStringLiteral("1.0");
    SoftwareUpdater updater(updates, &noUpdates);
    AIScriptGenerator scripts;
    scripts.setEndpointOverride(origin, QStringLiteral("model"));
    BrandPreloadManager::Services brandServices;
    brandServices.contactId = [] { return std::optional<qint64>(7); };
    brandServices.lastAuthOutcome = [] { return std::optional<AuthOutcome>(AuthOutcome::signup); };
    brandServices.nowMs = [] { return qint64(0); };
    BrandPreloadManager brand(brandServices);
    QObject context;

    const std::vector<Row> rows{
        {"remote thumbnails",
         [&](auto done) { thumbnails.load(QUrl(origin + "/thumb.jpg"), &context, [done](QImage) { done(); }); },
         "GET " + origin.toStdString() + "/thumb.jpg 500"},
        {"remote thumbnails on the upload host",
         [&](auto done) {
             // The loader calls back once the request has ended, so done here does mean the 500
             // has come; the check for an empty outbox relies on that.
             thumbnails.load(QUrl("http://" + uploadHost + "/upload-host/thumb.jpg"), &context, [done](QImage) { done(); });
         },
         std::nullopt},
        {"stage background images",
         [&](auto done) {
             StageBackgroundImageStore::downloadBuiltIn(QUrl(origin + "/backgrounds/sky.jpg"),
                                                        [done](StageBackgroundImageStore::Result) { done(); });
         },
         "GET " + origin.toStdString() + "/backgrounds/sky.jpg 500"},
        {"telemetry",
         [&](auto done) {
             // The send is not awaited here; done is called at once and the loop below waits for
             // the report.
             telemetry.trackInvite(TelemetryInviteEvent::failed);
             done();
         },
         "GET https://" + collector.hostAndPort().toStdString() + "/i 500"},
        {"brand preload",
         [&](auto done) {
             // waitFor blocks until the decision is made, because loadLogoPreview needs the brand
             // it yields.
             QCoro::waitFor(brand.decideIfNeeded());
             // A failure leaves the lambda without calling done, so the row then ends at the wait
             // for finished.
             ASSERT_TRUE(brand.phase().brand) << "no brand was offered";
             brand.loadLogoPreview();
             done();
         },
         "GET " + origin.toStdString() + "/logo.png 500"},
        {"updater",
         [&](auto done) {
             QCoro::waitFor(updater.runCycle(UpdateCheckKind::userInitiated));
             done();
         },
         "GET " + origin.toStdString() + "/appcast.xml 500"},
        {"script generator",
         [&](auto done) {
             scripts.refreshAvailability();
             done();
         },
         "GET " + origin.toStdString() + "/v1/models 500"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.client);
        // Emptied for each row, so what is found below belongs to this client alone.
        for (const QString& name : QDir(reporter.outboxDirectory()).entryList(QDir::Files))
            QFile::remove(reporter.outboxDirectory() + QLatin1Char('/') + name);
        bool finished = false;
        row.request([&] { finished = true; });
        ASSERT_TRUE(waitUntil([&] { return finished; }, 30s));
        if (row.reported) {
            // The report is written on the reporter's queue once the reply is in.
            EXPECT_TRUE(waitUntil(
                [&] {
                    // The reply may still be on its way, so each try first lets the reporter's
                    // queue finish and then reads the files.
                    reporter.waitForStorage();
                    return !reportedRequests(reporter.outboxDirectory()).empty();
                },
                30s));
            // Equality also rules out a second report of the same request and reports of others.
            EXPECT_EQ(reportedRequests(reporter.outboxDirectory()), std::multiset<std::string>{*row.reported});
        } else {
            // The request was answered (its 500 came back) and then dropped by the filter.
            reporter.waitForStorage();
            EXPECT_TRUE(reportedRequests(reporter.outboxDirectory()).empty());
        }
    }
    // These three settings belong to the process and would otherwise reach tests that run after
    // this one.
    RemoteThumbnailLoader::setLoopbackHttpAllowedForTesting(false);
    TavimoAPIClient::shared().authTokenProvider = {};
    UserDefaults::standard().remove("serviceUploadHost");
}
