// The signed-in user's account, contact and usage data, and the default upload folder.

#include "auth/AccountRecords.h"
#include "auth/TavimoAuthManager.h"
#include "core/SettingsManager.h"
#include "service/ApiSession.h"
#include "service/ServiceHosts.h"

namespace orvel {

namespace {

// Both strings are taken by value, so they outlive a sign-out during the request. An empty result
// means that nothing was sent; a transport failure comes back inside the reply instead.
QCoro::Task<std::optional<HttpReply>> getAccountResource(QString path, QString accessToken)
{
    const QUrl url(ServiceHosts::origin(ServiceHost::api) + path);
    // Checked before the bearer token is attached, so the token goes only to an address that may
    // carry it.
    if (!ServiceHosts::mayCarryCredential(url, ServiceHost::api))
        co_return std::nullopt;
    QNetworkRequest request = ApiSession::request(url);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    co_return co_await ApiSession::send(std::move(request), "GET");
}

// An error value as its case name with the payload in parentheses.
QString textForm(const APIError& error)
{
    switch (error.kind) {
    case APIError::Kind::permissionDenied:
        return QStringLiteral("permissionDenied(\"%1\")").arg(error.message);
    case APIError::Kind::requestFailed:
        // The status is filled in before the message, so a percent sign in the message can't be
        // taken for the second placeholder.
        return QStringLiteral("requestFailed(%1, \"%2\")").arg(error.status).arg(error.message);
    case APIError::Kind::uploadFailed:
        return QStringLiteral("uploadFailed(%1, \"%2\")").arg(error.status).arg(error.message);
    case APIError::Kind::networkError:
        return QStringLiteral("networkError(%1)").arg(error.message);
    case APIError::Kind::rateLimited:
        return error.retryAfter ? QStringLiteral("rateLimited(retryAfter: %1)").arg(*error.retryAfter)
                                : QStringLiteral("rateLimited(retryAfter: nil)");
    case APIError::Kind::notAuthenticated:
        return QStringLiteral("notAuthenticated");
    case APIError::Kind::unauthorized:
        return QStringLiteral("unauthorized");
    case APIError::Kind::insufficientPermissions:
        return QStringLiteral("insufficientPermissions");
    case APIError::Kind::invalidURL:
        return QStringLiteral("invalidURL");
    case APIError::Kind::invalidResponse:
        return QStringLiteral("invalidResponse");
    }
    // Reached only by a kind that has no case above.
    return {};
}

} // namespace

QCoro::Task<> TavimoAuthManager::loadAccountData()
{
    // Three loaders at once; each ends on its own and never affects the others.
    auto account = fetchAccountInfo();
    auto contact = fetchContactInfo();
    auto usage = refreshAccountUsage();
    // A QCoro task starts running when it is created, so these awaits only hold the caller until
    // the slowest loader is done.
    co_await account;
    co_await contact;
    co_await usage;
}

// Makes up to three tries. Transport failures, 5xx, 401 and a 200 that can't be decoded are tried
// again; another status, such as 404, is reported at once and ends the loop. Only the last failure
// is reported, and a sign-out ends the work without a report.
QCoro::Task<> TavimoAuthManager::fetchAccountInfo()
{
    const QString endpoint = QStringLiteral("/modern/account");
    std::optional<int> status;
    QString detail;
    for (int attempt = 0; attempt < 3; ++attempt) {
        co_await retryWait(attempt);
        // Checked on each try because the user may sign out during the pause. Reading the token
        // afresh also lets a retry after 401 use one that was refreshed in between.
        if (!m_cachedTokens)
            co_return;
        const auto reply = co_await getAccountResource(endpoint, m_cachedTokens->accessToken);
        if (!reply || reply->transportFailed) {
            // Drops the status of an earlier try: a 503 followed by a lost connection is reported
            // without a status.
            status.reset();
            detail = QStringLiteral("URLSession error: ")
                     + (reply ? reply->errorText : QStringLiteral("The account address isn't allowed."));
            continue;
        }
        status = reply->status;
        if (reply->status == 200) {
            QString error;
            if (const auto info = AccountInfo::decode(reply->body, &error)) {
                setAccountName(info->name);
                setAccountURL(info->url);
                m_settings->setAccountBrandColorHex(info->playerColor);
                co_return;
            }
            // The body may hold personal data: only its length goes into the report.
            detail = QStringLiteral("decode failure: %1; body length=%2").arg(error).arg(reply->body.size());
            continue;
        }
        detail = ServiceHosts::responseBodyDescription(reply->body);
        if (reply->status < 500 && reply->status != 401) {
            reportAccountFetchFailure(m_deps.services, endpoint, status, detail);
            co_return;
        }
    }
    reportAccountFetchFailure(m_deps.services, endpoint, status, detail);
}

// Follows the retry rules of fetchAccountInfo() with two differences: no failure is reported, and
// a 200 that can't be decoded ends the loop with the old contact values kept.
QCoro::Task<> TavimoAuthManager::fetchContactInfo()
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        co_await retryWait(attempt);
        if (!m_cachedTokens)
            co_return;
        const auto reply = co_await getAccountResource(QStringLiteral("/modern/contact"), m_cachedTokens->accessToken);
        if (!reply || reply->transportFailed)
            continue;
        if (reply->status == 200) {
            if (const auto contact = ContactInfo::decode(reply->body)) {
                setContactId(contact->id);
                setContactEmail(contact->email);
                setContactName(contact->displayName());
            }
            co_return;
        }
        if (reply->status < 500 && reply->status != 401)
            co_return;
    }
}

QCoro::Task<> TavimoAuthManager::refreshAccountUsage()
{
    // Callers must set the signed-in flag before they start this loader, or it does nothing.
    if (!m_isAuthenticated)
        co_return;
    const QString endpoint = QStringLiteral("/modern/account_usage");
    std::optional<int> status;
    QString detail;
    for (int attempt = 0; attempt < 3; ++attempt) {
        co_await retryWait(attempt);
        // The request goes through the injected function, which returns typed errors instead of
        // raw replies, so the retry choice below follows the error kind.
        const auto usage = co_await m_deps.fetchAccountUsage();
        if (usage.ok()) {
            setAccountUsage(usage.value());
            co_return;
        }
        const ServiceError& error = usage.error();
        status.reset();
        if (error.source == ServiceError::Source::transport) {
            detail = QStringLiteral("network error: ") + error.text;
            continue;
        }
        // Errors from neither the transport nor the API are retried too, and leave the status
        // empty in the report.
        if (error.source != ServiceError::Source::api) {
            detail = QStringLiteral("unexpected error: ") + error.description();
            continue;
        }
        const APIError& api = error.api;
        // Inside this switch `continue` belongs to the loop and starts the next try, while
        // `co_return` ends the loader for good.
        switch (api.kind) {
        case APIError::Kind::permissionDenied:
            reportAccountFetchFailure(m_deps.services, endpoint, 403, api.message);
            co_return;
        case APIError::Kind::requestFailed:
            status = api.status;
            detail = api.message;
            // Same rule as for the account: a 404 is final, a 503 or 401 gets another try.
            if (api.status < 500 && api.status != 401) {
                reportAccountFetchFailure(m_deps.services, endpoint, status, detail);
                co_return;
            }
            continue;
        case APIError::Kind::uploadFailed:
        case APIError::Kind::insufficientPermissions:
        case APIError::Kind::invalidURL:
            // Another try would not change these, so they are reported once, in their text form
            // and without a status.
            reportAccountFetchFailure(m_deps.services, endpoint, std::nullopt, textForm(api));
            co_return;
        case APIError::Kind::networkError:
            detail = QStringLiteral("network error: ") + api.message;
            continue;
        case APIError::Kind::rateLimited:  // the schedule's wait, not the server's
            status = 429;
            detail = QStringLiteral("rate limited");
            continue;
        // Being signed out is no failure of the request, so nothing is reported.
        case APIError::Kind::notAuthenticated:
            co_return;
        case APIError::Kind::unauthorized:
            status = 401;
            detail = QStringLiteral("unauthorized");
            continue;
        case APIError::Kind::invalidResponse:
            detail = QStringLiteral("invalid response");
            continue;
        }
    }
    reportAccountFetchFailure(m_deps.services, endpoint, status, detail);
}

// Overwrites the stored folder without looking at the manual flag, so callers have to test that
// flag first. A failed lookup leaves the settings as they are.
QCoro::Task<> TavimoAuthManager::resolveDefaultFolder()
{
    const auto folder = co_await m_deps.fetchDefaultFolder();
    if (!folder.ok())
        co_return;
    // The id becomes part of upload addresses: only a plain identifier is kept.
    if (!ServiceHosts::pathSegment(folder->hashedId))
        co_return;
    m_settings->setDefaultProjectHashedId(folder->hashedId);
    m_settings->setDefaultProjectName(folder->name);
    // A folder found here is not the user's own choice. With the flag cleared, the next restore or
    // sign-in looks it up again.
    m_settings->setIsProjectManuallySelected(false);
}

} // namespace orvel
