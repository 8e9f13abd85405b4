// The token items in a real Secret Service keyring (the private session bus's gnome-keyring).

#include "auth/KeychainTokenStore.h"

#include "TestSupport.h"

#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

using namespace orvel;

namespace {

// Holds both required scopes and one more, so tokens with this scope pass the store's scope check.
const QString fullScope = QStringLiteral("media:read media:upload all:delegate_to_contact_permissions");

class KeychainTokenStoreTest : public ::testing::Test {
protected:
    // A service of its own per test, so tests never see each other's items.
    QString service = QStringLiteral("com.tavimo.orvel.test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::vector<std::pair<QString, nlohmann::json>> reports;
    std::vector<QString> logLines;
    // Built last on purpose: it takes the service name above, and its callbacks write into the two
    // lists, which therefore have to exist before it and go after it.
    KeychainTokenStore store{service, services()};

    AuthServices services()
    {
        AuthServices s;
        s.reportWarning = [this](const QString& message, const nlohmann::json& extras) {
            reports.emplace_back(message, extras);
        };
        s.log = [this](const QString&, const QString& message) { logLines.push_back(message); };
        return s;
    }

    // As the program's earlier versions wrote them (through the same keyring library: its
    // schema, and a "type" attribute saying the secret is plain text).
    void seed(const QString& account, const QByteArray& secret)
    {
        // Goes through a separate program, so the item is not written by the code under test. A
        // failed assertion leaves this helper only, and the test body runs on.
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"),
                   {"store", "--label=seed", "xdg:schema", "org.qt.keychain", "server", service, "user", account, "type", "plaintext"});
        ASSERT_TRUE(tool.waitForStarted());
        tool.write(secret);
        // The tool reads the secret until its input ends. Without closing the channel it would
        // keep waiting and the wait below would fail.
        tool.closeWriteChannel();
        ASSERT_TRUE(tool.waitForFinished());
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
    }
    QByteArray lookup(const QString& account)
    {
        return test::runProgram("secret-tool", {"lookup", "server", service, "user", account});
    }
    // Every item of the service with its attributes (which secret-tool prints on stderr).
    QByteArray everything()
    {
        // The second "sh" fills $0, so the service name arrives as $1 and is not spliced into the
        // script text.
        return test::runProgram("sh", {"-c", "secret-tool search --all server \"$1\" 2>&1", "sh", service});
    }
    // Uses the store's own encoding, so that seeded items can be compared byte for byte with what
    // lookup returns.
    QByteArray stored(const OAuthTokens& tokens) { return KeychainTokenStore::StoredTokens::from(tokens).encode(); }
};

TEST_F(KeychainTokenStoreTest, StoredTokensComeBackAndNothingIsReportedForAbsentItems)
{
    // With an empty keyring the load gives no tokens and also leaves no item behind.
    EXPECT_FALSE(QCoro::waitFor(store.loadStoredTokens()));
    EXPECT_TRUE(everything().trimmed().isEmpty());

    const OAuthTokens tokens{"acc", "ref", 1'700'000'000.25, "bearer", fullScope};
    ASSERT_TRUE(QCoro::waitFor(store.storeTokens(tokens)));
    const auto json = nlohmann::json::parse(lookup("tavimo_oauth_tokens_v2").toStdString());
    EXPECT_TRUE(json["expiresAt"].is_number());
    // The first 15 characters are the brace, the quoted key and the colon, which fixes the
    // camel-case spelling and the first position.
    EXPECT_EQ(lookup("tavimo_oauth_tokens_v2").left(15), R"({"accessToken":)");

    // A second write replaces the item in place: one item remains.
    ASSERT_TRUE(QCoro::waitFor(store.storeTokens({"acc2", "ref", 1'700'000'000.25, "Bearer", fullScope})));
    EXPECT_EQ(everything().count("tavimo_oauth_tokens_v2"), 1);

    const auto loaded = QCoro::waitFor(store.loadStoredTokens());
    ASSERT_TRUE(loaded);
    // The quarter second survives the keyring, unlike in the whole-second lifetime of a token
    // reply; .25 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(*loaded, (OAuthTokens{"acc2", "ref", 1'700'000'000.25, "Bearer", fullScope}));
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(logLines.empty());
}

TEST_F(KeychainTokenStoreTest, PreviousItemMovesToTheCurrentOne)
{
    // The expiry of 500 is long past, yet the load returns these tokens: it checks scopes, not
    // age. Refreshing is left to the caller.
    const OAuthTokens previous{"old", "oldref", 500, "Bearer", fullScope};
    seed("tavimo_oauth_tokens", stored(previous));
    // The current item lacks media:upload, so it is incomplete and the previous item replaces it.
    seed("tavimo_oauth_tokens_v2", stored({"cur", "r", 600, "Bearer", "media:read all:delegate_to_contact_permissions"}));
    seed("tavimo_api_token", "ancient");
    const auto loaded = QCoro::waitFor(store.loadStoredTokens());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->accessToken, "old");
    EXPECT_EQ(lookup("tavimo_oauth_tokens_v2"), stored(previous));
    // Both older items are gone once the tokens stand in the current one, so a second load has
    // nothing left to move.
    EXPECT_TRUE(lookup("tavimo_oauth_tokens").isEmpty());
    EXPECT_TRUE(lookup("tavimo_api_token").isEmpty());
}

TEST_F(KeychainTokenStoreTest, IncompleteCurrentItemStaysAndIsNotUsed)
{
    // Lacks both required scopes. The load gives nothing, but the item has to stay in the keyring
    // unchanged.
    const QByteArray incomplete = stored({"cur", "r", 600, "Bearer", "media:read"});
    seed("tavimo_oauth_tokens_v2", incomplete);
    EXPECT_FALSE(QCoro::waitFor(store.loadStoredTokens()));
    EXPECT_EQ(lookup("tavimo_oauth_tokens_v2"), incomplete);
    // An item without "scope" reads as absent.
    seed("tavimo_oauth_tokens_v2", R"({"accessToken":"a","refreshToken":"r","expiresAt":1})");
    // Reads the item directly, past the scope check of loadStoredTokens, so the empty result comes
    // from decoding alone.
    EXPECT_FALSE(QCoro::waitFor(store.readStoredTokens("tavimo_oauth_tokens_v2")));
}

TEST_F(KeychainTokenStoreTest, PerFieldItemsAreTakenOverOrDroppedAndAlwaysDeleted)
{
    seed("tavimo_oauth_access_token", "fa");
    seed("tavimo_oauth_refresh_token", "fr");
    seed("tavimo_oauth_expires_at", "100.5");
    seed("tavimo_oauth_scope", fullScope.toUtf8());
    // An extra account that contributes nothing to the tokens but must be deleted with the rest.
    seed("tavimo_oauth_scope_dev", "dev");
    const auto loaded = QCoro::waitFor(store.loadStoredTokens());
    ASSERT_TRUE(loaded);
    // The text "100.5" becomes the number 100.5. No seeded item holds a token type, so "Bearer" is
    // filled in.
    EXPECT_EQ(*loaded, (OAuthTokens{"fa", "fr", 100.5, "Bearer", fullScope}));
    const QByteArray all = everything();
    // The search prints one such line per item, so a count of one means that the field items are
    // gone and only the combined item remains.
    EXPECT_EQ(all.count("attribute.user = "), 1) << all.constData();
    EXPECT_TRUE(all.contains("tavimo_oauth_tokens_v2"));

    // Without a scope item the scope check fails: reported, nothing stored, still deleted.
    QCoro::waitFor(store.clearStoredTokens());
    seed("tavimo_oauth_access_token", "fa");
    seed("tavimo_oauth_refresh_token", "fr");
    seed("tavimo_oauth_expires_at", "100.5");
    EXPECT_FALSE(QCoro::waitFor(store.loadStoredTokens()));
    // One report in total also shows that the successful takeover above reported nothing.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, "OAuth token missing required scopes");
    EXPECT_EQ(reports[0].second["source"], "legacy_migration");
    EXPECT_TRUE(everything().trimmed().isEmpty());
}

TEST_F(KeychainTokenStoreTest, ClearRemovesEveryItem)
{
    // "x" is not a valid token item. Clearing goes by account name, so undecodable content must
    // not keep an item alive.
    seed("tavimo_oauth_tokens_v2", "x");
    seed("tavimo_oauth_tokens", "x");
    // Takes the accounts from the store's own list, so a field added there is covered here as
    // well.
    for (const QString& account : KeychainTokenStore::fieldAccounts())
        seed(account, "x");
    QCoro::waitFor(store.clearStoredTokens());
    EXPECT_TRUE(everything().trimmed().isEmpty());
    EXPECT_TRUE(reports.empty());
}

TEST(KeychainLegacyExpiry, ParsesTheWholeTextOnly)
{
    // The number must fill the whole text: a sign and an exponent are accepted, while leading
    // blanks, trailing letters, empty text and a decimal comma give no value instead of a partial
    // one such as 100 for "100a".
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"100.5", 100.5}, {"-1e3", -1000.0}, {"+7", 7.0}, {" 100", std::nullopt}, {"\t1", std::nullopt},
        {"100a", std::nullopt}, {"", std::nullopt}, {"1,5", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(KeychainTokenStore::parseLegacyExpiry(QString::fromLatin1(text)), expected) << text;
    // Only "tokens" is shortened, to "tkns"; the rest of the account name stays recognisable.
    EXPECT_EQ(KeychainTokenStore::redactedAccount("tavimo_oauth_tokens_v2"), "tavimo_oauth_tkns_v2");
}

} // namespace
