/*
 * Declares the tuning values, the intermediate types and the separate steps of keyframe
 * generation, each step callable by itself. Triggers become anchors, anchors become keyframes, and
 * generate chains the steps using default-constructed params. Times share the unit of the
 * triggers' pts; positions are fractions of the frame.
 */
#pragma once

#include "edit/ZoomModel.h"

#include <map>
#include <optional>
#include <vector>

namespace orvel {

struct ZoomGeneratorParams {
    double inDuration = 1.0;
    double outDuration = 1.0;
    double minPeakHold = 0.8;
    // Both limits must hold between neighbouring clicks for them to share an anchor.
    double clickCollapseMaxDelta = 1.5;
    double clickCollapseMaxRadius = 0.06;
    std::map<int, double> scaleByShortSide { { 720, 1.5 }, { 1080, 1.75 }, { 2160, 2.0 } };
    double smallContentRectAreaFraction = 0.25;
    double smallContentRectScaleCap = 1.25;
    double motionBlurVelocityScalar = 0.3;
    double motionBlurRadiusCapFocused = 3.0;
    double motionBlurRadiusCapSmooth = 6.0;
    double pipMarginPx = 16.0;
    // Scales the overlay radius before pipMarginPx is added.
    double pipShrinkFactor = 1.0;
    double clickAnchorScale = 1.75;
    double typingAnchorScale = 1.5;
    double syntheticAnchorScale = 1.3;
    double dwellPerClick = 0.2;
    double maxClickDwell = 3.0;
    // Widens the half view used for escape tests: at scale 2 it grows from 0.25 to 0.3.
    double cursorEscapeMargin = 0.2;
    double scrollSuppressionTail = 1.0;
    // Zero or less turns fusion off.
    double panFuseMaxGap = 2.0;
    double panFuseOverlapDuration = 0.5;
    double recordingLeadInGuard = 0.5;
    double recordingLeadOutGuard = 0.7;
    double keystrokeClusterMaxGap = 1.0;
    int64_t keystrokeClusterMinCount = 3;
    double keystrokeClusterTailHold = 0.5;
};

// Turns the zoom triggers of a recording into automatic zoom keyframes. Pure functions.
namespace ZoomKeyframeGenerator {

// Both ends belong to the window when generate filters events.
struct ScrollWindow {
    double start = 0;
    double end = 0;
    bool operator==(const ScrollWindow&) const = default;
};

enum class AnchorKind { click, typing, synthetic };

// A stretch of time that deserves one zoom; a synthetic anchor has equal first and last times.
struct Anchor {
    double firstPts = 0;
    double lastPts = 0;
    NormalizedPoint position;
    double scale = 1;
    AnchorKind kind = AnchorKind::click;
    // 1 for a lone click and 0 for typing and synthetic anchors; extra dwell starts at 2.
    int64_t collapsedClickCount = 0;
    bool operator==(const Anchor&) const = default;
};

// The end is exclusive, so an event exactly there is kept.
struct Span {
    double start = 0;
    double end = 0;
};

std::vector<ScrollWindow> scrollWindows(const std::vector<ZoomTrigger>& triggers, double tail);
std::vector<Anchor> clickAnchors(const std::vector<ZoomTrigger>& triggers, const ZoomGeneratorParams& params);
std::vector<Anchor> typingAnchors(
    const std::vector<ZoomTrigger>& triggers, const ZoomGeneratorParams& params);
std::vector<Anchor> syntheticAnchors(const std::vector<Anchor>& anchors,
    const std::vector<ZoomTrigger>& triggers, const ZoomGeneratorParams& params);
ZoomKeyframe keyframe(const Anchor& anchor, const ZoomGeneratorParams& params);
std::vector<ZoomKeyframe> fusePans(std::vector<ZoomKeyframe> keyframes, const ZoomGeneratorParams& params);
std::vector<ZoomKeyframe> constrain(std::vector<ZoomKeyframe> keyframes,
    const std::optional<CameraOverlayRegion>& camera, const std::optional<RectD>& contentRect,
    const ZoomGeneratorParams& params, double recordingDuration, double contentAreaFraction);

// The whole stop-time generation: filtering (full-screen spans, scroll windows), anchors, keyframes,
// pan fusion and the final pass. outputSize is the composite's size in pixels.
std::vector<ZoomKeyframe> generate(const std::vector<ZoomTrigger>& triggers, SizeD outputSize,
    const std::optional<CameraOverlayRegion>& camera, const std::optional<RectD>& contentRect,
    double recordingDuration, const std::vector<Span>& fullscreenSegments);

} // namespace ZoomKeyframeGenerator

} // namespace orvel
