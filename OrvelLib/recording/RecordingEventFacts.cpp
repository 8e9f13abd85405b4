/*
 * Fills a recording's event log and turns part of it into JSON. writeSetup stores what is known at
 * the start: the sources' names, the capture's placement, the colours and the camera bubble's
 * measures. layoutState builds a settled layout of the kind appendLayoutEvent names and adds to
 * the log, and layoutFacts later reads the layouts and the bubble's measures back. Nothing is kept
 * between calls except in the log passed in. Some inputs come from the recording's settings
 * snapshot, others from the shared settings as they are at the time of the call.
 */
#include "recording/RecordingEventFacts.h"

#include "audio/AudioDeviceManager.h"
#include "camera/CameraDeviceManager.h"
#include "camera/CameraOverlaySettings.h"
#include "core/SettingsManager.h"
#include "cursor/RecordingEventLog.h"
#include "telemetry/ProductionLog.h"

#include <QColor>
#include <QUuid>

#include <cmath>

namespace orvel {

namespace {

// Data that cannot be unarchived gives the fallback, while a colour that unarchives but is not
// valid gives opaque black. Components run from 0 to 1: red 255, green 128, blue 0 becomes 1,
// 0.502, 0.
RecordingEventLog::GradientColors::RGBA gradientColor(const QByteArray& archived,
                                                      RecordingEventLog::GradientColors::RGBA fallback)
{
    const std::optional<QColor> color = SettingsManager::unarchiveColor(archived);
    if (!color)
        return fallback;
    const QColor rgb = color->toRgb();
    if (!rgb.isValid())
        return {0, 0, 0, 1};
    float r = 0, g = 0, b = 0, a = 0;
    rgb.getRgbF(&r, &g, &b, &a);
    return {double(r), double(g), double(b), double(a)};
}

}  // namespace

void RecordingEventFacts::writeSetup(RecordingEventLog& log, const Setup& setup)
{
    const RecordingSettingsSnapshot& snapshot = setup.settings;
    const std::optional<ContentInfo>& content = setup.content;
    const int videoW = setup.video.width(), videoH = setup.video.height();

    // Wanting system audio is not enough: it is in the mix only while the screen is captured and
    // its audio has not been lost.
    log.systemAudioInMix = setup.screenActive && snapshot.includeAudio && !setup.systemAudioLost;
    log.canvasRatio = rawValue(snapshot.canvasRatio).toStdString();

    if (setup.screenActive) {
        log.captureSize = SizeD{double(setup.capture.width()), double(setup.capture.height())};
        // Also true when there is no content at all; only a window capture goes without a
        // placement.
        if (!(content && content->type == RecordingContentType::window))
            // Where the pipeline draws a letterboxed display capture on the stage.
            log.contentPlacement =
                RecordingEventLog::placementFor(videoW, videoH, setup.capture.width(), setup.capture.height());
    }

    auto& settings = SettingsManager::shared();
    log.gradientColors = RecordingEventLog::GradientColors{
        gradientColor(settings.gradientColor1(), {0.161, 0.286, 0.898, 1}),
        gradientColor(settings.gradientColor2(), {0.91, 0.925, 0.118, 1})};

    // Goes by the snapshot's setting, not by screenActive, so an enabled screen is named as a
    // source even if it is not active.
    if (snapshot.screenEnabled && content) {
        QString name;
        if (content->type == RecordingContentType::window) {
            name = content->appName.value_or(QString());
            if (name.isEmpty())
                name = QStringLiteral("Window");
            log.contentType = "window";
        } else {
            name = QStringLiteral("Display ") + QString::number(content->displayID);
            log.contentType = "display";
        }
        log.sources["screen"] = {"screen", name.toStdString()};
    }

    if (snapshot.cameraOverlayEnabled) {
        QString name = QStringLiteral("Default Camera");
        // The default name stays when no camera was chosen, and also when the chosen one is not
        // among the devices available now.
        if (snapshot.cameraID)
            for (const VideoInputDevice& device : CameraDeviceManager::shared().availableDevices())
                if (device.id == *snapshot.cameraID) {
                    name = device.name;
                    break;
                }
        log.sources["camera"] = {"camera", name.toStdString()};

        const CameraOverlaySettings overlay = CameraOverlaySettings::current();
        const double W = videoW;
        const double H = videoH;
        double bubbleHeight = double(overlay.height);
        if (W > 0 && H > 0) {
            // relativeSize is a share of the shorter side, but the bubble is sized from the
            // height, so a portrait video needs it converted. At 0.25, a 1080 x 1920 video gives r
            // = 0.1406 and H * r = 270, the same 270 as a 1920 x 1080 one.
            const double r = W < H ? overlay.relativeSize * W / H : overlay.relativeSize;
            bubbleHeight = cameraBubbleSize(H * r).height();
        }
        // The corner radius is set for the overlay's own height and has to grow with the bubble:
        // height 180 drawn at 270 gives k = 1.5, so a radius of 20 is logged as 30. A zero height
        // gives 1 instead of a division by zero, and an empty video size leaves k at 1 as well.
        const double k = overlay.height > 0 ? bubbleHeight / double(overlay.height) : 1.0;
        log.cameraOverlayCornerRadiusPx = k * overlay.cornerRadius;
        log.cameraOverlayShadowEnabled = overlay.shadowEnabled;
        const CameraOverlaySettings::Placement p = overlay.normalizedPlacement(videoW, videoH);
        log.cameraOverlayPipScale = p.relativeSize;
        log.cameraOverlayPipOffsetX = p.x;
        log.cameraOverlayPipOffsetY = p.y;
    }

    if (snapshot.includeMicrophone) {
        QString name = QStringLiteral("System Default");
        if (snapshot.microphoneDeviceID)
            for (const AudioInputDevice& device : AudioDeviceManager::shared().availableDevices())
                if (device.id == *snapshot.microphoneDeviceID) {
                    name = device.name;
                    break;
                }
        log.sources["microphone"] = {"microphone", name.toStdString()};
    }
}

// Only the scale and offsets are taken from the live layout. The opacities come from the two flags
// as 0 or 1, so values from the middle of a transition do not reach the result.
TransitionAnimator::LayoutState RecordingEventFacts::layoutState(
    bool screenActive, bool cameraShown, const std::optional<TransitionAnimator::LayoutState>& live, QSize video)
{
    TransitionAnimator::LayoutState state;
    if (live) {
        state.cameraScale = live->cameraScale;
        state.cameraOffsetX = live->cameraOffsetX;
        state.cameraOffsetY = live->cameraOffsetY;
    } else {
        double scale = CameraOverlaySettings::current().relativeSize;
        // Same conversion as in writeSetup: in a 1080 x 1920 video 0.25 becomes 0.1406 of the
        // height. The offsets keep their defaults on this path.
        if (video.width() > 0 && video.height() > 0 && video.height() > video.width())
            scale *= double(video.width()) / double(video.height());
        state.cameraScale = scale;
    }
    state.screenOpacity = screenActive ? 1 : 0;
    state.gradientOpacity = screenActive ? 0 : 1;
    state.cameraOpacity = cameraShown ? 1 : 0;
    return state;
}

void RecordingEventFacts::appendLayoutEvent(RecordingEventLog& log, double time,
                                            const TransitionAnimator::LayoutState& layout, OverlayAnchor anchor,
                                            std::optional<double> transitionDuration, std::optional<QString> easing,
                                            bool unframed)
{
    // Any opacity above zero counts as shown, so a source still fading out is part of the layout.
    const bool screen = layout.screenOpacity > 0;
    const bool camera = layout.cameraOpacity > 0;
    std::string name;
    if (screen && camera) {
        name = unframed ? "PICTURE_IN_PICTURE_" : "PICTURE_IN_PICTURE_FRAMED_";
        name += anchor == OverlayAnchor::bottomLeft ? "BOTTOM_LEFT" : "BOTTOM_RIGHT";
    } else if (screen) {
        name = "PRIMARY";
    } else if (camera) {
        name = "SECONDARY";
    } else {
        name = "AUDIO_ONLY";
    }
    // Needs an easing, so a plain opening on the screen alone stays PRIMARY. Only events already
    // in the log are searched, as this one is added at the end: screen with camera, then an eased
    // change to the screen alone, gives RECORD_TILE_SECONDARY.
    if (name == "PRIMARY" && easing) {
        // Back to the screen alone after the camera was part of the recording.
        for (const RecordingEventLog::LayoutTiming& earlier : log.layoutTimings)
            for (const RecordingEventLog::Slot& slot : earlier.slots)
                if (slot.source == "camera")
                    name = "RECORD_TILE_SECONDARY";
    }

    // The screen comes before the camera and fills its slot at scale 1 without offset; with
    // neither shown the list stays empty.
    std::vector<RecordingEventLog::Slot> slots;
    if (screen)
        slots.push_back({"screen", 1.0, {0, 0}});
    if (camera)
        slots.push_back({"camera", layout.cameraScale, {layout.cameraOffsetX, layout.cameraOffsetY}});

    RecordingEventLog::LayoutTiming event;
    // The first eight hex digits of a random UUID, which end just before its first hyphen. The id
    // is not checked against those already in the log.
    event.id = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower().toStdString();
    event.timing = time;
    event.timingType = "layout";
    event.layoutType = std::move(name);
    event.slots = std::move(slots);
    // The easing decides whether a transition is logged: a duration without one is dropped, an
    // easing without a duration gets 0.
    if (easing)
        event.transition = RecordingEventLog::Transition{transitionDuration.value_or(0), easing->toStdString()};
    log.layoutTimings.push_back(std::move(event));
}

// Values the log does not hold are left out of the object, so a reader has to expect missing keys;
// the layouts and the output size are present in every result.
nlohmann::json RecordingEventFacts::layoutFacts(const RecordingEventLog& log)
{
    nlohmann::json layouts = nlohmann::json::array();
    for (const RecordingEventLog::LayoutTiming& timing : log.layoutTimings)
        layouts.push_back(RecordingEventLog::layoutTimingObject(timing));
    nlohmann::json facts = {{"layout_timings", std::move(layouts)},
                            {"output_resolution", {{"w", log.outputWidth}, {"h", log.outputHeight}}}};
    // JSON has no way to write NaN or infinity, so such a radius is left out.
    if (log.cameraOverlayCornerRadiusPx && std::isfinite(*log.cameraOverlayCornerRadiusPx))
        facts["camera_overlay_corner_radius_px"] = *log.cameraOverlayCornerRadiusPx;
    if (log.cameraOverlayShadowEnabled)
        facts["camera_overlay_shadow_enabled"] = *log.cameraOverlayShadowEnabled;
    // The radius was measured on the picture-in-picture bubble: a larger one has it scaled.
    if (log.cameraOverlayPipScale && log.cameraOverlayPipOffsetX && log.cameraOverlayPipOffsetY)
        facts["camera_overlay_pip"] = {{"scale", *log.cameraOverlayPipScale},
                                       {"offset_x", *log.cameraOverlayPipOffsetX},
                                       {"offset_y", *log.cameraOverlayPipOffsetY}};
    // A recording without the screen shows the camera on this background.
    if (log.stageBackground)
        if (auto background = log.stageBackground->toJson(); background && background->is_object())
            facts["stage_background"] = std::move(*background);
    return facts;
}

// The gap goes to the production log even when log is null. Its length and cause appear only in
// that text; the event log gets the time and the kind.
void RecordingEventFacts::appendAudioGap(RecordingEventLog* log, bool microphone, double at, double length,
                                         const QString& cause)
{
    // A typical line reads "microphone gap of 0.250 s at 12.50 s (cause)", with the brackets left
    // out for an empty cause. The cause is filled in last, so a percent marker inside it is not
    // replaced by another value.
    ProductionLog::shared().log(QStringLiteral("Recording"),
                                QStringLiteral("%1 gap of %2 s at %3 s%4")
                                    .arg(microphone ? QStringLiteral("microphone") : QStringLiteral("system audio"))
                                    .arg(length, 0, 'f', 3)
                                    .arg(at, 0, 'f', 2)
                                    .arg(cause.isEmpty() ? QString() : QStringLiteral(" (") + cause + QLatin1Char(')')));
    if (log)
        log->mediaEvents.push_back({at, microphone ? "microphone_gap" : "system_audio_gap"});
}

}  // namespace orvel
