/*
 * Sends one HTTP/1.1 request over its own TCP or TLS socket, reading the body from a device, and
 * returns the answer as an HttpReply. send() creates the exchange and start() connects;
 * writeHead() then queues the head and pump() feeds the body as the socket drains. Incoming bytes
 * gather in m_in until parseReply() finds a whole reply. The exchange ends once, in succeed() or
 * fail(), which set m_done, close the socket and emit finished to wake send().
 */
#include "service/FileUploadRequest.h"

#include "service/TransferCancellation.h"

#include <QIODevice>
#include <QNetworkReply>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>

#include <qcoro/qcorosignal.h>

namespace orvel {

namespace {

constexpr qint64 kMaxHeadSize = 64 * 1024;

// Gives socket errors the codes of QNetworkReply, so networkError reads the same here as in a
// reply from ApiSession::finish().
int networkErrorOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError:
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::TemporaryError:
    case QAbstractSocket::NetworkError:
        return QNetworkReply::TemporaryNetworkFailureError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

// writeHead() joins headers as raw text, so a line break in one would start another header or end
// the head early.
bool hasLineBreak(const QByteArray& value) { return value.contains('\r') || value.contains('\n'); }

} // namespace

FileUploadRequest::FileUploadRequest(QNetworkRequest request, QByteArray method, QIODevice* body, Progress progress)
    : m_request(std::move(request)), m_method(std::move(method)), m_body(body), m_progress(std::move(progress))
{
    // Measured once and announced as Content-Length, so the body must be able to deliver this many
    // bytes.
    m_bodyLength = m_body ? m_body->size() : 0;
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, [this] {
        fail(QNetworkReply::TimeoutError, QStringLiteral("No data sent or received for %1 s").arg(m_request.transferTimeout() / 1000));
    });
}

FileUploadRequest::~FileUploadRequest() { closeSocket(); }

QCoro::Task<HttpReply> FileUploadRequest::send(QNetworkRequest request, QByteArray method, QIODevice* body, Progress progress,
                                               std::shared_ptr<TransferCancellation> cancellation)
{
    // Deleted later: `finished` resumes this coroutine from inside the exchange's own handlers.
    auto* exchange = new FileUploadRequest(std::move(request), std::move(method), body, std::move(progress));
    const auto cancelled = [exchange] {
        exchange->fail(QNetworkReply::OperationCanceledError, TransferCancellation::error().text);
    };
    // An already cancelled transfer fails before any socket exists; m_done then skips both start()
    // and the wait.
    if (cancellation && cancellation->isCancelled())
        cancelled();
    else if (cancellation)
        connect(cancellation.get(), &TransferCancellation::cancelled, exchange, cancelled);
    if (!exchange->m_done)
        exchange->start();
    // start() can fail at once, for example on an unknown scheme. Waiting for a finished that was
    // already emitted would never end.
    if (!exchange->m_done)
        co_await qCoro(exchange, &FileUploadRequest::finished);
    HttpReply reply = exchange->m_reply;
    ApiSession::reportServerError(exchange->m_request, exchange->m_method, reply);
    exchange->deleteLater();
    co_return reply;
}

void FileUploadRequest::start()
{
    const QUrl url = m_request.url();
    const bool tls = url.scheme() == QLatin1String("https");
    if (!tls && url.scheme() != QLatin1String("http")) {
        fail(QNetworkReply::ProtocolUnknownError, QStringLiteral("Protocol \"%1\" is unknown").arg(url.scheme()));
        return;
    }
    // Checked before connecting, so a refused request sends nothing.
    for (const QByteArray& name : m_request.rawHeaderList()) {
        if (hasLineBreak(name) || hasLineBreak(m_request.rawHeader(name))) {
            fail(QNetworkReply::ProtocolInvalidOperationError, QStringLiteral("Header with a line break"));
            return;
        }
    }
    // Without a timeout the interval stays 0, which the handlers read as "no idle limit"; starting
    // a timer of 0 would end the exchange at once.
    if (m_request.transferTimeout() > 0)
        m_idle.setInterval(m_request.transferTimeout());
    const quint16 port = quint16(url.port(tls ? 443 : 80));
    if (tls) {
        auto* ssl = new QSslSocket;
        m_socket.reset(ssl);
        // The peer is verified against the system's authorities and the URL's host name, as the
        // network manager does; any TLS error ends the exchange.
        connect(ssl, &QSslSocket::encrypted, this, &FileUploadRequest::writeHead);
        // bytesWritten comes as plaintext is encrypted; room in the buffer shows when the
        // encrypted bytes leave.
        connect(ssl, &QSslSocket::encryptedBytesWritten, this, [this] {
            if (m_done)
                return;
            if (m_idle.interval() > 0)
                m_idle.start();
            pump();
        });
        ssl->connectToHostEncrypted(url.host(), port);
    } else {
        m_socket = std::make_unique<QTcpSocket>();
        connect(m_socket.get(), &QAbstractSocket::connected, this, &FileUploadRequest::writeHead);
        m_socket->connectToHost(url.host(), port);
    }
    connect(m_socket.get(), &QAbstractSocket::bytesWritten, this, &FileUploadRequest::onBytesWritten);
    connect(m_socket.get(), &QAbstractSocket::readyRead, this, &FileUploadRequest::onReadyRead);
    connect(m_socket.get(), &QAbstractSocket::errorOccurred, this, &FileUploadRequest::onSocketError);
    connect(m_socket.get(), &QAbstractSocket::disconnected, this, &FileUploadRequest::onDisconnected);
    if (m_idle.interval() > 0)
        m_idle.start();
}

void FileUploadRequest::writeHead()
{
    const QUrl url = m_request.url();
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray head = m_method + ' ' + target + " HTTP/1.1\r\n";
    head += "Host: " + url.authority(QUrl::RemoveUserInfo | QUrl::FullyEncoded).toLatin1() + "\r\n";
    for (const QByteArray& name : m_request.rawHeaderList()) {
        // These three are written by this method itself; copying them too would send them twice.
        const QByteArray lower = name.toLower();
        if (lower == "host" || lower == "content-length" || lower == "connection")
            continue;
        head += name + ": " + m_request.rawHeader(name) + "\r\n";
    }
    // The connection is never reused, and its close marks the end of a reply that states no
    // length.
    head += "Content-Length: " + QByteArray::number(m_bodyLength) + "\r\nConnection: close\r\n\r\n";
    // Must be set before pump(), which takes 0 to mean that the head is not queued yet;
    // onBytesWritten() also subtracts it to count body bytes.
    m_headLength = head.size();
    m_socket->write(head);
    pump();
}

// Under TLS, data waits in two places: plaintext not yet encrypted and encrypted bytes not yet
// sent. Counting only the first would let pump() read far ahead of the network.
qint64 FileUploadRequest::pendingInSocket() const
{
    qint64 pending = m_socket->bytesToWrite();
    if (auto* ssl = qobject_cast<QSslSocket*>(m_socket.get()))
        pending += ssl->encryptedBytesToWrite();
    return pending;
}

void FileUploadRequest::pump()
{
    // Nothing of the body before the head (the handshake's own writes signal too).
    if (m_headLength == 0)
        return;
    // Stops once maxBuffered is reached, which a last block may overshoot; the written signals
    // call pump() again when there is room. This keeps memory bounded whatever the body's size.
    while (!m_done && m_bodyQueued < m_bodyLength && pendingInSocket() < maxBuffered) {
        const qint64 want = std::min(blockSize, m_bodyLength - m_bodyQueued);
        QByteArray block(want, Qt::Uninitialized);
        const qint64 got = m_body->read(block.data(), want);
        // A read of 0 counts as a failure too: the device ended before the announced length, and
        // the server would wait for the rest.
        if (got <= 0) {
            fail(QNetworkReply::UnknownContentError, QStringLiteral("The upload body could not be read: ") + m_body->errorString());
            return;
        }
        // A short read is fine; the next round asks for what remains.
        block.truncate(got);
        m_socket->write(block);
        m_bodyQueued += got;
    }
}

void FileUploadRequest::onBytesWritten(qint64 written)
{
    if (m_done)
        return;
    if (m_idle.interval() > 0)
        m_idle.start();
    // The head's bytes are taken off first. With a head of 200 and a large body, going from 150 to
    // 250 written bytes moves the body count from 0 to 50, and only such growth is reported.
    const qint64 before = std::max<qint64>(0, m_written - m_headLength);
    m_written += written;
    const qint64 bodySent = std::min(std::max<qint64>(0, m_written - m_headLength), m_bodyLength);
    if (m_progress && bodySent > before)
        m_progress(bodySent);
    pump();
}

void FileUploadRequest::onReadyRead()
{
    if (m_done)
        return;
    if (m_idle.interval() > 0)
        m_idle.start();
    m_in += m_socket->readAll();
    // The limit covers all that is held in m_in, head included.
    if (m_in.size() > maxReplySize) {
        fail(QNetworkReply::ProtocolFailure, QStringLiteral("Reply too large"));
        return;
    }
    // A reply before the whole body went (a refusal) ends the exchange as well.
    if (parseReply(false))
        succeed();
    else if (m_reply.status == -1)
        fail(QNetworkReply::ProtocolFailure, QStringLiteral("Malformed HTTP reply"));
}

void FileUploadRequest::onSocketError()
{
    if (m_done)
        return;
    const auto error = m_socket->error();
    // The peer closing is a normal end for this connection, so what it sent is parsed before the
    // exchange is judged.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onDisconnected();
        return;
    }
    fail(networkErrorOf(error), m_socket->errorString());
}

void FileUploadRequest::onDisconnected()
{
    if (m_done)
        return;
    // Picks up bytes that arrived with the close and were not read yet.
    m_in += m_socket->readAll();
    if (parseReply(true)) {
        succeed();
        return;
    }
    if (m_reply.status == -1) {
        fail(QNetworkReply::ProtocolFailure, QStringLiteral("Malformed HTTP reply"));
        return;
    }
    fail(QNetworkReply::RemoteHostClosedError, QStringLiteral("Connection closed before a whole reply arrived"));
}

// Parses m_in from its start on each call. True means m_reply is whole; false means more bytes are
// needed, unless m_reply.status is -1, which marks a malformed reply. atEndOfStream lets a body
// without a stated length count as complete.
bool FileUploadRequest::parseReply(bool atEndOfStream)
{
    qsizetype headEnd = -1;
    for (;;) {
        headEnd = m_in.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            // Only a head still lacking its blank line is measured here, so a peer that never ends
            // it is cut off.
            if (m_in.size() > kMaxHeadSize)
                m_reply.status = -1;
            return false;
        }
        const QByteArray statusLine = m_in.left(m_in.indexOf("\r\n"));
        const QList<QByteArray> parts = statusLine.split(' ');
        bool ok = false;
        const int status = parts.size() >= 2 ? parts[1].toInt(&ok) : 0;
        if (!statusLine.startsWith("HTTP/1.") || !ok || status < 100 || status > 999) {
            m_reply.status = -1;
            return false;
        }
        if (status >= 100 && status < 200) {  // interim (100 Continue): the real reply follows
            m_in.remove(0, headEnd + 4);
            continue;
        }
        m_reply.status = status;
        break;
    }
    // An earlier call on a partial reply may have filled these already.
    m_reply.headers.clear();
    const QList<QByteArray> lines = m_in.left(headEnd).split('\n');
    // Starts at 1 to pass over the status line; trimmed() removes the carriage return that
    // splitting at the line feed leaves.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        m_reply.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    const qsizetype bodyStart = headEnd + 4;
    // These replies carry no body, even when a Content-Length is present, so waiting for one would
    // hang.
    if (m_method == "HEAD" || m_reply.status == 204 || m_reply.status == 304) {
        m_reply.body.clear();
        return true;
    }
    // Tested before Content-Length, because chunked coding takes precedence in HTTP when both are
    // given.
    if (m_reply.header("Transfer-Encoding").value_or(QByteArray()).toLower().contains("chunked")) {
        QByteArray body;
        qsizetype pos = bodyStart;
        for (;;) {
            const qsizetype lineEnd = m_in.indexOf("\r\n", pos);
            if (lineEnd < 0)
                return false;
            bool ok = false;
            // The size is hexadecimal and anything after a semicolon is an extension: "1a;x=1"
            // means 26 bytes.
            const qint64 size = m_in.mid(pos, lineEnd - pos).split(';').first().trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                m_reply.status = -1;
                return false;
            }
            if (size == 0) {
                // Trailers, if any, end with an empty line.
                if (m_in.mid(lineEnd + 2, 2) != "\r\n" && m_in.indexOf("\r\n\r\n", lineEnd) < 0)
                    return false;
                m_reply.body = body;
                return true;
            }
            if (m_in.size() < lineEnd + 2 + size + 2)
                return false;
            body += m_in.mid(lineEnd + 2, size);
            // Steps over the data and its closing line break. For "5", a line break, "hello" and a
            // line break, the next size line begins 10 bytes after this one.
            pos = lineEnd + 2 + size + 2;
        }
    }
    if (const auto length = m_reply.header("Content-Length")) {
        bool ok = false;
        const qint64 n = length->toLongLong(&ok);
        if (!ok || n < 0) {
            m_reply.status = -1;
            return false;
        }
        // Bytes beyond the stated length are left out of the body.
        if (m_in.size() - bodyStart < n)
            return false;
        m_reply.body = m_in.mid(bodyStart, n);
        return true;
    }
    // With neither chunks nor a length, only the close of the connection tells where the body
    // ends.
    if (!atEndOfStream)
        return false;
    m_reply.body = m_in.mid(bodyStart);
    return true;
}

void FileUploadRequest::fail(int networkError, const QString& text)
{
    if (m_done)
        return;
    // Set first, so that a later error, timeout or cancellation finds the exchange ended and
    // cannot emit finished again.
    m_done = true;
    m_idle.stop();
    // Drops whatever parseReply() had filled in, so a failure never shows a status or headers from
    // a partial reply.
    m_reply = HttpReply{};
    m_reply.transportFailed = true;
    m_reply.networkError = networkError;
    m_reply.errorText = text;
    closeSocket();
    // Emitted last, since it resumes send(), which copies m_reply and schedules this object's
    // deletion.
    Q_EMIT finished();
}

void FileUploadRequest::succeed()
{
    if (m_done)
        return;
    m_done = true;
    m_idle.stop();
    closeSocket();
    Q_EMIT finished();
}

void FileUploadRequest::closeSocket()
{
    if (!m_socket)
        return;
    // The handlers are detached first because abort() can signal disconnected straight away. The
    // socket object itself stays until the destructor, as this may run inside one of its signals.
    m_socket->disconnect(this);
    m_socket->abort();
}

} // namespace orvel
