/*
 * Cuts a typed address list into pieces and marks each one valid or invalid, keeping input order
 * and duplicates. Invalid pieces stay in the result, so a caller can tell a mistyped entry from an
 * empty field.
 */
#include "service/MailAddressParser.h"

#include <QRegularExpression>

namespace orvel {

namespace {

// Separator_Space includes the no-break space, which the split pattern leaves attached to a piece.
bool isTrimmed(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimmed(const QString& piece)
{
    qsizetype start = 0;
    qsizetype end = piece.size();
    while (start < end && isTrimmed(piece[start]))
        ++start;
    while (end > start && isTrimmed(piece[end - 1]))
        --end;
    return piece.mid(start, end - start);
}

} // namespace

std::vector<ParsedToken> MailAddressParser::parse(const QString& text)
{
    // Unicode properties on, so \s is Unicode whitespace as in ICU's patterns.
    static const QRegularExpression address(QStringLiteral("^[^\\s@]+@[^\\s@.]+(\\.[^\\s@.]+)*\\.[A-Za-z]{2,}$"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression separators(QStringLiteral("[,;\\n\\r\\t ]"));
    std::vector<ParsedToken> tokens;
    for (const QString& raw : text.split(separators)) {
        const QString piece = trimmed(raw);
        if (piece.isEmpty())
            continue;
        const bool valid = address.match(piece).hasMatch();
        tokens.push_back({valid ? ParsedToken::Kind::valid : ParsedToken::Kind::invalid, piece});
    }
    return tokens;
}

} // namespace orvel
