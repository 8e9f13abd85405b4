#pragma once

#include <QRegularExpression>
#include <QString>

#include <vector>

namespace orvel {

struct RedactionRule {
    QRegularExpression pattern;
    QString replacement;  // "$1" inserts capture group 1
};

// Rule lists for text that leaves the process, and the one table of credential rules that the
// production log and crash reports share, each with its own marker for what was taken out.
class RedactionRules {
public:
    enum class Audience { productionLog, crashReport };

    struct Row {
        const char16_t* pattern;
        const char16_t* replacement;
    };

    // Compiled once per list; a pattern that does not compile is left out.
    static std::vector<RedactionRule> compile(const std::vector<Row>& rows);

    // Bearer and basic credentials, credential key-value pairs, JSON web tokens and the crash
    // reporter's tokens, in that order.
    static const std::vector<RedactionRule>& credentials(Audience audience);

    // Each rule in order replaces every match in the text the rule before it left.
    static QString apply(const std::vector<RedactionRule>& rules, const QString& text);
};

} // namespace orvel
