// The updater against a loopback feed: only a package whose length and test-key signature check
// out is staged, and it is installed once the program has been idle.

#include "platform/updates/Appcast.h"
#include "platform/updates/SoftwareUpdater.h"
#include "design/OrvelTokens.h"
#include "platform/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "shell/CheckForUpdatesViewModel.h"
#include "shell/UpdateInstallCoordinator.h"
#include "platform/notifications/DesktopNotifications.h"
#include "NotificationDaemon.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <sodium.h>

#include <map>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

// Serves fixed bodies by path on 127.0.0.1.
class LoopbackServer : public QTcpServer {
public:
    // Filled in by each test and read at request time, so a test can swap the feed or drop it
    // between two checks without restarting the server.
    std::map<QByteArray, QByteArray> bodies;
    int requests = 0;
    // Runs once the request is complete and before the body is looked up, so a hook can change the
    // program's state while the updater is still waiting for its answer.
    std::function<void(const QByteArray& path)> onRequest;

    LoopbackServer()
    {
        // Port 0 lets the system pick a free port; base() reads back the one that was given, so it
        // is of use only while the server listens.
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting sockets, so the queue is
            // emptied each time.
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Peeking leaves the bytes in the socket's buffer. A request that arrives in
                    // pieces is therefore seen from its start again at the next readyRead, until
                    // the blank line that ends its headers is there.
                    const QByteArray request = socket->peek(socket->bytesAvailable());
                    if (!request.contains("\r\n\r\n"))
                        return;
                    // Counted before the lookup, so a request answered with 404 counts too.
                    ++requests;
                    // The second word of the request line: "GET /appcast.xml HTTP/1.1" gives
                    // "/appcast.xml". A line without one gives an empty path, not an access out of
                    // range.
                    const QByteArray path = request.split(' ').value(1);
                    if (onRequest)
                        onRequest(path);
                    const auto found = bodies.find(path);
                    const QByteArray body = found == bodies.end() ? QByteArray("missing") : found->second;
                    socket->write((found == bodies.end() ? "HTTP/1.1 404 Not Found\r\n" : "HTTP/1.1 200 OK\r\n")
                                  + QByteArray("Content-Length: ") + QByteArray::number(body.size())
                                  + "\r\nConnection: close\r\n\r\n" + body);
                    // Closes only after the queued response has been written, which matches the
                    // Connection: close header.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
};

// An Ed25519 key pair for the tests: the updater is given the public half through pub(), and
// sign() makes the signatures that the feed carries.
struct TestKey {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    TestKey()
    {
        // sodium_init() returns 1 when the library is already initialised, as it is from the
        // second fixture on, so only a negative result is a failure.
        EXPECT_GE(sodium_init(), 0);
        // A fixed seed gives the same key pair in every run. The text is shorter than the array,
        // and the language fills the rest with zeros.
        const unsigned char seed[crypto_sign_SEEDBYTES] = "tavimo-update-test-key-seed-01";
        crypto_sign_seed_keypair(publicKey, secretKey, seed);
    }
    QByteArray sign(const QByteArray& data) const
    {
        // The buffer has its full size before the call, because libsodium writes through the raw
        // pointer. A detached Ed25519 signature always has this length, so the length output is
        // passed as null.
        QByteArray signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(data.constData()), data.size(), secretKey);
        return signature;
    }
    QByteArray pub() const { return QByteArray(reinterpret_cast<const char*>(publicKey), crypto_sign_PUBLICKEYBYTES); }
};

// Builds a feed with two items: the release under test, on no named channel, and a fixed
// 10.0.0-beta.1 on the beta channel. The beta is the higher version, so a check that ignored
// channels would pick it and fail the tests that expect the release.
QByteArray appcast(const QString& url, qint64 length, const QByteArray& signature, const QString& version = "9.0.0")
{
    QString enclosure = QStringLiteral("<enclosure url=\"%1\" length=\"%2\"").arg(url).arg(length);
    // An empty signature leaves the attribute out altogether, which is how a test makes an
    // unsigned item.
    if (!signature.isEmpty())
        enclosure += QStringLiteral(" orvel:edSignature=\"%1\"").arg(QString::fromLatin1(signature.toBase64()));
    // The enclosure comes in without its end; the "/>" after %2 closes it. The three values go in
    // through one arg() call, so a percent sign inside one of them is not taken for a place
    // marker.
    return QStringLiteral("<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:orvel=\"https://tavimo.com/xml/appcast\">"
                          "<channel><item><title>Tavimo %1</title><orvel:version>%1</orvel:version>%2/></item>"
                          "<item><title>beta</title><orvel:version>10.0.0-beta.1</orvel:version>"
                          "<orvel:channel>beta</orvel:channel><enclosure url=\"%3\" length=\"1\"/></item>"
                          "</channel></rss>")
        .arg(version, enclosure, url)
        .toUtf8();
}

// The updater's notices: their server ids as posted, and the titles the notification daemon
// received since the test began.
struct PostedNotices {
    std::vector<std::pair<QString, uint>> posted;  // identifier, server id
    // The daemon's call list is not cleared between tests. Its length at construction marks where
    // this test's own calls begin, and titles() starts reading there.
    qsizetype callsBefore = test::notifyCalls().size();
    // The slot holds this object's address, so the object must stay where it was built and must
    // disconnect before it goes: the notifier is shared and outlives it.
    QMetaObject::Connection connection = QObject::connect(
        &DesktopNotifications::shared(), &DesktopNotifications::posted,
        [this](const QString& identifier, uint id) { posted.emplace_back(identifier, id); });
    ~PostedNotices() { QObject::disconnect(connection); }
    std::optional<uint> last(const QString& identifier) const
    {
        // Searched from the newest back, since an identifier can be posted more than once and only
        // the latest server id belongs to the notice now shown.
        for (auto it = posted.rbegin(); it != posted.rend(); ++it)
            if (it->first == identifier)
                return it->second;
        return std::nullopt;
    }
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, timeout).
    QStringList titles() const
    {
        QStringList result;
        const QList<QVariantList> calls = test::notifyCalls();
        for (qsizetype i = callsBefore; i < calls.size(); ++i)
            result << calls[i].value(3).toString();
        return result;
    }
};

// Makes the mock daemon emit NotificationClosed for this notice, as if the user had dismissed it:
// reason 2 in the desktop notification specification. True means only that the daemon accepted the
// call; the signal reaches the program later, so callers wait for its effect.
bool closeNotice(uint id)
{
    QDBusMessage emit = QDBusMessage::createMethodCall(test::notificationService, test::notificationPath,
                                                       QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
    emit << test::notificationService << QStringLiteral("NotificationClosed") << QStringLiteral("uu")
         << QVariantList{QVariant::fromValue(id), QVariant::fromValue(2u)};
    return QDBusConnection::sessionBus().call(emit).type() == QDBusMessage::ReplyMessage;
}

// Each test gets its own install directory holding an "old" program and a signed-to-order package
// holding a "new" one, so reading bin/Tavimo tells whether an install took place. Time, user
// activity, quitting and launching are all replaced by members here. The tests move the clock and
// call evaluate() themselves.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isListening());
        // The answers read the user's channel: the stable one, where the feed's beta item is not.
        UserDefaults::standard().setString("preferredUpdateChannel", QStringLiteral("stable"));
        // The counter keeps the tests of one run apart; the removal below clears what an earlier
        // run may have left under the same number.
        root = test::scratchDir() + "/install-" + QString::number(++counter);
        QDir(root).removeRecursively();
        QDir().mkpath(root + "/bin");
        ASSERT_TRUE(test::writeFile(root + "/bin/Tavimo", "old"));
        // The package: a new bin/Tavimo.
        const QString content = test::scratchDir() + "/content-" + QString::number(counter);
        QDir().mkpath(content + "/bin");
        ASSERT_TRUE(test::writeFile(content + "/bin/Tavimo", "new"));
        int status = -1;
        const QString archive = content + ".tar.gz";
        // Packed from inside the content directory, so the archive's paths start at bin/, the same
        // layout as the install root.
        test::runProgram("tar", {"-czf", archive, "-C", content, "bin"}, &status);
        ASSERT_EQ(status, 0);
        package = test::readFile(archive);
        ASSERT_FALSE(package.isEmpty());
    }

    std::unique_ptr<SoftwareUpdater> makeUpdater()
    {
        SoftwareUpdaterConfiguration config;
        config.feedURL = QUrl(server.base() + "/appcast.xml");
        config.publicKey = key.pub();
        config.installRoot = root;
        config.currentVersion = "1.0.0";
        // Only counts. The test process lives on after the request, and the test itself calls
        // installStagedAndRelaunch() where the quitting program would.
        config.requestQuit = [this] { ++quitRequests; };
        // Records the program and reports success without starting anything.
        config.launch = [this](const QString& program, const QStringList&) {
            launched << program;
            return true;
        };
        // The updater keeps callbacks into this fixture, so it must not outlive the test that made
        // it. One object serves as both delegates.
        return std::make_unique<SoftwareUpdater>(config, &delegate, &delegate);
    }

    // Runs one scheduled check to its end, keeping the event loop going so that the loopback
    // server, in the same thread, can answer. A failed wait ends this helper only, not the test
    // that called it.
    void runCycle(SoftwareUpdater& updater)
    {
        bool done = false;
        QCoro::connect(updater.runCycle(UpdateCheckKind::scheduled), &updater, [&done] { done = true; });
        ASSERT_TRUE(test::waitUntil([&] { return done; }, 30s));
    }

    static inline int counter = 0;
    LoopbackServer server;
    TestKey key;
    QString root;
    QByteArray package;
    // A fake clock and an idle user; the program's answers over this coordinator, with the panel
    // shown.
    UpdateInstallCoordinator::Clock::time_point now{};
    UpdateInstallCoordinator coordinator{{[this] { return now; }, [] { return std::optional(std::chrono::milliseconds(1h)); }}};
    AppDelegate::UpdateAnswers delegate{coordinator, [] { return true; }};
    bool busy = false;
    // Reads busy at each call, so a test changes the program's activity by setting the flag, with
    // no need to start the coordinator again.
    std::function<UpdateInstallPolicy::Activity()> activity = [this] {
        UpdateInstallPolicy::Activity a;
        a.recordingInProgress = busy;
        return a;
    };
    int quitRequests = 0;
    QStringList launched;
};

} // namespace

TEST_F(UpdaterTest, SignedPackageIsInstalledOnceIdle)
{
    // The signature covers the bytes of the whole archive, and the length is its exact size: the
    // two things the updater checks.
    server.bodies["/appcast.xml"] = appcast(server.base() + "/pkg.tar.gz", package.size(), key.sign(package));
    server.bodies["/pkg.tar.gz"] = package;
    auto updater = makeUpdater();
    coordinator.start(updater.get(), activity);
    // The program's first minute: a scheduled check waits, and reads nothing.
    runCycle(*updater);
    EXPECT_TRUE(coordinator.backgroundCheckDeferred);
    EXPECT_EQ(server.requests, 0);
    // 61 seconds after start() at time zero, so the first quiet minute is over and the same check
    // now goes through to staging.
    now += 61s;
    runCycle(*updater);

    ASSERT_TRUE(updater->stagedUpdate());
    EXPECT_EQ(updater->stagedUpdate()->version, "9.0.0");  // the beta item is not on our channel
    ASSERT_TRUE(coordinator.pendingInstall());
    // Busy a moment: not idle for the minute after it.
    busy = true;
    // The coordinator learns of activity only when it evaluates, so this call is what restarts the
    // quiet minute, at 61 s. At 120 s only 59 quiet seconds have passed and nothing happens; at
    // 122 s it is 61, and the quit is requested.
    coordinator.evaluate();
    busy = false;
    now += 59s;
    coordinator.evaluate();
    EXPECT_EQ(quitRequests, 0);
    now += 2s;
    coordinator.evaluate();
    EXPECT_EQ(quitRequests, 1);
    coordinator.evaluate();  // requested once only
    EXPECT_EQ(quitRequests, 1);

    ASSERT_TRUE(updater->isInstallRequested());
    // Puts the staged tree in place of the root, keeps the old one beside it as ".previous", and
    // launches the program from the unchanged path.
    ASSERT_TRUE(updater->installStagedAndRelaunch());
    EXPECT_EQ(test::readFile(root + "/bin/Tavimo"), "new");
    EXPECT_EQ(test::readFile(root + ".previous/bin/Tavimo"), "old");
    EXPECT_EQ(launched, QStringList{root + "/bin/Tavimo"});
    // The panel's state goes across the relaunch.
    EXPECT_EQ(UpdateInstallCoordinator::consumeRelaunchPanelFlag(), std::optional(true));
}

TEST_F(UpdaterTest, TamperedOrUnsignedPackagesAreRefused)
{
    QByteArray changed = package;
    // Flips a single bit. The size stays as declared, so the length check passes and only the
    // signature can refuse this package.
    changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x01);
    struct Case {
        const char* name;
        QByteArray served;
        qint64 length;
        QByteArray signature;
    };
    const Case cases[] = {
        {"changed byte", changed, package.size(), key.sign(package)},
        {"wrong length", package, package.size() + 1, key.sign(package)},
        {"no signature", package, package.size(), {}},
        {"another key's signature", package, package.size(), [] {
             // A signature of the right size from a freshly made key pair, so it cannot be turned
             // down for its form alone and has to fail against the configured public key.
             unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
             crypto_sign_keypair(pk, sk);
             QByteArray s(crypto_sign_BYTES, '\0');
             crypto_sign_detached(reinterpret_cast<unsigned char*>(s.data()), nullptr, nullptr, 0, sk);
             return s;
         }()},
    };
    now += 61s;  // past the program's first minute: the scheduled checks run
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.bodies["/appcast.xml"] = appcast(server.base() + "/pkg.tar.gz", c.length, c.signature);
        server.bodies["/pkg.tar.gz"] = c.served;
        // A new updater for each case, so that one case's refusal or staged files cannot pass for
        // the next one's.
        auto updater = makeUpdater();
        QStringList refusals;
        QObject::connect(updater.get(), &SoftwareUpdater::packageRefused, [&](const QString& r) { refusals << r; });
        runCycle(*updater);
        EXPECT_EQ(refusals.size(), 1);
        EXPECT_FALSE(updater->stagedUpdate());
        EXPECT_FALSE(QFileInfo::exists(updater->stagingPath()));
        // With nothing staged the install must report failure and leave the installed program as
        // it was.
        EXPECT_FALSE(updater->installStagedAndRelaunch());
        EXPECT_EQ(test::readFile(root + "/bin/Tavimo"), "old");
    }
    EXPECT_FALSE(coordinator.pendingInstall());
    EXPECT_TRUE(launched.isEmpty());
    EXPECT_EQ(quitRequests, 0);
}

// The status a user's check shows, through the updater against the feed: checking while the feed
// is read; up to date when it offers nothing newer, and idle again four seconds later, never
// sooner, unless a newer check took over; available when it offers an update; idle at the end of
// a cycle that failed.
TEST_F(UpdaterTest, TheCheckStatusFollowsEachCheck)
{
    using S = UpdateCheckStatus;
    auto updater = makeUpdater();
    PostedNotices notices;
    CheckForUpdatesViewModel model(updater.get());
    delegate.setViewModel(&model);
    EXPECT_EQ(model.canCheckForUpdates(), updater->canCheckForUpdates());
    EXPECT_EQ(model.automaticallyChecksForUpdates(), updater->automaticallyChecksForUpdates());
    EXPECT_EQ(model.automaticallyDownloadsUpdates(), updater->automaticallyDownloadsUpdates());

    std::vector<S> seen;
    std::vector<qint64> at;
    // Which changes were made inside the fade (the views animate those, and only those).
    std::vector<bool> faded;
    QElapsedTimer clock;
    clock.start();
    // Notes every status change with its time and whether it was animated, so that the order, the
    // four-second wait and the fade can be checked afterwards.
    QObject::connect(&model, &CheckForUpdatesViewModel::updateCheckStatusChanged, [&] {
        seen.push_back(model.updateCheckStatus());
        at.push_back(clock.elapsed());
        const OrvelAnimation* a = model.statusAnimation();
        faded.push_back(a == &OrvelAnimations::fade());
        if (a)
            EXPECT_EQ(a->durationMs, 200);
    });
    // The status can change before the cycle is over. Waiting for canCheckForUpdates() as well
    // makes sure that the next check can start at once.
    const auto settled = [&](S status) {
        return test::waitUntil([&] { return model.updateCheckStatus() == status && updater->canCheckForUpdates(); }, 30s);
    };

    // The feed's release equals the running version, 1.0.0, so it is not newer, and the beta item
    // is off the stable channel.
    const QByteArray nothingNewer = appcast(server.base() + "/pkg.tar.gz", package.size(), key.sign(package), "1.0.0");
    server.bodies["/appcast.xml"] = nothingNewer;
    model.checkForUpdates();
    // Checked without running the event loop in between: the status must change within the call
    // itself, not when the feed answers.
    EXPECT_EQ(model.updateCheckStatus(), S::checking);
    ASSERT_TRUE(settled(S::idle));
    ASSERT_EQ(seen, (std::vector<S>{S::checking, S::upToDate, S::idle}));
    // The user asked: the answer shows in a notice.
    ASSERT_TRUE(test::waitUntil([&] { return notices.last(SoftwareUpdater::upToDateNoticeIdentifier).has_value(); }));
    EXPECT_EQ(notices.titles(), QStringList{QString::fromUtf8("1.0.0 \u00b7 up to date")});
    EXPECT_EQ(faded, (std::vector<bool>{false, false, true})) << "only the return to idle fades";
    // Entry 1 is the change to up to date, entry 2 the return to idle. Only a lower limit is
    // tested, since a slow machine may fire the timer late.
    EXPECT_GE(at[2] - at[1], 4000) << "up to date went back to idle early";

    // Up to date, then a check that finds an update within the four seconds: its status stays.
    seen.clear();
    // After clearing, entry 1 is again the time of up to date, now for the second check. The list
    // of fades is not cleared; from here on only its last entry is read.
    at.clear();
    model.checkForUpdates();
    ASSERT_TRUE(settled(S::upToDate));
    server.bodies["/appcast.xml"] = appcast(server.base() + "/pkg.tar.gz", package.size(), key.sign(package));
    server.bodies["/pkg.tar.gz"] = package;
    // Starts while the four-second timer of the check before is still running.
    model.checkForUpdates();
    ASSERT_TRUE(settled(S::updateAvailable));
    ASSERT_TRUE(test::waitUntil([&] { return notices.last(SoftwareUpdater::updateNoticeIdentifier).has_value(); }));
    EXPECT_EQ(notices.titles().last(), "Tavimo 9.0.0");
    const qint64 upToDateAt = at[1];
    // Waits a second past the moment when the older timer was due, so a reset by it would have
    // shown by now.
    ASSERT_TRUE(test::waitUntil([&] { return clock.elapsed() > upToDateAt + 5000; }, 30s));
    EXPECT_EQ(model.updateCheckStatus(), S::updateAvailable) << "the earlier check's timer reset a newer status";

    // A feed that cannot be read: idle once the cycle ends.
    server.bodies.erase("/appcast.xml");
    // With the feed's body gone the server answers 404, which makes the cycle fail.
    model.checkForUpdates();
    EXPECT_EQ(model.updateCheckStatus(), S::checking);
    ASSERT_TRUE(settled(S::idle));
    EXPECT_EQ(seen.back(), S::idle);
    EXPECT_TRUE(faded.back()) << "a failed check goes back to idle inside the fade";
    // The model is local and is destroyed before the fixture's delegate, which must not keep a
    // pointer to it.
    delegate.setViewModel(nullptr);
}

// Automatic downloads off: a scheduled check that finds an update while the program is not yet
// idle holds it back; the first idle evaluation offers it in a notice, through a user's check,
// and downloads nothing; a dismissed notice ends the offer; a click on the notice takes the
// update, which then waits for the idle install like any other.
TEST_F(UpdaterTest, AnUpdateWithoutAutomaticDownloadsIsOfferedWhenIdleAndTakenFromItsNotice)
{
    server.bodies["/appcast.xml"] = appcast(server.base() + "/pkg.tar.gz", package.size(), key.sign(package));
    server.bodies["/pkg.tar.gz"] = package;
    auto updater = makeUpdater();
    updater->setAutomaticallyDownloadsUpdates(false);
    coordinator.start(updater.get(), activity);
    PostedNotices notices;

    // Idle when the check begins; a recording starts while the feed is read.
    now += 61s;
    // Turns busy on before the feed's body is sent, so the program is already recording when the
    // updater learns of the update. Once set, the flag stays set for later requests.
    server.onRequest = [this](const QByteArray& path) { busy = busy || path == "/appcast.xml"; };
    runCycle(*updater);
    // Without this the later checks, which read the same feed, would make the program busy again.
    server.onRequest = nullptr;
    busy = false;
    EXPECT_TRUE(coordinator.alertDeferred);
    EXPECT_FALSE(updater->offeredUpdate());
    EXPECT_EQ(server.requests, 1) << "only the feed was read";

    // Waits for the end of the cycle as well as for the offer, so the request count below is final
    // and a new check can start.
    const auto offered = [&] {
        return test::waitUntil([&] { return updater->offeredUpdate() && updater->canCheckForUpdates(); }, 30s);
    };
    now += 61s;
    // A quiet minute has passed, so the held-back offer is made through a new check. That reads
    // the feed a second time, hence two requests in all and none for the package.
    coordinator.evaluate();
    EXPECT_FALSE(coordinator.alertDeferred);
    ASSERT_TRUE(offered());
    EXPECT_EQ(updater->offeredUpdate()->version, "9.0.0");
    ASSERT_TRUE(test::waitUntil([&] { return notices.last(SoftwareUpdater::updateNoticeIdentifier).has_value(); }));
    EXPECT_EQ(notices.titles(), QStringList{"Tavimo 9.0.0"});
    EXPECT_EQ(server.requests, 2) << "the offer downloads nothing";
    EXPECT_FALSE(updater->stagedUpdate());

    ASSERT_TRUE(closeNotice(*notices.last(SoftwareUpdater::updateNoticeIdentifier)));
    ASSERT_TRUE(test::waitUntil([&] { return !updater->offeredUpdate(); }));

    // Forgets the closed notice; otherwise the wait below would be met at once by its old id, and
    // the click would go to a notice that is gone.
    notices.posted.clear();
    updater->checkForUpdates();
    ASSERT_TRUE(offered());
    ASSERT_TRUE(test::waitUntil([&] { return notices.last(SoftwareUpdater::updateNoticeIdentifier).has_value(); }));
    // "default" is the action that the notification specification gives to a click on the notice
    // itself.
    ASSERT_TRUE(test::invokeNotificationAction(*notices.last(SoftwareUpdater::updateNoticeIdentifier), "default"));
    // Taking the offer downloads, checks and stages the package, then hands it to the coordinator;
    // the offer is gone once that is done.
    ASSERT_TRUE(test::waitUntil([&] { return coordinator.pendingInstall().has_value() && updater->canCheckForUpdates(); }, 30s));
    ASSERT_TRUE(updater->stagedUpdate());
    EXPECT_EQ(updater->stagedUpdate()->version, "9.0.0");
    EXPECT_FALSE(updater->offeredUpdate());
    now += 61s;
    coordinator.evaluate();
    EXPECT_EQ(quitRequests, 1);
}

// Plain http is allowed only for loopback addresses, over IPv4 or IPv6; other hosts need https,
// and a file URL is refused.
TEST(UpdateSources, OnlyHttpsOrLoopback)
{
    EXPECT_TRUE(SoftwareUpdater::isAllowedURL(QUrl("https://updates.tavimo.com/appcast.xml")));
    EXPECT_TRUE(SoftwareUpdater::isAllowedURL(QUrl("http://127.0.0.1:8080/appcast.xml")));
    EXPECT_TRUE(SoftwareUpdater::isAllowedURL(QUrl("http://[::1]/a")));
    EXPECT_FALSE(SoftwareUpdater::isAllowedURL(QUrl("http://updates.tavimo.com/appcast.xml")));
    // The host here only begins with the loopback address, so the whole host has to be compared,
    // not its start.
    EXPECT_FALSE(SoftwareUpdater::isAllowedURL(QUrl("http://127.0.0.1.evil.example/a")));
    EXPECT_FALSE(SoftwareUpdater::isAllowedURL(QUrl("file:///tmp/pkg")));
}

TEST(Appcast, NewestAllowedReleaseWins)
{
    // Parts compare as numbers: 9 comes before 10, though as text "1.2.10" would sort first. The
    // same holds inside a beta suffix, a beta comes before its release, and a missing part counts
    // as zero.
    EXPECT_LT(Appcast::compareVersions("1.2.9", "1.2.10"), 0);
    EXPECT_LT(Appcast::compareVersions("1.3.0-beta.2", "1.3.0"), 0);
    EXPECT_LT(Appcast::compareVersions("1.3.0-beta.2", "1.3.0-beta.10"), 0);
    EXPECT_EQ(Appcast::compareVersions("1.3", "1.3.0"), 0);

    // The signature here is three arbitrary bytes: parsing only reads the attribute, and checking
    // it is left to the updater.
    const auto items = Appcast::parse(appcast("https://x/p", 5, "sig", "1.5.0"));
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    // With no channels allowed only the item without a channel counts. Adding beta makes both
    // eligible, and 10.0.0-beta.1 beats 1.5.0.
    EXPECT_EQ(Appcast::bestUpdate(*items, "1.0.0", {})->version, "1.5.0");
    EXPECT_EQ(Appcast::bestUpdate(*items, "1.0.0", {"beta"})->version, "10.0.0-beta.1");
    // An equal version is not an update, so a program that is already on 1.5.0 is offered nothing.
    EXPECT_FALSE(Appcast::bestUpdate(*items, "1.5.0", {}));
    EXPECT_FALSE(Appcast::parse("<html>not a feed</html>"));
}
