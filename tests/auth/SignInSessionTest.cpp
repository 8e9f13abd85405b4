// The signed-in session against real peers: the authorization server, the hosting fixture, the
// private keyring and the xdg-open shim that plays the browser. Time is a fake clock; waits are
// recorded and either pass at once or park until the test releases them.

#include "AuthPeers.h"
#include "TestSupport.h"

#include "auth/TavimoAuthManager.h"
#include "core/SettingsManager.h"
#include "platform/AwaitCallback.h"
#include "service/TavimoAPIClient.h"
#include "telemetry/TelemetryService.h"

#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

using namespace orvel;
using json = nlohmann::json;

namespace {

// Contains both required scopes, so a grant or a stored item with this text passes the scope
// checks.
const QString fullScope = QStringLiteral("media:read media:upload project:write all:delegate_to_contact_permissions");

// The clock moves only when a test changes it, and a wait takes no real time. Waiting does not
// advance the clock either, so a test that needs both has to do both.
struct FakeTime {
    double now = 1'800'000'000;
    bool parkWaits = true;  // the sign-in watchdog must not fire by itself
    // The length of each requested wait in seconds, in order, whether it was parked or passed at
    // once.
    std::vector<double> waits;
    // One resume callback for each wait still being held.
    std::vector<std::function<void()>> parked;

    // Takes a pointer, which is copied into the coroutine's frame, so the FakeTime has to outlive
    // every wait begun on it.
    static QCoro::Task<> sleep(FakeTime* time, double seconds)
    {
        // Recorded before the mode is looked at, so retry schedules can be checked even when waits
        // pass at once.
        time->waits.push_back(seconds);
        if (!time->parkWaits)
            co_return;
        // Named: GCC 12 destroys a capturing lambda made inside co_await twice.
        AwaitDone parking([time](std::function<void()> done) { time->parked.push_back(std::move(done)); });
        // Suspends here until releaseWaits calls the stored callback.
        co_await parking;
    }
    void releaseWaits()
    {
        // The list is emptied before the callbacks run. A resumed coroutine may sleep again at
        // once and add to the list, which would upset a loop running over it; such a new wait
        // stays parked for the next release.
        for (auto& done : std::exchange(parked, {}))
            done();
    }
};

// The two servers are shared by the whole suite because they are separate processes, while the
// clock, the managers and the keyring service name are new for each test. SetUp puts the shared
// parts back to a known state, and TearDown waits until nothing started by the test is still
// running.
class SignInSession : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The shared client's own requests (usage, default folder) carry a fixed token here.
        TavimoAPIClient::shared().authTokenProvider = []() -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(QString::fromLatin1("fixture-token"));
        };
        // The fixture comes first because the authorization server is given its address at start;
        // the teardown deletes them in the opposite order.
        s_fixture = new test::HostingFixture;
        s_auth = new test::AuthServerPeer(*s_fixture);
        // The shim plays the browser: first on PATH.
        qputenv("PATH", (test::sourceDir() + QStringLiteral("/tests/servers:")).toUtf8() + qgetenv("PATH"));
    }
    static void TearDownTestSuite()
    {
        delete s_auth;
        delete s_fixture;
    }

    void SetUp() override
    {
        // A fatal failure here makes googletest skip the test body, so a server that did not start
        // is reported once with its own error text.
        ASSERT_TRUE(s_fixture->isRunning()) << s_fixture->errorText().toStdString();
        ASSERT_TRUE(s_auth->isRunning()) << s_auth->errorText().toStdString();
        s_fixture->reset();
        s_fixture->becomeServiceHosts();
        s_auth->becomeWebAppHost();
        // The server process outlives a single test, so scripted codes and replies, the lifetime,
        // the scope and a held reply are all put back. Leftovers would be consumed by the next
        // test's requests.
        s_auth->control({{"code", json::array()}, {"expiresIn", 3600}, {"scope", nullptr}, {"hold", false},
                         {"replies", json::array()}, {"clearLog", true}});
        qputenv("ORVEL_TEST_BROWSER", "approve");
        qputenv("ORVEL_TEST_BROWSER_LOG", browserLog.toUtf8());
        // The log is checked for the address opened by this test, so an earlier one must not
        // remain.
        QFile::remove(browserLog);
        // The settings are one shared object, and a folder chosen in an earlier test would still
        // be there.
        SettingsManager::shared().setIsProjectManuallySelected(false);
        SettingsManager::shared().setDefaultProjectHashedId(std::nullopt);
    }
    void TearDown() override
    {
        // Ends the session first, so that the work released below does not carry on for a
        // signed-in user.
        manager->signOut();
        // Let everything the manager started end before it goes.
        time.parkWaits = false;
        // The mode was switched just before this, so a coroutine that sleeps again after its
        // release passes straight through instead of parking for good.
        time.releaseWaits();
        // A request whose reply is still held would otherwise count as pending until the wait
        // below times out.
        s_auth->control({{"hold", false}});
        // Background coroutines use callbacks that point into this object, so none may be left to
        // resume after it is destroyed.
        ASSERT_TRUE(test::waitUntil([&] { return manager->pendingBackgroundWork() == 0; }, std::chrono::seconds(30)));
    }

    AuthServices services()
    {
        AuthServices s;
        // Reads the clock at each call, so moving time.now affects a manager that already exists.
        s.now = [this] { return time.now; };
        s.sleep = [this](double seconds) { return FakeTime::sleep(&time, seconds); };
        s.reportWarning = [this](const QString& message, const json& extras) { reports.emplace_back(message, extras); };
        // Category and message are joined here, which is why the expected lines begin with "Auth:
        // ".
        s.log = [this](const QString& category, const QString& message) { logLines << category + ": " + message; };
        s.trackAccountCompleted = [this](AuthOutcome outcome) { tracked.push_back(outcome); };
        return s;
    }
    std::unique_ptr<TavimoAuthManager> makeManager()
    {
        TavimoAuthManager::Dependencies deps;
        deps.services = services();
        // A plain pointer: the test keeps ownership, and the OAuthManager has to live longer than
        // the manager using it.
        deps.oauth = oauth.get();
        deps.keychainService = keychainService;
        return std::make_unique<TavimoAuthManager>(std::move(deps));
    }

    // The manager's keyring writes and deletions finish later than the calls that start them, so a
    // test calls this before it looks into the keyring.
    void settleKeychain()
    {
        ASSERT_TRUE(test::waitUntil([&] { return manager->pendingKeychainOperations() == 0; }, std::chrono::seconds(20)));
    }
    QByteArray keyringItems()
    {
        return test::runProgram("sh", {"-c", "secret-tool search --all server \"$1\" 2>&1", "sh", keychainService});
    }
    // Signed in with stored tokens of the given lifetime (through the keyring, as at launch).
    void restoreWith(double lifetime, const QString& refreshToken = QStringLiteral("stored-refresh"))
    {
        // Stored through the manager's own keychain, so both sides use the same service name. The
        // lifetime counts from the fake clock, not from real time.
        ASSERT_TRUE(QCoro::waitFor(manager->keychain().storeTokens(
            {"stored-access", refreshToken, time.now + lifetime, "Bearer", fullScope})));
        // Leaves background loads running, so tests that script the fixture's replies first wait
        // for that work to end.
        QCoro::waitFor(manager->restoreSession());
        ASSERT_TRUE(manager->isAuthenticated());
    }
    // The body is JSON dumped to text, because a canned reply is sent as it stands. The refresh
    // token is derived from the access token, so "fresh" comes with "r-fresh".
    static json tokenReply(const QString& access, qint64 expiresIn = 3600, const QString& scope = fullScope)
    {
        return {{"status", 200},
                {"body", json{{"access_token", access.toStdString()}, {"refresh_token", "r-" + access.toStdString()},
                              {"token_type", "Bearer"}, {"expires_in", expiresIn}, {"scope", scope.toStdString()}}
                             .dump()}};
    }
    std::optional<QString> token()
    {
        // The result is either an optional token, empty when nobody is signed in, or a transient
        // error. This helper fails the test on the transient error; tests that expect one call
        // validAccessToken themselves.
        const AccessTokenResult result = QCoro::waitFor(manager->validAccessToken());
        EXPECT_TRUE(std::holds_alternative<std::optional<QString>>(result));
        return std::holds_alternative<std::optional<QString>>(result) ? std::get<std::optional<QString>>(result)
                                                                       : std::optional<QString>();
    }
    // Counts from the log clearing in SetUp. Code exchanges have another grant type and are not
    // included.
    int refreshRequests() { return s_auth->tokenRequests("refresh_token"); }

    static test::HostingFixture* s_fixture;
    static test::AuthServerPeer* s_auth;

    // The order of these members matters. The callbacks from services() write to the clock and the
    // lists, the OAuthManager uses those callbacks, and the manager uses both the OAuthManager and
    // the service name. Each is built after what it needs and destroyed before it.
    FakeTime time;
    std::vector<std::pair<QString, json>> reports;
    QStringList logLines;
    std::vector<AuthOutcome> tracked;
    // A random service name for each test, so a session stored by one test cannot be restored by
    // another.
    QString keychainService = QStringLiteral("com.tavimo.orvel.test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString browserLog = test::scratchDir() + QStringLiteral("/browser.log");
    std::unique_ptr<OAuthManager> oauth = std::make_unique<OAuthManager>(services());
    // Built with the test object, before SetUp runs and points the hosts at the servers.
    std::unique_ptr<TavimoAuthManager> manager = makeManager();
};

test::HostingFixture* SignInSession::s_fixture = nullptr;
test::AuthServerPeer* SignInSession::s_auth = nullptr;

TEST_F(SignInSession, BrowserSignInStoresTheTokensAndSignOutRemovesEveryItem)
{
    // These characters have a meaning in form data: left unescaped, the plus would turn into a
    // space and the ampersand would end the value, so the code would arrive as "c ". It has to
    // survive both the redirect and the token request.
    s_auth->control({{"code", {"c+&=/x"}}});
    s_fixture->reply("GET", "/modern/account", 200, {{"id", 1}, {"name", "Acme"}, {"player_color", "#112233"}});
    s_fixture->reply("GET", "/modern/contact", 200, {{"id", 5}, {"email", "a@b.c"}, {"first", "Ann"}});

    // Runs the event loop until the flow is over, including the browser shim's visit to the
    // listener.
    ASSERT_TRUE(QCoro::waitFor(manager->signIn())) << manager->authError().value_or("").toStdString();
    EXPECT_TRUE(manager->isAuthenticated());
    EXPECT_EQ(manager->lastAuthOutcome(), AuthOutcome::login);
    EXPECT_EQ(tracked, std::vector<AuthOutcome>{AuthOutcome::login});
    EXPECT_EQ(manager->accountName(), "Acme");
    EXPECT_EQ(SettingsManager::shared().accountBrandColorHex(), "#112233");
    EXPECT_EQ(manager->contactName(), "Ann");
    EXPECT_FALSE(oauth->isAuthenticating());
    ASSERT_TRUE(oauth->callbackServer());
    EXPECT_TRUE(oauth->callbackServer()->isListening());

    // The browser got the seven items in order; the server saw S256 and one redirect URI.
    const QByteArray opened = test::readFile(browserLog).trimmed();
    // Split by hand without decoding, so the check sees the order and escaping that the browser
    // was really given.
    const QByteArray query = opened.mid(opened.indexOf('?') + 1);
    QList<QByteArray> names;
    for (const QByteArray& item : query.split('&'))
        names << item.left(item.indexOf('='));
    EXPECT_EQ(names, (QList<QByteArray>{"client_id", "response_type", "redirect_uri", "scope", "state", "code_challenge",
                                        "code_challenge_method"}));
    // The colon may stand in a query either escaped or plain, so both forms are accepted; the
    // space must be %20 in either.
    EXPECT_TRUE(query.contains("scope=media%3Aread%20media%3Aupload") || query.contains("scope=media:read%20media:upload"));
    const json log = s_auth->log();
    QString redirect;
    // Starts false, so a log without any code exchange fails the check after the loop.
    bool exchangedWithS256 = false;
    for (const auto& entry : log) {
        if (entry["event"] == "redirect_check") {
            // The redirect address of the token request has to equal that of the authorization
            // request, or a server must refuse the code.
            EXPECT_TRUE(entry["same"].get<bool>());
            redirect = QString::fromStdString(entry["token"].get<std::string>());
        }
        if (entry["event"] == "code_exchanged") {
            exchangedWithS256 = entry["method"] == "S256";
            EXPECT_EQ(entry["code"], "c+&=/x");  // arrived intact
        }
        if (entry["event"] == "token") {
            // The token request carries no Authorization header; the proof key is what ties it to
            // the authorization request.
            EXPECT_TRUE(entry["authorization"].is_null());
        }
    }
    EXPECT_TRUE(exchangedWithS256);
    ASSERT_TRUE(redirect.startsWith("http://localhost:"));

    // The listener, on loopback only, stays until the next flow or a cancel stops it.
    const QString port = redirect.section(':', 2).section('/', 0, 0);
    EXPECT_FALSE(test::runProgram("ss", {"-Hltn", "sport = :" + port}).trimmed().isEmpty());
    oauth->cancel();
    EXPECT_TRUE(test::waitUntil([&] { return test::runProgram("ss", {"-Hltn", "sport = :" + port}).trimmed().isEmpty(); }));

    // The account request carried the new token.
    bool sawAccount = false;
    for (const auto& request : s_fixture->log()) {
        // Each account request overwrites the flag, so the last one in the log decides.
        if (request["path"] == "/modern/account")
            sawAccount = request["headers"]["Authorization"].get<std::string>().starts_with("Bearer ");
    }
    EXPECT_TRUE(sawAccount);

    settleKeychain();
    // Starts at -1, so a program that did not run cannot pass for success. With -e, jq exits with
    // 0 only when its result is neither false nor null, so 0 means the expiry is stored as a JSON
    // number.
    int status = -1;
    test::runProgram("sh", {"-c", "secret-tool lookup server \"$1\" user tavimo_oauth_tokens_v2 | jq -e '.expiresAt|type==\"number\"'",
                            "sh", keychainService}, &status);
    EXPECT_EQ(status, 0);

    manager->signOut();
    settleKeychain();
    // Checked after the deletions have settled; the account name and the last outcome are cleared
    // from memory too.
    EXPECT_TRUE(keyringItems().trimmed().isEmpty()) << keyringItems().constData();
    EXPECT_FALSE(manager->lastAuthOutcome());
    EXPECT_FALSE(manager->accountName());
}

// The program's own account manager signed in through the browser: from then on each telemetry
// event names the contact ("uid"), and after the sign-out none does. The shared service's sender
// stands in for the collector.
TEST_F(SignInSession, TheProgramsEventsNameTheSignedInContact)
{
    s_fixture->reply("GET", "/modern/account", 200, {{"id", 1}, {"name", "Acme"}});
    s_fixture->reply("GET", "/modern/contact", 200, {{"id", 987654}, {"email", "a@b.c"}, {"first", "Ann"}});
    // This is the shared manager, not the one the fixture owns, so TearDown does not sign it out.
    // The test has to do that itself.
    TavimoAuthManager& program = TavimoAuthManager::shared();
    TelemetryService& telemetry = TelemetryService::shared();
    std::vector<TelemetryParameters> sent;
    telemetry.sender = [&](const TelemetryParameters& p) { sent.push_back(p); };
    // Sends one event and reads its contact id. The list is emptied first, so the answer belongs
    // to this event; no value means the event has no "uid" at all.
    const auto uidOfNextEvent = [&]() -> std::optional<QString> {
        sent.clear();
        telemetry.trackInvite(TelemetryInviteEvent::failed);
        EXPECT_EQ(sent.size(), 1u);
        if (sent.empty() || !sent.back().count(QStringLiteral("uid")))
            return std::nullopt;
        return sent.back().at(QStringLiteral("uid"));
    };
    EXPECT_EQ(uidOfNextEvent(), std::nullopt) << "signed out, an event names a contact";

    ASSERT_TRUE(QCoro::waitFor(program.signIn())) << program.authError().value_or("").toStdString();
    // The sign-in can return before the contact is loaded, and until then there is no id to put on
    // an event.
    ASSERT_TRUE(test::waitUntil([&] { return program.contactId() == std::optional<qint64>(987654); }, std::chrono::seconds(30)));
    EXPECT_EQ(uidOfNextEvent(), std::optional<QString>(QStringLiteral("987654")));

    program.signOut();
    EXPECT_EQ(uidOfNextEvent(), std::nullopt) << "signed out, an event still names the contact";
    // The sender refers to local variables of this test, so it is taken away before they go out of
    // scope.
    telemetry.sender = nullptr;
    // Background work and keyring operations are counted separately, and both must end before the
    // next test uses the shared objects.
    ASSERT_TRUE(test::waitUntil([&] { return program.pendingBackgroundWork() == 0 && program.pendingKeychainOperations() == 0; },
                                std::chrono::seconds(30)));
}

TEST_F(SignInSession, BrowserOutcomesThatSignNobodyIn)
{
    qputenv("ORVEL_TEST_BROWSER", "deny");
    EXPECT_FALSE(QCoro::waitFor(manager->signIn()));
    EXPECT_FALSE(manager->authError());  // the user said no: nothing to show

    // The shim fails to open anything, which is an error worth showing, unlike the refusal above.
    // The flow must also leave no pending step and no open listener.
    qputenv("ORVEL_TEST_BROWSER", "none");
    EXPECT_FALSE(QCoro::waitFor(manager->signIn()));
    EXPECT_EQ(manager->authError(), AuthError::oauth(OAuthError::Kind::browserOpenFailed).errorDescription());
    EXPECT_FALSE(oauth->pendingBrowserStep());
    EXPECT_FALSE(oauth->callbackServer() && oauth->callbackServer()->isListening());

    // Nobody finishes in the browser: the watchdog ends the sign-in after 300 s.
    qputenv("ORVEL_TEST_BROWSER", "never");
    // Holds no value while the sign-in is still running, which tells "not finished" apart from
    // "finished with false".
    std::optional<bool> signedIn;
    // Starts the sign-in without waiting for it. The lambda captures nothing and takes its
    // pointers as arguments, because the lambda object is gone after this statement while the
    // coroutine goes on.
    [](TavimoAuthManager* m, std::optional<bool>* out) -> QCoro::Task<> { *out = co_await m->signIn(); }(manager.get(), &signedIn);
    ASSERT_TRUE(test::waitUntil([&] { return oauth->pendingBrowserStep().has_value(); }, std::chrono::seconds(10)));
    // The length asked for, not time that has passed: the wait is parked.
    EXPECT_EQ(time.waits.back(), 300.0);
    EXPECT_TRUE(oauth->isAuthenticating());
    // Lets the parked watchdog wait end, as if the 300 s were over.
    time.releaseWaits();
    ASSERT_TRUE(test::waitUntil([&] { return signedIn.has_value(); }));
    EXPECT_FALSE(*signedIn);
    EXPECT_EQ(manager->authError(), AuthError::oauth(OAuthError::Kind::callbackTimeout).errorDescription());
    EXPECT_FALSE(oauth->isAuthenticating());
    EXPECT_FALSE(oauth->callbackServer() && oauth->callbackServer()->isListening());
}

// A token reply that does not decode says what was wrong with it, and none of its text.
TEST_F(SignInSession, AnUndecodableTokenReplyIsReportedAsSuch)
{
    qputenv("ORVEL_TEST_BROWSER", "approve");
    // The reply has a success status but only one of the required keys, so it fails in decoding,
    // and the first missing key in order is refresh_token.
    s_auth->control({{"replies", json::array({{{"status", 200}, {"body", R"({"access_token":"leak-me"})"}}})}});
    EXPECT_FALSE(QCoro::waitFor(manager->signIn()));
    EXPECT_FALSE(manager->isAuthenticated());
    ASSERT_TRUE(manager->authError());
    EXPECT_EQ(*manager->authError(), QStringLiteral("The key \"refresh_token\" is missing."));
    // The access token in the broken reply must not reach the log either.
    for (const QString& line : logLines)
        EXPECT_FALSE(line.contains(QStringLiteral("leak-me"))) << line.toStdString();
}

// A token request that gets no reply at all ends the sign-in with the network layer's own words.
TEST_F(SignInSession, ACodeExchangeWithoutAReplyReportsTheNetworksOwnError)
{
    qputenv("ORVEL_TEST_BROWSER", "approve");
    // The network layer sends a request again once when its connection closes unanswered.
    const json drop{{"drop", true}};
    // The request and its one repeat use up two of the drops; the third keeps any further attempt
    // from meeting a real reply.
    s_auth->control({{"replies", json::array({drop, drop, drop})}});
    EXPECT_FALSE(QCoro::waitFor(manager->signIn()));
    EXPECT_FALSE(manager->isAuthenticated());
    EXPECT_FALSE(oauth->isAuthenticating());
    ASSERT_TRUE(manager->authError());
    EXPECT_FALSE(manager->authError()->isEmpty());
    // The message is shown without the prefixes the program puts before other failures, since no
    // server reply exists to describe.
    EXPECT_FALSE(manager->authError()->startsWith(QStringLiteral("Network error"))) << manager->authError()->toStdString();
    EXPECT_FALSE(manager->authError()->startsWith(QStringLiteral("Token exchange failed"))) << manager->authError()->toStdString();
}

TEST_F(SignInSession, SignUpWaitsUntilCancelledAndAWrongScopeIsRefused)
{
    qputenv("ORVEL_TEST_BROWSER", "never");
    std::optional<bool> signedUp;
    // Started without waiting, in the same way as the sign-in with the watchdog, since sign-up
    // does not end until it is cancelled.
    [](TavimoAuthManager* m, std::optional<bool>* out) -> QCoro::Task<> { *out = co_await m->signUp(); }(manager.get(), &signedUp);
    ASSERT_TRUE(test::waitUntil([&] { return oauth->pendingBrowserStep().has_value(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(oauth->pendingBrowserStep()->isSignup);
    EXPECT_TRUE(oauth->pendingBrowserStep()->url.path().endsWith("/registration/new"));
    EXPECT_TRUE(time.waits.empty());  // no watchdog
    // Cancelling ends the waiting coroutine. A cancelled sign-up gives false without an error
    // text, and state, verifier and browser step are cleared so that none can match a later
    // callback.
    oauth->cancel();
    oauth->setIsAuthenticating(false);
    ASSERT_TRUE(test::waitUntil([&] { return signedUp.has_value(); }));
    EXPECT_FALSE(*signedUp);
    EXPECT_FALSE(manager->authError());
    EXPECT_FALSE(oauth->currentState() || oauth->currentVerifier() || oauth->pendingBrowserStep());

    qputenv("ORVEL_TEST_BROWSER", "approve");
    // The server grants less than was asked for, with both required scopes missing. The flow
    // itself succeeds, and the refusal comes from the scope check afterwards.
    s_auth->control({{"scope", "media:read"}});
    EXPECT_FALSE(QCoro::waitFor(manager->signUp()));
    EXPECT_EQ(manager->authError(), QLatin1String(TavimoAuthManager::missingPermissionsText));
    EXPECT_EQ(manager->lastAuthOutcome(), AuthOutcome::signup);  // kept although refused
    EXPECT_FALSE(manager->isAuthenticated());
    // One report in total, so the cancelled attempt before it reported nothing.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].second["source"], "oauth_grant");
    settleKeychain();
    // Refused tokens must not be left in the keyring, where the next launch would find them.
    EXPECT_TRUE(keyringItems().trimmed().isEmpty());
}

TEST_F(SignInSession, RefreshStartsAtThreeHundredSecondsBeforeExpiry)
{
    // 301 s is one second more than the limit, so the stored token is handed out and no request is
    // made.
    restoreWith(301);
    EXPECT_TRUE(manager->refreshTimer().isActive());
    EXPECT_EQ(token(), "stored-access");
    EXPECT_EQ(refreshRequests(), 0);

    s_auth->control({{"replies", {tokenReply("fresh")}}});
    time.now += 1;  // exactly 300 s left: refreshed
    EXPECT_EQ(token(), "fresh");
    EXPECT_EQ(refreshRequests(), 1);
    settleKeychain();
    // The refreshed tokens also replace the stored ones; with rotating refresh tokens the old pair
    // would be useless at the next launch.
    EXPECT_EQ(QCoro::waitFor(manager->keychain().loadStoredTokens())->accessToken, "fresh");
}

TEST_F(SignInSession, TransientFailureSpacesRefreshesWhileTheTokenIsValid)
{
    // Two scripted failures: the 500 answers the refresh begun by the restore, and the 503 the
    // attempt made 60 s later.
    s_auth->control({{"replies", {{{"status", 500}, {"body", "busy"}}, {{"status", 503}, {"body", "busy"}}}}});
    restoreWith(100);  // expiring at once: the restore starts a refresh
    ASSERT_TRUE(test::waitUntil([&] { return manager->lastTransientRefreshFailure().has_value(); }, std::chrono::seconds(10)))
        << logLines.join(QLatin1Char('\n')).toStdString() << s_auth->log().dump();
    EXPECT_TRUE(logLines.contains("Auth: refresh failed class=rejected_500 outcome=keep_session")) << logLines.join('\n').toStdString();
    // Taken as the base for the counts below, which then show only the requests that the token
    // calls cause.
    const int after = refreshRequests();

    // 59 s after the failure the token has 41 s left. It is handed out as it is, and no new
    // request goes out yet.
    time.now += 59;
    EXPECT_EQ(token(), "stored-access");
    EXPECT_EQ(refreshRequests(), after);
    time.now += 1;  // 60 s after the failure: tried again, fails again, token still valid
    EXPECT_EQ(token(), "stored-access");
    EXPECT_EQ(refreshRequests(), after + 1);

    // Once expired, a transient failure leaves nothing to hand out.
    time.now += 100;
    // By now 160 s have passed on a token that had 100 s, so there is no valid token to fall back
    // on when this attempt fails.
    s_auth->control({{"replies", {{{"status", 502}, {"body", "busy"}}}}});
    const AccessTokenResult result = QCoro::waitFor(manager->validAccessToken());
    // A transient error and not an empty token: the caller can tell "try again later" from "signed
    // out", and the session stays.
    ASSERT_TRUE(std::holds_alternative<TransientAuthError>(result));
    EXPECT_TRUE(std::get<TransientAuthError>(result).errorDescription().startsWith("Couldn't refresh the Tavimo sign-in right now: "));
    EXPECT_TRUE(manager->isAuthenticated());
}

TEST_F(SignInSession, ShortLivedTokensAreNotRefreshedInALoop)
{
    restoreWith(3600);
    // Both tokens live 120 s, which is below the 300 s limit from the start. By that limit alone
    // each call would refresh again.
    s_auth->control({{"replies", {tokenReply("short", 120), tokenReply("again", 120)}}});
    // Leaves exactly 300 s, the point at which a refresh is due.
    time.now += 3600 - 300;
    EXPECT_EQ(token(), "short");
    // Real time here, so that a refresh wrongly started by the timer has a chance to show up in
    // the count.
    test::processEvents(std::chrono::milliseconds(200));
    EXPECT_EQ(refreshRequests(), 1);  // no immediate second refresh of a 120 s token
    EXPECT_TRUE(manager->refreshTimer().isActive());
    EXPECT_EQ(token(), "short");
    // 30 s after the first refresh the token has 90 s left, and the next refresh is allowed.
    time.now += 30;
    EXPECT_EQ(token(), "again");
    EXPECT_EQ(refreshRequests(), 2);
}

TEST_F(SignInSession, ConcurrentCallersShareOneRefresh)
{
    restoreWith(3600);
    time.now += 3600 - 10;
    // With replies held, the first refresh is still under way when the second caller asks.
    s_auth->control({{"hold", true}, {"replies", {tokenReply("shared")}}});
    std::optional<AccessTokenResult> first, second;
    // Captures nothing and gets its arguments by value, so each coroutine keeps its own output
    // pointer.
    auto ask = [](TavimoAuthManager* m, std::optional<AccessTokenResult>* out) -> QCoro::Task<> {
        *out = co_await m->validAccessToken();
    };
    ask(manager.get(), &first);
    ask(manager.get(), &second);
    // The server logs a request before it answers, so the count reaches one while both callers are
    // still waiting.
    ASSERT_TRUE(test::waitUntil([&] { return refreshRequests() == 1; }, std::chrono::seconds(10)));
    s_auth->control({{"hold", false}});
    ASSERT_TRUE(test::waitUntil([&] { return first && second; }, std::chrono::seconds(10)));
    EXPECT_EQ(std::get<std::optional<QString>>(*first), "shared");
    EXPECT_EQ(std::get<std::optional<QString>>(*second), "shared");
    // Counted again after both have their answer, since a second refresh could also have started
    // after the first ended.
    EXPECT_EQ(refreshRequests(), 1);
}

TEST_F(SignInSession, RevokedRefreshTokenSignsOut)
{
    ASSERT_TRUE(QCoro::waitFor(manager->signIn()));
    // The server itself now refuses the refresh token, so the whole path from the reply to the
    // sign-out is exercised.
    s_auth->control({{"revokeAll", true}});
    // The access token had 3600 s, so it is expired and a refresh cannot be avoided.
    time.now += 3600;
    // An empty token and no transient error: invalid_grant with status 400 is a terminal failure.
    EXPECT_EQ(token(), std::nullopt);
    EXPECT_FALSE(manager->isAuthenticated());
    EXPECT_TRUE(logLines.contains("Auth: refresh failed class=rejected_400 outcome=logout")) << logLines.join('\n').toStdString();
    settleKeychain();
    EXPECT_TRUE(keyringItems().trimmed().isEmpty());
}

TEST_F(SignInSession, RefreshEndingAfterSignOutIsDroppedAsCancelled)
{
    restoreWith(3600);
    // 10 s are left, so the next token call starts a refresh, which the server then holds.
    time.now += 3600 - 10;
    s_auth->control({{"hold", true}, {"replies", {tokenReply("late")}}});
    std::optional<AccessTokenResult> result;
    [](TavimoAuthManager* m, std::optional<AccessTokenResult>* out) -> QCoro::Task<> {
        *out = co_await m->validAccessToken();
    }(manager.get(), &result);
    ASSERT_TRUE(test::waitUntil([&] { return refreshRequests() == 1; }, std::chrono::seconds(10)));
    // Signs out while the reply is outstanding. The reply released afterwards is a valid one, and
    // its token must be neither cached nor stored.
    manager->signOut();
    s_auth->control({{"hold", false}});
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }, std::chrono::seconds(10)));
    // The waiting caller is told that there is no token, not that it should try again.
    EXPECT_EQ(std::get<std::optional<QString>>(*result), std::nullopt);
    EXPECT_EQ(token(), std::nullopt);
    EXPECT_FALSE(manager->cachedTokens());
    settleKeychain();
    EXPECT_TRUE(keyringItems().trimmed().isEmpty());
    // The cancelled refresh still ends through the failure handling, as a cancellation.
    EXPECT_TRUE(logLines.contains("Auth: refresh failed class=CancellationError outcome=keep_session"))
        << logLines.join('\n').toStdString();
    EXPECT_FALSE(manager->isAuthenticated());
}

TEST_F(SignInSession, AccountLoaderRetriesOnTheScheduleAndReports)
{
    // Waits pass at once, so the retries run through while their lengths are still recorded.
    time.parkWaits = false;
    restoreWith(3600);
    // The restore loads the account in the background. If it were still running, it could take the
    // replies scripted below and add its own waits and reports.
    ASSERT_TRUE(test::waitUntil([&] { return manager->pendingBackgroundWork() == 0; }, std::chrono::seconds(10)));
    s_fixture->reset();
    reports.clear();
    time.waits.clear();

    // One reply for each of three attempts, with different bodies to show which attempt gets
    // reported.
    s_fixture->script("GET", "/modern/account", json::array({{{"status", 503}, {"body", "a"}}, {{"status", 503}, {"body", "b"}},
                                                             {{"status", 503}, {"body", "c"}}}));
    QCoro::waitFor(manager->fetchAccountInfo());
    // Three attempts have two gaps, 2 s and then 10 s. The single report carries "c", the body of
    // the last attempt.
    EXPECT_EQ(time.waits, (std::vector<double>{2, 10}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].second, (json{{"endpoint", "/modern/account"}, {"status", 503}, {"detail", "c"}}));

    reports.clear();
    s_fixture->reply("GET", "/modern/account", 404, "gone");
    QCoro::waitFor(manager->fetchAccountInfo());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].second["status"], 404);

    // An undecodable account: retried, then reported with its length, never its content.
    reports.clear();
    // Valid JSON, but not a complete account, so the request succeeds and the decoding fails. The
    // report therefore has status 200.
    s_fixture->script("GET", "/modern/account", json::array({{{"status", 200}, {"body", {{"name", "secret-name"}}}},
                                                             {{"status", 200}, {"body", {{"name", "secret-name"}}}},
                                                             {{"status", 200}, {"body", {{"name", "secret-name"}}}}}));
    QCoro::waitFor(manager->fetchAccountInfo());
    ASSERT_EQ(reports.size(), 1u);
    const std::string detail = reports[0].second["detail"];
    EXPECT_TRUE(detail.starts_with("decode failure: ")) << detail;
    // The reply may hold personal data, so its text must stay out of the report.
    EXPECT_EQ(detail.find("secret-name"), std::string::npos) << detail;
    EXPECT_EQ(reports[0].second["status"], 200);

    // The contact loader never reports.
    reports.clear();
    // Fails as often as the account loader's replies did, so the silence is not due to a late
    // success.
    s_fixture->script("GET", "/modern/contact", json::array({{{"status", 500}}, {{"status", 500}}, {{"status", 500}}}));
    QCoro::waitFor(manager->fetchContactInfo());
    EXPECT_TRUE(reports.empty());
}

TEST_F(SignInSession, UsageLoaderHandlesRateLimitsAndSignedOut)
{
    time.parkWaits = false;
    restoreWith(3600);
    ASSERT_TRUE(test::waitUntil([&] { return manager->pendingBackgroundWork() == 0; }, std::chrono::seconds(10)));
    // The restore has already loaded the usage, which shows that the loader works before it is
    // made to fail.
    EXPECT_TRUE(manager->accountUsage().has_value());
    reports.clear();
    time.waits.clear();
    s_fixture->script("GET", "/modern/account_usage",
                      json::array({{{"status", 429}, {"headers", {{"Retry-After", "99"}}}},
                                   {{"status", 429}, {"headers", {{"Retry-After", "99"}}}},
                                   {{"status", 429}, {"headers", {{"Retry-After", "99"}}}}}));
    QCoro::waitFor(manager->refreshAccountUsage());
    // The waits keep to 2 s and 10 s although the server asks for 99 s.
    EXPECT_EQ(time.waits, (std::vector<double>{2, 10}));
    ASSERT_EQ(reports.size(), 1u);
    // For status 429 the detail is a fixed text, not the reply's body.
    EXPECT_EQ(reports[0].second, (json{{"endpoint", "/modern/account_usage"}, {"status", 429}, {"detail", "rate limited"}}));

    // Signing out unregisters the device by a request of its own, which may reach the server
    // later on a busy machine; only the usage endpoint's requests say whether usage was asked for.
    const auto usageRequests = [] {
        std::size_t n = 0;
        for (const auto& request : s_fixture->log())
            n += request["path"] == "/modern/account_usage";
        return n;
    };
    manager->signOut();
    // Taken after the sign-out, so the check compares only what the signed-out call adds.
    const auto requestsBefore = usageRequests();
    QCoro::waitFor(manager->refreshAccountUsage());
    // Without a session the loader ends without sending a request.
    EXPECT_EQ(usageRequests(), requestsBefore);
}

TEST_F(SignInSession, DefaultFolderIsTakenOnlyWhenItIsAPlainId)
{
    restoreWith(3600);  // takes the fixture's standing default folder on the way
    ASSERT_TRUE(test::waitUntil([&] { return manager->pendingBackgroundWork() == 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(SettingsManager::shared().defaultProjectHashedId(), "default1");
    // Cleared, so that a refused id shows as "no folder" and not as the earlier one still
    // standing.
    SettingsManager::shared().setDefaultProjectHashedId(std::nullopt);
    // An id with dots and a slash could change the path of an address it is put into, so it is not
    // stored.
    s_fixture->reply("GET", "/record/default_folder", 200, {{"hashed_id", "../x"}, {"name", "Evil"}});
    QCoro::waitFor(manager->resolveDefaultFolder());
    EXPECT_FALSE(SettingsManager::shared().defaultProjectHashedId());
    // Letters, digits, underscore and hyphen are accepted, and the folder's name is taken along
    // with the id.
    s_fixture->reply("GET", "/record/default_folder", 200, {{"hashed_id", "abc_1-2"}, {"name", "Team"}});
    QCoro::waitFor(manager->resolveDefaultFolder());
    EXPECT_EQ(SettingsManager::shared().defaultProjectHashedId(), "abc_1-2");
    EXPECT_EQ(SettingsManager::shared().defaultProjectName(), "Team");
}

} // namespace
