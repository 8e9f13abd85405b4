#pragma once

#include "service/ApiSession.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QAbstractSocket;
class QIODevice;

namespace orvel {

class TransferCancellation;

// One HTTP/1.1 request whose body streams from a random-access device (a file range), over a
// connection of its own that closes with the reply. The network manager feeds an upload body in
// 16 KiB pieces handed across threads, which costs a third of the throughput on a fast link and
// several times the CPU; this writes large blocks straight to the socket and keeps at most
// `maxBuffered` bytes of the body in memory. The request's headers, idle (transfer) timeout
// and TLS verification are the session's; no redirect is followed (a 3xx is returned as is).
class FileUploadRequest : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 blockSize = 256 * 1024;
    static constexpr qint64 maxBuffered = 1024 * 1024;
    static constexpr qint64 maxReplySize = 8 * 1024 * 1024;

    using Progress = std::function<void(qint64 bodyBytesSent)>;

    // Sends `method` with `body` (may be null: an empty body; else open, positioned at 0, kept
    // alive by the caller until this returns) and waits for the whole reply. A failure of the
    // connection, a reply that is not HTTP, or the idle timeout gives a transport failure with
    // the matching QNetworkReply::NetworkError; so does `cancellation` (OperationCanceledError),
    // which closes the connection at once.
    static QCoro::Task<HttpReply> send(QNetworkRequest request, QByteArray method, QIODevice* body, Progress progress = {},
                                       std::shared_ptr<TransferCancellation> cancellation = {});

    ~FileUploadRequest() override;

Q_SIGNALS:
    void finished();

private:
    FileUploadRequest(QNetworkRequest request, QByteArray method, QIODevice* body, Progress progress);
    void start();
    void writeHead();
    void pump();
    void onBytesWritten(qint64 written);
    void onReadyRead();
    void onSocketError();
    void onDisconnected();
    // Parses what arrived; true once a whole reply is in `m_reply`.
    bool parseReply(bool atEndOfStream);
    void fail(int networkError, const QString& text);
    void succeed();
    void closeSocket();
    qint64 pendingInSocket() const;

    QNetworkRequest m_request;
    QByteArray m_method;
    QIODevice* m_body;
    qint64 m_bodyLength = 0;
    qint64 m_bodyQueued = 0;   // read from the device and handed to the socket
    qint64 m_headLength = 0;
    qint64 m_written = 0;      // head and body bytes the socket has sent
    Progress m_progress;
    std::unique_ptr<QAbstractSocket> m_socket;
    QTimer m_idle;
    QByteArray m_in;
    HttpReply m_reply;
    bool m_done = false;
};

} // namespace orvel
