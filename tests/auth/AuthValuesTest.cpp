// Token replies, error texts, refresh-failure classes, scopes and proof-key values.

#include "auth/AuthErrors.h"
#include "auth/AuthScopes.h"
#include "auth/OAuthTokens.h"
#include "auth/Pkce.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace orvel;

namespace {

// A fixed clock handed to decode and encode, which makes the expected expiry times exact numbers.
constexpr double now = 1'000'000.0;

TEST(OAuthTokens, DecodesTheExpiryFromCreatedAtOrFromNow)
{
    // With both numbers present the expiry is created_at plus expires_in, 100 + 600 = 700; the
    // clock argument plays no part.
    const auto withCreated = OAuthTokens::decode(
        R"({"access_token":"a","refresh_token":"r","token_type":"Bearer","expires_in":600,"created_at":100})", now);
    ASSERT_TRUE(withCreated);
    EXPECT_EQ(withCreated->expiresAt, 700.0);
    // The reply has no scope key at all, and that reads as empty text, not as an error.
    EXPECT_EQ(withCreated->scope, "");
    EXPECT_EQ(withCreated->accessToken, "a");
    EXPECT_EQ(withCreated->refreshToken, "r");

    // A null counts as a missing key for both scope and created_at. Without a creation time the
    // lifetime runs from the clock: 1,000,000 + 600.
    const auto fromNow = OAuthTokens::decode(
        R"({"access_token":"a","refresh_token":"r","token_type":"Bearer","expires_in":600,"scope":null,"created_at":null})", now);
    ASSERT_TRUE(fromNow);
    EXPECT_EQ(fromNow->expiresAt, now + 600);
    EXPECT_EQ(fromNow->scope, "");
}

TEST(OAuthTokens, RefusesMissingMistypedAndOverflowingReplies)
{
    struct Case {
        const char* json;
        // Text the error has to contain. For most rows it is the key at fault; for the overflow
        // and the array it is a word of the message.
        const char* namedKey;
    };
    // The fourth row lacks both access_token and expires_in, and the error names the one that is
    // checked first. 9223372036854775807 is the largest signed 64-bit number, so the field itself
    // is valid and adding created_at 1 is what overflows. 18446744073709551615 fits only an
    // unsigned 64-bit number and is refused at the field.
    const Case cases[] = {
        {R"({"access_token":"a","refresh_token":"r","expires_in":600})", "token_type"},
        {R"({"access_token":"a","refresh_token":"r","token_type":"B","expires_in":"600"})", "expires_in"},
        {R"({"access_token":"a","refresh_token":"r","token_type":"B","expires_in":600.5})", "expires_in"},
        {R"({"refresh_token":"r","token_type":"B"})", "access_token"},  // first missing key in order
        {R"({"access_token":"a","refresh_token":"r","token_type":"B","scope":3,"expires_in":1})", "scope"},
        {R"({"access_token":"a","refresh_token":"r","token_type":"B","expires_in":9223372036854775807,"created_at":1})", "overflows"},
        {R"({"access_token":"a","refresh_token":"r","token_type":"B","expires_in":18446744073709551615})", "expires_in"},
        {R"([1,2])", "object"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(OAuthTokens::decode(c.json, now, &error)) << c.json;
        // Checking the message as well as the refusal shows that each reply fails for the intended
        // reason and not for some other flaw in the row.
        EXPECT_TRUE(error.contains(QLatin1String(c.namedKey))) << c.json << " -> " << error.toStdString();
    }
}

TEST(OAuthTokens, EncodesSecondsLeftTruncatedAndNeverCreatedAt)
{
    // The token ran out 10.5 s ago. Truncation goes towards zero, so -10.5 becomes -10, where
    // rounding down would give -11.
    const OAuthTokens expired{"a", "r", now - 10.5, "Bearer", ""};
    const auto encoded = nlohmann::json::parse(expired.encode(now).toStdString());
    EXPECT_EQ(encoded["expires_in"], -10);
    EXPECT_EQ(encoded["scope"], "");
    EXPECT_FALSE(encoded.contains("created_at"));
    // Compares the raw bytes, because a parsed object no longer shows key order or spacing. The
    // first 16 characters are the brace, the quoted key and the colon.
    EXPECT_EQ(expired.encode(now).left(16), R"({"access_token":)");

    const OAuthTokens far{"a", "r", 1e300, "Bearer", "s"};  // beyond 64 bits: clamped, no crash
    // A positive number shows that the clamp ends at the upper limit and does not wrap round to a
    // negative lifetime.
    EXPECT_GT(nlohmann::json::parse(far.encode(now).toStdString())["expires_in"].get<qint64>(), 0);

    // The round trip loses the fraction: 100.7 s left is written as 100, and decode adds that to
    // the same clock. The expiry can therefore come back slightly early, not late.
    const auto back = OAuthTokens::decode(OAuthTokens{"a", "r", now + 100.7, "Bearer", "s"}.encode(now), now);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->expiresAt, now + 100);
}

TEST(AuthErrors, Texts)
{
    // The extra parentheses are needed in these checks: the preprocessor would otherwise split the
    // macro's arguments at the comma inside the braces.
    EXPECT_EQ((OAuthError{OAuthError::Kind::callbackTimeout, {}}.errorDescription()),
              "Sign-in wasn't finished in your browser, so we stopped waiting. Try again when you're ready.");
    EXPECT_EQ((OAuthError{OAuthError::Kind::userCancelled, {}}.errorDescription()), "Authentication was cancelled");
    EXPECT_EQ((OAuthError{OAuthError::Kind::browserOpenFailed, {}}.errorDescription()),
              "Couldn't open your web browser to sign in. Check your default browser in your desktop's settings, then try again.");
    EXPECT_EQ((OAuthError{OAuthError::Kind::refreshFailed, "No tokens available"}.errorDescription()),
              "Token refresh failed: No tokens available");
    EXPECT_EQ(TokenRefreshFailure::scopeDowngrade({"media:upload"}).errorDescription(),
              "Token refresh lost required scopes: media:upload");
    // Several lost scopes are joined with a comma and a space, in the order requiredScopes gives
    // them.
    EXPECT_EQ(TokenRefreshFailure::scopeDowngrade(requiredScopes()).errorDescription(),
              "Token refresh lost required scopes: all:delegate_to_contact_permissions, media:upload");
    EXPECT_EQ(TokenRefreshFailure::rejected(400, "{\"error\":\"x\"}").errorDescription(),
              "Token refresh rejected (400): {\"error\":\"x\"}");
    // The log class carries the status code but not the server's body; likewise the text "bad"
    // below does not reach its class.
    EXPECT_EQ(TokenRefreshFailure::rejected(400, {}).logClass(), "rejected_400");
    EXPECT_EQ(TokenRefreshFailure::malformed("bad").logClass(), "malformed_response");
    // The wrapper puts its own sentence in front of the complete description of the error it
    // holds.
    EXPECT_EQ(TransientAuthError{std::make_shared<AuthError>(TokenRefreshFailure::transport("offline"))}.errorDescription(),
              "Couldn't refresh the Tavimo sign-in right now: Token refresh failed: offline");
}

TEST(AuthErrors, ClassifiesRefreshFailuresAsTransientOrTerminal)
{
    struct Case {
        AuthError error;
        // True means the session may be kept and the refresh tried again later; false means the
        // sign-in is lost.
        bool transient;
    };
    const QByteArray grant = R"({"error":"invalid_grant"})";
    // A rejection is terminal here only when two things hold together: the status is 400 or 401,
    // and the body is a JSON object whose "error" is exactly invalid_grant or invalid_client.
    // Status 403 with the same body, different letter case, an array or a number all stay
    // transient. A lost scope is terminal without any rejection.
    const Case cases[] = {
        {TokenRefreshFailure::rejected(400, grant), false},
        {TokenRefreshFailure::rejected(401, grant), false},
        {TokenRefreshFailure::rejected(400, R"({"error":"invalid_client","error_description":"x"})"), false},
        {TokenRefreshFailure::rejected(403, grant), true},
        {TokenRefreshFailure::rejected(500, grant), true},
        {TokenRefreshFailure::rejected(400, R"({"error":"invalid_request"})"), true},
        {TokenRefreshFailure::rejected(400, R"({"error":"Invalid_Grant"})"), true},
        {TokenRefreshFailure::rejected(400, "not json"), true},
        {TokenRefreshFailure::rejected(400, R"(["invalid_grant"])"), true},
        {TokenRefreshFailure::rejected(400, R"({"error":7})"), true},
        {TokenRefreshFailure::transport("offline"), true},
        {TokenRefreshFailure::malformed("bad"), true},
        {TokenRefreshFailure::scopeDowngrade({"media:upload"}), false},
        {CancellationError{}, true},
        {AuthError::oauth(OAuthError::Kind::refreshFailed, "No tokens available"), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isTransientRefreshFailure(c.error), c.transient) << c.error.errorDescription().toStdString();
}

TEST(AuthScopes, FindsMissingScopesInOrder)
{
    const QStringList both = requiredScopes();
    // Scopes are separated by spaces, runs of spaces count as one, and names are compared with
    // their case. "MEDIA:UPLOAD" therefore leaves media:upload missing, while the other scope in
    // that row is found.
    const std::pair<const char*, QStringList> cases[] = {
        {"media:read media:upload project:write all:delegate_to_contact_permissions", {}},
        {"   media:upload    all:delegate_to_contact_permissions  ", {}},
        {"media:read", both},
        {"", both},
        {"MEDIA:UPLOAD all:delegate_to_contact_permissions", {"media:upload"}},
        {"media:upload\tall:delegate_to_contact_permissions", both},  // a tab does not separate
    };
    for (const auto& [scope, missing] : cases)
        EXPECT_EQ(missingScopes(QString::fromLatin1(scope)), missing) << scope;
}

TEST(AuthScopes, ReportsMissingScopesOnce)
{
    std::vector<std::pair<QString, nlohmann::json>> reports;
    AuthServices services;
    // The callback writes into the vector by reference, so the vector is declared first and
    // outlives the services.
    services.reportWarning = [&](const QString& m, const nlohmann::json& e) { reports.emplace_back(m, e); };
    reportMissingScopes(services, ScopeCheckSource::refresh, {"media:upload"}, "media:read  x");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, "OAuth token missing required scopes");
    // The granted text is passed on as received, double space included, while the lists of missing
    // and required scopes are joined with single spaces.
    EXPECT_EQ(reports[0].second, (nlohmann::json{{"source", "refresh"},
                                                 {"missing", "media:upload"},
                                                 {"granted", "media:read  x"},
                                                 {"required", "all:delegate_to_contact_permissions media:upload"}}));
}

TEST(Pkce, ValuesHaveTheirLengthsAlphabetAndFreshness)
{
    // The URL-safe base64 alphabet without "=" padding, so the values can stand in a query
    // unescaped.
    const QRegularExpression base64url(QStringLiteral("^[A-Za-z0-9_-]+$"));
    const auto verifier = generateCodeVerifier();
    const auto state = generateState();
    ASSERT_TRUE(verifier && state);
    // 128 characters is the longest verifier RFC 7636 allows. The 43 characters of the challenge
    // are a 32-byte SHA-256 digest in unpadded base64: 256 bits at 6 per character, rounded up.
    EXPECT_EQ(verifier->size(), 128);
    EXPECT_EQ(state->size(), 43);
    EXPECT_EQ(generateCodeChallenge(*verifier).size(), 43);
    for (const QString& value : {*verifier, *state, generateCodeChallenge(*verifier)})
        EXPECT_TRUE(base64url.match(value).hasMatch()) << value.toStdString();
    // Two calls must differ, since a repeated verifier or state would no longer tie a reply to its
    // own request.
    EXPECT_NE(*generateCodeVerifier(), *verifier);
    EXPECT_NE(*generateState(), *state);
}

TEST(Pkce, ChallengeMatchesTheStandardsExample)
{
    // RFC 7636, Appendix B.
    EXPECT_EQ(generateCodeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

} // namespace
