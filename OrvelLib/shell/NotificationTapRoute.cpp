/*
 * Picks the web page a tapped notification leads to from the loosely typed map it carries.
 * choose() prefers a payload URL that passes the host check, else a hashed id whose type selects
 * the page. address() then builds the URL, reading the account from the map it is given, so it
 * should get the same map as choose().
 */
#include "shell/NotificationTapRoute.h"

#include "service/ServiceHosts.h"

#include <QRegularExpression>

namespace orvel {

namespace {

std::optional<QString> stringValue(const QVariantMap& info, const char* key)
{
    const auto it = info.find(QString::fromLatin1(key));
    // A value of another type, such as a number, counts as absent and is not converted.
    if (it == info.end() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

} // namespace

bool NotificationTapRoute::isAllowedWebURL(const QUrl& url, const QString& webAppHost)
{
    // An empty allowed host would leave a bare dot as the suffix to match below.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || webAppHost.isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString host = url.host().toLower();
    const QString allowed = webAppHost.toLower();
    // The leading dot keeps the match on a label boundary: for "example.com", "app.example.com"
    // passes and "notexample.com" does not.
    return host == allowed || host.endsWith(QLatin1Char('.') + allowed);
}

bool NotificationTapRoute::isValidHashedId(const QString& hashedId)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return pattern.match(hashedId).hasMatch();
}

NotificationTapRoute NotificationTapRoute::choose(const QVariantMap& userInfo, const QString& webAppHost)
{
    NotificationTapRoute route;
    if (const auto url = stringValue(userInfo, "url")) {
        // Strict parsing makes a malformed string invalid instead of repairing it.
        const QUrl parsed(*url, QUrl::StrictMode);
        // A refused URL does not end the choice; the hashed id is tried next.
        if (isAllowedWebURL(parsed, webAppHost)) {
            route.kind = Kind::payloadURL;
            route.url = parsed;
            return route;
        }
    }
    const auto hashedId = stringValue(userInfo, "hashedId");
    if (!hashedId || !isValidHashedId(*hashedId))
        return route;
    route.hashedId = *hashedId;
    // A missing or unknown type leads to the manage page.
    const QString type = stringValue(userInfo, "type").value_or(QString());
    if (type == QLatin1String("comment"))
        route.kind = Kind::commentsPage;
    else if (type == QLatin1String("view"))
        route.kind = Kind::analyticsPage;
    else
        route.kind = Kind::managePage;
    return route;
}

std::optional<QUrl> NotificationTapRoute::address(const QVariantMap& userInfo) const
{
    const std::optional<QString> account = stringValue(userInfo, "accountURL");
    switch (kind) {
    case Kind::payloadURL:
        return url;
    case Kind::commentsPage:
        return ServiceHosts::mediaCommentsURL(hashedId, account);
    case Kind::analyticsPage:
        return ServiceHosts::mediaAnalyticsURL(hashedId, account);
    case Kind::managePage:
        return ServiceHosts::mediaManageURL(hashedId, account);
    case Kind::none:
        break;
    }
    return std::nullopt;
}

} // namespace orvel
