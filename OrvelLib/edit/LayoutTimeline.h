#pragma once

#include "edit/PlaylistTimeMap.h"
#include "edit/EditorLayoutSegment.h"
#include "core/HexColor.h"
#include "edit/LayoutSlotGeometry.h"
#include "platform/Geometry.h"
#include "edit/ZoomModel.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvel {

struct PlaylistTimeMap;

// The facts of one recording that every layout segment is resolved against. Sizes and positions
// are output-canvas pixels.
struct LayoutTimelineContext {
    SizeD outputSize;
    std::optional<CameraOverlayRegion> pipRegion;
    std::optional<double> recordedCameraCornerRadiusPx;
    bool recordedCameraShadowEnabled = false;
    bool isWindowRecording = false;
    std::optional<SizeD> screenSourceSize;
    std::optional<RectD> contentPlacement;

    bool operator==(const LayoutTimelineContext&) const = default;
};

// Where a resolved slot came from: the fixed rules of an unstyled slot, the recording's own
// content rectangle, or a slot style.
enum class LayoutSlotKind : uint8_t { plain = 0, placed = 1, styled = 2 };

struct LayoutResolvedShadow {
    double offsetX = 0;
    double offsetY = 0;
    double blur = 0;
    double opacity = 0;
    ColorComponents color;
    double scale = 1;
    bool operator==(const LayoutResolvedShadow&) const = default;
};

struct LayoutResolvedSlot {
    RectD frame;
    double cornerRadius = 0;
    double borderWidth = 0;
    ColorComponents borderColor;
    std::optional<LayoutResolvedShadow> shadow;
    double opacity = 1;
    LayoutSlotKind kind = LayoutSlotKind::plain;
    bool operator==(const LayoutResolvedSlot&) const = default;
};

// The layout of one frame: each picture absent or placed, and how the compositor treats the
// camera (cameraFillsSlot false: fit the picture into its slot at its own aspect).
struct LayoutResolvedLayout {
    std::optional<LayoutResolvedSlot> screen;
    std::optional<LayoutResolvedSlot> camera;
    bool cameraFillsSlot = true;
    bool cameraIsPip = false;
    LayoutPipCorner pipCorner = LayoutPipCorner::bottomRight;
    bool operator==(const LayoutResolvedLayout&) const = default;
};

// A recording's layout segments with the facts they are resolved against and the stretches
// during which the recorded window was full screen. Built in source time, re-timed once onto the
// output timeline with build(), then resolved per frame; an immutable value, safe to resolve from
// several threads at once.
struct LayoutTimeline {
    using Context = LayoutTimelineContext;
    using SlotKind = LayoutSlotKind;
    using ResolvedShadow = LayoutResolvedShadow;
    using ResolvedSlot = LayoutResolvedSlot;
    using ResolvedLayout = LayoutResolvedLayout;
    using FullscreenSegment = TimeSpan;

    std::vector<EditorLayoutSegment> segments;
    Context context;
    std::vector<FullscreenSegment> fullscreenSegments;

    bool operator==(const LayoutTimeline&) const = default;

    // The same timeline on the output timeline of the map's clips. Never fails.
    LayoutTimeline build(const PlaylistTimeMap& map) const;

    // The layout at an output time; none without segments.
    std::optional<ResolvedLayout> resolve(double t) const;

    // One segment on its own (only its type and styles count).
    static ResolvedLayout resolveSlots(const EditorLayoutSegment& segment, const Context& context);

    // The screen slot grown by 1/0.92 (the inset of an unstyled window recording undone) during a
    // full-screen stretch; styled screens stay.
    ResolvedLayout applyFullscreen(const ResolvedLayout& layout, double t) const;

    // Transition blends at eased progress e (0 is a, 1 is b).
    static std::optional<ResolvedSlot> blendSlot(const std::optional<ResolvedSlot>& a,
        const std::optional<ResolvedSlot>& b, double e);
    static std::optional<ResolvedShadow> blendShadow(const std::optional<ResolvedShadow>& a,
        const std::optional<ResolvedShadow>& b, double e);
    static RectD blendRect(const RectD& a, const RectD& b, double e);
    // Cubic ease-in-out of a progress.
    static double ease(double p);
};

// Whether fitting content into container at its own aspect leaves a bar wider than 2 px.
bool needsLetterbox(SizeD content, SizeD container);

// Where the screen content goes: the context's stored placement, else a centred 92 % fit when
// the source would be letterboxed on the canvas; none otherwise.
std::optional<RectD> resolvedContentPlacement(const LayoutTimelineContext& context, SizeD sourceSize);

} // namespace orvel
