/*
 * Talks to the hosting service's JSON endpoints and uploads files over tus. A typical call gives
 * withAuthRetry a lambda that takes an access token and builds a Request; performJson sends it
 * through perform, sorts the reply by status and hands the body to a decoder. Uploads take another
 * path: exchangeForPranelToken trades the access token for a short-lived upload token, cached on
 * the object, and uploadViaTus works with that one. The access-token source and the permission
 * reporter are shared by the whole process behind one mutex. Failures travel as ServiceResult
 * errors, so callers test results instead of catching.
 */
#include "service/TavimoAPIClient.h"

#include "core/BundleInfo.h"
#include "service/JsonFields.h"
#include "telemetry/crash/CrashReporter.h"
#include "service/UploadIntentMetadata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QUuid>

#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>
#include <mutex>
#include <type_traits>

namespace orvel {

namespace {

// Guards the two hooks below. It is held just long enough to replace or copy one and not while a
// hook runs, so a hook may call the setters itself without a deadlock.
std::mutex g_hooksMutex;
TavimoAPIClient::AccessTokenSource g_tokenSource;
TavimoAPIClient::PermissionDeniedReporter g_permissionReporter;

QByteArray jsonBytes(const nlohmann::json& value)
{
    return QByteArray::fromStdString(value.dump());
}

} // namespace

TavimoAPIClient& TavimoAPIClient::shared()
{
    // Held by a plain pointer, so the end of the program does not run the destructor while other
    // static objects are being torn down. The language makes the first call's initialisation
    // thread-safe.
    static TavimoAPIClient* instance = new TavimoAPIClient;
    return *instance;
}

TavimoAPIClient::TavimoAPIClient(QObject* parent) : QObject(parent) {}

void TavimoAPIClient::setAccessTokenSource(AccessTokenSource source)
{
    std::lock_guard lock(g_hooksMutex);
    g_tokenSource = std::move(source);
}

void TavimoAPIClient::setPermissionDeniedReporter(PermissionDeniedReporter reporter)
{
    std::lock_guard lock(g_hooksMutex);
    g_permissionReporter = std::move(reporter);
}

// The signal goes out after the member is set and only on a real change, so a slot reads the new
// value and setting the same value twice stays silent. The two token setters below keep the same
// rule.
void TavimoAPIClient::setIsCreatingProject(bool value)
{
    if (m_isCreatingProject == value)
        return;
    m_isCreatingProject = value;
    Q_EMIT isCreatingProjectChanged();
}

void TavimoAPIClient::setCachedPranelToken(const std::optional<QString>& value)
{
    if (m_cachedPranelToken == value)
        return;
    m_cachedPranelToken = value;
    Q_EMIT cachedPranelTokenChanged();
}

void TavimoAPIClient::setPranelTokenExpiry(const std::optional<QDateTime>& value)
{
    if (m_pranelTokenExpiry == value)
        return;
    m_pranelTokenExpiry = value;
    Q_EMIT pranelTokenExpiryChanged();
}

// The object's own authTokenProvider wins over the process-wide source. With neither set the
// result is a success holding no token, which is different from a source that failed; callers have
// to test both levels.
QCoro::Task<ServiceResult<std::optional<QString>>> TavimoAPIClient::currentAccessToken()
{
    if (authTokenProvider) {
        // The local copy keeps the callable and its captures alive while this coroutine is
        // suspended, even if the member is replaced in the meantime.
        auto provider = authTokenProvider;
        auto pending = provider();
        co_return co_await std::move(pending);
    }
    AccessTokenSource source;
    {
        std::lock_guard lock(g_hooksMutex);
        source = g_tokenSource;
    }
    if (!source)
        co_return std::optional<QString>();
    auto pending = source();
    co_return co_await std::move(pending);
}

// Splits a 401 into a plain authorisation failure and a permission refusal. A string code other
// than "unauthorized_credentials" makes it permissionDenied with that code as text; otherwise the
// error text decides. A body that is not JSON, not an object, or has neither member stays
// unauthorized. For example, a code of "forbidden_folder" is reported and returned as
// permissionDenied.
APIError TavimoAPIClient::unauthorizedError(const QByteArray& body)
{
    nlohmann::json object;
    try {
        object = nlohmann::json::parse(body.constBegin(), body.constEnd());
    } catch (const nlohmann::json::exception&) {
        return APIError::unauthorized();
    }
    if (!object.is_object())
        return APIError::unauthorized();
    const auto code = object.find("code");
    if (code != object.end() && code->is_string()) {
        const QString text = QString::fromStdString(code->get<std::string>());
        if (text != QLatin1String("unauthorized_credentials")) {
            reportUnexpectedPermissionDenied(std::nullopt, 401, text);
            return APIError::permissionDenied(text);
        }
    }
    // Also reached when the code is "unauthorized_credentials", so the error text can still turn
    // such a reply into a refusal. The match is case-sensitive and may fall anywhere in the text.
    const auto error = object.find("error");
    if (error != object.end() && error->is_string()) {
        const QString text = QString::fromStdString(error->get<std::string>());
        if (text.contains(QLatin1String("owners and managers"))) {
            reportUnexpectedPermissionDenied(std::nullopt, 401, text);
            return APIError::permissionDenied(text);
        }
    }
    return APIError::unauthorized();
}

// Sends one message with structured extras. A reporter that has been set takes the place of the
// crash reporter, it does not run beside it. The endpoint is added when the caller knows it;
// unauthorizedError sees just a body and passes none.
void TavimoAPIClient::reportUnexpectedPermissionDenied(const std::optional<QString>& endpoint, int statusCode,
                                                      const QString& detail)
{
    nlohmann::json extras = nlohmann::json::object();
    extras["status_code"] = statusCode;
    extras["detail"] = detail.toStdString();
    if (endpoint)
        extras["endpoint"] = endpoint->toStdString();
    const QString message = QStringLiteral("Tavimo permission denied (should not happen)");
    PermissionDeniedReporter reporter;
    {
        std::lock_guard lock(g_hooksMutex);
        reporter = g_permissionReporter;
    }
    if (reporter)
        reporter(message, extras);
    else
        CrashReporter::shared().captureMessage(message, ReporterLevel::error, extras);
}

// Reads background_job_status.status, so {"background_job_status": {"status": "finished"}} gives
// "finished". Each level is looked up and its type checked before use; a wrong shape and malformed
// text both give nothing, and the caller picks the error.
std::optional<QString> TavimoAPIClient::parseBackgroundJobStatus(const QByteArray& body)
{
    try {
        const auto root = nlohmann::json::parse(body.constBegin(), body.constEnd());
        if (!root.is_object())
            return std::nullopt;
        const auto job = root.find("background_job_status");
        if (job == root.end() || !job->is_object())
            return std::nullopt;
        const auto status = job->find("status");
        if (status == job->end() || !status->is_string())
            return std::nullopt;
        return QString::fromStdString(status->get<std::string>());
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<QUrl> TavimoAPIClient::urlFromText(const QString& text)
{
    QUrl url(text, QUrl::StrictMode);
    // Validity alone is not enough: a relative text such as "/modern/folders" is a valid QUrl
    // without a host.
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QCoro::Task<ServiceResult<HttpReply>> TavimoAPIClient::perform(Request spec, QString token)
{
    // Runs before the token is attached. A URL that could not be built, or that does not belong to
    // spec.host, ends here and nothing is sent. A request must therefore name the same service
    // whose origin its URL was built from, or it fails with invalidURL.
    if (!spec.url || !ServiceHosts::mayCarryCredential(*spec.url, spec.host))
        co_return APIError::invalidURL();
    QNetworkRequest request = ApiSession::request(*spec.url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    // Skips the network cache, so a list read right after a change is not an older stored copy.
    if (spec.reload)
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QByteArray body;
    // The content type is set together with a body; a GET or a DELETE without one carries neither.
    if (spec.jsonBody) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        body = jsonBytes(*spec.jsonBody);
    }
    HttpReply reply;
    // There are three cases. Without cancelWith the request runs to its end. With a living owner,
    // destroying the owner aborts the reply. With an owner that is already gone the QPointer reads
    // null, nothing is sent, and the caller gets the same cancelled error code that Qt uses for an
    // aborted reply.
    if (spec.cancelWith) {
        QPointer<QObject> owner = *spec.cancelWith;
        if (!owner)
            co_return ServiceError::transport(int(QNetworkReply::OperationCanceledError), QStringLiteral("Cancelled"));
        QNetworkReply* pending = ApiSession::manager().sendCustomRequest(request, spec.method, body);
        // The reply is the receiver, so Qt drops the connection by itself when the reply is
        // deleted before the owner.
        QObject::connect(owner, &QObject::destroyed, pending, &QNetworkReply::abort);
        reply = co_await ApiSession::finish(pending);
    } else {
        auto pending = ApiSession::send(request, spec.method, body);
        reply = co_await std::move(pending);
    }
    // No usable HTTP exchange took place. Statuses other than 401 are not judged here but passed
    // on to performJson.
    if (reply.transportFailed)
        co_return ServiceError::transport(reply.networkError, reply.errorText);
    // With replyOn401 set the reply goes back as it is: its body is not interpreted, and no
    // permission report is sent for it.
    if (reply.status == 401 && !spec.replyOn401)
        co_return unauthorizedError(reply.body);
    co_return reply;
}

// The order is fixed: a failure from perform, then early, then the status check, then decode.
// early sees the reply before its status is judged, so an endpoint can give a status its own
// meaning, such as a 404 that stands for an empty result; returning nothing lets the normal path
// go on. When Early is nullptr_t the step is left out at compile time.
template <typename T, typename Decode, typename Early>
QCoro::Task<ServiceResult<T>> TavimoAPIClient::performJson(Request spec, QString token, Decode decode, Early early)
{
    // Copied first, because the next line moves spec away and its list with it.
    const std::vector<int> accepted = spec.accepted;
    auto sending = perform(std::move(spec), token);
    const auto reply = co_await std::move(sending);
    if (!reply)
        co_return reply.error();
    if constexpr (!std::is_same_v<Early, std::nullptr_t>) {
        if (auto answer = early(reply.value()))
            co_return std::move(*answer);
    }
    const int status = reply->status;
    // An empty list accepts any status from 200 to 299. A list is exact: with {200}, a 201 is an
    // error although it is a success in HTTP terms.
    const bool ok = accepted.empty() ? status >= 200 && status <= 299
                                     : std::find(accepted.begin(), accepted.end(), status) != accepted.end();
    if (!ok)
        co_return APIError::unexpectedStatus(status, reply->body);
    co_return decode(reply->body);
}

namespace {

// The decode step of a request whose reply body carries nothing the caller needs.
ServiceResult<void> ignoreBody(const QByteArray&)
{
    return ServiceResult<void>();
}

// A top-level string field of a JSON object reply; invalidResponse when absent or not a string.
ServiceResult<QString> stringField(const QByteArray& body, const char* key)
{
    // Parsing with exceptions off turns malformed text into a discarded value, which is not an
    // object, so it ends in the same invalidResponse as a wrong shape. contains has to come before
    // the index, since a const json must not be indexed with a missing key.
    const auto root = nlohmann::json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (!root.is_object() || !root.contains(key) || !root[key].is_string())
        return APIError::invalidResponse();
    return QString::fromStdString(root[key].get<std::string>());
}

// A 429 answered with the server's Retry-After.
template <typename T>
auto rateLimitedAnswer()
{
    // The returned lambda has the form performJson expects for early; a status other than 429
    // gives nothing and takes the normal path.
    return [](const HttpReply& reply) -> std::optional<ServiceResult<T>> {
        if (reply.status != 429)
            return std::nullopt;
        return ServiceResult<T>(APIError::rateLimited(APIError::retryAfterSeconds(reply.header("Retry-After"))));
    };
}

} // namespace

// Folders ------------------------------------------------------------------------------------

static std::optional<QUrl> apiURLWithQuery(const QString& path, const QList<QPair<QString, QString>>& items)
{
    auto url = TavimoAPIClient::urlFromText(ServiceHosts::origin(ServiceHost::api) + path);
    if (!url)
        return std::nullopt;
    // Keys and values are encoded before they are added, so a search for "a&b=c" travels as
    // a%26b%3Dc and stays one value. A plus sign has to become %2B here too, because QUrlQuery
    // leaves it alone and servers commonly read a bare plus as a space.
    QUrlQuery query;
    for (const auto& [key, value] : items)
        query.addQueryItem(QString(QUrl::toPercentEncoding(key)), QString(QUrl::toPercentEncoding(value)));
    url->setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

namespace {

// Passes a decode failure on unchanged and otherwise converts the folders one by one in the order
// received.
ServiceResult<std::vector<TavimoProject>> projectsOf(ServiceResult<std::vector<ModernFolder>> folders)
{
    if (!folders)
        return folders.error();
    std::vector<TavimoProject> out;
    for (const auto& f : folders.value())
        out.push_back(TavimoProject::fromModernFolder(f));
    return out;
}

} // namespace

// Like the other request functions, this is a plain function that returns performJson's task. That
// coroutine takes the spec, the token and the decoder by value, so nothing in it refers to this
// frame once the function has returned. The address is on the app host, and the spec has to say so
// for perform to send the token.
QCoro::Task<ServiceResult<TavimoProject>> TavimoAPIClient::requestDefaultFolder(QString token)
{
    Request spec{urlFromText(ServiceHosts::recordDefaultFolderURLString()), ServiceHost::app};
    spec.accepted = {200};
    return performJson<TavimoProject>(std::move(spec), token, [](const QByteArray& body) -> ServiceResult<TavimoProject> {
        auto decoded = DefaultFolderResponse::decode(body);
        if (!decoded)
            return decoded.error();
        return decoded->project();
    });
}

// Asks for one page and does not follow further ones, so pageSize is also the limit on what a
// caller gets to see. The reply is a bare array of folders, unlike the search reply, which wraps
// its list in data.
QCoro::Task<ServiceResult<std::vector<TavimoProject>>> TavimoAPIClient::requestFolders(QString token, int pageSize)
{
    Request spec{apiURLWithQuery(QStringLiteral("/modern/folders"),
                                 {{QStringLiteral("per_page"), QString::number(pageSize)},
                                  {QStringLiteral("sort_by"), QStringLiteral("updated")},
                                  {QStringLiteral("sort_direction"), QStringLiteral("0")},
                                  {QStringLiteral("contact_scoped"), QStringLiteral("true")},
                                  {QStringLiteral("can_upload"), QStringLiteral("true")}}),
                 ServiceHost::api};
    spec.reload = true;
    spec.accepted = {200};
    return performJson<std::vector<TavimoProject>>(std::move(spec), token, [](const QByteArray& body) {
        return projectsOf(ModernFolder::decodeList(body));
    });
}

// The text is passed on raw because apiURLWithQuery encodes it; encoding it here as well would
// turn a space into %2520.
QCoro::Task<ServiceResult<std::vector<TavimoProject>>> TavimoAPIClient::requestSearchFolders(QString token, QString text)
{
    Request spec{apiURLWithQuery(QStringLiteral("/modern/search"),
                                 {{QStringLiteral("q"), text}, {QStringLiteral("can_upload"), QStringLiteral("true")}}),
                 ServiceHost::api};
    spec.reload = true;
    spec.accepted = {200};
    return performJson<std::vector<TavimoProject>>(std::move(spec), token,
                                                   [](const QByteArray& body) -> ServiceResult<std::vector<TavimoProject>> {
        auto decoded = SearchResponse::decode(body);
        if (!decoded)
            return decoded.error();
        std::vector<TavimoProject> out;
        for (const auto& f : decoded->folders)
            out.push_back(TavimoProject::fromModernFolder(f));
        return out;
    });
}

QCoro::Task<ServiceResult<TavimoProject>> TavimoAPIClient::postFolderRequest(QString token, QString name)
{
    Request spec{urlFromText(ServiceHosts::origin(ServiceHost::api) + QStringLiteral("/modern/folders")), ServiceHost::api,
                 "POST", nlohmann::json{{"name", name.toStdString()}}};
    // Both statuses count as created, and the folder is then read from the body.
    spec.accepted = {200, 201};
    return performJson<TavimoProject>(
        std::move(spec), token,
        [](const QByteArray& body) -> ServiceResult<TavimoProject> {
            auto folder = ModernFolder::decode(body);
            if (!folder)
                return folder.error();
            return TavimoProject::fromModernFolder(folder.value());
        },
        [](const HttpReply& reply) -> std::optional<ServiceResult<TavimoProject>> {
            // A 403 gets its own answer before the status check can make it an unexpected status:
            // it is reported with the endpoint, and the caller sees insufficientPermissions.
            if (reply.status != 403)
                return std::nullopt;
            reportUnexpectedPermissionDenied(QStringLiteral("/modern/folders (POST)"), 403, QStringLiteral("Folder creation denied"));
            return ServiceResult<TavimoProject>(APIError::insufficientPermissions());
        });
}

// The request is built inside the lambda from the token it is given, so calling the lambda again
// makes a fresh request with the new token. The other withAuthRetry calls follow the same pattern.
QCoro::Task<ServiceResult<TavimoProject>> TavimoAPIClient::fetchDefaultFolder()
{
    return withAuthRetry<TavimoProject>([](QString token) { return requestDefaultFolder(token); });
}

QCoro::Task<ServiceResult<std::vector<TavimoProject>>> TavimoAPIClient::fetchFolders(int pageSize)
{
    // Arguments are captured by value, since this frame is gone as soon as the task has been
    // returned.
    return withAuthRetry<std::vector<TavimoProject>>(
        [pageSize](QString token) { return requestFolders(token, pageSize); });
}

QCoro::Task<ServiceResult<std::vector<TavimoProject>>> TavimoAPIClient::searchFolders(QString text)
{
    return withAuthRetry<std::vector<TavimoProject>>(
        [text](QString token) { return requestSearchFolders(token, text); });
}

QCoro::Task<ServiceResult<TavimoProject>> TavimoAPIClient::createFolderRequest(QString name)
{
    return withAuthRetry<TavimoProject>([name](QString token) { return postFolderRequest(token, name); });
}

// Wraps the request with the isCreatingProject flag. Failures come back as a result, not as an
// exception, so the flag is lowered on that path as well.
QCoro::Task<ServiceResult<TavimoProject>> TavimoAPIClient::createFolder(QString name)
{
    setIsCreatingProject(true);
    auto result = co_await createFolderRequest(name);
    setIsCreatingProject(false);
    co_return result;
}

// Account, device, brand and contacts --------------------------------------------------------

QCoro::Task<ServiceResult<AccountUsage>> TavimoAPIClient::requestAccountUsage(QString token)
{
    Request spec{ServiceHosts::accountUsageURL(), ServiceHost::api};
    spec.accepted = {200};
    return performJson<AccountUsage>(std::move(spec), token, &AccountUsage::decode, rateLimitedAnswer<AccountUsage>());
}

// The environment follows the build: a debug build registers the device token as sandbox, a
// release build as production. No accepted list is set, so any 2xx counts as registered and the
// body is not read.
QCoro::Task<ServiceResult<void>> TavimoAPIClient::requestRegisterDevice(QString token, QString deviceToken)
{
    const nlohmann::json body{{"device_token", deviceToken.toStdString()},
                              {"bundle_id", BundleInfo::bundleIdentifier().toStdString()},
                              {"environment", BundleInfo::isDebugBuild() ? "sandbox" : "production"}};
    Request spec{urlFromText(ServiceHosts::devicesURLString()), ServiceHost::api, "POST", body};
    return performJson<void>(std::move(spec), token, &ignoreBody);
}

QCoro::Task<ServiceResult<ContactsCreateResponse>> TavimoAPIClient::requestCreateContacts(QString token, QString contacts)
{
    Request spec{urlFromText(ServiceHosts::origin(ServiceHost::api) + QStringLiteral("/modern/contacts")), ServiceHost::api,
                 "POST", nlohmann::json{{"contacts", contacts.toStdString()}}};
    // Creation is confirmed by a 201 alone; a 200 would come back as an unexpected status. A 429
    // is answered earlier, with the wait taken from its header.
    spec.accepted = {201};
    return performJson<ContactsCreateResponse>(std::move(spec), token, &ContactsCreateResponse::decode,
                                               rateLimitedAnswer<ContactsCreateResponse>());
}

// has_brand_kits and the brandfetch_brand object are required, and a reply without them fails. The
// brand itself is all or nothing: it is set when color and domain are not empty and the logo
// passes a strict URL parse. If one of them falls short the brand is left unset, and the decode
// still succeeds with hasBrandKits filled in.
ServiceResult<TavimoAPIClient::BrandPreloadResult> TavimoAPIClient::brandPreloadFromReply(const QByteArray& body)
{
    return JsonFields::decode<BrandPreloadResult>(body, [](const nlohmann::json& o) {
        JsonFields::requireObject(o, "reply");
        BrandPreloadResult result;
        result.hasBrandKits = JsonFields::boolean(o, "has_brand_kits");
        const auto& brand = JsonFields::object(o, "brandfetch_brand");
        const auto color = JsonFields::optionalString(brand, "primary_color");
        const auto domain = JsonFields::optionalString(brand, "domain");
        const auto logo = JsonFields::optionalString(brand, "logo");
        if (color && !color->isEmpty() && domain && !domain->isEmpty() && logo) {
            const QUrl logoURL(*logo, QUrl::StrictMode);
            if (logoURL.isValid() && !logoURL.isEmpty())
                result.brand = BrandPreload{*color, logoURL, *domain};
        }
        return result;
    });
}

QCoro::Task<ServiceResult<TavimoAPIClient::BrandPreloadResult>> TavimoAPIClient::requestBrandPreload(
    QString token, std::optional<QPointer<QObject>> cancelWith)
{
    Request spec{urlFromText(ServiceHosts::origin(ServiceHost::api) + QStringLiteral("/modern/brand_preload")), ServiceHost::api};
    spec.cancelWith = std::move(cancelWith);
    spec.accepted = {200};
    return performJson<BrandPreloadResult>(std::move(spec), token, &brandPreloadFromReply);
}

QCoro::Task<ServiceResult<void>> TavimoAPIClient::requestSaveBrandPreload(QString token, QString color, QString logoHashedId)
{
    Request spec{urlFromText(ServiceHosts::origin(ServiceHost::api) + QStringLiteral("/modern/brand_preload")), ServiceHost::api,
                 "PUT",
                 nlohmann::json{{"selected_player_color", color.toStdString()},
                                {"selected_logo_hashed_id", logoHashedId.toStdString()}}};
    return performJson<void>(std::move(spec), token, &ignoreBody);
}

QCoro::Task<ServiceResult<AccountUsage>> TavimoAPIClient::fetchAccountUsage()
{
    return withAuthRetry<AccountUsage>([](QString token) { return requestAccountUsage(token); });
}

QCoro::Task<ServiceResult<void>> TavimoAPIClient::registerDevice(QString deviceToken)
{
    return withAuthRetry<void>([deviceToken](QString token) { return requestRegisterDevice(token, deviceToken); });
}

QCoro::Task<ServiceResult<ContactsCreateResponse>> TavimoAPIClient::createContacts(QString contacts)
{
    return withAuthRetry<ContactsCreateResponse>(
        [contacts](QString token) { return requestCreateContacts(token, contacts); });
}

QCoro::Task<ServiceResult<TavimoAPIClient::BrandPreloadResult>> TavimoAPIClient::fetchBrandPreload(QObject* cancelWith)
{
    std::optional<QPointer<QObject>> cancel;
    // A null argument means the request can't be cancelled, so the optional stays empty. Wrapping
    // the null in a QPointer would look to perform like an owner that has already been destroyed,
    // and the request would end as cancelled before it was sent.
    if (cancelWith)
        cancel = QPointer<QObject>(cancelWith);
    return withAuthRetry<BrandPreloadResult>([cancel](QString token) { return requestBrandPreload(token, cancel); });
}

QCoro::Task<ServiceResult<void>> TavimoAPIClient::saveBrandPreload(QString color, QString logoHashedId)
{
    return withAuthRetry<void>(
        [color, logoHashedId](QString token) { return requestSaveBrandPreload(token, color, logoHashedId); });
}

} // namespace orvel

namespace orvel {

// Upload token and file uploads ---------------------------------------------------------------

QString TavimoAPIClient::uploadBaseURL() { return ServiceHosts::origin(ServiceHost::upload) + QStringLiteral("/files/"); }

// Hands out the cached upload token while it has enough life left, otherwise trades the access
// token for a new one and caches that. It works outside withAuthRetry, so it fetches the access
// token itself and has to handle its absence.
QCoro::Task<ServiceResult<QString>> TavimoAPIClient::exchangeForPranelToken()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The remaining life must exceed the margin: with exactly the margin left a new token is
    // fetched. A past expiry gives a negative number and fails the test as well.
    if (m_cachedPranelToken && m_pranelTokenExpiry && now.secsTo(*m_pranelTokenExpiry) > tokenReuseMarginSeconds)
    {
        // A copy: GCC 12 moves from the operand of co_return even when it is a member.
        const QString cached = *m_cachedPranelToken;
        co_return cached;
    }
    auto asking = currentAccessToken();
    const auto token = co_await std::move(asking);
    // The token source itself failed, and its error goes on unchanged. The next test is the other
    // case: the source worked and had no token to give.
    if (!token)
        co_return token.error();
    if (!token.value())
        co_return APIError::notAuthenticated();
    Request spec{urlFromText(ServiceHosts::expiringTokenURLString()), ServiceHost::api, "POST",
                 nlohmann::json{{"expires_in", tokenLifetimeSeconds}}};
    spec.accepted = {200};
    // Lets the 401 pass through perform, so that its body is not searched for a permission refusal
    // and nothing is reported; the early step below then answers it.
    spec.replyOn401 = true;
    // Never repeated: an expired authorisation goes back to the caller as it is, whatever the
    // reply's body says.
    auto sending = performJson<TokenResponse>(std::move(spec), *token.value(), &TokenResponse::decode,
                                              [](const HttpReply& reply) -> std::optional<ServiceResult<TokenResponse>> {
                                                  if (reply.status != 401)
                                                      return std::nullopt;
                                                  return ServiceResult<TokenResponse>(APIError::unauthorized());
                                              });
    const auto decoded = co_await std::move(sending);
    if (!decoded)
        co_return decoded.error();
    setCachedPranelToken(decoded->token);
    // The expiry is worked out from the lifetime that was asked for, counted from the arrival of
    // the reply, because the decoded reply brings just the token.
    setPranelTokenExpiry(QDateTime::currentDateTimeUtc().addSecs(tokenLifetimeSeconds));
    co_return decoded->token;
}

// Runs one upload and gives back its id. An empty resumeFrom starts a new upload, and the
// locations handler then goes to the tus client; otherwise the earlier locations are continued and
// the handler is not used.
QCoro::Task<ServiceResult<QString>> TavimoAPIClient::uploadViaTus(QString filePath, TusMetadata metadata, QString uploadToken,
                                                                 TusProgressHandler progress, TusLocationsHandler locations,
                                                                 std::vector<QUrl> resumeFrom,
                                                                 std::shared_ptr<TransferCancellation> cancellation)
{
    TusUploadClient tus(uploadToken, uploadBaseURL(), std::move(cancellation));
    ServiceResult<TusUploadResult> result;
    if (resumeFrom.empty()) {
        auto uploading = tus.upload(filePath, std::move(metadata), 6, std::move(progress), std::move(locations));
        result = co_await std::move(uploading);
    } else {
        auto resuming = tus.resumeUpload(filePath, std::move(metadata), std::move(resumeFrom), std::move(progress));
        result = co_await std::move(resuming);
    }
    if (!result)
        co_return result.error();
    // The id is read out of the upload's address. An address without one is an error even though
    // the bytes have been sent, because the caller would have nothing to refer to the upload by.
    const auto id = TusUploadClient::uploadID(result->locationURL);
    if (!id)
        co_return APIError::invalidResponse();
    co_return *id;
}

// The upload token comes first, so an authorisation problem ends the call before a transfer
// starts. The metadata carries the base name of the file, not its local path.
QCoro::Task<ServiceResult<QString>> TavimoAPIClient::uploadFile(QString filePath, QString folderHashedId, TusProgressHandler progress,
                                                               TusLocationsHandler locations, std::vector<QUrl> resumeFrom,
                                                               std::shared_ptr<TransferCancellation> cancellation)
{
    auto exchanging = exchangeForPranelToken();
    const auto token = co_await std::move(exchanging);
    if (!token)
        co_return token.error();
    auto uploading = uploadViaTus(filePath, UploadIntentMetadata::uploadIntentMetadata(folderHashedId, QFileInfo(filePath).fileName()),
                                  token.value(), std::move(progress), std::move(locations), std::move(resumeFrom),
                                  std::move(cancellation));
    co_return co_await std::move(uploading);
}

QCoro::Task<ServiceResult<QString>> TavimoAPIClient::uploadRecordingFile(QString filePath, TusProgressHandler progress,
                                                                        TusLocationsHandler locations, std::vector<QUrl> resumeFrom,
                                                                        std::shared_ptr<TransferCancellation> cancellation)
{
    auto exchanging = exchangeForPranelToken();
    const auto token = co_await std::move(exchanging);
    if (!token)
        co_return token.error();
    // "__none__" stands for no folder; requestCreateMedia knows the same text and leaves the
    // project out for it, so the two spellings have to stay equal.
    auto uploading = uploadViaTus(
        filePath, UploadIntentMetadata::recordingUploadIntentMetadata(QFileInfo(filePath).fileName(), QStringLiteral("__none__")),
        token.value(), std::move(progress), std::move(locations), std::move(resumeFrom), std::move(cancellation));
    co_return co_await std::move(uploading);
}

// uploadViaTus works from a path, so the bytes are first written to a temporary file, which is
// removed after the upload whether or not it succeeded.
QCoro::Task<ServiceResult<QString>> TavimoAPIClient::uploadLogo(QByteArray imageBytes, QString fileName)
{
    auto exchanging = exchangeForPranelToken();
    const auto token = co_await std::move(exchanging);
    if (!token)
        co_return token.error();
    // Only the base name of the caller's file name, in a file made here and nowhere else.
    const QString baseName = QFileInfo(fileName).fileName();
    const QString path = QDir(QDir::tempPath()).filePath(
        QStringLiteral("brand-preload-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('-') + baseName);
    {
        // The scope closes the file, and with that flushes it, before the upload reads it by path.
        QFile file(path);
        // NewOnly makes the open fail when the path already exists, so no existing file is
        // overwritten. The UUID in the name keeps parallel uploads of the same logo apart.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            co_return ServiceError::file(file.errorString());
        if (file.write(imageBytes) != imageBytes.size()) {
            // Read before the close, which resets the file's error text.
            const QString why = file.errorString();
            file.close();
            QFile::remove(path);
            co_return ServiceError::file(why);
        }
    }
    // The name sent along is the caller's text as given, while the temporary path uses just its
    // base name.
    TusMetadata metadata{{QStringLiteral("name"), fileName},
                         {QStringLiteral("create_media"), QStringLiteral("false")},
                         {QStringLiteral("intent_type"), QStringLiteral("account_logo")}};
    auto uploading = uploadViaTus(path, std::move(metadata), token.value(), {});
    auto result = co_await std::move(uploading);
    QFile::remove(path);
    co_return result;
}

// Works with the access token it is handed instead of asking the token source, and goes around
// withAuthRetry, so it makes a single attempt.
QCoro::Task<ServiceResult<void>> TavimoAPIClient::unregisterDevice(QString deviceToken, QString accessToken)
{
    // The device token becomes part of the path, so one with other characters is refused: "a/b"
    // would address a different resource.
    const auto segment = ServiceHosts::pathSegment(deviceToken);
    if (!segment)
        co_return APIError::invalidURL();
    Request spec{urlFromText(ServiceHosts::devicesURLString() + QLatin1Char('/') + *segment), ServiceHost::api, "DELETE"};
    // The caller's token, used once: a 401 is a refusal like any other status.
    spec.replyOn401 = true;
    auto sending = performJson<void>(std::move(spec), accessToken, &ignoreBody);
    co_return co_await std::move(sending);
}

// Two requests in a row, because the listing needs the hashedId that the default-folder reply
// brings. If the first fails, its error is the result and no listing is requested.
QCoro::Task<ServiceResult<std::vector<RemoteRecordingMedia>>> TavimoAPIClient::fetchRemoteRecordings(int limit)
{
    auto finding = fetchDefaultFolder();
    const auto folder = co_await std::move(finding);
    if (!folder)
        co_return folder.error();
    auto listing = fetchFolderMedias(folder.value(), limit);
    co_return co_await std::move(listing);
}

// Media ----------------------------------------------------------------------------------------

std::optional<QUrl> TavimoAPIClient::mediaURL(const QString& hashedId)
{
    // An id that does not fit one path segment gives no URL. perform turns a missing URL into
    // invalidURL, so callers can pass the result on without testing it.
    const auto segment = ServiceHosts::pathSegment(hashedId);
    if (!segment)
        return std::nullopt;
    return urlFromText(ServiceHosts::origin(ServiceHost::api) + QStringLiteral("/modern/medias/") + *segment);
}

QCoro::Task<ServiceResult<std::vector<RemoteRecordingMedia>>> TavimoAPIClient::requestFolderMedias(QString token, TavimoProject folder,
                                                                                                   int limit)
{
    // The folder is named by its hashedId, since a project made from the default-folder reply has
    // the id 0.
    Request spec{apiURLWithQuery(QStringLiteral("/modern/medias"),
                                 {{QStringLiteral("folder_id"), folder.hashedId},
                                  {QStringLiteral("sort_by"), QStringLiteral("created")},
                                  {QStringLiteral("sort_direction"), QStringLiteral("0")},
                                  {QStringLiteral("archived"), QStringLiteral("false")},
                                  {QStringLiteral("per_page"), QString::number(limit)}}),
                 ServiceHost::api};
    spec.reload = true;
    spec.accepted = {200};
    return performJson<std::vector<RemoteRecordingMedia>>(
        std::move(spec), token, [](const QByteArray& body) -> ServiceResult<std::vector<RemoteRecordingMedia>> {
            const auto items = ModernMediaListItem::decodeList(body);
            if (!items)
                return items.error();
            std::vector<RemoteRecordingMedia> out;
            for (const auto& item : items.value()) {
                // Items without a usable hashed_id are skipped, so the result can be shorter than
                // the list the server sent.
                if (auto media = RemoteRecordingMedia::fromListItem(item))
                    out.push_back(*media);
            }
            return out;
        });
}

// Shared by the calls that change a media and need nothing from the reply: any 2xx is success. The
// URL may be empty, in which case perform refuses the request before sending it.
QCoro::Task<ServiceResult<void>> TavimoAPIClient::requestMediaChange(QString token, std::optional<QUrl> url, QByteArray method,
                                                                    std::optional<nlohmann::json> body)
{
    Request spec{std::move(url), ServiceHost::api, std::move(method), std::move(body)};
    return performJson<void>(std::move(spec), token, &ignoreBody);
}

// Reads the link when no visibility is given and writes it otherwise. An empty link as a
// successful result can come from reading alone; setShareLinkVisibility depends on that.
QCoro::Task<ServiceResult<std::optional<MediaShareLink>>> TavimoAPIClient::requestShareLink(QString token, QString hashedId,
                                                                                           std::optional<ShareLinkVisibility> set)
{
    using Result = ServiceResult<std::optional<MediaShareLink>>;
    std::optional<nlohmann::json> body;
    if (set)
        body = nlohmann::json{{"visibility", rawValue(*set).toStdString()}};
    Request spec{ServiceHosts::shareLinkURL(hashedId), ServiceHost::api, set ? "PUT" : "GET", std::move(body)};
    spec.accepted = {200};
    const bool reading = !set;
    return performJson<std::optional<MediaShareLink>>(
        std::move(spec), token,
        [](const QByteArray& reply) -> Result {
            QString why;
            // Parsed without exceptions, so malformed text reaches fromJson as a discarded value.
            // If fromJson gives no link and no reason, the fixed text below keeps the error from
            // being blank.
            const nlohmann::json parsed = nlohmann::json::parse(reply.constBegin(), reply.constEnd(), nullptr, false);
            auto link = MediaShareLink::fromJson(parsed, &why);
            if (!link)
                return ServiceError::decoding(why.isEmpty() ? QStringLiteral("share link did not decode") : why);
            return std::optional<MediaShareLink>(*link);
        },
        // Reading a link the account may not see, or that is gone, finds none.
        [reading](const HttpReply& reply) -> std::optional<Result> {
            // Limited to reading. When a visibility is being set, the same 403 or 404 falls
            // through to the status check and is an error.
            if (reading && (reply.status == 403 || reply.status == 404))
                return Result(std::optional<MediaShareLink>());
            return std::nullopt;
        });
}

QCoro::Task<ServiceResult<std::vector<RemoteRecordingMedia>>> TavimoAPIClient::fetchFolderMedias(TavimoProject folder, int limit)
{
    return withAuthRetry<std::vector<RemoteRecordingMedia>>(
        [folder, limit](QString token) { return requestFolderMedias(token, folder, limit); });
}

// The URL is built from the id when the lambda runs; an id that is not a valid path segment
// surfaces as invalidURL, not as a rename that did nothing.
QCoro::Task<ServiceResult<void>> TavimoAPIClient::renameMedia(QString hashedId, QString name)
{
    return withAuthRetry<void>([hashedId, name](QString token) {
        return requestMediaChange(token, mediaURL(hashedId), "PUT", nlohmann::json{{"name", name.toStdString()}});
    });
}

QCoro::Task<ServiceResult<void>> TavimoAPIClient::deleteMedia(QString hashedId)
{
    return withAuthRetry<void>([hashedId](QString token) { return requestMediaChange(token, mediaURL(hashedId), "DELETE", std::nullopt); });
}

QCoro::Task<ServiceResult<void>> TavimoAPIClient::setShowComments(QString hashedId)
{
    // The number of braces decides the JSON: a list whose elements are all pairs starting with a
    // string becomes an object, so this sends {"private": {"show_comments": true}}. With one inner
    // pair of braces fewer, the value would become the array ["show_comments", true].
    return withAuthRetry<void>([hashedId](QString token) {
        return requestMediaChange(token, ServiceHosts::customizationsURL(hashedId), "PUT",
                                  nlohmann::json{{"private", {{"show_comments", true}}}});
    });
}

QCoro::Task<ServiceResult<void>> TavimoAPIClient::setCaptionsOnByDefault(QString hashedId)
{
    // Same address as setShowComments but another branch of the body: {"plugin": {"captions-v1":
    // {"onByDefault": true}}}. Each of the two calls sends just its own setting.
    return withAuthRetry<void>([hashedId](QString token) {
        return requestMediaChange(token, ServiceHosts::customizationsURL(hashedId), "PUT",
                                  nlohmann::json{{"plugin", {{"captions-v1", {{"onByDefault", true}}}}}});
    });
}

QCoro::Task<ServiceResult<std::optional<MediaShareLink>>> TavimoAPIClient::fetchShareLinkVisibility(QString hashedId)
{
    return withAuthRetry<std::optional<MediaShareLink>>(
        [hashedId](QString token) { return requestShareLink(token, hashedId, std::nullopt); });
}

QCoro::Task<ServiceResult<MediaShareLink>> TavimoAPIClient::setShareLinkVisibility(QString hashedId, ShareLinkVisibility visibility)
{
    auto setting = withAuthRetry<std::optional<MediaShareLink>>(
        [hashedId, visibility](QString token) { return requestShareLink(token, hashedId, visibility); });
    const auto result = co_await std::move(setting);
    if (!result)
        co_return result.error();
    // Dereferenced without a test because a visibility was passed, so the request was a PUT, and
    // requestShareLink gives an empty link for reads alone.
    co_return *result.value();
}

} // namespace orvel

namespace orvel {

// Media creation, swap and background jobs ---------------------------------------------------

ServiceResult<UploadResponse> TavimoAPIClient::parseUploadedMedia(const QByteArray& body)
{
    // Expects {"data": {"id": "42", "attributes": {"hashed_id": ..., "name": ...}}}. Those three
    // values are required; type and status have fallbacks. Text that does not parse is a decoding
    // error that carries the parser's message, while valid JSON of another shape is
    // invalidResponse. The thumbnail is not filled in here.
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(body.constBegin(), body.constEnd());
    } catch (const nlohmann::json::exception& e) {
        return ServiceError::decoding(QString::fromStdString(e.what()));
    }
    if (!root.is_object() || !root.contains("data") || !root["data"].is_object())
        return APIError::invalidResponse();
    const auto& data = root["data"];
    // The id arrives as text, and two checks cover each other's gaps. toLongLong ignores
    // surrounding spaces, which the pattern refuses; the pattern accepts any number of digits, and
    // toLongLong refuses those beyond 64 bits. So "42" gives 42, while " 42" and
    // "99999999999999999999" are both invalid.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!data.contains("id") || !data["id"].is_string())
        return APIError::invalidResponse();
    const QString idText = QString::fromStdString(data["id"].get<std::string>());
    bool ok = false;
    const qint64 id = idText.toLongLong(&ok, 10);
    if (!decimal.match(idText).hasMatch() || !ok)
        return APIError::invalidResponse();
    if (!data.contains("attributes") || !data["attributes"].is_object())
        return APIError::invalidResponse();
    const auto& attributes = data["attributes"];
    if (!attributes.contains("hashed_id") || !attributes["hashed_id"].is_string() || !attributes.contains("name")
        || !attributes["name"].is_string())
        return APIError::invalidResponse();
    UploadResponse media;
    media.id = id;
    media.hashedId = QString::fromStdString(attributes["hashed_id"].get<std::string>());
    media.name = QString::fromStdString(attributes["name"].get<std::string>());
    // The type in attributes wins over the one beside the id, and "Video" is the last resort. A
    // value that is not a string counts as missing, here and for the status, which then reads as
    // "queued".
    if (attributes.contains("type") && attributes["type"].is_string())
        media.type = QString::fromStdString(attributes["type"].get<std::string>());
    else if (data.contains("type") && data["type"].is_string())
        media.type = QString::fromStdString(data["type"].get<std::string>());
    else
        media.type = QStringLiteral("Video");
    media.status = attributes.contains("status_in_words") && attributes["status_in_words"].is_string()
        ? QString::fromStdString(attributes["status_in_words"].get<std::string>())
        : QStringLiteral("queued");
    return media;
}

// Looks up the media made from an upload. The outer result tells whether the lookup worked, the
// inner optional whether there is such a media.
QCoro::Task<ServiceResult<std::optional<UploadResponse>>> TavimoAPIClient::requestUploadedMedia(QString token, QString uploadId)
{
    using Result = ServiceResult<std::optional<UploadResponse>>;
    const auto segment = ServiceHosts::pathSegment(uploadId);
    // An id that is not a path segment leaves the URL empty, which perform answers with
    // invalidURL.
    Request spec{segment ? urlFromText(ServiceHosts::origin(ServiceHost::api) + QStringLiteral("/v2/uploaded_medias/") + *segment)
                         : std::nullopt,
                 ServiceHost::api};
    spec.accepted = {200};
    return performJson<std::optional<UploadResponse>>(
        std::move(spec), token,
        [](const QByteArray& body) -> Result {
            const auto media = parseUploadedMedia(body);
            if (!media)
                return media.error();
            return std::optional<UploadResponse>(media.value());
        },
        [](const HttpReply& reply) -> std::optional<Result> {
            // Not found is an answer here, not a failure: no media belongs to this upload. Other
            // unexpected statuses remain errors.
            if (reply.status == 404)
                return Result(std::optional<UploadResponse>());
            return std::nullopt;
        });
}

QCoro::Task<ServiceResult<UploadResponse>> TavimoAPIClient::requestCreateMedia(QString token, QString uploadId, QString name,
                                                                              QString folderId, std::optional<QString> locale)
{
    nlohmann::json body{{"media", {{"upload_id", uploadId.toStdString()}, {"name", name.toStdString()}}}};
    // The project and the locale are added when there is one to name; their keys are otherwise
    // missing from the body, not null or empty.
    if (folderId != QLatin1String("__none__"))
        body["project_id"] = folderId.toStdString();
    if (locale)
        body["client_transcript_locale"] = locale->toStdString();
    Request spec{urlFromText(ServiceHosts::origin(ServiceHost::api) + QStringLiteral("/v2/uploaded_medias")), ServiceHost::api, "POST",
                 std::move(body)};
    spec.accepted = {200, 201};
    return performJson<UploadResponse>(
        std::move(spec), token, &parseUploadedMedia,
        [folderId](const HttpReply& reply) -> std::optional<ServiceResult<UploadResponse>> {
            // Answered ahead of the status check. The report names the folder id, while the error
            // given to the caller speaks of the folder without its id.
            if (reply.status != 403)
                return std::nullopt;
            reportUnexpectedPermissionDenied(QStringLiteral("/v2/uploaded_medias (POST)"), 403,
                                             QStringLiteral("Upload permission denied for project ") + folderId);
            return ServiceResult<UploadResponse>(APIError::permissionDenied(QStringLiteral("Upload permission denied for this folder")));
        });
}

// Gives the id of the background job that carries out the swap, not the result of the swap;
// requestBackgroundJobStatus is the request that asks how such a job is doing.
QCoro::Task<ServiceResult<QString>> TavimoAPIClient::requestSwapMedia(QString token, QString hashedId, QString replacementId)
{
    Request spec{ServiceHosts::swapURL(hashedId), ServiceHost::api, "PUT",
                 nlohmann::json{{"replacement_media_id", replacementId.toStdString()}}};
    return performJson<QString>(std::move(spec), token, [](const QByteArray& body) -> ServiceResult<QString> {
        const auto root = nlohmann::json::parse(body.constBegin(), body.constEnd(), nullptr, false);
        if (!root.is_object() || !root.contains("background_job_status") || !root["background_job_status"].is_object())
            return APIError::invalidResponse();
        const auto& job = root["background_job_status"];
        if (!job.contains("id"))
            return APIError::invalidResponse();
        // The id may come as text or as a number and is handed on as text, so "17" and 17 both
        // give "17". A number that is not an integer keeps its JSON spelling, as in "17.0"; any
        // other type is refused.
        const auto& id = job["id"];
        if (id.is_string())
            return QString::fromStdString(id.get<std::string>());
        if (id.is_number_integer())
            return QString::number(id.get<qint64>());
        if (id.is_number())
            return QString::fromStdString(id.dump());
        return APIError::invalidResponse();
    });
}

QCoro::Task<ServiceResult<QString>> TavimoAPIClient::requestBackgroundJobStatus(QString token, QString jobId)
{
    Request spec{ServiceHosts::backgroundJobStatusURL(jobId), ServiceHost::api};
    // A reply with an accepted status but no readable job status is an error here, so a caller
    // does not mistake it for a job that is still running.
    return performJson<QString>(std::move(spec), token, [](const QByteArray& body) -> ServiceResult<QString> {
        const auto status = parseBackgroundJobStatus(body);
        if (!status)
            return APIError::invalidResponse();
        return *status;
    });
}

QCoro::Task<ServiceResult<std::optional<UploadResponse>>> TavimoAPIClient::fetchUploadedMedia(QString uploadId)
{
    return withAuthRetry<std::optional<UploadResponse>>([uploadId](QString token) { return requestUploadedMedia(token, uploadId); });
}

QCoro::Task<ServiceResult<UploadResponse>> TavimoAPIClient::createMediaFromUpload(QString uploadId, QString name, QString folderId,
                                                                                 std::optional<QString> transcriptLocale)
{
    // Captures this because createAttempt makes a second call on the object, so the client has to
    // outlive the returned task. The plain requests are called without it.
    return withAuthRetry<UploadResponse>([this, uploadId, name, folderId, transcriptLocale](QString token) -> QCoro::Task<ServiceResult<UploadResponse>> {
        return createAttempt(token, uploadId, name, folderId, transcriptLocale);
    });
}

// Makes repeating a creation harmless: when the server answers that the media exists, the existing
// one is fetched and returned as if it had just been made.
QCoro::Task<ServiceResult<UploadResponse>> TavimoAPIClient::createAttempt(QString token, QString uploadId, QString name, QString folderId,
                                                                         std::optional<QString> locale)
{
    auto creating = requestCreateMedia(token, uploadId, name, folderId, locale);
    ServiceResult<UploadResponse> created = co_await std::move(creating);
    // A success and any failure other than a requestFailed with status 422 are returned as they
    // are; that one status goes on to the lookup.
    if (created || created.error().source != ServiceError::Source::api || created.error().api.kind != APIError::Kind::requestFailed
        || created.error().api.status != 422)
        co_return created;
    // The media exists already (an earlier attempt got through): find it by its upload.
    auto finding = fetchUploadedMedia(uploadId);
    const auto found = co_await std::move(finding);
    if (!found)
        co_return found.error();
    // The server reported a conflict, yet no media belongs to the upload. The result is again a
    // 422, with a text that tells this case from the first refusal.
    if (!found.value())
        co_return APIError::requestFailed(422, QStringLiteral("create conflict but media not found on re-lookup"));
    co_return *found.value();
}

QCoro::Task<ServiceResult<QString>> TavimoAPIClient::swapMedia(QString hashedId, QString replacementMediaId)
{
    return withAuthRetry<QString>([hashedId, replacementMediaId](QString token) { return requestSwapMedia(token, hashedId, replacementMediaId); });
}

QCoro::Task<ServiceResult<QString>> TavimoAPIClient::fetchBackgroundJobStatus(QString jobId)
{
    return withAuthRetry<QString>([jobId](QString token) { return requestBackgroundJobStatus(token, jobId); });
}

} // namespace orvel

namespace orvel {

// Desktop import and transcript ----------------------------------------------------------------

nlohmann::json TavimoAPIClient::desktopImportBody(const DesktopImport& v)
{
    // Made an array explicitly: a default json is null, so an import without feeds would send null
    // instead of an empty list.
    nlohmann::json feeds = nlohmann::json::array();
    for (const auto& f : v.feeds)
        feeds.push_back({{"tovrik_hashed_id", f.tovrikId.toStdString()}, {"source", f.source.toStdString()}});
    nlohmann::json body{{"composite_media_hashed_id", v.compositeMediaHashedId.toStdString()},
                        {"feeds", feeds},
                        {"layout", v.layout.toStdString()},
                        {"audio_muxed", true},
                        {"layout_timings", v.layoutTimings},
                        {"zoom_timings", v.zoomTimings},
                        {"zoom_triggers", v.zoomTriggers}};
    // The three optional parts are added when present; otherwise their keys are missing from the
    // body.
    if (v.editIntent)
        body["edit_intent"] = *v.editIntent;
    if (v.canvasRatio)
        body["canvas_ratio"] = v.canvasRatio->toStdString();
    if (v.stageBackground)
        body["stage_background"] = *v.stageBackground;
    return body;
}

QCoro::Task<ServiceResult<QString>> TavimoAPIClient::requestImportDesktopRecording(QString token, DesktopImport values)
{
    Request spec{urlFromText(ServiceHosts::origin(ServiceHost::app) + QStringLiteral("/record/desktop_import")), ServiceHost::app, "POST",
                 desktopImportBody(values)};
    // A 2xx without a string recording_session_hashed_id is invalidResponse, so a success is sure
    // to carry the session's id.
    return performJson<QString>(std::move(spec), token,
                                [](const QByteArray& body) { return stringField(body, "recording_session_hashed_id"); });
}

QCoro::Task<ServiceResult<void>> TavimoAPIClient::requestDeliverTranscript(QString token, nlohmann::json body)
{
    Request spec{urlFromText(ServiceHosts::origin(ServiceHost::app) + QStringLiteral("/record/desktop_transcript")), ServiceHost::app,
                 "POST", std::move(body)};
    return performJson<void>(std::move(spec), token, [](const QByteArray& reply) -> ServiceResult<void> {
        // The reply has to hold a string status, which tells a real answer from some other 2xx
        // body; the value itself is not examined.
        const auto status = stringField(reply, "status");
        if (!status)
            return status.error();
        return ServiceResult<void>();
    });
}

QCoro::Task<ServiceResult<QString>> TavimoAPIClient::importDesktopRecording(DesktopImport values)
{
    return withAuthRetry<QString>([values](QString token) { return requestImportDesktopRecording(token, values); });
}

QCoro::Task<ServiceResult<void>> TavimoAPIClient::deliverTranscript(nlohmann::json body)
{
    return withAuthRetry<void>([body](QString token) { return requestDeliverTranscript(token, body); });
}

// Gives the JSON form of an edit, or nothing when there is no intent or when the intent leaves the
// recording as it is.
std::optional<nlohmann::json> TavimoAPIClient::editIntentPayload(const std::optional<EditIntent>& intent, double duration)
{
    if (!intent)
        return std::nullopt;
    // Only a single clip can count as no edit. A muted track, two or more clips, or no clips at
    // all produce a payload, even if the clips together cover the whole recording.
    if (!intent->mutedTrack && intent->clips.size() == 1) {
        const auto& c = intent->clips.front();
        // The tolerances absorb rounding. With a duration of 10, an unmuted clip at volume 1 from
        // 0.005 to 9.995 counts as untouched and gives nothing, while one from 0.5 to 10 is a trim
        // and gives a payload.
        if (!c.muted && std::abs(c.volume - 1.0) < 0.0001 && c.sourceStart < 0.01 && c.sourceEnd >= duration - 0.01)
            return std::nullopt;
    }
    // An explicit array, so that an intent without clips sends an empty list and not null.
    nlohmann::json clips = nlohmann::json::array();
    for (const auto& c : intent->clips)
        clips.push_back({{"id", c.id.toString(QUuid::WithoutBraces).toUpper().toStdString()},
                         {"source_start", c.sourceStart},
                         {"source_end", c.sourceEnd}});
    return nlohmann::json{{"version", 1}, {"clips", clips}, {"muted_track", intent->mutedTrack}};
}

} // namespace orvel
