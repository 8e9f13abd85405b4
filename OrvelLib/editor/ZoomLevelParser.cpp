/*
 * Turns typed text into a zoom level by dropping the multiplication signs, trimming, and letting
 * strtod_l read the rest.
 */
#include "editor/ZoomLevelParser.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace orvel {

namespace {

locale_t cLocale()
{
    // Made once and kept, so the decimal point stays "." whatever locale the process runs in.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

} // namespace

std::optional<double> parseZoomLevel(const QString& text)
{
    QString s = text;
    s.remove(QChar(0x00D7));
    s.remove(QLatin1Char('x'));
    s.remove(QLatin1Char('X'));
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    qsizetype begin = 0, end = s.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(s[begin]))
        ++begin;
    while (end > begin && blank(s[end - 1]))
        --end;
    s = s.mid(begin, end - begin);
    // strtod_l skips leading white space by itself, so a leading line break would otherwise be
    // accepted.
    if (s.isEmpty() || s[0].isSpace())
        return std::nullopt;
    const QByteArray bytes = s.toUtf8();
    if (bytes.contains('\0'))
        return std::nullopt;
    char* stop = nullptr;
    const double value = strtod_l(bytes.constData(), &stop, cLocale());
    // "2.5a" stops at the "a", short of the end, and is refused.
    if (stop != bytes.constData() + bytes.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace orvel
