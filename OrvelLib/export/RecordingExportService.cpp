/*
 * Derives companion file names from a recording's path, copies a recording into a file with its
 * header first, and judges from the event log whether a re-render has to draw the cursor. The name
 * helpers build on plainStem, and the cursor checks use them to find the glyph and the alpha feed.
 * The remux is a coroutine that shares its session and stall flag with a progress watch. The
 * cursor and camera checks read files and change nothing.
 */
#include "export/RecordingExportService.h"

#include "cursor/CursorTrackPayload.h"
#include "cursor/CursorTrackTypes.h"
#include "cursor/RecordingEventLog.h"
#include "export/ExportProgressWatch.h"
#include "platform/AwaitCallback.h"
#include "platform/media/PassthroughExportSession.h"

#include <QFile>
#include <QFileInfo>

namespace orvel {

// ---- Companion file names ---------------------------------------------------------------------

QString RecordingExportService::plainStem(const QString& path)
{
    // Both searches give -1 when nothing is found, so the test below also covers a bare name. In
    // "a.b/clip" the dot (1) lies before the slash (3), so the folder's dot is not taken for an
    // extension.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot that starts the file name (".mp4") makes no extension.
    if (dot <= slash + 1)
        return path;
    return path.left(dot);
}

QString RecordingExportService::recordingStem(const QString& path)
{
    // "a.raw.mp4" becomes "a.raw", then "a"; "a.mp4" stops at "a". At most one ".raw" is taken
    // off, and the match is case-sensitive.
    const QString stem = plainStem(path);
    return stem.endsWith(QLatin1String(".raw")) ? plainStem(stem) : stem;
}

QString RecordingExportService::screenSourceURL(const QString& path)
{
    return recordingStem(path) + QStringLiteral(".screen-source.mp4");
}

QString RecordingExportService::cameraSourceURL(const QString& path)
{
    return recordingStem(path) + QStringLiteral(".camera-source.mp4");
}

// ---- Progressive remux ------------------------------------------------------------------------

QCoro::Task<ExportResult<QString>> RecordingExportService::remuxToProgressive(QString path)
{
    co_return co_await remuxToProgressive(std::move(path), ExportClock::system());
}

QCoro::Task<ExportResult<QString>> RecordingExportService::remuxToProgressive(QString path,
                                                                             std::shared_ptr<ExportClock> clock)
{
    const QString output = plainStem(path) + QStringLiteral(".progressive.mp4");
    const QFileInfo existing(output);
    // exists() follows links and is false for a dangling one, so isSymLink() is asked too.
    // Removing a link leaves its target alone.
    if (existing.exists() || existing.isSymLink()) {
        QFile stale(output);
        if (!stale.remove())
            co_return RecordingExportError::exportFailed(
                QStringLiteral("Could not remove %1: %2").arg(existing.fileName(), stale.errorString()));
    }

    using Status = PassthroughExportSession::Status;
    // Shared, because the watch's progress and cancel callbacks hold the session as well as this
    // coroutine.
    auto session = std::make_shared<PassthroughExportSession>(path, output, /*moovFirst=*/true);
    auto stalled = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<ExportProgressWatch> watch;
    // The export runs on its own thread: only the watch ends it, never the caller going away.
    const PassthroughExportSession::Outcome outcome = co_await AwaitCallback<PassthroughExportSession::Outcome>(
        [&](std::function<void(PassthroughExportSession::Outcome)> done) {
            session->start(std::move(done));
            watch = ExportProgressWatch::start(
                stallThreshold,
                {[session] { return session->progress(); }, [session] { session->cancelExport(); }},
                nullptr, stalled, clock);
        });
    // Tells a cancel made by the watch from any other; the session's status alone would show both
    // as cancelled.
    const bool wasStalled = stalled->load();
    watch->cancel();
    // Completion wins over the stall flag: a session that finished despite a late stall still
    // returns its file.
    if (outcome.status == Status::completed)
        co_return output;

    // Every outcome below is a failure, so whatever was partly written goes first.
    QFile::remove(output);
    if (wasStalled)
        co_return RecordingExportError::exportFailed(RecordingExportError::exportStalled().text());
    switch (outcome.status) {
    case Status::cancelled:
        co_return RecordingExportError::exportCancelled();
    case Status::unsupported:
    case Status::noSession:
    case Status::videoTrackRefused:
        co_return RecordingExportError::exportFailed(QStringLiteral("Could not create export session for remux"));
    default:
        co_return RecordingExportError::exportFailed(outcome.error);
    }
}

// ---- Cursor replay ----------------------------------------------------------------------------

RecordingExportService::CursorReplayResolution RecordingExportService::resolveCursorReplay(const nlohmann::json& events,
                                                                                           const QString& compositePath)
{
    using Kind = CursorReplayResolution::Kind;
    if (!events.is_object())
        return {Kind::ungated, std::nullopt};
    // A missing "cursor_polish" is passed on as JSON null, so absent and unusable entries take the
    // same path.
    const auto polish = CursorPolishState::fromJSONObject(events.contains("cursor_polish") ? events["cursor_polish"]
                                                                                          : nlohmann::json());
    if (!polish || !polish->applied)
        return {Kind::ungated, std::nullopt};
    // From here the order decides the answer: without segments there is nothing to replay
    // (ungated), but once there are some, a missing track or glyph means blocked.
    auto segments = CursorFreeSegment::listFromJSONObject(events);
    if (segments.empty())
        return {Kind::ungated, std::nullopt};
    auto track = events.contains("cursor_track") ? CursorTrackPayload::fromJSONObject(events["cursor_track"])
                                                 : std::nullopt;
    if (!track)
        return {Kind::blocked, std::nullopt};
    // Built with plainStem, so a ".raw" in the given path stays in the glyph's name; callers pass
    // the composite's path.
    const QString glyph = plainStem(compositePath) + QStringLiteral(".cursor-glyph.png");
    if (!QFileInfo(glyph).isFile())
        return {Kind::blocked, std::nullopt};
    return {Kind::ready, CursorReplay{std::move(*track), std::move(segments), glyph, polish->size}};
}

bool RecordingExportService::isCursorReplayUngated(const QString& compositePath, const std::optional<QString>& eventsPath)
{
    // Checked first, since an alpha feed settles the answer without reading the event log.
    if (QFileInfo::exists(recordingStem(compositePath) + QStringLiteral(".screen-alpha.mov")))
        return false;
    if (!eventsPath)
        return false;
    const auto events = RecordingEventLog::readFileObject(*eventsPath);
    if (!events)
        return false;
    const auto it = events->find("content_type");
    // A missing or non-string "content_type" counts as "display".
    const std::string contentType = it != events->end() && it->is_string() ? it->get<std::string>() : "display";
    if (contentType != "display")
        return false;
    // Both ready and blocked give false, as each means there is a cursor to draw.
    return resolveCursorReplay(*events, compositePath).kind == CursorReplayResolution::Kind::ungated;
}

bool RecordingExportService::hasCameraOverlay(const std::optional<QString>& eventsPath)
{
    if (!eventsPath)
        return false;
    const auto events = RecordingEventLog::readFileObject(*eventsPath);
    return events && RecordingEventLog::readCameraOverlayFacts(*events).has_value();
}

} // namespace orvel
