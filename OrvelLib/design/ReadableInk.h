#pragma once

#include <QColor>

#include <algorithm>
#include <cmath>

namespace orvel {

// Colours that must read on a known ground: the WCAG contrast ratio and an ink moved towards
// black or white (whichever the ground is further from) until it reaches a ratio, keeping its hue.
struct ReadableInk {
    static double luminance(const QColor& c)
    {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    }

    static double ratio(const QColor& a, const QColor& b)
    {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    }

    // An opaque colour painted at `alpha` over `ground`.
    static QColor over(const QColor& ink, const QColor& ground, double alpha)
    {
        return QColor::fromRgbF(float(ink.redF() * alpha + ground.redF() * (1 - alpha)),
                                float(ink.greenF() * alpha + ground.greenF() * (1 - alpha)),
                                float(ink.blueF() * alpha + ground.blueF() * (1 - alpha)));
    }

    // `ink` as it is when it already reads at `target` on `ground`, else mixed with black (on a
    // light ground) or white (on a dark one) in small steps until it does.
    static QColor on(const QColor& ground, const QColor& ink, double target = 4.5)
    {
        const QColor solid = ink.alphaF() < 1 ? over(ink, ground, ink.alphaF()) : ink;
        if (ratio(solid, ground) >= target)
            return solid;
        const QColor pole = luminance(ground) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
        for (int step = 1; step <= 20; ++step) {
            const QColor mixed = over(pole, solid, step / 20.0);
            if (ratio(mixed, ground) >= target)
                return mixed;
        }
        return pole;
    }

    // The least opacity, from the fill's own up, at which a see-through fill lets `ink` read at
    // `target` whatever lies behind it: a compositing manager blends the fill with any desktop,
    // and black and white behind it are the furthest it can be pulled either way.
    static double fillOpacity(const QColor& fill, const QColor& ink, double target = 4.5)
    {
        QColor solid = fill;
        solid.setAlphaF(1);
        const auto reads = [&](double alpha) {
            for (const QColor& behind : {QColor(Qt::black), QColor(Qt::white)}) {
                const QColor ground = over(solid, behind, alpha);
                if (ratio(over(ink, ground, ink.alphaF()), ground) < target)
                    return false;
            }
            return true;
        };
        for (double alpha = fill.alphaF(); alpha < 1; alpha += 0.01)
            if (reads(alpha))
                return alpha;
        return 1;
    }
};

} // namespace orvel
