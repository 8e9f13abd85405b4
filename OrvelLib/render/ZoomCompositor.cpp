/*
 * Turns zoom keyframes into a scale and target for a moment of the recording, and draws the zoomed
 * frame from them. Keyframes that touch or overlap are grouped into chains, a chain is blended
 * into one zoom state, and that state gives the crop of the canvas to enlarge. Composition draws
 * the screen first, blurs it along the target's motion, then fills the background in beneath it.
 * What outlives a call is the easing tables, filled once, and the blur's scratch buffers, one set
 * per thread. Two helpers at the end draw rounded masks and borders.
 */
#include "render/ZoomCompositor.h"

#include "platform/image/ImageScale.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

namespace orvel {

namespace {

using Table = std::array<double, 256>;

// Both curves are sampled at 256 points on first use; call_once makes threads that arrive together
// wait for the filling, and later reads need no lock.
const Table& table(ZoomMotionPreset preset)
{
    static std::once_flag once;
    static Table focused;
    static Table smooth;
    std::call_once(once, [] {
        constexpr double omega = 2.190228298602682;
        constexpr double ratio = 1.2464454055961567;
        for (int j = 0; j < 256; ++j) {
            const double u = j / 255.0;
            focused[size_t(j)] = 0.5 - 0.5 * std::cos(M_PI * u);
            const double tau = 4 * u;
            // A damped spring's step response over tau 0 to 4. The ratio is 2.73 / omega, which
            // makes the curve start with zero slope. It passes 1 by about 2 % near u = 0.36 and
            // has settled to within a millionth of 1 at u = 1, so weights made from it can briefly
            // exceed 1.
            smooth[size_t(j)] = 1 - std::exp(-2.73 * tau) * (std::cos(omega * tau) + ratio * std::sin(omega * tau));
        }
    });
    return preset == ZoomMotionPreset::smooth ? smooth : focused;
}

// NaN fails both comparisons and comes back unchanged; ease then turns it into 0.
double clamp01(double v)
{
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

double clampCoordinate(double c, double s)
{
    const double m = 0.5 / s;
    if (c > 0.5)
        return std::min(1 - m, c);
    if (c < 0.5)
        return c <= m ? m : c;
    return c;
}

// True when every pixel of the row is opaque (premultiplied ARGB32).
bool rowOpaque(const QImage& image, int y)
{
    const uint32_t* p = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
    const int w = image.width();
    uint32_t all = 0xFF000000u;
    for (int x = 0; x < w; ++x)
        all &= p[x];
    // The AND keeps the alpha byte at 0xFF only if each pixel has it; the colour bits start at 0
    // and stay 0.
    return all >= 0xFF000000u;
}

} // namespace

// Reads the preset's curve by linear interpolation between samples: u = 0.5 gives f = 127.5, the
// mean of samples 127 and 128. Input outside 0 to 1 takes the end values, NaN gives 0.
double ZoomCompositor::ease(double u, ZoomMotionPreset preset)
{
    if (std::isnan(u))
        return 0;
    if (u <= 0)
        u = 0;
    else if (u > 1)
        u = 1;
    const Table& tab = table(preset);
    const double f = 255 * u;
    const int i = int(std::floor(f));
    // At u = 1, i is already 255, so the upper neighbour is held there.
    const int j = std::min(255, i + 1);
    const double frac = f - i;
    return frac * tab[size_t(j)] + (1 - frac) * tab[size_t(i)];
}

// Sorts a copy by start time, equal starts keeping their order, and groups neighbours. Keyframes
// at 0-2, 2-5 and 6-8 s give two chains, as an end equal to the next start still joins.
std::vector<ZoomCompositor::Chain> ZoomCompositor::chains(const std::vector<ZoomKeyframe>& keyframes)
{
    std::vector<ZoomKeyframe> sorted = keyframes;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ZoomKeyframe& a, const ZoomKeyframe& b) { return a.startTime < b.startTime; });
    std::vector<Chain> out;
    for (ZoomKeyframe& k : sorted) {
        if (!out.empty() && out.back().keyframes.back().endTime >= k.startTime)
            out.back().keyframes.push_back(std::move(k));
        else
            out.push_back(Chain{{std::move(k)}});
    }
    return out;
}

// The chain is moved out of the temporary list the loop holds; an unknown id gives no result.
std::optional<ZoomCompositor::Chain> ZoomCompositor::chain(const std::string& keyframeID,
                                                           const std::vector<ZoomKeyframe>& keyframes)
{
    for (Chain& c : chains(keyframes)) {
        for (const ZoomKeyframe& k : c.keyframes) {
            if (k.id == keyframeID)
                return std::move(c);
        }
    }
    return std::nullopt;
}

// The chain's zoom at t: one weight ramps the whole chain in and out, while target and scale are
// blended from keyframe to keyframe. Both ends of a chain count as inside it.
ZoomState ZoomCompositor::state(const std::vector<ZoomKeyframe>& keyframes, double t, const TargetMapping& mapping)
{
    const std::vector<Chain> all = chains(keyframes);
    const Chain* found = nullptr;
    for (const Chain& c : all) {
        if (c.keyframes.front().startTime <= t && c.keyframes.back().endTime >= t) {
            found = &c;
            break;
        }
    }
    if (!found)
        return ZoomState{};
    const ZoomKeyframe& F = found->keyframes.front();
    const ZoomKeyframe& L = found->keyframes.back();
    double w = 1;
    // Only the first keyframe's in-ramp and the last one's out-ramp apply, so the zoom does not
    // drop back to 1 between joined keyframes. In a chain too short for both, the in-ramp wins.
    if (F.inDuration > 0 && t < F.startTime + F.inDuration)
        w = ease(clamp01((t - F.startTime) / F.inDuration), F.preset);
    else if (L.outDuration > 0 && t > L.endTime - L.outDuration)
        w = ease(clamp01((L.endTime - t) / L.outDuration), L.preset);

    NormalizedPoint g = F.target;
    double h = F.scale;
    for (size_t i = 1; i < found->keyframes.size(); ++i) {
        const ZoomKeyframe& prev = found->keyframes[i - 1];
        const ZoomKeyframe& k = found->keyframes[i];
        // The hand-over lasts as long as the two keyframes overlap: if one ends at 3 s and the
        // next starts at 2.5 s, it takes 0.5 s. Keyframes that only touch get 1e-6 s, in effect a
        // cut, and no division by zero.
        const double d = std::max(1e-6, std::min(prev.endTime, k.endTime) - k.startTime);
        // Before k starts e is 0 and the running values stay as they are; after the overlap e is 1
        // and k's values replace them. That lets the loop run over the whole chain whatever t is.
        const double e = ease(clamp01((t - k.startTime) / d), k.preset);
        g.x = g.x * (1 - e) + k.target.x * e;
        g.y = g.y * (1 - e) + k.target.y * e;
        h = h * (1 - e) + k.scale * e;
    }
    // Mapped before the clamp below, which works in canvas fractions.
    if (mapping)
        g = mapping(g);
    // With h = 2 and w = 0.5 the scale is 1.5. The target is clamped for this momentary scale, so
    // a zoom starts at the centre and moves towards its target as it grows.
    const double s = 1 + (h - 1) * w;
    return ZoomState{s, NormalizedPoint{clampCoordinate(g.x, s), clampCoordinate(g.y, s)}, w};
}

ZoomState ZoomCompositor::state(const std::vector<ZoomKeyframe>& keyframes, double t, const RectD& contentPlacement,
                                const SizeD& outputSize)
{
    return state(keyframes, t, [&](NormalizedPoint p) { return canvasPoint(p, contentPlacement, outputSize); });
}

// Takes a point given as fractions of the content rectangle to fractions of the canvas: content at
// x = 100, 800 wide, on a canvas of 1000 puts p.x = 0 at 0.1. A canvas without a positive size
// gives the centre.
NormalizedPoint ZoomCompositor::canvasPoint(NormalizedPoint p, const RectD& r, const SizeD& size)
{
    if (!(size.width > 0) || !(size.height > 0))
        return NormalizedPoint{0.5, 0.5};
    return NormalizedPoint{(r.x + r.width * p.x) / size.width, (r.y + r.height * p.y) / size.height};
}

// Weighs each keyframe by its own ramps, without regard to chains, so overlapping ones are all
// listed, in input order. motionBlur uses the weights to choose a preset.
std::vector<ZoomCompositor::Contribution> ZoomCompositor::contributions(const std::vector<ZoomKeyframe>& keyframes, double t)
{
    std::vector<Contribution> out;
    for (const ZoomKeyframe& k : keyframes) {
        if (!(k.startTime <= t && t <= k.endTime))
            continue;
        double w = 1;
        if (k.inDuration > 0 && t < k.startTime + k.inDuration)
            w = ease((t - k.startTime) / k.inDuration, k.preset);
        else if (k.outDuration > 0 && t > k.endTime - k.outDuration)
            w = ease((k.endTime - t) / k.outDuration, k.preset);
        out.push_back(Contribution{w, 1 + (k.scale - 1) * w, k.target, k.preset});
    }
    return out;
}

// The part of b that fills the frame at this scale, shifted to stay inside b. For b 1920 wide,
// scale 2 and target.x 0.9, the crop is 960 wide, its centre moves from 1728 to 1440, and it
// covers 960 to 1920.
RectD ZoomCompositor::visibleRect(double scale, NormalizedPoint target, const RectD& b)
{
    const double w = b.width / scale;
    const double h = b.height / scale;
    double cx = b.x + b.width * target.x;
    double cy = b.y + b.height * target.y;
    auto limit = [](double c, double origin, double extent, double half) {
        if (c <= origin + half)
            c = origin + half;
        if (c > origin + extent - half)
            c = origin + extent - half;
        return c;
    };
    cx = limit(cx, b.x, b.width, w / 2);
    cy = limit(cy, b.y, b.height, h / 2);
    return RectD{cx - w / 2, cy - h / 2, w, h};
}

// Derives the blur from the target's movement alone; a zoom on a resting target gets none.
ZoomCompositor::MotionBlur ZoomCompositor::motionBlur(const std::vector<ZoomKeyframe>& keyframes, double t,
                                                      const RectD& reference, const ZoomGeneratorParams& params)
{
    if (keyframes.empty())
        return {};
    // The states 1/60 s before and after t give a central difference, hence the division by 1/30
    // s.
    const NormalizedPoint a = state(keyframes, t - 1.0 / 60).target;
    const NormalizedPoint b = state(keyframes, t + 1.0 / 60).target;
    const double vx = (b.x - a.x) / (1.0 / 30);
    const double vy = (b.y - a.y) / (1.0 / 30);
    const double speed = std::sqrt(vx * vx + vy * vy);
    ZoomMotionPreset dominant = ZoomMotionPreset::focused;
    double best = -1;
    // On equal weights the earlier keyframe keeps the lead; with none active the focused cap
    // applies.
    for (const Contribution& c : contributions(keyframes, t)) {
        if (c.weight > best) {
            best = c.weight;
            dominant = c.preset;
        }
    }
    const double cap = dominant == ZoomMotionPreset::focused ? params.motionBlurRadiusCapFocused : params.motionBlurRadiusCapSmooth;
    // Pixels travelled in 1/60 s, times the scalar: half a width per second across 1920 pixels is
    // 16.
    const double raw = reference.width * speed / 60 * params.motionBlurVelocityScalar;
    const double radius = std::isfinite(raw) ? std::min(cap, raw) : 0;
    // Canvas y runs downwards and the blur's angle counts with y upwards, hence -vy.
    return MotionBlur{radius, std::atan2(-vy, vx)};
}

// Averages each pixel with samples along a line through it, radius pixels to either side. The
// image must have 4 bytes a pixel; the bytes are averaged separately, which suits premultiplied
// colour.
void ZoomCompositor::applyMotionBlur(QImage& image, double radius, double angle)
{
    if (!(radius > 0.5) || image.isNull() || !std::isfinite(radius))
        return;
    // The angle is counter-clockwise with y upwards; image rows run downwards.
    const double dx = std::cos(angle);
    const double dy = -std::sin(angle);
    // An odd count puts one tap on the pixel itself: radius 3 gives 7 taps, at -3 to 3.
    const int taps = 2 * int(std::ceil(radius)) + 1;
    const int W = image.width();
    const int H = image.height();
    std::vector<int> ox(static_cast<size_t>(taps)), oy(static_cast<size_t>(taps));
    int up = 0;  // how far above a row its taps reach
    for (int k = 0; k < taps; ++k) {
        const double off = -radius + 2 * radius * k / (taps - 1);
        ox[size_t(k)] = std::clamp(int(std::lround(off * dx)), -W, W);
        oy[size_t(k)] = int(std::lround(off * dy));
        up = std::max(up, -oy[size_t(k)]);
    }
    up = std::min(up, H);
    // Rows are blurred in place from the top, one at a time: rows above the current one are kept
    // in a small ring as they were, rows below are still untouched. A whole-frame sum buffer and
    // a copy per frame cost each worker 40 MB.
    const size_t rowBytes = size_t(W) * 4;
    // Kept per thread so that successive frames reuse the memory. The contents are set anew in
    // each call, since the tap count changes with the radius.
    thread_local std::vector<uint8_t> ring;
    thread_local std::vector<uint32_t> acc;
    thread_local std::vector<uint8_t> divide;
    ring.resize(rowBytes * size_t(up + 1));
    acc.resize(rowBytes);
    const uint32_t maxSum = 255u * uint32_t(taps);
    // One division per possible sum instead of one per byte, while the table stays under 1 MB (up
    // to 4112 taps). Adding taps / 2 rounds to nearest: with 7 taps a sum of 10 gives 1 and 11
    // gives 2.
    const bool table = maxSum < (1u << 20);
    if (table) {
        divide.resize(maxSum + 1);
        for (uint32_t v = 0; v <= maxSum; ++v)
            divide[v] = uint8_t((v + uint32_t(taps / 2)) / uint32_t(taps));
    }
    auto original = [&](int row, int current) -> const uint8_t* {
        return row < current ? ring.data() + size_t(row % (up + 1)) * rowBytes : image.constScanLine(row);
    };
    for (int y = 0; y < H; ++y) {
        std::fill(acc.begin(), acc.end(), 0u);
        for (int k = 0; k < taps; ++k) {
            const uint8_t* src = original(std::clamp(y + oy[size_t(k)], 0, H - 1), y);
            const int o = ox[size_t(k)];
            // Columns whose tap falls left of the frame read column 0, right of it column W - 1.
            const int lo = std::clamp(-o, 0, W);
            const int hi = std::clamp(W - o, lo, W);
            for (int x = 0; x < lo; ++x)
                for (int c = 0; c < 4; ++c)
                    acc[size_t(x) * 4 + c] += src[c];
            // The bounds keep x + o inside the row. For W = 10, o = 3 gives hi = 7, so columns 7
            // to 9 repeat column 9; o = -3 gives lo = 3.
            const uint8_t* shifted = src + ptrdiff_t(o) * 4;
            for (size_t i = size_t(lo) * 4; i < size_t(hi) * 4; ++i)
                acc[i] += shifted[i];
            for (int x = hi; x < W; ++x)
                for (int c = 0; c < 4; ++c)
                    acc[size_t(x) * 4 + c] += src[rowBytes - 4 + size_t(c)];
        }
        // Must come after the sums and before the row is overwritten: the rows below still read
        // this one as it was. With up + 1 slots, a row is replaced only once no later row can
        // reach it.
        std::memcpy(ring.data() + size_t(y % (up + 1)) * rowBytes, image.constScanLine(y), rowBytes);
        uint8_t* dst = image.scanLine(y);
        if (table) {
            for (size_t i = 0; i < rowBytes; ++i)
                dst[i] = divide[acc[i]];
        } else {
            for (size_t i = 0; i < rowBytes; ++i)
                dst[i] = uint8_t((acc[i] + uint32_t(taps / 2)) / uint32_t(taps));
        }
    }
}

// A null image comes back when the frame cannot be allocated.
QImage ZoomCompositor::composeFrame(const QImage& screen, const QImage* background, bool inset,
                                    const std::optional<RectD>& placement, const std::vector<ZoomKeyframe>& keyframes,
                                    const ZoomGeneratorParams& params, int W, int H, const ZoomState& zoom, double t)
{
    QImage out(W, H, QImage::Format_ARGB32_Premultiplied);
    if (!out.isNull())
        composeFrameInto(out, screen, background, inset, placement, keyframes, params, W, H, zoom, t);
    return out;
}

// Draws into a caller's W by H image, whose previous contents are cleared first.
void ZoomCompositor::composeFrameInto(QImage& out, const QImage& screen, const QImage* background, bool inset,
                                      const std::optional<RectD>& placement, const std::vector<ZoomKeyframe>& keyframes,
                                      const ZoomGeneratorParams& params, int W, int H, const ZoomState& zoom, double t)
{
    const double g = inset ? 0.92 : 1.0;
    const double s = zoom.scale;
    double sPrime = s;
    // Moves the target along with the inset screen: at g = 0.92 the screen's left edge, 0, lies at
    // 0.04 of the canvas. Without an inset nothing changes.
    NormalizedPoint T{(1 - g) / 2 + g * zoom.target.x, (1 - g) / 2 + g * zoom.target.y};
    if (placement && placement->width > 0.5 && placement->height > 0.5) {
        const ZoomState mapped = state(keyframes, t, *placement, SizeD{double(W), double(H)});
        sPrime = mapped.scale;
        T = mapped.target;
    }
    const QRectF canvas(0, 0, W, H);
    const QRectF screenRect(0, 0, screen.width(), screen.height());
    // The inset screen: scaled by g about the origin and centred.
    QTransform insetTransform;
    insetTransform.translate((W - g * W) / 2, (H - g * H) / 2);
    insetTransform.scale(g * W / std::max(1, screen.width()), g * H / std::max(1, screen.height()));

    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Source mode writes the transparency itself; drawn over, it would leave an earlier frame's
    // pixels in a reused image.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(canvas, Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);

    // Unzoomed frames need neither crop nor blur, so the background goes down first and the screen
    // over it.
    if (s <= 1.0001) {
        if (background && !background->isNull())
            p.drawImage(canvas, *background, QRectF(0, 0, background->width(), background->height()));
        p.setTransform(insetTransform);
        p.drawImage(QPointF(0, 0), screen);
        return;
    }

    const RectD V = visibleRect(sPrime, T, RectD{0, 0, double(W), double(H)});
    // Zoomed: canvas = s' x (inset(p) - V.origin).
    QTransform zoomTransform = insetTransform * QTransform::fromTranslate(-V.x, -V.y) * QTransform::fromScale(W / V.width, H / V.height);
    // The zoomed screen goes straight into the frame and the background under it afterwards
    // (destination-over is the same sum as the screen drawn over the background): no full-size
    // scratch picture per rendering thread, which cost 8 MB a worker at 1080p.
    p.end();
    // The zoom crop is the costliest draw of a zoomed frame; pixman does it in half the CPU.
    if (!scaleBilinear(screen, zoomTransform, out)) {
        // The fallback when scaleBilinear returns false. Its scope ends this painter before the
        // blur changes the pixels directly.
        QPainter z(&out);  // still transparent
        z.setRenderHint(QPainter::SmoothPixmapTransform, true);
        z.setTransform(zoomTransform);
        z.drawImage(QPointF(0, 0), screen);
    }
    const RectD reference = placement ? *placement : RectD{0, 0, double(W), double(H)};
    // Blurred while the screen is alone in the frame: its edges soften into transparency and the
    // background added later stays sharp.
    const MotionBlur blur = motionBlur(keyframes, t, reference, params);
    if (blur.radius > 0.5)
        applyMotionBlur(out, blur.radius, blur.angle);

    QPainter under(&out);
    under.setRenderHint(QPainter::SmoothPixmapTransform, true);
    under.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    // Only rows the zoomed screen leaves partly uncovered: an opaque recording zoomed without an
    // inset covers them all, and the background is not drawn at all.
    for (int y = 0; y < H;) {
        // Finds each run of rows with gaps. If rows 0-39 and 1060-1079 of 1080 have them, the
        // background is drawn twice, each time clipped to its run; opaque rows at the end leave
        // from == y and finish the loop.
        while (y < H && rowOpaque(out, y))
            ++y;
        const int from = y;
        while (y < H && !rowOpaque(out, y))
            ++y;
        if (from == y)
            break;
        under.setClipRect(QRect(0, from, W, y - from));
        if (!background || background->isNull()) {
            // Without a background the whole screen shows where the zoomed one leaves gaps.
            under.drawImage(canvas, screen, screenRect);
        } else if (inset) {
            // The background zooms at 30 % of the screen's rate, for a sense of depth: at s = 2 it
            // is enlarged 1.3 times. The crop is found in canvas units and converted to background
            // pixels by bx and by.
            const double b = 1 + (s - 1) * 0.3;
            const RectD V2 = visibleRect(b, T, RectD{0, 0, double(W), double(H)});
            const double bx = background->width() / double(W);
            const double by = background->height() / double(H);
            under.drawImage(canvas, *background, QRectF(V2.x * bx, V2.y * by, V2.width * bx, V2.height * by));
        } else {
            under.drawImage(canvas, *background, QRectF(0, 0, background->width(), background->height()));
        }
    }
}

// White inside the shape and transparent outside, with antialiased edges. Sides are rounded to
// whole pixels, and one that rounds to 0 gives a null image.
QImage ZoomCompositor::roundedRectMask(const RectD& rect, double cornerRadius)
{
    const int W = int(std::lround(rect.width));
    const int H = int(std::lround(rect.height));
    if (W <= 0 || H <= 0)
        return QImage();
    QImage mask(W, H, QImage::Format_ARGB32_Premultiplied);
    if (mask.isNull())
        return QImage();
    mask.fill(Qt::transparent);
    // A radius beyond half the shorter side is cut to that half, and one that is not finite counts
    // as 0.
    const double r = std::clamp(std::isfinite(cornerRadius) ? cornerRadius : 0.0, 0.0,
                                std::min(rect.width, rect.height) / 2);
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(0, 0, rect.width, rect.height), r, r);
    return mask;
}

// No result for an empty size, a line width that is not positive, or a line as wide as the image.
std::optional<QImage> ZoomCompositor::roundedRectBorder(double width, double height, double cornerRadius, double lw,
                                                        double red, double green, double blue, double alpha)
{
    const int W = int(std::lround(width));
    const int H = int(std::lround(height));
    if (W <= 0 || H <= 0 || !(lw > 0))
        return std::nullopt;
    // A stroke is centred on its path, so the path lies half a line width inside to keep the whole
    // line in the image.
    const QRectF path(lw / 2, lw / 2, W - lw, H - lw);
    if (!(path.width() > 0) || !(path.height() > 0))
        return std::nullopt;
    QImage image(W, H, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    image.fill(Qt::transparent);
    // Reduced by the same half width so that the outer edge has the asked radius: 20 with a line
    // of 4 gives a path radius of 18.
    const double r = std::max(cornerRadius - lw / 2, 0.0);
    const double rw = std::min(path.width() / 2, r);
    const double rh = std::min(path.height() / 2, r);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    QColor colour;
    colour.setRgbF(float(clamp01(red)), float(clamp01(green)), float(clamp01(blue)), float(clamp01(alpha)));
    p.setPen(QPen(colour, lw));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(path, rw, rh);
    return image;
}

} // namespace orvel
