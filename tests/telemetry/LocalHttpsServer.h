#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QString>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <vector>

namespace orvel::test {

// A self-signed certificate for 127.0.0.1, made with the openssl tool for one test run.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
    bool valid() const { return !certificate.isNull() && !key.isNull(); }
    static const TestCertificate& shared();
};

// A small HTTPS server on 127.0.0.1 that records every request and answers with a chosen status.
// Lives on the main thread: tests spin the event loop while they wait.
class LocalHttpsServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray rawQuery;
        QMap<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
        // Query items decoded the way a collector decodes them ("+" is a blank).
        QMap<QString, QString> queryItems() const;
        QStringList queryKeys() const;
    };

    LocalHttpsServer();
    ~LocalHttpsServer() override;

    bool start();
    quint16 port() const { return m_server.serverPort(); }
    QString hostAndPort() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }

    std::function<int(const Request&)> statusFor;  // 200 when unset
    const std::vector<Request>& requests() const { return m_requests; }
    void clear() { m_requests.clear(); }

private:
    void onConnection();

    QSslServer m_server;
    std::vector<Request> m_requests;
};

} // namespace orvel::test
