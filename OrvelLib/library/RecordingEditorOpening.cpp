/*
 * Works out the state an editor starts from for one recording: the file to edit from, its length,
 * and the trims and clips that apply. load does the file work, then hands the length and the
 * parsed log to forDuration, which turns them into clamped values. Stored times count only against
 * the unedited copy, so load strips them from the parsed log whenever editSourceURL answers with
 * the recording itself.
 */
#include "library/RecordingEditorOpening.h"

#include "cursor/RecordingEventLog.h"
#include "library/RecordingsManager.h"
#include "platform/media/LocalMediaAsset.h"
#include "platform/media/MediaFileProbe.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// Gives nothing for a missing key, for a value that is not a JSON number (a quoted "3.5" included)
// and for one that is not finite, so the clamps only meet ordinary numbers.
std::optional<double> finiteNumber(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    const double v = it->get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// Into [0, duration].
double clampedStart(double value, double duration) { return std::max(0.0, std::min(value, duration)); }
// Into [start, duration].
double clampedEnd(double value, double start, double duration) { return std::max(start, std::min(value, duration)); }

} // namespace

QString RecordingEditorOpening::editSourceURL(const QString& recordingPath)
{
    // An unedited copy that does not open (cut inside its header) holds nothing to edit from: the
    // recording itself is what the editor opens and shows.
    const QString raw = RecordingsManager::companionFileURL(recordingPath, QStringLiteral("raw.mp4"));
    return QFileInfo(raw).isFile() && !MediaFileProbe::unreadable(raw) ? raw : recordingPath;
}

std::optional<RecordingEditorOpening> RecordingEditorOpening::load(const QString& recordingPath,
                                                                   const std::atomic<bool>* cancel)
{
    const auto duration = LocalMediaAsset::duration(editSourceURL(recordingPath), cancel);
    // Written as a negated comparison so that a NaN length is refused as well.
    if (!duration || !(*duration > minimumDuration))
        return std::nullopt;
    const QString events = RecordingsManager::companionFileURL(recordingPath, QStringLiteral("events.json"));
    std::optional<QString> eventsURL;
    std::optional<nlohmann::json> object;
    if (QFileInfo::exists(events)) {
        eventsURL = events;
        object = RecordingEventLog::readFileObject(events);
    }
    // The stored clips are times of the unedited copy; opened on the recording instead (that copy
    // can't be read), the recording is the edit and is shown whole.
    if (object && object->is_object() && editSourceURL(recordingPath) == recordingPath) {
        // This is also reached when there is no raw.mp4 at all. Only the parsed object changes,
        // not the log on disk, and the output resolution in it still sets the canvas.
        object->erase("edit_intent");
        object->erase("trim_start");
        object->erase("trim_end");
    }
    return forDuration(recordingPath, *duration, eventsURL, object);
}

RecordingEditorOpening RecordingEditorOpening::forDuration(const QString& recordingPath, double duration,
                                                           const std::optional<QString>& eventsURL,
                                                           const std::optional<nlohmann::json>& events)
{
    RecordingEditorOpening o;
    o.videoURL = recordingPath;
    o.eventsURL = eventsURL;
    o.duration = duration;
    o.trimStart = 0;
    o.trimEnd = duration;
    // Without a usable log the trim covers the whole length, the canvas stays empty and clips
    // stays unset.
    if (!eventsURL || !events || !events->is_object())
        return o;
    if (const auto size = RecordingEventLog::readOutputResolution(*events))
        o.canvas = QSizeF(size->width, size->height);

    const auto start = finiteNumber(*events, "trim_start");
    const auto end = finiteNumber(*events, "trim_end");
    if (start)
        o.trimStart = clampedStart(*start, duration);
    // The end is held against the start settled just above, so the order matters: with a length of
    // 10, a stored start of 4 and end of 2 give a trim of 4 to 4 instead of a reversed one.
    if (end)
        o.trimEnd = clampedEnd(*end, o.trimStart, duration);

    if (const auto intent = RecordingEventLog::readEditIntent(*events, duration); intent && !intent->clips.empty()) {
        std::vector<EditIntent::Clip> clips;
        for (const EditIntent::Clip& stored : intent->clips) {
            EditIntent::Clip c = stored;  // the stored mute and volume carry over
            c.sourceStart = clampedStart(stored.sourceStart, duration);
            c.sourceEnd = clampedEnd(stored.sourceEnd, c.sourceStart, duration);
            clips.push_back(c);
        }
        // A stored trim wins over the clips, even when only one of its two ends is there.
        // Otherwise the outer ends of the clips serve: clips of 2 to 5 and 7 to 9 give a trim of 2
        // to 9, taken in stored order without sorting.
        if (!start && !end) {
            o.trimStart = clips.front().sourceStart;
            o.trimEnd = clips.back().sourceEnd;
        }
        o.clips = std::move(clips);
    }
    return o;
}

} // namespace orvel
