#include "service/TusUploadClient.h"

#include "service/APIError.h"
#include "service/ApiSession.h"
#include "service/FileRangeDevice.h"
#include "service/FileUploadRequest.h"
#include "service/ServiceHosts.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

#include <algorithm>

namespace orvel {

namespace {

constexpr qint64 kOneMiB = 1048576;

QString bodyText(const QByteArray& body)
{
    return strictUtf8(body).value_or(QStringLiteral("Unknown error"));
}

QNetworkRequest tusRequest(const QUrl& url, const QString& token)
{
    QNetworkRequest request = ApiSession::request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("Tus-Resumable", "1.0.0");
    return request;
}

bool isFinalConcat(const std::optional<QString>& concat)
{
    return concat && concat->startsWith(QLatin1String("final;"));
}

struct PartState {
    std::optional<QUrl> created;
    int finishedAs = -1;
};

} // namespace

TusUploadClient::TusUploadClient(QString pranelToken, QString uploadBaseURL)
    : m_token(std::move(pranelToken)), m_base(std::move(uploadBaseURL))
{
}

QString TusUploadClient::encodeUploadMetadata(const TusMetadata& metadata)
{
    QStringList pairs;
    for (const auto& [key, value] : metadata)
        pairs << key + QLatin1Char(' ') + QString::fromLatin1(value.toUtf8().toBase64());
    return pairs.join(QLatin1Char(','));
}

std::optional<QString> TusUploadClient::uploadID(const QUrl& locationURL)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}$"));
    const QString last = locationURL.path().section(QLatin1Char('/'), -1);
    const QString piece = last.section(QLatin1Char('+'), 0, 0);
    if (!pattern.match(piece).hasMatch())
        return std::nullopt;
    return piece;
}

std::vector<std::pair<qint64, qint64>> TusUploadClient::partRanges(qint64 size, int parts)
{
    std::vector<std::pair<qint64, qint64>> out;
    const qint64 partSize = size / parts;
    for (int i = 0; i < parts; ++i) {
        const qint64 offset = i * partSize;
        out.emplace_back(offset, i == parts - 1 ? size - offset : partSize);
    }
    return out;
}

ServiceResult<qint64> TusUploadClient::fileSize(const QString& filePath)
{
    const QFileInfo info(filePath);
    if (!info.isFile() || !info.isReadable())
        return TusUploadError::fileNotReadable(QUrl::fromLocalFile(filePath));
    return info.size();
}

QCoro::Task<ServiceResult<QUrl>> TusUploadClient::createTusUpload(qint64 uploadLength, TusMetadata metadata,
                                                                 std::optional<QString> uploadConcat, bool deferLength)
{
    const QUrl base(m_base, QUrl::StrictMode);
    if (!base.isValid() || !ServiceHosts::mayCarryCredential(base, ServiceHost::upload))
        co_return TusUploadError::createFailed(0, QStringLiteral("Invalid upload base URL"));
    QNetworkRequest request = tusRequest(base, m_token);
    if (deferLength)
        request.setRawHeader("Upload-Defer-Length", "1");
    else if (!isFinalConcat(uploadConcat))  // tus 1.0.0: a final upload's length is its parts'
        request.setRawHeader("Upload-Length", QByteArray::number(uploadLength));
    const QString encoded = encodeUploadMetadata(metadata);
    if (!encoded.isEmpty()) {
        request.setRawHeader("ExtraUploadMetadata", encoded.toLatin1());
        request.setRawHeader("Upload-Metadata", encoded.toLatin1());
    }
    if (uploadConcat)
        request.setRawHeader("Upload-Concat", uploadConcat->toUtf8());
    auto pending = ApiSession::send(request, "POST", QByteArray());
    const HttpReply reply = co_await std::move(pending);
    if (reply.transportFailed)
        co_return ServiceError::transport(reply.networkError, reply.errorText);
    if (reply.status != 201)
        co_return TusUploadError::createFailed(reply.status, bodyText(reply.body));
    const auto header = reply.header("Location");
    if (!header)
        co_return TusUploadError::missingLocationHeader();
    const QUrl location(QString::fromUtf8(*header), QUrl::StrictMode);
    if (!location.isValid() || location.isRelative() || location.host().isEmpty())
        co_return TusUploadError::missingLocationHeader();
    // The token and the file go to the upload host only.
    if (!ServiceHosts::mayCarryCredential(location, ServiceHost::upload))
        co_return TusUploadError::createFailed(201, QStringLiteral("Location outside the upload host"));
    co_return location;
}

QCoro::Task<ServiceResult<void>> TusUploadClient::performPatch(Patch patch)
{
    if (!ServiceHosts::mayCarryCredential(patch.location, ServiceHost::upload))
        co_return TusUploadError::uploadFailed(0, QStringLiteral("Location outside the upload host"));
    QNetworkRequest request = tusRequest(patch.location, m_token);
    request.setRawHeader("Upload-Offset", QByteArray::number(patch.tusOffset));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/offset+octet-stream"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, patch.bodyLength);
    if (patch.finalLength)
        request.setRawHeader("Upload-Length", QByteArray::number(*patch.finalLength));
    if (patch.uploadConcat)
        request.setRawHeader("Upload-Concat", patch.uploadConcat->toUtf8());
    if (!patch.uploadMetadata.empty())
        request.setRawHeader("Upload-Metadata", encodeUploadMetadata(patch.uploadMetadata).toLatin1());

    std::unique_ptr<FileRangeDevice> body;
    if (patch.bodyLength > 0) {
        body = std::make_unique<FileRangeDevice>(patch.filePath, patch.bodyOffset, patch.bodyLength);
        if (!body->openRange())
            co_return TusUploadError::fileNotReadable(QUrl::fromLocalFile(patch.filePath));
    }
    FileUploadRequest::Progress progress;
    if (patch.progressHandler && patch.totalFileSize > 0) {
        auto counter = patch.sentCounter ? patch.sentCounter : std::make_shared<std::atomic<qint64>>(0);
        progress = [counter, last = qint64(0), total = patch.totalFileSize, handler = patch.progressHandler](qint64 sent) mutable {
            if (sent <= last)
                return;
            const qint64 now = counter->fetch_add(sent - last) + (sent - last);
            last = sent;
            handler(std::min(double(now) / double(total), 1.0));
        };
    }
    auto pending = FileUploadRequest::send(request, "PATCH", body.get(), std::move(progress));
    const HttpReply result = co_await std::move(pending);
    if (result.transportFailed)
        co_return ServiceError::transport(result.networkError, result.errorText);
    if (result.status != 200 && result.status != 204)
        co_return TusUploadError::uploadFailed(result.status, bodyText(result.body));
    // A server that stored less than it was sent must not pass for success.
    const qint64 expected = patch.tusOffset + patch.bodyLength;
    const auto offset = result.header("Upload-Offset");
    bool parsed = false;
    const qint64 reached = offset ? offset->toLongLong(&parsed) : -1;
    if (!parsed || reached != expected)
        co_return TusUploadError::uploadFailed(
            result.status, QStringLiteral("Upload-Offset %1, expected %2").arg(QString::fromLatin1(offset.value_or("none"))).arg(expected));
    co_return ServiceResult<void>();
}

QCoro::Task<ServiceResult<void>> TusUploadClient::uploadChunk(QUrl locationURL, QString filePath, qint64 offset, qint64 length)
{
    Patch patch;
    patch.location = locationURL;
    patch.filePath = filePath;
    patch.bodyOffset = offset;
    patch.bodyLength = length;
    patch.tusOffset = offset;
    patch.label = QStringLiteral("chunk at %1").arg(offset);
    auto pending = performPatch(std::move(patch));
    co_return co_await std::move(pending);
}

QCoro::Task<ServiceResult<TusUploadResult>> TusUploadClient::finalizeUpload(QUrl locationURL, qint64 length, TusMetadata metadata)
{
    Patch patch;
    patch.location = locationURL;
    patch.tusOffset = length;
    patch.finalLength = length;
    patch.uploadMetadata = std::move(metadata);
    patch.label = QStringLiteral("finalize");
    auto pending = performPatch(std::move(patch));
    const ServiceResult<void> done = co_await std::move(pending);
    if (!done)
        co_return done.error();
    co_return TusUploadResult{locationURL};
}

QCoro::Task<ServiceResult<void>> TusUploadClient::terminate(QUrl locationURL)
{
    if (!ServiceHosts::mayCarryCredential(locationURL, ServiceHost::upload))
        co_return TusUploadError::uploadFailed(0, QStringLiteral("Location outside the upload host"));
    QNetworkRequest request = tusRequest(locationURL, m_token);
    auto pending = ApiSession::send(request, "DELETE", QByteArray());
    const HttpReply reply = co_await std::move(pending);
    if (reply.transportFailed)
        co_return ServiceError::transport(reply.networkError, reply.errorText);
    // Already gone counts as done.
    if (reply.status == 204 || reply.status == 200 || reply.status == 404 || reply.status == 410)
        co_return ServiceResult<void>();
    co_return TusUploadError::uploadFailed(reply.status, bodyText(reply.body));
}

QCoro::Task<ServiceResult<QUrl>> TusUploadClient::uploadPart(QString filePath, qint64 offset, qint64 length, qint64 total,
                                                            TusMetadata metadata, TusProgressHandler progress,
                                                            std::shared_ptr<std::atomic<qint64>> counter,
                                                            std::shared_ptr<std::optional<QUrl>> created)
{
    auto creating = createTusUpload(length, metadata, QStringLiteral("partial"), false);
    const ServiceResult<QUrl> location = co_await std::move(creating);
    if (!location)
        co_return location.error();
    *created = location.value();
    Patch patch;
    patch.location = location.value();
    patch.filePath = filePath;
    patch.bodyOffset = offset;
    patch.bodyLength = length;
    patch.totalFileSize = total;
    patch.uploadConcat = QStringLiteral("partial");
    patch.label = QStringLiteral("part at %1").arg(offset);
    patch.progressHandler = std::move(progress);
    patch.sentCounter = std::move(counter);
    auto sending = performPatch(std::move(patch));
    const ServiceResult<void> sent = co_await std::move(sending);
    if (!sent)
        co_return sent.error();
    co_return location.value();
}

QCoro::Task<ServiceResult<TusUploadResult>> TusUploadClient::upload(QString filePath, TusMetadata metadata, int parallelUploads,
                                                                   TusProgressHandler progressHandler)
{
    const ServiceResult<qint64> size = fileSize(filePath);
    if (!size)
        co_return size.error();
    auto counter = std::make_shared<std::atomic<qint64>>(0);

    if (parallelUploads < 2 || size.value() < kOneMiB) {
        auto creating = createTusUpload(size.value(), metadata, std::nullopt, false);
        const ServiceResult<QUrl> location = co_await std::move(creating);
        if (!location)
            co_return location.error();
        Patch patch;
        patch.location = location.value();
        patch.filePath = filePath;
        patch.bodyLength = size.value();
        patch.totalFileSize = size.value();
        patch.label = QStringLiteral("whole file");
        patch.progressHandler = progressHandler;
        patch.sentCounter = counter;
        auto sending = performPatch(std::move(patch));
        const ServiceResult<void> sent = co_await std::move(sending);
        if (!sent)
            co_return sent.error();
        co_return TusUploadResult{location.value()};
    }

    // All parts start at once; each streams its own range of the file.
    const auto ranges = partRanges(size.value(), parallelUploads);
    std::vector<std::shared_ptr<std::optional<QUrl>>> created;
    std::vector<QCoro::Task<ServiceResult<QUrl>>> parts;
    auto finishOrder = std::make_shared<std::vector<int>>();
    for (size_t i = 0; i < ranges.size(); ++i) {
        created.push_back(std::make_shared<std::optional<QUrl>>());
        parts.push_back(uploadPart(filePath, ranges[i].first, ranges[i].second, size.value(), metadata, progressHandler,
                                   counter, created.back()));
    }
    std::vector<ServiceResult<QUrl>> results;
    for (auto& part : parts) {
        ServiceResult<QUrl> r = co_await part;
        results.push_back(std::move(r));
    }

    std::optional<ServiceError> failure;
    for (const auto& r : results) {
        if (!r) {
            failure = r.error();
            break;
        }
    }
    std::optional<QUrl> finalLocation;
    if (!failure) {
        QStringList urls;
        for (const auto& r : results)
            urls << r.value().toString(QUrl::FullyEncoded);
        const QString concat = QStringLiteral("final;") + urls.join(QLatin1Char(' '));
        auto joining = createTusUpload(size.value(), metadata, concat, false);
        const ServiceResult<QUrl> joined = co_await std::move(joining);
        if (joined)
            finalLocation = joined.value();
        else
            failure = joined.error();
    }
    if (failure) {
        // Parts that nothing will ever reference are removed rather than left on the server.
        for (const auto& c : created) {
            if (!*c)
                continue;
            auto removing = terminate(**c);
            co_await std::move(removing);  // best effort: the upload's own failure is what counts
        }
        co_return *failure;
    }
    co_return TusUploadResult{*finalLocation};
}

} // namespace orvel
