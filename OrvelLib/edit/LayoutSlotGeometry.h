#pragma once

#include "edit/EditorLayoutType.h"
#include "platform/Geometry.h"
#include "edit/ZoomModel.h"

#include <optional>

namespace orvel {

// The rectangles each layout type places on a canvas (origin top left, y down). Lengths follow
// the canvas height: the margin is 48 at a height of 1080.
namespace layoutgeometry {

// The rectangle of the given aspect (width / height) centred in rect, as large as fits. A
// non-positive or non-finite aspect, an empty rect or an aspect within 0.0001 of rect's own gives
// rect itself.
RectD aspectFitRect(double aspect, const RectD& rect);

// The screen slot of a type for a screen source of the given aspect (the canvas's own when none);
// none when the type shows no screen.
std::optional<RectD> screenSlotFrame(EditorLayoutType type, std::optional<double> aspect, SizeD canvas);

// The camera slot of a type; a recorded camera bubble keeps its size and distance from the
// nearest edges in the corner types. None when the type shows no camera.
std::optional<RectD> cameraSlotFrame(EditorLayoutType type, const std::optional<CameraOverlayRegion>& pipRegion,
    SizeD canvas);

// The camera rectangle reshaped to a square (also for a circle) or a 4:3 landscape box around
// its centre and held inside the canvas; no shape gives rect itself.
RectD applyCameraShape(std::optional<LayoutCameraShape> shape, const RectD& rect, SizeD canvas);

} // namespace layoutgeometry

} // namespace orvel
