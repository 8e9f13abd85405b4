/*
 * Follows telemetry events from the values they are built from to their arrival at a collector.
 * Tests of the content put a substitute sender into the service and inspect the parameter maps it
 * receives, so nothing goes over the network. Tests of delivery use a local HTTPS server: an event
 * that fails to arrive lands in the retry queue file, and flushRetryQueue sends it again from
 * there. Sending is asynchronous, so these tests wait for the service to settle before they look
 * at the server or the file.
 */
#include "telemetry/TelemetryService.h"

#include "LocalHttpsServer.h"
#include "core/BundleInfo.h"
#include "platform/UserDefaults.h"
#include "telemetry/RecordingQualityReport.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvel;
using namespace std::chrono_literals;

TEST(TelemetryValueTexts, Table)
{
    // Each side is rounded to the nearest whole number by itself, halves going up: 1279.5 gives
    // 1280 while 719.4 gives 719.
    EXPECT_EQ(TelemetryService::resolutionText(1920, 1080), QStringLiteral("1920x1080"));
    EXPECT_EQ(TelemetryService::resolutionText(1279.5, 719.4), QStringLiteral("1280x719"));
    EXPECT_EQ(TelemetryService::resolutionText(1919.5, 1079.49), QStringLiteral("1920x1079"));

    // ASCII letters, digits, dots and underscores stay; a space or an exclamation mark becomes an
    // underscore.
    EXPECT_EQ(TelemetryService::sanitizeToken(QStringLiteral("acme.com")), QStringLiteral("acme.com"));
    EXPECT_EQ(TelemetryService::sanitizeToken(QStringLiteral("my brand!")), QStringLiteral("my_brand_"));
    EXPECT_EQ(TelemetryService::sanitizeToken(QStringLiteral("auto_fetchFailed")), QStringLiteral("auto_fetchFailed"));
    EXPECT_EQ(TelemetryService::sanitizeToken(QStringLiteral("Acme Inc.")), QStringLiteral("Acme_Inc."));
    // A character outside ASCII gives one underscore however it is encoded. The next case takes
    // two UTF-16 units in a QString and still gives one, so replacing unit by unit would break it.
    EXPECT_EQ(TelemetryService::sanitizeToken(QString::fromUtf8("caf\xc3\xa9")), QStringLiteral("caf_"));
    EXPECT_EQ(TelemetryService::sanitizeToken(QString::fromUtf8("\xf0\x9f\x8e\xa5x")), QStringLiteral("_x"));

    // The key is what follows the last underscore, without the last extension. A name with no
    // underscore gives its whole stem, a name ending in one gives an empty key, and "x_y.raw.mp4"
    // loses only ".mp4".
    EXPECT_EQ(TelemetryService::recordingKey(QStringLiteral("Tavimo_Recording_2025-03-04_10-11-12_a1b2c3d4.mp4")),
              QStringLiteral("a1b2c3d4"));
    EXPECT_EQ(TelemetryService::recordingKey(QStringLiteral("clip.mov")), QStringLiteral("clip"));
    EXPECT_EQ(TelemetryService::recordingKey(QStringLiteral("a_b_.mp4")), QString());
    EXPECT_EQ(TelemetryService::recordingKey(QStringLiteral("x_y.raw.mp4")), QStringLiteral("y.raw"));

    // Pairs with equal keys keep their given order: the two "b" pairs stay "1" before "0", so the
    // sort must be stable and must not look at the values.
    EXPECT_EQ(sortPairsByKey({{QStringLiteral("b"), QStringLiteral("1")},
                              {QStringLiteral("a"), QStringLiteral("2")},
                              {QStringLiteral("b"), QStringLiteral("0")}}),
              (std::vector<std::pair<QString, QString>>{{QStringLiteral("a"), QStringLiteral("2")},
                                                        {QStringLiteral("b"), QStringLiteral("1")},
                                                        {QStringLiteral("b"), QStringLiteral("0")}}));
}

TEST(TelemetryIdentity, InstallIDIsMadeOnceAndKeptAsStored)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("d.json")));
    const QString made = TelemetryService::installID(defaults);
    // Lower-case hex digits and dashes, 36 characters in all: a UUID without braces.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f-]{36}$")).match(made).hasMatch());
    EXPECT_EQ(TelemetryService::installID(defaults), made);
    // An empty stored string still counts as an ID. Only a missing value leads to a new one, so
    // the empty text comes back unchanged.
    defaults.setString("telemetryInstallID", QString());
    EXPECT_EQ(TelemetryService::installID(defaults), QString());
    // A number stored under the key is read back as its decimal text, not replaced.
    defaults.setInteger("telemetryInstallID", 42);
    EXPECT_EQ(TelemetryService::installID(defaults), QStringLiteral("42"));
    EXPECT_EQ(TelemetryService::runID(), TelemetryService::runID());
    EXPECT_NE(TelemetryService::runID(), made);
}

namespace {

// A service whose events are caught by the substitute sender.
struct Captured {
    // The directory must come before the service, whose configuration takes a path inside it.
    QTemporaryDir dir;
    TelemetryService service{{QStringLiteral("collector.invalid"), QStringLiteral("page.example"),
                              dir.filePath(QStringLiteral("pending-telemetry.json")), {}}};
    std::vector<TelemetryParameters> events;
    Captured()
    {
        // The lambda holds this, so a Captured object must stay where it was built. While a sender
        // is set, events go to it and neither to the network nor to the queue.
        service.sender = [this](const TelemetryParameters& p) { events.push_back(p); };
    }
};

// Keys come out in the container's own order. Callers compare them with a sorted list, so that
// order has to be ascending.
QStringList keysOf(const TelemetryParameters& p)
{
    QStringList keys;
    for (const auto& [k, v] : p)
        keys << k;
    return keys;
}

// Keys present in every event, in sorted order. The keys se_pr, se_va, res and uid depend on the
// event or on a known contact, so tests add them where they belong.
const QStringList baseKeys = {"aid", "dtm", "duid", "e", "eid", "lang", "p", "se_ac", "se_ca", "se_la",
                              "sid", "stm", "tna", "tv", "tz", "url", "vid"};

// The fractional canvas size shows the rounding in res: 1920.7 by 1080.2 becomes "1921x1080". The
// 4 dropped ticks come back as se_va.
RecordingQualityReport sampleReport()
{
    RecordingQualityReport r;
    r.framesWritten = 1795;
    r.droppedTicks = 4;
    r.recordedSeconds = 60;
    r.canvasSize = QSizeF(1920.7, 1080.2);
    r.cursorGate = QStringLiteral("display");
    r.machine = {QStringLiteral("Box,1"), QStringLiteral("Fast CPU"), 16};
    return r;
}

} // namespace

TEST(TelemetryEvents, EachEventCarriesItsParameters)
{
    Captured c;
    c.service.trackBrandPreloadShown(1234, QStringLiteral("acme co.com"));
    c.service.trackBrandPreloadResolved(99, QStringLiteral("skip"), std::nullopt);
    c.service.trackBrandPreloadResolved(5, QStringLiteral("applied"), QStringLiteral("acme.com"));
    c.service.trackInvite(TelemetryInviteEvent::manageTeamOpened);
    c.service.trackAccountCompleted(AuthOutcome::signup);
    c.service.trackAccountCompleted(AuthOutcome::login);
    c.service.trackRecordingQuality(
        QUrl::fromLocalFile(QStringLiteral("/v/Tavimo_Recording_2025-03-04_10-11-12_a1b2c3d4.mp4")), sampleReport());
    ASSERT_EQ(c.events.size(), 7u);

    // An empty optional means the key must be absent from the event, not present with an empty
    // value.
    struct Row {
        QString ca, ac, la;
        std::optional<QString> pr, va, res;
    };
    // Rows stand in the order of the track calls above. In se_pr the action and the brand are
    // joined by a tilde, with "na" for no brand, and the space in "acme co.com" turns into an
    // underscore. The last row builds its se_pr with the payload type itself, so it checks that
    // the key and report are passed on, not how the text is laid out.
    const Row rows[] = {
        {"desktop_onboarding", "brand_preload", "shown", QStringLiteral("acme_co.com"), QStringLiteral("1234"),
         QStringLiteral("1x1")},
        {"desktop_onboarding", "brand_preload", "resolved", QStringLiteral("skip~na"), QStringLiteral("99"),
         QStringLiteral("1x1")},
        {"desktop_onboarding", "brand_preload", "resolved", QStringLiteral("applied~acme.com"), QStringLiteral("5"),
         QStringLiteral("1x1")},
        {"desktop_recorder", "invite", "desktop_settings_manage_team_opened", {}, {}, {}},
        {"desktop_recorder", "account", "record-signup_completed", {}, {}, {}},
        {"desktop_recorder", "account", "record-login_completed", {}, {}, {}},
        {"desktop_recording_quality", "recording_quality", "recording_stopped",
         RecordingQualityEventPayload{QStringLiteral("a1b2c3d4"), sampleReport()}.propertyString(),
         QStringLiteral("4"), QStringLiteral("1921x1080")},
    };
    for (std::size_t i = 0; i < c.events.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& e = c.events[i];
        const Row& row = rows[i];
        QStringList expectedKeys = baseKeys;
        // Keys with a value join the expected list, so the exact comparison below catches both a
        // missing key and an unexpected one.
        for (const auto& [key, value] : {std::pair{"se_pr", row.pr}, {"se_va", row.va}, {"res", row.res}}) {
            if (value) {
                expectedKeys << QString::fromLatin1(key);
                EXPECT_EQ(e.at(QString::fromLatin1(key)), *value);
            }
        }
        expectedKeys.sort();
        EXPECT_EQ(keysOf(e), expectedKeys);  // no "uid" without a contact
        EXPECT_EQ(e.at("se_ca"), row.ca);
        EXPECT_EQ(e.at("se_ac"), row.ac);
        EXPECT_EQ(e.at("se_la"), row.la);
        EXPECT_EQ(e.at("e"), "se");
        EXPECT_EQ(e.at("aid"), "desktop");
        EXPECT_EQ(e.at("p"), "pc");
        EXPECT_EQ(e.at("tna"), "desktop");
        EXPECT_EQ(e.at("tv"), "tavimo-desktop-1");
        EXPECT_EQ(e.at("vid"), "1");
        EXPECT_EQ(e.at("url"), "https://page.example/desktop-recorder");
        // A newly built event has the same built time (dtm) and sent time (stm). They part only
        // when it is sent again from the queue.
        EXPECT_EQ(e.at("stm"), e.at("dtm"));
        EXPECT_NEAR(e.at("dtm").toLongLong(), QDateTime::currentMSecsSinceEpoch(), 60'000);
        // The install ID comes from the shared defaults and the run ID from the process, so
        // separate services in one run report the same pair.
        EXPECT_EQ(e.at("duid"), TelemetryService::installID(UserDefaults::standard()));
        EXPECT_EQ(e.at("sid"), TelemetryService::runID());
        EXPECT_FALSE(e.at("tz").isEmpty());
        EXPECT_FALSE(e.at("lang").isEmpty());
    }
    // Each event needs its own eid, since the delivery tests use it to match a request to its
    // event.
    EXPECT_NE(c.events[0].at("eid"), c.events[1].at("eid"));
    EXPECT_FALSE(QFile::exists(c.service.configuration().retryQueueFile));
}

TEST(TelemetryEvents, KnownContactAddsUid)
{
    Captured c;
    // The provider's number is written as decimal text under uid; without a contact the key is
    // left out.
    c.service.contactIdProvider = [] { return std::optional<qint64>(987654); };
    c.service.trackInvite(TelemetryInviteEvent::submitted);
    ASSERT_EQ(c.events.size(), 1u);
    EXPECT_EQ(c.events[0].at("uid"), "987654");
    EXPECT_EQ(c.events[0].at("se_la"), "desktop_invite_submitted");
}

TEST(TelemetryEvents, CollectorUrlSortsKeysAndDropsBadHosts)
{
    Captured c;
    // A contact together with a recording quality event yields all the optional keys at once, so
    // the URL below holds the 17 base keys plus se_pr, se_va, res and uid.
    c.service.contactIdProvider = [] { return std::optional<qint64>(1); };
    c.service.trackRecordingQuality(QUrl::fromLocalFile(QStringLiteral("/v/a_b.mp4")), sampleReport());
    const auto url = c.service.collectorURL(c.events.at(0));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->host(), "collector.invalid");
    EXPECT_EQ(url->path(), "/i");
    QStringList keys;
    // The query is split while still percent-encoded. Decoded first, an "&" inside a value would
    // be taken for the start of another pair.
    for (const QString& pair : url->query(QUrl::FullyEncoded).split(QLatin1Char('&')))
        keys << pair.section(QLatin1Char('='), 0, 0);
    EXPECT_EQ(keys, QString("aid dtm duid e eid lang p res se_ac se_ca se_la se_pr se_va sid stm tna tv tz uid url vid")
                        .split(QLatin1Char(' ')));

    // The host override is a debug-build switch only.
    UserDefaults::standard().setString("ORVEL_HOST_TELEMETRY", QStringLiteral("override.example:8443"));
    // The same service gives a different host now, so the override is looked up at each call and
    // not fixed at construction.
    const auto overridden = c.service.collectorURL(c.events.at(0));
    // Removed before the assertions: a failed ASSERT_TRUE leaves the test at once and would let
    // the override leak into later tests through the shared defaults.
    UserDefaults::standard().remove("ORVEL_HOST_TELEMETRY");
    ASSERT_TRUE(overridden);
    EXPECT_EQ(overridden->host(), BundleInfo::isDebugBuild() ? "override.example" : "collector.invalid");

    // A host with spaces makes no valid URL, so there is no address to send to. The separate
    // q.json would reveal an event queued by this service.
    TelemetryService bad({QStringLiteral("bad host name"), QStringLiteral("p"), c.dir.filePath("q.json"), {}});
    EXPECT_FALSE(bad.collectorURL(c.events.at(0)));
    bad.trackInvite(TelemetryInviteEvent::failed);  // dropped, never queued
    EXPECT_EQ(bad.sendsInFlight(), 0);
    EXPECT_FALSE(QFile::exists(c.dir.filePath("q.json")));
}

namespace {

struct Collector : ::testing::Test {
    QTemporaryDir dir;
    test::LocalHttpsServer server;
    // Services made in one test share this file, so a second one finds what the first left behind,
    // as after a restart of the program.
    QString queueFile = dir.filePath(QStringLiteral("pending-telemetry.json"));

    // A fatal failure here keeps the test body from running without a server.
    void SetUp() override { ASSERT_TRUE(server.start()) << "openssl or QSslServer unavailable"; }

    // Without the test certificate among the configured authorities the service has no reason to
    // trust the server, and the TLS handshake fails.
    std::unique_ptr<TelemetryService> service(const QString& host, bool trustTestCa = true)
    {
        QList<QSslCertificate> cas;
        if (trustTestCa)
            cas << test::TestCertificate::shared().certificate;
        return std::make_unique<TelemetryService>(
            TelemetryService::Configuration{host, QStringLiteral("page.example"), queueFile, cas});
    }
    // Both conditions are needed: sends may come from single events or from a flush, and the queue
    // file is final only when neither is under way. The result is false after 30 seconds, so
    // callers assert it.
    static bool settle(TelemetryService& s)
    {
        return test::waitUntil([&] { return s.sendsInFlight() == 0 && !s.isFlushing(); }, 30s);
    }
    // Listening on port 0 lets the system pick a free port. Once the probe is closed nothing
    // answers there, and a connection is refused.
    static QString unreachableHost()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return QStringLiteral("127.0.0.1:%1").arg(port);
    }
};

} // namespace

TEST_F(Collector, EachEventArrivesAsOneGetWithExactlyItsParameters)
{
    auto s = service(server.hostAndPort());
    std::vector<TelemetryParameters> built;
    // Events are first caught and then emitted by hand, so the test knows the exact maps that go
    // out and can change one. Clearing the sender brings the network path back.
    s->sender = [&](const TelemetryParameters& p) { built.push_back(p); };
    s->trackBrandPreloadResolved(12, QStringLiteral("a+b&c=d"), QStringLiteral("x y.com"));
    s->trackAccountCompleted(AuthOutcome::login);
    s->sender = nullptr;
    // Values with "+", "&", "=" and "/" reach the collector as themselves.
    built[1][QStringLiteral("tz")] = QStringLiteral("Etc/GMT+1");
    for (const auto& p : built)
        s->emitEvent(p);
    ASSERT_TRUE(settle(*s));
    ASSERT_EQ(server.requests().size(), 2u);
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, "/i");
        EXPECT_EQ(request.headers.value("user-agent"), "Tavimo-Desktop/" + BundleInfo::shortVersion().toUtf8());
        const auto items = request.queryItems();
        // Sends can overlap and arrive in any order, so requests are matched by eid and not by
        // position.
        const auto match = std::find_if(built.begin(), built.end(),
                                        [&](const auto& p) { return p.at("eid") == items.value("eid"); });
        ASSERT_NE(match, built.end());
        // Comparing whole maps also catches a parameter that was added on the way.
        const QMap<QString, QString> expected(*match);
        EXPECT_EQ(items, expected);
        // The keys are compared in the order in which they arrived, which must already be sorted.
        QStringList sortedKeys = request.queryKeys();
        sortedKeys.sort();
        EXPECT_EQ(request.queryKeys(), sortedKeys);
    }
    EXPECT_FALSE(QFile::exists(queueFile));
}

TEST_F(Collector, ErrorStatusesAreQueuedNotCountedAsDelivered)
{
    // The server receives the request, but a 500 is no delivery: the event goes to the queue. The
    // single request shows that it is not tried again at once.
    server.statusFor = [](const auto&) { return 500; };
    auto s = service(server.hostAndPort());
    s->trackInvite(TelemetryInviteEvent::failed);
    ASSERT_TRUE(settle(*s));
    EXPECT_EQ(server.requests().size(), 1u);
    const auto queued = TelemetryRetryQueue::load(queueFile);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].parameters.at("se_la"), "desktop_invite_failed");
}

TEST_F(Collector, UntrustedCertificateIsRefusedAndTheEventQueued)
{
    auto s = service(server.hostAndPort(), /*trustTestCa=*/false);
    s->trackInvite(TelemetryInviteEvent::skipped);
    ASSERT_TRUE(settle(*s));
    // The connection ends in the handshake, so no event data reaches the server, and the failure
    // is queued like any other.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(TelemetryRetryQueue::load(queueFile).size(), 1u);
}

TEST_F(Collector, UnreachableCollectorQueuesAndTheNextStartDeliversOnce)
{
    std::vector<TelemetryParameters> sent;
    {
        // The inner scope destroys this service before the next is made, so only the queue file
        // carries the events over.
        auto offline = service(unreachableHost());
        offline->sender = [&](const TelemetryParameters& p) { sent.push_back(p); };
        offline->trackInvite(TelemetryInviteEvent::submitted);
        offline->trackInvite(TelemetryInviteEvent::succeeded);
        offline->trackAccountCompleted(AuthOutcome::signup);
        offline->sender = nullptr;
        for (const auto& p : sent)
            offline->emitEvent(p);
        ASSERT_TRUE(settle(*offline));
    }
    ASSERT_EQ(TelemetryRetryQueue::load(queueFile).size(), 3u);
    ASSERT_TRUE(server.requests().empty());

    // The short wait puts flushStart later than every stm built above. An old stm sent again
    // unchanged would then fail the check below.
    test::processEvents(5ms);
    const qint64 flushStart = QDateTime::currentMSecsSinceEpoch();
    auto next = service(server.hostAndPort());
    next->flushRetryQueue();
    ASSERT_TRUE(settle(*next));
    ASSERT_EQ(server.requests().size(), 3u);
    EXPECT_FALSE(QFile::exists(queueFile));
    for (const auto& request : server.requests()) {
        const auto items = request.queryItems();
        const auto original = std::find_if(sent.begin(), sent.end(),
                                           [&](const auto& p) { return p.at("eid") == items.value("eid"); });
        ASSERT_NE(original, sent.end());
        EXPECT_EQ(items.value("dtm"), original->at("dtm"));  // first-built time and id stay
        EXPECT_GE(items.value("stm").toLongLong(), flushStart);  // sent time is new
        // Apart from stm, a resent event must equal the first one, so that the collector can
        // recognise it by eid and dtm.
        for (const auto& [key, value] : *original) {
            if (key != QLatin1String("stm")) {
                EXPECT_EQ(items.value(key), value) << key.toStdString();
            }
        }
    }
    // A second flush has nothing left to send.
    next->flushRetryQueue();
    ASSERT_TRUE(settle(*next));
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(Collector, FlushRequeuesOnlyTheFailures)
{
    const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-3600);
    // These maps go straight into the file with only two keys, and an stm of "1" that no real send
    // time would produce.
    std::vector<TelemetryParameters> maps;
    for (int i = 0; i < 5; ++i)
        maps.push_back({{QStringLiteral("eid"), QStringLiteral("id%1").arg(i)}, {QStringLiteral("stm"), "1"}});
    TelemetryRetryQueue::append(maps, old, queueFile);
    // Events id1 and id3 are refused with 503. The others get 204, which counts as delivered
    // although it is not 200.
    server.statusFor = [](const test::LocalHttpsServer::Request& r) {
        const QString eid = r.queryItems().value("eid");
        return eid == "id1" || eid == "id3" ? 503 : 204;
    };
    auto s = service(server.hostAndPort());
    s->flushRetryQueue();
    EXPECT_TRUE(QFile::exists(queueFile)) << "the queue stays on disk while the sends run";
    ASSERT_TRUE(settle(*s));
    // Five entries give five requests: a refused event is not sent a second time within the same
    // flush.
    EXPECT_EQ(server.requests().size(), 5u);
    const auto left = TelemetryRetryQueue::load(queueFile);
    ASSERT_EQ(left.size(), 2u);
    QStringList ids;
    for (const auto& e : left) {
        ids << e.parameters.at("eid");
        // The entries were an hour old, and a queuedAt more than 3000 seconds later shows that a
        // failed resend starts its age afresh. The stored stm is renewed as well.
        EXPECT_GT(e.queuedAt, old.addSecs(3000));
        EXPECT_NE(e.parameters.at("stm"), "1");
    }
    // Failures are queued as their replies come in, so the order of the two is not fixed.
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"id1", "id3"}));
}
