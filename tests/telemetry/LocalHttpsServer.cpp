#include "LocalHttpsServer.h"

#include "TestSupport.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrl>

namespace orvel::test {

const TestCertificate& TestCertificate::shared()
{
    static const TestCertificate cert = [] {
        TestCertificate out;
        QTemporaryDir dir;
        const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
        const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
        int status = -1;
        runProgram(QStringLiteral("openssl"),
                   {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                    QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                    QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath, QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                    QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")},
                   &status);
        if (status != 0)
            return out;
        const auto certs = QSslCertificate::fromPath(certPath);
        if (!certs.isEmpty())
            out.certificate = certs.first();
        QFile keyFile(keyPath);
        if (keyFile.open(QIODevice::ReadOnly))
            out.key = QSslKey(keyFile.readAll(), QSsl::Ec);
        return out;
    }();
    return cert;
}

QMap<QString, QString> LocalHttpsServer::Request::queryItems() const
{
    QMap<QString, QString> out;
    for (const QByteArray& pair : rawQuery.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        auto decode = [](QByteArray part) {
            part.replace('+', ' ');
            return QUrl::fromPercentEncoding(part);
        };
        out.insert(decode(pair.left(eq)), eq < 0 ? QString() : decode(pair.mid(eq + 1)));
    }
    return out;
}

QStringList LocalHttpsServer::Request::queryKeys() const
{
    QStringList keys;
    for (const QByteArray& pair : rawQuery.split('&'))
        keys << QString::fromLatin1(pair.left(pair.indexOf('=')));
    return keys;
}

LocalHttpsServer::LocalHttpsServer()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(TestCertificate::shared().certificate);
    config.setPrivateKey(TestCertificate::shared().key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);  // the server does not ask clients for certificates
    m_server.setSslConfiguration(config);
    QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] { onConnection(); });
}

LocalHttpsServer::~LocalHttpsServer() = default;

bool LocalHttpsServer::start()
{
    return TestCertificate::shared().valid() && m_server.listen(QHostAddress::LocalHost, 0);
}

void LocalHttpsServer::onConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            Request request;
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
            if (requestLine.size() < 2)
                return;
            request.method = requestLine[0];
            const QByteArray target = requestLine[1];
            const qsizetype q = target.indexOf('?');
            request.path = q < 0 ? target : target.left(q);
            request.rawQuery = q < 0 ? QByteArray() : target.mid(q + 1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            const qsizetype length = request.headers.value("content-length", "0").toLongLong();
            if (buffer->size() < headerEnd + 4 + length)
                return;  // body still arriving
            request.body = buffer->mid(headerEnd + 4, length);
            buffer->clear();
            const int status = statusFor ? statusFor(request) : 200;
            m_requests.push_back(request);
            socket->write(QByteArray("HTTP/1.1 ") + QByteArray::number(status)
                          + " Status\r\nContent-Length: 2\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nok");
            socket->disconnectFromHost();
        });
    }
}

} // namespace orvel::test
