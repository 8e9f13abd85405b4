#include "design/OrvelColors.h"

namespace orvel {

namespace {
QColor rgb(double r, double g, double b, double a = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}
QColor pick(OrvelScheme s, QColor light, QColor dark)
{
    return s == OrvelScheme::dark ? dark : light;
}
// Black in the light scheme, white in the dark one, each at its own alpha.
QColor grey(OrvelScheme s, double lightAlpha, double darkAlpha)
{
    return s == OrvelScheme::dark ? rgb(1, 1, 1, darkAlpha) : rgb(0, 0, 0, lightAlpha);
}
QColor label(OrvelScheme s, double alpha)
{
    return OrvelColors::withOpacity(OrvelAppearance::palette(s).color(QPalette::Active, QPalette::WindowText), alpha);
}
} // namespace

QColor OrvelColors::withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QColor OrvelColors::tavimoBlue() { return rgb(0.161, 0.286, 0.898); }
QColor OrvelColors::recordCoral() { return rgb(0.957, 0.349, 0.235); }
// White on the coral reads at 3.3:1; this deeper red of the same hue carries white text at 5:1 and
// is the one red of a running recording (record and stop buttons, badges, the tray glyph).
QColor OrvelColors::recordRed() { return QColor(206, 55, 33); }

QColor OrvelColors::layoutAccent(OrvelScheme s) { return pick(s, rgb(0.42, 0.31, 0.90), rgb(0.68, 0.58, 0.98)); }
QColor OrvelColors::layoutAccentText(OrvelScheme s) { return pick(s, rgb(0.31, 0.19, 0.78), rgb(0.83, 0.78, 1.0)); }
QColor OrvelColors::layoutFill(OrvelScheme s) { return pick(s, rgb(0.92, 0.90, 0.99), rgb(0.55, 0.45, 0.95, 0.28)); }
QColor OrvelColors::layoutFillSelected(OrvelScheme s)
{
    return pick(s, rgb(0.839, 0.808, 0.976), rgb(0.60, 0.50, 0.97, 0.52));
}
QColor OrvelColors::zoomAccent(OrvelScheme s) { return pick(s, tavimoBlue(), rgb(0.55, 0.65, 1.0)); }
QColor OrvelColors::success(OrvelScheme s) { return pick(s, QColor(16, 88, 31), QColor(94, 232, 120)); }
QColor OrvelColors::successIndicator(OrvelScheme s) { return pick(s, QColor(52, 199, 89), QColor(94, 232, 120)); }
QColor OrvelColors::warning(OrvelScheme s) { return pick(s, QColor(184, 92, 0), QColor(255, 159, 10)); }
QColor OrvelColors::error(OrvelScheme s) { return pick(s, QColor(155, 25, 16), QColor(255, 179, 171)); }
QColor OrvelColors::scriptCardFill(OrvelScheme s) { return pick(s, rgb(0.07, 0.08, 0.10), rgb(0.16, 0.17, 0.19)); }
QColor OrvelColors::surfaceRaised(OrvelScheme s) { return grey(s, 0.04, 0.06); }
QColor OrvelColors::surfaceInactive(OrvelScheme s) { return grey(s, 0.14, 0.18); }
QColor OrvelColors::cardBorder(OrvelScheme s) { return grey(s, 0.06, 0.08); }

// The one accent blue: the brand blue in light, its lighter variant in dark (the brand blue itself
// reads at 2.2:1 on dark surfaces).
QColor OrvelColors::interactiveText(OrvelScheme s) { return zoomAccent(s); }
QColor OrvelColors::controlBoundary(OrvelScheme s) { return label(s, s == OrvelScheme::dark ? 0.45 : 0.55); }
QColor OrvelColors::surfacePrimary(OrvelScheme s) { return OrvelAppearance::palette(s).color(QPalette::Active, QPalette::Base); }
// The label ladder: primary, secondary, tertiary (0.26), quaternary (0.1) of the text colour.
// Secondary is the densest that still reads as secondary while keeping 4.5:1 on the window, on
// white cards and on the translucent materials (half-strength ink falls to about 3.2:1 in light).
QColor OrvelColors::surfaceSecondary(OrvelScheme s) { return label(s, 0.1 * 0.5); }
QColor OrvelColors::textPrimary(OrvelScheme s) { return label(s, 1.0); }
QColor OrvelColors::textSecondary(OrvelScheme s) { return label(s, s == OrvelScheme::dark ? 0.62 : 0.68); }
QColor OrvelColors::textTertiary(OrvelScheme s) { return label(s, 0.26); }
QColor OrvelColors::dividerSubtle(OrvelScheme s) { return label(s, 0.1 * 0.4); }
QColor OrvelColors::separator(OrvelScheme s) { return label(s, 0.1); }
QColor OrvelColors::windowBackground(OrvelScheme s)
{
    return OrvelAppearance::palette(s).color(QPalette::Active, QPalette::Window);
}

QColor OrvelColors::orvelBorder() { return rgb(1, 1, 1, 0.15); }
QColor OrvelColors::cardHover() { return withOpacity(tavimoBlue(), 0.04); }

QColor OrvelColors::material(OrvelMaterial material, OrvelScheme s)
{
    double alpha = 0.7;
    switch (material) {
    case OrvelMaterial::ultraThin: alpha = 0.35; break;
    case OrvelMaterial::thin: alpha = 0.5; break;
    case OrvelMaterial::regular: alpha = 0.7; break;
    case OrvelMaterial::thick: alpha = 0.85; break;
    }
    return s == OrvelScheme::dark ? rgb(0.17, 0.17, 0.18, alpha) : rgb(1, 1, 1, alpha);
}

} // namespace orvel
