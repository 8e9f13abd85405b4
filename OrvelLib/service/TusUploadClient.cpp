/*
 * Sends a file to the upload host over the tus protocol, whole or as parallel partial uploads that
 * are joined at the end. upload and resumeUpload both describe the work as a shared Pieces group
 * and pass it to sendPieces, which starts one runPiece per piece, waits for them all and asks for
 * the join. A piece creates its upload or asks for the stored offset, then streams the rest of its
 * range with performPatch. The group carries the first failure and the common byte counter.
 * createTusUpload with a deferred length, uploadChunk and finalizeUpload, in that order, serve a
 * file whose length is not known at the start.
 */
#include "service/TusUploadClient.h"

#include "service/APIError.h"
#include "service/ApiSession.h"
#include "service/FileRangeDevice.h"
#include "service/FileUploadRequest.h"
#include "service/ServiceHosts.h"
#include "service/TransferCancellation.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

#include <algorithm>

namespace orvel {

namespace {

constexpr qint64 kOneMiB = 1048576;

// A body that is not valid UTF-8 is replaced whole by the fixed text, so error messages never
// carry raw bytes.
QString bodyText(const QByteArray& body)
{
    return strictUtf8(body).value_or(QStringLiteral("Unknown error"));
}

// Puts the bearer token on the request, so each caller first checks with mayCarryCredential that
// the address belongs to the upload host.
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

} // namespace

// A null cancellation is allowed and means that the transfers of this client cannot be stopped;
// each use tests the pointer first.
TusUploadClient::TusUploadClient(QString pranelToken, QString uploadBaseURL, std::shared_ptr<TransferCancellation> cancellation)
    : m_token(std::move(pranelToken)), m_base(std::move(uploadBaseURL)), m_cancellation(std::move(cancellation))
{
}

// Writes each pair as the key, a space and the Base64 of the UTF-8 value, joined by commas:
// filename with a.mp4 gives "filename YS5tcDQ=". Values may hold any text, but keys go out as they
// are, so they must not contain spaces or commas.
QString TusUploadClient::encodeUploadMetadata(const TusMetadata& metadata)
{
    QStringList pairs;
    for (const auto& [key, value] : metadata)
        pairs << key + QLatin1Char(' ') + QString::fromLatin1(value.toUtf8().toBase64());
    return pairs.join(QLatin1Char(','));
}

// Takes the last path segment up to its first plus sign and accepts it only as 32 lowercase hex
// digits. An address ending in a slash has an empty last segment and gives nothing.
std::optional<QString> TusUploadClient::uploadID(const QUrl& locationURL)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}$"));
    const QString last = locationURL.path().section(QLatin1Char('/'), -1);
    const QString piece = last.section(QLatin1Char('+'), 0, 0);
    if (!pattern.match(piece).hasMatch())
        return std::nullopt;
    return piece;
}

// Cuts the file into contiguous ranges, the last one taking the remainder: 10 bytes in 3 parts
// give (0,3), (3,3) and (6,4). parts must be at least 1 because it divides the size. resumeUpload
// depends on the same size and count giving the same ranges again.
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
    // Directories and missing files fail here as well as unreadable ones; an empty file passes
    // with size 0.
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
    // Upload-Defer-Length and Upload-Length exclude each other: the first promises that a later
    // PATCH, the one of finalizeUpload, will state the length.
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
    // The cancellation is not handed to send, so it is tested on both sides of the await: before
    // it to send nothing, after it to drop the reply of a request that was cancelled on its way.
    if (m_cancellation && m_cancellation->isCancelled())
        co_return TransferCancellation::error();
    auto pending = ApiSession::send(request, "POST", QByteArray());
    const HttpReply reply = co_await std::move(pending);
    if (m_cancellation && m_cancellation->isCancelled())
        co_return TransferCancellation::error();
    if (reply.transportFailed)
        co_return ServiceError::transport(reply.networkError, reply.errorText);
    if (reply.status != 201)
        co_return TusUploadError::createFailed(reply.status, bodyText(reply.body));
    const auto header = reply.header("Location");
    if (!header)
        co_return TusUploadError::missingLocationHeader();
    // The address must be absolute; a relative Location is refused rather than resolved against
    // the base, and is reported like a missing header.
    const QUrl location(QString::fromUtf8(*header), QUrl::StrictMode);
    if (!location.isValid() || location.isRelative() || location.host().isEmpty())
        co_return TusUploadError::missingLocationHeader();
    // The token and the file go to the upload host only.
    if (!ServiceHosts::mayCarryCredential(location, ServiceHost::upload))
        co_return TusUploadError::createFailed(201, QStringLiteral("Location outside the upload host"));
    co_return location;
}

// The one place that sends file bytes, used by uploadChunk, finalizeUpload and runPiece.
// bodyOffset is a position in the file and tusOffset one in the server's upload; they differ for
// every partial piece after the first.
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

    // Owned by the coroutine frame, so the device outlives the await below while the request reads
    // from it through a bare pointer. It stays null for a body of length 0, as in finalizeUpload.
    std::unique_ptr<FileRangeDevice> body;
    if (patch.bodyLength > 0) {
        body = std::make_unique<FileRangeDevice>(patch.filePath, patch.bodyOffset, patch.bodyLength);
        if (!body->openRange())
            co_return TusUploadError::fileNotReadable(QUrl::fromLocalFile(patch.filePath));
    }
    FileUploadRequest::Progress progress;
    if (patch.progressHandler && patch.totalFileSize > 0) {
        auto counter = patch.sentCounter ? patch.sentCounter : std::make_shared<std::atomic<qint64>>(0);
        // sent is the running total of this request, so only its growth goes into the counter that
        // all pieces share: reports of 10 and then 25 add 10 and 15. With 100 bytes in total and
        // 30 already counted for another piece, the handler then hears 0.40 and 0.55. A repeated
        // or lower report is ignored, and the fraction is capped at 1.0.
        progress = [counter, last = qint64(0), total = patch.totalFileSize, handler = patch.progressHandler](qint64 sent) mutable {
            if (sent <= last)
                return;
            // fetch_add returns the value before the addition, hence the second addition.
            const qint64 now = counter->fetch_add(sent - last) + (sent - last);
            last = sent;
            handler(std::min(double(now) / double(total), 1.0));
        };
    }
    auto pending = FileUploadRequest::send(request, "PATCH", body.get(), std::move(progress), m_cancellation);
    const HttpReply result = co_await std::move(pending);
    if (result.transportFailed)
        co_return ServiceError::transport(result.networkError, result.errorText);
    // The status alone decides; the reply's Upload-Offset is not read. A server that fell short
    // refuses the next request at its offset, or the join of an unfinished part.
    if (result.status != 200 && result.status != 204)
        co_return TusUploadError::uploadFailed(result.status, bodyText(result.body));
    co_return ServiceResult<void>();
}

// Uses one offset for both the file and the upload, so it suits an upload that holds the file from
// its first byte, not a partial piece. It reports no progress.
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

// Sends a PATCH without a body at the end of the data, which only declares the final length of an
// upload created with a deferred one. length must equal the bytes already stored, since it is also
// sent as the offset.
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

// Does not consult the cancellation, so an upload can still be removed after its transfer was
// cancelled.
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

// Asks how many bytes the server holds. An upload that is gone gives resumeExpired, which tells
// the caller to start anew instead of trying the same address again.
QCoro::Task<ServiceResult<TusUploadOffset>> TusUploadClient::queryOffset(QUrl locationURL)
{
    if (!ServiceHosts::mayCarryCredential(locationURL, ServiceHost::upload))
        co_return TusUploadError::uploadFailed(0, QStringLiteral("Location outside the upload host"));
    // head(), not a custom verb: the network manager then expects no body after the headers.
    if (m_cancellation && m_cancellation->isCancelled())
        co_return TransferCancellation::error();
    QNetworkReply* sent = ApiSession::manager().head(tusRequest(locationURL, m_token));
    auto pending = ApiSession::finish(sent);
    const HttpReply reply = co_await std::move(pending);
    if (m_cancellation && m_cancellation->isCancelled())
        co_return TransferCancellation::error();
    if (reply.transportFailed)
        co_return ServiceError::transport(reply.networkError, reply.errorText);
    if (reply.status == 404 || reply.status == 410)
        co_return TusUploadError::resumeExpired();
    if (reply.status != 200 && reply.status != 204)
        co_return TusUploadError::uploadFailed(reply.status, bodyText(reply.body));
    // A missing, non-numeric or negative header gives nothing. Without an offset the query fails;
    // without a length it succeeds and leaves the judgement to runPiece.
    const auto number = [&](const QByteArray& name) -> std::optional<qint64> {
        const auto value = reply.header(name);
        bool ok = false;
        const qint64 n = value ? value->trimmed().toLongLong(&ok) : -1;
        return ok && n >= 0 ? std::optional<qint64>(n) : std::nullopt;
    };
    const auto offset = number("Upload-Offset");
    if (!offset)
        co_return TusUploadError::uploadFailed(reply.status, QStringLiteral("HEAD reply without a valid Upload-Offset"));
    co_return TusUploadOffset{*offset, number("Upload-Length")};
}

// Tells whether the group should stop, and why; a cancellation takes precedence over a recorded
// failure. Pieces ask before each new request, so one failure keeps the others from starting more,
// though it does not abort what they have under way.
std::optional<ServiceError> TusUploadClient::halted(const Pieces& group) const
{
    if (m_cancellation && m_cancellation->isCancelled())
        return TransferCancellation::error();
    return group.failure;
}

// Carries one piece from creation or offset query to its last byte. It returns no result: failures
// go into the group, which sendPieces reads after all pieces have ended. The shared pointer keeps
// the group alive across the awaits, and the list of pieces must not change size meanwhile, as
// index refers into it.
QCoro::Task<> TusUploadClient::runPiece(std::shared_ptr<Pieces> group, std::size_t index, bool resuming)
{
    const auto fail = [&](const ServiceError& error) {
        // Only the first failure is kept, so later ones that follow from it do not hide the cause.
        if (!group->failure)
            group->failure = error;
    };
    // True for a fresh upload only; resumeUpload fills in every location beforehand.
    if (group->pieces[index].location.isEmpty()) {
        if (halted(*group))
            co_return;
        const Piece& piece = group->pieces[index];
        auto creating = createTusUpload(piece.length, group->metadata,
                                        piece.partial ? std::optional<QString>(QStringLiteral("partial")) : std::nullopt, false);
        const ServiceResult<QUrl> location = co_await std::move(creating);
        if (!location) {
            fail(location.error());
            co_return;
        }
        group->pieces[index].location = location.value();
        // The piece whose creation completes the set reports all addresses, in file order whatever
        // order the replies came in. If any creation fails, the count falls short and the handler
        // is not called.
        if (++group->created == group->pieces.size() && group->locationsHandler) {
            std::vector<QUrl> locations;
            for (const Piece& p : group->pieces)
                locations.push_back(p.location);
            group->locationsHandler(locations);
        }
    }
    const Piece piece = group->pieces[index];
    qint64 credited = 0;  // bytes the server already had, counted into the progress
    // Only a 409 during a resume comes round again: attempts 0, 1 and 2 allow three PATCH
    // requests, each preceded by a fresh offset query.
    for (int attempt = 0;; ++attempt) {
        qint64 from = 0;
        if (resuming) {
            if (halted(*group))
                co_return;
            auto asking = queryOffset(piece.location);
            const ServiceResult<TusUploadOffset> state = co_await std::move(asking);
            if (!state) {
                fail(state.error());
                co_return;
            }
            // Another length, or more than this piece has: the server holds some other file.
            if (state->length != piece.length || state->offset > piece.length) {
                // An absent length ends here too, because an empty optional is unequal to any
                // number.
                fail(TusUploadError::resumeExpired());
                co_return;
            }
            from = state->offset;
            // Counts only what the server gained since the last query. A first answer of 40 adds
            // 40 to the progress, and a second of 55 after a 409 adds 15.
            if (from > credited) {
                const qint64 now = group->sent->fetch_add(from - credited) + (from - credited);
                credited = from;
                if (group->progress && group->total > 0)
                    group->progress(std::min(double(now) / double(group->total), 1.0));
            }
            // Everything is stored already, so no PATCH is sent; an interrupted upload may lack
            // nothing but the join.
            if (from == piece.length)
                co_return;
        }
        if (halted(*group))
            co_return;
        Patch patch;
        patch.location = piece.location;
        patch.filePath = group->filePath;
        // Example: a piece that starts at byte 3000 of the file, with 1000 of its 2500 bytes
        // stored, reads 1500 bytes from 4000 on and sends them at upload offset 1000.
        patch.bodyOffset = piece.fileOffset + from;
        patch.bodyLength = piece.length - from;
        patch.tusOffset = from;
        patch.totalFileSize = group->total;
        if (piece.partial)
            patch.uploadConcat = QStringLiteral("partial");
        patch.label = QStringLiteral("piece at %1 from %2").arg(piece.fileOffset).arg(from);
        patch.progressHandler = group->progress;
        patch.sentCounter = group->sent;
        auto sending = performPatch(std::move(patch));
        const ServiceResult<void> sent = co_await std::move(sending);
        if (sent)
            co_return;
        // Failures with another source than tus, such as a broken connection, carry no status to
        // judge by and end the piece, as does any failure of a fresh upload.
        if (!resuming || sent.error().source != ServiceError::Source::tus) {
            fail(sent.error());
            co_return;
        }
        const int status = sent.error().tus.statusCode;
        if (status == 404 || status == 410) {
            fail(TusUploadError::resumeExpired());
            co_return;
        }
        // 409: the server's offset moved on after the HEAD (it was still storing the bytes of
        // the request that broke off); ask again rather than fail the resume.
        if (status != 409 || attempt >= 2) {
            fail(sent.error());
            co_return;
        }
    }
}

QCoro::Task<ServiceResult<TusUploadResult>> TusUploadClient::sendPieces(std::shared_ptr<Pieces> group, bool resuming)
{
    // All pieces go at once; each streams its own range of the file.
    std::vector<QCoro::Task<>> running;
    // A QCoro task runs from the moment it is called up to its first suspension, so this loop
    // already starts the requests and the next one only waits.
    for (std::size_t i = 0; i < group->pieces.size(); ++i)
        running.push_back(runPiece(group, i, resuming));
    // Waits for every piece even after one has failed, so none is still running when the result is
    // given.
    for (auto& piece : running)
        co_await piece;
    // A failure leaves what was sent on the server: the caller may resume it, and nothing here
    // cleans up after it.
    if (const auto stop = halted(*group))
        co_return *stop;
    // A single piece was created as an ordinary upload, so its own address is the result and there
    // is nothing to join.
    if (group->pieces.size() == 1)
        co_return TusUploadResult{group->pieces.front().location};
    QStringList urls;
    // Full encoding leaves no spaces inside an address, which matters because a space separates
    // them in the header. Their order is the order in which the server joins the parts.
    for (const Piece& piece : group->pieces)
        urls << piece.location.toString(QUrl::FullyEncoded);
    const QString concat = QStringLiteral("final;") + urls.join(QLatin1Char(' '));
    // The total is passed for form only: createTusUpload sends no length with a final
    // concatenation.
    auto joining = createTusUpload(group->total, group->metadata, concat, false);
    const ServiceResult<QUrl> joined = co_await std::move(joining);
    if (!joined)
        co_return joined.error();
    co_return TusUploadResult{joined.value()};
}

QCoro::Task<ServiceResult<TusUploadResult>> TusUploadClient::upload(QString filePath, TusMetadata metadata, int parallelUploads,
                                                                   TusProgressHandler progressHandler,
                                                                   TusLocationsHandler locationsHandler)
{
    const ServiceResult<qint64> size = fileSize(filePath);
    if (!size)
        co_return size.error();

    auto group = std::make_shared<Pieces>();
    // Files under 1 MiB are not split: 1048575 bytes go as one upload whatever parallelUploads
    // says, while 1048576 bytes with 4 parts become four pieces of 262144.
    const bool single = parallelUploads < 2 || size.value() < kOneMiB;
    if (single) {
        group->pieces.push_back(Piece{{}, 0, size.value(), false});
    } else {
        for (const auto& [offset, length] : partRanges(size.value(), parallelUploads))
            group->pieces.push_back(Piece{{}, offset, length, true});
    }
    group->filePath = filePath;
    group->total = size.value();
    group->metadata = std::move(metadata);
    group->progress = std::move(progressHandler);
    group->locationsHandler = std::move(locationsHandler);
    auto sending = sendPieces(group, false);
    co_return co_await std::move(sending);
}

// Continues the upload named by the kept addresses. Their number and order must be those the
// locations handler reported, because the ranges are computed again from the count alone. If the
// file has changed size since, a piece's length no longer matches the server's and the resume ends
// as expired. A change that keeps the size is not noticed here.
QCoro::Task<ServiceResult<TusUploadResult>> TusUploadClient::resumeUpload(QString filePath, TusMetadata metadata, std::vector<QUrl> locations,
                                                                         TusProgressHandler progressHandler)
{
    const ServiceResult<qint64> size = fileSize(filePath);
    if (!size)
        co_return size.error();
    if (locations.empty())
        co_return TusUploadError::resumeExpired();
    // Checks every address before any request goes out, so one foreign address stops the whole
    // resume.
    for (const QUrl& location : locations) {
        if (!ServiceHosts::mayCarryCredential(location, ServiceHost::upload))
            co_return TusUploadError::uploadFailed(0, QStringLiteral("Location outside the upload host"));
    }
    auto group = std::make_shared<Pieces>();
    if (locations.size() == 1) {
        group->pieces.push_back(Piece{locations.front(), 0, size.value(), false});
    } else {
        const auto ranges = partRanges(size.value(), int(locations.size()));
        for (size_t i = 0; i < ranges.size(); ++i)
            group->pieces.push_back(Piece{locations[i], ranges[i].first, ranges[i].second, true});
    }
    group->filePath = filePath;
    group->total = size.value();
    group->metadata = std::move(metadata);
    group->progress = std::move(progressHandler);
    auto sending = sendPieces(group, true);
    co_return co_await std::move(sending);
}

} // namespace orvel
