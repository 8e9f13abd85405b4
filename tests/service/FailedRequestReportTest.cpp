// Server errors that the hosting-service clients meet (the API client, the token refresh of the
// sign-in, tus uploads) reach the crash reporter's outbox as failed requests, through the
// reporter's own filter, which drops those of the upload host.
#include "auth/AuthServices.h"
#include "auth/OAuthManager.h"
#include "service/ServiceHosts.h"
#include "service/TavimoAPIClient.h"
#include "service/TusUploadClient.h"
#include "telemetry/crash/CrashReporter.h"
#include "telemetry/crash/CrashReporterConfiguration.h"

#include "HostingFixture.h"
#include "TestSupport.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using nlohmann::json;

namespace {

// The event of each envelope in the outbox (header line, item header line, item).
std::vector<json> outboxEvents(const QString& outbox)
{
    std::vector<json> events;
    const QDir dir(outbox);
    for (const QString& name : dir.entryList({QStringLiteral("*.envelope")}, QDir::Files, QDir::Name)) {
        const QByteArray bytes = readFile(dir.filePath(name));
        const qsizetype first = bytes.indexOf('\n');
        const qsizetype second = first < 0 ? -1 : bytes.indexOf('\n', first + 1);
        if (second < 0)
            continue;
        const json item = json::parse(bytes.mid(first + 1, second - first - 1).toStdString(), nullptr, false);
        if (!item.is_object() || !item.contains("length"))
            continue;
        const QByteArray payload = bytes.mid(second + 1, item["length"].get<qsizetype>());
        events.push_back(json::parse(payload.toStdString(), nullptr, false));
    }
    return events;
}

} // namespace

TEST(FailedRequestReport, ServerErrorsOfTheClientsReachTheOutboxButTheUploadHostsDoNot)
{
    HostingFixture fixture;
    ASSERT_TRUE(fixture.isRunning()) << fixture.errorText().toStdString();
    fixture.becomeServiceHosts();
    // The upload host answers under another name of the same loopback server, so that its
    // addresses, and only they, hold the upload host text.
    const QString uploadHost = QStringLiteral("localhost:%1").arg(fixture.port());
    UserDefaults::standard().setString("serviceUploadHost", uploadHost);

    // The process's own reporter, as the program starts it, with an ingestion address that
    // refuses: what is captured stays in the outbox.
    static QTemporaryDir database;
    CrashReporter& reporter = CrashReporter::shared();
    reporter.start([&](ReporterOptions& o) {
        CrashReporterConfiguration::configureOptions(o, QStringLiteral("http://0123456789abcdef0123456789abcdef@127.0.0.1:1/7"),
                                                     uploadHost);
        o.databasePath = database.path();
        o.installCrashHandler = false;
    });
    ASSERT_TRUE(reporter.isEnabled()) << "the shared reporter was started before this test";
    reporter.waitForStorage();
    for (const QString& name : QDir(reporter.outboxDirectory()).entryList(QDir::Files))
        QFile::remove(reporter.outboxDirectory() + QLatin1Char('/') + name);

    // The API client: 500, then 503.
    fixture.script("GET", "/modern/account_usage", json::array({{{"status", 500}}, {{"status", 503}}}));
    TavimoAPIClient client;
    client.authTokenProvider = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("t1"); };
    EXPECT_FALSE(QCoro::waitFor(client.fetchAccountUsage()).ok());
    EXPECT_FALSE(QCoro::waitFor(client.fetchAccountUsage()).ok());
    // The sign-in's token refresh: 503.
    fixture.reply("POST", "/oauth/token", 503);
    OAuthManager oauth(AuthServices::live());
    EXPECT_FALSE(std::holds_alternative<OAuthTokens>(QCoro::waitFor(oauth.refreshTokens(QStringLiteral("r1")))));

    // tus on the upload host: the creation (500) and an append (503) are the filter's noise.
    const QString hex = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString file = scratchDir() + QStringLiteral("/failed-request-body.bin");
    writeFile(file, QByteArray(4096, 'x'));
    fixture.reply("POST", "/files/", 500);
    fixture.reply("PATCH", "/files/" + hex, 503);
    TusUploadClient tus(QStringLiteral("up-token"), TavimoAPIClient::uploadBaseURL());
    EXPECT_FALSE(QCoro::waitFor(tus.createTusUpload(4096, {}, std::nullopt, false)).ok());
    const QUrl onUploadHost(QStringLiteral("http://%1/files/%2").arg(uploadHost, hex));
    EXPECT_FALSE(QCoro::waitFor(tus.uploadChunk(onUploadHost, file, 0, 4096)).ok());
    // The same append to an upload host the filter does not name is reported like any other.
    UserDefaults::standard().setString("serviceUploadHost", fixture.hostAndPort());
    fixture.reply("PATCH", "/files/" + hex, 503);
    const QUrl elsewhere(QStringLiteral("http://%1/files/%2").arg(fixture.hostAndPort(), hex));
    EXPECT_FALSE(QCoro::waitFor(tus.uploadChunk(elsewhere, file, 0, 4096)).ok());
    UserDefaults::standard().remove("serviceUploadHost");

    ASSERT_EQ(fixture.log().size(), 6u) << fixture.log().dump(1);
    reporter.waitForStorage();
    std::multiset<std::string> reported;
    for (const json& e : outboxEvents(reporter.outboxDirectory())) {
        ASSERT_TRUE(e.is_object());
        EXPECT_EQ(e["exception"]["values"][0]["mechanism"]["type"], "HTTPClientError");
        reported.insert(e["request"]["method"].get<std::string>() + " " + e["tags"]["url"].get<std::string>() + " "
                        + e["tags"]["http.status_code"].get<std::string>());
        if (e["request"]["headers"].contains("Authorization"))
            EXPECT_EQ(e["request"]["headers"]["Authorization"], "[Filtered]");
    }
    const std::string api = "http://" + fixture.hostAndPort().toStdString();
    EXPECT_EQ(reported, (std::multiset<std::string>{"GET " + api + "/modern/account_usage 500",
                                                    "GET " + api + "/modern/account_usage 503",
                                                    "POST " + api + "/oauth/token 503",
                                                    "PATCH " + elsewhere.toString().toStdString() + " 503"}));
}
