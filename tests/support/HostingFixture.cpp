/*
 * Drives a local HTTP server, run as a Python child process, through control requests under
 * /__fixture/. Queued replies, default replies, the request log and the reset all pass through one
 * helper, which makes a blocking exchange and parses the answer as JSON. The server holds the
 * scripted state; this side keeps only the process.
 */
#include "HostingFixture.h"

#include "TestSupport.h"
#include "platform/UserDefaults.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace orvel::test {

// Returns the body whatever the HTTP status. When no HTTP response arrived, the status attribute
// is empty and *status becomes 0.
QByteArray httpExchange(const QByteArray& method, const QString& url, const QByteArray& body, int* status)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop is entered only while the reply is pending: a finished signal already emitted would
    // never come again to end it.
    if (!reply->isFinished())
        loop.exec();
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray out = reply->readAll();
    reply->deleteLater();
    return out;
}

HostingFixture::HostingFixture()
    : m_peer(QStringLiteral("/usr/bin/python3"), {sourceDir() + QStringLiteral("/tests/servers/hosting_fixture.py")})
{
}

nlohmann::json HostingFixture::control(const QByteArray& method, const QString& action, const QByteArray& body)
{
    const QByteArray reply = httpExchange(method, QStringLiteral("http://%1/__fixture/%2").arg(hostAndPort(), action), body);
    // With exceptions off, an empty or malformed answer gives a discarded JSON value instead of
    // throwing.
    return nlohmann::json::parse(reply.toStdString(), nullptr, false);
}

void HostingFixture::script(const QString& method, const QString& path, const nlohmann::json& replies)
{
    const nlohmann::json spec{{"method", method.toStdString()}, {"path", path.toStdString()}, {"replies", replies}};
    control("POST", QStringLiteral("script"), QByteArray::fromStdString(spec.dump()));
}

void HostingFixture::reply(const QString& method, const QString& path, int status, const nlohmann::json& body,
                           const nlohmann::json& headers)
{
    // The replies go as a list, so a single reply is wrapped in an array of one object.
    script(method, path, nlohmann::json::array({{{"status", status}, {"body", body}, {"headers", headers}}}));
}

void HostingFixture::setDefault(const QString& method, const QString& path, int status, const nlohmann::json& body,
                                const nlohmann::json& headers)
{
    // Sent under "reply" as one object, where a script sends a "replies" list.
    const nlohmann::json spec{{"method", method.toStdString()},
                              {"path", path.toStdString()},
                              {"reply", {{"status", status}, {"body", body}, {"headers", headers}}}};
    control("POST", QStringLiteral("default"), QByteArray::fromStdString(spec.dump()));
}

nlohmann::json HostingFixture::log() { return control("GET", QStringLiteral("log")); }

void HostingFixture::reset() { control("POST", QStringLiteral("reset")); }

void HostingFixture::becomeServiceHosts()
{
    // The three settings share one address, so requests to any of these hosts land in the same
    // log.
    for (const char* key : {"serviceApiHost", "serviceAppHost", "serviceUploadHost"})
        UserDefaults::standard().setString(key, hostAndPort());
}

} // namespace orvel::test
