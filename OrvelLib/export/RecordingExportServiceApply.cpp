// Applying an edit: the companion-file lookups, the edit state in the event log, the export run,
// the trim export and the pipeline that chooses the bake.

#include "export/RecordingExportService.h"

#include "core/ByteSizeText.h"
#include "cursor/RecordingEventLog.h"
#include "edit/LayoutTimeline.h"
#include "export/ExportProgressWatch.h"
#include "platform/AwaitCallback.h"
#include "platform/Logger.h"
#include "platform/MainThread.h"
#include "platform/PoolTask.h"
#include "platform/media/MediaAssetProbe.h"
#include "platform/media/MediaFileProbe.h"
#include "platform/media/PassthroughExportSession.h"
#include "render/MultiTrackCompositionBuilder.h"
#include "platform/StateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvel {

namespace {

using Done = RecordingExportService::Done;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

std::optional<QString> existing(const QString& path)
{
    return QFileInfo(path).isFile() ? std::optional<QString>(path) : std::nullopt;
}

// A new name beside `path` for a file that is written whole before it takes `path`'s place.
QString besideName(const QString& path, const QString& suffix)
{
    return QFileInfo(path).absolutePath() + QStringLiteral("/.") + QUuid::createUuid().toString(QUuid::WithoutBraces)
        + suffix;
}

// Blocking work off the main thread, as an awaitable; the caller resumes on the main thread.
// Awaitables in this file are made into named locals before co_await: GCC 12 destroys the
// temporaries of a full expression holding co_await twice.
template <typename F>
AwaitCallback<std::invoke_result_t<F>> onWorker(F work)
{
    using R = std::invoke_result_t<F>;
    return AwaitCallback<R>([work](std::function<void(R)> done) {
        runInPool([work, done] {
            R result = work();
            runOnMain([done, result] { done(result); });
        });
    });
}

// A media file's duration in seconds; none when it cannot be read.
std::optional<double> loadDuration(const QString& path)
{
    const auto facts = MediaFileProbe::facts(path);
    if (!facts || !(facts->duration > 0) || !std::isfinite(facts->duration))
        return std::nullopt;
    return facts->duration;
}

// The duration and the picture's frame rate (0 when it names none) of a media file.
std::optional<std::pair<double, double>> loadTiming(const QString& path)
{
    const auto facts = MediaFileProbe::facts(path);
    if (!facts || !(facts->duration > 0) || !std::isfinite(facts->duration))
        return std::nullopt;
    return std::make_pair(facts->duration, facts->frameRate);
}

// Copies `from` to a new file `to` (with `from`'s permissions). Empty on success, else the system's
// reason ("No space left on device"), which the file API's own message leaves out; a partial `to`
// is removed.
QString copyToNewFile(const QString& from, const QString& to)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errnoText(errno);
    struct stat st{};
    const mode_t mode = ::fstat(in, &st) == 0 ? (st.st_mode & 07777) : 0644;
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return errnoText(error);
    }
    std::vector<char> block(1 << 20);
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, block.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                error = errno;
                break;
            }
            done += w;
        }
        if (error)
            break;
    }
    if (::close(out) != 0 && !error)
        error = errno;
    ::close(in);
    if (error) {
        ::unlink(QFile::encodeName(to).constData());
        return errnoText(error);
    }
    return {};
}

// Copies `from` to `to` through a temporary file in `to`'s folder, which takes the name only when
// nothing is there by then: `to` is never partial, and an existing one is never replaced. Empty on
// success, else why not.
QString copyIfAbsent(const QString& from, const QString& to)
{
    if (QFileInfo::exists(to))
        return {};
    const QString temp = besideName(to, QStringLiteral(".copy"));
    if (const QString why = copyToNewFile(from, temp); !why.isEmpty())
        return why;
    const QByteArray tempName = QFile::encodeName(temp);
    const QByteArray toName = QFile::encodeName(to);
    QString error;
    if (::link(tempName.constData(), toName.constData()) != 0 && errno != EEXIST) {
        // A file system without hard links: the check and the rename are then two steps.
        const int linkError = errno;
        if (!QFileInfo::exists(to) && std::rename(tempName.constData(), toName.constData()) != 0)
            error = errnoText(linkError);
    }
    QFile::remove(temp);
    return error;
}

// Gives the unedited composite its second name "raw" just before a bake takes the composite's
// place: a link to the same file, or where links are refused a copy (copyIfAbsent). An existing
// raw is kept. Empty on success, else why not.
QString keepAsRaw(const QString& composite, const QString& raw)
{
    if (::link(QFile::encodeName(composite).constData(), QFile::encodeName(raw).constData()) == 0 || errno == EEXIST)
        return {};
    return copyIfAbsent(composite, raw);
}

// Copies `from` over `to` in one step (a complete copy renamed over it). Empty on success.
QString copyReplacing(const QString& from, const QString& to)
{
    const QString temp = besideName(to, QStringLiteral(".copy"));
    if (const QString why = copyToNewFile(from, temp); !why.isEmpty())
        return why;
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(to).constData()) != 0) {
        const int error = errno;
        QFile::remove(temp);
        return errnoText(error);
    }
    return {};
}

// One export per recording at a time, keyed by the composite's full path: a second export of the
// same recording waits, so it cannot take a baked composite for the unedited one. Main thread.
class RecordingExportLock {
public:
    struct Guard {
        QString key;
        ~Guard() { release(key); }
    };

    // co_await acquire(path) gives the guard; a holder's release hands the lock straight on.
    struct Acquire {
        QString key;
        bool await_ready()
        {
            if (held().contains(key))
                return false;
            held().insert(key);
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle)
        {
            waiting()[key].push_back([handle] { handle.resume(); });
        }
        std::unique_ptr<Guard> await_resume() { return std::unique_ptr<Guard>(new Guard{key}); }
    };
    static Acquire acquire(const QString& path) { return Acquire{QFileInfo(path).absoluteFilePath()}; }

private:
    static QSet<QString>& held()
    {
        static QSet<QString> keys;
        return keys;
    }
    static std::map<QString, std::deque<std::function<void()>>>& waiting()
    {
        static std::map<QString, std::deque<std::function<void()>>> queues;
        return queues;
    }
    static void release(const QString& key)
    {
        auto it = waiting().find(key);
        if (it == waiting().end() || it->second.empty()) {
            if (it != waiting().end())
                waiting().erase(it);
            held().remove(key);
            return;
        }
        std::function<void()> next = std::move(it->second.front());
        it->second.pop_front();
        runOnMain(std::move(next));
    }
};

bool allFinite(const nlohmann::json& value)
{
    if (value.is_number_float())
        return std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto& item : value)
            if (!allFinite(item))
                return false;
    }
    return true;
}

nlohmann::json clipObject(const EditIntent::Clip& clip)
{
    nlohmann::json object{{"id", clip.id.toString(QUuid::WithoutBraces).toUpper().toStdString()},
                          {"source_start", clip.sourceStart},
                          {"source_end", clip.sourceEnd}};
    if (clip.muted)
        object["muted"] = true;
    if (std::abs(clip.volume - 1.0) > 0.0001)
        object["volume"] = clip.volume;
    return object;
}

} // namespace

// ---- Companion files ----------------------------------------------------------------------------

QString RecordingExportService::editSourceURL(const QString& compositePath)
{
    // One that does not open holds nothing to edit from (RecordingEditorOpening::editSourceURL).
    const QString raw = plainStem(compositePath) + QStringLiteral(".raw.mp4");
    return QFileInfo(raw).isFile() && !MediaFileProbe::unreadable(raw) ? raw : compositePath;
}

std::optional<QString> RecordingExportService::thumbnailSourceURL(const QString& path)
{
    const QString stem = recordingStem(path);
    for (const char* suffix : {".screen-alpha.mov", ".screen-source.mp4", ".screen.mp4"})
        if (auto found = existing(stem + QLatin1String(suffix)))
            return found;
    return std::nullopt;
}

// ---- Effective intent ---------------------------------------------------------------------------

namespace {

// The track's mute or a clip's mute or volume: sound that copying a stretch of the recording
// cannot give.
bool soundEdited(const EditIntent& intent)
{
    return intent.mutedTrack || std::any_of(intent.clips.begin(), intent.clips.end(), [](const EditIntent::Clip& c) {
        return c.muted || std::abs(c.volume - 1.0) > 0.0001;
    });
}

} // namespace

EditIntent RecordingExportService::effectiveIntent(const ExportRequest& request, double rawDuration)
{
    // The editor's clips are baked as it gave them, a lone one included.
    if (!request.edit.intent.clips.empty())
        return request.edit.intent;
    EditIntent intent;
    EditIntent::Clip clip;
    clip.id = QUuid::createUuid();
    const double start = std::isnan(request.trimStart) ? 0.0 : request.trimStart;
    clip.sourceStart = std::max(0.0, std::min(start, rawDuration));
    clip.sourceEnd = std::max(clip.sourceStart, std::min(request.trimEnd, rawDuration));
    intent.clips.push_back(clip);
    return intent;
}

EditIntent RecordingExportService::frameAligned(EditIntent intent, double frameRate, double duration)
{
    // Only a plain rate: a file that names none (or an absurd one) keeps its edges.
    if (!std::isfinite(frameRate) || frameRate < 1 || frameRate > 1000 || !std::isfinite(duration) || duration <= 0)
        return intent;
    const double frame = 1.0 / frameRate;
    // Both edges go back to the start of the frame on screen there: a clip starts with the frame
    // the editor showed at its cut, and the clip before a split ends where the next one starts, so
    // no frame (nor its sound) is baked twice and a cut loses less than a frame. An end within the
    // last frame or past it stays: only sound can follow the picture there.
    auto onFrame = [&](double t) { return std::floor(t * frameRate + 1e-6 * frameRate) * frame; };
    auto start = [&](double t) {
        if (!std::isfinite(t) || t <= 0)
            return t;
        return onFrame(t);
    };
    auto end = [&](double t) {
        if (!std::isfinite(t) || t <= 0)
            return t;
        const double next = std::ceil(t * frameRate - 1e-6 * frameRate) * frame;
        return next > duration + 1e-6 ? t : onFrame(t);
    };
    for (EditIntent::Clip& c : intent.clips) {
        const double e = end(c.sourceEnd);
        c.sourceStart = std::min(start(c.sourceStart), e);
        c.sourceEnd = e;
    }
    return intent;
}

std::optional<nlohmann::json> RecordingExportService::layoutTimings(const ExportRequest& request,
                                                                    const std::optional<nlohmann::json>& events)
{
    if (!pictureEdits(request.edit).layoutsEdited)
        return std::nullopt;
    LayoutTimelineContext context;
    context.outputSize = SizeD{request.outputResolution.width(), request.outputResolution.height()};
    context.contentPlacement = request.contentPlacement;
    if (events) {
        context.pipRegion = RecordingEventLog::readCameraOverlayFacts(*events);
        const auto type = events->find("content_type");
        context.isWindowRecording = type != events->end() && type->is_string()
            && (type->get<std::string>() == "window" || type->get<std::string>() == "application");
    }
    return EditorLayoutSegment::layoutTimingsJSON(request.edit.layoutSegments, context);
}

// ---- Composing an edit again ---------------------------------------------------------------------

MultiTrackCompositionBuilder::Request RecordingExportService::compositionRequest(const AppliedEdit& edit,
                                                                                 const CompositionSources& sources)
{
    MultiTrackCompositionBuilder::Request request;
    request.compositePath = sources.compositePath;
    request.recordedCompositePath = editSourceURL(sources.compositePath);
    request.facts = sources.facts;
    request.intent = edit.intent;
    request.audioSourcePath = sources.audioSourcePath;
    request.parallelAudioSourcePath = sources.parallelAudioSourcePath;
    request.outputResolution = sources.outputResolution;
    if (pictureEdits(edit).layoutsEdited) {
        // The segments as the event log will hold them, so the picture is what a reopening shows.
        LayoutTimelineContext context;
        context.outputSize = sources.outputResolution.value_or(SizeD{});
        context.contentPlacement = sources.facts.contentPlacement;
        context.pipRegion = sources.facts.pipRegion;
        context.isWindowRecording = sources.facts.isWindowRecording();
        request.layoutSegments = EditorLayoutSegment::parseLayoutTimings(
            EditorLayoutSegment::layoutTimingsJSON(edit.layoutSegments, context));
    }
    request.stageBackground = edit.stageBackground;
    using Mode = MultiTrackCompositionBuilder::CursorMode;
    switch (sources.cursor.kind) {
    case CursorReplayResolution::Kind::ready: request.cursorMode = Mode::ready; break;
    case CursorReplayResolution::Kind::blocked: request.cursorMode = Mode::blocked; break;
    case CursorReplayResolution::Kind::ungated: request.cursorMode = Mode::ungated; break;
    }
    request.cursorReplay = sources.cursor.replay;
    request.cursorEffects = drawnCursorEffects(edit, sources.facts.appliedCursorEffects);
    return request;
}

std::optional<CursorEffects> RecordingExportService::drawnCursorEffects(const AppliedEdit& edit,
                                                                        const std::optional<CursorEffects>& applied)
{
    // Every bake starts from the unedited recording: cursor effects left as the last apply drew
    // them must be drawn again, or the next apply of anything else would drop them.
    return edit.cursorEdited ? std::optional<CursorEffects>(edit.cursorEffects) : applied;
}

// ---- Edit state in the event log ----------------------------------------------------------------

ExportResult<QByteArray> RecordingExportService::updateEventsEditState(
    const QByteArray& eventLog, const AppliedEdit& edit, double rawDuration,
    const std::optional<nlohmann::json>& layoutTimings)
{
    nlohmann::json object = nlohmann::json::parse(eventLog.constData(), eventLog.constData() + eventLog.size(),
                                                  nullptr, false);
    if (object.is_discarded())
        return RecordingExportError::exportFailed(QStringLiteral("The event log is not valid JSON"));
    if (!object.is_object())
        return eventLog;

    object["recording_duration"] = rawDuration;
    object["audio_enhanced"] = edit.enhanceAudio;
    // An edited cursor is written even when it is the default: without the key the recording is
    // read as drawn when it was recorded, which for a recording made without click highlights
    // differs from the default.
    if (const std::optional<CursorEffects> cursorEffects = edit.cursorOverride())
        object["cursor_effects"] = cursorEffects->toJSON();
    if (edit.backgroundEdited) {
        // A background that cannot be written keeps the one stored.
        if (const auto json = edit.stageBackground.toJson(); json && allFinite(*json))
            object["stage_background"] = *json;
    }
    if (layoutTimings)
        object["layout_timings"] = *layoutTimings;
    nlohmann::json zooms = nlohmann::json::array();
    for (const ZoomKeyframe& keyframe : edit.zoomKeyframes)
        zooms.push_back(RecordingEventLog::zoomTimingObject(keyframe));
    object["zoom_timings"] = std::move(zooms);

    const std::vector<EditIntent::Clip>& clips = edit.intent.clips;
    const bool mutedTrack = edit.intent.mutedTrack;
    if (edit.intent.isIdentity(rawDuration)) {
        object.erase("edit_intent");
        object.erase("trim_start");
        object.erase("trim_end");
    } else {
        nlohmann::json list = nlohmann::json::array();
        for (const EditIntent::Clip& clip : clips)
            list.push_back(clipObject(clip));
        object["edit_intent"] = {{"clips", std::move(list)}, {"muted_track", mutedTrack}};
        const bool plain = std::all_of(clips.begin(), clips.end(), [](const EditIntent::Clip& c) {
            return !c.muted && std::abs(c.volume - 1.0) <= 0.0001;
        });
        if (plain && clips.size() == 1 && !mutedTrack) {
            object["trim_start"] = clips.front().sourceStart;
            object["trim_end"] = clips.front().sourceEnd;
        } else {
            object.erase("trim_start");
            object.erase("trim_end");
        }
    }
    if (!object.contains("version"))
        object["version"] = 3;
    // JSON has no such numbers: written, they would come back as null.
    if (!allFinite(object))
        return RecordingExportError::exportFailed(QStringLiteral("The edit holds a number that is not finite"));
    return RecordingEventLog::serialize(object);
}

std::optional<CursorEffects> RecordingExportService::readCursorEffects(const nlohmann::json& events)
{
    if (!events.is_object())
        return std::nullopt;
    const auto it = events.find("cursor_effects");
    if (it == events.end())
        return std::nullopt;
    return CursorEffects::fromJSON(*it);
}

// ---- Export run ---------------------------------------------------------------------------------

RecordingExportService::ExportSession RecordingExportService::passthroughSession(
    QString source, std::optional<std::pair<double, double>> range, std::optional<QString> audioSource)
{
    // Made when started: the output path is the run's to choose.
    auto holder = std::make_shared<std::shared_ptr<PassthroughExportSession>>();
    ExportSession session;
    session.start = [holder, source, range, audioSource](QString output, std::function<void(SessionOutcome)> done) {
        // A source that opens but holds no picture has nothing to copy the picture from. (A pipe
        // is read once, by the session.)
        if (const std::optional<MediaAssetProbe> probe =
                QFileInfo(source).isFile() ? MediaAssetProbe::probe(source) : std::nullopt;
            probe && probe->videoTracks().empty()) {
            const QString why = QStringLiteral("No video track in ") + QFileInfo(source).fileName();
            QTimer::singleShot(0, [done, why] { done({SessionOutcome::Status::failed, why}); });
            return;
        }
        *holder = std::make_shared<PassthroughExportSession>(source, output, /*moovFirst=*/true);
        if (range)
            (*holder)->setTimeRange(range->first, range->second);
        if (audioSource)
            (*holder)->setAudioSource(*audioSource);
        (*holder)->start([done = std::move(done)](PassthroughExportSession::Outcome outcome) {
            using Status = PassthroughExportSession::Status;
            switch (outcome.status) {
            case Status::completed:
                done({SessionOutcome::Status::completed, {}});
                break;
            case Status::cancelled:
                done({SessionOutcome::Status::cancelled, {}});
                break;
            case Status::unsupported:
                done({SessionOutcome::Status::failed, QStringLiteral("Passthrough composition incompatible with mp4 output")});
                break;
            case Status::noSession:
                done({SessionOutcome::Status::failed, QStringLiteral("Could not create export session")});
                break;
            case Status::videoTrackRefused:
                done({SessionOutcome::Status::failed, QStringLiteral("Could not create composition video track")});
                break;
            case Status::failed:
                done({SessionOutcome::Status::failed, outcome.error});
                break;
            }
        });
    };
    session.progress = [holder] { return *holder ? (*holder)->progress() : 0.f; };
    session.cancel = [holder] {
        if (*holder)
            (*holder)->cancelExport();
    };
    return session;
}

bool RecordingExportService::isUnfinishedApplyFileName(const QString& fileName)
{
    // The bake's output while the media writer writes it (".<uuid>.bake.mp4.partial", and
    // "<UUID>.mp4.partial" as earlier versions named it) and once it is whole but not yet renamed
    // over its recording (".<uuid>.bake.mp4"), the staged event log (".<uuid>.events.json") and a
    // copy on its way to its name (".<uuid>.copy"). A bare "<UUID>.mp4", as earlier versions left a
    // finished bake, is not one: that name alone does not say the file is a bake's.
    static const QRegularExpression names(
        QStringLiteral("^(?:%1\\.mp4\\.partial|\\.%1\\.bake\\.mp4(?:\\.partial)?|\\.%1\\.events\\.json|\\.%1\\.copy)$")
                                              .arg(QStringLiteral("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-"
                                                                  "[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")));
    return names.match(fileName).hasMatch();
}

namespace {

const QString applyNoteSuffix = QStringLiteral(".apply.json");
const QString stagedEventsSuffix = QStringLiteral(".events.json");

// The note beside a staged event log: the same UUID.
QString applyNoteFor(const QString& stagedEvents)
{
    return stagedEvents.chopped(stagedEventsSuffix.size()) + applyNoteSuffix;
}

// Writes the note for an apply of `composite` whose log is staged at `staged`; empty on success.
QString writeApplyNote(const QString& composite, const QString& events, const QString& staged)
{
    struct stat st{};
    if (::stat(QFile::encodeName(composite).constData(), &st) != 0)
        return errnoText(errno);
    const nlohmann::json note{{"recording", QFileInfo(composite).fileName().toStdString()},
                              {"events", QFileInfo(events).fileName().toStdString()},
                              {"device", quint64(st.st_dev)},
                              {"inode", quint64(st.st_ino)}};
    QString why;
    if (!StateFile::writeWhole(applyNoteFor(staged), QByteArray::fromStdString(note.dump()), &why))
        return why;
    return {};
}

} // namespace

bool RecordingExportService::isApplyNoteFileName(const QString& fileName)
{
    static const QRegularExpression names(
        QStringLiteral("^\\.[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\\.apply\\.json$"));
    return names.match(fileName).hasMatch();
}

std::optional<RecordingExportService::ApplyNote> RecordingExportService::readApplyNote(const QString& path)
{
    const QFileInfo info(path);
    if (!isApplyNoteFileName(info.fileName()) || info.isSymLink() || !info.isFile())
        return std::nullopt;
    const StateFile::Result read = StateFile::read(path, 64 * 1024);
    if (read.status != StateFile::Status::read)
        return std::nullopt;
    const auto object = nlohmann::json::parse(read.bytes.toStdString(), nullptr, false);
    if (!object.is_object())
        return std::nullopt;
    const auto name = [&](const char* key) -> QString {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_string())
            return {};
        const QString text = QString::fromStdString(it->get<std::string>());
        // A plain name of this folder, never a path elsewhere.
        if (text.isEmpty() || text.contains(QLatin1Char('/')) || text.startsWith(QLatin1Char('.')))
            return {};
        return text;
    };
    const auto number = [&](const char* key) -> std::optional<quint64> {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_number_unsigned())
            return std::nullopt;
        return it->get<quint64>();
    };
    const QString recording = name("recording"), events = name("events");
    const auto device = number("device"), inode = number("inode");
    if (!recording.endsWith(QLatin1String(".mp4")) || !events.endsWith(stagedEventsSuffix) || !device || !inode)
        return std::nullopt;
    const QString folder = info.absolutePath() + QLatin1Char('/');
    ApplyNote note;
    note.recording = folder + recording;
    note.events = folder + events;
    note.staged = path.chopped(applyNoteSuffix.size()) + stagedEventsSuffix;
    note.device = *device;
    note.inode = *inode;
    return note;
}

QString RecordingExportService::incompleteOutput(const QString& output, const std::optional<ExpectedOutput>& expected)
{
    const auto facts = MediaFileProbe::facts(output);
    if (!facts || !facts->videoSize)
        return QStringLiteral("The exported file holds no picture");
    const MediaFileProbe::PlayThrough played = MediaFileProbe::playThrough(output);
    if (!played.opened || !(played.reached > 0))
        return QStringLiteral("The exported file holds no picture");
    if (played.failures > 0)
        return QStringLiteral("The exported file does not play to its end");
    if (!expected)
        return {};
    // The edit is as long as the recording's longest track, and a recording's sound outlasts its
    // last frame by the encoder's padding (a frame or two): the picture is held to the edit's
    // length within that, which a render cut short or without pictures is far outside.
    const double frame = facts->frameRate > 0 ? 1.0 / facts->frameRate : 1.0 / 30;
    const double tolerance = std::max(1.5 * frame, 0.25);
    if (facts->videoEnd + tolerance < expected->duration || played.reached + tolerance < expected->duration)
        return QStringLiteral("The exported file's picture ends at %1 s of %2 s")
            .arg(std::min(facts->videoEnd, played.reached), 0, 'f', 2)
            .arg(expected->duration, 0, 'f', 2);
    if (expected->audio && !(facts->audioEnd > 0))
        return QStringLiteral("The exported file holds no sound");
    return {};
}

QCoro::Task<ExportResult<Done>> RecordingExportService::exportRun(ExportSession session, QString destination,
                                                                  ProgressCallback onProgress,
                                                                  CancelReadyCallback onCancelReady,
                                                                  Replacement replacement,
                                                                  std::shared_ptr<ExportClock> clock,
                                                                  BeforeReplace beforeReplace)
{
    // Hidden, and named so the launch sweep knows it: a bake finished whole but killed before its
    // rename is the edit of a recording no name says, and must not stay as unlisted media.
    const QString temp = besideName(destination, QStringLiteral(".bake.mp4"));
    auto stalled = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<ExportProgressWatch> watch;
    AwaitCallback<SessionOutcome> running([&](std::function<void(SessionOutcome)> done) {
        session.start(temp, std::move(done));
        if (onCancelReady)
            onCancelReady([cancel = session.cancel] { cancel(); });
        watch = ExportProgressWatch::start(stallThreshold, {session.progress, session.cancel}, onProgress, stalled,
                                           clock);
    });
    const SessionOutcome outcome = co_await std::move(running);
    co_await ResumeOnMain();
    const bool wasStalled = stalled->load();
    watch->cancel();
    if (outcome.status != SessionOutcome::Status::completed) {
        QFile::remove(temp);
        if (wasStalled)
            co_return RecordingExportError::exportFailed(RecordingExportError::exportStalled().text());
        if (outcome.status == SessionOutcome::Status::cancelled)
            co_return RecordingExportError::exportCancelled();
        co_return RecordingExportError::exportFailed(outcome.error);
    }
    // A session can report completion over a file that holds less than it was to write (a
    // composition whose pictures never came): such a file never takes the recording's place.
    {
        auto checking = onWorker([temp, expected = session.expected ? session.expected() : std::nullopt] {
            return incompleteOutput(temp, expected);
        });
        const QString why = co_await std::move(checking);
        if (!why.isEmpty()) {
            QFile::remove(temp);
            co_return RecordingExportError::exportFailed(why);
        }
    }
    // One rename in the same folder replaces the destination: there is no moment without it.
    // A destination that must be replaced but has gone fails as its removal would: the file
    // system's own words.
    if (replacement == Replacement::alwaysRemove && !QFileInfo::exists(destination)) {
        QFile::remove(temp);
        co_return RecordingExportError::exportFailed(errnoText(ENOENT));
    }
    if (beforeReplace) {
        if (const QString why = beforeReplace(); !why.isEmpty()) {
            QFile::remove(temp);
            co_return RecordingExportError::exportFailed(why);
        }
    }
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(destination).constData()) != 0) {
        const int error = errno;
        QFile::remove(temp);
        co_return RecordingExportError::exportFailed(errnoText(error));
    }
    co_return Done{};
}

// ---- Trim export --------------------------------------------------------------------------------

QCoro::Task<ExportResult<Done>> RecordingExportService::trimExport(QString source, QString destination,
                                                                   ProgressCallback onProgress,
                                                                   CancelReadyCallback onCancelReady, double start,
                                                                   double end, std::shared_ptr<ExportClock> clock,
                                                                   BeforeReplace beforeReplace)
{
    if (!(end > start))
        co_return RecordingExportError::invalidTimeRange();
    auto probing = onWorker([source] { return loadDuration(source); });
    const std::optional<double> duration = co_await std::move(probing);
    if (!duration)
        co_return RecordingExportError::exportFailed(
            QStringLiteral("Cannot read %1").arg(QFileInfo(source).fileName()));
    const bool whole = start < 0.01 && end >= *duration - 0.01;
    const bool sameFile = QFileInfo(source).absoluteFilePath() == QFileInfo(destination).absoluteFilePath();
    if (whole && sameFile)
        co_return Done{};
    if (whole) {
        if (beforeReplace) {
            if (const QString why = beforeReplace(); !why.isEmpty())
                co_return RecordingExportError::exportFailed(why);
        }
        auto copying = onWorker([source, destination] { return copyReplacing(source, destination); });
        const QString error = co_await std::move(copying);
        if (!error.isEmpty())
            co_return RecordingExportError::exportFailed(error);
        co_return Done{};
    }
    auto running = exportRun(passthroughSession(source, std::make_pair(std::max(0.0, start), end)), destination,
                             std::move(onProgress), std::move(onCancelReady), Replacement::removeIfPresent,
                             std::move(clock), std::move(beforeReplace));
    ExportResult<Done> result = co_await std::move(running);
    co_return result;
}

// ---- Applying an edit ---------------------------------------------------------------------------

RecordingExportService::PictureEdits RecordingExportService::pictureEdits(const AppliedEdit& edit)
{
    PictureEdits edits;
    edits.zooms = !edit.zoomKeyframes.empty();
    // A list handed over counts, even an empty one: the picture is composed again.
    edits.layoutsEdited = edit.layoutsEdited;
    edits.backgroundEdited = edit.backgroundEdited;
    // Edited means unlike the recording's own cursor; the defaults are such an edit on a
    // recording made without click highlights.
    edits.cursorEdited = edit.cursorEdited;
    return edits;
}

bool RecordingExportService::writesByStreamCopy(const EditIntent& intent, const PictureEdits& edits)
{
    return intent.clips.size() == 1 && !soundEdited(intent) && !edits.zooms && !edits.layoutsEdited
        && !edits.backgroundEdited && !edits.cursorEdited && !edits.keptEdit;
}

QCoro::Task<ExportResult<Done>> RecordingExportService::exportRecording(ExportRequest request)
{
    auto exporting = exportRecording(std::move(request), ExportClock::system());
    ExportResult<Done> result = co_await std::move(exporting);
    co_return result;
}

namespace {

// What an apply does, decided before anything changes: whether it bakes and how, and the event
// log's new bytes, already staged beside the log when there is a bake to wait for.
struct ApplyPlan {
    bool hasEdits = false;
    bool passthroughEligible = false;
    std::optional<QString> audioSource;
    std::optional<QByteArray> newEvents;
    QString stagedEvents;  // empty: nothing staged
};

// The request's clips are already the ones to bake (effectiveIntent).
ExportResult<ApplyPlan> planApply(const RecordingExportService::ExportRequest& request, double rawDuration)
{
    ApplyPlan plan;
    std::optional<nlohmann::json> events;
    if (request.eventsURL)
        events = RecordingEventLog::readFileObject(*request.eventsURL);

    const AppliedEdit& edit = request.edit;
    // A clip may reach past the recording's end, but one that starts there holds none of it, and
    // nothing of the recording is to take the recording's place.
    for (const EditIntent::Clip& clip : edit.intent.clips)
        if (!(clip.sourceEnd > clip.sourceStart) || !(clip.sourceStart < rawDuration))
            return RecordingExportError::invalidTimeRange();

    bool enhancedBefore = false;
    if (events) {
        const auto it = events->find("audio_enhanced");
        enhancedBefore = it != events->end() && it->is_boolean() && it->get<bool>();
    }
    const bool enhancementChanged = edit.enhanceAudio != enhancedBefore;
    const std::optional<nlohmann::json> layoutTimings = RecordingExportService::layoutTimings(request, events);
    RecordingExportService::PictureEdits picture = RecordingExportService::pictureEdits(edit);
    // Layouts, a background or cursor effects baked by an earlier apply and kept as they are still
    // need the re-render: the bake starts from the unedited recording.
    picture.keptEdit = events && RecordingEventLog::editStateDiffersFromRecording(*events);
    plan.hasEdits = picture.zooms || picture.layoutsEdited || picture.backgroundEdited || picture.cursorEdited
        || picture.keptEdit || !edit.intent.isIdentity(rawDuration) || enhancementChanged;
    plan.passthroughEligible = RecordingExportService::writesByStreamCopy(edit.intent, picture);

    // The event log's new edit state is made, and found writable, before anything changes: a
    // failure after the bake would report an export whose composite has already been replaced.
    if (request.eventsURL && QFileInfo(*request.eventsURL).isFile()) {
        // A log too large to read is refused whole, as the editor said when it opened: reading
        // and rewriting it would stall the apply for minutes and gigabytes.
        if (const qint64 size = QFileInfo(*request.eventsURL).size(); size > RecordingEventLog::maxFileBytes)
            return RecordingExportError::exportFailed(
                QStringLiteral("The event log is too large to read (%1, more than %2)")
                    .arg(byteSizeText(size), byteSizeText(RecordingEventLog::maxFileBytes)));
        QFile log(*request.eventsURL);
        if (!log.open(QIODevice::ReadOnly))
            return RecordingExportError::exportFailed(log.errorString());
        QByteArray current = log.readAll();
        // With a bake the recording's own layouts, background and zooms are kept aside for a
        // restore; without one the composite is the recording again, and so is its log.
        nlohmann::json parsed = nlohmann::json::parse(current.constData(), current.constData() + current.size(),
                                                      nullptr, false);
        if (parsed.is_object()) {
            if (plan.hasEdits)
                RecordingEventLog::keepRecordedEditState(parsed);
            else
                RecordingEventLog::restoreRecordedEditState(parsed);
            current = RecordingEventLog::serialize(parsed);
        }
        // Zooms, an edited background and edited layouts each make the apply one with edits: an
        // apply without them writes none of them.
        auto rewritten = RecordingExportService::updateEventsEditState(current, edit, rawDuration, layoutTimings);
        if (!rewritten)
            return rewritten.error();
        plan.newEvents = rewritten.value();
    }
    if (!plan.hasEdits)
        return plan;

    if (edit.enhanceAudio) {
        if (!request.enhancedAudioURL || !QFileInfo(*request.enhancedAudioURL).isFile())
            return RecordingExportError::exportFailed(QStringLiteral("Enhanced audio sidecar missing"));
        plan.audioSource = request.enhancedAudioURL;
    }
    // Staged beside the log now, renamed into place once the bake has succeeded.
    if (plan.newEvents) {
        plan.stagedEvents = besideName(*request.eventsURL, stagedEventsSuffix);
        QFile staged(plan.stagedEvents);
        if (!staged.open(QIODevice::WriteOnly) || staged.write(*plan.newEvents) != plan.newEvents->size()
            || !staged.flush()) {
            const QString why = staged.errorString();
            staged.close();
            QFile::remove(plan.stagedEvents);
            return RecordingExportError::exportFailed(why);
        }
        staged.close();
        // Without the note a kill between the bake's rename and the log's would leave the bake
        // described by the log of the recording before it: nothing is baked without one.
        if (const QString why = writeApplyNote(request.compositeURL, *request.eventsURL, plan.stagedEvents);
            !why.isEmpty()) {
            QFile::remove(plan.stagedEvents);
            return RecordingExportError::exportFailed(why);
        }
    }
    return plan;
}

} // namespace

QCoro::Task<ExportResult<Done>> RecordingExportService::exportRecording(ExportRequest request,
                                                                        std::shared_ptr<ExportClock> clock)
{
    auto locking = RecordingExportLock::acquire(request.compositeURL);
    const auto lock = co_await std::move(locking);
    const QString composite = request.compositeURL;

    // The unedited recording: kept as raw from the first bake on, and every bake starts from it.
    const QString raw = plainStem(composite) + QStringLiteral(".raw.mp4");
    const bool rawExisted = QFileInfo(raw).isFile();
    QString source = composite;
    if (rawExisted)
        source = raw;
    auto probing = onWorker([source] { return loadTiming(source); });
    const std::optional<std::pair<double, double>> timing = co_await std::move(probing);
    if (!timing)
        co_return RecordingExportError::exportFailed(QStringLiteral("Cannot read %1").arg(QFileInfo(source).fileName()));
    const std::optional<double> duration = timing->first;

    // From here on the request's clips are the ones baked and written to the event log.
    request.edit.intent = frameAligned(effectiveIntent(request, *duration), timing->second, *duration);
    const ExportResult<ApplyPlan> plan = planApply(request, *duration);
    if (!plan)
        co_return plan.error();

    if (!plan->hasEdits) {
        // After an earlier bake the composite is that bake: the unedited recording comes back
        // from raw, or the log would describe the whole recording beside a cut composite.
        if (rawExisted) {
            auto restoring = trimExport(raw, composite, nullptr, nullptr, 0, *duration, clock);
            const ExportResult<Done> restored = co_await std::move(restoring);
            if (!restored)
                co_return restored.error();
        }
        QString why;
        if (plan->newEvents && !StateFile::writeWhole(*request.eventsURL, *plan->newEvents, &why))
            co_return RecordingExportError::exportFailed(why);
        co_return Done{};
    }

    // The event log keeps the clips as the editor gave them; the bake holds each to the recording's
    // end, where its media stops: a clip reaching past it would otherwise have the render run on
    // for as long as the clip says.
    for (EditIntent::Clip& c : request.edit.intent.clips)
        c.sourceEnd = std::min(c.sourceEnd, *duration);

    // The unedited recording is kept as raw only when the first bake takes its place: until then
    // the composite is the unedited recording, and a bake cut short (a cancel, a quit, a kill)
    // leaves no second copy of it. A second name for the same file costs nothing and the bake's
    // rename leaves raw the only one; a file system without links gets a copy.
    BeforeReplace keepUnedited;
    if (!rawExisted)
        keepUnedited = [composite, raw] { return keepAsRaw(composite, raw); };

    ExportResult<Done> baked = RecordingExportError::exportFailed(QString());
    bool rendered = false;
    if (plan->passthroughEligible && !plan->audioSource) {
        const EditIntent::Clip only = request.edit.intent.clips.front();
        auto trimming = trimExport(source, composite, request.onProgress, request.onCancelReady, only.sourceStart,
                                   only.sourceEnd, clock, keepUnedited);
        baked = co_await std::move(trimming);
        rendered = true;
    } else if (plan->passthroughEligible) {
        // A trim with the enhanced speech: the picture copied as it is, the audio taken from the
        // enhanced file over the same times. Anything but a cancel falls back to the re-render.
        const EditIntent::Clip only = request.edit.intent.clips.front();
        const double end = std::min(only.sourceEnd, *duration);
        if (end > only.sourceStart) {
            auto copying = exportRun(passthroughSession(source, std::make_pair(only.sourceStart, end), plan->audioSource),
                                     composite, request.onProgress, request.onCancelReady, Replacement::removeIfPresent,
                                     clock, keepUnedited);
            baked = co_await std::move(copying);
            rendered = baked.ok() || baked.error().kind == RecordingExportError::Kind::exportCancelled;
        }
    }
    if (!rendered) {
        std::optional<nlohmann::json> events;
        if (request.eventsURL)
            events = RecordingEventLog::readFileObject(*request.eventsURL);
        const CursorReplayResolution cursor = resolveCursorReplay(events ? *events : nlohmann::json(), composite);
        auto rendering = exportCompositeWithZoom(request, source, plan->audioSource.value_or(source), events, cursor,
                                                 clock, keepUnedited);
        baked = co_await std::move(rendering);
    }
    if (!baked) {
        if (!plan->stagedEvents.isEmpty()) {
            QFile::remove(plan->stagedEvents);
            QFile::remove(applyNoteFor(plan->stagedEvents));
        }
        // The composite is as it was: the copy kept for this bake would mark it as edited.
        if (!rawExisted)
            QFile::remove(raw);
        co_return baked.error();
    }
    if (!plan->stagedEvents.isEmpty()
        && std::rename(QFile::encodeName(plan->stagedEvents).constData(),
                       QFile::encodeName(*request.eventsURL).constData())
            != 0) {
        // The composite is baked but the log still describes the earlier edit: the editor would
        // reopen the recording with the wrong clips and zooms, so the apply has failed.
        const QString why = errnoText(errno);
        QFile::remove(plan->stagedEvents);
        // The note would have the next launch finish with the staged log, which is gone.
        QFile::remove(applyNoteFor(plan->stagedEvents));
        co_return RecordingExportError::exportFailed(
            QStringLiteral("The edit was baked, but its state could not be written to the event log (%1)").arg(why));
    }
    // The log is in (or was given up): the note goes last, so a kill before this line finds it.
    if (!plan->stagedEvents.isEmpty())
        QFile::remove(applyNoteFor(plan->stagedEvents));
    co_return Done{};
}

} // namespace orvel
