/*
 * Builds what is sent to the ingestion service: where to post, how to authenticate, and the body.
 * ReporterDsn::parse splits one address into a key and an endpoint, authHeader puts the key into a
 * header value, and encode lays out an event and its attachments as newline-separated parts.
 * encode writes the event as given, so its id and scrubbing must be settled beforehand.
 */
#include "telemetry/crash/SentryEnvelope.h"

#include <QRegularExpression>

namespace orvel {

using nlohmann::json;

std::optional<ReporterDsn> ReporterDsn::parse(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        || url.host().isEmpty() || url.userName().isEmpty())
        return std::nullopt;
    QString path = url.path();
    // With the path /base/42/ the project is 42 and the endpoint path becomes
    // /base/api/42/envelope/.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString project = path.mid(slash + 1);
    if (project.isEmpty() || !QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]+$")).match(project).hasMatch())
        return std::nullopt;
    ReporterDsn dsn;
    dsn.publicKey = url.userName();
    QUrl endpoint;
    endpoint.setScheme(url.scheme());
    endpoint.setHost(url.host());
    // port() is -1 when the address names none, which leaves the endpoint's port unset too. The
    // key is not copied into the endpoint.
    endpoint.setPort(url.port());
    endpoint.setPath(path.left(slash) + QStringLiteral("/api/") + project + QStringLiteral("/envelope/"));
    dsn.envelopeEndpoint = endpoint;
    return dsn;
}

QByteArray ReporterDsn::authHeader() const
{
    return "Sentry sentry_version=7, sentry_client=orvel.reporter/1.0.0, sentry_key=" + publicKey.toUtf8();
}

QByteArray SentryEnvelope::encode(const ReporterEvent& event)
{
    // Dumped once, so that length counts exactly the bytes written below, without the newline
    // after them. Invalid UTF-8 is replaced, where the default handler would throw.
    const std::string payload = event.toJson().dump(-1, ' ', false, json::error_handler_t::replace);
    QByteArray out;
    out += QByteArray::fromStdString(json{{"event_id", event.eventId.toStdString()}}.dump()) + '\n';
    out += QByteArray::fromStdString(
               json{{"type", "event"}, {"length", payload.size()}, {"content_type", "application/json"}}.dump())
           + '\n';
    out += QByteArray::fromStdString(payload) + '\n';
    for (const ReporterAttachment& a : event.attachments) {
        const json header = {{"type", "attachment"},
                             {"length", a.data.size()},
                             {"filename", a.filename.toStdString()},
                             {"content_type", a.contentType.toStdString()},
                             {"attachment_type", "event.attachment"}};
        out += QByteArray::fromStdString(header.dump(-1, ' ', false, json::error_handler_t::replace)) + '\n';
        // The data may itself contain newlines; the length in its header tells a reader where it
        // ends.
        out += a.data + '\n';
    }
    return out;
}

} // namespace orvel
