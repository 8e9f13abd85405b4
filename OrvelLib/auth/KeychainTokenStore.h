#pragma once

#include "auth/AuthServices.h"
#include "auth/OAuthTokens.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace orvel {

// The tokens in the desktop keyring (Secret Service, through QtKeychain): items with the bundle
// identifier as "server" and the item name as "user". The current item "tavimo_oauth_tokens_v2"
// holds the tokens as JSON; the other names are items of earlier versions, taken over or removed
// at every start-up. Every operation runs on the main thread and awaits its keyring jobs; none
// fails outward.
class KeychainTokenStore {
public:
    static constexpr const char* currentAccount = "tavimo_oauth_tokens_v2";
    static constexpr const char* tokensAccount = "tavimo_oauth_tokens";
    static constexpr const char* legacyTokenAccount = "tavimo_api_token";
    static const QStringList& fieldAccounts();  // the eight per-field items, "_dev" ones last

    // The JSON of an item: the four fields, all required.
    struct StoredTokens {
        QString accessToken;
        QString refreshToken;
        double expiresAt = 0;
        QString scope;

        static StoredTokens from(const OAuthTokens& tokens);
        OAuthTokens tokens() const;  // token type "Bearer"
        QByteArray encode() const;
        static std::optional<StoredTokens> decode(const QByteArray& json);
    };

    KeychainTokenStore(QString service, AuthServices services);

    const QString& service() const { return m_service; }

    // Primitive item operations.
    QCoro::Task<bool> saveKeychainItem(const QString& account, const QByteArray& data);
    QCoro::Task<std::optional<QByteArray>> readKeychainItem(const QString& account);
    QCoro::Task<> deleteKeychainItem(const QString& account);

    // Token operations.
    QCoro::Task<std::optional<StoredTokens>> readStoredTokens(const QString& account);
    QCoro::Task<bool> storeTokens(const OAuthTokens& tokens);
    QCoro::Task<> clearStoredTokens();
    QCoro::Task<std::optional<OAuthTokens>> loadStoredTokens();
    QCoro::Task<> migrateLegacyKeychainItems();
    QCoro::Task<std::optional<StoredTokens>> readLegacyFieldTokens();

    // The item name as reports carry it ("token" shortened to "tkn"); their "status" extra is
    // QtKeychain's error code.
    static QString redactedAccount(const QString& account);
    // strtod in the C locale over the whole text, no leading blanks.
    static std::optional<double> parseLegacyExpiry(const QString& text);

private:
    void reportFailure(const char* message, const QString& account, int status) const;

    QString m_service;
    AuthServices m_services;
};

} // namespace orvel
