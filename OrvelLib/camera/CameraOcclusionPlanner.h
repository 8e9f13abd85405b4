#pragma once

#include "camera/CameraOcclusionTimeline.h"

#include <QPointF>
#include <QRectF>

#include <optional>
#include <vector>

namespace orvel {

struct CameraOcclusionParams {
    double fadeDuration = 0.15;
    double minHold = 0.4;
    double lookaheadBudget = 0.2;
    double exitMarginFactor = 1.5;
    bool operator==(const CameraOcclusionParams&) const = default;
};

// Decides, frame by frame, when the camera bubble fades away from an upcoming click and when it
// returns, and records its decisions as opacity keyframes. A plain value owned by the frame
// pipeline; points and rectangles are output-frame pixels. An empty rectangle (no bubble) is hit
// by nothing.
class CameraOcclusionPlanner {
public:
    struct InboundClick {
        double t = 0;
        QPointF point;
        bool operator==(const InboundClick&) const = default;
    };

    explicit CameraOcclusionPlanner(CameraOcclusionParams params = {})
        : m_params(params)
    { }

    double step(std::optional<QPointF> cursor, const std::vector<InboundClick>& clicks,
        const QRectF& clickRect, const QRectF& exitRect, double now);
    void degrade(double at);

    const CameraOcclusionParams& params() const { return m_params; }
    const std::vector<CameraOcclusionTimeline::Keyframe>& frames() const { return m_frames; }
    bool isDegraded() const { return m_degraded; }
    double currentOpacity() const { return m_currentOpacity; }
    CameraOcclusionTimeline timeline() const;

    // Half-open containment; an empty rectangle contains nothing.
    static bool rectContains(const QRectF& rect, const QPointF& p);

private:
    enum class PhaseKind { fadingOut, held, fadingIn, clear };
    struct Phase {
        PhaseKind kind = PhaseKind::clear;
        double t = 0;
    };

    void appendKeyframe(double t, double opacity);
    double opacityAt(double t) const { return CameraOcclusionTimeline::opacity(m_frames, t); }

    CameraOcclusionParams m_params;
    Phase m_phase;
    std::vector<CameraOcclusionTimeline::Keyframe> m_frames;
    bool m_degraded = false;
    std::optional<double> m_lastFrameTime;
    double m_currentOpacity = 1;
};

} // namespace orvel
