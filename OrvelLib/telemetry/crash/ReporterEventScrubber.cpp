/*
 * Removes credentials from an event by two means: values under a telling key are replaced whole,
 * and other text is run through redaction patterns. scrub walks the event and applies these to its
 * message, exception values, tags, extras, breadcrumbs and request, while attachments go through
 * ProductionLog's rules instead. The pattern list is built on first use and shared by later calls.
 * scrub changes its own copy, so callers must go on with the returned event.
 */
#include "telemetry/crash/ReporterEventScrubber.h"

#include "telemetry/ProductionLog.h"
#include "telemetry/RedactionRules.h"

#include <QRegularExpression>
#include <QStringList>

namespace orvel {

using nlohmann::json;

namespace {

const std::vector<RedactionRule>& rules()
{
    static const std::vector<RedactionRule> list = [] {
        // URL query strings and fragments go; scheme, host and path stay
        std::vector<RedactionRule> out = RedactionRules::compile(
            {{uR"((?i)\b([a-z][a-z0-9+.-]*://[^\s?#"'<>]+)[?#][^\s"'<>]*)", u"$1"}});
        const auto& credentials = RedactionRules::credentials(RedactionRules::Audience::crashReport);
        out.insert(out.end(), credentials.begin(), credentials.end());
        return out;
    }();
    return list;
}

json scrubJson(const json& value)
{
    if (value.is_string())
        return ReporterEventScrubber::scrubText(QString::fromStdString(value.get<std::string>())).toStdString();
    if (value.is_object()) {
        json out = json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            // A sensitive key hides its whole value whatever the type, so a token entry holding an
            // object or a number becomes the plain filtered text. Other values are searched
            // recursively.
            out[it.key()] = ReporterEventScrubber::isSensitiveHeader(key) ? json(ReporterEventScrubber::filtered)
                                                                          : scrubJson(it.value());
        }
        return out;
    }
    if (value.is_array()) {
        json out = json::array();
        for (const auto& item : value)
            out.push_back(scrubJson(item));
        return out;
    }
    return value;
}

void scrubMap(std::map<QString, QString>& map)
{
    for (auto& [key, value] : map)
        value = ReporterEventScrubber::isSensitiveHeader(key) ? QString::fromLatin1(ReporterEventScrubber::filtered)
                                                              : ReporterEventScrubber::scrubText(value);
}

} // namespace

bool ReporterEventScrubber::isSensitiveHeader(const QString& name)
{
    const QString n = name.toLower();
    // Substring matches cover variants such as Set-Cookie and Proxy-Authorization, but also catch
    // keys like tokenCount; the API key names must match in full. Tag, extras and breadcrumb keys
    // are tested here too, not just headers.
    return n.contains(QLatin1String("authorization")) || n.contains(QLatin1String("cookie"))
           || n.contains(QLatin1String("token")) || n.contains(QLatin1String("secret"))
           || n.contains(QLatin1String("password")) || n == QLatin1String("x-api-key")
           || n == QLatin1String("api-key") || n == QLatin1String("apikey");
}

QString ReporterEventScrubber::scrubText(const QString& text)
{
    return RedactionRules::apply(rules(), text);
}

QString ReporterEventScrubber::stripQuery(const QString& url)
{
    // Cuts at whichever of ? and # comes first. Unlike the pattern in rules() this needs no
    // scheme, so /files/a?key=1 becomes /files/a; scrubText then handles what remains.
    const qsizetype cut = url.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    return scrubText(cut < 0 ? url : url.left(cut));
}

QByteArray ReporterEventScrubber::redactAttachment(const QByteArray& data)
{
    // Suits UTF-8 text only, since invalid bytes come back as replacement characters. Splitting
    // and joining on the same character keeps empty lines and a final newline.
    QStringList lines = QString::fromUtf8(data).split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = ProductionLog::applyRedactionRules(line);
    return lines.join(QLatin1Char('\n')).toUtf8();
}

ReporterEvent ReporterEventScrubber::scrub(ReporterEvent event)
{
    if (event.message)
        event.message = scrubText(*event.message);
    if (event.exceptions) {
        for (ReporterException& e : *event.exceptions)
            e.value = scrubText(e.value);
    }
    if (event.tags) {
        scrubMap(*event.tags);
        // The general pass removes a query only after a full scheme, so the url entry is cut
        // separately.
        if (auto it = event.tags->find(QStringLiteral("url")); it != event.tags->end())
            it->second = stripQuery(it->second);
    }
    event.extras = scrubJson(event.extras);
    for (ReporterBreadcrumb& b : event.breadcrumbs) {
        b.message = scrubText(b.message);
        scrubMap(b.data);
        if (auto it = b.data.find(QStringLiteral("url")); it != b.data.end())
            it->second = stripQuery(it->second);
    }
    if (event.request) {
        ReporterRequest& r = *event.request;
        r.url = stripQuery(r.url);
        // Cleared outright instead of pattern-matched, and toJson then leaves both out.
        r.queryString.clear();
        r.cookies.clear();
        scrubMap(r.headers);
    }
    for (ReporterAttachment& a : event.attachments) {
        a.filename = ProductionLog::applyRedactionRules(a.filename);
        a.data = redactAttachment(a.data);
    }
    return event;
}

} // namespace orvel
