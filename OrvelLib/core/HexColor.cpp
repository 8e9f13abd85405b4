/*
 * Reads a colour text into components and supplies the layout rounding. The parser trims, drops
 * one "#", requires six characters and accumulates them as base-16 digits; a failure at any step
 * returns black with the caller's alpha.
 */
#include "core/HexColor.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

bool isTrimmed(QChar c)
{
    // A newline passes neither test, so a text that ends in one gives black.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

double nearestWhole(double x)
{
    return std::round(x);
}

// Unlike the overload in CameraBackgroundSelection.h, this one has no "none" result and lets a
// sign through.
ColorComponents parseHexColor(std::string_view text, double alpha)
{
    const ColorComponents black { 0, 0, 0, alpha };
    QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
    qsizetype from = 0, to = s.size();
    while (from < to && isTrimmed(s.at(from)))
        ++from;
    while (to > from && isTrimmed(s.at(to - 1)))
        --to;
    s = s.mid(from, to - from);
    if (s.startsWith(QLatin1Char('#')))
        s.remove(0, 1);
    if (s.size() != 6)
        return black;

    // An unsigned reading in base 16: an optional sign, then digits only.
    qsizetype i = 0;
    bool negative = false;
    // The sign uses up one of the six places: "+12345" reads as 0x012345.
    if (s.at(0) == QLatin1Char('+') || s.at(0) == QLatin1Char('-')) {
        negative = s.at(0) == QLatin1Char('-');
        i = 1;
    }
    uint32_t v = 0;
    for (; i < s.size(); ++i) {
        const int d = hexDigit(s.at(i));
        if (d < 0)
            return black;
        v = v * 16 + uint32_t(d);
    }
    if (negative && v != 0)
        return black;
    // Takes the bytes from the top down: 0xFF8000 splits into 255, 128 and 0, so green is 128 /
    // 255, about 0.502.
    return { double((v / 65536) % 256) / 255.0, double((v / 256) % 256) / 255.0, double(v % 256) / 255.0, alpha };
}

} // namespace orvel
