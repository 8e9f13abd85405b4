/*
 * Computes the screen and camera rectangles of a layout type from the canvas size alone, without
 * any state. The screen slot is a box chosen by type into which the source aspect is then fitted;
 * the camera slot is either a fixed box or a corner position, optionally based on the recorded
 * bubble. Reshaping the camera is a separate step that takes a finished camera rectangle. Both
 * slot functions share the margin and the grid width, which keeps the two grid columns from
 * overlapping.
 */
#include "edit/LayoutSlotGeometry.h"

#include "core/HexColor.h"

#include <algorithm>
#include <cmath>

namespace orvel::layoutgeometry {

namespace {

// A canvas 720 high gets a margin of 32.
double margin(double H) { return 48.0 * H / 1080.0; }
double gridScreenWidth(double W) { return nearestWhole(0.758 * W); }

} // namespace

RectD aspectFitRect(double a, const RectD& r)
{
    const double w = r.width, h = r.height;
    // The finite check matters because screenSlotFrame divides by the canvas height, which may be
    // zero; the box then comes back unchanged. Fitting 16:9 into 1000 by 1000 gives 1000 by 562.5,
    // placed 218.75 down.
    if (a > 0 && w > 0 && h > 0 && std::isfinite(a) && std::abs(a - w / h) >= 0.0001) {
        double fw, fh;
        if (a > w / h) {
            fw = w;
            fh = w / a;
        } else {
            fh = h;
            fw = a * h;
        }
        const double cx = r.x + w / 2, cy = r.y + h / 2;
        return { cx - fw / 2, cy - fh / 2, fw, fh };
    }
    return r;
}

std::optional<RectD> screenSlotFrame(EditorLayoutType type, std::optional<double> aspect, SizeD canvas)
{
    const double W = canvas.width, H = canvas.height;
    const double a = aspect ? *aspect : W / H;
    const double m = margin(H);
    switch (type) {
    case EditorLayoutType::spotlightScreenFull:
    case EditorLayoutType::pipTopLeft:
    case EditorLayoutType::pipTopRight:
    case EditorLayoutType::pipBottomLeft:
    case EditorLayoutType::pipBottomRight:
        return aspectFitRect(a, { 0, 0, W, H });
    case EditorLayoutType::spotlightScreenInset:
        return aspectFitRect(a, { m, m, W - 2 * m, H - 2 * m });
    case EditorLayoutType::gridCameraRight:
        return aspectFitRect(a, { m, m, gridScreenWidth(W), H - 2 * m });
    case EditorLayoutType::gridCameraLeft: {
        const double g = gridScreenWidth(W);
        return aspectFitRect(a, { W - g - m, m, g, H - 2 * m });
    }
    case EditorLayoutType::framedBottomLeft:
    case EditorLayoutType::framedBottomRight:
        return aspectFitRect(a, { 0.04 * W, 0.04 * H, W - 2 * 0.04 * W, H - 2 * 0.04 * H });
    case EditorLayoutType::spotlightCameraFull:
    case EditorLayoutType::spotlightCameraInset:
    case EditorLayoutType::audioOnly:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<RectD> cameraSlotFrame(EditorLayoutType type, const std::optional<CameraOverlayRegion>& pipRegion,
    SizeD canvas)
{
    const double W = canvas.width, H = canvas.height;
    const double m = margin(H);
    switch (type) {
    case EditorLayoutType::spotlightScreenFull:
    case EditorLayoutType::spotlightScreenInset:
    case EditorLayoutType::audioOnly:
        return std::nullopt;
    case EditorLayoutType::spotlightCameraFull:
        return RectD { 0, 0, W, H };
    case EditorLayoutType::spotlightCameraInset:
        return RectD { m, m, W - 2 * m, H - 2 * m };
    case EditorLayoutType::gridCameraRight:
    case EditorLayoutType::gridCameraLeft: {
        const double g = gridScreenWidth(W);
        // The width left after three margins: left edge, gap and right edge. At 1920 by 1080 the
        // screen column is 1455, so the camera is 321 wide and 428 high, and on the right it runs
        // from 1551 to 1872.
        const double cw = W - g - 3 * m;
        const double ch = nearestWhole(4 * cw / 3);
        const double x = type == EditorLayoutType::gridCameraRight ? g + 2 * m : m;
        return RectD { x, (H - ch) * 0.5, cw, ch };
    }
    // The corner types, picture-in-picture and framed alike, are placed by the code after the
    // switch.
    default:
        break;
    }

    const LayoutPipCorner corner = layouttype::corner(type).value_or(LayoutPipCorner::bottomRight);
    const bool left = isLeftCorner(corner), top = isTopCorner(corner);
    if (!pipRegion) {
        // At 1920 by 1080 the box is 270 square and 48 from its edges; a framed type makes it 360
        // by 270 and 80 from its edges.
        const double s = nearestWhole(0.25 * std::min(W, H));
        double bw = s, bh = s, b = m;
        if (layouttype::isFramed(type)) {
            bw = nearestWhole(1.3333333333333333 * s);
            b = nearestWhole(0.074 * H);
        }
        return RectD { left ? b : W - bw - b, top ? b : H - bh - b, bw, bh };
    }
    const double r = pipRegion->radiusPx, h = pipRegion->height();
    const double ox = pipRegion->centerPx.x - r, oy = pipRegion->centerPx.y - h / 2;
    // The smaller of the left and right gaps is kept and reused on whichever side the type asks
    // for. A bubble 200 wide with its left edge at 1690 on a 1920 canvas has a gap of 30, so a
    // left corner puts it at x 30. A bubble hanging over an edge counts as a gap of 0.
    const double mx = std::min(std::max(W - (ox + 2 * r), 0.0), std::max(ox, 0.0));
    const double my = std::min(std::max(H - (oy + h), 0.0), std::max(oy, 0.0));
    return RectD { left ? mx : W - 2 * r - mx, top ? my : H - h - my, 2 * r, h };
}

RectD applyCameraShape(std::optional<LayoutCameraShape> shape, const RectD& r, SizeD canvas)
{
    if (!shape)
        return r;
    const double s = std::min(r.width, r.height);
    // A 270 square becomes 360 by 270 as a rectangle.
    const double width = *shape == LayoutCameraShape::rectangle ? nearestWhole(4 * s / 3) : s;
    const double cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    // The inner limit of 0 pins a box wider than the canvas to the left edge instead of giving it
    // a negative position.
    const double x = std::min(std::max(canvas.width - width, 0.0), std::max(cx - width / 2, 0.0));
    const double y = std::min(std::max(canvas.height - s, 0.0), std::max(cy - s / 2, 0.0));
    return { x, y, width, s };
}

} // namespace orvel::layoutgeometry
