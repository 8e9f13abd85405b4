/*
 * Draws the stage patterns as bitmaps of a requested pixel size. makePatternImage checks the size,
 * derives a palette from the kind and the colour text, and hands one painter to the routine for
 * that kind. Colours travel as "#RRGGBB" text through the darkening and hue helpers and become
 * QColor when something is drawn. Whatever looks irregular comes from hashes of text keys or grid
 * positions, with no random state kept between calls, so the same input gives the same picture.
 * The wave shapes are stored as path text and parsed whenever they are drawn.
 */
#include "stage/StagePatternPainter.h"

#include "core/RadialGradientDerivation.h"

#include <QPainter>
#include <QRadialGradient>

#include <cmath>
#include <vector>

namespace orvel::StagePatternPainter {

namespace {

double roundAway(double x)
{
    return std::round(x); // std::round rounds halves away from zero
}

// Gate for the colour helpers. hexComponents drops the first character and reads the rest as one
// number, so a text let through here has to be a "#" followed by six hex digits.
bool accepted(const QString& hex)
{
    return RadialGradientDerivation::isValidHex(hex);
}

// The design square: a centred 1000 x 1000 space that covers the bitmap.
void enterDesignSquare(QPainter& p, double w, double h)
{
    // The larger scale covers the bitmap and the overflow is cut evenly. Example: 1920 x 1080
    // gives s = 1.92 and a shift of (0, -420), so nearly 219 units are lost at the top and as many
    // at the bottom.
    const double s = std::max(w / 1000, h / 1000);
    p.translate((w - 1000 * s) / 2, (h - 1000 * s) / 2);
    p.scale(s, s);
}

// One stripe in design units. top and bottom are small vertical offsets of the edge corners, and
// colour is an index into primary, secondary and tertiary. Each y is the y plus height of the
// stripe before it, so a change of one height moves the rows below it.
struct Band {
    double y, height;
    int colour;
    std::array<double, 5> top, bottom;
};

void paintColorBand(QPainter& p, const StagePatternPalette& pal, double w, double h)
{
    static const Band bands[] = {
        { 0, 120, 0, { 3, -4, 1, -3, 4 }, { -1, 3, -3, 1, -4 } },
        { 120, 80, 1, { -3, 1, -4, 3, -1 }, { 4, -3, 1, -1, 3 } },
        { 200, 150, 2, { 1, -3, 4, -1, 3 }, { -3, 4, -1, 3, -3 } },
        { 350, 60, 0, { -4, 3, -1, 4, -3 }, { 3, -4, 3, -1, 1 } },
        { 410, 110, 1, { 3, -1, 3, -4, 1 }, { -1, 1, -3, 4, -3 } },
        { 520, 90, 2, { -1, 4, -3, 1, -4 }, { 3, -1, 4, -3, 1 } },
        { 610, 140, 0, { 4, -3, 1, -1, 3 }, { -3, 1, -4, 3, -1 } },
        { 750, 70, 1, { -3, 1, -1, 3, -4 }, { 1, -3, 3, -1, 4 } },
        { 820, 180, 2, { 1, -4, 3, -3, 1 }, { -4, 3, -1, 1, -3 } },
    };
    const QString colours[3] = { pal.primary, pal.secondary, pal.tertiary };
    p.save();
    enterDesignSquare(p, w, h);
    // The outline also closes the joints. Neighbouring edges have different offsets and part by up
    // to 3 units, as at x = 800 between the first two bands (116 and 119); half the pen width from
    // either side just fills that.
    QPen pen(Qt::black, 3);
    pen.setJoinStyle(Qt::RoundJoin);
    for (const Band& b : bands) {
        const auto& t = b.top;
        const auto& d = b.bottom;
        const double y = b.y, hb = b.height;
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        // The corners run left to right along the top and back along the bottom. Starting at -10
        // and ending at 1010 puts the vertical outlines outside the design square, and the first
        // offset serves both ends.
        path.moveTo(-10, y + t[0]);
        path.lineTo(200, y + t[1]);
        path.lineTo(400, y + t[2]);
        path.lineTo(600, y + t[3]);
        path.lineTo(800, y + t[4]);
        path.lineTo(1010, y + t[0]);
        path.lineTo(1010, y + hb + d[0]);
        path.lineTo(800, y + hb + d[4]);
        path.lineTo(600, y + hb + d[3]);
        path.lineTo(400, y + hb + d[2]);
        path.lineTo(200, y + hb + d[1]);
        path.lineTo(-10, y + hb + d[0]);
        path.closeSubpath();
        p.fillPath(path, colorFromHex(colours[b.colour]));
        p.strokePath(path, pen);
    }
    p.restore();
}

// Eight nested lobes, smallest first, each about 91 units larger than the one before. They close
// at the origin and reach towards negative x and positive y, so the origin has to be placed at a
// top right corner.
const char* const kTopRightPaths[8] = {
    "M0 90.9C-18.6 90.1 -37.3 89.3 -45.5 78.7C-53.7 68.2 -51.4 47.8 -57.3 33.1C-63.1 18.3 -77 9.2 -90.9 0L0 "
    "0Z",
    "M0 181.8C-37.3 180.2 -74.5 178.6 -90.9 157.5C-107.3 136.3 -102.9 95.6 -114.6 66.1C-126.2 36.6 -154 18.3 "
    "-181.8 0L0 0Z",
    "M0 272.7C-55.9 270.3 -111.8 267.9 -136.4 236.2C-161 204.5 -154.3 143.5 -171.8 99.2C-189.4 55 -231.1 "
    "27.5 -272.7 0L0 0Z",
    "M0 363.7C-74.5 360.4 -149 357.2 -181.8 314.9C-214.6 272.6 -205.8 191.3 -229.1 132.3C-252.5 73.3 -308.1 "
    "36.6 -363.7 0L0 0Z",
    "M0 454.6C-93.1 450.5 -186.3 446.5 -227.3 393.7C-268.3 340.8 -257.2 239.1 -286.4 165.4C-315.6 91.6 "
    "-385.1 45.8 -454.6 0L0 0Z",
    "M0 545.5C-111.8 540.7 -223.5 535.8 -272.7 472.4C-322 409 -308.7 286.9 -343.7 198.4C-378.7 109.9 -462.1 "
    "55 -545.5 0L0 0Z",
    "M0 636.4C-130.4 630.8 -260.8 625.1 -318.2 551.1C-375.6 477.1 -360.1 334.8 -401 231.5C-441.8 128.2 "
    "-539.1 64.1 -636.4 0L0 0Z",
    "M0 727.3C-149 720.9 -298 714.4 -363.7 629.7C-429.3 545.1 -411.5 382.6 -458.2 264.3C-504.8 146.5 -616.2 "
    "73.2 -727.3 0L0 0Z",
};
// The counterpart for a bottom left corner: these lobes reach towards positive x and negative y.
const char* const kBottomLeftPaths[8] = {
    "M0 -90.9C19.2 -90.5 38.5 -90 45.5 -78.7C52.4 -67.5 47.2 -45.4 52.7 -30.4C58.2 -15.5 74.6 -7.8 90.9 0L0 "
    "0Z",
    "M0 -181.8C38.5 -180.9 76.9 -180 90.9 -157.5C104.9 -134.9 94.3 -90.7 105.4 -60.9C116.5 -31 149.2 -15.5 "
    "181.8 0L0 0Z",
    "M0 -272.7C57.7 -271.4 115.4 -270 136.4 -236.2C157.3 -202.4 141.5 -136.1 158.1 -91.3C174.7 -46.5 223.7 "
    "-23.3 272.7 0L0 0Z",
    "M0 -363.7C76.9 -361.8 153.9 -360 181.8 -314.9C209.8 -269.8 188.7 -181.4 210.8 -121.7C233 -62 298.3 -31 "
    "363.7 0L0 0Z",
    "M0 -454.6C96.2 -452.3 192.4 -450.1 227.3 -393.7C262.2 -337.3 235.8 -226.8 263.5 -152.1C291.2 -77.5 "
    "372.9 -38.8 454.6 0L0 0Z",
    "M0 -545.5C115.4 -542.8 230.8 -540.1 272.7 -472.4C314.6 -404.7 283 -272.1 316.2 -182.6C349.4 -93 447.5 "
    "-46.5 545.5 0L0 0Z",
    "M0 -636.4C134.7 -633.2 269.3 -630.1 318.2 -551.1C367.1 -472.2 330.2 -317.5 368.9 -213C407.7 -108.5 522 "
    "-54.3 636.4 0L0 0Z",
    "M0 -727.3C153.8 -723.4 307.5 -719.5 363.7 -629.7C419.9 -539.9 377.3 -362.8 421.4 -243.3C465.5 -123.9 "
    "596.4 -61.9 727.3 0L0 0Z",
};

void paintWaves(QPainter& p, const StagePatternPalette& pal, double w, double h)
{
    p.save();
    enterDesignSquare(p, w, h);
    p.fillRect(QRectF(-1000, -1000, 3000, 3000), colorFromHex(darkenedHex(pal.secondary, 0.9)));
    // Draws from the largest lobe to the smallest, as each one covers the middle of the one
    // before; the other order would leave only the largest in view. Lobe 7 is darkened by 70 % and
    // lobe 0 keeps the base colour.
    auto fan = [&](const char* const* paths, const QString& base, QPointF offset) {
        p.save();
        p.translate(offset);
        for (int i = 7; i >= 0; --i) {
            auto path = pathFromSVGPathData(QString::fromLatin1(paths[i]));
            if (!path)
                continue;
            p.fillPath(*path, colorFromHex(darkenedHex(base, 0.1 * i)));
        }
        p.restore();
    };
    // The corners are those of the design square, not of the bitmap. At 1920 x 1080 the top right
    // one lies 420 pixels above the picture, so part of the fan is cut off.
    fan(kTopRightPaths, pal.primary, QPointF(1000, 0));
    fan(kBottomLeftPaths, pal.secondary, QPointF(0, 1000));
    p.restore();
}

void paintWhimsical(QPainter& p, const StagePatternPalette& pal, double w, double h)
{
    p.fillRect(QRectF(0, 0, w, h), colorFromHex(pal.primary));
    const auto c = hexComponents(pal.primary);
    // Channels below 40 go negative here and are clamped to 0 by hexFromComponents.
    const QColor pill = colorFromHex(hexFromComponents(c[0] - 40, c[1] - 40, c[2] - 40));
    const double f = std::max(w, h) / 1080;
    const double cell = 95 * f;
    // The extra row and column let the tiles run past the right and bottom edges. At 1920 x 1080 a
    // cell is about 168.9 pixels, which gives 8 rows and 13 columns.
    const int rows = int(std::ceil(h / cell)) + 1;
    const int cols = int(std::ceil(w / cell)) + 1;
    static const double angles[4] = { 0, 90, 45, -45 };
    for (int r = 0; r < rows; ++r) {
        for (int col = 0; col < cols; ++col) {
            // The random values depend on the row and column alone, so a cell keeps its look at
            // any bitmap size. A change to the key texts would change the whole picture.
            const QString suffix = QString::number(r) + QLatin1Char('-') + QString::number(col);
            // One offset between -3f and 3f serves both axes, so a pill shifts along the diagonal.
            // The size varies from 0.95 to 1.05 and the opacity from 0.4 to 0.6.
            const double offset = seededUnitRandom(QStringLiteral("offset-") + suffix) * 6 * f - 3 * f;
            const double size = seededUnitRandom(QStringLiteral("size-") + suffix) * 0.1 + 0.95;
            const double opacity = seededUnitRandom(QStringLiteral("opacity-") + suffix) * 0.2 + 0.4;
            p.save();
            p.setOpacity(opacity);
            p.translate(col * cell + offset + 40 * f, r * cell + offset + 20 * f);
            p.rotate(angles[(r + col) % 4]);
            p.scale(size, size);
            QPainterPath path;
            // The pill is centred on the origin so that rotation and scaling turn about its own
            // middle; the 40f and 20f in the translation put that middle back into the cell.
            path.addRoundedRect(QRectF(-40 * f, -20 * f, 80 * f, 40 * f), 20 * f, 20 * f);
            p.fillPath(path, pill);
            p.restore();
        }
    }
}

void paintBrandPop(QPainter& p, const StagePatternPalette& pal, double w, double h)
{
    p.fillRect(QRectF(0, 0, w, h), colorFromHex(pal.background));
    const QColor primary = colorFromHex(pal.primary);
    // A wide or square bitmap gets the strip on its right edge, a tall one along its top. At 1920
    // x 1080 it is 57.6 pixels wide.
    if (w >= h)
        p.fillRect(QRectF(w - 0.03 * w, 0, 0.03 * w, h), primary);
    else
        p.fillRect(QRectF(0, 0, w, 0.03 * h), primary);
}

void paintGridlines(QPainter& p, const StagePatternPalette& pal, double w, double h)
{
    p.fillRect(QRectF(0, 0, w, h), colorFromHex(pal.background));
    const QColor primary = colorFromHex(pal.primary);
    const double k = std::max(w, h) / 1920;
    // Sizes are designed for a longer side of 1920 and rounded to whole pixels, which keeps the
    // line edges sharp. The lower limits serve small bitmaps: at 256 x 144 the spacing becomes 9,
    // and the thickness would round to 0 but is held at 2. A spacing above zero is also what ends
    // the loops below.
    double spacing = roundAway(64 * k);
    if (spacing < 8)
        spacing = 8;
    double thickness = roundAway(2 * k);
    if (thickness < 2)
        thickness = 2;
    if (w > 0)
        for (double x = 0; x < w; x += spacing)
            p.fillRect(QRectF(x, 0, thickness, h), primary);
    if (h > 0)
        for (double y = 0; y < h; y += spacing)
            p.fillRect(QRectF(0, y, w, thickness), primary);
}

void paintRings(QPainter& p, const StagePatternPalette& pal, double w, double h)
{
    const QString colours[3] = { pal.primary, pal.secondary, pal.tertiary };
    const double k = std::max(w, h) / 1920;
    double spacing = roundAway(40 * k);
    if (spacing < 8)
        spacing = 8;
    // Enough rings to pass the corners, so no background fill is needed. At 1920 x 1080 half the
    // diagonal is about 1101 and the spacing 40, so n is 28 and the largest disc has a radius of
    // 1160.
    const int n = int(std::ceil(std::hypot(w, h) * 0.5 / spacing));
    p.setPen(Qt::NoPen);
    // Full discs are drawn from the outside in; each smaller one leaves a ring of the one before
    // visible, as wide as the spacing.
    for (int i = n; i >= 0; --i) {
        const double radius = (i + 1) * spacing;
        p.setBrush(colorFromHex(colours[i % 3]));
        p.drawEllipse(QRectF(w / 2 - radius, h / 2 - radius, 2 * radius, 2 * radius));
    }
}

void paintMarble(QPainter& p, const StagePatternPalette& pal, double w, double h)
{
    p.fillRect(QRectF(0, 0, w, h), colorFromHex(pal.primary));
    const double k = std::max(w, h) / 1920;
    // The scale k cancels out, so the count is 5 at any bitmap size (300 / 62 is about 4.84).
    double veins = roundAway(300 * k / (62 * k));
    if (veins < 2)
        veins = 1;
    // The width of a noise cell in texture pixels: 75 for a longer side of 1920. The lower limit
    // of 2 keeps the division below well defined and the noise smooth on tiny bitmaps.
    const double e = std::max(300 * k * 0.25, 2.0);
    // The texture covers 1.4 times the bitmap at a quarter of its resolution, 672 x 378 for 1920 x
    // 1080. The noise is smooth, so little is lost when it is scaled up.
    const int cols = std::max(2, int(roundAway(1.4 * w * 0.25)));
    const int rows = std::max(2, int(roundAway(1.4 * h * 0.25)));
    QImage texture(cols, rows, QImage::Format_ARGB32_Premultiplied);
    // Without memory for the texture the plain primary fill stays as the result.
    if (texture.isNull())
        return;
    const auto a = hexComponents(pal.secondary);
    const auto b = hexComponents(pal.primary);
    for (int i = 0; i < rows; ++i) {
        auto* row = reinterpret_cast<uint32_t*>(texture.scanLine(i));
        for (int j = 0; j < cols; ++j) {
            const double pn = valueNoise(4, j / e, i / e);
            const double qn = valueNoise(5, 2 * j / e, 2 * i / e);
            // The second layer has twice the detail and half the weight; dividing by 1.5 brings
            // the sum back to 0..1 before it is spread over the veins.
            const double v = (pn + 0.5 * qn) / 1.5 * veins;
            const double fr = v - std::trunc(v);
            // Turns the fraction into soft stripes: fr = 0 gives 0 (secondary), 0.25 gives 0.5 and
            // 0.5 gives 1 (primary). It falls again towards fr = 1, so there is no jump where the
            // fraction wraps. The divisor 0.55 sets how wide the blend is.
            const double m = std::clamp(((1 - 2 * std::fabs(2 * fr - 1)) / 0.55 + 1) * 0.5, 0.0, 1.0);
            const uint32_t red = uint32_t((1 - m) * a[0] + m * b[0]);
            const uint32_t green = uint32_t((1 - m) * a[1] + m * b[1]);
            const uint32_t blue = uint32_t((1 - m) * a[2] + m * b[2]);
            // With full alpha the premultiplied form equals the plain colour, so the channels can
            // be written as they are.
            row[j] = 0xFF000000u | (red << 16) | (green << 8) | blue;
        }
    }
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(QRectF(-0.2 * w, -0.2 * h, 1.4 * w, 1.4 * h), texture);
    p.restore();
}

QString subtracted(const QString& hex, int amount)
{
    const auto c = hexComponents(hex);
    return hexFromComponents(c[0] - amount, c[1] - amount, c[2] - amount);
}

void paintLightLeak(QPainter& p, const StagePatternPalette& pal, double w, double h)
{
    p.fillRect(QRectF(0, 0, w, h), Qt::black);
    const QString c0 = subtracted(hueRotatedHex(pal.primary, -24), 150);
    const QString c1 = subtracted(hueRotatedHex(pal.primary, -16), 70);
    const QString c2 = pal.primary;
    auto c3c = hexComponents(hueRotatedHex(pal.secondary, -8));
    // Moves each channel 32 % of the way to white; 55, for example, becomes 55 + 64 = 119.
    for (int& v : c3c)
        v += int(roundAway((255 - v) * 0.32));
    const QString c3 = hexFromComponents(c3c[0], c3c[1], c3c[2]);
    const double D = std::hypot(1.35 * w, 1.35 * h);
    // The bottom left corner of a box 1.35 times the bitmap's size and centred on it. Flare
    // positions are counted from here and, like the radii, are fractions of that box's diagonal D.
    const QPointF O(-0.175 * w, 1.175 * h);
    struct Flare {
        double x, y, r, alpha;
        const QString* colour;
        double rotation, sx, sy;
    };
    // The order is the paint order: large glows first, smaller ones on top, then flat streaks made
    // by a strong stretch in x and squeeze in y. The colour pointers refer to the strings above,
    // which must outlive this table.
    const Flare flares[] = {
        { -0.052, 0.098, 1.011, 1, &c0, 0, 1.1, 0.92 },
        { 0.017, 0.059, 0.75, 1, &c1, 0, 1.1, 0.92 },
        { 0.07, 0.025, 0.436, 0.9, &c2, 0, 1.1, 0.92 },
        { 0.113, 0, 0.209, 0.88, &c3, 0, 1.1, 0.92 },
        { 0.1, 0.01, 0.22, 0.4, &c2, -8, 2.8, 0.16 },
        { 0.06, 0.04, 0.17, 0.32, &c2, 7, 2.5, 0.14 },
        { 0.14, -0.03, 0.19, 0.36, &c1, -3, 3, 0.12 },
        { 0.07, 0.02, 0.11, 0.3, &c3, 2, 2.4, 0.1 },
    };
    for (const Flare& fl : flares) {
        const QColor base = colorFromHex(*fl.colour);
        const double radius = fl.r * D;
        if (!(radius > 0))
            continue;
        // The gradient is set in the disc's own coordinates, so the stretch and rotation below
        // shape both alike. Its alpha reaches 0 at the radius, which hides the disc's edge.
        QRadialGradient g(QPointF(0, 0), radius);
        const double alphas[5] = { 1, 0.82, 0.42, 0.12, 0 };
        const double stops[5] = { 0, 0.35, 0.6, 0.8, 1 };
        for (int i = 0; i < 5; ++i) {
            QColor c = base;
            c.setAlphaF(float(alphas[i]));
            g.setColorAt(stops[i], c);
        }
        p.save();
        p.setOpacity(fl.alpha);
        p.translate(O + QPointF(fl.x * D, fl.y * D));
        // Turning by -45 degrees points the long axis up and to the right, from the corner into
        // the picture.
        p.rotate(fl.rotation - 45);
        p.scale(fl.sx, fl.sy);
        QPainterPath disc;
        disc.addEllipse(QPointF(0, 0), radius, radius);
        p.fillPath(disc, g);
        p.restore();
    }
}

void paintTvSignalOff(QPainter& p, double w, double h)
{
    p.fillRect(QRectF(0, 0, w, h), Qt::black);
    // Each bar is half a pixel too wide, so that no dark seam shows where antialiased edges meet.
    // The next bar paints over the surplus, which is why they go from left to right.
    auto bars = [&](double y, double height, double step, const char* const* colours) {
        for (int i = 0; i < 7; ++i)
            p.fillRect(
                QRectF(i * step, y, step + 0.5, height), colorFromHex(QString::fromLatin1(colours[i])));
    };
    static const char* const row1[7]
        = { "#000000", "#191919", "#2D2D2D", "#454545", "#5C5C5C", "#757575", "#8C8C8C" };
    // The row heights add up to the full bitmap: 0.124, 0.111, 0.122 and 0.643. This first row
    // fills 58.2 % of the width and leaves the rest to the black fill.
    bars(0, 0.124 * h, 0.582 * w / 7, row1);
    p.fillRect(QRectF(0, 0.124 * h, 0.582 * w, 0.111 * h), Qt::white);
    {
        p.save();
        p.setClipRect(QRectF(0.582 * w, 0.124 * h, 0.418 * w, 0.111 * h));
        QLinearGradient g(QPointF(0.582 * w, 0), QPointF(w, 0));
        g.setColorAt(0, Qt::white);
        g.setColorAt(1, Qt::black);
        p.fillRect(QRectF(0.582 * w, 0.124 * h, 0.418 * w, 0.111 * h), g);
        p.restore();
    }
    static const char* const row3[7]
        = { "#0000FF", "#000000", "#FF00FF", "#000000", "#00FFFF", "#000000", "#BFBFBF" };
    bars(0.235 * h, 0.122 * h, w / 7, row3);
    static const char* const row4[7]
        = { "#BFBFBF", "#FDFD5C", "#00FFFF", "#0AF250", "#FF00FF", "#F41A1A", "#0000FF" };
    bars(0.357 * h, 0.643 * h, w / 7, row4);
}

// Runs one finished command and uses up its numbers. Leftovers mean failure: M and L take a single
// pair, C takes any multiple of six, and Z takes none. Letters are absolute commands in upper
// case; others, lower case included, are refused.
bool applyCommand(QChar command, std::vector<double>& nums, QPainterPath& path)
{
    switch (command.unicode()) {
    // The state before the first letter, where a number has no command to belong to.
    case ' ':
        return nums.empty();
    case 'M':
    case 'L':
        if (nums.size() >= 2) {
            if (command == QLatin1Char('M'))
                path.moveTo(nums[0], nums[1]);
            else
                path.lineTo(nums[0], nums[1]);
            nums.erase(nums.begin(), nums.begin() + 2);
        }
        return nums.empty();
    case 'C':
        while (nums.size() >= 6) {
            path.cubicTo(nums[0], nums[1], nums[2], nums[3], nums[4], nums[5]);
            nums.erase(nums.begin(), nums.begin() + 6);
        }
        return nums.empty();
    case 'Z':
        path.closeSubpath();
        return nums.empty();
    default:
        return false;
    }
}

} // namespace

QColor colorFromHex(const QString& hex)
{
    if (!accepted(hex))
        return QColor(0, 0, 0);
    const auto c = hexComponents(hex);
    return QColor(c[0], c[1], c[2]);
}

std::array<int, 3> hexComponents(const QString& hex)
{
    if (!accepted(hex))
        return { 0, 0, 0 };
    const uint v = hex.mid(1).toUInt(nullptr, 16);
    return { int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF) };
}

QString hexFromComponents(int r, int g, int b)
{
    return QString::asprintf(
        "#%02X%02X%02X", std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
}

// Scales the channels towards black: "#C86432" (200, 100, 50) darkened by 0.3 gives 140, 70, 35.
// An amount of 1 or more gives black, and a text that is not accepted comes back unchanged.
QString darkenedHex(const QString& hex, double amount)
{
    if (!accepted(hex))
        return hex;
    const auto c = hexComponents(hex);
    const double f = std::max(1 - amount, 0.0);
    return hexFromComponents(int(roundAway(c[0] * f)), int(roundAway(c[1] * f)), int(roundAway(c[2] * f)));
}

// Takes the colour apart into hue, lightness and spread, turns the hue and puts it together with
// the other two kept. Example: "#FF0000" turned by -24 has hue 336, so S = 5.6 and X = 0.4, which
// gives "#FF0066".
QString hueRotatedHex(const QString& hex, double degrees)
{
    if (!accepted(hex))
        return hex;
    const auto c = hexComponents(hex);
    const double r = c[0] / 255.0, g = c[1] / 255.0, b = c[2] / 255.0;
    const double mx = std::max({ r, g, b }), mn = std::min({ r, g, b });
    const double spread = mx - mn;
    // Greys have no hue to turn, and the divisions below need a spread above zero.
    if (spread <= 0)
        return hex;
    double sector;
    if (mx == r)
        sector = std::fmod((g - b) / spread, 6);
    else if (mx == g)
        sector = (b - r) / spread + 2;
    else
        sector = (r - g) / spread + 4;
    double H = std::fmod(degrees + 60 * sector, 360);
    if (H < 0)
        H += 360;
    // S is the position among the six 60 degree sectors of the colour wheel, not a saturation.
    const double S = H / 60;
    const double L = (mx + mn) / 2;
    const double C = spread;
    const double X = C * (1 - std::fabs(std::fmod(S, 2) - 1));
    const double m = L - C / 2;
    double rp = 0, gp = 0, bp = 0;
    // A tiny negative hue plus 360 can round to exactly 360 and make S equal to 6, so the sector
    // is clamped to 5.
    switch (std::clamp(int(S), 0, 5)) {
    case 0:
        rp = C, gp = X, bp = 0;
        break;
    case 1:
        rp = X, gp = C, bp = 0;
        break;
    case 2:
        rp = 0, gp = C, bp = X;
        break;
    case 3:
        rp = 0, gp = X, bp = C;
        break;
    case 4:
        rp = X, gp = 0, bp = C;
        break;
    default:
        rp = C, gp = 0, bp = X;
        break;
    }
    return hexFromComponents(
        int(roundAway((rp + m) * 255)), int(roundAway((gp + m) * 255)), int(roundAway((bp + m) * 255)));
}

// Hashes the key's UTF-8 bytes and mixes the bits further, so that similar keys such as
// neighbouring cells give unrelated values. The result lies in 0..1 with both ends possible.
// Unsigned 32-bit wrap-around is part of the calculation; a wider type would change the patterns.
double seededUnitRandom(const QString& key)
{
    uint32_t h = 0x811C9DC5u;
    for (char ch : key.toUtf8()) {
        // Plain char may be signed, and the cast keeps bytes above 127 from being sign-extended.
        h ^= uint8_t(ch);
        h *= 16777619u;
    }
    uint32_t t = h + 0x6D2B79F5u;
    t = (t ^ (t >> 15)) * (t | 1u);
    t ^= t + (t ^ (t >> 7)) * (t | 61u);
    return double(t ^ (t >> 14)) / 4294967295.0;
}

// Hashes the four grid points around (x, y) to values in 0..1 and blends between them. In the
// middle of a cell u and v are 0.5, and the result is the mean of the four.
double valueNoise(uint32_t seed, double x, double y)
{
    // floor, unlike a cast, rounds down for negative coordinates too, so fx and fy stay within
    // 0..1.
    const double xf = std::floor(x), yf = std::floor(y);
    const int64_t xi = int64_t(xf), yi = int64_t(yf);
    const double fx = x - xf, fy = y - yf;
    // This curve is flat at 0 and 1, which hides the grid lines that a straight blend would show
    // as creases.
    const double u = fx * fx * (3 - 2 * fx), v = fy * fy * (3 - 2 * fy);
    auto lattice = [seed](int64_t i, int64_t j) {
        uint32_t n = seed * 982451653u + uint32_t(i) * 374761393u + uint32_t(j) * 668265263u;
        n = (n ^ (n >> 13)) * 1274126177u;
        return double(n ^ (n >> 16)) / 4294967295.0;
    };
    const double a = lattice(xi, yi), b = lattice(xi + 1, yi), c = lattice(xi, yi + 1),
                 d = lattice(xi + 1, yi + 1);
    return a + (b - a) * u + (c - a) * v + (a - b - c + d) * u * v;
}

// Reads a small part of the SVG path syntax: M, L, C and Z with absolute coordinates. A command
// runs when the next letter or the end of the text arrives, because its numbers follow it. Empty
// text gives an empty path, not a failure.
std::optional<QPainterPath> pathFromSVGPathData(const QString& data)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    QChar command = QLatin1Char(' ');
    std::vector<double> nums;
    QString number;
    auto finish = [&] {
        if (!number.isEmpty()) {
            bool ok = false;
            const double v = number.toDouble(&ok);
            if (ok)
                nums.push_back(v);
            number.clear();
        }
    };
    for (QChar ch : data) {
        if (ch.isLetter()) {
            finish();
            if (!applyCommand(command, nums, path))
                return std::nullopt;
            command = ch;
        } else if (ch == QLatin1Char(' ') || ch == QLatin1Char(',')) {
            finish();
        } else if (ch == QLatin1Char('-')) {
            // A minus also separates numbers, so "5-3" reads as 5 and -3.
            if (!number.isEmpty())
                finish();
            number = QStringLiteral("-");
        } else {
            number.append(ch);
        }
    }
    // No letter follows the last command, so its number and the command itself are finished here.
    finish();
    if (!applyCommand(command, nums, path))
        return std::nullopt;
    return path;
}

// Gives a null image for a size outside 1..16384 or when memory runs out. The limit is checked on
// the 64-bit values, before they are narrowed to int.
QImage makePatternImage(StagePatternKind kind, const QString& hex, int64_t width, int64_t height)
{
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return {};
    QImage img(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    if (img.isNull())
        return {};
    // A new QImage holds undefined pixels, so it is cleared before anything is blended onto it.
    img.fill(Qt::transparent);
    const StagePatternPalette pal = StagePatternPalette::derived(kind, hex);
    const double w = double(width), h = double(height);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    switch (kind) {
    case StagePatternKind::colorBand:
        paintColorBand(p, pal, w, h);
        break;
    case StagePatternKind::waves:
        paintWaves(p, pal, w, h);
        break;
    case StagePatternKind::whimsical:
        paintWhimsical(p, pal, w, h);
        break;
    case StagePatternKind::brandPop:
        paintBrandPop(p, pal, w, h);
        break;
    case StagePatternKind::gridlines:
        paintGridlines(p, pal, w, h);
        break;
    case StagePatternKind::rings:
        paintRings(p, pal, w, h);
        break;
    case StagePatternKind::marble:
        paintMarble(p, pal, w, h);
        break;
    case StagePatternKind::lightLeak:
        paintLightLeak(p, pal, w, h);
        break;
    case StagePatternKind::tvSignalOff:
        paintTvSignalOff(p, w, h);
        break;
    }
    // The painter has to let go of the image before it is handed out.
    p.end();
    return img;
}

} // namespace orvel::StagePatternPainter
