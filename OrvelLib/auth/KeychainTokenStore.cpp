/*
 * Saves, loads and removes the OAuth tokens in the keyring and brings older item layouts over to
 * the current one. Tokens pass through StoredTokens, whose encode() and decode() define the JSON
 * of an item. loadStoredTokens() first runs the migration, which can turn the per-field items into
 * one JSON item under the older name, and then picks the current or the older item, whichever
 * carries the required scopes. Keyring errors on reading and deleting are reported as warnings and
 * otherwise look like a missing item or a finished delete.
 */
#include "auth/KeychainTokenStore.h"

#include "auth/AuthScopes.h"
#include "platform/keyring/Keyring.h"


#include <nlohmann/json.hpp>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <memory>

namespace orvel {

namespace {

bool isValidUtf8(const QByteArray& bytes)
{
    // Invalid sequences decode to replacement characters, which encode to different bytes, so the
    // round trip exposes them.
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

} // namespace

const QStringList& KeychainTokenStore::fieldAccounts()
{
    // The order matters: readLegacyFieldTokens() takes access token, refresh token, expiry and
    // scope from indexes 0 to 3. The "_dev" names are there to be deleted.
    static const QStringList accounts{
        QStringLiteral("tavimo_oauth_access_token"),     QStringLiteral("tavimo_oauth_refresh_token"),
        QStringLiteral("tavimo_oauth_expires_at"),       QStringLiteral("tavimo_oauth_scope"),
        QStringLiteral("tavimo_oauth_access_token_dev"), QStringLiteral("tavimo_oauth_refresh_token_dev"),
        QStringLiteral("tavimo_oauth_expires_at_dev"),   QStringLiteral("tavimo_oauth_scope_dev")};
    return accounts;
}

KeychainTokenStore::StoredTokens KeychainTokenStore::StoredTokens::from(const OAuthTokens& tokens)
{
    return {tokens.accessToken, tokens.refreshToken, tokens.expiresAt, tokens.scope};
}

OAuthTokens KeychainTokenStore::StoredTokens::tokens() const
{
    // The token type is not part of the stored JSON, so it is filled in here.
    return {accessToken, refreshToken, expiresAt, QStringLiteral("Bearer"), scope};
}

QByteArray KeychainTokenStore::StoredTokens::encode() const
{
    nlohmann::ordered_json object;
    object["accessToken"] = accessToken.toStdString();
    object["refreshToken"] = refreshToken.toStdString();
    // JSON has no NaN or infinity; the library would write null, which decode() refuses, and the
    // whole item would be lost. Zero keeps it readable.
    object["expiresAt"] = std::isfinite(expiresAt) ? expiresAt : 0.0;
    object["scope"] = scope.toStdString();
    return QByteArray::fromStdString(object.dump());
}

std::optional<KeychainTokenStore::StoredTokens> KeychainTokenStore::StoredTokens::decode(const QByteArray& bytes)
{
    const auto object = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return std::nullopt;
    // Gives nothing for a missing key or a value that is not a string. An empty string is
    // accepted.
    auto text = [&](const char* key) -> std::optional<QString> {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_string())
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    const auto access = text("accessToken");
    const auto refresh = text("refreshToken");
    const auto scope = text("scope");
    const auto expires = object.find("expiresAt");
    // An item counts whole or not at all: one bad field discards the others too. The expiry may be
    // an integer or a fraction.
    if (!access || !refresh || !scope || expires == object.end() || !expires->is_number())
        return std::nullopt;
    return StoredTokens{*access, *refresh, expires->get<double>(), *scope};
}

KeychainTokenStore::KeychainTokenStore(QString service, AuthServices services)
    : m_service(std::move(service)), m_services(std::move(services))
{
}

QString KeychainTokenStore::redactedAccount(const QString& account)
{
    // For example, "tavimo_oauth_tokens_v2" becomes "tavimo_oauth_tkns_v2".
    return QString(account).replace(QStringLiteral("token"), QStringLiteral("tkn"));
}

void KeychainTokenStore::reportFailure(const char* message, const QString& account, int status) const
{
    if (m_services.reportWarning)
        m_services.reportWarning(QString::fromLatin1(message),
                                 {{"account", redactedAccount(account).toStdString()}, {"status", status}});
}

QCoro::Task<bool> KeychainTokenStore::saveKeychainItem(const QString& account, const QByteArray& data)
{
    co_return co_await keyring::write(m_service, account, data) == keyring::kOk;
}

QCoro::Task<std::optional<QByteArray>> KeychainTokenStore::readKeychainItem(const QString& account)
{
    const keyring::ReadResult result = co_await keyring::read(m_service, account);
    // A missing item is an ordinary answer, as on a first start, and is not reported.
    if (result.status == keyring::kNotFound)
        co_return std::nullopt;
    if (result.status != keyring::kOk) {
        reportFailure("Keychain read failed", account, result.status);
        co_return std::nullopt;
    }
    co_return result.data;
}

QCoro::Task<> KeychainTokenStore::deleteKeychainItem(const QString& account)
{
    const int status = co_await keyring::remove(m_service, account);
    // An item that was not there counts as deleted, so callers can run through the full list of
    // names without checking first.
    if (status != keyring::kOk && status != keyring::kNotFound)
        reportFailure("Keychain delete failed", account, status);
}

QCoro::Task<std::optional<KeychainTokenStore::StoredTokens>> KeychainTokenStore::readStoredTokens(const QString& account)
{
    const auto data = co_await readKeychainItem(account);
    if (!data)
        co_return std::nullopt;
    // An item that does not decode looks the same to the caller as one that is absent.
    co_return StoredTokens::decode(*data);
}

QCoro::Task<bool> KeychainTokenStore::storeTokens(const OAuthTokens& tokens)
{
    co_return co_await saveKeychainItem(QLatin1String(currentAccount), StoredTokens::from(tokens).encode());
}

QCoro::Task<> KeychainTokenStore::clearStoredTokens()
{
    // The deletes run one after another, and a failed one is reported without stopping the rest.
    co_await deleteKeychainItem(QLatin1String(currentAccount));
    co_await deleteKeychainItem(QLatin1String(tokensAccount));
    co_await deleteKeychainItem(QLatin1String(legacyTokenAccount));
    for (const QString& account : fieldAccounts())
        co_await deleteKeychainItem(account);
}

QCoro::Task<std::optional<OAuthTokens>> KeychainTokenStore::loadStoredTokens()
{
    // Must come before the reads below, since it can create the tokensAccount item that they look
    // for.
    co_await migrateLegacyKeychainItems();
    const auto current = co_await readStoredTokens(QLatin1String(currentAccount));
    const auto previous = co_await readStoredTokens(QLatin1String(tokensAccount));
    // A current item that lacks a required scope is passed over, which gives the older item its
    // chance.
    if (current && missingScopes(current->scope).isEmpty())
        co_return current->tokens();
    if (!previous || !missingScopes(previous->scope).isEmpty())
        co_return std::nullopt;
    co_await saveKeychainItem(QLatin1String(currentAccount), previous->encode());
    co_await deleteKeychainItem(QLatin1String(tokensAccount));
    co_return previous->tokens();
}

QCoro::Task<> KeychainTokenStore::migrateLegacyKeychainItems()
{
    co_await deleteKeychainItem(QLatin1String(legacyTokenAccount));
    if (const auto fields = co_await readLegacyFieldTokens()) {
        // A readable item under the older name wins over the per-field ones, which are then just
        // removed.
        if (!co_await readStoredTokens(QLatin1String(tokensAccount))) {
            const QStringList missing = missingScopes(fields->scope);
            // Tokens with too few scopes are reported instead of saved, since loadStoredTokens()
            // would refuse them anyway.
            if (!missing.isEmpty())
                reportMissingScopes(m_services, ScopeCheckSource::legacyMigration, missing, fields->scope);
            else
                co_await saveKeychainItem(QLatin1String(tokensAccount), fields->encode());
        }
    }
    // Runs whatever was found above, so incomplete sets and the "_dev" items go as well.
    for (const QString& account : fieldAccounts())
        co_await deleteKeychainItem(account);
}

std::optional<double> KeychainTokenStore::parseLegacyExpiry(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // strtod would skip leading blanks, so they are refused beforehand. strchr also matches its
    // own terminator, so a leading NUL byte is refused too.
    if (bytes.isEmpty() || std::strchr(" \t\n\v\f\r", bytes.front()))
        return std::nullopt;
    // Under a locale with a decimal comma, "1700000000.5" would be read only up to the point. The
    // locale object is created once and kept for the life of the process.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(bytes.constData(), &end, cLocale);
    // Trailing text makes the value invalid: "1700000000x" stops one character early.
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;
    return value;
}

QCoro::Task<std::optional<KeychainTokenStore::StoredTokens>> KeychainTokenStore::readLegacyFieldTokens()
{
    auto text = [this](const QString& account) -> QCoro::Task<std::optional<QString>> {
        const auto data = co_await readKeychainItem(account);
        if (!data || !isValidUtf8(*data))
            co_return std::nullopt;
        co_return QString::fromUtf8(*data);
    };
    const QStringList& accounts = fieldAccounts();
    const auto access = co_await text(accounts[0]);
    if (!access)
        co_return std::nullopt;
    const auto refresh = co_await text(accounts[1]);
    if (!refresh)
        co_return std::nullopt;
    const auto expiresText = co_await text(accounts[2]);
    const auto expires = expiresText ? parseLegacyExpiry(*expiresText) : std::nullopt;
    // Access token, refresh token and expiry are all required; without any one of them there is
    // nothing to migrate.
    if (!expires)
        co_return std::nullopt;
    const auto scope = co_await text(accounts[3]);
    // A missing scope item becomes an empty scope, which lacks every required one, so the
    // migration reports these tokens instead of saving them.
    co_return StoredTokens{*access, *refresh, *expires, scope.value_or(QString())};
}

} // namespace orvel
