#pragma once

#include "camera/CameraOverlaySettings.h"
#include "capture/FrameClockComposer.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace orvel {

class StageBackgroundRenderer;
class VideoFrameDecoder;

// The camera bubble of a recording drawn again from its camera feed over its screen's picture,
// where and as the recorder drew it: a composite made again from the feeds shows what the lost
// one showed. The places come from the recording's layout facts (its event log's
// "layout_timings", "output_resolution", "camera_overlay_corner_radius_px" and
// "camera_overlay_shadow_enabled", as the event log or the interruption marker hold them); the
// drawing is the recorder's own (FrameClockComposer). A recording without the screen drew the
// camera framed on its stage background ("stage_background"), at its canvas's size: openFramed
// draws that. One thread at a time.
class RecordedBubble {
public:
    // A layout the recording entered at a time, over a transition from the one before.
    struct Step {
        double time = 0;
        double transition = 0;  // seconds; 0 switches at once
        CompositeLayoutState layout;  // cameraOpacity 0: no bubble
    };

    // The steps of the facts, in time order; none when they name no layout.
    static std::vector<Step> steps(const nlohmann::json& facts);
    // The layout at a time: a transition eases from the layout before it as the recorder's does.
    static std::optional<CompositeLayoutState> layoutAt(const std::vector<Step>& steps, double seconds);

    // None when the facts never show the bubble or the camera feed cannot be read.
    static std::unique_ptr<RecordedBubble> open(const nlohmann::json& facts, const QString& cameraFeed, QSize frame);
    ~RecordedBubble();

    // Draws the bubble of that moment over a frame of the screen's picture (premultiplied ARGB32,
    // the size given to open).
    void drawOver(QImage& frame, double seconds);

    // The camera as a recording that never showed the screen drew it: on the stage background
    // its facts name (the default one when they name none), on a canvas of the size given. None
    // when the layouts show the screen at some time, never show the camera, or the camera feed
    // cannot be read.
    static std::unique_ptr<RecordedBubble> openFramed(const nlohmann::json& facts, const QString& cameraFeed, QSize canvas);
    // Draws the stage of that moment on the canvas (premultiplied ARGB32, the size given to
    // openFramed), the bubble over it.
    void drawFramed(QImage& canvas, double seconds);

private:
    RecordedBubble(std::vector<Step> steps, std::unique_ptr<VideoFrameDecoder> camera,
                   CameraOverlaySettings overlay, QSize frame);

    std::vector<Step> m_steps;
    std::unique_ptr<VideoFrameDecoder> m_camera;
    CameraOverlaySettings m_overlay;
    FrameClockComposer m_composer;
    std::unique_ptr<StageBackgroundRenderer> m_stage;  // openFramed's only
};

} // namespace orvel
