/*
 * Builds requests with the common headers and rules, sends them on the calling thread's network
 * manager and turns each finished QNetworkReply into a plain HttpReply. Both send() overloads end
 * in finish(), which also reports the exchange and disposes of the reply.
 */
#include "service/ApiSession.h"

#include "platform/network/HttpFailureReport.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QThreadStorage>

#include <qcoro/qcorosignal.h>

namespace orvel {

std::optional<QByteArray> HttpReply::header(const QByteArray& name) const
{
    // When a header is repeated, the first one wins.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

void ApiSession::reportServerError(const QNetworkRequest& request, const QByteArray& method, const HttpReply& reply)
{
    if (!reply.transportFailed)
        HttpFailureReport::report(request, method, reply.status);
}

QNetworkAccessManager& ApiSession::manager()
{
    // A network manager may be used only on its own thread; the thread storage owns each one and
    // deletes it when that thread ends.
    static QThreadStorage<QNetworkAccessManager*> perThread;
    if (!perThread.hasLocalData())
        perThread.setLocalData(new QNetworkAccessManager);
    return *perThread.localData();
}

QNetworkRequest ApiSession::request(const QUrl& url)
{
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::UserAgentHeader, ServiceHosts::makeUserAgent());
    req.setRawHeader("X-Tavimo-Api-Version", "edge-version");
    req.setTransferTimeout(idleTimeoutMs);
    // A redirect therefore comes back to the caller as an ordinary 3xx reply.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return req;
}

QCoro::Task<HttpReply> ApiSession::finish(QNetworkReply* reply)
{
    // Waiting on a reply that has already finished would never resume, as its signal is gone.
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    HttpReply out;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A status code decides, not error(): Qt also sets an error for replies such as 404, which are
    // complete HTTP answers here.
    if (!status.isValid()) {
        out.transportFailed = true;
        out.networkError = int(reply->error());
        out.errorText = reply->errorString();
    } else {
        out.status = status.toInt();
        out.body = reply->readAll();
        out.headers = reply->rawHeaderPairs();
    }
    reportServerError(reply->request(), HttpFailureReport::methodOf(*reply), out);
    // Deleted later because this coroutine may be running inside the reply's own finished signal.
    reply->deleteLater();
    co_return out;
}

QCoro::Task<HttpReply> ApiSession::send(QNetworkRequest request, QByteArray method, QByteArray body)
{
    QNetworkReply* reply = manager().sendCustomRequest(request, method, body);
    co_return co_await finish(reply);
}

QCoro::Task<HttpReply> ApiSession::send(QNetworkRequest request, QByteArray method, QIODevice* body)
{
    QNetworkReply* reply = manager().sendCustomRequest(request, method, body);
    co_return co_await finish(reply);
}

} // namespace orvel
