#pragma once

// WCAG contrast measured on rendered pixels, for the tests that read what the user sees.

#include <QImage>
#include <QRect>
#include <QRgb>

#include <algorithm>
#include <cmath>
#include <map>

namespace orvel::test {

inline double channel(int v)
{
    const double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

inline double luminance(QRgb p)
{
    return 0.2126 * channel(qRed(p)) + 0.7152 * channel(qGreen(p)) + 0.0722 * channel(qBlue(p));
}

inline double ratio(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast any pixel of the region reaches against the background: for text, its
// stems (anti-aliased edges are lighter); for an edge, the line itself.
inline double strongest(const QImage& image, const QRect& region, QRgb background)
{
    double best = 1;
    const QRect r = region.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            best = std::max(best, ratio(image.pixel(x, y), background));
    return best;
}

// The colour most of the region is painted in: the ground a popup's text sits on.
inline QRgb commonest(const QImage& image, const QRect& region)
{
    std::map<QRgb, int> counts;
    const QRect r = region.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb best = 0;
    int most = -1;
    for (const auto& [colour, n] : counts)
        if (n > most)
            best = colour, most = n;
    return best;
}

} // namespace orvel::test
