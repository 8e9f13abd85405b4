#pragma once

#include "telemetry/crash/ReporterEvent.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace orvel {

// The reporting service's ingestion address: "<scheme>://<public key>@<host>[:port][/path]/<project>".
struct ReporterDsn {
    QString publicKey;
    QUrl envelopeEndpoint;  // <scheme>://<host>[:port][/path]/api/<project>/envelope/

    static std::optional<ReporterDsn> parse(const QString& address);
    QByteArray authHeader() const;  // the X-Sentry-Auth header value
};

// The envelope wire format: a header line, then per item a header line and its payload.
class SentryEnvelope {
public:
    static QByteArray encode(const ReporterEvent& event);
    static constexpr const char* contentType = "application/x-sentry-envelope";
};

} // namespace orvel
