// The hand-off after a stop (transcription, review editor, auto-upload) and the actions on a
// finished recording (discard, apply edits, upload by hand, restore from the unedited copy).
#include "recording/RecordingManager.h"

#include "capture/RecordingInterruptionMarker.h"
#include "capture/StreamOutput.h"
#include "core/AppMessages.h"
#include "core/SettingsManager.h"
#include "cursor/RecordingEventLog.h"
#include "editor/RecordingEditorRules.h"
#include "export/RawRestorePlan.h"
#include "export/RecordingExportService.h"
#include "export/TranscriptSidecar.h"
#include "library/RecordingsManager.h"
#include "platform/AwaitCallback.h"
#include "platform/Logger.h"
#include "platform/MainThread.h"
#include "platform/PoolTask.h"
#include "platform/media/MediaFileProbe.h"
#include "recording/TranscriptionAttemptTracker.h"
#include "recording/UnfinishedApplySweep.h"
#include "service/StreamingUploadSession.h"
#include "service/TavimoAPIClient.h"
#include "service/TusUploadClient.h"
#include "telemetry/ProductionLog.h"
#include "telemetry/crash/CrashReporter.h"
#include "upload/UploadManager.h"
#include "service/UploadIntentMetadata.h"
#include "platform/StateFile.h"
#include "platform/SingleInstance.h"
#include "library/StorageManager.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QRegularExpression>
#include <QHash>
#include <QSet>
#include <QSysInfo>
#include <QUuid>

#include <qcoro/qcorotimer.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <coroutine>
#include <cstdio>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace orvel {

namespace {

constexpr std::chrono::seconds remoteMediaWaitLimit{30};
constexpr std::chrono::milliseconds remoteMediaPollInterval{250};


bool isFile(const QString& path) { return QFileInfo(path).isFile(); }


QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The running system's version as "<major>.<minor>.<patch>": the distribution's version, or the
// kernel's where the distribution gives none (rolling releases).
QString osVersionString()
{
    static const QRegularExpression leadingNumbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    for (const QString& candidate : {QSysInfo::productVersion(), QSysInfo::kernelVersion()}) {
        const auto match = leadingNumbers.match(candidate);
        if (!match.hasMatch())
            continue;
        QStringList parts;
        for (int i = 1; i <= 3; ++i)
            parts << (match.captured(i).isEmpty() ? QStringLiteral("0") : QString::number(match.captured(i).toLongLong()));
        return parts.join(QLatin1Char('.'));
    }
    return QStringLiteral("0.0.0");
}

// Writes "<stem>.transcript.json" beside the composite, whole or not at all.
void saveTranscript(const QString& compositeURL, const HandOffServices::Transcript& transcript)
{
    TranscriptSidecar sidecar;
    sidecar.provider = transcript.provider.toStdString();
    sidecar.osVersion = osVersionString().toStdString();
    sidecar.locale = transcript.localeIdentifier.toStdString();
    for (const auto& word : transcript.words)
        sidecar.words.push_back({word.text.toStdString(), word.startMs, word.endMs, word.confidence});
    sidecar.save(compositeURL);
}

// The locale of "<stem>.transcript.json" when the file reads as a transcript with words.
std::optional<QString> transcriptFileLocale(const QString& compositeURL)
{
    const auto sidecar = TranscriptSidecar::load(TranscriptSidecar::fileURL(compositeURL));
    if (!sidecar || sidecar->words.empty())
        return std::nullopt;
    return QString::fromStdString(sidecar->locale);
}

// The event log's edit keys as for an unedited recording of the given duration: the export's
// rewrite with the identity edit (one plain clip over the whole recording, no zoom, audio not
// enhanced, no cursor effects), then the recording's own layouts, background, zooms and cursor
// effects put back where an apply kept them aside. Other keys are kept. A top
// level that is not an object is passed through as it is.
std::optional<QByteArray> uneditedEventLog(const QByteArray& data, double duration, QString* error)
{
    auto object = nlohmann::json::parse(data.toStdString(), nullptr, false);
    if (object.is_discarded()) {
        *error = QStringLiteral("The event log is not valid JSON.");
        return std::nullopt;
    }
    if (!object.is_object())
        return data;
    object.erase("cursor_effects");
    AppliedEdit identity;
    EditIntent::Clip whole;
    whole.id = QUuid::createUuid();
    whole.sourceStart = 0;
    whole.sourceEnd = duration;
    identity.intent.clips = {whole};
    const ExportResult<QByteArray> rewritten =
        RecordingExportService::updateEventsEditState(RecordingEventLog::serialize(object), identity, duration, std::nullopt);
    if (!rewritten) {
        *error = rewritten.error().message;
        return std::nullopt;
    }
    // Put back after the rewrite, which leaves no zoom: the recording's own automatic zooms are
    // among what the apply kept aside.
    object = nlohmann::json::parse(rewritten.value().toStdString());
    RecordingEventLog::restoreRecordedEditState(object);
    return RecordingEventLog::serialize(object);
}

// Replaces to with from in one step; on failure *error says why.
bool replaceFile(const QString& from, const QString& to, QString* error)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *error = errnoText(errno);
    return false;
}

// A second name for an existing file, so that it can be put back after it was replaced: a hard
// link where the file system has them, a copy otherwise.
bool keepAside(const QString& path, const QString& aside, QString* error)
{
    if (::link(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0)
        return true;
    const int linkError = errno;
    if (QFile::copy(path, aside))
        return true;
    *error = errnoText(linkError);
    return false;
}

} // namespace

// MARK: transcription

namespace {

// Said once for each locale the program meets: every later recording would only repeat it.
void reportLocaleWithoutModel(const QString& locale)
{
    static QSet<QString> reported;
    if (reported.contains(locale))
        return;
    reported.insert(locale);
    const QString message
        = QStringLiteral("No speech model for the language of \"%1\": recordings are not transcribed").arg(locale);
    static const Logger log = makeLogger(QStringLiteral("Transcription"));
    log.notice(message);
    ProductionLog::shared().log(QStringLiteral("Transcription"), message);
}

} // namespace

RecordingManager::TranscriptionPlan RecordingManager::TranscriptionPlan::decide(
    bool enabled, bool includeMicrophone, bool micFileMissing, bool engineAvailable,
    const std::optional<QString>& supportedLocale)
{
    TranscriptionPlan plan;
    if (!enabled)
        plan.skipReason = SkipReason::disabled;
    else if (!includeMicrophone)
        plan.skipReason = SkipReason::noMicrophone;
    else if (micFileMissing)
        plan.skipReason = SkipReason::micFileMissing;
    else if (!engineAvailable)
        plan.skipReason = SkipReason::engineUnavailable;
    else if (!supportedLocale)
        plan.skipReason = SkipReason::localeUnsupported;
    else
        plan.localeIdentifier = QString(*supportedLocale).replace(QLatin1Char('-'), QLatin1Char('_'));
    return plan;
}

QString pendingTranscriptNote(const QString& compositeURL)
{
    return RecordingsManager::companionFileURL(compositeURL, QStringLiteral("transcript-pending.json"));
}

namespace {

void logTranscriptLost(const QString& compositeURL, const QString& why)
{
    const QString text = QStringLiteral("the transcript of %1 is lost: %2").arg(QFileInfo(compositeURL).fileName(), why);
    static const Logger log = makeLogger(QStringLiteral("Transcription"));
    log.warning(text);
    ProductionLog::shared().log(QStringLiteral("Transcription"), text);
}

QString skipText(RecordingManager::TranscriptionPlan::SkipReason reason)
{
    using Reason = RecordingManager::TranscriptionPlan::SkipReason;
    switch (reason) {
    case Reason::disabled: return QStringLiteral("transcription is off");
    case Reason::noMicrophone: return QStringLiteral("it was recorded without the microphone");
    case Reason::micFileMissing: return QStringLiteral("its microphone recording is missing");
    case Reason::engineUnavailable: return QStringLiteral("the speech recogniser is not available");
    case Reason::localeUnsupported: return QStringLiteral("there is no speech model for its language");
    default: break;
    }
    return QStringLiteral("it could not be transcribed");
}

} // namespace

QCoro::Task<> runTranscriptionAttempt(TranscriptionRequest request, HandOffServices services)
{
    const bool micFileMissing = !request.micAudioURL || !QFileInfo::exists(*request.micAudioURL);
    const bool engineAvailable = services.transcriberAvailable && services.transcribe && services.transcriberAvailable();
    std::optional<QString> supportedLocale;
    if (engineAvailable && services.supportedLocale)
        supportedLocale = services.supportedLocale(request.localeIdentifier);
    const auto plan = RecordingManager::TranscriptionPlan::decide(
        request.enabled, request.includeMicrophone, micFileMissing, engineAvailable, supportedLocale);
    if (plan.skipReason == RecordingManager::TranscriptionPlan::SkipReason::localeUnsupported)
        reportLocaleWithoutModel(request.localeIdentifier);

    const QString note = pendingTranscriptNote(request.compositeURL);
    if (!plan.localeIdentifier) {
        if (request.resumed)
            logTranscriptLost(request.compositeURL, skipText(plan.skipReason.value_or(
                                                        RecordingManager::TranscriptionPlan::SkipReason::disabled)));
        QFile::remove(note);
    } else {
        const ResumeOnMain backOnMain;
        const auto transcript = co_await services.transcribe(*request.micAudioURL, *plan.localeIdentifier);
        co_await backOnMain;
        if (!transcript && request.resumed)
            logTranscriptLost(request.compositeURL, QStringLiteral("the speech recogniser failed"));
        // The attempt has ended: nothing is left for a later launch to take up.
        QFile::remove(note);
        // A recording discarded while it was transcribed gets no transcript file.
        if (transcript && isFile(request.compositeURL)) {
            saveTranscript(request.compositeURL, *transcript);
            if (services.uploadQueue) {
                co_await services.uploadQueue->deliverTranscript(request.compositeURL);
                co_await backOnMain;
            }
        }
    }
    TranscriptionAttemptTracker::shared().runDeferredDeletion(request.compositeURL);
}

void RecordingManager::startTranscription(const QString& compositeURL, const std::optional<QString>& micAudioURL)
{
    TranscriptionRequest request;
    request.compositeURL = compositeURL;
    request.micAudioURL = micAudioURL;
    request.localeIdentifier = m_snapshot.transcriptionLocale;
    request.enabled = m_snapshot.transcriptionEnabled;
    request.includeMicrophone = m_snapshot.includeMicrophone;
    // Noted before anything can end the program: a kill while the recogniser runs leaves the note
    // for the next launch to take up.
    notePendingTranscription(compositeURL, micAudioURL);
    // Unsettled before the attempt starts, so a deletion asked for meanwhile waits for it.
    TranscriptionAttemptTracker::shared().unsettledStems.insert(TranscriptionAttemptTracker::stem(compositeURL));
    // The attempt runs as a task of its own from the next turn of the loop; it owns its frame.
    runOnMain([request = std::move(request), services = m_handOff] { (void)runTranscriptionAttempt(request, services); });
}

void RecordingManager::notePendingTranscription(const QString& compositeURL, const std::optional<QString>& micAudioURL)
{
    if (!m_snapshot.transcriptionEnabled || !m_snapshot.includeMicrophone || !micAudioURL
        || QFileInfo(*micAudioURL).absolutePath() != QFileInfo(compositeURL).absolutePath())
        return;
    const nlohmann::json pending{{"locale", m_snapshot.transcriptionLocale.toStdString()},
                                 {"microphone", QFileInfo(*micAudioURL).fileName().toStdString()}};
    QString why;
    if (!StateFile::writeWhole(pendingTranscriptNote(compositeURL), QByteArray::fromStdString(pending.dump()), &why))
        m_logger.warning(QStringLiteral("The transcription of %1 was not noted: %2").arg(compositeURL, why));
}

void RecordingManager::resumeInterruptedTranscriptions()
{
    resumeInterruptedTranscriptions(StorageManager::shared().foldersToSweep());
}

void RecordingManager::resumeInterruptedTranscriptions(const QStringList& recordingsFolders)
{
    if (!SingleInstance::holdsLock())
        return;
    static const QString suffix = QStringLiteral(".transcript-pending.json");
    for (const QString& canonical : StorageManager::distinctExistingFolders(recordingsFolders)) {
        // The names read raw: only a note is opened, never a recording's own file.
        QStringList notes;
        if (DIR* listing = ::opendir(QFile::encodeName(canonical).constData())) {
            while (const dirent* entry = ::readdir(listing)) {
                const QString name = QFile::decodeName(entry->d_name);
                if (name.endsWith(suffix) && !name.startsWith(QLatin1Char('.')))
                    notes << name;
            }
            ::closedir(listing);
        }
        notes.sort();
        for (const QString& name : notes) {
            const QString note = canonical + QLatin1Char('/') + name;
            const QString composite = note.chopped(suffix.size()) + QStringLiteral(".mp4");
            if (QFileInfo(note).isSymLink() || !QFileInfo(note).isFile())
                continue;
            // A recording deleted since, or transcribed after all: nothing to take up.
            if (!isFile(composite) || QFileInfo::exists(TranscriptSidecar::fileURL(composite))) {
                QFile::remove(note);
                continue;
            }
            const StateFile::Result read = StateFile::read(note, 64 * 1024);
            const auto object = read.status == StateFile::Status::read
                ? nlohmann::json::parse(read.bytes.toStdString(), nullptr, false)
                : nlohmann::json();
            const auto text = [&](const char* key) {
                return object.is_object() && object.contains(key) && object[key].is_string()
                    ? QString::fromStdString(object[key].get<std::string>())
                    : QString();
            };
            const QString microphone = text("microphone");
            if (microphone.isEmpty() || microphone.contains(QLatin1Char('/')) || microphone.startsWith(QLatin1Char('.'))) {
                logTranscriptLost(composite, QStringLiteral("its note names no microphone recording"));
                QFile::remove(note);
                continue;
            }
            TranscriptionRequest request;
            request.compositeURL = composite;
            request.micAudioURL = canonical + QLatin1Char('/') + microphone;
            request.localeIdentifier = text("locale");
            request.enabled = true;
            request.includeMicrophone = true;
            request.resumed = true;
            ProductionLog::shared().log(QStringLiteral("Transcription"),
                                        QStringLiteral("transcribing %1, which the last run ended before transcribing")
                                            .arg(QFileInfo(composite).fileName()));
            TranscriptionAttemptTracker::shared().unsettledStems.insert(TranscriptionAttemptTracker::stem(composite));
            runOnMain([request = std::move(request), services = m_handOff] { (void)runTranscriptionAttempt(request, services); });
        }
    }
}

// MARK: review editor

void RecordingManager::openReviewEditor(const QString& compositeURL, const std::optional<QString>& eventsURL,
                                        double duration)
{
    QMetaObject::invokeMethod(
        this,
        [this, compositeURL, eventsURL, duration] {
            if (!m_handOff.openEditor)
                return;
            QSizeF canvas(0, 0);
            if (const auto resolution = RecordingEventLog::readOutputResolution(eventsURL))
                canvas = QSizeF(resolution->width, resolution->height);

            QPointer<RecordingManager> weak(this);
            auto apply = makeEditorApply(compositeURL, eventsURL, canvas);
            auto discard = [weak, compositeURL] {
                if (weak)
                    weak->discardRecording(compositeURL);
            };
            m_handOff.openEditor(compositeURL, eventsURL, duration, canvas, HandOffServices::EditorStart{},
                                 std::move(apply), std::move(discard));
        },
        Qt::QueuedConnection);
}

namespace {

// Parameters by value: the coroutine frame keeps them while it waits.
QCoro::Task<> applyAndAnswer(QPointer<RecordingManager> weak, QString composite, std::optional<QString> events,
                             UploadEditPayload payload, std::function<void(bool)> answer)
{
    if (!weak) {
        answer(false);
        co_return;
    }
    const bool accepted = co_await weak->applyEdits(composite, events, payload);
    answer(accepted);
}

} // namespace

EditorApply RecordingManager::makeEditorApply(const QString& compositeURL, const std::optional<QString>& eventsURL,
                                              QSizeF canvas)
{
    QPointer<RecordingManager> weak(this);
    return [weak, compositeURL, eventsURL, canvas](const RecordingEditorState::AppliedEdit& edits,
                                                   RecordingEditorState::ApplyReply reply) {
        const auto answer = [reply = std::move(reply)](bool accepted) {
            if (reply)
                reply(accepted);
        };
        if (!weak || edits.intent.clips.empty()) {
            answer(false);
            return;
        }
        std::optional<StageBackground> recordedBackground;
        std::optional<RectD> contentPlacement;
        if (eventsURL) {
            if (const auto object = RecordingEventLog::readFileObject(*eventsURL)) {
                recordedBackground = RecordingEventLog::readStageBackground(*object);
                // Without a recorded canvas there is no output size to place the content on.
                const std::optional<SizeD> outputSize = canvas.isEmpty()
                    ? std::nullopt
                    : std::optional<SizeD>(SizeD{canvas.width(), canvas.height()});
                contentPlacement = RecordingEventLog::readContentPlacement(*object, outputSize);
            }
        }
        UploadEditPayload payload{edits, contentPlacement, canvas};
        if (!edits.backgroundEdited)
            payload.edit.stageBackground = recordedBackground ? *recordedBackground
                                                              : SettingsManager::shared().lastStageBackground();
        QMetaObject::invokeMethod(
            weak.data(),
            [weak, compositeURL, eventsURL, payload, answer] {
                (void)applyAndAnswer(weak, compositeURL, eventsURL, payload, answer);
            },
            Qt::QueuedConnection);
    };
}

// MARK: auto-upload

bool RecordingManager::shouldAutoUpload() const
{
    // A folder id that is set counts, the empty one included: the queue resolves the default folder
    // itself for an empty id when the upload starts.
    return SettingsManager::shared().autoUploadEnabled() && m_handOff.isAuthenticated && m_handOff.isAuthenticated()
        && SettingsManager::shared().defaultProjectHashedId().has_value();
}

QCoro::Task<> RecordingManager::autoUploadIfNeeded(const QString& compositeURL, const std::vector<FeedFile>& feeds,
                                                   const std::optional<QString>& eventsURL,
                                                   const std::optional<QString>& streamedUploadId,
                                                   const std::optional<QString>& transcriptLocale)
{
    // Discarded (from the editor, say) while the stop finished the streaming upload.
    if (!isFile(compositeURL))
        co_return;
    if (!shouldAutoUpload()) {
        const auto& settings = SettingsManager::shared();
        const auto text = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
        m_logger.info(QStringLiteral("Auto-upload skipped: enabled=%1, authenticated=%2, hasProject=%3")
                        .arg(text(settings.autoUploadEnabled()),
                             text(m_handOff.isAuthenticated && m_handOff.isAuthenticated()),
                             text(settings.defaultProjectHashedId().has_value())));
        co_return;
    }
    m_logger.info(QStringLiteral("Auto-uploading recording to Tavimo..."));
    if (streamedUploadId)
        m_handOff.uploads().seedStreamedComposite(*streamedUploadId, compositeURL, feedSourceNames(feeds));
    m_handOff.uploads().enqueueUpload(compositeURL, feeds, eventsURL, transcriptLocale);
    co_return;
}

// MARK: actions on a finished recording

void RecordingManager::discardRecording(const QString& compositeURL)
{
    abortStreamingUpload();
    RecordingUploadQueue& uploads = m_handOff.uploads();
    // The upload queue itself refuses an id that is not one of the media it made.
    if (const std::optional<QString> hashedId = uploads.remoteHashedId(compositeURL))
        uploads.deleteRemoteMedia(*hashedId);
    uploads.removeStaleTasks(compositeURL, true);
    QFile::remove(compositeURL);
    RecordingsManager::deleteCompanionFiles(compositeURL);
}

QCoro::Task<> RecordingManager::waitForRemoteMedia(const QString& compositeURLRef)
{
    const QString compositeURL = compositeURLRef;  // the caller's string may not outlive a sleep
    QPointer<RecordingManager> self(this);
    const auto deadline = std::chrono::steady_clock::now() + remoteMediaWaitLimit;
    while (self && std::chrono::steady_clock::now() < deadline) {
        if (m_handOff.uploads().remoteHashedId(compositeURL))
            co_return;
        const bool uploading = m_handOff.uploads().hasTaskInFlight(compositeURL);
        const bool finalizing = m_streamingFinalizeProgress.has_value() && m_streamingFinalizeURL == compositeURL;
        if (!uploading && !finalizing)
            co_return;
        co_await QCoro::sleepFor(remoteMediaPollInterval);
    }
}

QCoro::Task<bool> RecordingManager::applyEdits(const QString& compositeURL, const std::optional<QString>& eventsURL,
                                               const UploadEditPayload& payload)
{
    // Copies: the caller's values may be gone once this task has waited.
    const QString composite = compositeURL;
    const std::optional<QString> events = eventsURL;
    const UploadEditPayload edits = payload;
    QPointer<RecordingManager> self(this);

    co_await waitForRemoteMedia(composite);
    if (!self || !isFile(composite))
        co_return false;

    const HandOffServices& services = m_handOff;
    RecordingUploadQueue& uploads = services.uploads();
    const std::optional<QString> remote = uploads.remoteHashedId(composite);
    const bool unsettled
        = TranscriptionAttemptTracker::shared().unsettledStems.contains(TranscriptionAttemptTracker::stem(composite));
    const std::optional<QString> sidecarLocale = transcriptFileLocale(composite);
    const std::optional<QString> taskLocale = uploads.inFlightTranscriptLocale(composite);
    const std::vector<FeedFile> feeds = RecordingsManager::existingFeedFiles(composite);

    uploads.removeStaleTasks(composite, false);

    const bool signedIn = services.isAuthenticated && services.isAuthenticated();
    if (signedIn && (remote || SettingsManager::shared().autoUploadEnabled())) {
        // A transcription still running has written no file yet; the queued upload knows its locale.
        const std::optional<QString> locale = unsettled && !sidecarLocale ? taskLocale : sidecarLocale;
        if (services.uploadQueue) {
            uploads.enqueueUploadWithEdits(composite, feeds, events, edits, remote, locale);
            co_return true;
        }
        co_return false;
    }
    if (services.uploadQueue) {
        uploads.enqueueLocalEditBake(composite, feeds, events, edits);
        co_return true;
    }
    co_return false;
}

void RecordingManager::uploadRecording(const QString& compositeURL)
{
    const QString eventsPath = RecordingsManager::companionFileURL(compositeURL, QStringLiteral("events.json"));
    const std::optional<QString> eventsURL = QFile::exists(eventsPath) ? std::optional<QString>(eventsPath) : std::nullopt;
    const std::vector<FeedFile> feeds = RecordingsManager::existingFeedFiles(compositeURL);
    shared().handOff().uploads().enqueueUpload(compositeURL, feeds, eventsURL, std::nullopt);
}

namespace {

// The recording's length as its event log holds it; none without a log or a usable number.
std::optional<double> restoreRecordedDuration(const QString& eventsURL)
{
    const auto log = RecordingEventLog::readFileObject(eventsURL);
    if (!log)
        return std::nullopt;
    const auto it = log->find("recording_duration");
    if (it == log->end() || !it->is_number())
        return std::nullopt;
    const double seconds = it->get<double>();
    return std::isfinite(seconds) && seconds > 0 ? std::optional<double>(seconds) : std::nullopt;
}

// How far a restored copy's length may stray from the recorded one: the stop counts the clock,
// the file ends with its last frame or sound block.
double restoreDurationTolerance(double seconds) { return std::max(0.5, seconds * 0.01); }

// A decoded end this close to the declared one is the whole file (the last frame's own length).
constexpr double restorePlayThroughSlack = 0.1;

// Copies from to a new file to, a block at a time; a set cancel ends it within a tenth of a second
// even while from (a pipe) has nothing to give, or no writer yet: it is opened without waiting
// for one. Empty on success, else the system's reason; to is gone on failure.
QString copyCancellable(const QString& from, const QString& to, const std::atomic<bool>& cancel)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return errnoText(errno);
    // Reads wait again (each only once poll says there is something to read or the end).
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        ::close(in);
        return out.errorString();
    }
    QString why;
    std::vector<char> block(1 << 20);
    while (why.isEmpty()) {
        if (cancel.load()) {
            why = QStringLiteral("cancelled");
            break;
        }
        pollfd ready{in, POLLIN, 0};
        const int polled = ::poll(&ready, 1, 100);
        if (polled == 0 || (polled < 0 && errno == EINTR))
            continue;
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            why = errnoText(errno);
        else if (n == 0)
            break;
        else if (out.write(block.data(), n) != n)
            why = out.errorString();
    }
    ::close(in);
    if (why.isEmpty() && !out.flush())
        why = out.errorString();
    out.close();
    if (!why.isEmpty())
        QFile::remove(to);
    return why;
}

// Copies the unedited file to `staged` and plays the copy through: empty when the copy is whole
// and is this recording's, else why not (naming the unedited file). `staged` is gone on failure.
// A set cancel ends the work early; what it returns then counts for nothing.
QString stageCheckedCopy(const QString& rawURL, const QString& staged, std::optional<double> recorded,
                         std::shared_ptr<std::atomic<bool>> cancel)
{
    const QString name = QFileInfo(rawURL).fileName();
    if (const QString why = copyCancellable(rawURL, staged, *cancel); !why.isEmpty())
        return QStringLiteral("%1 could not be copied: %2.").arg(name, why);
    using RecordingEditorRules::formatPlaybackTime;
    QString why;
    // A copy cut short is measured as the editor measures the recording it opens: the card and
    // the editor's banner give one figure for one file.
    if (const auto cut = MediaFileProbe::cutShort(staged)) {
        why = QStringLiteral("%1 is damaged: %2.").arg(name, RecordingEditorRules::playableText(cut->present, cut->declared));
    } else if (const MediaFileProbe::PlayThrough played = MediaFileProbe::playThrough(staged, cancel.get());
               cancel->load()) {
        why = QStringLiteral("cancelled");
    } else if (!played.opened) {
        why = QStringLiteral("%1 can't be read as a video.").arg(name);
    } else if (played.declared > 0 && played.reached + restorePlayThroughSlack < played.declared) {
        why = QStringLiteral("%1 is damaged: %2.").arg(name, RecordingEditorRules::playableText(played.reached, played.declared));
    } else if (played.failures > 0) {
        why = QStringLiteral("%1 is damaged: %2 of its frames can't be played.").arg(name).arg(played.failures);
    } else if (recorded && std::abs(played.reached - *recorded) > restoreDurationTolerance(*recorded)) {
        why = QStringLiteral("%1 plays for %2, but this recording is %3 long: it is damaged or it isn't this "
                             "recording's original.")
                  .arg(name, formatPlaybackTime(played.reached), formatPlaybackTime(*recorded));
    }
    if (!why.isEmpty())
        QFile::remove(staged);
    return why;
}

// What swapping a restore's checked files in came to: empty when both are in; else the failure
// as said to the user, and, when the edited recording could not be put back either, why (its
// files then stay with their note, and the next launch puts it back).
struct RestoreSwap {
    QString error;
    QString rollbackError;
};

// The unedited event log staged beside the checked copy, then the copy and the log swapped in for
// the recording and its log, the edited recording kept aside until both are in. Blocking: a worker
// thread's.
RestoreSwap swapInRestoredFiles(const UnfinishedApplySweep::RestoreFiles& files, const QString& composite,
                                const QString& eventsURL, bool hasEvents)
{
    QString stagedEvents;
    if (hasEvents) {
        QString error;
        const auto probe = RecordingInterruptionMarker::probeComposite(files.copy);
        std::optional<QByteArray> rewritten;
        if (!probe || !(probe->duration > 0) || !std::isfinite(probe->duration)) {
            error = QStringLiteral("The duration of the unedited recording could not be read.");
        } else {
            QFile file(eventsURL);
            if (!file.open(QIODevice::ReadOnly))
                error = file.errorString();
            else
                rewritten = uneditedEventLog(file.readAll(), probe->duration, &error);
        }
        stagedEvents = files.events;
        if (!rewritten || !StateFile::writeWhole(stagedEvents, *rewritten, &error)) {
            files.removeAll();
            return {QStringLiteral("Sidecar clear failed: ") + error, {}};
        }
    }

    QString error;
    const bool keptAside = !hasEvents || keepAside(composite, files.aside, &error);
    if (!keptAside || !replaceFile(files.copy, composite, &error)) {
        files.removeAll();
        return {QStringLiteral("Local file revert failed: ") + error, {}};
    }
    if (hasEvents && !replaceFile(stagedEvents, eventsURL, &error)) {
        // Put the edited composite back: it still matches the event log that stays. Failing
        // that, the files stay with their note, and the next launch puts it back.
        QString rollbackError;
        if (!replaceFile(files.aside, composite, &rollbackError))
            return {QStringLiteral("Sidecar clear failed: ") + error, rollbackError};
        files.removeAll();
        return {QStringLiteral("Sidecar clear failed: ") + error, {}};
    }
    files.removeAll();
    return {};
}

// The recordings whose restore is under way, each with the flag that drops it: a second one of the
// same recording waits its turn by being refused, so two never swap files at once.
QHash<QString, std::shared_ptr<std::atomic<bool>>>& restoresUnderWay()
{
    static QHash<QString, std::shared_ptr<std::atomic<bool>>> paths;
    return paths;
}

// The restores among them that are swapping their files in: past dropping, they finish (briefly).
// Main thread only, as the swap's start and a quit's drop both are.
QSet<QString>& restoresSwapping()
{
    static QSet<QString> paths;
    return paths;
}

} // namespace

int RecordingManager::restoresRunning()
{
    return int(restoresUnderWay().size());
}

QStringList RecordingManager::dropRestores()
{
    QStringList names;
    for (auto it = restoresUnderWay().cbegin(); it != restoresUnderWay().cend(); ++it) {
        // One already swapping its files in is not dropped: it is all but done, and the quit
        // waits for it.
        if (restoresSwapping().contains(it.key()))
            continue;
        it.value()->store(true);
        names << QFileInfo(it.key()).fileName();
    }
    names.sort();
    return names;
}

QCoro::Task<RecordingManager::RestoreOutcome> RecordingManager::restoreCompositeFromRaw(const QString& compositeURL)
{
    const QString composite = compositeURL;
    const QString key = QFileInfo(composite).absoluteFilePath();
    if (restoresUnderWay().contains(key))
        co_return RestoreOutcome{RestoreOutcome::Kind::refused, {}};
    const auto dropped = std::make_shared<std::atomic<bool>>(false);
    restoresUnderWay().insert(key, dropped);
    Q_EMIT restoresRunningChanged();
    struct Release {
        QPointer<RecordingManager> self;
        QString key;
        ~Release()
        {
            restoresUnderWay().remove(key);
            restoresSwapping().remove(key);
            if (self)
                Q_EMIT self->restoresRunningChanged();
        }
    } release{this, key};

    // Every way a restore ends without restoring is said to the user, with the file and the
    // reason; the edited recording stays as it is.
    auto tell = [this, composite](RestoreOutcome::Kind kind, const QString& why) {
        m_logger.error(QStringLiteral("Restore of %1 not done: %2").arg(QFileInfo(composite).fileName(), why));
        MessageCenter::defaultCenter().post(RecordingRestoreDidFail{composite, why});
        return RestoreOutcome{kind, why};
    };
    auto failed = [&tell](const char* prefix, const QString& description) {
        return tell(RestoreOutcome::Kind::failed, QString::fromLatin1(prefix) + description);
    };

    const QString rawURL = RecordingsManager::companionFileURL(composite, QStringLiteral("raw.mp4"));
    const RawRestorePlan plan = RawRestorePlan::decide(
        m_handOff.uploads().hasTaskInFlight(composite), QFile::exists(rawURL), m_handOff.uploads().remoteHashedId(composite));
    if (plan.kind == RawRestorePlan::Kind::refuseTaskInFlight)
        co_return tell(RestoreOutcome::Kind::refused,
                       QStringLiteral("The recording is being uploaded. Restore it once the upload has finished."));
    if (plan.kind == RawRestorePlan::Kind::noRaw)
        co_return tell(RestoreOutcome::Kind::failed,
                       QStringLiteral("%1 is missing: there is no original left to restore.")
                           .arg(QFileInfo(rawURL).fileName()));
    const std::optional<QString> remote
        = plan.kind == RawRestorePlan::Kind::replaceRemote ? std::optional<QString>(plan.hashedId) : std::nullopt;

    // Hidden working files named as the launch sweep knows them, with a note of whose they are
    // written first: a restore cut short (a kill, a quit) leaves nothing that My Recordings does
    // not show and no launch settles.
    const UnfinishedApplySweep::RestoreFiles files = UnfinishedApplySweep::RestoreFiles::beside(composite);
    const QString& stagedComposite = files.copy;
    const QString eventsURL = RecordingsManager::companionFileURL(composite, QStringLiteral("events.json"));
    const bool hasEvents = QFile::exists(eventsURL);
    if (QString why; !files.writeJournal(composite, &why)) {
        files.removeAll();
        co_return failed("Local file revert failed: ", why);
    }

    // The copy is played through before anything is replaced: a damaged unedited file, or one of
    // another recording, must not take the place of the edited one.
    const std::optional<double> expected = hasEvents ? restoreRecordedDuration(eventsURL) : std::nullopt;
    PoolTask<QString> staging = runInPool([rawURL, stagedComposite, expected, dropped] {
        return stageCheckedCopy(rawURL, stagedComposite, expected, dropped);
    });
    const QString stagingError = co_await staging;
    if (dropped->load()) {
        // A quit dropped it (and says so): the edited recording stays as it is.
        files.removeAll();
        m_logger.info(QStringLiteral("Restore of %1 dropped by the quit").arg(QFileInfo(composite).fileName()));
        co_return RestoreOutcome{RestoreOutcome::Kind::dropped, {}};
    }
    if (!stagingError.isEmpty()) {
        files.removeAll();
        co_return tell(RestoreOutcome::Kind::failed, stagingError);
    }

    // Both new files are prepared before either is swapped in, so the composite and its event
    // log are restored together or not at all. File work off the main thread: a quit that comes
    // meanwhile is answered, and says that it waits.
    restoresSwapping().insert(key);
    PoolTask<RestoreSwap> swapping = runInPool([files, composite, eventsURL, hasEvents] {
        return swapInRestoredFiles(files, composite, eventsURL, hasEvents);
    });
    const RestoreSwap swapped = co_await swapping;
    if (!swapped.rollbackError.isEmpty())
        m_logger.error(QStringLiteral("Restore could not put the edited recording back: ") + swapped.rollbackError);
    if (!swapped.error.isEmpty())
        co_return tell(RestoreOutcome::Kind::failed, swapped.error);

    if (remote)
        m_handOff.uploads().restoreCompositeMedia(*remote, composite, hasEvents ? std::optional<QString>(eventsURL) : std::nullopt);
    MessageCenter::defaultCenter().post(RecordingRestoreDidComplete{composite});
    co_return RestoreOutcome{};
}

// MARK: streaming upload

namespace {

constexpr std::chrono::milliseconds finalizeProgressPollInterval{250};
constexpr std::chrono::milliseconds settleWatchInterval{150};
constexpr int settleWatchLooks = 200;

// The session is a main-thread object, but the byte hook may drop the last reference on the
// composite writer's queue: deletion always happens on the main thread.
std::shared_ptr<StreamingUploadSession> makeStreamingSession(std::shared_ptr<TusTransport> transport,
                                                            const QString& path, TusMetadata metadata)
{
    return std::shared_ptr<StreamingUploadSession>(
        new StreamingUploadSession(std::move(transport), path, std::move(metadata)), [](StreamingUploadSession* s) {
            if (isMainThread())
                delete s;
            else
                runOnMain([s] { delete s; });
        });
}

QCoro::Task<> abortSessionTask(std::shared_ptr<StreamingUploadSession> session)
{
    auto ending = session->abort();
    co_await std::move(ending);
}

// Gives a session up: stops its sending and removes what it created on the server. Runs on in
// the background, holding the session until it is done.
void abortSession(std::shared_ptr<StreamingUploadSession> session)
{
    if (session)
        (void)abortSessionTask(std::move(session));
}

std::shared_ptr<StreamingUploadSession> takeSession(StreamingUploadSlot& slot)
{
    std::lock_guard lock(slot.lock);
    return std::exchange(slot.session, nullptr);
}

std::optional<qint64> fileSizeOf(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    return info.size();
}

TusMetadata finalizeMetadata(std::optional<QSizeF> videoSize, double duration)
{
    if (!videoSize || videoSize->width() < 1 || videoSize->height() < 1 || !(duration > 0))
        return {};
    return {{QStringLiteral("media_content_type"), QStringLiteral("video/mp4")},
            {QStringLiteral("media_duration"), QString::asprintf("%.3f", duration)},
            {QStringLiteral("media_width"), QString::number(std::llround(videoSize->width()))},
            {QStringLiteral("media_height"), QString::number(std::llround(videoSize->height()))}};
}

}  // namespace

void RecordingManager::startStreamingUploadIfNeeded(const std::optional<QString>& outputURL)
{
    if (!outputURL)
        return;
    const SettingsManager& settings = SettingsManager::shared();
    if (!settings.autoUploadEnabled() || !m_handOff.isAuthenticated || !m_handOff.isAuthenticated())
        return;
    // Any folder id that is set, the empty one included (as the auto-upload counts it).
    const std::optional<QString> folder = settings.defaultProjectHashedId();
    if (!folder)
        return;
    if (m_capture->streamOutput()) {
        m_capture->streamOutput()->compositeFile().setOnCompositeBytesWritten([slot = m_streamingUploadSession](int64_t total) {
            std::shared_ptr<StreamingUploadSession> session;
            {
                std::lock_guard lock(slot->lock);
                session = slot->session;
            }
            if (session)
                session->noteAvailableBytes(total);
        });
    }
    (void)runStreamingUploadStart(*folder, *outputURL);
}

QCoro::Task<> RecordingManager::runStreamingUploadStart(QString folderHashedId, QString outputURL)
{
    QPointer<RecordingManager> self(this);
    const std::shared_ptr<StreamingUploadSlot> slot = m_streamingUploadSession;
    // Without a token the recording goes on unstreamed; the post-stop upload sends the whole file.
    auto fetching = TavimoAPIClient::shared().exchangeForPranelToken();
    const ServiceResult<QString> token = co_await std::move(fetching);
    if (!token)
        co_return;
    auto transport = std::make_shared<TusUploadClient>(token.value(), TavimoAPIClient::uploadBaseURL());
    auto session = makeStreamingSession(
        transport, outputURL,
        UploadIntentMetadata::uploadIntentMetadata(folderHashedId, QFileInfo(outputURL).fileName()));
    auto starting = session->start();
    const ServiceResult<void> started = co_await std::move(starting);
    if (!started) {
        abortSession(session);
        co_return;
    }
    // The recording may have stopped, restarted into a new file or gone while this was in flight.
    if (!self || !self->m_capture->streamOutput() || self->currentOutputURL() != outputURL || self->m_isRecordingStopping
        || !(self->m_isRecording || self->m_startInProgress)) {
        abortSession(session);
        co_return;
    }
    std::shared_ptr<StreamingUploadSession> replaced;
    {
        std::lock_guard lock(slot->lock);
        replaced = std::exchange(slot->session, session);
    }
    abortSession(replaced);
    // Bytes written before the session existed; a failed read waits for the writer's next count.
    if (const auto size = fileSizeOf(outputURL))
        session->noteAvailableBytes(*size);
}

void RecordingManager::abortStreamingUpload()
{
    abortSession(takeSession(*m_streamingUploadSession));
    setStreamingFinalizeProgress(std::nullopt);
}

QCoro::Task<std::optional<QString>> RecordingManager::finishStreamingUpload(const QString& compositeURL,
                                                                            std::optional<QSizeF> outputDimensions,
                                                                            double duration)
{
    const std::shared_ptr<StreamingUploadSession> session = takeSession(*m_streamingUploadSession);
    if (!session)
        co_return std::nullopt;
    if (!shouldAutoUpload() || session->failureError()) {
        abortSession(session);
        co_return std::nullopt;
    }

    QPointer<RecordingManager> self(this);
    const auto [sent, available] = session->refreshProgress();
    m_streamingFinalizeURL = compositeURL;
    setStreamingFinalizeProgress(StreamingUploadProgress{sent, available});

    // The poll shows the finalize's progress until it is cancelled.
    const auto pollCancelled = std::make_shared<bool>(false);
    (void)[](QPointer<RecordingManager> self, std::shared_ptr<StreamingUploadSession> session,
             std::shared_ptr<bool> cancelled) -> QCoro::Task<> {
        while (!*cancelled) {
            co_await QCoro::sleepFor(finalizeProgressPollInterval);
            if (*cancelled || !self || !self->m_streamingFinalizeProgress)
                co_return;
            const auto [sentNow, availableNow] = session->progressSnapshot();
            const StreamingUploadProgress next{sentNow, std::max(availableNow, sentNow)};
            if (next != *self->m_streamingFinalizeProgress)
                self->setStreamingFinalizeProgress(next);
        }
    }(self, session, pollCancelled);

    auto finishing = session->finish(finalizeMetadata(outputDimensions, duration));
    const auto outcome = co_await std::move(finishing);
    *pollCancelled = true;
    if (!self)
        co_return std::nullopt;
    const auto* result = std::get_if<StreamingUploadResult>(&outcome);
    if (!result) {
        setStreamingFinalizeProgress(std::nullopt);
        co_return std::nullopt;
    }
    if (auto id = TusUploadClient::uploadID(result->tus.locationURL)) {
        (void)watchStreamedUploadSettle(compositeURL);
        co_return id;
    }
    setStreamingFinalizeProgress(std::nullopt);
    UploadManager::reportUploadInvariant(
        QStringLiteral("streaming finalize succeeded but tovrikFileId==nil"),
        nlohmann::json{{"totalBytes", int64_t(result->totalBytes)}, {"chunksSent", result->chunksSent}});
    co_return std::nullopt;
}

// Keeps the finalize progress on screen until the upload queue has taken the streamed composite
// over, or for at most 200 looks.
QCoro::Task<> RecordingManager::watchStreamedUploadSettle(QString compositeURL)
{
    QPointer<RecordingManager> self(this);
    for (int looks = 0;;) {
        co_await QCoro::sleepFor(settleWatchInterval);
        if (!self || !self->m_streamingFinalizeProgress)
            co_return;
        if (self->m_handOff.uploads().streamedUploadSettled(compositeURL))
            break;
        if (++looks >= settleWatchLooks)
            break;
    }
    if (self)
        self->setStreamingFinalizeProgress(std::nullopt);
}

std::optional<int64_t> RecordingManager::streamingTailAtStop(const std::optional<QString>& compositeURL) const
{
    if (!compositeURL)
        return std::nullopt;
    std::shared_ptr<StreamingUploadSession> session;
    {
        std::lock_guard lock(m_streamingUploadSession->lock);
        session = m_streamingUploadSession->session;
    }
    if (!session)
        return std::nullopt;
    const auto size = fileSizeOf(*compositeURL);
    if (!size)
        return std::nullopt;
    return std::max<int64_t>(*size - session->progressSnapshot().first, 0);
}

std::vector<QString> RecordingManager::feedSourceNames(const std::vector<FeedFile>& feeds)
{
    std::vector<QString> names;
    names.reserve(feeds.size());
    for (const auto& feed : feeds)
        names.push_back(feed.source);
    return names;
}

}  // namespace orvel
