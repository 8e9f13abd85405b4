#pragma once

#include "core/MediaShareLink.h"
#include "edit/EditIntent.h"
#include "core/ShareLinkVisibility.h"
#include "service/BrandPreload.h"
#include "service/AccountUsage.h"
#include "service/ApiSession.h"
#include "service/ContactsCreateResponse.h"
#include "service/ServiceModels.h"
#include "service/ServiceResult.h"
#include "service/TavimoProject.h"
#include "service/TusUploadClient.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace orvel {

// The one client of the hosting service. Every operation is a coroutine on the main thread that
// returns its value or why it failed (never throws). Authorised operations obtain a bearer token
// first, and after an expired authorisation ask once more and repeat the request once.
class TavimoAPIClient : public QObject {
    Q_OBJECT
public:
    // A token source that cannot fail: set by tests (and tools) in place of the sign-in manager.
    using TokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;
    // The application's token source (the sign-in manager's valid access token). Nothing means
    // nobody is signed in; a failure is handed to the caller unchanged.
    using AccessTokenSource = std::function<QCoro::Task<ServiceResult<std::optional<QString>>>()>;
    // Where unexpected permission denials are reported (the crash reporter unless replaced).
    using PermissionDeniedReporter = std::function<void(const QString& message, const nlohmann::json& extras)>;

    static TavimoAPIClient& shared();
    explicit TavimoAPIClient(QObject* parent = nullptr);

    static void setAccessTokenSource(AccessTokenSource source);
    static void setPermissionDeniedReporter(PermissionDeniedReporter reporter);

    TokenProvider authTokenProvider;

    bool isCreatingProject() const { return m_isCreatingProject; }
    void setIsCreatingProject(bool value);
    std::optional<QString> cachedPranelToken() const { return m_cachedPranelToken; }
    void setCachedPranelToken(const std::optional<QString>& value);
    std::optional<QDateTime> pranelTokenExpiry() const { return m_pranelTokenExpiry; }
    void setPranelTokenExpiry(const std::optional<QDateTime>& value);

    // The bearer token of the next request: the provider's when set, else the installed source's.
    QCoro::Task<ServiceResult<std::optional<QString>>> currentAccessToken();

    // Token, request, and one repeat with a fresh token after APIError::unauthorized only.
    template <typename T, typename Attempt>
    QCoro::Task<ServiceResult<T>> withAuthRetry(Attempt request);

    // Failure replies shared by every request.
    static APIError unauthorizedError(const QByteArray& body);
    static void reportUnexpectedPermissionDenied(const std::optional<QString>& endpoint, int statusCode,
                                                 const QString& detail);
    static std::optional<QString> parseBackgroundJobStatus(const QByteArray& body);

    // One request as the endpoints describe it. Nothing is sent when the address is missing, or
    // is not on `host` over https (http only to loopback): invalidURL. Transport failures pass
    // unchanged; a 401 is unauthorizedError of its body; any other status is the caller's.
    struct Request {
        Request(std::optional<QUrl> u, ServiceHost h, QByteArray m = "GET", std::optional<nlohmann::json> body = {})
            : url(std::move(u)), host(h), method(std::move(m)), jsonBody(std::move(body))
        {
        }
        std::optional<QUrl> url;
        ServiceHost host = ServiceHost::api;
        QByteArray method = "GET";
        std::optional<nlohmann::json> jsonBody;
        bool reload = false;  // ignore locally cached replies
        // When set, the request is aborted (or never sent) once this object is gone.
        std::optional<QPointer<QObject>> cancelWith;
        std::vector<int> accepted;  // the statuses that mean success; any 2xx when empty
        // A 401 reaches the endpoint as a reply, for the few that give it their own meaning;
        // otherwise it is read as an expired or refused authorisation.
        bool replyOn401 = false;
    };
    static QCoro::Task<ServiceResult<HttpReply>> perform(Request request, QString token);
    // perform, then the steps every endpoint shares: `early` (a callable taking the HttpReply and
    // giving std::optional<ServiceResult<T>>) may answer first for a status with a meaning of its
    // own; a status outside `accepted` is unexpectedStatus; else `decode` turns the body into T.
    // Defined in the .cpp, the only place that calls it.
    template <typename T, typename Decode, typename Early = std::nullptr_t>
    static QCoro::Task<ServiceResult<T>> performJson(Request request, QString token, Decode decode, Early early = nullptr);
    static std::optional<QUrl> urlFromText(const QString& text);

    // Folders (the requests take the token; the operations obtain it).
    static QCoro::Task<ServiceResult<TavimoProject>> requestDefaultFolder(QString token);
    static QCoro::Task<ServiceResult<std::vector<TavimoProject>>> requestFolders(QString token, int pageSize);
    static QCoro::Task<ServiceResult<std::vector<TavimoProject>>> requestSearchFolders(QString token, QString text);
    static QCoro::Task<ServiceResult<TavimoProject>> postFolderRequest(QString token, QString name);
    QCoro::Task<ServiceResult<TavimoProject>> fetchDefaultFolder();
    QCoro::Task<ServiceResult<std::vector<TavimoProject>>> fetchFolders(int pageSize);
    QCoro::Task<ServiceResult<std::vector<TavimoProject>>> searchFolders(QString text);
    QCoro::Task<ServiceResult<TavimoProject>> createFolderRequest(QString name);
    QCoro::Task<ServiceResult<TavimoProject>> createFolder(QString name);

    // Account, device, brand and contacts.
    struct BrandPreloadResult {
        bool hasBrandKits = false;
        std::optional<BrandPreload> brand;
    };
    static QCoro::Task<ServiceResult<AccountUsage>> requestAccountUsage(QString token);
    static QCoro::Task<ServiceResult<void>> requestRegisterDevice(QString token, QString deviceToken);
    static QCoro::Task<ServiceResult<ContactsCreateResponse>> requestCreateContacts(QString token, QString contacts);
    static QCoro::Task<ServiceResult<BrandPreloadResult>> requestBrandPreload(QString token, std::optional<QPointer<QObject>> cancelWith = {});
    static QCoro::Task<ServiceResult<void>> requestSaveBrandPreload(QString token, QString color, QString logoHashedId);
    static ServiceResult<BrandPreloadResult> brandPreloadFromReply(const QByteArray& body);
    QCoro::Task<ServiceResult<AccountUsage>> fetchAccountUsage();
    QCoro::Task<ServiceResult<void>> registerDevice(QString deviceToken);
    QCoro::Task<ServiceResult<ContactsCreateResponse>> createContacts(QString contacts);
    // cancelWith: the request is abandoned when that object is destroyed.
    QCoro::Task<ServiceResult<BrandPreloadResult>> fetchBrandPreload(QObject* cancelWith = nullptr);
    QCoro::Task<ServiceResult<void>> saveBrandPreload(QString selectedPlayerColor, QString selectedLogoHashedId);

    // Upload token and file uploads.
    static constexpr int tokenLifetimeSeconds = 3600;
    static constexpr int tokenReuseMarginSeconds = 300;
    QCoro::Task<ServiceResult<QString>> exchangeForPranelToken();
    // The creation address of tus uploads on the upload host.
    static QString uploadBaseURL();
    // `locations` hears a new upload's URLs before any body goes, so the caller can keep them;
    // with `resumeFrom` (such kept URLs) the upload they name is finished instead of a new one.
    // `cancellation` stops the transfer where it is.
    QCoro::Task<ServiceResult<QString>> uploadViaTus(QString filePath, TusMetadata metadata, QString uploadToken,
                                                     TusProgressHandler progress, TusLocationsHandler locations = {},
                                                     std::vector<QUrl> resumeFrom = {},
                                                     std::shared_ptr<TransferCancellation> cancellation = {});
    QCoro::Task<ServiceResult<QString>> uploadFile(QString filePath, QString folderHashedId, TusProgressHandler progress,
                                                   TusLocationsHandler locations = {}, std::vector<QUrl> resumeFrom = {},
                                                   std::shared_ptr<TransferCancellation> cancellation = {});
    QCoro::Task<ServiceResult<QString>> uploadRecordingFile(QString filePath, TusProgressHandler progress,
                                                            TusLocationsHandler locations = {}, std::vector<QUrl> resumeFrom = {},
                                                            std::shared_ptr<TransferCancellation> cancellation = {});
    QCoro::Task<ServiceResult<QString>> uploadLogo(QByteArray imageBytes, QString fileName);
    static QCoro::Task<ServiceResult<void>> unregisterDevice(QString deviceToken, QString accessToken);
    QCoro::Task<ServiceResult<std::vector<RemoteRecordingMedia>>> fetchRemoteRecordings(int limit);

    // Media.
    static QCoro::Task<ServiceResult<std::vector<RemoteRecordingMedia>>> requestFolderMedias(QString token, TavimoProject folder, int limit);
    static QCoro::Task<ServiceResult<void>> requestMediaChange(QString token, std::optional<QUrl> url, QByteArray method,
                                                               std::optional<nlohmann::json> body);
    static QCoro::Task<ServiceResult<std::optional<MediaShareLink>>> requestShareLink(QString token, QString hashedId,
                                                                                      std::optional<ShareLinkVisibility> set);
    static std::optional<QUrl> mediaURL(const QString& hashedId);
    QCoro::Task<ServiceResult<std::vector<RemoteRecordingMedia>>> fetchFolderMedias(TavimoProject folder, int limit);
    QCoro::Task<ServiceResult<void>> renameMedia(QString hashedId, QString name);
    QCoro::Task<ServiceResult<void>> deleteMedia(QString hashedId);
    QCoro::Task<ServiceResult<void>> setShowComments(QString hashedId);
    QCoro::Task<ServiceResult<void>> setCaptionsOnByDefault(QString hashedId);
    QCoro::Task<ServiceResult<std::optional<MediaShareLink>>> fetchShareLinkVisibility(QString hashedId);
    QCoro::Task<ServiceResult<MediaShareLink>> setShareLinkVisibility(QString hashedId, ShareLinkVisibility visibility);

    // Media creation from an upload, swap and its background job.
    static ServiceResult<UploadResponse> parseUploadedMedia(const QByteArray& body);
    static QCoro::Task<ServiceResult<std::optional<UploadResponse>>> requestUploadedMedia(QString token, QString uploadId);
    static QCoro::Task<ServiceResult<UploadResponse>> requestCreateMedia(QString token, QString uploadId, QString name,
                                                                         QString folderId, std::optional<QString> locale);
    static QCoro::Task<ServiceResult<QString>> requestSwapMedia(QString token, QString hashedId, QString replacementId);
    static QCoro::Task<ServiceResult<QString>> requestBackgroundJobStatus(QString token, QString jobId);
    QCoro::Task<ServiceResult<std::optional<UploadResponse>>> fetchUploadedMedia(QString uploadId);
    // A 422 (the media exists already) is answered by looking it up.
    QCoro::Task<ServiceResult<UploadResponse>> createMediaFromUpload(QString uploadId, QString name, QString folderId,
                                                                     std::optional<QString> transcriptLocale);
    QCoro::Task<ServiceResult<QString>> swapMedia(QString hashedId, QString replacementMediaId);
    QCoro::Task<ServiceResult<QString>> fetchBackgroundJobStatus(QString jobId);

    // Desktop import (the recording's pieces joined on the web app) and transcript delivery.
    struct ImportFeed {
        QString tovrikId;
        QString source;
    };
    struct DesktopImport {
        std::vector<ImportFeed> feeds;
        QString compositeMediaHashedId;
        QString layout;
        nlohmann::json layoutTimings = nlohmann::json::array();
        nlohmann::json zoomTimings = nlohmann::json::array();
        nlohmann::json zoomTriggers = nlohmann::json::array();
        std::optional<nlohmann::json> editIntent;
        std::optional<QString> canvasRatio;
        std::optional<nlohmann::json> stageBackground;
    };
    static nlohmann::json desktopImportBody(const DesktopImport& values);
    static QCoro::Task<ServiceResult<QString>> requestImportDesktopRecording(QString token, DesktopImport values);
    static QCoro::Task<ServiceResult<void>> requestDeliverTranscript(QString token, nlohmann::json body);
    QCoro::Task<ServiceResult<QString>> importDesktopRecording(DesktopImport values);
    QCoro::Task<ServiceResult<void>> deliverTranscript(nlohmann::json body);
    // The edit intent as the import carries it; nothing when it changes nothing.
    static std::optional<nlohmann::json> editIntentPayload(const std::optional<EditIntent>& intent, double duration);

Q_SIGNALS:
    void isCreatingProjectChanged();
    void cachedPranelTokenChanged();
    void pranelTokenExpiryChanged();

private:
    QCoro::Task<ServiceResult<UploadResponse>> createAttempt(QString token, QString uploadId, QString name, QString folderId,
                                                             std::optional<QString> locale);

    bool m_isCreatingProject = false;
    std::optional<QString> m_cachedPranelToken;
    std::optional<QDateTime> m_pranelTokenExpiry;
};

template <typename T, typename Attempt>
QCoro::Task<ServiceResult<T>> TavimoAPIClient::withAuthRetry(Attempt request)
{
    for (int attempt = 0;; ++attempt) {
        auto token = co_await currentAccessToken();
        if (!token.ok())
            co_return token.error();
        if (!token.value())
            co_return APIError::notAuthenticated();
        // Named, not a temporary inside co_await: GCC 12 mishandles those.
        auto pending = request(*token.value());
        ServiceResult<T> result = co_await std::move(pending);
        if (attempt == 0 && result.failedWith(APIError::Kind::unauthorized))
            continue;
        co_return result;
    }
}

} // namespace orvel
