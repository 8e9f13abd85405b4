#pragma once

#include "service/ServiceResult.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvel {

class TransferCancellation;

using TusMetadata = std::map<QString, QString>;
using TusProgressHandler = std::function<void(double)>;

struct TusUploadResult {
    QUrl locationURL;
};

// Where the server's copy of an upload ends, and the length it was created with (absent while
// deferred).
struct TusUploadOffset {
    qint64 offset = 0;
    std::optional<qint64> length;
};

// The URLs a whole-file upload sends to: one, or one per part in file order.
using TusLocationsHandler = std::function<void(const std::vector<QUrl>&)>;

// What a streaming upload needs of a tus server: an upload of deferred length, appends from a
// file range, the closing request that fixes the length, and termination.
class TusTransport {
public:
    virtual ~TusTransport() = default;
    virtual QCoro::Task<ServiceResult<QUrl>> createTusUpload(qint64 uploadLength, TusMetadata metadata,
                                                             std::optional<QString> uploadConcat, bool deferLength) = 0;
    virtual QCoro::Task<ServiceResult<void>> uploadChunk(QUrl locationURL, QString filePath, qint64 offset, qint64 length) = 0;
    virtual QCoro::Task<ServiceResult<TusUploadResult>> finalizeUpload(QUrl locationURL, qint64 length, TusMetadata metadata) = 0;
    virtual QCoro::Task<ServiceResult<void>> terminate(QUrl locationURL) = 0;
};

// tus 1.0.0 client (core, creation, deferred length, termination, concatenation) for the
// hosting service's upload host. Every request carries the upload token, and only to that host:
// a base or a Location elsewhere fails the creation. Bodies stream from disk; a PATCH succeeds on
// its status (200 or 204) alone. No request is retried (a resume that finds the server's offset
// moved on since it asked sends from the new one).
class TusUploadClient : public TusTransport {
public:
    // `cancellation`, when given, ends the request under way and starts no other.
    TusUploadClient(QString pranelToken, QString uploadBaseURL, std::shared_ptr<TransferCancellation> cancellation = {});

    const QString& pranelToken() const { return m_token; }
    const QString& uploadBaseURL() const { return m_base; }

    // A whole file: one piece below 1 MiB or with fewer than two parallel uploads, else that many
    // parts at once, each created and then sent, joined by a final concatenation. The first part
    // to fail ends the others' next request (one already running goes on) and its error is the
    // upload's. Progress is the share of the file sent. With `locationsHandler`, the caller is told
    // the upload's URLs once they all exist (the first parts may be sending already), so that an
    // upload cut by the network or a server error can be finished by `resumeUpload`.
    QCoro::Task<ServiceResult<TusUploadResult>> upload(QString filePath, TusMetadata metadata, int parallelUploads,
                                                      TusProgressHandler progressHandler = {},
                                                      TusLocationsHandler locationsHandler = {});
    // Finishes an upload that `upload` began, from the URLs its `locationsHandler` gave: asks each
    // for its offset, sends only the bytes it lacks, then joins parts as `upload` does. An upload
    // the server no longer has (404/410), or one of another length, fails with `resumeExpired`
    // after deleting the rest: the caller starts over. Progress counts what the server already had.
    QCoro::Task<ServiceResult<TusUploadResult>> resumeUpload(QString filePath, TusMetadata metadata, std::vector<QUrl> locations,
                                                            TusProgressHandler progressHandler = {});

    // HEAD: the upload's offset and length. 404 or 410 (the server dropped it) is `resumeExpired`.
    QCoro::Task<ServiceResult<TusUploadOffset>> queryOffset(QUrl locationURL);

    QCoro::Task<ServiceResult<QUrl>> createTusUpload(qint64 uploadLength, TusMetadata metadata,
                                                     std::optional<QString> uploadConcat, bool deferLength) override;
    QCoro::Task<ServiceResult<void>> uploadChunk(QUrl locationURL, QString filePath, qint64 offset, qint64 length) override;
    QCoro::Task<ServiceResult<TusUploadResult>> finalizeUpload(QUrl locationURL, qint64 length, TusMetadata metadata) override;
    QCoro::Task<ServiceResult<void>> terminate(QUrl locationURL) override;

    struct Patch {
        QUrl location;
        QString filePath;      // empty: no body
        qint64 bodyOffset = 0; // where the body starts in the file
        qint64 bodyLength = 0;
        qint64 tusOffset = 0;
        qint64 totalFileSize = 0;
        std::optional<qint64> finalLength;
        std::optional<QString> uploadConcat;
        TusMetadata uploadMetadata;
        QString label;         // for the log only
        TusProgressHandler progressHandler;
        std::shared_ptr<std::atomic<qint64>> sentCounter;  // shared by the parts of one upload
    };
    QCoro::Task<ServiceResult<void>> performPatch(Patch patch);

    static std::optional<QString> uploadID(const QUrl& locationURL);
    static QString encodeUploadMetadata(const TusMetadata& metadata);
    // (offset, length) of each part; the last takes the remainder.
    static std::vector<std::pair<qint64, qint64>> partRanges(qint64 size, int parts);
    static ServiceResult<qint64> fileSize(const QString& filePath);

private:
    struct Piece {
        QUrl location;
        qint64 fileOffset = 0;
        qint64 length = 0;
        bool partial = false;
    };
    // The pieces of one whole-file upload, sent at once; the first failure stops the rest.
    struct Pieces {
        std::vector<Piece> pieces;
        QString filePath;
        qint64 total = 0;
        TusMetadata metadata;
        TusProgressHandler progress;
        TusLocationsHandler locationsHandler;
        std::shared_ptr<std::atomic<qint64>> sent = std::make_shared<std::atomic<qint64>>(0);
        std::size_t created = 0;
        std::optional<ServiceError> failure;  // the first, in order of completion
    };
    // Why no further request of the upload may go: cancelled, or another piece failed.
    std::optional<ServiceError> halted(const Pieces& group) const;
    // Creates piece `index` (unless it has its URL already), then sends what the server lacks of
    // it, asking its offset first when `resuming`.
    QCoro::Task<> runPiece(std::shared_ptr<Pieces> group, std::size_t index, bool resuming);
    // Runs every piece at once, then joins parts by a final concatenation.
    QCoro::Task<ServiceResult<TusUploadResult>> sendPieces(std::shared_ptr<Pieces> group, bool resuming);

    QString m_token;
    QString m_base;
    std::shared_ptr<TransferCancellation> m_cancellation;
};

} // namespace orvel
