#include "auth/KeychainTokenStore.h"

#include "auth/AuthScopes.h"
#include "platform/AwaitCallback.h"

#include <QObject>

#include <nlohmann/json.hpp>
#include <qt6keychain/keychain.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <memory>

namespace orvel {

namespace {

struct LaterDelete {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// Runs a keyring job and waits for its end on the main loop.
template <typename JobType>
QCoro::Task<std::unique_ptr<JobType, LaterDelete>> runJob(std::unique_ptr<JobType, LaterDelete> job)
{
    JobType* raw = job.get();
    raw->setAutoDelete(false);
    raw->setInsecureFallback(false);  // never a plain file beside the keyring
    // A named awaiter: GCC 12 destroys a capturing lambda made inside co_await twice.
    AwaitDone finished([raw](std::function<void()> done) {
        QObject::connect(raw, &QKeychain::Job::finished, raw, [done](QKeychain::Job*) { done(); });
        raw->start();
    });
    co_await finished;
    co_return job;
}

bool isValidUtf8(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

} // namespace

const QStringList& KeychainTokenStore::fieldAccounts()
{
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
    return {accessToken, refreshToken, expiresAt, QStringLiteral("Bearer"), scope};
}

QByteArray KeychainTokenStore::StoredTokens::encode() const
{
    nlohmann::ordered_json object;
    object["accessToken"] = accessToken.toStdString();
    object["refreshToken"] = refreshToken.toStdString();
    object["expiresAt"] = std::isfinite(expiresAt) ? expiresAt : 0.0;
    object["scope"] = scope.toStdString();
    return QByteArray::fromStdString(object.dump());
}

std::optional<KeychainTokenStore::StoredTokens> KeychainTokenStore::StoredTokens::decode(const QByteArray& bytes)
{
    const auto object = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return std::nullopt;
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
    // The Secret Service replaces an item with the same attributes in place, so there is no
    // moment without the item.
    std::unique_ptr<QKeychain::WritePasswordJob, LaterDelete> job(new QKeychain::WritePasswordJob(m_service));
    job->setKey(account);
    job->setTextData(QString::fromUtf8(data));
    job = co_await runJob(std::move(job));
    if (job->error() != QKeychain::NoError) {
        if (m_services.log)
            m_services.log(QStringLiteral("Auth"), QStringLiteral("keychain write failed account=%1 status=%2")
                                                       .arg(redactedAccount(account))
                                                       .arg(int(job->error())));
        co_return false;
    }
    co_return true;
}

QCoro::Task<std::optional<QByteArray>> KeychainTokenStore::readKeychainItem(const QString& account)
{
    std::unique_ptr<QKeychain::ReadPasswordJob, LaterDelete> job(new QKeychain::ReadPasswordJob(m_service));
    job->setKey(account);
    job = co_await runJob(std::move(job));
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError) {
        reportFailure("Keychain read failed", account, int(job->error()));
        co_return std::nullopt;
    }
    co_return job->binaryData();
}

QCoro::Task<> KeychainTokenStore::deleteKeychainItem(const QString& account)
{
    std::unique_ptr<QKeychain::DeletePasswordJob, LaterDelete> job(new QKeychain::DeletePasswordJob(m_service));
    job->setKey(account);
    job = co_await runJob(std::move(job));
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        reportFailure("Keychain delete failed", account, int(job->error()));
}

QCoro::Task<std::optional<KeychainTokenStore::StoredTokens>> KeychainTokenStore::readStoredTokens(const QString& account)
{
    const auto data = co_await readKeychainItem(account);
    if (!data)
        co_return std::nullopt;
    co_return StoredTokens::decode(*data);
}

QCoro::Task<bool> KeychainTokenStore::storeTokens(const OAuthTokens& tokens)
{
    co_return co_await saveKeychainItem(QLatin1String(currentAccount), StoredTokens::from(tokens).encode());
}

QCoro::Task<> KeychainTokenStore::clearStoredTokens()
{
    co_await deleteKeychainItem(QLatin1String(currentAccount));
    co_await deleteKeychainItem(QLatin1String(tokensAccount));
    co_await deleteKeychainItem(QLatin1String(legacyTokenAccount));
    for (const QString& account : fieldAccounts())
        co_await deleteKeychainItem(account);
}

QCoro::Task<std::optional<OAuthTokens>> KeychainTokenStore::loadStoredTokens()
{
    co_await migrateLegacyKeychainItems();
    const auto current = co_await readStoredTokens(QLatin1String(currentAccount));
    const auto previous = co_await readStoredTokens(QLatin1String(tokensAccount));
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
        if (!co_await readStoredTokens(QLatin1String(tokensAccount))) {
            const QStringList missing = missingScopes(fields->scope);
            if (!missing.isEmpty())
                reportMissingScopes(m_services, ScopeCheckSource::legacyMigration, missing, fields->scope);
            else
                co_await saveKeychainItem(QLatin1String(tokensAccount), fields->encode());
        }
    }
    for (const QString& account : fieldAccounts())
        co_await deleteKeychainItem(account);
}

std::optional<double> KeychainTokenStore::parseLegacyExpiry(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty() || std::strchr(" \t\n\v\f\r", bytes.front()))
        return std::nullopt;
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(bytes.constData(), &end, cLocale);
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
    if (!expires)
        co_return std::nullopt;
    const auto scope = co_await text(accounts[3]);
    co_return StoredTokens{*access, *refresh, *expires, scope.value_or(QString())};
}

} // namespace orvel
