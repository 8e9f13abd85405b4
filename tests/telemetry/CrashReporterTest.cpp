/*
 * Runs the crash reporter end to end against a local HTTPS server and inspects the envelopes that
 * arrive. The Reporting fixture gives each test its own server, storage directory and reporter; a
 * test starts the reporter, captures something, waits for settled() and then reads the requests
 * and the outbox. Delivery, scrubbing of credentials, filtering, resending after a failure and
 * running without an address are covered this way. A real crash is made in a child process that
 * shares the storage directory, and the parent's reporter then delivers it.
 */
#include "telemetry/crash/CrashReporter.h"

#include "LocalHttpsServer.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "telemetry/crash/CrashHandler.h"
#include "telemetry/crash/CrashReporterConfiguration.h"
#include "telemetry/crash/SentryEnvelope.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"
#include "telemetry/ProductionLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace orvel;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Goes into the DSN as its user part and is expected back as sentry_key in the auth header.
constexpr const char* publicKey = "0123456789abcdef0123456789abcdef";

// The payload stays raw bytes because an attachment need not be JSON and may hold newlines of its
// own.
struct EnvelopeItem {
    json header;
    QByteArray payload;
};

// Splits an envelope into its header and items, checking each declared length.
std::optional<std::pair<json, std::vector<EnvelopeItem>>> parseEnvelope(const QByteArray& body)
{
    qsizetype at = body.indexOf('\n');
    if (at < 0)
        return std::nullopt;
    // With exceptions turned off, malformed JSON gives a discarded value instead of throwing. The
    // is_object() test on the item headers below relies on the same behaviour.
    json header = json::parse(body.left(at).toStdString(), nullptr, false);
    std::vector<EnvelopeItem> items;
    ++at;
    while (at < body.size()) {
        const qsizetype end = body.indexOf('\n', at);
        if (end < 0)
            return std::nullopt;
        EnvelopeItem item;
        item.header = json::parse(body.mid(at, end - at).toStdString(), nullptr, false);
        if (!item.header.is_object() || !item.header.contains("length"))
            return std::nullopt;
        const qsizetype length = item.header["length"].get<qsizetype>();
        item.payload = body.mid(end + 1, length);
        // mid() cuts off at the end of the body, so a declared length that is too large shows up
        // as a shorter payload.
        if (item.payload.size() != length)
            return std::nullopt;
        // Steps over the payload and the newline after it. With the item header's newline at 20
        // and a length of 5, the payload is bytes 21 to 25, the separator is 26 and the next
        // header starts at 27. If the body ends without that last newline, the position lies past
        // the end and the loop stops as well.
        at = end + 1 + length + 1;
        items.push_back(std::move(item));
    }
    return std::make_pair(header, items);
}

// Members are destroyed in reverse order, so the reporter goes first, while the server and the
// directory it uses still exist. Keep it declared last.
struct Reporting : ::testing::Test {
    QTemporaryDir dir;
    test::LocalHttpsServer server;
    // Held by pointer so that a test can replace it with a fresh reporter on the same directory,
    // which stands for the next launch of the program.
    std::unique_ptr<CrashReporter> reporter = std::make_unique<CrashReporter>();

    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // server.
    void SetUp() override { ASSERT_TRUE(server.start()); }

    QString dsn() const { return QStringLiteral("https://%1@%2/42").arg(QLatin1String(publicKey), server.hostAndPort()); }

    // The production options are applied first and the test's changes afterwards, with `extra`
    // last so that it wins over both.
    void start(const std::function<void(ReporterOptions&)>& extra = {})
    {
        reporter->start([&](ReporterOptions& o) {
            CrashReporterConfiguration::configureOptions(o, dsn());
            o.databasePath = dir.path();
            // Leaves the signal handling of the test process alone; the crash tests use a child
            // process instead.
            o.installCrashHandler = false;
            // The server's certificate is not one the system knows, so without this entry the TLS
            // handshake fails and nothing is delivered.
            o.extraCaCertificates = {test::TestCertificate::shared().certificate};
            if (extra)
                extra(o);
        });
    }
    // Every envelope stored, the sends it triggered started (posted to the main thread before our
    // marker) and finished.
    bool settled()
    {
        reporter->waitForStorage();
        bool marker = false;
        runOnMain([&] { marker = true; });
        // Zero sends in flight is not enough by itself, as it also holds before the posted sends
        // have begun. The marker runs after them on the main thread, so once it is set their count
        // can be trusted. False means that 30 seconds passed first.
        return test::waitUntil([&] { return marker && reporter->sendsInFlight() == 0; }, 30s);
    }
    int outboxCount() const
    {
        // A directory that does not exist lists as empty, so this gives 0 before anything was
        // stored too.
        return int(QDir(dir.filePath(QStringLiteral("outbox"))).entryList(QDir::Files).size());
    }
    // Parses the first item of the given request as the event. An envelope that cannot be split
    // gives a JSON null, and a request index out of range throws and so fails the test.
    json eventOf(std::size_t request)
    {
        const auto envelope = parseEnvelope(server.requests().at(request).body);
        if (!envelope || envelope->second.empty())
            return nullptr;
        return json::parse(envelope->second[0].payload.toStdString(), nullptr, false);
    }
};

} // namespace

TEST(ReporterDsn, ParsesTheIngestionAddress)
{
    // The last path segment, 77, is the project, and what stands before it is kept as a prefix:
    // /sub/77 becomes /sub/api/77/envelope/.
    const auto dsn = ReporterDsn::parse(QStringLiteral("https://abc@o1.ingest.example.com:8443/sub/77"));
    ASSERT_TRUE(dsn);
    EXPECT_EQ(dsn->publicKey, "abc");
    EXPECT_EQ(dsn->envelopeEndpoint.toString(), "https://o1.ingest.example.com:8443/sub/api/77/envelope/");
    EXPECT_TRUE(dsn->authHeader().contains("sentry_key=abc"));
    // In order: an empty text, no key, a scheme other than https, no project, no host, and no URL
    // at all.
    for (const char* bad : {"", "https://host/1", "ftp://k@host/1", "https://k@host/", "https://k@/1", "not a url"})
        EXPECT_FALSE(ReporterDsn::parse(QString::fromLatin1(bad))) << bad;
}

TEST_F(Reporting, EventWithScopeArrivesInEnvelopeForm)
{
    start();
    reporter->configureScope([](ReporterScope& s) {
        s.setUser(ReporterUser{QStringLiteral("install-1")});
        s.setTag(QStringLiteral("channel"), QStringLiteral("beta"));
    });
    reporter->addBreadcrumb({{}, ReporterLevel::warning, QStringLiteral("cursor-polish"),
                             QStringLiteral("Smooth cursor degraded: slow"), {}});
    ReporterEvent event = ReporterEvent::withMessage(QStringLiteral("Video encoder stalled during recording"),
                                                     ReporterLevel::warning,
                                                     {{"consecutiveDroppedTicks", 12}, {"framesWritten", 300}});
    event.attachments.push_back({QStringLiteral("tavimo-desktop-log-tail.txt"), QStringLiteral("text/plain"),
                                 QByteArray("line one\nline two\n")});
    // The returned identifier has to turn up both in the envelope header and in the event itself,
    // checked below.
    const QString id = reporter->capture(event);
    EXPECT_EQ(id.size(), 32);
    ASSERT_TRUE(settled());
    ASSERT_EQ(server.requests().size(), 1u);
    const auto& request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/42/envelope/");
    EXPECT_EQ(request.headers.value("content-type"), "application/x-sentry-envelope");
    EXPECT_TRUE(request.headers.value("x-sentry-auth").contains(QByteArray("sentry_key=") + publicKey));

    const auto envelope = parseEnvelope(request.body);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->first["event_id"], id.toStdString());
    ASSERT_EQ(envelope->second.size(), 2u);
    EXPECT_EQ(envelope->second[0].header["type"], "event");
    EXPECT_EQ(envelope->second[1].header["type"], "attachment");
    EXPECT_EQ(envelope->second[1].header["filename"], "tavimo-desktop-log-tail.txt");
    EXPECT_EQ(envelope->second[1].header["content_type"], "text/plain");
    // The newlines inside the text must survive, which works because the declared length, not a
    // line end, closes an item.
    EXPECT_EQ(envelope->second[1].payload, "line one\nline two\n");

    const json e = json::parse(envelope->second[0].payload.toStdString());
    EXPECT_EQ(e["event_id"], id.toStdString());
    EXPECT_EQ(e["level"], "warning");
    EXPECT_EQ(e["environment"], "production");
    EXPECT_EQ(e["message"]["formatted"], "Video encoder stalled during recording");
    EXPECT_EQ(e["extra"], (json{{"consecutiveDroppedTicks", 12}, {"framesWritten", 300}}));
    EXPECT_EQ(e["tags"], (json{{"channel", "beta"}}));
    EXPECT_EQ(e["user"]["id"], "install-1");
    ASSERT_EQ(e["breadcrumbs"]["values"].size(), 1u);
    EXPECT_EQ(e["breadcrumbs"]["values"][0]["category"], "cursor-polish");
    EXPECT_EQ(e["breadcrumbs"]["values"][0]["level"], "warning");
    // Stack traces are attached to every event: the capturing test is one of its own frames.
    const json frames = e["threads"]["values"][0]["stacktrace"]["frames"];
    ASSERT_FALSE(frames.empty());
    bool sawTest = false;
    // Looks for part of the name, since the function gtest generates for a test carries more than
    // the test's own name. The default values keep frames without these keys from throwing.
    for (const json& f : frames)
        sawTest |= f.value("in_app", false) && f.value("function", "").find("EventWithScope") != std::string::npos;
    EXPECT_TRUE(sawTest) << frames.dump(1);
    EXPECT_EQ(outboxCount(), 0) << "a delivered envelope leaves the disk";
}

TEST_F(Reporting, CredentialsAreScrubbedFromEveryPart)
{
    // The numbered secrets mark where a leak came from: 1 and 2 the breadcrumb, 3 the URL, 4 to 6
    // the headers, 7 the message, 8 and 9 the extra data, 10 a tag and 11 the attachment.
    start();
    reporter->addBreadcrumb({{}, ReporterLevel::info, QStringLiteral("upload"),
                             QStringLiteral("transient upload error [x]: https://up.example/f?sig=SECRET1"),
                             {{QStringLiteral("url"), QStringLiteral("https://up.example/f?sig=SECRET2")}}});
    ASSERT_FALSE(reporter->captureFailedRequest(
                             QUrl(QStringLiteral("https://api.example.com/v2/items?access_token=SECRET3#frag")),
                             QStringLiteral("GET"), 502,
                             {{QStringLiteral("Authorization"), QStringLiteral("Bearer SECRET4")},
                              {QStringLiteral("Cookie"), QStringLiteral("session=SECRET5")},
                              {QStringLiteral("X-Upload-Token"), QStringLiteral("SECRET6")},
                              {QStringLiteral("Accept"), QStringLiteral("application/json")}})
                     .isEmpty());
    ReporterEvent event = ReporterEvent::withMessage(QStringLiteral("Keychain read failed: Bearer SECRET7"),
                                                     ReporterLevel::warning,
                                                     {{"detail", "refresh_token=SECRET8&x=1"},
                                                      {"nested", {{"Authorization", "SECRET9"}}}});
    event.tags = std::map<QString, QString>{{QStringLiteral("url"), QStringLiteral("https://h.example/p?q=SECRET10")}};
    event.attachments.push_back({QStringLiteral("log.txt"), QStringLiteral("text/plain"),
                                 QByteArray("saved /home/ana/private/Tavimo_Recording_2025-01-01_a1b2c3d4.mp4\n"
                                            "mail ana@example.com password=SECRET11\n")});
    reporter->capture(event);
    ASSERT_TRUE(settled());
    ASSERT_EQ(server.requests().size(), 2u);
    QByteArray all;
    for (const auto& r : server.requests())
        all += r.body;
    // The character after the number keeps SECRET1 from matching inside SECRET10 or SECRET11, so a
    // failure names the right one. The plain search after the loop catches a secret followed by
    // something else.
    for (int i = 1; i <= 11; ++i)
        EXPECT_FALSE(all.contains("SECRET" + QByteArray::number(i) + "\"")
                     || all.contains("SECRET" + QByteArray::number(i) + "\n")
                     || all.contains("SECRET" + QByteArray::number(i) + "&")
                     || all.contains("SECRET" + QByteArray::number(i) + "#"))
            << "SECRET" << i;
    EXPECT_FALSE(all.contains("SECRET")) << all.toStdString();
    EXPECT_FALSE(all.contains("/home/ana"));
    EXPECT_FALSE(all.contains("ana@example.com"));
    // The recording's path, name prefix and date are gone, but a1b2c3d4.mp4 remains, so a log line
    // can still be tied to its recording.
    EXPECT_TRUE(all.contains("saved rec:a1b2c3d4.mp4\nmail [email] password=[redacted]\n"));

    // The two envelopes may arrive in either order; the failed request is the one whose event has
    // a "request" part.
    const json failed = eventOf(0).contains("request") ? eventOf(0) : eventOf(1);
    // Both the query with its token and the fragment are cut off.
    EXPECT_EQ(failed["request"]["url"], "https://api.example.com/v2/items");
    EXPECT_EQ(failed["request"]["headers"]["Authorization"], "[Filtered]");
    EXPECT_EQ(failed["request"]["headers"]["Accept"], "application/json");
    EXPECT_EQ(failed["tags"]["http.status_code"], "502");
    EXPECT_EQ(failed["exception"]["values"][0]["mechanism"]["type"], "HTTPClientError");
}

// Covers two separate gates: the 503 counts as a server error but is dropped by the beforeSend
// filter, while the 404 is refused before an event is made and returns an empty identifier.
TEST_F(Reporting, FilteredEventsAreNeitherStoredNorSent)
{
    start();
    // A server error of the upload endpoint is noise.
    reporter->captureFailedRequest(QUrl(QStringLiteral("https://upload.tavimo.com/files/x")), QStringLiteral("PATCH"),
                                   503);
    // Statuses under 500 are not captured at all.
    EXPECT_TRUE(reporter->captureFailedRequest(QUrl(QStringLiteral("https://a.example/")), QStringLiteral("GET"), 404)
                    .isEmpty());
    ASSERT_TRUE(settled());
    EXPECT_TRUE(server.requests().empty());
    // An envelope left on disk would go out at the next start, so an empty request list alone
    // would not prove that the event was dropped.
    EXPECT_EQ(outboxCount(), 0);
}

TEST_F(Reporting, UndeliveredEnvelopesStayUntilA2xxReply)
{
    int status = 500;
    // The status is captured by reference, so changing the variable later changes the server's
    // replies without a restart.
    server.statusFor = [&](const auto&) { return status; };
    start();
    reporter->captureMessage(QStringLiteral("Failed to fetch account data"), ReporterLevel::warning);
    ASSERT_TRUE(settled());
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(outboxCount(), 1);

    // The next launch sends it again.
    status = 200;
    // The new reporter gets the same directory from start(), which is how it finds the envelope
    // that the first one left behind.
    reporter = std::make_unique<CrashReporter>();
    start();
    ASSERT_TRUE(settled());
    EXPECT_EQ(server.requests().size(), 2u);
    // The stored bytes are sent again as they are, with the same event identifier, and not built
    // anew.
    EXPECT_EQ(server.requests()[0].body, server.requests()[1].body);
    EXPECT_EQ(outboxCount(), 0);
}

TEST_F(Reporting, NoIngestionAddressMeansNoReporting)
{
    // Calls the reporter directly because the fixture's start() would fill in a working DSN.
    reporter->start([&](ReporterOptions& o) {
        CrashReporterConfiguration::configureOptions(o, QString());
        o.databasePath = dir.path();
    });
    EXPECT_TRUE(reporter->isStarted());
    EXPECT_FALSE(reporter->isEnabled());
    EXPECT_TRUE(reporter->captureMessage(QStringLiteral("x"), ReporterLevel::error).isEmpty());
    reporter->waitForStorage();
    // Without an address not even the subfolders are created. isStarted() and isEnabled() differ
    // in just this state.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

// --- a crash in a child process --------------------------------------------------------------

namespace {
// Volatile on both levels: the pointer has to be read at run time and the store has to be carried
// out, so the compiler can neither see the null nor drop the write.
volatile int* volatile g_nowhere = nullptr;
}

// C linkage gives the symbol an unmangled name that the parent compares exactly, and noinline
// keeps the function as a frame of its own in the trace.
extern "C" __attribute__((noinline)) void orvelTestCrashingFunction()
{
    *g_nowhere = 42;
}

// Runs only as the child of CrashedChildIsReportedAtTheNextStart.
TEST(CrashChild, CrashesWithScope)
{
    const QByteArray database = qgetenv("ORVEL_CRASH_CHILD_DATABASE");
    // In an ordinary run of the whole suite the variable is not set, so the test skips itself
    // instead of crashing the run.
    if (database.isEmpty())
        GTEST_SKIP() << "runs as a child process only";
    CrashReporter& reporter = CrashReporter::shared();
    // Unlike the fixture's start(), this leaves installCrashHandler as configureOptions sets it,
    // because here the handler is what is being tested.
    reporter.start([&](ReporterOptions& o) {
        CrashReporterConfiguration::configureOptions(o, QString::fromUtf8(qgetenv("ORVEL_CRASH_CHILD_DSN")));
        o.databasePath = QString::fromUtf8(database);
    });
    // The user and the breadcrumb must outlive this process: the parent expects both in the event
    // it sends after the child is dead.
    reporter.configureScope([](ReporterScope& s) { s.setUser(ReporterUser{QStringLiteral("child-install-id")}); });
    reporter.addBreadcrumb({{}, ReporterLevel::info, QStringLiteral("upload"),
                            QStringLiteral("about to fail with access_token=CHILDSECRET"), {}});
    reporter.waitForStorage();  // the scope file is on disk
    orvelTestCrashingFunction();
}

TEST_F(Reporting, CrashedChildIsReportedAtTheNextStart)
{
    // The child's own send at start fails on purpose (nothing listens); it only writes the report.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child writes its report into the fixture's directory, where the parent's reporter later
    // looks for it.
    env.insert(QStringLiteral("ORVEL_CRASH_CHILD_DATABASE"), dir.path());
    env.insert(QStringLiteral("ORVEL_CRASH_CHILD_DSN"), QStringLiteral("https://%1@127.0.0.1:9/42").arg(QLatin1String(publicKey)));
    // The crash is wanted: a sanitizer's report of it goes to the child's own output, not to the
    // folder of reports that fail a sanitized run (a later option overrides an earlier one).
    for (const QString& options : {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("TSAN_OPTIONS"), QStringLiteral("UBSAN_OPTIONS")})
        if (env.contains(options))
            env.insert(options, env.value(options) + QStringLiteral(":log_path=stderr"));
    child.setProcessEnvironment(env);
    // Starts this same test program again, limited to the crashing test.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=CrashChild.CrashesWithScope")});
    ASSERT_TRUE(child.waitForFinished(60'000));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer's own handler had the signal before ours and gets it back: it ends the child.
    EXPECT_NE(child.exitCode(), 0);
#else
    // Our handler hands the signal back to the default action: the child dies of it.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();
    // After a crash QProcess on Unix gives the signal's number as the exit code.
    EXPECT_EQ(child.exitCode(), SIGSEGV);
#endif
    // Read before the parent starts its reporter, since that start consumes the report.
    const QStringList reports = CrashHandler::pendingReports(dir.filePath(QStringLiteral("reports")));
    ASSERT_EQ(reports.size(), 1);
    const auto report = CrashHandler::read(reports[0]);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->signal, SIGSEGV);
    EXPECT_FALSE(report->frames.empty());

    start();  // the next start, with a reachable endpoint
    ASSERT_TRUE(settled());
    ASSERT_EQ(server.requests().size(), 1u);
    // The report has been turned into an envelope and removed; if it stayed, the next start would
    // send the same crash again.
    EXPECT_TRUE(CrashHandler::pendingReports(dir.filePath(QStringLiteral("reports"))).isEmpty());
    EXPECT_EQ(outboxCount(), 0);

    const json e = eventOf(0);
    ASSERT_TRUE(e.is_object());
    EXPECT_EQ(e["level"], "fatal");
    EXPECT_EQ(e["user"]["id"], "child-install-id");
    const json exception = e["exception"]["values"][0];
    EXPECT_EQ(exception["type"], "SIGSEGV");
    EXPECT_EQ(exception["mechanism"]["type"], "signalhandler");
    EXPECT_EQ(exception["mechanism"]["handled"], false);
    const json frames = exception["stacktrace"]["frames"];
    ASSERT_FALSE(frames.empty());
    // The crashing frame comes last, with its name, in the program's own code.
    EXPECT_EQ(frames.back().value("function", ""), "orvelTestCrashingFunction");
    EXPECT_EQ(frames.back().value("in_app", false), true);
    bool sawChildTest = false;
    // A substring is enough here, as the C++ test function has a longer name, unlike the C
    // function above.
    for (const json& f : frames)
        sawChildTest |= f.value("function", "").find("CrashesWithScope") != std::string::npos;
    EXPECT_TRUE(sawChildTest);
    EXPECT_FALSE(e["debug_meta"]["images"].empty());
    ASSERT_EQ(e["breadcrumbs"]["values"].size(), 1u);
    // The breadcrumb was added with the secret in it and went through the child's files and the
    // parent's event. The whole body is searched as well, in case it survives in another field.
    EXPECT_EQ(e["breadcrumbs"]["values"][0]["message"], "about to fail with access_token=[Filtered]");
    EXPECT_FALSE(server.requests()[0].body.contains("CHILDSECRET"));
}

TEST_F(Reporting, UnreadableCrashReportsAreDiscarded)
{
    // The reporter has not started yet, so the folder has to be made by hand.
    QDir().mkpath(dir.filePath(QStringLiteral("reports")));
    test::writeFile(dir.filePath(QStringLiteral("reports/1-2.crash")), "garbage");
    // The first line looks like a report's, but the signal is not a number, so this fails later in
    // reading than the plain garbage does.
    test::writeFile(dir.filePath(QStringLiteral("reports/3-4.crash")), "orvel-crash 1\nsignal x\n");
    start();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(server.requests().empty());
    // Bad files are deleted as well as skipped, or they would come up again at each start.
    EXPECT_TRUE(CrashHandler::pendingReports(dir.filePath(QStringLiteral("reports"))).isEmpty());
}

TEST_F(Reporting, StartAtLaunchUsesTheSettingAndTheInstallIdentifier)
{
    UserDefaults::standard().setString(CrashReporterConfiguration::ingestionAddressKey, dsn());
    CrashReporterConfiguration::startAtLaunch(*reporter);
    // The setting is read during startAtLaunch(), so it can go right away. Left in place, it would
    // reach other tests that use the same defaults.
    UserDefaults::standard().remove(CrashReporterConfiguration::ingestionAddressKey);
    ASSERT_TRUE(reporter->isEnabled());
    EXPECT_TRUE(CrashHandler::isInstalled());
    EXPECT_TRUE(ProductionLog::shared().tail(4000).contains(QStringLiteral("[App] launch version=")));
    // The system's CAs do not know the test collector: nothing is delivered, the envelope waits.
    reporter->captureMessage(QStringLiteral("APNs registration failed on a push-entitled build"), ReporterLevel::error);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(server.requests().empty());
    // startAtLaunch() chooses its own storage, not the fixture's directory, so the reporter has to
    // be asked for the path.
    const QString outbox = reporter->outboxDirectory();
    const QStringList stored = QDir(outbox).entryList(QDir::Files);
    ASSERT_EQ(stored.size(), 1);
    const auto envelope = parseEnvelope(test::readFile(outbox + QLatin1Char('/') + stored[0]));
    ASSERT_TRUE(envelope);
    const json e = json::parse(envelope->second.at(0).payload.toStdString());
    EXPECT_EQ(e["user"]["id"], ProductionDiagnostics::installID().toStdString());
    EXPECT_EQ(e["environment"], "production");
    // This outbox is not in the temporary directory and would outlive the test; a leftover
    // envelope would break the count of one in the next run.
    QFile::remove(outbox + QLatin1Char('/') + stored[0]);
}
