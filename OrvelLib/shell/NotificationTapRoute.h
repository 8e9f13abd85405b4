#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace orvel {

// Where a click on a notification leads. Only https addresses on the web application's host (or
// its subdomains) are ever opened; anything else routes to nothing.
struct NotificationTapRoute {
    enum class Kind { payloadURL, commentsPage, analyticsPage, managePage, none };

    Kind kind = Kind::none;
    QUrl url;          // payloadURL
    QString hashedId;  // the three media pages

    // The route a notification's user info asks for ("url", "hashedId", "type", "accountURL").
    static NotificationTapRoute choose(const QVariantMap& userInfo, const QString& webAppHost);
    // The address to open: the payload URL, or the media's page behind the login redirect on the
    // notice's "accountURL" (when it is one of the web app's own https hosts) or the web app's
    // host; none for none.
    std::optional<QUrl> address(const QVariantMap& userInfo) const;

    static bool isAllowedWebURL(const QUrl& url, const QString& webAppHost);
    static bool isValidHashedId(const QString& hashedId);

    bool operator==(const NotificationTapRoute&) const = default;
};

} // namespace orvel
