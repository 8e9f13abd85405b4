#pragma once

#include "camera/CameraOcclusionPlanner.h"
#include "camera/CameraOverlaySettings.h"
#include "capture/FrameClockComposer.h"

#include <QPointF>
#include <QRectF>

#include <functional>
#include <optional>
#include <vector>

namespace orvel {

// The composite writer's side of the camera occlusion fade: it keeps the recent primary-button
// presses, builds for each released delayed frame the planner's inputs in canvas pixels (bubble,
// approach and exit areas, cursor, upcoming clicks) and returns the opacity factor for the
// bubble. Lives on the writing queue; made when the smooth cursor is configured.
class CameraOcclusionStepper {
public:
    // What the smooth cursor's raw window knows (times on the session clock, seconds).
    struct CursorHistory {
        // Normalized (u, v) from the top left at time t; none while hidden or unknown.
        std::function<std::optional<QPointF>(double t)> rawPosition;
        // True when a click at time c must be left out: an exit is open at or before c, or c lies
        // inside a closed span during which the cursor was hidden.
        std::function<bool(double c)> isHiddenAt;
    };

    struct Frame {
        CompositeLayoutState layout;
        std::optional<double> rippleMaxRadius; // points; none without a ripple snapshot
        double glyphExtent = 0; // max(glyph width, height) / oversample; 0 without a glyph
    };

    struct Canvas {
        double width = 0; // videoWidth
        double height = 0; // videoHeight
        double ringWidth = 0; // the cursor ring's pixel size
        double ringHeight = 0;
        std::optional<double> cursorRippleScale;
        QRectF recordingBounds; // points, copied under the writer's bounds lock
    };

    static constexpr double kDefaultRippleRadius = 60;
    static constexpr double kClickMemory = 2;

    CameraOcclusionStepper()
        : m_planner(CameraOcclusionParams {})
    { }

    // A primary-button press at session time t.
    void recordClick(double t);
    const std::vector<double>& clicks() const { return m_clicks; }

    double step(const std::optional<CameraOverlaySettings>& settings, const Frame& frame,
        const std::optional<LetterboxPlacement>& placement, double t, const Canvas& canvas,
        const CursorHistory& cursor);

    void degrade(double at) { m_planner.degrade(at); }
    CameraOcclusionTimeline timeline() const { return m_planner.timeline(); }
    const CameraOcclusionPlanner& planner() const { return m_planner; }

    static double pointsToRingPixels(double length, const Canvas& canvas);

    // The last inputs handed to the planner (for diagnostics and tests).
    struct LastInputs {
        QRectF clickRect;
        QRectF exitRect;
        std::optional<QPointF> cursor;
        std::vector<CameraOcclusionPlanner::InboundClick> clicks;
    };
    const LastInputs& lastInputs() const { return m_last; }

private:
    CameraOcclusionPlanner m_planner;
    std::vector<double> m_clicks;
    LastInputs m_last;
};

} // namespace orvel
