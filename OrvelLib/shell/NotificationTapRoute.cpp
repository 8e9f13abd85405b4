#include "shell/NotificationTapRoute.h"

#include <QRegularExpression>

namespace orvel {

namespace {

std::optional<QString> stringValue(const QVariantMap& info, const char* key)
{
    const auto it = info.find(QString::fromLatin1(key));
    if (it == info.end() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

} // namespace

bool NotificationTapRoute::isAllowedWebURL(const QUrl& url, const QString& webAppHost)
{
    if (!url.isValid() || url.scheme() != QLatin1String("https") || webAppHost.isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString host = url.host().toLower();
    const QString allowed = webAppHost.toLower();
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
        const QUrl parsed(*url, QUrl::StrictMode);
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
    const QString type = stringValue(userInfo, "type").value_or(QString());
    if (type == QLatin1String("comment"))
        route.kind = Kind::commentsPage;
    else if (type == QLatin1String("view"))
        route.kind = Kind::analyticsPage;
    else
        route.kind = Kind::managePage;
    return route;
}

std::optional<QUrl> NotificationTapRoute::loginRedirect(const QString& base, const QString& target)
{
    const QByteArray encoded = QUrl::toPercentEncoding(target);  // keeps only A-Z a-z 0-9 - . _ ~
    const QUrl url(base + QStringLiteral("/login?redirect_to=") + QString::fromLatin1(encoded), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<QUrl> NotificationTapRoute::address(const QVariantMap& userInfo, const QString& webAppHost) const
{
    if (kind == Kind::none)
        return std::nullopt;
    if (kind == Kind::payloadURL)
        return url;
    QString base = QStringLiteral("https://") + webAppHost;
    if (const auto account = stringValue(userInfo, "accountURL")) {
        // An account address elsewhere would send the user (and the login) off our site.
        if (!isAllowedWebURL(QUrl(*account, QUrl::StrictMode), webAppHost))
            return std::nullopt;
        base = *account;
    }
    QString target = base + QStringLiteral("/medias/") + hashedId;
    switch (kind) {
    case Kind::commentsPage:
        target += QStringLiteral("/manage?active_tab=comments");
        break;
    case Kind::analyticsPage:
        target += QStringLiteral("/analytics");
        break;
    default:
        target += QStringLiteral("/manage");
        break;
    }
    const auto redirect = loginRedirect(base, target);
    if (!redirect || !isAllowedWebURL(*redirect, webAppHost))
        return std::nullopt;
    return redirect;
}

} // namespace orvel
