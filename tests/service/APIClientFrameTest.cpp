/*
 * Runs TavimoAPIClient against a scripted HTTP fixture and checks two sides of each exchange: the
 * ServiceResult handed to the caller and the requests that reached the fixture. A typical test
 * queues tokens, scripts replies by method and path, drives the client's coroutine to its end with
 * QCoro::waitFor, then reads the fixture's log. Client and token queue are rebuilt for each test,
 * while the fixture and the client's static hooks outlive a test and have to be put back. Log
 * indexes count from the last reset of the fixture, so the order of calls within a test matters.
 */
#include "service/TavimoAPIClient.h"

#include "HostingFixture.h"
#include "core/BundleInfo.h"
#include "platform/UserDefaults.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <deque>

using namespace orvel;
using namespace orvel::test;
using nlohmann::json;

namespace {

// One fixture process for the whole file; each test starts from an empty script and log.
class APIClientFrame : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_fixture = new HostingFixture; }
    static void TearDownTestSuite()
    {
        delete s_fixture;
        s_fixture = nullptr;
    }

    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests themselves
        // need not check that the shared fixture is up.
        ASSERT_TRUE(s_fixture->isRunning()) << s_fixture->errorText().toStdString();
        s_fixture->reset();
        s_fixture->becomeServiceHosts();
        // Each ask takes the next token; nothing left means signed out.
        client.authTokenProvider = [this]() -> QCoro::Task<std::optional<QString>> {
            // Counted before the queue is looked at, so an ask that finds no token counts too. The
            // lambda is a coroutine and reaches the test through its closure, not its own frame,
            // so the closure stored in the client must stay in place while an ask is running.
            ++asks;
            if (tokens.empty())
                co_return std::nullopt;
            // The token is copied out first because pop_front destroys the element that front
            // refers to.
            auto t = tokens.front();
            tokens.pop_front();
            co_return t;
        };
        // The reporter is static, shared by all clients, and this one captures the current test
        // object. Only the extras are kept; the first argument is ignored.
        TavimoAPIClient::setPermissionDeniedReporter([this](const QString&, const json& extras) { reports.push_back(extras); });
    }
    // Without this the static reporter would keep a pointer to a test object that GoogleTest is
    // about to destroy.
    void TearDown() override { TavimoAPIClient::setPermissionDeniedReporter({}); }

    HostingFixture& fixture() { return *s_fixture; }
    // Returns a copy, so a log held in a variable does not grow with later requests; call this
    // again to see them.
    json requests() { return fixture().log(); }

    static HostingFixture* s_fixture;
    TavimoAPIClient client;
    // GoogleTest builds a new object for each test, so the queue, the count and the reports start
    // empty. fixture().reset() in the middle of a test touches none of them.
    std::deque<std::optional<QString>> tokens;
    int asks = 0;
    std::vector<json> reports;
};

HostingFixture* APIClientFrame::s_fixture = nullptr;

// Builds the expected value for comparisons; fields not set here keep their defaults.
TavimoProject project(qint64 id, const char* hashedId, const char* name)
{
    TavimoProject p;
    p.id = id;
    p.hashedId = QString::fromLatin1(hashedId);
    p.name = QString::fromLatin1(name);
    return p;
}

// The JSON library reads a braced list as an object when each element is a pair that starts with a
// string, so this is an object with a nested "plan" object.
const json kUsage = {{"plan", {{"tier", "pro"}, {"name", "Pro"}, {"is_standard", true}}}, {"role", "owner"}};

} // namespace

TEST_F(APIClientFrame, ExpiredAuthorisationIsRepeatedOnceWithAFreshToken)
{
    tokens = {QStringLiteral("t1"), QStringLiteral("t2")};
    // The scripted replies are served in order: the first request gets the 401, the repeat gets
    // the 200. The 401's code marks it as an expired authorisation; RepeatRules shows another code
    // being taken as a refusal and not repeated.
    fixture().script("GET", "/modern/account_usage",
                     json::array({{{"status", 401}, {"body", {{"code", "unauthorized_credentials"}}}},
                                  {{"status", 200}, {"body", kUsage}}}));
    auto usage = QCoro::waitFor(client.fetchAccountUsage());
    ASSERT_TRUE(usage.ok()) << usage.error().description().toStdString();
    EXPECT_EQ(usage->role, AccountUsage::Role::owner);
    const json log = requests();
    // Fatal on purpose: indexing a const JSON array past its end is undefined, so the size must
    // hold before log[1] is read.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["headers"]["Authorization"], "Bearer t1");
    EXPECT_EQ(log[1]["headers"]["Authorization"], "Bearer t2");
    EXPECT_EQ(log[0]["headers"]["X-Tavimo-Api-Version"], "edge-version");
    EXPECT_EQ(log[0]["headers"]["User-Agent"], ServiceHosts::makeUserAgent().toStdString());
    // The provider is asked again for the repeat; the client does not reuse the token that was
    // just rejected.
    EXPECT_EQ(asks, 2);
}

// Table of failing replies, each with the error kind it must end in and the number of requests
// that may go out. Only an expired 401 leads to a second ask for a token, and a second expiry ends
// the call.
TEST_F(APIClientFrame, RepeatRules)
{
    struct Case {
        const char* name;
        json replies;
        std::deque<std::optional<QString>> tokens;
        APIError::Kind failure;
        // Number of requests that must reach the fixture. It tells "signed out" (0, no token at
        // all) from "signed out on the second ask" (1, the first token was spent and the repeat
        // found none), which share an error kind.
        size_t requests;
    };
    // A 401 with an empty body counts as an expiry too.
    const json expired = {{"status", 401}, {"body", ""}};
    // The cases that must not be repeated still hold a second token, so a wrong repeat would
    // really be sent and show up as 2 requests.
    const Case cases[] = {
        {"two expiries", json::array({expired, expired}), {QStringLiteral("a"), QStringLiteral("b")}, APIError::Kind::unauthorized, 2},
        {"permission 401", json::array({{{"status", 401}, {"body", {{"code", "nope"}}}}}), {QStringLiteral("a"), QStringLiteral("b")},
         APIError::Kind::permissionDenied, 1},
        {"signed out", json::array(), {}, APIError::Kind::notAuthenticated, 0},
        {"signed out on the second ask", json::array({expired}), {QStringLiteral("a")}, APIError::Kind::notAuthenticated, 1},
        {"rate limited", json::array({{{"status", 429}, {"headers", {{"Retry-After", "30"}}}}}), {QStringLiteral("a"), QStringLiteral("b")},
         APIError::Kind::rateLimited, 1},
        {"server error", json::array({{{"status", 500}, {"body", "boom"}}}), {QStringLiteral("a"), QStringLiteral("b")},
         APIError::Kind::requestFailed, 1},
    };
    for (const Case& c : cases) {
        fixture().reset();
        // Assignment also drops what the previous case left over, such as the unused "b" after the
        // permission 401.
        tokens = c.tokens;
        fixture().script("GET", "/modern/account_usage", c.replies);
        auto usage = QCoro::waitFor(client.fetchAccountUsage());
        ASSERT_FALSE(usage.ok()) << c.name;
        EXPECT_TRUE(usage.error().is(c.failure)) << c.name << ": " << usage.error().description().toStdString();
        EXPECT_EQ(requests().size(), c.requests) << c.name;
        if (c.failure == APIError::Kind::rateLimited) {
            // The Retry-After header "30" arrives as the number 30.0.
            EXPECT_EQ(usage.error().api.retryAfter, 30.0);
        }
        if (c.failure == APIError::Kind::requestFailed) {
            // Compares the whole error, which pins the reply's status and its body text, not just
            // the kind.
            EXPECT_EQ(usage.error().api, APIError::requestFailed(500, QStringLiteral("boom")));
        }
    }
}

TEST_F(APIClientFrame, ATokenSourceFailureEndsTheOperation)
{
    // Removes the provider installed by SetUp, so the client turns to the static token source.
    // That source can return an error, where the provider can only give a token or nothing.
    client.authTokenProvider = {};
    TavimoAPIClient::setAccessTokenSource([]() -> QCoro::Task<ServiceResult<std::optional<QString>>> {
        co_return ServiceError::tokenSource(QStringLiteral("refresh failed"), 503);
    });
    auto usage = QCoro::waitFor(client.fetchAccountUsage());
    ASSERT_FALSE(usage.ok());
    EXPECT_EQ(usage.error().source, ServiceError::Source::tokenSource);
    // any_cast throws unless the stored type is exactly int, so this checks the type of the detail
    // as well as its value.
    EXPECT_EQ(std::any_cast<int>(usage.error().detail), 503);
    EXPECT_TRUE(requests().empty());
    // The source is static like the reporter and would otherwise stay in force for the tests that
    // follow.
    TavimoAPIClient::setAccessTokenSource({});
}

TEST_F(APIClientFrame, FolderRequests)
{
    tokens = {QStringLiteral("t"), QStringLiteral("t"), QStringLiteral("t"), QStringLiteral("t"), QStringLiteral("t")};
    // The second folder has no "hashed_id"; its "public_id" is taken instead, which gives "p2"
    // below.
    fixture().reply("GET", "/modern/folders", 200,
                    json::array({{{"id", 1}, {"name", "A"}, {"hashed_id", "h1"}}, {{"id", 2}, {"name", "B"}, {"public_id", "p2"}}}));
    auto folders = QCoro::waitFor(client.fetchFolders(50));
    ASSERT_TRUE(folders.ok());
    ASSERT_EQ(folders->size(), 2u);
    EXPECT_EQ(folders.value()[1].hashedId, QStringLiteral("p2"));

    fixture().reply("GET", "/modern/search", 200, {{"data", {{"folders", json::array()}}}});
    EXPECT_TRUE(QCoro::waitFor(client.searchFolders(QStringLiteral("team notes&x=1")))->empty());

    // A 201 is an error here although the body is complete. The scripted reply serves one request
    // only, so the same call made again gets the fixture's standing reply.
    fixture().reply("GET", "/record/default_folder", 201, {{"hashed_id", "abc"}, {"name", "Recordings"}});
    auto defaultFolder = QCoro::waitFor(client.fetchDefaultFolder());
    EXPECT_EQ(defaultFolder.error().api.status, 201);
    defaultFolder = QCoro::waitFor(client.fetchDefaultFolder());  // the fixture's standing reply
    ASSERT_TRUE(defaultFolder.ok());
    EXPECT_EQ(defaultFolder.value(), project(0, "default1", "Recordings"));

    const json log = requests();
    EXPECT_EQ(log[0]["query"], "per_page=50&sort_by=updated&sort_direction=0&contact_scoped=true&can_upload=true");
    // The space becomes %20, "&" becomes %26 and "=" becomes %3D, so text typed by a user stays
    // inside q and cannot add a parameter of its own.
    EXPECT_EQ(log[1]["query"], "q=team%20notes%26x%3D1&can_upload=true");
}

TEST_F(APIClientFrame, FolderCreation)
{
    tokens = {QStringLiteral("t"), QStringLiteral("t"), QStringLiteral("t")};
    fixture().reply("POST", "/modern/folders", 201, {{"id", 42}, {"name", "N"}, {"hashed_id", "H"}});
    int changes = 0;
    QObject::connect(&client, &TavimoAPIClient::isCreatingProjectChanged, [&] { ++changes; });
    auto created = QCoro::waitFor(client.createFolder(QStringLiteral("N")));
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(created.value(), project(42, "H", "N"));
    // One change when the creation starts and one when it ends.
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(client.isCreatingProject());

    // A 403 gives insufficientPermissions and also exactly one report, whose endpoint is the path
    // followed by the method in brackets.
    fixture().reply("POST", "/modern/folders", 403, "no");
    auto denied = QCoro::waitFor(client.createFolder(QStringLiteral("N")));
    EXPECT_TRUE(denied.failedWith(APIError::Kind::insufficientPermissions));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["endpoint"], "/modern/folders (POST)");

    // The status is accepted but the body lacks the name and hashed id, so the error comes from
    // decoding and not from the API.
    fixture().reply("POST", "/modern/folders", 200, {{"id", 42}});
    EXPECT_EQ(QCoro::waitFor(client.createFolder(QStringLiteral("N"))).error().source, ServiceError::Source::decoding);
    const json log = requests();
    // The body is parsed before comparing, so key order and spacing do not matter. The extra
    // parentheses keep the macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ(json::parse(log[0]["body"]["text"].get<std::string>()), (json{{"name", "N"}}));
    EXPECT_EQ(log[0]["headers"]["Content-Type"], "application/json");
    // The flag must fall back after the refused and the undecodable creation as well, not just
    // after a successful one.
    EXPECT_FALSE(client.isCreatingProject());
}

TEST_F(APIClientFrame, AccountRequests)
{
    tokens = {QStringLiteral("t"), QStringLiteral("t"), QStringLiteral("t"), QStringLiteral("t")};
    fixture().reply("POST", "/modern/devices", 201);
    EXPECT_TRUE(QCoro::waitFor(client.registerDevice(QStringLiteral("dev"))).ok());
    // For contacts a 200 is a failure, and the error carries that status. Which success codes are
    // accepted depends on the endpoint: above a 201 registers a device, below a 204 saves the
    // brand.
    fixture().reply("POST", "/modern/contacts", 200, {{"contacts", json::array()}});
    EXPECT_EQ(QCoro::waitFor(client.createContacts(QStringLiteral("a@b.c, d@e.f"))).error().api.status, 200);
    fixture().reply("PUT", "/modern/brand_preload", 204);
    EXPECT_TRUE(QCoro::waitFor(client.saveBrandPreload(QStringLiteral("#fff"), QStringLiteral("logo1"))).ok());

    const json log = requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(json::parse(log[0]["body"]["text"].get<std::string>()),
              (json{{"device_token", "dev"}, {"bundle_id", BundleInfo::bundleIdentifier().toStdString()}, {"environment", "production"}}));
    // The addresses go out as the single string that was passed in; the client does not split the
    // list.
    EXPECT_EQ(json::parse(log[1]["body"]["text"].get<std::string>()), (json{{"contacts", "a@b.c, d@e.f"}}));
}

TEST_F(APIClientFrame, NoRedirectIsFollowedAndNoOtherHostReceivesAToken)
{
    // A second fixture on its own address serves as the redirect target; its empty log at the end
    // proves that no request arrived there, with or without a token.
    HostingFixture other;
    ASSERT_TRUE(other.isRunning());
    tokens = {QStringLiteral("t"), QStringLiteral("t")};
    fixture().reply("GET", "/modern/account_usage", 302, "",
                    {{"Location", QStringLiteral("http://%1/modern/account_usage").arg(other.hostAndPort()).toStdString()}});
    auto usage = QCoro::waitFor(client.fetchAccountUsage());
    EXPECT_TRUE(usage.failedWith(APIError::Kind::requestFailed));
    EXPECT_TRUE(other.log().empty());
}

TEST_F(APIClientFrame, UnsafeIdsAreRefusedBeforeAnythingIsSent)
{
    // Tokens are available, so the failures below come from the ids and not from being signed out.
    tokens = {QStringLiteral("t"), QStringLiteral("t"), QStringLiteral("t"), QStringLiteral("t")};
    // In a path such as /modern/medias/<id> the first id would resolve to /modern/folders/1, a
    // different resource. "%2F" is an encoded slash, and an empty id would leave the path of the
    // collection.
    for (const char* id : {"x/../../folders/1", "a b", "a%2Fb", ""}) {
        auto deleted = QCoro::waitFor(client.deleteMedia(QString::fromLatin1(id)));
        EXPECT_TRUE(deleted.failedWith(APIError::Kind::invalidURL)) << id;
    }
    EXPECT_TRUE(QCoro::waitFor(TavimoAPIClient::unregisterDevice(QStringLiteral("../x"), QStringLiteral("t"))).failedWith(APIError::Kind::invalidURL));
    EXPECT_TRUE(requests().empty());
}

TEST_F(APIClientFrame, MediaRequests)
{
    tokens = {QStringLiteral("t"), QStringLiteral("t"), QStringLiteral("t"), QStringLiteral("t"), QStringLiteral("t")};
    // An entry without a hashed id is dropped, and one without a name is kept under the name
    // "Recording", so two entries yield one.
    fixture().reply("GET", "/modern/medias", 200, json::array({{{"hashed_id", "m1"}}, {{"name", "dropped"}}}));
    auto medias = QCoro::waitFor(client.fetchRemoteRecordings(100));
    ASSERT_TRUE(medias.ok()) << medias.error().description().toStdString();
    ASSERT_EQ(medias->size(), 1u);
    EXPECT_EQ(medias.value()[0].name, QStringLiteral("Recording"));

    // A 404 means there is no share link yet: the call succeeds with an empty value.
    fixture().reply("GET", "/modern/medias/m1/share_link", 404);
    auto none = QCoro::waitFor(client.fetchShareLinkVisibility(QStringLiteral("m1")));
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value());
    fixture().reply("PUT", "/modern/medias/m1/share_link", 200, {{"id", "s"}, {"media_id", "m1"}, {"url", "https://x/s"}, {"visibility", "locked"}});
    auto set = QCoro::waitFor(client.setShareLinkVisibility(QStringLiteral("m1"), ShareLinkVisibility::locked));
    ASSERT_TRUE(set.ok()) << set.error().description().toStdString();
    EXPECT_EQ(set->url, QStringLiteral("https://x/s"));
    fixture().reply("PUT", "/modern/medias/m1/customizations", 204);
    EXPECT_TRUE(QCoro::waitFor(client.setCaptionsOnByDefault(QStringLiteral("m1"))).ok());

    const json log = requests();
    // Four client calls make five requests, because fetchRemoteRecordings first asks for the
    // default folder. Its hashed id from the standing reply, "default1", becomes the folder_id in
    // log[1].
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[1]["query"], "folder_id=default1&sort_by=created&sort_direction=0&archived=false&per_page=100");
    EXPECT_EQ(json::parse(log[3]["body"]["text"].get<std::string>()), (json{{"visibility", "locked"}}));
    EXPECT_EQ(json::parse(log[4]["body"]["text"].get<std::string>()), (json{{"plugin", {{"captions-v1", {{"onByDefault", true}}}}}}));
}

TEST_F(APIClientFrame, UploadTokenIsCachedUntilFiveMinutesBeforeItsExpiry)
{
    tokens = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    auto first = QCoro::waitFor(client.exchangeForPranelToken());
    ASSERT_TRUE(first.ok()) << first.error().description().toStdString();
    EXPECT_EQ(first.value(), QStringLiteral("upload-token-1"));
    EXPECT_EQ(client.cachedPranelToken(), QStringLiteral("upload-token-1"));
    EXPECT_EQ(QCoro::waitFor(client.exchangeForPranelToken()).value(), QStringLiteral("upload-token-1"));
    // Still one request after two exchanges: the second was answered from the cache.
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(json::parse(requests()[0]["body"]["text"].get<std::string>()), (json{{"expires_in", 3600}}));

    // The cached token is used while more than 300 seconds remain. 302 leaves two seconds for the
    // test to run; with 300, set further down, the margin is already reached when the call looks,
    // and a new request goes out.
    client.setPranelTokenExpiry(QDateTime::currentDateTimeUtc().addSecs(302));
    QCoro::waitFor(client.exchangeForPranelToken());
    EXPECT_EQ(requests().size(), 1u);
    client.setPranelTokenExpiry(QDateTime::currentDateTimeUtc().addSecs(300));
    // Only the status is wrong here. The body does hold a token, yet a 201 is refused and "x" must
    // not reach the cache.
    fixture().reply("POST", "/modern/expiring_token", 201, {{"token", "x"}});
    auto refused = QCoro::waitFor(client.exchangeForPranelToken());
    EXPECT_EQ(refused.error().api.status, 201);
    EXPECT_EQ(requests().size(), 2u);
    EXPECT_EQ(client.cachedPranelToken(), QStringLiteral("upload-token-1"));  // a failure keeps the old one

    // Without a known expiry the cached token is not used, so the client needs authorisation again
    // and fails once the queue is empty.
    client.setPranelTokenExpiry(std::nullopt);
    tokens.clear();
    EXPECT_TRUE(QCoro::waitFor(client.exchangeForPranelToken()).failedWith(APIError::Kind::notAuthenticated));

    int notified = 0;
    QObject::connect(&client, &TavimoAPIClient::cachedPranelTokenChanged, [&] { ++notified; });
    // Setting the value already held emits no change signal.
    client.setCachedPranelToken(QStringLiteral("upload-token-1"));
    EXPECT_EQ(notified, 0);
}

// The upload token and the device removal read a 401 as they read any status of their own: the
// token request reports an expired authorisation whatever the body says (and nothing to the
// reporter), the device removal a failed request with the reply's text. Neither is repeated.
TEST_F(APIClientFrame, UploadTokenAndDeviceRemovalReadA401AsTheirOwn)
{
    tokens = {QStringLiteral("t"), QStringLiteral("t")};
    // In the ordinary request path a 401 with a code like this would be a permission denial; here
    // the code is ignored.
    fixture().reply("POST", "/modern/expiring_token", 401, {{"code", "not_a_member"}, {"error", "owners and managers only"}});
    auto token = QCoro::waitFor(client.exchangeForPranelToken());
    EXPECT_TRUE(token.failedWith(APIError::Kind::unauthorized)) << token.error().description().toStdString();
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(requests().size(), 1u);

    fixture().reply("DELETE", "/modern/devices/dev1", 401, "expired");
    // A static call that takes its token as an argument, so it uses neither the client's provider
    // nor the queue; log[1] must show "Bearer given".
    auto removed = QCoro::waitFor(TavimoAPIClient::unregisterDevice(QStringLiteral("dev1"), QStringLiteral("given")));
    ASSERT_TRUE(removed.failedWith(APIError::Kind::requestFailed)) << removed.error().description().toStdString();
    EXPECT_EQ(removed.error().api.status, 401);
    EXPECT_EQ(removed.error().api.message, QStringLiteral("expired"));
    fixture().reply("DELETE", "/modern/devices/dev1", 204);
    EXPECT_TRUE(QCoro::waitFor(TavimoAPIClient::unregisterDevice(QStringLiteral("dev1"), QStringLiteral("given"))).ok());
    const json log = requests();
    // One token request and two removals. A repeat after either 401 would raise the count.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1]["headers"]["Authorization"], "Bearer given");
    EXPECT_TRUE(reports.empty());
}

TEST_F(APIClientFrame, MediaCreationParsingAndConflictRecovery)
{
    struct Case {
        const char* body;
        bool ok;
        // Type and id are compared only when ok is true; the failing rows fill them with
        // placeholders.
        const char* type;
        qint64 id;
    };
    // The id must be a string holding nothing but an optional sign and digits that fit a qint64.
    // So "+42" gives 42, while the number 42, "42 " with its trailing space, a lone "+" and a
    // twenty-digit value are refused. The type comes from data, or else from the attributes, or
    // else is "Video". A missing hashed id is refused too.
    const Case cases[] = {
        {R"({"data":{"id":"42","type":"T","attributes":{"hashed_id":"h","name":"n"}}})", true, "T", 42},
        {R"({"data":{"id":"+42","attributes":{"hashed_id":"h","name":"n","type":"Audio"}}})", true, "Audio", 42},
        {R"({"data":{"id":"-7","attributes":{"hashed_id":"h","name":"n"}}})", true, "Video", -7},
        {R"({"data":{"id":42,"attributes":{"hashed_id":"h","name":"n"}}})", false, "", 0},
        {R"({"data":{"id":"42 ","attributes":{"hashed_id":"h","name":"n"}}})", false, "", 0},
        {R"({"data":{"id":"+","attributes":{"hashed_id":"h","name":"n"}}})", false, "", 0},
        {R"({"data":{"id":"99999999999999999999","attributes":{"hashed_id":"h","name":"n"}}})", false, "", 0},
        {R"({"data":{"id":"1","attributes":{"name":"n"}}})", false, "", 0},
        {"[1]", false, "", 0},
    };
    for (const Case& c : cases) {
        auto media = TavimoAPIClient::parseUploadedMedia(QByteArray(c.body));
        ASSERT_EQ(media.ok(), c.ok) << c.body;
        if (c.ok) {
            EXPECT_EQ(media->type, QString::fromLatin1(c.type));
            EXPECT_EQ(media->id, c.id);
            // None of the bodies has a status, so this is the default.
            EXPECT_EQ(media->status, QStringLiteral("queued"));
        } else {
            EXPECT_TRUE(media.error().is(APIError::Kind::invalidResponse)) << c.body;
        }
    }
    // Text that is not JSON is a decoding error, whereas valid JSON of the wrong shape, such as
    // "[1]", is invalidResponse.
    EXPECT_EQ(TavimoAPIClient::parseUploadedMedia("not json").error().source, ServiceError::Source::decoding);

    const json found = {{"data", {{"id", "5"}, {"attributes", {{"hashed_id", "h5"}, {"name", "n"}}}}}};
    for (int i = 0; i < 8; ++i)
        tokens.push_back(QStringLiteral("t"));
    // A 422 on creation makes the client look the upload up by its id and return the media found
    // there as if it had just been created.
    fixture().reply("POST", "/v2/uploaded_medias", 422, "exists");
    fixture().reply("GET", "/v2/uploaded_medias/u1", 200, found);
    auto recovered = QCoro::waitFor(client.createMediaFromUpload(QStringLiteral("u1"), QStringLiteral("n"), QStringLiteral("__none__"), std::nullopt));
    ASSERT_TRUE(recovered.ok()) << recovered.error().description().toStdString();
    EXPECT_EQ(recovered->hashedId, QStringLiteral("h5"));
    // The "__none__" folder and the absent last argument leave no key in the body at all, not even
    // a null one.
    EXPECT_EQ(json::parse(requests()[0]["body"]["text"].get<std::string>()), (json{{"media", {{"upload_id", "u1"}, {"name", "n"}}}}));

    fixture().reply("POST", "/v2/uploaded_medias", 422, "exists");
    // No lookup reply is scripted for u2, so nothing is found. The error keeps the 422 but
    // replaces the server's "exists" with the client's own message.
    auto lost = QCoro::waitFor(client.createMediaFromUpload(QStringLiteral("u2"), QStringLiteral("n"), QString(), QStringLiteral("en")));
    EXPECT_EQ(lost.error().api, APIError::requestFailed(422, QStringLiteral("create conflict but media not found on re-lookup")));

    // Clears the log so that the count below covers the denied call alone: a 403 triggers no
    // lookup. The reports are not cleared, so a total of one also shows that the two 422 replies
    // reported nothing.
    fixture().reset();
    fixture().reply("POST", "/v2/uploaded_medias", 403, "");
    auto denied = QCoro::waitFor(client.createMediaFromUpload(QStringLiteral("u3"), QStringLiteral("n"), QStringLiteral("f"), std::nullopt));
    EXPECT_EQ(denied.error().description(), QStringLiteral("Permission denied: Upload permission denied for this folder"));
    EXPECT_EQ(requests().size(), 1u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["endpoint"], "/v2/uploaded_medias (POST)");

    // The job id arrives as the number 77 and is handed on as the string "77".
    fixture().reply("PUT", "/modern/medias/h5/swap", 202, {{"background_job_status", {{"id", 77}}}});
    EXPECT_EQ(QCoro::waitFor(client.swapMedia(QStringLiteral("h5"), QStringLiteral("r"))).value(), QStringLiteral("77"));
    // A numeric status is refused, although the numeric job id above was converted.
    fixture().reply("GET", "/modern/background_job_status/77", 200, {{"background_job_status", {{"status", 3}}}});
    EXPECT_TRUE(QCoro::waitFor(client.fetchBackgroundJobStatus(QStringLiteral("77"))).failedWith(APIError::Kind::invalidResponse));
}

TEST_F(APIClientFrame, DesktopImportAndTranscript)
{
    for (int i = 0; i < 6; ++i)
        tokens.push_back(QStringLiteral("t"));
    TavimoAPIClient::DesktopImport values;
    values.compositeMediaHashedId = QStringLiteral("c1");
    values.layout = QStringLiteral("PRIMARY");
    fixture().reply("POST", "/record/desktop_import", 201, {{"recording_session_hashed_id", "rs1"}});
    EXPECT_EQ(QCoro::waitFor(client.importDesktopRecording(values)).value(), QStringLiteral("rs1"));
    const json body = json::parse(requests()[0]["body"]["text"].get<std::string>());
    // Only two fields were set, yet the lists are sent as empty arrays and audio_muxed as true;
    // the defaults are written out, not omitted.
    EXPECT_EQ(body, (json{{"composite_media_hashed_id", "c1"}, {"feeds", json::array()}, {"layout", "PRIMARY"}, {"audio_muxed", true},
                          {"layout_timings", json::array()}, {"zoom_timings", json::array()}, {"zoom_triggers", json::array()}}));
    // An accepted status is not enough: the session id must be a string, and the 204 below fails
    // because it brings no id.
    fixture().reply("POST", "/record/desktop_import", 200, {{"recording_session_hashed_id", 5}});
    EXPECT_TRUE(QCoro::waitFor(client.importDesktopRecording(values)).failedWith(APIError::Kind::invalidResponse));
    fixture().reply("POST", "/record/desktop_import", 204);
    EXPECT_TRUE(QCoro::waitFor(client.importDesktopRecording(values)).failedWith(APIError::Kind::invalidResponse));

    fixture().reply("POST", "/record/desktop_transcript", 200, {{"status", "ok"}});
    EXPECT_TRUE(QCoro::waitFor(client.deliverTranscript({{"transcript", 1}})).ok());
    // Unlike media creation, a 422 here is passed on as a plain failed request with the reply's
    // text.
    fixture().reply("POST", "/record/desktop_transcript", 422, "late");
    EXPECT_EQ(QCoro::waitFor(client.deliverTranscript({{"transcript", 1}})).error().api, APIError::requestFailed(422, QStringLiteral("late")));

    const double duration = 10;
    // A clip from 0.005 to 9.995 of a 10 second recording, with a last value only 0.00005 away
    // from 1, counts as the untouched whole, so there is no payload to send.
    EditIntent whole{{{QUuid::createUuid(), 0.005, duration - 0.005, false, 1.00005}}, false};
    EXPECT_FALSE(TavimoAPIClient::editIntentPayload(whole, duration));
    EXPECT_FALSE(TavimoAPIClient::editIntentPayload(std::nullopt, duration));
    EditIntent muted = whole;
    // Muting alone is an edit, so the same clip now yields a payload.
    muted.mutedTrack = true;
    auto payload = TavimoAPIClient::editIntentPayload(muted, duration);
    ASSERT_TRUE(payload);
    EXPECT_EQ((*payload)["muted_track"], true);
    // The clip id is sent in upper case and without braces.
    EXPECT_EQ((*payload)["clips"][0]["id"], whole.clips[0].id.toString(QUuid::WithoutBraces).toUpper().toStdString());
    EditIntent trimmed = whole;
    // A start of 0.02 counts as a trim where 0.005 did not, so the tolerance lies between the two.
    trimmed.clips[0].sourceStart = 0.02;
    EXPECT_EQ((*TavimoAPIClient::editIntentPayload(trimmed, duration))["clips"].size(), 1u);
}
