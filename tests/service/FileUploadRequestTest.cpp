/*
 * Sends byte ranges of a pattern file through FileUploadRequest::send and checks three things: the
 * HttpReply, the bytes the peer collected and the progress reports. The fixture writes the file
 * and builds the request, while a ScriptedPeer, or a QSslServer for TLS, plays the server. Client
 * and server share one thread, so the peer's handlers run only while QCoro::waitFor turns the
 * event loop. A peer therefore has to listen before send() is called and stay alive until it
 * returns.
 */
#include "service/FileUploadRequest.h"

#include "TusPeers.h"
#include "service/FileRangeDevice.h"

#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <functional>

using namespace orvel;
using namespace orvel::test;

namespace {

// A raw HTTP peer in this process: collects what one connection sends and answers as the case
// scripts it, so the framing corners (early replies, chunked bodies, silence, garbage) are exact.
class ScriptedPeer {
public:
    // Called on every arrival with all bytes so far; may write to the socket and close it.
    using Script = std::function<void(QTcpSocket*, const QByteArray& received)>;

    // Port 0 lets the system pick a free port, which url() reads back from the server. The receive
    // buffer belongs to the peer, not to a connection, so a second connection would append to the
    // bytes of the first; use one peer per exchange.
    explicit ScriptedPeer(Script script) : m_script(std::move(script))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // TCP may deliver the request in pieces of any size, so the script gets everything
                // so far and is called again on each arrival. It has to decide itself when it has
                // seen enough.
                m_received += socket->readAll();
                m_script(socket, m_received);
            });
        });
    }
    QUrl url(const QString& path = QStringLiteral("/files/abc")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    const QByteArray& received() const { return m_received; }

    // Measures the body from the blank line that ends the head. With that line at index 200 and a
    // body of 10 bytes, 214 bytes are needed: 214 - 200 - 4 = 10. Surplus bytes also pass, so a
    // case that cares about them must compare the content.
    static bool hasWholeRequest(const QByteArray& received, qint64 bodyLength)
    {
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        return headEnd >= 0 && received.size() - headEnd - 4 >= bodyLength;
    }

private:
    QTcpServer m_server;
    Script m_script;
    QByteArray m_received;
};

class FileUploadRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.filePath(QStringLiteral("body.bin"));
        // 3000017 bytes, the length that the whole-file cases below pass to send(). The number is
        // odd, so reading in blocks of any even size ends with a short one.
        writePatternFile(path, 3 * 1000 * 1000 + 17);
    }
    // The body device lives on this stack frame and is handed over by pointer; that works because
    // waitFor returns only once the task is done. The range check is an EXPECT because an ASSERT
    // cannot be used in a function that returns a value.
    HttpReply send(const QUrl& url, qint64 offset, qint64 length, int timeoutMs = 60000, FileUploadRequest::Progress progress = {})
    {
        FileRangeDevice body(path, offset, length);
        EXPECT_TRUE(body.openRange());
        QNetworkRequest request = ApiSession::request(url);
        request.setTransferTimeout(timeoutMs);
        // A fixed value unrelated to the offset argument: it only shows that a caller's own header
        // reaches the wire.
        request.setRawHeader("Upload-Offset", "5");
        return QCoro::waitFor(FileUploadRequest::send(request, "PATCH", &body, std::move(progress)));
    }
    // Reads the expected bytes with a plain QFile, so that a mistake in FileRangeDevice cannot
    // appear on both sides of the comparison.
    QByteArray fileBytes(qint64 offset, qint64 length)
    {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        file.seek(offset);
        return file.read(length);
    }

    QTemporaryDir dir;
    QString path;
};

} // namespace

TEST_F(FileUploadRequestTest, SendsTheHeadAndExactlyTheRangeAndReadsAChunkedReply)
{
    // The range ends at 3000001, 16 bytes before the end of the file, so ignoring the start and
    // reading on to the end would both show up.
    const qint64 offset = 1000001, length = 2000000;
    ScriptedPeer peer([&](QTcpSocket* socket, const QByteArray& received) {
        // The interim 100 reply must be skipped and the 200 taken as the outcome. The chunks of 4
        // and 3 bytes join to "fine!!!", the extension after the second size is ignored, and the
        // chunk of size 0 ends the body.
        if (ScriptedPeer::hasWholeRequest(received, length))
            socket->write("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nUpload-Offset: 2000005\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "4\r\nfine\r\n3;ext=1\r\n!!!\r\n0\r\n\r\n");
    });
    std::vector<qint64> progress;
    const HttpReply reply = send(peer.url(QStringLiteral("/files/a%20b?x=1")), offset, length, 60000, [&](qint64 sent) { progress.push_back(sent); });
    ASSERT_FALSE(reply.transportFailed) << reply.errorText.toStdString();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "fine!!!");
    // The peer wrote the name as Upload-Offset; the lookup has to work whatever the case.
    EXPECT_EQ(reply.header("upload-offset"), QByteArray("2000005"));

    const QByteArray& got = peer.received();
    const qsizetype headEnd = got.indexOf("\r\n\r\n");
    const QByteArray head = got.left(headEnd);
    EXPECT_TRUE(head.startsWith("PATCH /files/a%20b?x=1 HTTP/1.1\r\nHost: 127.0.0.1:")) << head.toStdString();
    for (const char* line : {"\r\nUpload-Offset: 5", "\r\nX-Tavimo-Api-Version: edge-version", "\r\nContent-Length: 2000000", "\r\nUser-Agent: "})
        EXPECT_TRUE(head.contains(line)) << line;
    // Compares all that follows the head, so a single byte beyond the range fails too.
    EXPECT_EQ(got.mid(headEnd + 4), fileBytes(offset, length));
    ASSERT_FALSE(progress.empty());
    // Equal neighbours are allowed, a step back is not, and the last report must be the full
    // length.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), length);
}

TEST_F(FileUploadRequestTest, ARefusalBeforeTheBodyEndsTheExchangeWithItsStatus)
{
    // The peer answers on the head alone, before the body is in: the client takes that reply as
    // the outcome rather than a failure of the body it was still sending.
    ScriptedPeer peer([](QTcpSocket* socket, const QByteArray& received) {
        // More of the body may arrive after the answer and call the script again; the property on
        // the socket keeps it from writing a second reply.
        if (received.contains("\r\n\r\n") && socket->property("answered").isNull()) {
            socket->setProperty("answered", true);
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone");
        }
    });
    const HttpReply reply = send(peer.url(), 0, 3000017);
    ASSERT_FALSE(reply.transportFailed) << reply.errorText.toStdString();
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "gone");
}

TEST_F(FileUploadRequestTest, BrokenExchangesAreTransportFailures)
{
    struct Case {
        const char* name;
        ScriptedPeer::Script script;
        int timeoutMs;
        // Holds a QNetworkReply::NetworkError, compared with the reply's networkError.
        int error;
    };
    // Only the silent peer has a short timeout. The others get 60 seconds, so that a timeout does
    // not come before the error they are meant to cause.
    const Case cases[] = {
        {"closed mid-body", [](QTcpSocket* s, const QByteArray& r) { if (r.size() > 100000) s->abort(); }, 60000,
         QNetworkReply::RemoteHostClosedError},
        {"closed mid-reply", [](QTcpSocket* s, const QByteArray& r) {
             // The status line breaks off before its line end, so the readable 204 must not count
             // as a status.
             if (ScriptedPeer::hasWholeRequest(r, 3000017)) { s->write("HTTP/1.1 204 No"); s->disconnectFromHost(); } }, 60000,
         QNetworkReply::RemoteHostClosedError},
        {"not HTTP", [](QTcpSocket* s, const QByteArray& r) {
             if (ScriptedPeer::hasWholeRequest(r, 3000017)) s->write("SSH-2.0-x\r\n\r\n"); }, 60000, QNetworkReply::ProtocolFailure},
        {"silent peer", [](QTcpSocket*, const QByteArray&) {}, 300, QNetworkReply::TimeoutError},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer(c.script);
        const HttpReply reply = send(peer.url(), 0, 3000017, c.timeoutMs);
        EXPECT_TRUE(reply.transportFailed) << c.name;
        EXPECT_EQ(reply.networkError, c.error) << c.name << ": " << reply.errorText.toStdString();
    }
    // Nobody listening.
    QTcpServer closed;
    // Listening and closing again yields a port that was free a moment ago, where a connection is
    // refused.
    closed.listen(QHostAddress::LocalHost, 0);
    const QUrl nowhere(QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort()));
    closed.close();
    EXPECT_EQ(send(nowhere, 0, 10).networkError, QNetworkReply::ConnectionRefusedError);
}

TEST_F(FileUploadRequestTest, OverTlsThePeerMustBeTrustedBeforeAnyBodyGoes)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS backend";
    QProcess openssl;
    openssl.setWorkingDirectory(dir.path());
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                                             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                                             QStringLiteral("-keyout"), QStringLiteral("key.pem"), QStringLiteral("-out"), QStringLiteral("cert.pem"),
                                             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                                             QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    ASSERT_TRUE(openssl.waitForFinished(60000) && openssl.exitCode() == 0) << openssl.readAllStandardError().toStdString();
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(dir.filePath(QStringLiteral("cert.pem")));
    ASSERT_EQ(certs.size(), 1);
    QFile keyFile(dir.filePath(QStringLiteral("key.pem")));
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    const QSslKey key(&keyFile, QSsl::Ec);

    QSslServer server;
    QSslConfiguration serverConfig = QSslConfiguration::defaultConfiguration();
    serverConfig.setLocalCertificate(certs.front());
    serverConfig.setPrivateKey(key);
    server.setSslConfiguration(serverConfig);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QByteArray received;
    // A QSslServer queues a connection only once its handshake is done, and this signal follows
    // the queueing; on newConnection there might be no socket to fetch yet.
    QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
            received += socket->readAll();
            if (ScriptedPeer::hasWholeRequest(received, 3000017))
                socket->write("HTTP/1.1 204 No Content\r\nUpload-Offset: 3000017\r\n\r\n");
        });
    });
    const QUrl url(QStringLiteral("https://127.0.0.1:%1/files/x").arg(server.serverPort()));

    const HttpReply untrusted = send(url, 0, 3000017);
    EXPECT_TRUE(untrusted.transportFailed);
    EXPECT_EQ(untrusted.networkError, QNetworkReply::SslHandshakeFailedError) << untrusted.errorText.toStdString();
    // Both exchanges share this buffer. It must be empty here, as not even the head may leave
    // before the handshake succeeds, and the checks on the second exchange start at its first
    // byte.
    EXPECT_TRUE(received.isEmpty());

    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.addCaCertificate(certs.front());
    QSslConfiguration::setDefaultConfiguration(trusting);
    const HttpReply trusted = send(url, 0, 3000017);
    // The default configuration is process-wide. It is put back before the next ASSERT, which
    // would leave the test early and let later tests trust this certificate.
    QSslConfiguration::setDefaultConfiguration(before);
    ASSERT_FALSE(trusted.transportFailed) << trusted.errorText.toStdString();
    EXPECT_EQ(trusted.status, 204);
    ASSERT_TRUE(received.startsWith("PATCH /files/x HTTP/1.1\r\n"));
    EXPECT_EQ(received.mid(received.indexOf("\r\n\r\n") + 4), fileBytes(0, 3000017));
}
