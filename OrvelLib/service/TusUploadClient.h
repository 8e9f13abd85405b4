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

using TusMetadata = std::map<QString, QString>;
using TusProgressHandler = std::function<void(double)>;

struct TusUploadResult {
    QUrl locationURL;
};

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
// a base or a Location elsewhere fails the creation. Bodies stream from disk; each PATCH's
// reply must confirm the offset it reached. No request is retried.
class TusUploadClient : public TusTransport {
public:
    TusUploadClient(QString pranelToken, QString uploadBaseURL);

    const QString& pranelToken() const { return m_token; }
    const QString& uploadBaseURL() const { return m_base; }

    // A whole file: one piece below 1 MiB or with fewer than two parallel uploads, else that many
    // parts at once joined by a final concatenation. Progress is the share of the file sent.
    QCoro::Task<ServiceResult<TusUploadResult>> upload(QString filePath, TusMetadata metadata, int parallelUploads,
                                                      TusProgressHandler progressHandler = {});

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
    QCoro::Task<ServiceResult<QUrl>> uploadPart(QString filePath, qint64 offset, qint64 length, qint64 total,
                                               TusMetadata metadata, TusProgressHandler progress,
                                               std::shared_ptr<std::atomic<qint64>> counter,
                                               std::shared_ptr<std::optional<QUrl>> created);

    QString m_token;
    QString m_base;
};

} // namespace orvel
