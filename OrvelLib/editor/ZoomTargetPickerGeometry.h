#pragma once

#include "editor/ZoomInspectorOperations.h"
#include "platform/Geometry.h"
#include "render/ZoomModel.h"

#include <QRect>
#include <QSize>
#include <QString>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvel {

// The pure computations behind the zoom target picker: each stop's zoomed rectangle, the grouped
// dots of the other stops, the pan path, dot labels, drags with snapping, arrow nudges, and the
// still's crop and decode size. Positions are picker points, origin top left, y down. The picker
// (ZoomTargetPickerView) inherits them.
class ZoomTargetPickerGeometry {
protected:
    ZoomTargetPickerGeometry() = default;

public:
    struct FocusMarker {
        std::string id;
        std::vector<std::string> memberIDs;
        std::vector<int> indices;
        PointD center;
        PointD displayCenter;
        bool isNeighbor = false;
        bool operator==(const FocusMarker&) const = default;
    };
    struct PanPath {
        std::vector<PointD> points;
        std::vector<int> activeSegments;
        std::vector<int> otherSegments;
    };
    using FocusRow = ZoomInspectorOperations::FocusRow;

    static constexpr double snapDistance = 6;     // points
    static constexpr double markerMergeDistance = 12;  // points

    static RectD zoomRect(NormalizedPoint target, double scale, const RectD& frame);
    static PointD zoomCenter(NormalizedPoint target, double scale, const RectD& frame);
    static std::vector<FocusMarker> focusMarkers(const std::vector<FocusRow>& rows,
                                                 const std::vector<ZoomKeyframe>& stops, const RectD& frame);
    static std::set<std::string> neighborIDs(size_t selectedIndex, const std::vector<FocusRow>& rows);
    static PanPath panPath(const std::vector<FocusRow>& rows, const std::vector<ZoomKeyframe>& stops,
                           const RectD& frame);
    // "1–3", "1, 3", "1–2, 5, 7".
    static QString markerLabel(std::vector<int> indices);

    // Content placement's ratio, else the canvas's, else 16:9.
    static double frameAspectRatio(const std::optional<RectD>& contentPlacement, SizeD canvasSize);
    // A point kept so that a zoom of that scale stays inside the frame.
    static NormalizedPoint clampTarget(NormalizedPoint p, double scale);
    // The target a drag reports: anchor moved by the translation, clamped, and snapped per axis to
    // the nearest reachable third or centre closer than 6 points unless snapping is off. None for
    // an empty frame, no movement, or non-finite input.
    static std::optional<NormalizedPoint> dragTarget(NormalizedPoint anchor, PointD translation, SizeD frameSize,
                                                     double scale, bool snapping);
    // One arrow press: 1 % (10 % with Shift) in the direction (dx, dy), clamped, not snapped.
    static NormalizedPoint nudgedTarget(NormalizedPoint target, int dx, int dy, bool shift, double scale);

    // Where the captured content lies in a composite frame, in 0...1 units; none for the whole
    // frame or no usable placement.
    static std::optional<RectD> normalizedCrop(const std::optional<RectD>& contentPlacement, SizeD canvasSize);
    // The size a frame is decoded at: aspect kept, within maxSide on both axes, even.
    static QSize decodeSize(QSize source, int maxSide);
    // The crop in whole pixels of an image, rounded outwards; empty when it leaves nothing.
    static QRect cropPixels(const RectD& crop, QSize image);
};

} // namespace orvel
