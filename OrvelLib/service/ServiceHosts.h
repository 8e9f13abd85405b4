#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace orvel {

// `media` delivers the built-in stage background images; nothing with a credential goes there.
enum class ServiceHost { api, app, upload, telemetry, media };

// Where every address of the hosting service comes from, and the small texts that go with its
// requests. Pure functions of their arguments, the user defaults and the bundle facts; safe from
// any thread.
//
// A host is "name" or "name:port". Each service's host is, in order: the debug-only override
// (ORVEL_HOST_*, debug builds only), the host setting (in a release build only a loopback one),
// the built-in host; a value that is not a well-formed host is skipped. Addresses are "https://" + host + path; a loopback host (tests and
// local development) is reached over plain http, no other host ever is.
class ServiceHosts {
public:
    static QString builtInHost(ServiceHost service);
    static const char* overrideKey(ServiceHost service);  // "ORVEL_HOST_API", ...
    static const char* settingKey(ServiceHost service);   // "serviceApiHost", ...
    static QString resolvedHost(ServiceHost service);
    // "https://" + host (or "http://" + a loopback host).
    static QString origin(ServiceHost service);

    static bool isWellFormedHost(const QString& host);
    static bool isLoopbackHost(const QString& hostWithoutPort);
    // Whether a request to `url` may carry a credential meant for `service`: the URL's host and
    // port are that service's, over https (http only to loopback).
    static bool mayCarryCredential(const QUrl& url, ServiceHost service);

    // An identifier as one path segment: only [A-Za-z0-9_-]+ is accepted (returned unchanged,
    // which is its own percent-encoding); anything else gives nothing.
    static std::optional<QString> pathSegment(const QString& id);

    static QUrl oauthAuthorizeURL();
    static QUrl oauthTokenURL();
    static QUrl registrationURL();
    static QString recordDefaultFolderURLString();
    static std::optional<QUrl> mediaPageURL(const QString& hashedId, const std::optional<QString>& base = {});
    // The pages behind the login redirect: the media's manage page, its comments tab, its analytics.
    static std::optional<QUrl> mediaManageURL(const QString& hashedId, const std::optional<QString>& base = {});
    static std::optional<QUrl> mediaCommentsURL(const QString& hashedId, const std::optional<QString>& base = {});
    static std::optional<QUrl> mediaAnalyticsURL(const QString& hashedId, const std::optional<QString>& base = {});
    static std::optional<QUrl> editorPageURL(const QString& hashedId, const std::optional<QString>& base = {});
    static std::optional<QUrl> loginRedirectURL(const QString& target, const QString& base);
    static QUrl accountUsageURL();
    static QString devicesURLString();
    static QString expiringTokenURLString();
    static std::optional<QUrl> mediaSubresourceURL(const QString& hashedId, const QString& suffix);
    static std::optional<QUrl> customizationsURL(const QString& hashedId) { return mediaSubresourceURL(hashedId, QStringLiteral("/customizations")); }
    static std::optional<QUrl> shareLinkURL(const QString& hashedId) { return mediaSubresourceURL(hashedId, QStringLiteral("/share_link")); }
    static std::optional<QUrl> swapURL(const QString& hashedId) { return mediaSubresourceURL(hashedId, QStringLiteral("/swap")); }
    static std::optional<QUrl> backgroundJobStatusURL(const QString& jobId);
    static QString commentsTabURL(const QString& urlText);

    // The base of the web pages of a media: the given account address when it is an https address
    // on the web-app host or a sibling of it; otherwise nothing (callers then use no page).
    static std::optional<QString> pageBase(const std::optional<QString>& base);

    static QString makeUserAgent();
    static QString userAgent(const QString& shortVersion, const QString& buildNumber,
                             const QString& kernelVersion, const QString& architecture,
                             const QString& bundleIdentifier);
    // "6.1.0-18-amd64" -> "6.1.0"; always three numbers.
    static QString threePartVersion(const QString& version);

    // A short text of a reply body for logs; the only way a body reaches a log or a message.
    static QString responseBodyDescription(const QByteArray& body);
};

} // namespace orvel
