/*
 * Works out where things sit in the picker and which target a drag or key press asks for, keeping
 * no state between calls. Normalized 0...1 targets and a frame rectangle go in, and points in the
 * frame's coordinates come out: zoomRect holds the zoomed area inside the frame, zoomCenter takes
 * its middle, and the dots and the pan path are both built on those middles, so they line up.
 * Drags and nudges go the other way, from points or steps to a clamped target. The last functions
 * turn a content placement and image sizes into crops and decode sizes.
 */
#include "editor/ZoomTargetPickerGeometry.h"

#include <QRect>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <map>

namespace orvel {

namespace {

double distance(PointD a, PointD b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

const ZoomKeyframe* stopFor(const std::map<std::string, const ZoomKeyframe*>& table, const std::string& id)
{
    const auto it = table.find(id);
    return it == table.end() ? nullptr : it->second;
}

// The table points into the caller's vector, so it must not outlive that vector or a change to it.
std::map<std::string, const ZoomKeyframe*> stopTable(const std::vector<ZoomKeyframe>& stops)
{
    std::map<std::string, const ZoomKeyframe*> table;
    for (const ZoomKeyframe& k : stops)
        table.emplace(k.id, &k);  // the first of a repeated id wins
    return table;
}

} // namespace

// The clamped middle keeps the zoomed area within the frame. In a 300 x 200 frame at scale 2,
// target (0.9, 0.5) is held to x = 0.75, giving a 150 x 100 rectangle at (150, 50) that just
// touches the right edge. A scale of 1 or less gives the whole frame, whatever the target.
RectD ZoomTargetPickerGeometry::zoomRect(NormalizedPoint target, double scale, const RectD& frame)
{
    const double half = scale <= 1 ? 0.5 : 0.5 / scale;
    NormalizedPoint t{0.5, 0.5};
    if (half <= 1 - half) {
        t.x = std::min(std::max(target.x, half), 1 - half);
        t.y = std::min(std::max(target.y, half), 1 - half);
    }
    const double w = scale <= 1 ? frame.width : frame.width / scale;
    const double h = scale <= 1 ? frame.height : frame.height / scale;
    return {frame.x + frame.width * t.x - w / 2, frame.y + frame.height * t.y - h / 2, w, h};
}

// The middle of the clamped rectangle, not the raw target: a stop aimed at a corner gets its dot
// where the zoom really looks.
PointD ZoomTargetPickerGeometry::zoomCenter(NormalizedPoint target, double scale, const RectD& frame)
{
    const RectD r = zoomRect(target, scale, frame);
    return {r.x + r.width / 2, r.y + r.height / 2};
}

std::vector<ZoomTargetPickerGeometry::FocusMarker> ZoomTargetPickerGeometry::focusMarkers(
    const std::vector<FocusRow>& rows, const std::vector<ZoomKeyframe>& stops, const RectD& frame)
{
    const auto table = stopTable(stops);
    std::optional<PointD> activeCenter;
    std::set<std::string> neighbours;
    // The first selected row supplies the active centre and the neighbours. Neighbours are found
    // even when that row has no stop.
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].isSelected)
            continue;
        if (const ZoomKeyframe* k = stopFor(table, rows[i].id))
            activeCenter = zoomCenter(k->target, k->scale, frame);
        neighbours = neighborIDs(i, rows);
        break;
    }
    std::vector<FocusMarker> markers;
    for (const FocusRow& row : rows) {
        if (row.isSelected)
            continue;
        const ZoomKeyframe* k = stopFor(table, row.id);
        if (!k)
            continue;
        const PointD c = zoomCenter(k->target, k->scale, frame);
        FocusMarker* owner = nullptr;
        for (FocusMarker& m : markers) {
            // A row joins the first group whose centre is close enough, and the centre stays that
            // of the group's first member. With stops in a line at 0, 10 and 20 points, the second
            // joins the first, but the third, 20 from that centre, starts its own group.
            if (distance(m.center, c) < markerMergeDistance) {
                owner = &m;
                break;
            }
        }
        if (owner) {
            owner->memberIDs.push_back(row.id);
            owner->indices.push_back(row.index);
        } else {
            markers.push_back({row.id, {row.id}, {row.index}, c, c, false});
        }
    }
    for (FocusMarker& m : markers) {
        m.id = m.memberIDs.front();
        m.displayCenter = m.center;
        // A dot that would cover the active centre is drawn about 23 points away, up and to the
        // right; center keeps the true place.
        if (activeCenter && distance(m.center, *activeCenter) < markerMergeDistance)
            m.displayCenter = {activeCenter->x + 16.2, activeCenter->y - 16.2};
        // One adjacent member is enough to mark the whole group.
        m.isNeighbor = std::any_of(m.memberIDs.begin(), m.memberIDs.end(),
                                   [&](const std::string& id) { return neighbours.count(id) > 0; });
    }
    return markers;
}

std::set<std::string> ZoomTargetPickerGeometry::neighborIDs(size_t selectedIndex, const std::vector<FocusRow>& rows)
{
    std::set<std::string> ids;
    // The first test keeps the unsigned subtraction from wrapping at row 0.
    if (selectedIndex > 0 && selectedIndex - 1 < rows.size())
        ids.insert(rows[selectedIndex - 1].id);
    if (selectedIndex + 1 < rows.size())
        ids.insert(rows[selectedIndex + 1].id);
    return ids;
}

// Segment i joins points i and i + 1. The segments into and out of the selected point are active:
// with four points and the second selected, 0 and 1 are active and 2 is not. With nothing selected
// they all go to otherSegments.
ZoomTargetPickerGeometry::PanPath ZoomTargetPickerGeometry::panPath(const std::vector<FocusRow>& rows,
                                                                    const std::vector<ZoomKeyframe>& stops,
                                                                    const RectD& frame)
{
    const auto table = stopTable(stops);
    PanPath path;
    std::optional<int> selected;
    for (const FocusRow& row : rows) {
        const ZoomKeyframe* k = stopFor(table, row.id);
        if (!k)
            continue;
        // Counts points, not rows: rows without a stop add no point, so a row index would name the
        // wrong segment.
        if (row.isSelected && !selected)
            selected = static_cast<int>(path.points.size());
        path.points.push_back(zoomCenter(k->target, k->scale, frame));
    }
    if (path.points.size() < 2)
        return path;
    for (int i = 0; i + 1 < static_cast<int>(path.points.size()); ++i) {
        if (!selected || (i != *selected - 1 && i != *selected))
            path.otherSegments.push_back(i);
        else
            path.activeSegments.push_back(i);
    }
    return path;
}

// Takes a copy because it sorts. Each run of consecutive numbers becomes one range, so {5, 2, 1,
// 3} gives "1–3, 5"; a repeated number ends the run.
QString ZoomTargetPickerGeometry::markerLabel(std::vector<int> indices)
{
    std::sort(indices.begin(), indices.end());
    QStringList runs;
    size_t i = 0;
    while (i < indices.size()) {
        size_t j = i;
        while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1)
            ++j;
        runs << (i == j ? QString::number(indices[i])
                        : QString::number(indices[i]) + QChar(0x2013) + QString::number(indices[j]));
        i = j + 1;
    }
    return runs.join(QStringLiteral(", "));
}

double ZoomTargetPickerGeometry::frameAspectRatio(const std::optional<RectD>& contentPlacement, SizeD canvasSize)
{
    if (contentPlacement && contentPlacement->width > 0 && contentPlacement->height > 0)
        return contentPlacement->width / contentPlacement->height;
    if (canvasSize.width > 0 && canvasSize.height > 0)
        return canvasSize.width / canvasSize.height;
    return 16.0 / 9.0;
}

NormalizedPoint ZoomTargetPickerGeometry::clampTarget(NormalizedPoint p, double scale)
{
    // Scales below 1 count as 1, which leaves the centre as the one allowed point; scale 2 allows
    // 0.25 to 0.75. A NaN scale also counts as 1, because std::max then returns its first
    // argument.
    const double half = 0.5 / std::max(1.0, scale);
    if (half > 1 - half)
        return {0.5, 0.5};
    return {std::min(std::max(p.x, half), 1 - half), std::min(std::max(p.y, half), 1 - half)};
}

std::optional<NormalizedPoint> ZoomTargetPickerGeometry::dragTarget(NormalizedPoint anchor, PointD translation,
                                                                    SizeD frameSize, double scale, bool snapping)
{
    const double w = frameSize.width, h = frameSize.height;
    // Written as !(w > 0) so that NaN sizes are refused too.
    if (!(w > 0) || !(h > 0) || (translation.x == 0 && translation.y == 0))
        return std::nullopt;
    if (!std::isfinite(anchor.x) || !std::isfinite(anchor.y) || !std::isfinite(translation.x)
        || !std::isfinite(translation.y) || !std::isfinite(scale) || !std::isfinite(w) || !std::isfinite(h))
        return std::nullopt;
    NormalizedPoint p = clampTarget({anchor.x + translation.x / w, anchor.y + translation.y / h}, scale);
    if (snapping) {
        const double half = 0.5 / std::max(1.0, scale);
        const auto snap = [&](double v, double extent) {
            // The limit is in points, so it becomes a different fraction on each axis: 6 points
            // are 0.02 of a 300 wide frame and 0.04 of a 150 high one. best then shrinks with each
            // hit, so the nearest guide wins.
            double best = snapDistance / extent;
            double out = v;
            for (double g : {1.0 / 3.0, 0.5, 2.0 / 3.0}) {
                // Guides the clamp rules out are skipped, or snapping would undo it. At scale 1.25
                // the range is 0.4 to 0.6, so just the centre is left.
                if (g < half || g > 1 - half)
                    continue;
                if (std::abs(g - v) < best) {
                    out = g;
                    best = std::abs(g - v);
                }
            }
            return out;
        };
        p = {snap(p.x, w), snap(p.y, h)};
    }
    return p;
}

NormalizedPoint ZoomTargetPickerGeometry::nudgedTarget(NormalizedPoint target, int dx, int dy, bool shift, double scale)
{
    const double step = shift ? 0.1 : 0.01;
    NormalizedPoint p{target.x + dx * step, target.y + dy * step};
    // One bad coordinate sends both axes back to the centre.
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
        p = {0.5, 0.5};
    return clampTarget(p, scale);
}

std::optional<RectD> ZoomTargetPickerGeometry::normalizedCrop(const std::optional<RectD>& contentPlacement,
                                                              SizeD canvasSize)
{
    if (!contentPlacement || !(canvasSize.width > 0) || !(canvasSize.height > 0) || !(contentPlacement->width > 0)
        || !(contentPlacement->height > 0))
        return std::nullopt;
    // The placement is cut to the canvas before it is measured. On a 1920 x 1080 canvas, a 1536 x
    // 864 placement at (192, 108) gives 0.1, 0.1, 0.8, 0.8; one wholly outside gives none.
    const double x0 = std::max(0.0, contentPlacement->x / canvasSize.width);
    const double y0 = std::max(0.0, contentPlacement->y / canvasSize.height);
    const double x1 = std::min(1.0, (contentPlacement->x + contentPlacement->width) / canvasSize.width);
    const double y1 = std::min(1.0, (contentPlacement->y + contentPlacement->height) / canvasSize.height);
    if (!(x1 > x0) || !(y1 > y0))
        return std::nullopt;
    const RectD crop{x0, y0, x1 - x0, y1 - y0};
    if (crop == RectD{0, 0, 1, 1})
        return std::nullopt;
    return crop;
}

QSize ZoomTargetPickerGeometry::decodeSize(QSize source, int maxSide)
{
    if (source.width() <= 0 || source.height() <= 0 || maxSide <= 0)
        return {};
    // The factor is capped at 1, so a small source is not scaled up. Halving, rounding and
    // doubling then makes the sides even: 1000 x 333 with maxSide 640 gives 640 x 214.
    const double f = std::min(1.0, std::min(static_cast<double>(maxSide) / source.width(),
                                            static_cast<double>(maxSide) / source.height()));
    const int w = std::max(2, static_cast<int>(std::lround(source.width() * f / 2.0)) * 2);
    const int h = std::max(2, static_cast<int>(std::lround(source.height() * f / 2.0)) * 2);
    return {w, h};
}

QRect ZoomTargetPickerGeometry::cropPixels(const RectD& crop, QSize image)
{
    const int x0 = static_cast<int>(std::floor(crop.x * image.width()));
    const int y0 = static_cast<int>(std::floor(crop.y * image.height()));
    const int x1 = static_cast<int>(std::ceil((crop.x + crop.width) * image.width()));
    const int y1 = static_cast<int>(std::ceil((crop.y + crop.height) * image.height()));
    // Rounding outwards can step past the image's edge; the intersection brings the rectangle back
    // inside.
    return QRect(x0, y0, x1 - x0, y1 - y0).intersected(QRect(QPoint(0, 0), image));
}

} // namespace orvel
