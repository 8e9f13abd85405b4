/*
 * Chooses the host for each service and builds web and API addresses from it. resolvedHost() picks
 * a stored or built-in host, origin() adds the scheme, and the address builders append their
 * paths. Identifiers pass through pathSegment() and account addresses through pageBase() before
 * they enter a URL, and a refusal there comes back as nullopt. mayCarryCredential() compares a URL
 * with the same origin. The functions at the end format the user agent and turn reply bodies into
 * short text.
 */
#include "service/ServiceHosts.h"

#include "core/BundleInfo.h"
#include "platform/UserDefaults.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QSysInfo>
#include <QUrlQuery>

namespace orvel {

namespace {

// "[::1]:8080" gives "::1" and "localhost:8080" gives "localhost"; brackets are handled first
// because an IPv6 address contains colons itself.
QString hostOf(const QString& hostAndPort)
{
    if (hostAndPort.startsWith(QLatin1Char('[')))
        return hostAndPort.section(QLatin1Char(']'), 0, 0).mid(1);
    return hostAndPort.section(QLatin1Char(':'), 0, 0);
}

// A missing, empty or malformed setting gives nullopt, so the caller moves on to its next choice.
std::optional<QString> storedHost(const char* key)
{
    const auto value = UserDefaults::standard().stringValue(key);
    if (value && !value->isEmpty() && ServiceHosts::isWellFormedHost(*value))
        return *value;
    return std::nullopt;
}

std::optional<QUrl> parsedURL(const QString& text)
{
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

QString ServiceHosts::builtInHost(ServiceHost service)
{
    switch (service) {
    case ServiceHost::api:
        return QStringLiteral("api.tavimo.com");
    case ServiceHost::app:
        return QStringLiteral("app.tavimo.com");
    case ServiceHost::upload:
        return QStringLiteral("upload.tavimo.com");
    case ServiceHost::telemetry:
        return QStringLiteral("telemetry.tavimo.com");
    case ServiceHost::media:
        return QStringLiteral("media.tavimo.com");
    }
    return {};
}

const char* ServiceHosts::overrideKey(ServiceHost service)
{
    switch (service) {
    case ServiceHost::api:
        return "ORVEL_HOST_API";
    case ServiceHost::app:
        return "ORVEL_HOST_APP";
    case ServiceHost::upload:
        return "ORVEL_HOST_UPLOAD";
    case ServiceHost::telemetry:
        return "ORVEL_HOST_TELEMETRY";
    case ServiceHost::media:
        return "ORVEL_HOST_MEDIA";
    }
    return "";
}

const char* ServiceHosts::settingKey(ServiceHost service)
{
    switch (service) {
    case ServiceHost::api:
        return "serviceApiHost";
    case ServiceHost::app:
        return "serviceAppHost";
    case ServiceHost::upload:
        return "serviceUploadHost";
    case ServiceHost::telemetry:
        return "serviceTelemetryHost";
    case ServiceHost::media:
        return "serviceMediaHost";
    }
    return "";
}

// Tries the debug override, then the setting, then the built-in host. In a release build the
// setting "localhost:3000" is used, but "staging.example.com" falls through to the built-in host.
QString ServiceHosts::resolvedHost(ServiceHost service)
{
    if (BundleInfo::isDebugBuild()) {
        if (auto host = storedHost(overrideKey(service)))
            return *host;
    }
    // A release build talks to the built-in hosts; its setting may only point at this machine
    // (a local stand-in of the service).
    if (auto host = storedHost(settingKey(service)); host && (BundleInfo::isDebugBuild() || isLoopbackHost(hostOf(*host))))
        return *host;
    return builtInHost(service);
}

// Takes a name or a bracketed address with an optional port, but no scheme, path or user info,
// because origin() puts the text straight after the scheme. A label has up to 63 characters: one,
// up to 61 in the middle, and one.
bool ServiceHosts::isWellFormedHost(const QString& host)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*"
        "|\\[[0-9A-Fa-f:.]+\\])(?::([0-9]{1,5}))?$"));
    const auto match = pattern.match(host);
    if (!match.hasMatch())
        return false;
    if (match.hasCaptured(1)) {
        // Five digits can still spell 0 or 70000, hence the range check; they cannot overflow an
        // int.
        const int port = match.captured(1).toInt();
        if (port < 1 || port > 65535)
            return false;
    }
    return true;
}

bool ServiceHosts::isLoopbackHost(const QString& host)
{
    // Decided by address, never by a name's prefix: "127.evil.example" is a name like any other.
    const QString h = host.toLower();
    // hostOf() and QUrl::host() give IPv6 addresses without brackets; the bracketed form is
    // accepted as well. Longer spellings of ::1 are not recognised.
    if (h == QLatin1String("localhost") || h == QLatin1String("::1") || h == QLatin1String("[::1]"))
        return true;
    // An IPv4 literal in 127.0.0.0/8, in plain dotted decimal (no leading zeros, which some
    // resolvers read as octal).
    const QStringList parts = h.split(QLatin1Char('.'));
    if (parts.size() != 4 || parts.front() != QLatin1String("127"))
        return false;
    for (const QString& part : parts) {
        // The limit of three digits keeps toInt() in range; "0" passes and "01" does not.
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.front() == QLatin1Char('0')))
            return false;
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

// The scheme follows from the host: "localhost:3000" gets http and keeps its port, while a host
// that is not loopback gets https.
QString ServiceHosts::origin(ServiceHost service)
{
    const QString host = resolvedHost(service);
    const bool loopback = isLoopbackHost(hostOf(host));
    return (loopback ? QStringLiteral("http://") : QStringLiteral("https://")) + host;
}

// True when scheme, host and port all match the service's current origin; the path plays no part.
bool ServiceHosts::mayCarryCredential(const QUrl& url, ServiceHost service)
{
    if (!url.isValid())
        return false;
    const QUrl expected(origin(service));
    if (url.scheme() != expected.scheme())
        return false;
    if (url.host().compare(expected.host(), Qt::CaseInsensitive) != 0)
        return false;
    // Filling in the scheme's default port makes an https URL with an explicit :443 equal to one
    // without a port.
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    if (url.port(defaultPort) != expected.port(defaultPort))
        return false;
    return url.scheme() == QLatin1String("https") || isLoopbackHost(url.host());
}

// Callers put the result into URLs without escaping, so the allowed characters leave out "/", ".",
// "?" and "%"; "a/b" and an empty id are refused.
std::optional<QString> ServiceHosts::pathSegment(const QString& id)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]+$"));
    if (!pattern.match(id).hasMatch())
        return std::nullopt;
    return id;
}

QUrl ServiceHosts::oauthAuthorizeURL() { return QUrl(origin(ServiceHost::app) + QStringLiteral("/oauth/authorize")); }
QUrl ServiceHosts::oauthTokenURL() { return QUrl(origin(ServiceHost::app) + QStringLiteral("/oauth/token")); }
QUrl ServiceHosts::registrationURL() { return QUrl(origin(ServiceHost::app) + QStringLiteral("/registration/new")); }
QString ServiceHosts::recordDefaultFolderURLString() { return origin(ServiceHost::app) + QStringLiteral("/record/default_folder"); }
QUrl ServiceHosts::accountUsageURL() { return QUrl(origin(ServiceHost::api) + QStringLiteral("/modern/account_usage")); }
QString ServiceHosts::devicesURLString() { return origin(ServiceHost::api) + QStringLiteral("/modern/devices"); }
QString ServiceHosts::expiringTokenURLString() { return origin(ServiceHost::api) + QStringLiteral("/modern/expiring_token"); }

// Returns the text that goes before a page path, without a trailing slash, or nullopt if the base
// is neither the web-app origin nor a sibling of it. No base at all means the web-app origin.
std::optional<QString> ServiceHosts::pageBase(const std::optional<QString>& base)
{
    if (!base)
        return origin(ServiceHost::app);
    QString text = *base;
    // A base ending in "/" would otherwise have the path "/" and fail the check below.
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    const auto url = parsedURL(text);
    // Only scheme, host and port may remain, since the callers append a path or query of their
    // own.
    if (!url || !url->path().isEmpty() || url->hasQuery() || url->hasFragment() || !url->userInfo().isEmpty())
        return std::nullopt;
    const QUrl app(origin(ServiceHost::app));
    const QString host = url->host().toLower();
    const QString appHost = app.host().toLower();
    if (url->scheme() != app.scheme())
        return std::nullopt;
    if (url->scheme() != QLatin1String("https") && !isLoopbackHost(host))
        return std::nullopt;
    if (host == appHost && url->port(-1) == app.port(-1))
        return text;
    // An account's own address is a sibling of the web-app host under the same domain
    // ("acme.tavimo.com" beside "app.tavimo.com").
    const int dot = appHost.indexOf(QLatin1Char('.'));
    // "app.tavimo.com" gives "tavimo.com"; "localhost" has no dot and so allows no siblings.
    const QString domain = dot > 0 ? appHost.mid(dot + 1) : QString();
    // The domain needs a dot of its own, so an app host "app.local" does not admit everything
    // under "local". The dot added in front keeps "nottavimo.com" from matching "tavimo.com".
    if (domain.count(QLatin1Char('.')) >= 1 && host.endsWith(QLatin1Char('.') + domain) && url->port(-1) == -1)
        return text;
    return std::nullopt;
}

std::optional<QUrl> ServiceHosts::mediaPageURL(const QString& hashedId, const std::optional<QString>& base)
{
    const auto id = pathSegment(hashedId);
    const auto b = pageBase(base);
    if (!id || !b)
        return std::nullopt;
    return parsedURL(*b + QStringLiteral("/medias/") + *id);
}

// Target and login page share one base, so an account stays on its own address. For the id "abc"
// the redirect value ends in %2Fmedias%2Fabc%2Fmanage.
std::optional<QUrl> ServiceHosts::mediaManageURL(const QString& hashedId, const std::optional<QString>& base)
{
    const auto id = pathSegment(hashedId);
    const auto b = pageBase(base);
    if (!id || !b)
        return std::nullopt;
    return loginRedirectURL(*b + QStringLiteral("/medias/") + *id + QStringLiteral("/manage"), *b);
}

// The "?" and "=" of the target are escaped with the rest, so active_tab stays inside redirect_to
// instead of becoming a parameter of the login page.
std::optional<QUrl> ServiceHosts::mediaCommentsURL(const QString& hashedId, const std::optional<QString>& base)
{
    const auto id = pathSegment(hashedId);
    const auto b = pageBase(base);
    if (!id || !b)
        return std::nullopt;
    return loginRedirectURL(*b + QStringLiteral("/medias/") + *id + QStringLiteral("/manage?active_tab=comments"), *b);
}

std::optional<QUrl> ServiceHosts::mediaAnalyticsURL(const QString& hashedId, const std::optional<QString>& base)
{
    const auto id = pathSegment(hashedId);
    const auto b = pageBase(base);
    if (!id || !b)
        return std::nullopt;
    return loginRedirectURL(*b + QStringLiteral("/medias/") + *id + QStringLiteral("/analytics"), *b);
}

std::optional<QUrl> ServiceHosts::editorPageURL(const QString& hashedId, const std::optional<QString>& base)
{
    const auto id = pathSegment(hashedId);
    const auto b = pageBase(base);
    if (!id || !b)
        return std::nullopt;
    return loginRedirectURL(*b + QStringLiteral("/editor?hashedId=") + *id, *b);
}

std::optional<QUrl> ServiceHosts::loginRedirectURL(const QString& target, const QString& base)
{
    QString encoded;
    // Works on whole code points, so a character beyond 16 bits is classified and encoded as one
    // unit, not as two surrogates.
    const QList<uint> codePoints = target.toUcs4();
    for (uint cp : codePoints) {
        const QChar::Category cat = QChar::category(char32_t(cp));
        // Letters, numbers and marks of any script stay as they are, not just ASCII ones.
        const bool alnum = QChar::isLetterOrNumber(char32_t(cp)) || cat == QChar::Mark_NonSpacing
            || cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing;
        if (alnum || cp == '-' || cp == '.' || cp == '_' || cp == '~') {
            encoded += QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1);
            continue;
        }
        const QByteArray bytes = QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1).toUtf8();
        // Each UTF-8 byte becomes two upper-case hex digits, padded with zero: "/" gives %2F and a
        // line feed gives %0A.
        for (unsigned char byte : bytes)
            encoded += QStringLiteral("%%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    }
    return parsedURL(base + QStringLiteral("/login?redirect_to=") + encoded);
}

// Only the id is checked; the suffix is appended as given, so it must bring its own leading slash
// or "?".
std::optional<QUrl> ServiceHosts::mediaSubresourceURL(const QString& hashedId, const QString& suffix)
{
    const auto id = pathSegment(hashedId);
    if (!id)
        return std::nullopt;
    return parsedURL(origin(ServiceHost::api) + QStringLiteral("/modern/medias/") + *id + suffix);
}

std::optional<QUrl> ServiceHosts::backgroundJobStatusURL(const QString& jobId)
{
    const auto id = pathSegment(jobId);
    if (!id)
        return std::nullopt;
    return parsedURL(origin(ServiceHost::api) + QStringLiteral("/modern/background_job_status/") + *id);
}

// Returns the input unchanged if it cannot be read as a URL with a host, or if it already names a
// tab, whichever one. Other query items are kept: "x=1" becomes "x=1&active_tab=comments".
QString ServiceHosts::commentsTabURL(const QString& urlText)
{
    QUrl url(urlText, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return urlText;
    QUrlQuery query(url);
    if (query.hasQueryItem(QStringLiteral("active_tab")))
        return urlText;
    query.addQueryItem(QStringLiteral("active_tab"), QStringLiteral("comments"));
    url.setQuery(query);
    const QString text = url.toString(QUrl::FullyEncoded);
    return text.isEmpty() ? urlText : text;
}

// "6.8.0-45-generic" and "6.8" both give "6.8.0"; text without a leading digit gives "0.0.0".
// Going through a number also drops leading zeros, so "6.08.1" becomes "6.8.1".
QString ServiceHosts::threePartVersion(const QString& version)
{
    static const QRegularExpression leading(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const auto m = leading.match(version);
    auto part = [&](int i) { return m.hasMatch() && m.hasCaptured(i) ? QString::number(m.captured(i).toLongLong()) : QStringLiteral("0"); };
    return part(1) + QLatin1Char('.') + part(2) + QLatin1Char('.') + part(3);
}

QString ServiceHosts::userAgent(const QString& shortVersion, const QString& buildNumber, const QString& kernelVersion,
                                const QString& architecture, const QString& bundleIdentifier)
{
    return QStringLiteral("TavimoDesktop/") + shortVersion + QLatin1Char('+') + buildNumber + QStringLiteral(" (Linux ")
        + threePartVersion(kernelVersion) + QStringLiteral("; ") + architecture + QStringLiteral("; bundle=")
        + bundleIdentifier + QLatin1Char(')');
}

// Built on the first call and reused for the rest of the process.
QString ServiceHosts::makeUserAgent()
{
    static const QString text = userAgent(BundleInfo::shortVersion(), BundleInfo::buildNumber(), QSysInfo::kernelVersion(),
                                          QSysInfo::buildCpuArchitecture(), BundleInfo::bundleIdentifier());
    return text;
}

QString ServiceHosts::responseBodyDescription(const QByteArray& body)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(body);
    // The error flag can be asked only after the conversion above; one invalid sequence makes the
    // whole body count as binary.
    if (decoder.hasError())
        return QStringLiteral("<binary %1 bytes>").arg(body.size());
    if (text.isEmpty())
        return QStringLiteral("<empty body>");
    // At most 256 bytes means at most 256 code points, so such a body needs no cut.
    if (body.size() <= 256)
        return text;
    // Cut at 256 characters (code points), never inside one.
    const QList<uint> codePoints = text.toUcs4();
    QString cut;
    for (qsizetype i = 0; i < 256 && i < codePoints.size(); ++i)
        cut += QString::fromUcs4(reinterpret_cast<const char32_t*>(&codePoints[i]), 1);
    return cut + QChar(0x2026);
}

} // namespace orvel
