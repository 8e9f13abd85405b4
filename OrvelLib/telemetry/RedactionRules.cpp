/*
 * Takes credentials out of text by running regular-expression rules over it. compile() turns pairs
 * of UTF-16 literals into rules, and credentials() feeds it one shared table, choosing the marker
 * column by audience. apply() passes the text through the rules in turn, so a later rule also sees
 * the markers an earlier one wrote.
 */
#include "telemetry/RedactionRules.h"

namespace orvel {

namespace {

QString expandTemplate(const QString& tmpl, const QRegularExpressionMatch& match)
{
    QString out;
    out.reserve(tmpl.size() + 16);
    for (qsizetype i = 0; i < tmpl.size(); ++i) {
        const QChar c = tmpl.at(i);
        // A single digit after "$" is the group number, so "$12" inserts group 1 followed by a
        // "2". A "$" with no digit after it is copied as it stands.
        if (c == QLatin1Char('$') && i + 1 < tmpl.size() && tmpl.at(i + 1).isDigit()) {
            out += match.captured(tmpl.at(i + 1).digitValue());
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

QString applyRule(const RedactionRule& rule, const QString& text)
{
    QString out;
    qsizetype last = 0;
    auto it = rule.pattern.globalMatch(text);
    bool any = false;
    while (it.hasNext()) {
        const auto m = it.next();
        any = true;
        // Copies the untouched text between the previous match and this one. Inserted markers go
        // to out only, so the same rule does not scan them again.
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += expandTemplate(rule.replacement, m);
        last = m.capturedEnd();
    }
    if (!any)
        return text;
    out += QStringView(text).mid(last);
    return out;
}

struct CredentialRow {
    const char16_t* pattern;
    const char16_t* log;
    const char16_t* report;
};

// clang-format off
const CredentialRow credentialTable[] = {
    {uR"((?i)\bbearer\s+[A-Za-z0-9._~+/=-]+)", u"Bearer [redacted]", u"Bearer [Filtered]"},
    // A credential's base64 holds a capital past its first letter, a digit or one of + / =; plain
    // words after "basic" ("basic authentication failed") are prose and stay readable.
    {uR"((?i)\bbasic\s+(?-i:[A-Za-z0-9+/=](?=[A-Za-z0-9+/=]*[A-Z0-9+/=])[A-Za-z0-9+/=]{7,}))", u"Basic [redacted]", u"Basic [Filtered]"},
    {uR"((?i)["']?\b(access_token|refresh_token|id_token|token|client_secret|authorization|api_key|apikey|password|secret|cookie)\b["']?\s*[=:]\s*["']?[^\s&,;"']+["']?)",
     u"$1=[redacted]", u"$1=[Filtered]"},
    {uR"(\beyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+)", u"[jwt]", u"[Filtered]"},
    {uR"(\bsntry[su]_[A-Za-z0-9_-]+)", u"[redacted]", u"[Filtered]"},
};
// clang-format on

} // namespace

std::vector<RedactionRule> RedactionRules::compile(const std::vector<Row>& rows)
{
    std::vector<RedactionRule> out;
    for (const Row& row : rows) {
        // With Unicode properties, \b treats accented letters as word characters too, so a keyword
        // glued to one does not start a match.
        QRegularExpression re(QString::fromUtf16(row.pattern), QRegularExpression::UseUnicodePropertiesOption);
        if (!re.isValid())
            continue;
        re.optimize();
        out.push_back({re, QString::fromUtf16(row.replacement)});
    }
    return out;
}

const std::vector<RedactionRule>& RedactionRules::credentials(Audience audience)
{
    static const auto build = [](Audience a) {
        std::vector<Row> rows;
        for (const CredentialRow& row : credentialTable)
            rows.push_back({row.pattern, a == Audience::productionLog ? row.log : row.report});
        return compile(rows);
    };
    // Never destroyed: the production log's thread and crash reports may still apply them while
    // the process exits.
    static const auto* const log = new std::vector<RedactionRule>(build(Audience::productionLog));
    // The first call builds both lists, whichever audience it asks for; later calls only pick one.
    static const auto* const report = new std::vector<RedactionRule>(build(Audience::crashReport));
    return audience == Audience::productionLog ? *log : *report;
}

QString RedactionRules::apply(const std::vector<RedactionRule>& rules, const QString& text)
{
    QString out = text;
    // Order shows in the result: "Authorization: Bearer abc" becomes "Authorization: Bearer
    // [redacted]", which the key-value rule then turns into "Authorization=[redacted] [redacted]".
    for (const RedactionRule& rule : rules)
        out = applyRule(rule, out);
    return out;
}

} // namespace orvel
