/*
 * Builds a recording's event log as JSON, writes it and reads its parts back. jsonObject starts
 * from the preserved unknown fields, lays the known ones over them and then takes out records with
 * non-finite numbers; jsonData and writeToFile pass on its result. The static readers work on a
 * parsed object and mostly treat malformed parts as missing. An applied edit keeps the recorded
 * values under one extra key, so keepRecordedEditState has to run before the edit overwrites them.
 * applyZoomTriggers uses the size, layouts, placement, duration and fullscreen spans, so those
 * have to be set first.
 */
#include "cursor/RecordingEventLog.h"

#include "cursor/RecordedLayouts.h"

#include "core/CameraPictureCrop.h"
#include "core/JsonValues.h"
#include "edit/CursorEffects.h"
#include "platform/Logger.h"
#include "cursor/ZoomKeyframeGenerator.h"
#include "platform/StateFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <set>

namespace orvel {

using namespace jsonvalues;
using json = nlohmann::json;

namespace {

const Logger& logger()
{
    static const Logger log = makeLogger(QStringLiteral("RecordingEventLog"));
    return log;
}

// Optional parts inside a top-level value that are dropped alone, so the rest survives.
const std::map<std::string, std::set<std::string>>& separablyOptional()
{
    // Without this entry, a NaN inside ripple would cost the whole cursor_track. With it,
    // jsonObject removes cursor_track.ripple first and the rest of the track stays.
    static const std::map<std::string, std::set<std::string>> keys {
        { "cursor_track", { "ripple", "glyph", "bounds_hold_p95_ms" } },
    };
    return keys;
}

// Removes every array element that holds a non-finite number (each element is one record) and
// reports whether a non-finite number remains outside any array element.
bool dropNonFinite(json& value, std::string& path, std::vector<std::string>& dropped)
{
    // path is one buffer grown and cut back on the way down, so a clean tree costs no allocations.
    if (value.is_number_float())
        return !std::isfinite(value.get<double>());
    // The length to cut the path back to after each child, so that the next sibling starts from
    // the same prefix.
    const size_t mark = path.size();
    if (value.is_object()) {
        bool tainted = false;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!it->is_structured() && !it->is_number_float())
                continue;
            path.append(".").append(it.key());
            // The call stands to the left of || so that it runs even when tainted is already true.
            // The other way round, bad records under later keys would stay in the tree.
            tainted = dropNonFinite(it.value(), path, dropped) || tainted;
            path.resize(mark);
        }
        return tainted;
    }
    if (value.is_array()) {
        size_t index = 0;
        // index counts places in the array as it was, moving on even when an element is erased.
        // For [1, NaN, NaN] the reported paths therefore end in [1] and [2].
        for (auto it = value.begin(); it != value.end(); ++index) {
            if (!it->is_structured() && !it->is_number_float()) {
                ++it;
                continue;
            }
            path.append("[").append(std::to_string(index)).append("]");
            if (dropNonFinite(*it, path, dropped)) {
                dropped.push_back(path);
                // erase returns the element after the removed one, so this branch must not advance
                // the iterator again.
                it = value.erase(it);
            } else {
                ++it;
            }
            path.resize(mark);
        }
    }
    // An array doesn't pass the taint upwards, because its bad elements have already left it. A
    // layout with a NaN in one slot loses that slot alone, while a NaN in the layout's own timing
    // removes the layout.
    return false;
}

json pointObject(double x, double y)
{
    return json { { "x", x }, { "y", y } };
}

// Cuts towards zero, so 1919.9 gives 1919, and returns nullopt for NaN, infinity and values too
// large for the type.
std::optional<int64_t> truncatedInteger(double v)
{
    if (!std::isfinite(v))
        return std::nullopt;
    const double t = std::trunc(v);
    // The bounds lie just inside the range of int64_t, about 9.22e18. Converting a double from
    // outside that range is undefined behaviour.
    if (t < -9.2e18 || t > 9.2e18)
        return std::nullopt;
    return int64_t(t);
}

} // namespace

// Makes a log from little more than a duration, marked as interrupted. Sources, layouts and zooms
// keep their defaults, and without an output size both dimensions are 0, which cameraOverlayRegion
// answers with no region.
RecordingEventLog RecordingEventLog::minimalRecovery(double duration, std::optional<SizeD> outputSize)
{
    auto roundedInt = [](double v) -> int64_t {
        const double r = std::round(v);
        // A size that is NaN, infinite or out of range becomes 0 instead of reaching the cast.
        return std::isfinite(r) && r > -9.2e18 && r < 9.2e18 ? int64_t(r) : 0;
    };
    RecordingEventLog log(
        outputSize ? roundedInt(outputSize->width) : 0, outputSize ? roundedInt(outputSize->height) : 0);
    log.mediaEvents = { { 0, "recording_started" }, { duration, "recording_stopped" } };
    log.recordingDuration = duration;
    log.recordingInterrupted = true;
    return log;
}

json RecordingEventLog::layoutTimingObject(const LayoutTiming& timing)
{
    // Made an array explicitly, because a default json value is null and a layout without slots
    // would then be written as null instead of [].
    json slots = json::array();
    for (const Slot& s : timing.slots)
        slots.push_back({ { "source", s.source }, { "scale", s.scale },
            { "offset", pointObject(s.offset.x, s.offset.y) } });
    // A layout without a transition still carries the key, with null as its value.
    json transition = nullptr;
    if (timing.transition)
        transition = { { "duration", timing.transition->duration }, { "easing", timing.transition->easing } };
    return { { "id", timing.id }, { "timing", timing.timing }, { "timing_type", timing.timingType },
        { "layout_type", timing.layoutType }, { "slots", std::move(slots) },
        { "transition", std::move(transition) } };
}

json RecordingEventLog::zoomTimingObject(const ZoomKeyframe& k)
{
    // readZoomTiming requires each of these fields, and the preset and source names must be ones
    // its two raw-value lookups accept. A field or name changed on one side makes the zoom
    // unreadable on the other.
    return { { "id", k.id }, { "target", pointObject(k.target.x, k.target.y) }, { "scale", k.scale },
        { "start", k.startTime }, { "end", k.endTime }, { "in", k.inDuration }, { "out", k.outDuration },
        { "preset", k.preset == ZoomMotionPreset::smooth ? "smooth" : "focused" },
        { "source", toRawValue(k.source) } };
}

json RecordingEventLog::rgbaObject(double r, double g, double b, double a)
{
    return { { "r", r }, { "g", g }, { "b", b }, { "a", a } };
}

json RecordingEventLog::jsonObject(std::vector<std::string>* droppedOut) const
{
    json o = json::object();
    // The earlier object goes in first so that the assignments below win for every key they write.
    // An optional that is unset writes nothing, which leaves whatever the earlier object held
    // under its key.
    if (preservedUnknownFieldsData) {
        // With exceptions turned off, a failed parse gives a discarded value. That is not an
        // object, so damaged bytes are ignored and the log starts empty.
        json earlier = json::parse(preservedUnknownFieldsData->constData(),
            preservedUnknownFieldsData->constData() + preservedUnknownFieldsData->size(), nullptr, false);
        if (earlier.is_object())
            o = std::move(earlier);
    }

    o["version"] = 3;
    o["recording_duration"] = recordingDuration;
    o["content_type"] = contentType;
    o["output_resolution"] = { { "w", outputWidth }, { "h", outputHeight } };
    json src = json::object();
    for (const auto& [id, s] : sources)
        src[id] = { { "type", s.type }, { "name", s.name } };
    o["sources"] = std::move(src);
    json layouts = json::array();
    for (const auto& t : layoutTimings)
        layouts.push_back(layoutTimingObject(t));
    o["layout_timings"] = std::move(layouts);
    json media = json::array();
    for (const auto& e : mediaEvents)
        media.push_back({ { "timing", e.timing }, { "type", e.type } });
    o["media_events"] = std::move(media);
    json zooms = json::array();
    for (const auto& k : zoomKeyframes)
        zooms.push_back(zoomTimingObject(k));
    o["zoom_timings"] = std::move(zooms);
    json triggers = json::array();
    for (const auto& t : zoomTriggers) {
        triggers.push_back({ { "kind", ZoomTrigger::kindName(t.kind) }, { "pts", t.pts },
            { "pos", pointObject(t.normalizedPosition.x, t.normalizedPosition.y) } });
    }
    o["zoom_triggers"] = std::move(triggers);
    json fullscreen = json::array();
    for (const auto& s : fullscreenSegments)
        fullscreen.push_back({ { "start", s.start }, { "end", s.end } });
    o["fullscreen_segments"] = std::move(fullscreen);

    std::vector<std::string> dropped;
    if (cameraOverlayCornerRadiusPx)
        o["camera_overlay_corner_radius_px"] = *cameraOverlayCornerRadiusPx;
    if (cameraOverlayShadowEnabled)
        o["camera_overlay_shadow_enabled"] = *cameraOverlayShadowEnabled;
    // The three values are written together or not at all, since readCameraOverlayFacts can't use
    // the object without all of them.
    if (cameraOverlayPipScale && cameraOverlayPipOffsetX && cameraOverlayPipOffsetY) {
        o["camera_overlay_pip"] = { { "scale", *cameraOverlayPipScale },
            { "offset_x", *cameraOverlayPipOffsetX }, { "offset_y", *cameraOverlayPipOffsetY } };
    }
    if (systemAudioInMix)
        o["system_audio_in_mix"] = *systemAudioInMix;
    if (canvasRatio)
        o["canvas_ratio"] = *canvasRatio;
    // If either side can't be an integer the whole size is left out, and its name joins the
    // dropped paths so that it is logged with them.
    if (captureSize) {
        auto w = truncatedInteger(captureSize->width);
        auto h = truncatedInteger(captureSize->height);
        if (w && h)
            o["capture_size"] = { { "w", *w }, { "h", *h } };
        else
            dropped.push_back("capture_size");
    }
    if (contentPlacement) {
        o["content_placement"] = { { "x", contentPlacement->x }, { "y", contentPlacement->y },
            { "w", contentPlacement->width }, { "h", contentPlacement->height } };
    }
    if (cursorTrack)
        o["cursor_track"] = cursorTrack->toJSONObject();
    if (cursorFreeSegments) {
        json segs = json::array();
        for (const auto& s : *cursorFreeSegments)
            segs.push_back(s.toJSON());
        o["cursor_free_segments"] = std::move(segs);
    }
    if (cursorPolish)
        o["cursor_polish"] = cursorPolish->toJSON();
    // This part is kept as raw JSON, so its shape is checked here before it is written;
    // recording_quality and mic_level_control below are treated alike.
    if (cameraOcclusionFade && cameraOcclusionFade->is_object())
        o["camera_occlusion_fade"] = *cameraOcclusionFade;
    if (gradientColors) {
        const auto& c1 = gradientColors->color1;
        const auto& c2 = gradientColors->color2;
        o["gradient_colors"] = { { "color1", rgbaObject(c1.r, c1.g, c1.b, c1.a) },
            { "color2", rgbaObject(c2.r, c2.g, c2.b, c2.a) } };
    }
    if (recordingInterrupted)
        o["recording_interrupted"] = *recordingInterrupted;
    if (recordingQuality && recordingQuality->is_object())
        o["recording_quality"] = *recordingQuality;
    if (micLevelControl && micLevelControl->is_object())
        o["mic_level_control"] = *micLevelControl;
    if (editIntent) {
        // A clip's mute and volume belong to the edits an Apply writes; this file keeps the ranges.
        json intent = editIntent->toJSON();
        for (json& clip : intent["clips"]) {
            clip.erase("muted");
            clip.erase("volume");
        }
        o["edit_intent"] = std::move(intent);
        // Two numbers can describe one range and no mute, so the trim pair is written just for a
        // single clip on an unmuted track. readEditIntent falls back to this pair when it finds no
        // usable clip list.
        if (editIntent->clips.size() == 1 && !editIntent->mutedTrack) {
            o["trim_start"] = editIntent->clips.front().sourceStart;
            o["trim_end"] = editIntent->clips.front().sourceEnd;
        }
    }
    if (stageBackground) {
        // Left out when the background has no JSON form (a number JSON cannot hold).
        if (auto encoded = stageBackground->toJson(); encoded && encoded->is_object())
            o["stage_background"] = *encoded;
    }

    // No number JSON cannot hold reaches the file, and one bad value costs only its own record.
    for (auto it = o.begin(); it != o.end();) {
        const std::string key = it.key();
        auto sep = separablyOptional().find(key);
        if (sep != separablyOptional().end() && it->is_object()) {
            // The separable parts are cleaned before the value as a whole. By the time the second
            // pass walks it, a bad optional part is gone and can't taint the rest.
            for (const std::string& sub : sep->second) {
                auto inner = it->find(sub);
                std::string subPath = key + "." + sub;
                if (inner != it->end() && dropNonFinite(*inner, subPath, dropped)) {
                    dropped.push_back(key + "." + sub);
                    it->erase(inner);
                }
            }
        }
        std::string path = key;
        if (!dropNonFinite(it.value(), path, dropped)) {
            ++it;
            continue;
        }
        dropped.push_back(key);
        // The duration is set to 0 instead of being erased, so the key is present in every log
        // written.
        if (key == "recording_duration") {
            it.value() = 0;
            ++it;
        } else {
            // erase returns the following entry, so this branch doesn't advance the iterator
            // itself.
            it = o.erase(it);
        }
    }
    for (const std::string& path : dropped)
        logger().warning(QStringLiteral("Event log: left out a value that is not a finite number at %1")
                             .arg(QString::fromStdString(path)));
    // This has to come after the logging loop, because the move empties the list.
    if (droppedOut)
        *droppedOut = std::move(dropped);
    return o;
}

QByteArray RecordingEventLog::serialize(const json& object)
{
    // Text that isn't valid UTF-8, such as an odd source name, gets the Unicode replacement
    // character. With the default handler dump would throw and nothing would be written.
    const std::string text = object.dump(2, ' ', false, json::error_handler_t::replace);
    return QByteArray::fromStdString(text);
}

QByteArray RecordingEventLog::jsonData(std::vector<std::string>* dropped) const
{
    return serialize(jsonObject(dropped));
}

bool RecordingEventLog::writeToFile(const QString& path, QString* error) const
{
    return StateFile::writeWhole(path, jsonData(), error);
}

// MARK: - Stop-time operations

void RecordingEventLog::dropCameraSlots()
{
    // The overlay values go together with the source, or readCameraOverlayFacts could still find a
    // camera region in a log that has no camera.
    sources.erase("camera");
    cameraOverlayCornerRadiusPx.reset();
    cameraOverlayShadowEnabled.reset();
    cameraOverlayPipScale.reset();
    cameraOverlayPipOffsetX.reset();
    cameraOverlayPipOffsetY.reset();
    for (LayoutTiming& t : layoutTimings) {
        std::vector<Slot> kept;
        for (const Slot& s : t.slots) {
            if (s.source != "camera")
                kept.push_back(s);
        }
        const bool removed = kept.size() != t.slots.size();
        // A layout that lost no slot is left alone unless its type is one of these two, which is
        // replaced even when it listed no camera.
        if (!removed && t.layoutType != "SECONDARY" && t.layoutType != "RECORD_TILE_SECONDARY")
            continue;
        bool hasScreen = false;
        for (const Slot& s : kept)
            hasScreen = hasScreen || s.source == "screen";
        t.slots = std::move(kept);
        // Slots { screen, camera } become { screen } with type PRIMARY, and { camera } alone
        // becomes an empty list with AUDIO_ONLY. The slots that stay keep their scale and offset.
        t.layoutType = hasScreen ? "PRIMARY" : "AUDIO_ONLY";
    }
}

void RecordingEventLog::applyZoomTriggers(std::vector<ZoomTrigger> triggers)
{
    const double W = double(outputWidth), H = double(outputHeight);
    std::vector<ZoomKeyframeGenerator::Span> fullscreen;
    for (const auto& s : fullscreenSegments)
        fullscreen.push_back({ s.start, s.end });
    zoomKeyframes = ZoomKeyframeGenerator::generate(triggers, { W, H }, cameraOverlayRegion(),
        resolvedContentPlacement(W, H), recordingDuration, fullscreen);
    // Moved after the generator has used the triggers; doing it earlier would hand over an empty
    // list.
    zoomTriggers = std::move(triggers);
}

// Example for a 1920 x 1080 canvas with s = 0.25, ox = 0.75 and oy = 0.0625: d is 270 and the
// bubble 360 x 268, left is 1440 and bottom is 67.5 rounded down to 67. The centre is then (1440 +
// 180, 1080 - 67 - 134) = (1620, 879). radiusPx is half the width, 180, and without a stored
// corner radius the result is 0.2 * 270 = 54.
CameraOverlayRegion RecordingEventLog::cameraRegion(
    double s, double ox, double oy, double W, double H, std::optional<double> cornerRadius)
{
    // The bubble the recorder drew: sized for the height d in whole multiples of 4 (360 x 268 for
    // d = 270), its left and bottom edges at the offsets (fractions of the canvas, from the bottom
    // left, where its compositor's origin is) rounded down to the pixel as it placed them. The
    // region lives on Qt's canvas with the origin at the top left: the bottom edge sits at H - y.
    const double d = s * H;
    const QSizeF bubble = cameraBubbleSize(d);
    const double left = std::floor(W * ox), bottom = std::floor(H * oy);
    CameraOverlayRegion r;
    r.centerPx = { left + bubble.width() / 2.0, H - bottom - bubble.height() / 2.0 };
    r.radiusPx = bubble.width() / 2.0;
    r.heightPx = bubble.height();
    r.cornerRadiusPx = cornerRadius.value_or(0.2 * d);
    r.outputSize = { W, H };
    return r;
}

std::optional<CameraOverlayRegion> RecordingEventLog::cameraOverlayRegion() const
{
    if (outputWidth <= 0 || outputHeight <= 0)
        return std::nullopt;
    // Searched from the end, so the last layout with a usable camera slot decides the region.
    for (auto it = layoutTimings.rbegin(); it != layoutTimings.rend(); ++it) {
        for (const Slot& s : it->slots) {
            if (s.source != "camera")
                continue;
            if (s.scale > 0)
                return cameraRegion(s.scale, s.offset.x, s.offset.y, double(outputWidth),
                    double(outputHeight), cameraOverlayCornerRadiusPx);
            // Just the first camera slot of a layout is looked at; if its scale is not above 0,
            // the search goes on in the layout before.
            break;
        }
    }
    return std::nullopt;
}

namespace {
constexpr const char* recordedEditKey = "recorded_edit_state";
// keepRecordedEditState and restoreRecordedEditState both walk this list. A further key that edits
// overwrite belongs here too, or restoring would leave its edited value in place.
constexpr const char* recordedEditKeys[] = { "layout_timings", "stage_background", "zoom_timings", "cursor_effects" };
}

void RecordingEventLog::keepRecordedEditState(json& object)
{
    // A second edit must not replace the kept values, because by then the object holds the first
    // edit and no longer the recording.
    if (!object.is_object() || object.contains(recordedEditKey))
        return;
    json kept = json::object();
    // A key the recording lacks is left out of the copy. restoreRecordedEditState reads that gap
    // as an instruction to erase the key.
    for (const char* key : recordedEditKeys)
        if (const auto it = object.find(key); it != object.end())
            kept[key] = *it;
    object[recordedEditKey] = std::move(kept);
}

void RecordingEventLog::restoreRecordedEditState(json& object)
{
    if (!object.is_object())
        return;
    const auto it = object.find(recordedEditKey);
    if (it == object.end())
        return;
    // Copied first, because the erase below destroys the value the iterator points at.
    const json kept = *it;
    object.erase(it);
    // If the kept value isn't an object there is nothing to restore. The marker is gone by now,
    // and the current values stay as they are.
    if (!kept.is_object())
        return;
    for (const char* key : recordedEditKeys) {
        if (const auto value = kept.find(key); value != kept.end())
            object[key] = *value;
        else
            object.erase(key);
    }
}

// The key being present is the whole test; its value may still have the wrong type, so callers
// that look inside check that themselves.
bool RecordingEventLog::holdsAppliedEdit(const json& object)
{
    return object.is_object() && object.contains(recordedEditKey);
}

bool RecordingEventLog::editStateDiffersFromRecording(const json& object)
{
    if (!holdsAppliedEdit(object) || !object[recordedEditKey].is_object())
        return false;
    const json& kept = object[recordedEditKey];
    // zoom_timings is among the kept keys but is not compared here, so an edit that changes
    // nothing but zooms returns false. recordedZoomTimings gives the recorded zooms for a separate
    // comparison.
    for (const char* key : { "layout_timings", "stage_background", "cursor_effects" }) {
        const auto now = object.find(key);
        const auto then = kept.find(key);
        const bool nowThere = now != object.end(), thenThere = then != kept.end();
        // A key present on one side alone counts as a difference. When both are there the
        // comparison is by value, so 1 and 1.0 are equal.
        if (nowThere != thenThere || (nowThere && *now != *then))
            return true;
    }
    return false;
}

std::vector<ZoomKeyframe> RecordingEventLog::recordedZoomTimings(const json& object)
{
    // An empty list can mean that no edit was applied or that the recording had no zooms;
    // holdsAppliedEdit tells the two apart.
    if (!holdsAppliedEdit(object) || !object[recordedEditKey].is_object())
        return {};
    return zoomTimings(object[recordedEditKey]);
}

// Centres a w x h picture on a W x H canvas with a margin, or returns nullopt when it fills the
// canvas. For 1000 x 1000 on 1920 x 1080, r is 1.08 and leftover is 840, so inset is 0.9936 and
// the result is 993.6 square at (463.2, 43.2).
std::optional<RectD> RecordingEventLog::placementFor(double W, double H, double w, double h)
{
    // Written as negated comparisons so that NaN is refused along with zero and negative sizes.
    if (!(W > 0) || !(H > 0) || !(w > 0) || !(h > 0))
        return std::nullopt;
    const double r = std::min(W / w, H / h);
    const double leftover = std::max(W - w * r, H - h * r);
    // Up to 2 pixels left over counts as the same shape. 1280 x 720 on 1920 x 1080 leaves 0 and
    // gets no placement.
    if (!(leftover > 2))
        return std::nullopt;
    if (!(w > 10) || !(h > 10))
        return std::nullopt;
    // Shrinking the fitted size to 92 percent leaves a margin of 4 percent of the canvas at both
    // ends of the tighter axis.
    const double inset = 0.92 * r;
    return RectD { (W - w * inset) * 0.5, (H - h * inset) * 0.5, w * inset, h * inset };
}

std::optional<RectD> RecordingEventLog::resolvedContentPlacement(double width, double height) const
{
    // A stored placement wins over one worked out from the capture size, and readContentPlacement
    // follows the same order for a parsed file.
    if (contentPlacement)
        return contentPlacement;
    if (!captureSize)
        return std::nullopt;
    return placementFor(width, height, captureSize->width, captureSize->height);
}

// MARK: - Readers

RecordingEventLog::FileRead RecordingEventLog::readFile(const QString& path)
{
    using Status = FileRead::Status;
    FileRead result;
    const QFileInfo info(path);
    // A path where nothing exists returns the result just as it was constructed, without an error
    // text.
    if (!info.exists())
        return result;
    // A FIFO would wait for a writer for ever, a device never end: only a file is opened.
    if (!info.isFile()) {
        result.status = Status::notRegular;
        return result;
    }
    // Refuses a large file before it is opened. The size can change before the read, so the bytes
    // actually received are checked again further down.
    if (info.size() > maxFileBytes) {
        result.status = Status::tooLarge;
        result.size = info.size();
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.status = Status::unreadable;
        result.error = file.errorString();
        return result;
    }
    // Read to the cap and no further: the file may have grown since it was looked at.
    const QByteArray bytes = file.read(maxFileBytes + 1);
    // A failed read can still return some bytes, so the error is checked before their number or
    // content is used.
    if (file.error() != QFileDevice::NoError) {
        result.status = Status::unreadable;
        result.error = file.errorString();
        return result;
    }
    // The read asked for one byte more than the limit, which is what tells a file over the limit
    // from one exactly at it.
    if (bytes.size() > maxFileBytes) {
        result.status = Status::tooLarge;
        // Takes the larger figure, so the reported size is not below the number of bytes just
        // read.
        result.size = std::max<qint64>(file.size(), bytes.size());
        return result;
    }
    // Measured on the raw bytes, before a tree is built from them. Recursive walks such as
    // dropNonFinite use one level of the stack for each level of nesting.
    if (!StateFile::jsonNestingWithin(bytes, maxFileDepth)) {
        result.status = Status::tooDeep;
        return result;
    }
    json parsed = json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (parsed.is_discarded()) {
        result.status = Status::notJSON;
        return result;
    }
    if (!parsed.is_object()) {
        result.status = Status::notObject;
        return result;
    }
    result.status = Status::read;
    result.object = std::move(parsed);
    return result;
}

std::optional<json> RecordingEventLog::readFileObject(const QString& path)
{
    // object is filled in on success alone, so every kind of failure looks the same here. Call
    // readFile when the cause matters.
    return readFile(path).object;
}

namespace {

// A value the readers take as missing.
bool absent(const json& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null();
}

// "clip 2", counted from 1 as a user counts.
QString nth(const char* what, size_t index)
{
    return QStringLiteral("%1 %2").arg(QLatin1String(what)).arg(index + 1);
}

// What the user calls the part of the background a decoding error names; empty for the whole.
QString backgroundPart(const QString& key)
{
    if (key == QLatin1String("hex") || key == QLatin1String("from") || key == QLatin1String("to"))
        return QStringLiteral("colour");
    if (key == QLatin1String("angle"))
        return QStringLiteral("angle");
    // The file's words and the user's cross here: its "kind" is called the pattern, and its "type"
    // below is called the kind.
    if (key == QLatin1String("kind"))
        return QStringLiteral("pattern");
    if (key == QLatin1String("filename") || key == QLatin1String("mode"))
        return QStringLiteral("image");
    if (key == QLatin1String("type"))
        return QStringLiteral("kind");
    return {};
}

} // namespace

// Lists, in words for the user, the edits that the readers would skip or replace with a default.
// An object with no edits gives an empty list, and so does a value that is not an object.
std::vector<QString> RecordingEventLog::editStateProblems(const json& object)
{
    // Said to the user: each edit is named as the editor names it, never by the file's keys.
    std::vector<QString> problems;
    if (!object.is_object())
        return problems;
    // Takes one of json's type tests and adds the fault when the value fails it. A missing or null
    // value passes too, so a caller that goes on to use the value has to ask absent() as well.
    const auto mustBe = [&](const json& holder, const char* key, bool (json::*is)() const noexcept, const QString& fault) {
        if (absent(holder, key) || (holder.at(key).*is)())
            return true;
        problems.push_back(fault);
        return false;
    };
    mustBe(object, "audio_enhanced", &json::is_boolean, QStringLiteral("Speech Enhancement couldn't be read; set its switch again"));
    mustBe(object, "trim_start", &json::is_number, QStringLiteral("the trim's start is not a time"));
    mustBe(object, "trim_end", &json::is_number, QStringLiteral("the trim's end is not a time"));

    if (mustBe(object, "edit_intent", &json::is_object, QStringLiteral("the clips and the mute can't be read"))
        && !absent(object, "edit_intent")) {
        const json& intent = object.at("edit_intent");
        mustBe(intent, "muted_track", &json::is_boolean, QStringLiteral("the Mute switch couldn't be read, so the sound plays; turn it on again"));
        if (mustBe(intent, "clips", &json::is_array, QStringLiteral("the clips can't be read")) && !absent(intent, "clips")) {
            const json& clips = intent.at("clips");
            for (size_t i = 0; i < clips.size(); ++i) {
                const QString clip = nth("clip", i);
                if (!clips[i].is_object()) {
                    problems.push_back(clip + QStringLiteral(" can't be read"));
                    continue;
                }
                // Asks the same reader that loads the clips, so a clip reported here is one
                // readEditIntent leaves out.
                if (!readClip(clips[i])) {
                    problems.push_back(clip + QStringLiteral(": its start or end is missing or not a time"));
                    continue;
                }
                mustBe(clips[i], "muted", &json::is_boolean, clip + QStringLiteral(": its mute couldn't be read, so it plays; mute the clip again"));
                mustBe(clips[i], "volume", &json::is_number, clip + QStringLiteral(": its volume is not a number"));
            }
        }
    }

    if (!absent(object, "cursor_effects")) {
        std::string why;
        if (!CursorEffects::fromJSON(object.at("cursor_effects"), &why))
            problems.push_back(QString::fromStdString(why));
    }
    if (mustBe(object, "layout_timings", &json::is_array, QStringLiteral("the layouts can't be read"))
        && !absent(object, "layout_timings")) {
        // An entry without a time is another form of layout, which no reader here takes.
        const json& layouts = object.at("layout_timings");
        for (size_t i = 0; i < layouts.size(); ++i) {
            const QString layout = nth("layout", i);
            if (!layouts[i].is_object())
                problems.push_back(layout + QStringLiteral(" can't be read"));
            else
                mustBe(layouts[i], "timing", &json::is_number, layout + QStringLiteral(": its start is not a time"));
        }
    }
    if (!absent(object, "stage_background")) {
        StageBackgroundDecodingError error;
        if (!StageBackground::fromJson(object.at("stage_background"), &error))
        {
            const QString part = backgroundPart(error.key);
            problems.push_back(part.isEmpty() ? QStringLiteral("the background can't be read")
                                              : QStringLiteral("the background's %1 can't be read").arg(part));
        }
    }
    if (mustBe(object, "zoom_timings", &json::is_array, QStringLiteral("the zooms can't be read"))
        && !absent(object, "zoom_timings")) {
        const json& zooms = object.at("zoom_timings");
        size_t unread = 0;
        for (const json& zoom : zooms)
            unread += !readZoomTiming(zoom);
        // Speaks up when some zooms read and others don't: 2 bad ones in 5 give "2 of 5 zooms
        // can't be read". A list in which none can be read adds nothing here.
        if (unread > 0 && unread < zooms.size())
            problems.push_back(QStringLiteral("%1 of %2 zooms can't be read").arg(unread).arg(zooms.size()));
    }
    return problems;
}

std::optional<SizeD> RecordingEventLog::readOutputResolution(const json& object)
{
    // The namespace is spelled out because the parameter named object hides the helper of the same
    // name.
    const json* res = jsonvalues::object(object, "output_resolution");
    if (!res)
        return std::nullopt;
    auto w = number(*res, "w");
    auto h = number(*res, "h");
    if (!w || !h)
        return std::nullopt;
    return SizeD { *w, *h };
}

std::optional<SizeD> RecordingEventLog::readOutputResolution(const std::optional<QString>& path)
{
    if (!path)
        return std::nullopt;
    auto object = readFileObject(*path);
    return object ? readOutputResolution(*object) : std::nullopt;
}

std::optional<CameraOverlayRegion> RecordingEventLog::readCameraOverlayFacts(const json& object)
{
    const auto radius = number(object, "camera_overlay_corner_radius_px");
    const auto res = readOutputResolution(object);
    if (res && res->width > 0 && res->height > 0) {
        if (const json* pip = jsonvalues::object(object, "camera_overlay_pip")) {
            auto s = number(*pip, "scale");
            auto ox = number(*pip, "offset_x");
            auto oy = number(*pip, "offset_y");
            // An incomplete overlay object, or a scale that isn't above 0, falls through to the
            // search in the layouts.
            if (s && *s > 0 && ox && oy)
                return cameraRegion(*s, *ox, *oy, res->width, res->height, radius);
        }
    }
    return cameraOverlayRegionFromLayouts(object, radius);
}

std::optional<CameraOverlayRegion> RecordingEventLog::cameraOverlayRegionFromLayouts(
    const json& object, std::optional<double> radius)
{
    const auto res = readOutputResolution(object);
    if (!res || !(res->width > 0) || !(res->height > 0))
        return std::nullopt;
    const json* timings = arrayOfObjects(object, "layout_timings");
    if (!timings)
        return std::nullopt;
    // Goes from the last layout to the first like cameraOverlayRegion, but a camera slot that
    // can't be used is passed over and the other slots of the same layout are still tried.
    for (auto it = timings->rbegin(); it != timings->rend(); ++it) {
        const json* slots = arrayOfObjects(*it, "slots");
        if (!slots)
            continue;
        for (const json& slot : *slots) {
            // Compares two optionals, so a slot without a source is simply unequal and nothing
            // empty is dereferenced.
            if (string(slot, "source") != std::optional<std::string>("camera"))
                continue;
            auto s = number(slot, "scale");
            const json* offset = jsonvalues::object(slot, "offset");
            if (!s || !(*s > 0) || !offset)
                continue;
            auto ox = number(*offset, "x");
            auto oy = number(*offset, "y");
            if (!ox || !oy)
                continue;
            return cameraRegion(*s, *ox, *oy, res->width, res->height, radius);
        }
    }
    return std::nullopt;
}

std::optional<RectD> RecordingEventLog::readStoredContentPlacement(const json& object)
{
    const json* p = jsonvalues::object(object, "content_placement");
    if (!p)
        return std::nullopt;
    auto x = number(*p, "x"), y = number(*p, "y"), w = number(*p, "w"), h = number(*p, "h");
    if (!x || !y || !w || !h)
        return std::nullopt;
    return RectD { *x, *y, *w, *h };
}

std::optional<SizeD> RecordingEventLog::readCaptureSize(const json& object)
{
    const json* c = jsonvalues::object(object, "capture_size");
    if (!c)
        return std::nullopt;
    auto w = number(*c, "w");
    auto h = number(*c, "h");
    if (!w || !h)
        return std::nullopt;
    return SizeD { *w, *h };
}

std::optional<RectD> RecordingEventLog::readContentPlacement(
    const json& object, std::optional<SizeD> outputSize)
{
    // The canvas size comes from the caller or, failing that, from the file. Without either, a
    // placement can't be worked out from the capture size, so a stored one is all that can be
    // returned.
    if (!outputSize) {
        outputSize = readOutputResolution(object);
        if (!outputSize)
            return readStoredContentPlacement(object);
    }
    if (auto stored = readStoredContentPlacement(object))
        return stored;
    auto capture = readCaptureSize(object);
    if (!capture)
        return std::nullopt;
    return placementFor(outputSize->width, outputSize->height, capture->width, capture->height);
}

std::vector<RecordingEventLog::FullscreenSegment> RecordingEventLog::readFullscreenSegments(
    const json& object)
{
    std::vector<FullscreenSegment> out;
    const json* list = arrayOfObjects(object, "fullscreen_segments");
    if (!list)
        return out;
    for (const json& e : *list) {
        auto s = number(e, "start");
        auto end = number(e, "end");
        if (s && end)
            out.push_back({ *s, *end });
    }
    return out;
}

std::vector<EditorLayoutSegment> readRecordedLayouts(const json& object)
{
    std::optional<json> value;
    // A missing list, or a value that isn't an array, leaves value empty, and the parser is called
    // all the same.
    if (const auto it = object.find("layout_timings"); it != object.end() && it->is_array())
        value = *it;
    std::vector<EditorLayoutSegment> segments = EditorLayoutSegment::parseLayoutTimings(value);
    const std::optional<std::string> type = string(object, "content_type");
    const bool window = type == std::optional<std::string>("window") || type == std::optional<std::string>("application");
    // For a window or application, or when the picture has a placement, the framed sections are
    // returned as they were parsed.
    if (window || RecordingEventLog::readContentPlacement(object))
        return segments;
    for (EditorLayoutSegment& s : segments) {
        // Only what the recorder wrote: a section given a style was chosen in the editor.
        if (s.screenStyle || s.cameraStyle || !layouttype::isFramed(s.type))
            continue;
        // Keeps the camera's side: the framed bottom left layout becomes picture in picture at the
        // bottom left, and any other framed layout goes to the bottom right.
        s.type = s.type == EditorLayoutType::framedBottomLeft ? EditorLayoutType::pipBottomLeft
                                                               : EditorLayoutType::pipBottomRight;
    }
    return segments;
}

std::optional<StageBackground> RecordingEventLog::readStageBackground(const json& object)
{
    const json* bg = jsonvalues::object(object, "stage_background");
    if (!bg)
        return std::nullopt;
    return StageBackground::fromJson(*bg);
}

std::optional<EditIntent::Clip> RecordingEventLog::readClip(const json& clip)
{
    auto id = string(clip, "id");
    auto start = number(clip, "source_start");
    auto end = number(clip, "source_end");
    // 36 characters is the length of a UUID with hyphens and no braces. The braces are added below
    // for parsing, so an id already stored with them is refused.
    if (!id || !start || !end || id->size() != 36)
        return std::nullopt;
    const QString text = QString::fromStdString(*id);
    const QUuid uuid = QUuid::fromString(QStringLiteral("{") + text + QStringLiteral("}"));
    // QUuid gives the null id both for bad text and for the text of the null id itself, so that
    // one valid spelling is compared separately.
    if (uuid.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    EditIntent::Clip c;
    c.id = uuid;
    c.sourceStart = *start;
    c.sourceEnd = *end;
    // Mute and volume are optional: a clip without them plays at volume 1. jsonObject leaves both
    // out of the clips it writes.
    c.muted = boolean(clip, "muted").value_or(false);
    c.volume = number(clip, "volume").value_or(1.0);
    return c;
}

std::optional<EditIntent> RecordingEventLog::readEditIntent(const json& object, double duration)
{
    const json* intent = jsonvalues::object(object, "edit_intent");
    const json* clips = intent ? arrayOfObjects(*intent, "clips") : nullptr;
    if (clips) {
        EditIntent result;
        for (const json& c : *clips) {
            if (auto clip = readClip(c))
                result.clips.push_back(*clip);
        }
        // Once a clip list exists it decides alone. If none of its clips can be read there is no
        // edit, and the trim pair below is not tried.
        if (result.clips.empty())
            return std::nullopt;
        result.mutedTrack = boolean(*intent, "muted_track").value_or(false);
        return result;
    }
    auto s = number(object, "trim_start");
    auto e = number(object, "trim_end");
    if (!s || !e || !(*e > *s))
        return std::nullopt;
    // A trim that covers the recording to within 0.01 s is no edit: with a duration of 60, a trim
    // from 0 to 59.995 returns nullopt.
    if (*s < 0.01 && *e >= duration - 0.01)
        return std::nullopt;
    EditIntent result;
    // The trim pair carries no id, so each read makes a new one. Two reads of the same file give
    // clips with different ids.
    result.clips.push_back({ QUuid::createUuid(), *s, *e, false, 1.0 });
    return result;
}

std::optional<ZoomKeyframe> RecordingEventLog::readZoomTiming(const json& e)
{
    auto id = string(e, "id");
    const json* target = jsonvalues::object(e, "target");
    if (!id || !target)
        return std::nullopt;
    // Every member of target has to be a number, not just x and y; one extra text member refuses
    // the zoom.
    for (const auto& item : target->items()) {
        if (!item.value().is_number())
            return std::nullopt;
    }
    auto tx = number(*target, "x"), ty = number(*target, "y");
    auto scale = number(e, "scale"), start = number(e, "start"), end = number(e, "end"), in = number(e, "in"),
         out = number(e, "out");
    auto preset = string(e, "preset");
    auto source = string(e, "source");
    // No field has a default here, so a zoom missing any of them is refused whole.
    if (!tx || !ty || !scale || !start || !end || !in || !out || !preset || !source)
        return std::nullopt;
    auto p = zoomMotionPresetFromRaw(*preset);
    auto src = zoomSourceFromRaw(*source);
    if (!p || !src)
        return std::nullopt;
    return ZoomKeyframe { *id, { *tx, *ty }, *scale, *start, *end, *in, *out, *p, *src };
}

std::vector<ZoomKeyframe> RecordingEventLog::zoomTimings(const json& object)
{
    std::vector<ZoomKeyframe> out;
    const json* list = arrayOfObjects(object, "zoom_timings");
    if (!list)
        return out;
    for (const json& e : *list) {
        // A bad entry is dropped by itself and the order of the others stays. editStateProblems
        // counts such entries with the same reader.
        if (auto k = readZoomTiming(e))
            out.push_back(*k);
    }
    return out;
}

std::vector<RecordingEventLog::FullscreenSegment> RecordingEventLog::mapRangesToPlaylist(
    const std::vector<FullscreenSegment>& ranges, const std::vector<PlaylistTimeMapSlot>& slots)
{
    return PlaylistTimeMap::mapSpans(ranges, slots);
}

} // namespace orvel
