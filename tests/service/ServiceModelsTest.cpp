/*
 * Feeds literal JSON, header text and statuses to the service layer's decoders and error builders
 * and checks the values that come out; no server is involved. Replies go through static decode
 * functions that give either a value or an error, so a test checks ok() before it reads fields.
 * Together the cases fix which keys are required, which may be absent or null, and which unknown
 * values are tolerated. The shared state is the permission-denied reporter, which one test
 * installs and must take away again.
 */
#include "service/APIError.h"
#include "service/AccountUsage.h"
#include "service/ContactsCreateResponse.h"
#include "service/ServiceModels.h"
#include "service/ServiceResult.h"
#include "service/TavimoAPIClient.h"

#include <gtest/gtest.h>

using namespace orvel;

TEST(APIErrorTexts, Descriptions)
{
    // An empty message still leaves the colon and the space after it, so the expected text ends in
    // a blank.
    EXPECT_EQ(APIError::requestFailed(500, {}).errorDescription(), QStringLiteral("Request failed (500): "));
    EXPECT_EQ(APIError::requestFailed(404, QStringLiteral("Not found")).errorDescription(), QStringLiteral("Request failed (404): Not found"));
    EXPECT_EQ(APIError::permissionDenied(QStringLiteral("Upload permission denied for this folder")).errorDescription(),
              QStringLiteral("Permission denied: Upload permission denied for this folder"));
    // The waiting time is carried in the error but does not show up in the text.
    EXPECT_EQ(APIError::rateLimited(3.0).errorDescription(), QStringLiteral("Too many requests. Please wait a moment."));
    EXPECT_EQ(APIError::unauthorized().errorDescription(), QStringLiteral("Authorization expired"));
    EXPECT_EQ(APIError::notAuthenticated().errorDescription(), QStringLiteral("Not authenticated with Tavimo"));
    // The byte 0xff can never occur in valid UTF-8, so this body has no readable text and the
    // fixed message takes its place. The explicit length 1 makes the array hold just that byte.
    EXPECT_EQ(APIError::unexpectedStatus(502, QByteArray("\xff", 1)), APIError::requestFailed(502, QStringLiteral("Unknown error")));
}

TEST(APIErrorTexts, RetryAfter)
{
    // An absent header and an empty one are separate inputs, hence the optional; both must give no
    // waiting time.
    struct Case {
        std::optional<QByteArray> header;
        std::optional<double> seconds;
    };
    // Accepted is a plain decimal number that fills the whole header. A leading blank, a unit, an
    // HTTP date, hex notation and "inf" each give no value: "1.5" reads as 1.5, while "5s" is not
    // cut down to 5.
    for (const Case& c : {Case{QByteArray("120"), 120.0}, Case{QByteArray("1.5"), 1.5}, Case{QByteArray(" 5"), std::nullopt},
                          Case{QByteArray("5s"), std::nullopt}, Case{QByteArray("Wed, 21 Oct 2015 07:28:00 GMT"), std::nullopt},
                          Case{QByteArray(""), std::nullopt}, Case{std::nullopt, std::nullopt}, Case{QByteArray("0x10"), std::nullopt},
                          Case{QByteArray("inf"), std::nullopt}})
        EXPECT_EQ(APIError::retryAfterSeconds(c.header), c.seconds) << c.header.value_or("<none>").constData();
}

TEST(APIErrorTexts, UnauthorizedBodies)
{
    // The reporter below writes into this local vector by reference, so it has to be removed
    // before the test returns.
    std::vector<nlohmann::json> reports;
    TavimoAPIClient::setPermissionDeniedReporter([&](const QString&, const nlohmann::json& extras) { reports.push_back(extras); });
    struct Case {
        const char* body;
        APIError expected;
        int reports;
    };
    // A string code other than unauthorized_credentials means a denied permission and becomes its
    // text. An error text with "only owners and managers" overrides even that code, but the match
    // is case-sensitive, so the capitalised variant stays unauthorized. A body that is empty, not
    // JSON, not an object, or has a numeric code falls back to unauthorized, and nothing is
    // reported.
    const Case cases[] = {
        {R"({"code":"unauthorized_credentials"})", APIError::unauthorized(), 0},
        {R"({"code":"folder_locked"})", APIError::permissionDenied(QStringLiteral("folder_locked")), 1},
        {R"({"code":"unauthorized_credentials","error":"only owners and managers may"})",
         APIError::permissionDenied(QStringLiteral("only owners and managers may")), 1},
        {R"({"error":"Only Owners and Managers may"})", APIError::unauthorized(), 0},
        {"", APIError::unauthorized(), 0},
        {"<html></html>", APIError::unauthorized(), 0},
        {"[1,2]", APIError::unauthorized(), 0},
        {R"({"code":7})", APIError::unauthorized(), 0},
    };
    for (const Case& c : cases) {
        // Clearing per case makes the count below belong to this body alone.
        reports.clear();
        EXPECT_EQ(TavimoAPIClient::unauthorizedError(QByteArray(c.body)), c.expected) << c.body;
        EXPECT_EQ(int(reports.size()), c.reports) << c.body;
    }
    reports.clear();
    // Run once more outside the table, because the loop compares just the number of reports and
    // not what they contain.
    TavimoAPIClient::unauthorizedError(QByteArray(R"({"code":"folder_locked"})"));
    ASSERT_EQ(reports.size(), 1u);
    // The detail is the same string that the error carries, here the code.
    EXPECT_EQ(reports[0], (nlohmann::json{{"status_code", 401}, {"detail", "folder_locked"}}));
    // Without this the reporter would keep a reference to the destroyed vector, and a later denied
    // permission in this process would write through it.
    TavimoAPIClient::setPermissionDeniedReporter({});
}

TEST(ServiceModels, AccountUsage)
{
    // The shared plan object also has a key the decoder doesn't know, so each successful case
    // shows that unknown keys are ignored.
    const std::string plan = R"("plan":{"tier":"pro","name":"Pro","is_standard":true,"extra":1})";
    // The braces are added here, so a non-empty rest has to start with its own comma.
    auto decode = [&](const std::string& rest) { return AccountUsage::decode(QByteArray::fromStdString("{" + plan + rest + "}")); };

    auto full = decode(R"(,"role":"manager","verified_domain":true,"can_invite_teammates":true)");
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full->role, AccountUsage::Role::manager);
    EXPECT_TRUE(full->verifiedDomain && full->canInviteTeammates);
    EXPECT_EQ(full->plan, (AccountUsage::PlanInfo{QStringLiteral("pro"), QStringLiteral("Pro"), true}));

    // An unknown role, null, a role in the wrong case and no role at all decode alike: the reply
    // is accepted and the role stays empty. The two flags are absent here and read as false.
    for (const char* roleless : {R"(,"role":"admin")", R"(,"role":null)", R"(,"role":"Owner")", ""}) {
        auto r = decode(roleless);
        ASSERT_TRUE(r.ok()) << roleless;
        EXPECT_FALSE(r->role) << roleless;
        EXPECT_FALSE(r->verifiedDomain || r->canInviteTeammates);
    }
    // Null is accepted for an optional flag, but the cases below show that a value of the wrong
    // JSON type fails the whole reply instead of being dropped.
    EXPECT_TRUE(decode(R"(,"can_invite_teammates":null)").ok());
    for (const char* bad : {R"(,"can_invite_teammates":"true")", R"(,"role":5)"})
        EXPECT_EQ(decode(bad).error().source, ServiceError::Source::decoding) << bad;
    // The plan is required, and so is its is_standard key, which the second body lacks.
    EXPECT_FALSE(AccountUsage::decode(R"({"role":"owner"})").ok());
    EXPECT_FALSE(AccountUsage::decode(R"({"plan":{"tier":"pro","name":"Pro"}})").ok());

    // Equality has to look into the nested plan and at the optional role; each is changed on a
    // fresh copy so one difference can't hide the other.
    AccountUsage other = full.value();
    other.plan.name = QStringLiteral("Pro 2");
    EXPECT_NE(other, full.value());
    other = full.value();
    other.role = std::nullopt;
    EXPECT_NE(other, full.value());
}

TEST(ServiceModels, FoldersAndProjects)
{
    auto folder = [](const char* json) { return ModernFolder::decode(QByteArray(json)); };
    auto team = folder(R"({"id":7,"name":"Team"})");
    ASSERT_TRUE(team.ok());
    EXPECT_EQ(team->kind, FolderKind::unknown);
    // These are optionals, so the test is for absence, not for zero or an empty string.
    EXPECT_FALSE(team->mediaCount || team->hashedId || team->publicId);
    // A kind this program doesn't know decodes as unknown, the same as a missing kind, and doesn't
    // fail the folder.
    EXPECT_EQ(folder(R"({"id":7,"name":"Team","kind":"archive"})")->kind, FolderKind::unknown);
    EXPECT_EQ(folder(R"({"id":7,"name":"Team","kind":"shared"})")->kind, FolderKind::shared);
    // The id must be a JSON integer: a string of digits and a fraction are both refused, not
    // converted.
    EXPECT_FALSE(folder(R"({"id":"7","name":"Team"})").ok());
    EXPECT_FALSE(folder(R"({"id":7.5,"name":"Team"})").ok());

    // The project's hashedId comes from the first one present of hashed_id, public_id and the
    // numeric id in decimal. So H wins over p, p9 stands in when there is no hashed_id, and id 42
    // alone gives "42".
    EXPECT_EQ(TavimoProject::fromModernFolder(folder(R"({"id":42,"name":"N","hashed_id":"H","public_id":"p"})").value()).hashedId, QStringLiteral("H"));
    EXPECT_EQ(TavimoProject::fromModernFolder(folder(R"({"id":42,"name":"N","public_id":"p9"})").value()).hashedId, QStringLiteral("p9"));
    EXPECT_EQ(TavimoProject::fromModernFolder(folder(R"({"id":42,"name":"N"})").value()).hashedId, QStringLiteral("42"));

    auto project = TavimoProject::decode(R"({"id":3,"hashedId":"k3","name":"Team"})");
    ASSERT_TRUE(project.ok());
    // The project form uses the camel-case key hashedId, unlike the folder reply's hashed_id. A
    // missing kind is written out as "unknown", while the missing media count is left out.
    EXPECT_EQ(project->toJson().dump(), R"({"id":3,"hashedId":"k3","name":"Team","kind":"unknown"})");
    // The snake-case spelling doesn't count as hashedId, so the required key is missing.
    EXPECT_FALSE(TavimoProject::decode(R"({"id":3,"hashed_id":"k3","name":"Team"})").ok());
    // The raw conversion gives nothing for an unknown name; turning that into unknown is left to
    // the decoding above.
    EXPECT_FALSE(folderKindFromRawValue(QStringLiteral("archive")));
    TavimoProject counted = project.value();
    counted.mediaCount = 2;
    EXPECT_NE(counted, project.value());

    // An empty folder list is a valid answer, but the list must be there and must sit under data.
    EXPECT_TRUE(SearchResponse::decode(R"({"data":{"folders":[]}})").ok());
    EXPECT_FALSE(SearchResponse::decode(R"({"data":{}})").ok());
    EXPECT_FALSE(SearchResponse::decode(R"({"folders":[]})").ok());
    EXPECT_TRUE(TokenResponse::decode(R"({"token":"t","expires":1})").ok());
}

// The replies that are also written: each writes its keys in its own order, leaves out what it
// doesn't hold, and reads back as the value it was written from.
TEST(ServiceModels, RepliesWriteWhatTheyRead)
{
    // Checks the exact text as well as the value read back, since a key misnamed in both
    // directions would survive the round trip alone. An ASSERT in here leaves the lambda, not the
    // test.
    const auto roundTrip = [](const auto& value, const char* expected) {
        using T = std::decay_t<decltype(value)>;
        const std::string written = value.toJson().dump();
        EXPECT_EQ(written, expected);
        const auto read = T::decode(QByteArray::fromStdString(written));
        ASSERT_TRUE(read.ok()) << written;
        EXPECT_TRUE(read.value() == value) << written;
    };
    roundTrip(DefaultFolderResponse{QStringLiteral("abc"), QStringLiteral("Recordings")}, R"({"hashed_id":"abc","name":"Recordings"})");
    roundTrip(TokenResponse{QStringLiteral("t-1")}, R"({"token":"t-1"})");
    roundTrip(SearchResponse{}, R"({"data":{"folders":[]}})");
    // The members are filled by position, with the kind last, whereas the written form puts kind
    // right after name. The bare folder shows that its three empty optionals write no key at all.
    ModernFolder full{7, QStringLiteral("Team"), 3, QStringLiteral("h7"), QStringLiteral("p7"), FolderKind::shared};
    ModernFolder bare{8, QStringLiteral("Mine"), std::nullopt, std::nullopt, std::nullopt, FolderKind::unknown};
    roundTrip(SearchResponse{{full, bare}},
              R"({"data":{"folders":[{"id":7,"name":"Team","kind":"shared","media_count":3,"hashed_id":"h7","public_id":"p7"},)"
              R"({"id":8,"name":"Mine","kind":"unknown"}]}})");
}

TEST(ServiceModels, UploadResponseAndRemoteMedia)
{
    // Left without its closing brace so that each case can add its own ending.
    const char* base = R"({"id":1,"hashed_id":"h","name":"n","type":"Video","status":"queued")";
    EXPECT_FALSE(UploadResponse::decode(QByteArray(base) + "}")->thumbnail);
    EXPECT_FALSE(UploadResponse::decode(QByteArray(base) + R"(,"thumbnail":null})")->thumbnail);
    EXPECT_EQ(UploadResponse::decode(QByteArray(base) + R"(,"thumbnail":{"url":"u","width":2,"height":3}})")->thumbnail->height, 3);
    // This body has everything but the status, which is therefore required.
    EXPECT_FALSE(UploadResponse::decode(R"({"id":1,"hashed_id":"h","name":"n","type":"Video"})").ok());

    // Decoding the list keeps entries without a usable id; fromListItem then turns them away. Of
    // these six, the one without hashed_id and the one with an empty one drop out, so a, b, c and
    // d end up as media[0] to media[3].
    auto list = ModernMediaListItem::decodeList(R"([
        {"hashed_id":"a","name":"N"},
        {"name":"no id"},
        {"hashed_id":"","name":"empty id"},
        {"hashed_id":"b","created":"2025-03-04T10:11:12Z","duration":4.5,"thumbnail":{"url":"https://t/x.jpg"}},
        {"hashed_id":"c","created":"2025-03-04T10:11:12.250Z","thumbnail":{}},
        {"hashed_id":"d","created":"2025-03-04T10:11:12+02:00","thumbnail":null}])");
    ASSERT_TRUE(list.ok());
    std::vector<RemoteRecordingMedia> media;
    for (const auto& item : list.value())
        if (auto m = RemoteRecordingMedia::fromListItem(item))
            media.push_back(*m);
    ASSERT_EQ(media.size(), 4u);
    EXPECT_EQ(media[0].name, QStringLiteral("N"));
    // A missing date becomes a fixed early date and not an empty value, so createdAt can be
    // compared whether or not the reply had one.
    EXPECT_EQ(media[0].createdAt, RemoteRecordingMedia::distantPast());
    EXPECT_FALSE(media[0].duration || media[0].thumbnailURL);
    // The entry had no name, so the fallback name is used.
    EXPECT_EQ(media[1].name, QStringLiteral("Recording"));
    EXPECT_EQ(media[1].createdAt.toSecsSinceEpoch(), 1741083072);
    EXPECT_EQ(media[1].thumbnailURL, QUrl(QStringLiteral("https://t/x.jpg")));
    EXPECT_EQ(media[2].createdAt, RemoteRecordingMedia::distantPast());  // fractional seconds
    EXPECT_FALSE(media[2].thumbnailURL);
    // 10:11:12 at +02:00 is 08:11:12 UTC, 7200 seconds before the same clock time in UTC.
    EXPECT_EQ(media[3].createdAt.toSecsSinceEpoch(), 1741083072 - 7200);
}

TEST(ServiceModels, ContactsAndBrandPreload)
{
    // The second contact's role is "x" and still decodes; the body further down fails because its
    // contact has no role at all.
    auto contacts = ContactsCreateResponse::decode(R"({"contacts":[{"id":1,"email":"a@b.c","role":"viewer"},{"id":2,"email":"d@e.f","role":"x"}]})");
    ASSERT_TRUE(contacts.ok());
    EXPECT_EQ(contacts->contacts.size(), 2u);
    EXPECT_FALSE(ContactsCreateResponse::decode(R"({"contacts":[{"id":1,"email":"a@b.c"}]})").ok());

    // Splices the brand object into an otherwise complete reply, so a case varies nothing but the
    // brand.
    auto brand = [](const char* b) { return TavimoAPIClient::brandPreloadFromReply(QByteArray(R"({"has_brand_kits":true,"brandfetch_brand":)") + b + "}"); };
    auto full = brand(R"({"primary_color":"#112233","domain":"acme.com","logo":"https://cdn/acme.png"})");
    ASSERT_TRUE(full.ok());
    EXPECT_TRUE(full->hasBrandKits);
    EXPECT_EQ(full->brand, (BrandPreload{QStringLiteral("#112233"), QUrl(QStringLiteral("https://cdn/acme.png")), QStringLiteral("acme.com")}));
    // A brand is taken whole or not at all: an empty colour, a missing domain or a logo that is no
    // valid URL each drop it. The reply still succeeds and keeps hasBrandKits.
    for (const char* partial : {R"({"primary_color":"","domain":"acme.com","logo":"https://cdn/a.png"})",
                                R"({"primary_color":"#1","logo":"https://cdn/a.png"})",
                                R"({"primary_color":"#1","domain":"acme.com","logo":"http://[bad"})"}) {
        auto r = brand(partial);
        ASSERT_TRUE(r.ok()) << partial;
        EXPECT_TRUE(r->hasBrandKits);
        EXPECT_FALSE(r->brand) << partial;
    }
    // Here the brandfetch_brand key itself is missing, which fails the reply, unlike an incomplete
    // brand.
    EXPECT_FALSE(TavimoAPIClient::brandPreloadFromReply(R"({"has_brand_kits":true})").ok());
}
