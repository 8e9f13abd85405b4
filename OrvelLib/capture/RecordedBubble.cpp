/*
 * Turns a recording's layout facts into a timeline of bubble places and draws the camera feed's
 * picture at the place that holds at a given second. open builds the timeline with steps, opens
 * the feed and settles the overlay's look once. For each picture drawOver asks layoutAt for the
 * layout, the decoder for the camera frame and the composer for the layers. openFramed adds a
 * stage renderer to the same object, and drawFramed paints that stage before it hands the canvas
 * to drawOver.
 */
#include "capture/RecordedBubble.h"

#include "core/CameraPictureCrop.h"
#include "platform/media/MediaAssetProbe.h"
#include "platform/media/VideoFrameDecoder.h"
#include "stage/StageBackgroundRenderer.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// A missing key, a value that is no number and a non-finite one all give the fallback, so no NaN
// from the facts reaches the sort by time or the easing.
double number(const nlohmann::json& object, const char* key, double fallback)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_number() && std::isfinite(it->get<double>()) ? it->get<double>() : fallback;
}

// The recorder's easing of a layout change (cubic, in and out).
double eased(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    // The two halves meet at 0.5 and mirror each other: 0.25 gives 0.0625 and 0.75 gives 0.9375.
    return t < 0.5 ? 4 * t * t * t : 0.5 * (2 * t - 2) * (2 * t - 2) * (2 * t - 2) + 1;
}

} // namespace

std::vector<RecordedBubble::Step> RecordedBubble::steps(const nlohmann::json& facts)
{
    std::vector<Step> out;
    if (!facts.is_object())
        return out;
    const auto timings = facts.find("layout_timings");
    if (timings == facts.end() || !timings->is_array())
        return out;
    for (const nlohmann::json& timing : *timings) {
        // An entry without a timing_type counts as a layout.
        if (!timing.is_object() || timing.value("timing_type", std::string("layout")) != "layout")
            continue;
        Step step;
        step.time = std::max(0.0, number(timing, "timing", 0));
        if (const auto transition = timing.find("transition"); transition != timing.end() && transition->is_object())
            step.transition = std::max(0.0, number(*transition, "duration", 0));
        // Each step starts as the bare stage, and its slots switch the screen or the camera on. A
        // layout with only a camera slot therefore keeps the gradient at 1.
        step.layout.screenOpacity = 0;
        step.layout.gradientOpacity = 1;
        step.layout.cameraOpacity = 0;
        const auto slots = timing.find("slots");
        if (slots != timing.end() && slots->is_array()) {
            for (const nlohmann::json& slot : *slots) {
                if (!slot.is_object())
                    continue;
                const std::string source = slot.value("source", std::string());
                if (source == "screen") {
                    step.layout.screenOpacity = 1;
                    step.layout.gradientOpacity = 0;
                } else if (source == "camera") {
                    step.layout.cameraOpacity = 1;
                    step.layout.cameraScale = number(slot, "scale", step.layout.cameraScale);
                    if (const auto offset = slot.find("offset"); offset != slot.end() && offset->is_object()) {
                        step.layout.cameraOffsetX = number(*offset, "x", 0);
                        step.layout.cameraOffsetY = number(*offset, "y", 0);
                    }
                }
            }
        }
        out.push_back(step);
    }
    // Entries with equal times keep the order of the facts; layoutAt walks on to the last of them,
    // so the later entry wins.
    std::stable_sort(out.begin(), out.end(), [](const Step& a, const Step& b) { return a.time < b.time; });
    // A layout without the bubble fades it out where it was, as the recorder's does.
    for (size_t i = 1; i < out.size(); ++i) {
        // This needs the sorted order, and going forward carries a place across several steps
        // without a bubble. Otherwise the bubble would slide towards the default place while it
        // fades.
        CompositeLayoutState& layout = out[i].layout;
        if (layout.cameraOpacity == 0) {
            layout.cameraScale = out[i - 1].layout.cameraScale;
            layout.cameraOffsetX = out[i - 1].layout.cameraOffsetX;
            layout.cameraOffsetY = out[i - 1].layout.cameraOffsetY;
        }
    }
    return out;
}

// Expects steps sorted by time. During a transition it calls itself on the steps before the
// current one, at the moment the current one began, so a transition that was cut short hands over
// its half-way state. With B at 10 s over 2 s and C at 11 s, C starts from the even mix of B and
// the layout before it. Each call gets a shorter, non-empty list, so the recursion ends and its
// result can be dereferenced.
std::optional<CompositeLayoutState> RecordedBubble::layoutAt(const std::vector<Step>& steps, double seconds)
{
    if (steps.empty())
        return std::nullopt;
    // Before the first layout the recording already showed it.
    size_t at = 0;
    while (at + 1 < steps.size() && steps[at + 1].time <= seconds)
        ++at;
    const Step& step = steps[at];
    // The first step has nothing to ease from, so its transition is ignored.
    if (at == 0 || step.transition <= 0 || seconds >= step.time + step.transition)
        return step.layout;
    // The transition runs from wherever the layout before it had got to.
    const CompositeLayoutState from = *layoutAt(std::vector<Step>(steps.begin(), steps.begin() + long(at)), step.time);
    const double e = eased((seconds - step.time) / step.transition);
    const auto mix = [e](double a, double b) { return a + (b - a) * e; };
    const CompositeLayoutState& to = step.layout;
    // The values go in by position, so their order must match the one CompositeLayoutState takes
    // them in.
    return CompositeLayoutState{mix(from.cameraScale, to.cameraScale),         mix(from.cameraOffsetX, to.cameraOffsetX),
                                mix(from.cameraOffsetY, to.cameraOffsetY),     mix(from.screenOpacity, to.screenOpacity),
                                mix(from.gradientOpacity, to.gradientOpacity), mix(from.cameraOpacity, to.cameraOpacity)};
}

std::unique_ptr<RecordedBubble> RecordedBubble::open(const nlohmann::json& facts, const QString& cameraFeed, QSize frame)
{
    std::vector<Step> timeline = steps(facts);
    // The first layout with a bubble also supplies the scale for the corner radius below when the
    // facts hold no camera_overlay_pip. Without such a layout the feed is not even opened.
    const auto shown = std::find_if(timeline.begin(), timeline.end(), [](const Step& s) { return s.layout.cameraOpacity > 0; });
    if (shown == timeline.end() || frame.isEmpty())
        return nullptr;
    std::unique_ptr<VideoFrameDecoder> camera = VideoFrameDecoder::open(cameraFeed);
    if (!camera)
        return nullptr;
    CameraOverlaySettings overlay;
    // The feed stores the camera's picture as it came; the recorder mirrored it in the bubble
    // when asked, which the feed notes in its display matrix.
    overlay.mirrored = false;
    if (const auto asset = MediaAssetProbe::probe(cameraFeed))
        if (const auto tracks = asset->videoTracks(); !tracks.empty())
            overlay.mirrored = tracks.front().mirrored;
    overlay.shadowEnabled = facts.value("camera_overlay_shadow_enabled", true);
    // The corner radius was measured on the bubble of the recording's own canvas: it scales with
    // the bubble drawn on this frame.
    double outputHeight = frame.height();
    // Facts without a usable height leave the frame's own height in place; the floor of 1 keeps a
    // zero or negative one out of the bubble's size.
    if (const auto resolution = facts.find("output_resolution"); resolution != facts.end() && resolution->is_object())
        outputHeight = std::max(1.0, number(*resolution, "h", outputHeight));
    // That bubble is the picture-in-picture one: a larger bubble (the camera alone) has a radius
    // as much larger.
    double measuredScale = shown->layout.cameraScale;
    if (const auto pip = facts.find("camera_overlay_pip"); pip != facts.end() && pip->is_object())
        measuredScale = number(*pip, "scale", measuredScale);
    overlay.cornerRadius = number(facts, "camera_overlay_corner_radius_px", overlay.cornerRadius);
    // Both sides come from the recording's canvas, not from the frame drawn on: an output height
    // of 1080 and a scale of 0.25 ask for cameraBubbleSize(270), even on a frame 540 high.
    overlay.height = qint64(std::lround(cameraBubbleSize(outputHeight * measuredScale).height()));
    overlay.width = qint64(std::lround(cameraBubbleSize(outputHeight * measuredScale).width()));
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<RecordedBubble>(new RecordedBubble(std::move(timeline), std::move(camera), overlay, frame));
}

RecordedBubble::RecordedBubble(std::vector<Step> steps, std::unique_ptr<VideoFrameDecoder> camera,
                               CameraOverlaySettings overlay, QSize frame)
    : m_steps(std::move(steps))
    , m_camera(std::move(camera))
    , m_overlay(overlay)
    , m_composer(frame.width(), frame.height())
{
}

// Defined here because the header only forward declares the decoder and the stage renderer, and
// their unique_ptrs need the whole types to delete them.
RecordedBubble::~RecordedBubble() = default;

std::unique_ptr<RecordedBubble> RecordedBubble::openFramed(const nlohmann::json& facts, const QString& cameraFeed,
                                                           QSize canvas)
{
    const std::vector<Step> timeline = steps(facts);
    // One layout with the screen is enough to refuse. An empty timeline passes this test and is
    // turned down by open.
    if (std::any_of(timeline.begin(), timeline.end(), [](const Step& s) { return s.layout.screenOpacity > 0; }))
        return nullptr;
    std::unique_ptr<RecordedBubble> framed = open(facts, cameraFeed, canvas);
    if (!framed)
        return nullptr;
    std::optional<StageBackground> background;
    if (const auto recorded = facts.find("stage_background"); recorded != facts.end() && recorded->is_object())
        background = StageBackground::fromJson(*recorded);
    // Setting m_stage is what makes drawFramed work; an object from open alone leaves it null, and
    // drawFramed then returns without drawing.
    framed->m_stage = std::make_unique<StageBackgroundRenderer>(background.value_or(StageBackground::defaultBackground()),
                                                                canvas.width(), canvas.height());
    return framed;
}

void RecordedBubble::drawFramed(QImage& canvas, double seconds)
{
    if (!m_stage)
        return;
    // The recorder draws an animated stage at the composite's own time, as this does.
    const QImage stage = m_stage->renderPixelBuffer(seconds);
    // Source mode replaces the canvas's pixels, alpha included, so nothing of an earlier picture
    // shows through. The painter ends with this block, before drawOver draws on the same image. A
    // null stage leaves the canvas as it was, and the bubble is still drawn.
    if (!stage.isNull()) {
        QPainter painter(&canvas);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, stage);
    }
    drawOver(canvas, seconds);
}

void RecordedBubble::drawOver(QImage& frame, double seconds)
{
    // The returns below leave the frame untouched: no layout, a bubble wholly faded out, a frame
    // of another size than the composer's, or no camera picture.
    const std::optional<CompositeLayoutState> layout = layoutAt(m_steps, seconds);
    if (!layout || !(layout->cameraOpacity > 0) || frame.size() != QSize(m_composer.videoWidth(), m_composer.videoHeight()))
        return;
    // The layout and the camera frame are taken at the same second, so the feed's time must run
    // with the recording's.
    const std::optional<VideoFrameDecoder::Frame> camera = m_camera->frameAt(seconds);
    if (!camera)
        return;
    const QImage picture = FrameClockComposer::imageOf(camera->buffer);
    if (picture.isNull())
        return;
    m_composer.bubbleLayersOf(m_composer.bubbleContent(picture, *layout, m_overlay), *layout, m_overlay, 1).renderOver(frame);
}

} // namespace orvel
