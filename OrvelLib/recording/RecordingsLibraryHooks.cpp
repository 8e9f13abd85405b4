#include "recording/RecordingsLibraryHooks.h"

#include "auth/TavimoAuthManager.h"
#include "core/SettingsManager.h"
#include "editor/CopyLinkButton.h"
#include "editor/TavimoConnectNudge.h"
#include "library/RecordingsRemoteServices.h"
#include "recording/RecordingManager.h"
#include "service/ServiceHosts.h"
#include "service/TavimoAPIClient.h"
#include "upload/UploadManager.h"
#include "upload/UploadedMediaRegistry.h"

#include <QPointer>
#include <QSet>

#include <memory>

#include <qcoro/qcorotask.h>

namespace orvel {

RecordingUploadTask RecordingsLibraryHooks::libraryTask(const UploadTask& task)
{
    using S = RecordingUploadTask::State;
    RecordingUploadTask t;
    t.id = task.id;
    switch (task.state.kind) {
    case UploadState::Kind::pending: t.state = S::pending; break;
    case UploadState::Kind::preparing: t.state = S::preparing; break;
    case UploadState::Kind::uploading: t.state = S::uploading; break;
    case UploadState::Kind::readyToShare: t.state = S::readyToShare; break;
    case UploadState::Kind::completed: t.state = S::completed; break;
    case UploadState::Kind::failed: t.state = S::failed; break;
    }
    t.failureMessage = task.state.message;
    t.progress = task.progress;
    // An id that is not a plain path segment cannot name a page: it counts as absent.
    t.hashedId = task.tavimoHashedId ? ServiceHosts::pathSegment(*task.tavimoHashedId) : std::nullopt;
    t.edited = task.carriesEdits();
    t.localEdit = task.isBakeOnly;
    t.block = task.blockedReason && *task.blockedReason != UploadBlockedReason::resumeExpired
        ? RecordingUploadTask::Block::needsUser
        : RecordingUploadTask::Block::none;
    return t;
}

void RecordingsLibraryHooks::install(RecordingsRemoteServices& services, Sources sources)
{
    QPointer<UploadManager> uploads(sources.uploads);
    QPointer<TavimoAuthManager> session(sources.session);
    QPointer<TavimoAPIClient> client(sources.client);
    QPointer<SettingsManager> settings(sources.settings);
    auto accountURL = [session]() -> std::optional<QString> {
        return session ? session->accountURL() : std::nullopt;
    };

    services.uploadTask = [uploads](const QString& path) -> std::optional<RecordingUploadTask> {
        if (!uploads)
            return std::nullopt;
        const auto task = uploads->uploadTask(path);
        return task ? std::optional(libraryTask(*task)) : std::nullopt;
    };
    // Ids from the queue's records go into page links, so one that is not a plain path segment
    // counts as absent.
    services.remoteHashedId = [uploads](const QString& path) -> std::optional<QString> {
        if (!uploads)
            return std::nullopt;
        const auto id = uploads->remoteHashedId(path);
        return id ? ServiceHosts::pathSegment(*id) : std::nullopt;
    };
    services.retryTask = [uploads](const QUuid& id) {
        if (uploads)
            uploads->retryTask(id);
    };
    services.uploadRecording = [](const QString& path) { RecordingManager::uploadRecording(path); };
    services.cancelUploads = [uploads](const QString& path) {
        if (uploads)
            uploads->removeStaleTasks(path, true);
    };
    // The queue deletes only media this installation made, so that an id planted in a file beside
    // a recording changes nothing on the service. A media that the service itself listed for the
    // account, which the user confirmed deleting, is the account's own: it joins that record first.
    auto listed = std::make_shared<QSet<QString>>();
    services.deleteRemoteMedia = [uploads, listed](const QString& hashedId) {
        if (!uploads)
            return;
        if (listed->contains(hashedId))
            UploadedMediaRegistry::add(hashedId);
        uploads->deleteRemoteMedia(hashedId);
    };

    services.isAuthenticated = [session] { return session && session->isAuthenticated(); };
    services.hasDefaultFolder = [settings] { return settings && settings->defaultProjectHashedId().has_value(); };
    services.makeConnectBanner = [session](QWidget* parent) -> QWidget* {
        if (!session)
            return nullptr;
        return new TavimoConnectNudge(TavimoConnectNudge::Style::banner, *session, session->oauth(), parent);
    };

    // The page links: the account's address only when it is one of the web app's own https hosts
    // (else nothing), the id only when it is a plain path segment.
    services.manageURL = [accountURL](const QString& hashedId) { return ServiceHosts::mediaManageURL(hashedId, accountURL()); };
    services.editorURL = [accountURL](const QString& hashedId) { return ServiceHosts::editorPageURL(hashedId, accountURL()); };
    services.copyShareLink = [accountURL](const QString& hashedId) {
        return CopyLinkButton::copyShareLink(hashedId, accountURL());
    };
    services.fetchRemoteRecordings = [client, listed](int limit, RecordingsRemoteServices::RemoteListReply reply) {
        if (!client) {
            reply(std::nullopt);
            return;
        }
        QCoro::connect(client->fetchRemoteRecordings(limit), client.data(),
                       [reply, listed](ServiceResult<std::vector<RemoteRecordingMedia>> result) {
                           if (!result.ok()) {
                               reply(std::nullopt);
                               return;
                           }
                           std::vector<RemoteRecording> medias;
                           for (const RemoteRecordingMedia& m : result.value()) {
                               // A media whose id cannot name its pages is not offered.
                               if (!ServiceHosts::pathSegment(m.hashedId))
                                   continue;
                               medias.push_back({m.hashedId, m.name, m.createdAt, m.duration, m.thumbnailURL});
                               listed->insert(m.hashedId);
                           }
                           reply(std::move(medias));
                       });
    };

    if (uploads)
        QObject::connect(uploads, &UploadManager::uploadQueueChanged, &services,
                         &RecordingsRemoteServices::uploadQueueChanged);
    if (session) {
        QObject::connect(session, &TavimoAuthManager::isAuthenticatedChanged, &services,
                         &RecordingsRemoteServices::sessionChanged);
        QObject::connect(session, &TavimoAuthManager::accountURLChanged, &services,
                         &RecordingsRemoteServices::sessionChanged);
    }
    if (settings)
        QObject::connect(settings, &SettingsManager::defaultProjectHashedIdChanged, &services,
                         &RecordingsRemoteServices::sessionChanged);
}

void RecordingsLibraryHooks::installShared()
{
    install(RecordingsRemoteServices::shared(), {&UploadManager::shared(), &TavimoAuthManager::shared(),
                                                 &TavimoAPIClient::shared(), &SettingsManager::shared()});
}

} // namespace orvel
