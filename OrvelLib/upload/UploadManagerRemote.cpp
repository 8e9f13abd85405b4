// Work on hosted media beside the upload run: sharing defaults, link copy, same-link swap and
// rename.

#include "upload/UploadManager.h"

#include "core/SettingsManager.h"
#include "export/TranscriptDeliveryPlan.h"
#include "export/TranscriptSidecar.h"
#include "platform/StateFile.h"
#include "service/ServiceHosts.h"
#include "service/TavimoAPIClient.h"
#include "telemetry/ProductionLog.h"
#include "upload/RecordingNameStore.h"
#include "upload/RemoteDeletionJournal.h"
#include "upload/UploadCancellation.h"
#include "upload/UploadFailure.h"
#include "upload/UploadManagerRun.h"
#include "upload/UploadedMediaRegistry.h"

#include <QNetworkReply>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorosignal.h>

namespace orvel {

namespace {

// With a three-second sleep after each unfinished answer, 300 polls bound the wait for a swap at
// 900 seconds, or 15 minutes, plus the time the requests take.
constexpr int kSwapPollLimit = 300;
constexpr std::chrono::seconds kSwapPollInterval{3};
// The rename looks for the remote id about once a second for up to a minute, then gives up
// silently.
constexpr std::chrono::seconds kRenameWait{60};
constexpr std::chrono::seconds kRenamePoll{1};

// `line` is a sentence fragment ending in a space, so the id can be appended directly. Logging is
// the whole reaction to such a failure; the run goes on to its next step.
void logSharingFailure(const QString& line, const QString& hashedId, const ServiceError& error)
{
    ProductionLog::shared().log(QStringLiteral("Upload"), line + hashedId + QStringLiteral(": ") + UploadFailure::describe(error));
}

} // namespace

bool UploadManager::isCopyableLink(const QString& url)
{
    // Strict mode makes malformed text invalid instead of having Qt repair it, so the link judged
    // here is the same text that gets copied.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || !parsed.userInfo().isEmpty())
        return false;
    // The configured host is parsed as a URL too, so a port written in it is split off and
    // compared separately.
    const QUrl app(QStringLiteral("https://") + ServiceHosts::resolvedHost(ServiceHost::app));
    // An absent port counts as 443: a link with ":443" matches a host configured without a port,
    // while ":8443" matches only if the app host names 8443 as well.
    return parsed.host().compare(app.host(), Qt::CaseInsensitive) == 0 && parsed.port(443) == app.port(443);
}

// ---- sharing defaults and link copy ----

void UploadManager::applySharingDefaults(const QString& hashedId)
{
    auto run = std::make_shared<SharingDefaultsRun>();
    // The run is entered in the map before the coroutine starts, so a link copy requested
    // afterwards finds it and can wait for it.
    m_sharingDefaultsTasks[hashedId] = run;
    Q_EMIT sharingDefaultsTasksChanged();
    detach(runSharingDefaults(hashedId, run));
}

// Applies visibility, comments and captions one after another. The steps are independent: a failed
// one is logged and the next is still tried. The arguments are taken by value because the
// coroutine outlives the call that started it.
QCoro::Task<> UploadManager::runSharingDefaults(QString hashedId, std::shared_ptr<SharingDefaultsRun> run)
{
    const SettingsManager& settings = SettingsManager::shared();
    // The settings are read before the first suspension, so a change made while requests are under
    // way does not mix old and new defaults in one run.
    const ShareLinkVisibility visibility = settings.defaultShareVisibility();
    const bool comments = settings.enableCommentsOnUpload();
    const bool captions = settings.captionsOnByDefault();

    auto reading = client().fetchShareLinkVisibility(hashedId);
    const ServiceResult<std::optional<MediaShareLink>> link = co_await std::move(reading);
    if (!link.ok()) {
        logSharingFailure(QStringLiteral("sharing default visibility failed for "), hashedId, link.error());
    } else if (link.value() && link.value()->visibility != visibility) {
        // The visibility is written only where a link exists and differs from the default. Media
        // without a link is passed over without a log entry.
        auto setting = client().setShareLinkVisibility(hashedId, visibility);
        const ServiceResult<MediaShareLink> set = co_await std::move(setting);
        if (!set.ok())
            logSharingFailure(QStringLiteral("sharing default visibility failed for "), hashedId, set.error());
    }
    // Comments and captions are only ever switched on here. When a default is off, no request is
    // sent and the media keeps its present state.
    if (comments) {
        auto turning = client().setShowComments(hashedId);
        const ServiceResult<void> done = co_await std::move(turning);
        if (!done.ok())
            logSharingFailure(QStringLiteral("sharing default comments failed for "), hashedId, done.error());
    }
    if (captions) {
        auto turning = client().setCaptionsOnByDefault(hashedId);
        const ServiceResult<void> done = co_await std::move(turning);
        if (!done.ok())
            logSharingFailure(QStringLiteral("sharing default captions failed for "), hashedId, done.error());
    }
    // The flag is set before the signal, because a waiter arriving after the signal would
    // otherwise wait for one that never comes again.
    run->done = true;
    m_sharingDefaultsTasks.erase(hashedId);
    Q_EMIT sharingDefaultsTasksChanged();
    // The name change is the wake-up: Qt emits objectNameChanged only when the name really
    // differs, so this works once per run. The coroutine's own pointer keeps the notifier alive
    // after the map entry is gone.
    run->notifier.setObjectName(QStringLiteral("done"));
}

QCoro::Task<> UploadManager::autoCopyShareLink(QString hashedId)
{
    // The caller counted this copy as pending; every way out ends it.
    struct End {
        // The frame may be destroyed after the manager, so the guard holds a pointer that turns
        // null instead of a raw one.
        QPointer<UploadManager> self;
        ~End()
        {
            if (self)
                self->linkCopyEnded();
        }
    } end{this};

    // Waits for the sharing defaults first, so the link is read after their visibility change has
    // been tried.
    if (const auto it = m_sharingDefaultsTasks.find(hashedId); it != m_sharingDefaultsTasks.end()) {
        // A copy of the shared pointer is needed because the run erases its map entry before
        // signalling, which invalidates the iterator while this coroutine sleeps.
        const std::shared_ptr<SharingDefaultsRun> run = it->second;
        if (!run->done)
            co_await qCoro(&run->notifier, &QObject::objectNameChanged);
    }
    auto reading = client().fetchShareLinkVisibility(hashedId);
    const ServiceResult<std::optional<MediaShareLink>> link = co_await std::move(reading);
    if (link.ok() && link.value()) {
        // Only an https link of the web app goes on the clipboard: the service's answer is outside
        // input. Any other is passed over for the media's page, as a missing link is.
        const QString url = ServiceHosts::commentsTabURL(link.value()->url);
        // The check is made on the rewritten URL, the exact text that goes to the clipboard.
        if (isCopyableLink(url)) {
            if (m_services.links)
                m_services.links->writeClipboard(url);
            co_return;
        }
    }
    // Reached when the fetch failed, no link exists or the link was rejected.
    if (m_services.links)
        m_services.links->copyPageLink(hashedId, m_services.links->accountURL());
}

// ---- same-link swap ----

QCoro::Task<ServiceResult<void>> UploadManager::swapCompositeMedia(QString targetHashedId, QString uploadId, QString name,
                                                                   QString folder, std::optional<QString> locale,
                                                                   std::function<void(QString jobId)> onJobStarted,
                                                                   std::shared_ptr<UploadCancellation> cancellation)
{
    // Read before the swap so it can be put back afterwards. If the read fails, the value stays
    // empty and the swap proceeds without a restore.
    std::optional<ShareLinkVisibility> visibility;
    {
        auto reading = client().fetchShareLinkVisibility(targetHashedId);
        const auto link = co_await std::move(reading);
        if (link.ok() && link.value())
            visibility = link.value()->visibility;
    }
    UploadResponse replacement;
    {
        // An earlier attempt may already have turned this upload into media, which is then reused.
        // A failed lookup ends the swap, since creating media without knowing could leave a
        // duplicate.
        auto fetching = client().fetchUploadedMedia(uploadId);
        const auto existing = co_await std::move(fetching);
        if (!existing.ok())
            co_return existing.error();
        if (existing.value()) {
            replacement = *existing.value();
        } else {
            auto creating = client().createMediaFromUpload(uploadId, name, folder, locale);
            const auto created = co_await std::move(creating);
            if (!created.ok())
                co_return created.error();
            replacement = created.value();
        }
    }
    if (!UploadLedger::isSafeId(replacement.hashedId))
        co_return APIError::invalidResponse();
    // Recorded before the swap is requested, so an exit from here on leaves the replacement in the
    // journal for later deletion.
    UploadedMediaRegistry::add(replacement.hashedId);
    RemoteDeletionJournal::add(replacement.hashedId, RemoteDeletionJournal::url());

    auto starting = client().swapMedia(targetHashedId, replacement.hashedId);
    const ServiceResult<QString> job = co_await std::move(starting);
    if (!job.ok())
        co_return job.error();
    if (!UploadLedger::isSafeId(job.value()))
        co_return APIError::invalidResponse();
    // Called before the first poll, so the caller learns the job id even if polling later fails or
    // is cancelled.
    if (onJobStarted)
        onJobStarted(job.value());

    // Any status other than "finished" or "failed" counts as still running. A failed status
    // request ends the wait without deleting the replacement, as the job may still be using it.
    for (int polls = 0;; ++polls) {
        auto asking = client().fetchBackgroundJobStatus(job.value());
        const ServiceResult<QString> status = co_await std::move(asking);
        if (!status.ok())
            co_return status.error();
        if (status.value() == QLatin1String("finished"))
            break;
        if (status.value() == QLatin1String("failed")) {
            co_await performRemoteDeletion(replacement.hashedId);
            co_return APIError::requestFailed(0, QStringLiteral("swap job failed"));
        }
        auto sleeping = m_services.clock->sleep(kSwapPollInterval, cancellation);
        co_await std::move(sleeping);
        // A task cancelled while it waits asks nothing more: the replacement stays journaled.
        if (cancellation && cancellation->isCancelled())
            co_return ServiceError::transport(int(QNetworkReply::OperationCanceledError), QStringLiteral("Cancelled"));
        // The counter starts at 0, so the limit is met at polls = 299, after the 300th answer and
        // its sleep.
        if (polls + 1 == kSwapPollLimit)
            co_return APIError::requestFailed(0, QStringLiteral("swap did not finish in time"));
    }
    // The target now carries the new content, so the separate replacement is removed before the
    // target's earlier visibility is put back.
    co_await performRemoteDeletion(replacement.hashedId);
    if (visibility)
        co_await restoreShareLinkVisibility(targetHashedId, visibility);
    co_return ServiceResult<void>();
}

QCoro::Task<> UploadManager::restoreShareLinkVisibility(QString hashedId, std::optional<ShareLinkVisibility> visibility)
{
    if (!visibility)
        co_return;
    auto reading = client().fetchShareLinkVisibility(hashedId);
    const auto link = co_await std::move(reading);
    if (!link.ok() || !link.value())
        co_return;
    // Writes only on a difference. The result is dropped, so a failed restore does not turn a
    // finished swap into an error.
    if (link.value()->visibility != visibility) {
        auto setting = client().setShareLinkVisibility(hashedId, *visibility);
        co_await std::move(setting);
    }
}

// ---- transcript ----

QCoro::Task<> UploadManager::deliverTranscriptIfNeeded(QString recordingURL)
{
    std::optional<TranscriptSidecar> sidecar = TranscriptSidecar::load(TranscriptSidecar::fileURL(recordingURL));
    const std::optional<QString> hashedId = remoteHashedId(recordingURL);
    // Stays empty when there is no events file or it cannot be read; the words are then taken
    // untrimmed.
    std::optional<std::pair<int64_t, int64_t>> trim;
    if (const auto events = eventsFileURL(recordingURL)) {
        const StateFile::Result log = StateFile::read(*events);
        if (log.status == StateFile::Status::read)
            trim = TranscriptSidecar::trimRange(log.bytes);
    }
    const TranscriptDeliveryPlan plan = TranscriptDeliveryPlan::decide(
        sidecar, hashedId ? std::optional<std::string>(hashedId->toStdString()) : std::nullopt, trim);
    // Below this point `sidecar` and `hashedId` are dereferenced unchecked, so a plan may deliver
    // only when both are present.
    if (!plan.delivers())
        co_return;
    const std::vector<TranscriptWord> words = trim ? TranscriptSidecar::trimmedWords(sidecar->words, trim->first, trim->second)
                                                   : sidecar->words;
    // Trimming can remove the last word. Nothing is sent or saved then, so a later call decides
    // afresh.
    if (words.empty())
        co_return;
    const nlohmann::json body = nlohmann::json::parse(TranscriptSidecar::deliveryPayload(hashedId->toStdString(), *sidecar, words).dump());
    auto sending = client().deliverTranscript(body);
    const ServiceResult<void> sent = co_await std::move(sending);
    // A refusal (422) is final for this version; anything else is tried again next time.
    if (sent.ok() || (sent.failedWith(APIError::Kind::requestFailed) && sent.error().api.status == 422)) {
        // Saving the fingerprint marks this version as settled. After a 422 it is stored as on
        // success; after a 500 or a transport error it is not.
        sidecar->deliveredFingerprint = plan.deliverFingerprint;
        sidecar->save(recordingURL);
    }
}

// ---- rename ----

QCoro::Task<> UploadManager::renameRemoteMedia(QString recordingURL)
{
    const auto deadline = m_services.clock->now() + std::chrono::duration_cast<std::chrono::milliseconds>(kRenameWait);
    for (;;) {
        // The id is looked up before the deadline is checked, so at least one lookup happens, and
        // one more follows the last sleep.
        if (const std::optional<QString> hashedId = remoteHashedId(recordingURL)) {
            if (!UploadedMediaRegistry::contains(*hashedId))
                co_return;
            // The name is loaded once the id is known, not when the wait begins, so a name saved
            // during the wait is the one sent.
            const std::optional<QString> name = RecordingNameStore::load(recordingURL);
            if (!name)
                co_return;
            auto renaming = client().renameMedia(*hashedId, *name);
            // The rename is tried once and its result is ignored.
            co_await std::move(renaming);
            co_return;
        }
        if (m_services.clock->now() >= deadline)
            co_return;
        auto sleeping = m_services.clock->sleep(kRenamePoll);
        co_await std::move(sleeping);
    }
}

} // namespace orvel
