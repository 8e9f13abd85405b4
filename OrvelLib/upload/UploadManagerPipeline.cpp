// The run of one upload: bake, composite, hosted media, feeds, link, completion, and the rule
// that every failed step goes through.

#include "upload/UploadManager.h"

#include "auth/TavimoAuthManager.h"
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "platform/MainThread.h"
#include "library/RecordingsManager.h"
#include "service/ServiceHosts.h"
#include "service/TavimoAPIClient.h"
#include "telemetry/ProductionLog.h"
#include "telemetry/TelemetryService.h"
#include "upload/RecordingNameStore.h"
#include "upload/RemoteMediaStore.h"
#include "upload/UploadCancellation.h"
#include "upload/UploadFailure.h"
#include "upload/UploadImportFacts.h"
#include "upload/UploadManagerRun.h"
#include "upload/UploadedMediaRegistry.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace orvel {

namespace {

// Carries one task from its recording to a hosted, linked media. performUpload bakes and sends the
// composite, resolveMedia finds or makes the hosted media, runFeedAndLinkPhases sends the feeds
// and asks for the import, and completeUpload closes the task. They pass one shared Run along,
// whose ledger is written to disk after the finished steps, so a retry or relaunch can skip what
// is done. A failed step goes to handlePhaseFailure, which ends this run and either fails the task
// or puts it back in the queue. A task can be cancelled during a wait, so isTaskAbandoned is asked
// again before results are acted on.
const QString kPreparing = QStringLiteral("preparing");
const QString kComposite = QStringLiteral("composite");
const QString kSwap = QStringLiteral("swap");
const QString kFeeds = QStringLiteral("feeds");
const QString kLink = QStringLiteral("link");

// The recording is linked on the service: the upload has nothing left to do.
void markLinked(UploadLedger& ledger, const QString& recordingURL)
{
    // Both fields go to disk in one write. A later run of a task with feeds that reads linked as
    // true goes to completion without a second import.
    ledger.linked = true;
    ledger.phase = UploadLedger::Phase::done;
    UploadLedger::write(ledger, recordingURL);
}

// An id that fails isSafeId is treated as a bad answer from the service and takes the same failure
// path as other errors.
ServiceError invalidIdError()
{
    return APIError::invalidResponse();
}

// Fills in a media record without asking the service, for a swap or a media made by an earlier
// run, where just the hashed id is known. The id of 0 matches the "0" given to updateTask there.
UploadResponse localMedia(const QString& hashedId, const UploadTask& task)
{
    UploadResponse media;
    media.id = 0;
    media.hashedId = hashedId;
    media.name = QStringLiteral("Recording - ") + UploadManager::recordingDateLabel(task);
    media.type = QStringLiteral("Video");
    media.status = QStringLiteral("queued");
    return media;
}

// The URLs an earlier run kept for this file, when they all point at the upload host.
std::vector<QUrl> keptLocations(const UploadLedger& ledger, const QString& key)
{
    std::vector<QUrl> urls;
    // The ledger holds one partial upload at a time, so a record for another file counts as none.
    if (!ledger.partialUpload || ledger.partialUpload->file != key || ledger.partialUpload->partURLs.empty())
        return urls;
    for (const QString& text : ledger.partialUpload->partURLs) {
        const QUrl url(text, QUrl::StrictMode);
        // One URL that does not pass rejects the whole list. The caller then sees an empty list
        // and starts afresh, and does not resume with a part missing.
        if (!ServiceHosts::mayCarryCredential(url, ServiceHost::upload))
            return {};
        urls.push_back(url);
    }
    return urls;
}

// Rounds to the nearest millisecond: 2.5 becomes 2500 ms.
std::chrono::milliseconds seconds(double s)
{
    return std::chrono::milliseconds(std::llround(s * 1000.0));
}

} // namespace

// "Tavimo_Recording_2025-03-04_09-05-00.mp4" is cut down to "2025-03-04_09-05-00", split at the
// underscore and read as one date and time.
QString UploadManager::recordingDateLabel(const UploadTask& task)
{
    // The name's date part, wherever the suffix and the old or new prefix sit in a renamed file.
    QString rest = task.recordingFilename;
    for (const char* piece : {".mp4", "Tavimo_Recording_", "Orvel_Recording_"})
        rest.remove(QLatin1String(piece));
    const QStringList parts = rest.split(QLatin1Char('_'));
    QDateTime when;
    // Text after the time is ignored, as in "2025-03-04_09-05-00_demo". Text before the date makes
    // the parse fail.
    if (parts.size() >= 2)
        when = QDateTime::fromString(parts[0] + QLatin1Char('_') + parts[1], QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    // A name without a readable date is labelled with the present moment, so two calls for the
    // same file can then give different labels.
    if (!when.isValid())
        when = QDateTime::currentDateTime();
    return mediumDateShortTime(when);
}

// The user's own medium date and short time ("Mar 4, 2025, 9:05 AM", "04.03.2025, 09:05"): the
// service keeps this text as the media's name, so it reads as the user's other dates do. Qt has
// no medium style; ICU's locale data has.
QString UploadManager::mediumDateShortTime(const QDateTime& when)
{
    const QLocale qtLocale;
    const icu::Locale locale(qtLocale.name().toUtf8().constData());
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium,
                                                                                    icu::DateFormat::kShort, locale));
    // ICU gives null when it cannot build the format; Qt's short style is then used, so the label
    // is not left empty.
    if (!format)
        return qtLocale.toString(when, QLocale::ShortFormat);
    icu::UnicodeString text;
    // Qt's value and ICU's UDate both count milliseconds from the same epoch, so a cast is enough.
    format->format(static_cast<UDate>(when.toMSecsSinceEpoch()), text);
    // Both libraries keep text as UTF-16, so the units are copied as they are. The length is
    // passed because the buffer need not end in a null.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// ---- the run ----

QCoro::Task<> UploadManager::performUpload(UploadTask task, QString folder)
{
    // Shared, because the later coroutines and the upload callbacks hold it too.
    auto run = std::make_shared<Run>();
    run->task = task;
    run->folder = folder;
    run->recordingURL = task.recordingURL;
    run->hasFeeds = !task.feedFiles.empty();
    // Worked out before the bake, which clears the edit payload. Read later, an edited recording
    // without feeds could look unchanged and miss the refresh in runFeedAndLinkPhases.
    run->changesHostedRecording = task.editPayload.has_value() || task.isReplacingExisting || task.isRestore;
    run->cancellation = m_inFlightCancellation;

    // Edits first: the baked composite replaces the recording, its event log is rewritten.
    if (run->task.editPayload) {
        // This error stands when no bake function has been set: a task with edits then fails and
        // does not upload the unedited picture.
        ServiceResult<void> baked = ServiceError::local(QStringLiteral("Editing isn't available on this computer."));
        if (m_services.bakeEdits) {
            // Lives for this block, so the bake is no longer counted by the time a failure is
            // handled and its retry wait begins.
            BakeRunning running(*this);
            auto baking = m_services.bakeEdits(run->task, *run->task.editPayload);
            baked = co_await std::move(baking);
        }
        if (!baked.ok()) {
            co_await handlePhaseFailure(run, baked.error(), kPreparing);
            co_return;
        }
        // The edit is now part of the file. With the payload left in place, a retry would bake it
        // a second time on top of itself.
        run->task.editPayload.reset();
        if (run->task.eventsFileURL)
            readEventLogFacts(run->task);
        // The run works on its own copy of the task, so the queue's copy needs the same changes
        // for a later run. The pointer is null once the task has left the queue.
        if (UploadTask* queued = queuedTask(task.id)) {
            queued->editPayload.reset();
            queued->layoutTimings = run->task.layoutTimings;
            queued->zoomTimings = run->task.zoomTimings;
            queued->zoomTriggers = run->task.zoomTriggers;
            queued->editIntent = run->task.editIntent;
            Q_EMIT uploadQueueChanged();
        }
    }
    if (isTaskAbandoned(run->task))
        co_return;
    if (!run->task.isRestore)
        TelemetryService::shared().trackGate(run->task.isReplacingExisting ? TelemetryGateEvent::editUploadStarted
                                                                           : TelemetryGateEvent::uploadStarted,
                                             QUrl::fromLocalFile(run->recordingURL), run->task.swapTargetHashedId);

    // Without a saved ledger a new one is made, given the sources of those feeds it knows.
    // value_or builds this fallback even when a ledger was read, and then drops it.
    run->ledger = UploadLedger::read(run->recordingURL)
                      .value_or(UploadLedger(run->task.recordingFilename, [&] {
                          std::vector<QString> sources;
                          for (const FeedFile& feed : run->task.feedFiles)
                              if (UploadLedger::isKnownFeedSource(feed.source))
                                  sources.push_back(feed.source);
                          return sources;
                      }()));
    updateTask(task.id, UploadState::uploading(), 0.0);

    const bool replacing = run->task.isReplacingExisting;
    // A composite whose id is in the ledger is not sent again. A replacement is the exception: it
    // sends its file on each run, also after a failed swap, since the saved id may stand for an
    // earlier picture.
    if (!(run->ledger.compositeTovrikId && !replacing)) {
        // First uploads and restores send a fast-start copy when the media service is there; an
        // edit that replaces a hosted file sends the recording itself.
        const bool progressiveCopy = (!replacing || run->task.isRestore) && m_services.media;
        const QString progressivePath = RecordingsManager::companionFileURL(run->recordingURL, QStringLiteral("progressive.mp4"));
        // An upload cut short goes on from the very bytes it began with.
        const bool resumable = !keptLocations(run->ledger, QStringLiteral("composite")).empty()
                            && (!progressiveCopy || QFileInfo(progressivePath).isFile());
        // Must come before sendFile, which resumes whatever the ledger names. If the copy is gone,
        // a new one would otherwise be appended to an upload begun from other bytes.
        if (!resumable && run->ledger.partialUpload && run->ledger.partialUpload->file == QLatin1String("composite")) {
            run->ledger.partialUpload.reset();
            UploadLedger::write(run->ledger, run->recordingURL);
        }
        QString uploadFile = run->recordingURL;
        if (progressiveCopy && resumable) {
            uploadFile = progressivePath;
        } else if (progressiveCopy) {
            const std::shared_ptr<UploadMediaFiles> media = m_services.media;  // kept for the wait
            auto remuxing = media->remuxToProgressive(run->recordingURL);
            const ServiceResult<QString> copy = co_await std::move(remuxing);
            if (!copy.ok()) {
                co_await handlePhaseFailure(run, copy.error(), kComposite);
                co_return;
            }
            uploadFile = copy.value();
        }
        // Without a copy, uploadFile is the recording itself, so the flag is what keeps the user's
        // file from being removed.
        const auto dropCopy = [&] {
            if (progressiveCopy)
                QFile::remove(uploadFile);
        };
        if (isTaskAbandoned(run->task)) {
            dropCopy();
            co_return;
        }
        QPointer<UploadManager> self(this);
        const QUuid id = task.id;
        const bool hasFeeds = run->hasFeeds;
        auto uploading = sendFile(run, QStringLiteral("composite"), uploadFile, true, [self, id, hasFeeds](double f) {
            // Progress can arrive after the task has left the queue, so its place there is looked
            // up on the main thread before it is updated.
            runOnMain([self, id, hasFeeds, f] {
                if (self && self->taskIndex(id))
                    self->updateTask(id, std::nullopt, compositeProgress(f, hasFeeds));
            });
        });
        const ServiceResult<QString> uploaded = co_await std::move(uploading);
        // The copy stays while a later run may finish its upload.
        if (uploaded.ok() || !run->ledger.partialUpload || isTaskAbandoned(run->task))
            dropCopy();
        if (!uploaded.ok()) {
            co_await handlePhaseFailure(run, uploaded.error(), kComposite);
            co_return;
        }
        if (isTaskAbandoned(run->task))
            co_return;
        // Checked before the id is stored, so an unusable id never reaches the ledger or a later
        // request.
        if (!UploadLedger::isSafeId(uploaded.value())) {
            co_await handlePhaseFailure(run, invalidIdError(), kComposite);
            co_return;
        }
        // sendFile has cleared the partial record in memory. This one write saves that together
        // with the id, so the file on disk names either the unfinished upload or its result.
        run->ledger.compositeTovrikId = uploaded.value();
        run->ledger.phase = UploadLedger::Phase::composite;
        UploadLedger::write(run->ledger, run->recordingURL);
    }
    co_await resolveMedia(run);
}

// Sends one file, going on from the kept URLs when there are any. An expired upload is sent again
// from the start within the same call. Other failures go back to the caller with the partial
// record left in place, so a later run can resume. On success the caller must save the returned
// id.
QCoro::Task<ServiceResult<QString>> UploadManager::sendFile(std::shared_ptr<Run> run, QString key, QString path, bool composite,
                                                            TusProgressHandler progress)
{
    QPointer<UploadManager> self(this);
    // Kept before any byte goes, so a quit or a cut connection can be finished later.
    TusLocationsHandler remember = [self, run, key](const std::vector<QUrl>& urls) {
        // A cancelled task must not have its ledger written again by a late call.
        if (!self || self->isTaskAbandoned(run->task))
            return;
        UploadLedger::PartialUpload partial{key, {}};
        // Fully encoded, because keptLocations reads the text back in strict mode.
        for (const QUrl& url : urls)
            partial.partURLs.push_back(url.toString(QUrl::FullyEncoded));
        // Replaces an earlier record. One is enough because the composite and the feeds are sent
        // one after another.
        run->ledger.partialUpload = std::move(partial);
        UploadLedger::write(run->ledger, run->recordingURL);
    };
    // Captures by reference, which holds because both sends are awaited before this coroutine
    // ends. The folder goes with the composite alone.
    const auto send = [&](std::vector<QUrl> resumeFrom) {
        return composite ? client().uploadFile(path, run->folder, progress, remember, std::move(resumeFrom), run->cancellation)
                         : client().uploadRecordingFile(path, progress, remember, std::move(resumeFrom), run->cancellation);
    };
    ServiceResult<QString> result;
    const std::vector<QUrl> kept = keptLocations(run->ledger, key);
    bool fresh = kept.empty();
    if (!fresh) {
        auto resuming = send(kept);
        result = co_await std::move(resuming);
        if (result.failedWith(TusUploadError::Kind::resumeExpired)) {
            // The service dropped it: start over.
            run->ledger.partialUpload.reset();
            UploadLedger::write(run->ledger, run->recordingURL);
            fresh = true;
        }
    }
    if (fresh) {
        auto uploading = send({});
        result = co_await std::move(uploading);
    }
    if (result.ok() && run->ledger.partialUpload && run->ledger.partialUpload->file == key)
        run->ledger.partialUpload.reset();  // saved with the file id by the caller
    co_return result;
}

QCoro::Task<> UploadManager::resolveMedia(std::shared_ptr<Run> run)
{
    const UploadTask& task = run->task;
    // With feeds to follow, the bar stops at 0.6 here to leave room for them.
    const double readyProgress = run->hasFeeds ? 0.6 : 1.0;
    bool resolved = false;

    // Same link: the new content goes behind the media the link already names.
    if (task.isReplacingExisting) {
        // The target named by the task wins over the one remembered for the recording. An empty id
        // counts as no target.
        std::optional<QString> target = task.swapTargetHashedId ? task.swapTargetHashedId : remoteHashedId(run->recordingURL);
        // A swap overwrites hosted content, so it is limited to media in this computer's registry.
        // Otherwise the task falls through to the ledger's media or to a lookup.
        if (target && !target->isEmpty() && !UploadedMediaRegistry::contains(*target)) {
            ProductionLog::shared().log(QStringLiteral("Upload"),
                                        task.recordingFilename + QStringLiteral(" swap target is not a media of this computer; a new media is made"));
            target.reset();
        }
        if (target && !target->isEmpty()) {
            updateTask(task.id, UploadState::uploading(), run->hasFeeds ? 0.55 : 0.9);
            QPointer<UploadManager> self(this);
            const QUuid id = task.id;
            // The swap's poll waits end when the task is cancelled, as a retry wait does.
            auto cancellation = std::make_shared<UploadCancellation>();
            // Kept in the same map as the retry waits, so cancelWait reaches the swap by task id
            // as well.
            m_retryWaits[id] = cancellation;
            // The composite id is dereferenced without a test: performUpload gets here only with
            // it set, from this run or an earlier one.
            auto swapping = swapCompositeMedia(*target, *run->ledger.compositeTovrikId,
                                               QStringLiteral("Recording - ") + recordingDateLabel(task), run->folder,
                                               task.clientTranscriptLocale, [self, id](const QString& jobId) {
                                                   if (self)
                                                       self->updateTask(id, std::nullopt, std::nullopt, std::nullopt,
                                                                        std::nullopt, std::nullopt, jobId);
                                               }, cancellation);
            const ServiceResult<void> swapped = co_await std::move(swapping);
            // Another wait may have taken this id's place in the map meanwhile, so the entry is
            // erased only when it is still this one.
            if (const auto it = m_retryWaits.find(id); it != m_retryWaits.end() && it->second == cancellation)
                m_retryWaits.erase(it);
            if (!swapped.ok()) {
                co_await handlePhaseFailure(run, swapped.error(), kSwap);
                co_return;
            }
            if (isTaskAbandoned(task))
                co_return;
            if (run->ledger.compositeHashedId != target) {
                run->ledger.compositeHashedId = target;
                UploadLedger::write(run->ledger, run->recordingURL);
            }
            RemoteMediaStore::save(*target, run->recordingURL);
            updateTask(task.id, UploadState::readyToShare(), readyProgress, QStringLiteral("0"), *target);
            run->media = localMedia(*target, task);
            resolved = true;
        }
    }
    // The media an earlier run made.
    if (!resolved && run->ledger.compositeHashedId) {
        // The service is not asked here. Sharing defaults and the automatic link copy are not
        // repeated either, as they belong to the making of a media.
        const QString hashedId = *run->ledger.compositeHashedId;
        RemoteMediaStore::save(hashedId, run->recordingURL);
        updateTask(task.id, UploadState::readyToShare(), readyProgress, QStringLiteral("0"), hashedId);
        run->media = localMedia(hashedId, task);
        resolved = true;
    }
    // A media the service made from this upload already, else a new one.
    if (!resolved) {
        // A name stored for the recording comes before the one made from its date.
        const QString name = RecordingNameStore::load(run->recordingURL)
                                 .value_or(QStringLiteral("Recording - ") + recordingDateLabel(task));
        const QString uploadId = *run->ledger.compositeTovrikId;
        // Asked first because an earlier run may have stopped after the service made the media and
        // before the ledger named it. Creating without asking would then make a second one.
        auto fetching = client().fetchUploadedMedia(uploadId);
        const ServiceResult<std::optional<UploadResponse>> existing = co_await std::move(fetching);
        if (!existing.ok()) {
            co_await handlePhaseFailure(run, existing.error(), kComposite);
            co_return;
        }
        UploadResponse media;
        if (existing.value()) {
            media = *existing.value();
        } else {
            auto creating = client().createMediaFromUpload(uploadId, name, run->folder, task.clientTranscriptLocale);
            const ServiceResult<UploadResponse> created = co_await std::move(creating);
            if (!created.ok()) {
                co_await handlePhaseFailure(run, created.error(), kComposite);
                co_return;
            }
            media = created.value();
        }
        if (!UploadLedger::isSafeId(media.hashedId)) {
            co_await handlePhaseFailure(run, invalidIdError(), kComposite);
            co_return;
        }
        UploadedMediaRegistry::add(media.hashedId);
        // Cancelled while the media was being made. The ledger does not name it yet, so it has to
        // be deleted here or it would stay on the service.
        if (isTaskAbandoned(task)) {
            deleteRemoteMedia(media.hashedId);
            co_return;
        }
        run->ledger.compositeHashedId = media.hashedId;
        run->ledger.phase = run->hasFeeds ? UploadLedger::Phase::feeds : UploadLedger::Phase::link;
        UploadLedger::write(run->ledger, run->recordingURL);
        applySharingDefaults(media.hashedId);
        RemoteMediaStore::save(media.hashedId, run->recordingURL);
        updateTask(task.id, UploadState::readyToShare(), readyProgress, QString::number(media.id), media.hashedId);
        // The copy is counted before it is detached, so someone waiting on pendingLinkCopies()
        // does not see zero while it has yet to start.
        if (SettingsManager::shared().copyLinkWhenUploadStarts()) {
            linkCopyStarted();
            detach(autoCopyShareLink(media.hashedId));
        }
        run->media = media;
    }

    // All three ways of finding the media meet here, with run->media set for the import that
    // follows.
    co_await deliverTranscriptIfNeeded(run->recordingURL);
    co_await runFeedAndLinkPhases(run);
}

// Needs run->media, which resolveMedia sets. The timings and edit data come from the run's task,
// as read again after a bake. An empty feed list is allowed and sends just those facts.
QCoro::Task<ServiceResult<QString>> UploadManager::linkFeeds(std::vector<std::pair<QString, QString>> feeds,
                                                             std::shared_ptr<Run> run, std::optional<QString> canvasRatio,
                                                             std::optional<nlohmann::json> stageBackground)
{
    TavimoAPIClient::DesktopImport values;
    for (const auto& [tovrikId, source] : feeds)
        values.feeds.push_back({tovrikId, source});
    values.compositeMediaHashedId = run->media.hashedId;
    values.layout = UploadImportFacts::layoutName(run->task.layoutTimings);
    values.layoutTimings = nlohmann::json(run->task.layoutTimings);
    values.zoomTimings = nlohmann::json(run->task.zoomTimings);
    values.zoomTriggers = nlohmann::json(run->task.zoomTriggers);
    values.editIntent = run->task.editIntent;
    values.canvasRatio = std::move(canvasRatio);
    values.stageBackground = std::move(stageBackground);
    auto importing = client().importDesktopRecording(std::move(values));
    co_return co_await std::move(importing);
}

// A task with feeds sends the missing ones and then links. One without feeds still links when the
// ledger holds feeds sent but not linked. Otherwise it refreshes the hosted facts if the recording
// was changed, or completes at once.
QCoro::Task<> UploadManager::runFeedAndLinkPhases(std::shared_ptr<Run> run)
{
    const UploadTask& task = run->task;
    if (isTaskAbandoned(task))
        co_return;

    // A resumed task may have no feed files left although an earlier run already sent some; those
    // still need their import.
    const bool unlinkedUploads = !run->ledger.linked && !run->ledger.uploadedFeeds().empty();
    if (!task.feedFiles.empty()) {
        const int n = int(task.feedFiles.size());
        for (int i = 0; i < n; ++i) {
            const FeedFile& feed = task.feedFiles[std::size_t(i)];
            // A feed with an id in the ledger was sent by an earlier run and is passed over.
            const UploadLedger::Feed* recorded = run->ledger.firstFeed([&](const UploadLedger::Feed& f) { return f.source == feed.source; });
            if (recorded && recorded->tovrikId)
                continue;
            // A feed that is missing or does not load is skipped, and the upload goes on without
            // it. It gets no id in the ledger, so retainFeedFiles leaves its file alone.
            bool loads = QFileInfo(feed.url).isFile();
            if (const std::shared_ptr<UploadMediaFiles> media = m_services.media; loads && media) {
                auto probing = media->loadsAsAsset(feed.url);
                loads = co_await std::move(probing);
            }
            if (!loads)
                continue;
            if (isTaskAbandoned(task))
                co_return;
            QPointer<UploadManager> self(this);
            const QUuid id = task.id;
            // The index counts skipped feeds as well, so the second of two covers the same part of
            // the bar whether or not the first was sent.
            auto uploading = sendFile(run, feed.source, feed.url, false, [self, id, i, n](double f) {
                runOnMain([self, id, i, n, f] {
                    if (self && self->taskIndex(id))
                        self->updateTask(id, std::nullopt, feedProgress(f, int(i), int(n)));
                });
            });
            const ServiceResult<QString> uploaded = co_await std::move(uploading);
            if (!uploaded.ok()) {
                co_await handlePhaseFailure(run, uploaded.error(), kFeeds);
                co_return;
            }
            if (isTaskAbandoned(task))
                co_return;
            if (!UploadLedger::isSafeId(uploaded.value())) {
                co_await handlePhaseFailure(run, invalidIdError(), kFeeds);
                co_return;
            }
            if (const auto index = run->ledger.firstFeedIndex([&](const UploadLedger::Feed& f) { return f.source == feed.source; }))
                run->ledger.feeds[*index].tovrikId = uploaded.value();
            // Written after each feed: if the third one fails, the retry finds the first two done.
            UploadLedger::write(run->ledger, run->recordingURL);
        }
    } else if (!unlinkedUploads) {
        if (run->changesHostedRecording) {
            // Refresh: the service takes the edited layout, zoom and edit data; no feeds.
            const auto facts = UploadImportFacts::readImportFacts(task.eventsFileURL);
            auto importing = linkFeeds({}, run, facts.canvasRatio, facts.stageBackground);
            const ServiceResult<QString> refreshed = co_await std::move(importing);
            if (!refreshed.ok()) {
                co_await handlePhaseFailure(run, refreshed.error(), kLink);
                co_return;
            }
            if (isTaskAbandoned(task))
                co_return;
            markLinked(run->ledger, run->recordingURL);
            completeUpload(run);
            co_return;
        }
        // A new upload without feeds has nothing to join, so it counts as linked without a
        // request.
        if (!run->ledger.linked)
            markLinked(run->ledger, run->recordingURL);
        completeUpload(run);
        co_return;
    }

    if (run->ledger.linked) {
        completeUpload(run);
        co_return;
    }
    run->ledger.phase = UploadLedger::Phase::link;
    UploadLedger::write(run->ledger, run->recordingURL);

    // Taken from the ledger and not from the task, so feeds sent by earlier runs are included and
    // skipped ones are left out.
    const std::vector<std::pair<QString, QString>> importFeeds = run->ledger.uploadedFeeds();
    const auto facts = UploadImportFacts::readImportFacts(task.eventsFileURL);
    auto linking = linkFeeds(importFeeds, run, facts.canvasRatio, facts.stageBackground);
    ServiceResult<QString> linked = co_await std::move(linking);
    if (!linked.ok()) {
        const bool hasMic = std::any_of(importFeeds.begin(), importFeeds.end(), [](const auto& f) { return f.second == QLatin1String("mic"); });
        // Refers into linked, so it must not be read once linked has been replaced below.
        const ServiceError& error = linked.error();
        // A refusal with a 4xx status is tried once more without the microphone: a 400 with a mic
        // feed leads to the second request, a 500 goes straight to the failure rule.
        const bool clientError = error.is(APIError::Kind::requestFailed) && error.api.status >= 400 && error.api.status <= 499;
        if (!(hasMic && clientError)) {
            co_await handlePhaseFailure(run, error, kLink);
            co_return;
        }
        std::vector<std::pair<QString, QString>> withoutMic;
        for (const auto& feed : importFeeds)
            if (feed.second != QLatin1String("mic"))
                withoutMic.push_back(feed);
        // The list may now be empty, when the microphone was the only feed; the import then covers
        // the composite alone.
        auto again = linkFeeds(withoutMic, run, facts.canvasRatio, facts.stageBackground);
        linked = co_await std::move(again);
        if (!linked.ok()) {
            co_await handlePhaseFailure(run, linked.error(), kLink);
            co_return;
        }
    }
    if (isTaskAbandoned(task))
        co_return;
    // Comes before the files are touched: retainFeedFiles acts only on a ledger marked linked, and
    // a quit in between finds the link already saved.
    markLinked(run->ledger, run->recordingURL);
    retainFeedFiles(run);
    completeUpload(run);
}

// Clears the feed files away once the service has them. A screen or camera feed that the recording
// still needs moves to its source path; other sent feeds, the microphone among them, are deleted.
void UploadManager::retainFeedFiles(const std::shared_ptr<Run>& run)
{
    const UploadTask& task = run->task;
    if (UploadTask* queued = queuedTask(task.id)) {
        queued->isLinked = true;
        Q_EMIT uploadQueueChanged();
    }
    for (const FeedFile& feed : task.feedFiles) {
        // Only a feed the service holds and the link took leaves its place.
        const UploadLedger::Feed* recorded = run->ledger.firstFeed([&](const UploadLedger::Feed& f) { return f.source == feed.source; });
        if (!run->ledger.linked || !recorded || !recorded->tovrikId)
            continue;
        // Stays empty unless the media service says the screen is needed for cursor replay or the
        // camera for its overlay.
        std::optional<QString> target;
        UploadMediaFiles* media = m_services.media.get();
        if (feed.source == QLatin1String("screen") && media && media->isCursorReplayUngated(run->recordingURL, task.eventsFileURL))
            target = media->screenSourceURL(run->recordingURL);
        else if (feed.source == QLatin1String("camera") && media && media->hasCameraOverlay(task.eventsFileURL))
            target = media->cameraSourceURL(run->recordingURL);
        if (target) {
            // QFile::rename does not overwrite, so an older file at the target has to go first.
            QFile::remove(*target);
            if (QFile::rename(feed.url, *target))
                continue;
        }
        QFile::remove(feed.url);
    }
    updateTask(task.id, std::nullopt, 1.0);
}

void UploadManager::completeUpload(const std::shared_ptr<Run>& run)
{
    const UploadTask& task = run->task;
    if (isTaskAbandoned(task))
        return;
    // With the ledger gone, a relaunch finds nothing to resume for this recording.
    UploadLedger::remove(run->recordingURL);
    updateTask(task.id, UploadState::completed(), 1.0, QString::number(run->media.id), run->media.hashedId);
    MessageCenter::defaultCenter().post(
        UploadDidComplete{run->media.hashedId, m_services.links ? m_services.links->accountURL() : std::nullopt});

    // The local file is deleted in one of three ways. With an editor open on it, the path is put
    // aside in m_deferredAutoDeletes. With its transcription unsettled, the tracker is given the
    // deletion to run later. Otherwise it goes now.
    if (SettingsManager::shared().autoDeleteAfterUpload()) {
        const QString url = task.recordingURL;
        const QString stem = QFileInfo(url).completeBaseName();
        if (m_services.isEditorOpen && m_services.isEditorOpen(url)) {
            m_deferredAutoDeletes.insert(url);
            Q_EMIT deferredAutoDeletesChanged();
        } else if (m_services.isTranscriptionUnsettled && m_services.isTranscriptionUnsettled(stem)
                   && m_services.deferUntilTranscriptionSettles) {
            QPointer<UploadManager> self(this);
            m_services.deferUntilTranscriptionSettles(stem, [self, url] {
                if (self)
                    self->autoDeleteRecording(url);
            });
        } else {
            autoDeleteRecording(url);
        }
    }
    // Comes last because it frees the queue and starts the next task.
    finishCurrentRun(task.id);
}

// ---- failed steps ----

QCoro::Task<> UploadManager::handlePhaseFailure(std::shared_ptr<Run> run, ServiceError error, QString phase)
{
    const UploadTask& task = run->task;
    if (isTaskAbandoned(task))
        co_return;
    const QUuid id = task.id;
    // Read once, so that the retry class, the report and the final failure all rest on the same
    // answer.
    const bool exists = QFileInfo::exists(task.recordingURL);
    const UploadFailure::RetryClass kind = UploadFailure::classify(error, exists);

    // Frees the queue only while this task is still the current one; after a cancel another task
    // may hold that place.
    const auto release = [this, id] {
        if (m_currentUpload && m_currentUpload->id == id)
            releaseQueue();
    };

    // Being told to slow down does not use up a retry: the count stays as it is, and the wait is
    // the service's own, clamped. The queue is released before the wait, so it is not held for
    // that time.
    if (kind == UploadFailure::RetryClass::rateLimited) {
        const double wait = UploadFailure::clampedRetryAfter(error.api.retryAfter);
        updateTask(id, UploadState::pending(), 0.0);
        release();
        co_await waitBeforeRetry(id, seconds(wait));
        processQueue();
        co_return;
    }
    // Dropping the cached token and its expiry makes the next attempt fetch a new one. The failure
    // then counts as an ordinary retry.
    if (kind == UploadFailure::RetryClass::retryableAfterTokenReset) {
        client().setCachedPranelToken(std::nullopt);
        client().setPranelTokenExpiry(std::nullopt);
    }
    const bool retryable = kind != UploadFailure::RetryClass::notRetryable;
    // With a maximum of 3, failures at counts 0, 1 and 2 are tried again and the fourth ends the
    // task.
    const bool willRetry = retryable && task.retryCount < maxRetries();

    ProductionLog::shared().log(QStringLiteral("Upload"),
                                task.recordingFilename + QStringLiteral(" failed phase=") + phase + QStringLiteral(" retry=")
                                    + (willRetry ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" attempt=")
                                    + QString::number(task.retryCount) + QLatin1Char(' ') + UploadFailure::typeName(error)
                                    + QStringLiteral(": ") + UploadFailure::describe(error));
    UploadFailure::reportUploadFailure(UploadFailure::failureReportKind(error, willRetry, !exists), phase, error,
                                       task.recordingFilename);

    if (!willRetry) {
        failTask(id, error, !exists);
        release();
        processQueue();
        co_return;
    }
    // Doubles with each attempt: 2, 4 and 8 seconds for counts 0, 1 and 2.
    const double wait = retryDelayBase() * std::pow(2.0, task.retryCount);
    updateTask(id, UploadState::pending(), 0.0);
    // The count is raised on the queue's copy, which outlives this run; the run's own copy keeps
    // the old value.
    if (UploadTask* queued = queuedTask(id)) {
        queued->retryCount += 1;
        Q_EMIT uploadQueueChanged();
    }
    // Released before the wait, so a failing task does not hold up the others.
    release();
    co_await waitBeforeRetry(id, seconds(wait));
    processQueue();
}

// Returns in the same way whether the time ran out or the wait was cancelled. The callers go on to
// processQueue in both cases.
QCoro::Task<> UploadManager::waitBeforeRetry(QUuid id, std::chrono::milliseconds duration)
{
    auto cancellation = std::make_shared<UploadCancellation>();
    m_retryWaits[id] = cancellation;
    auto sleeping = m_services.clock->sleep(duration, cancellation);
    co_await std::move(sleeping);
    // A newer wait for the same task may have replaced this entry, and erasing that one would
    // leave it beyond the reach of cancelWait.
    if (const auto it = m_retryWaits.find(id); it != m_retryWaits.end() && it->second == cancellation)
        m_retryWaits.erase(it);
}

// Does nothing for a task that is not waiting. The entry is left for the waiting coroutine, which
// removes its own.
void UploadManager::cancelWait(const QUuid& id)
{
    if (const auto it = m_retryWaits.find(id); it != m_retryWaits.end())
        it->second->cancel();
}

} // namespace orvel
