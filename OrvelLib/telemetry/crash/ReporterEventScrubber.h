#pragma once

#include "telemetry/crash/ReporterEvent.h"

namespace orvel {

// Takes credentials out of every event before it is stored or sent: Authorization and cookie
// headers, cookies, tokens in any text, and URL query strings and fragments. Text attachments go
// through the production log's redaction rules line by line.
class ReporterEventScrubber {
public:
    static ReporterEvent scrub(ReporterEvent event);
    static QString scrubText(const QString& text);
    static QString stripQuery(const QString& url);
    static QByteArray redactAttachment(const QByteArray& data);
    static bool isSensitiveHeader(const QString& name);

    static constexpr const char* filtered = "[Filtered]";
};

} // namespace orvel
