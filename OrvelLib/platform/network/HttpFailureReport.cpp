/*
 * Filters HTTP results down to server errors and hands each one to a single process-wide sink. A
 * watched manager's finished replies go through the status check in reportReply to report, which
 * other callers can also reach directly. The sink and its owner change together under one lock,
 * while the sink itself runs outside it, on the reporting thread.
 */
#include "platform/network/HttpFailureReport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>
#include <mutex>

namespace orvel {

namespace {

std::mutex sinkLock;
std::shared_ptr<const HttpFailureReport::Sink> currentSink;
const void* currentOwner = nullptr;

constexpr const char* kWatchedProperty = "orvelHttpFailuresWatched";

} // namespace

QByteArray HttpFailureReport::methodOf(const QNetworkReply& reply)
{
    switch (reply.operation()) {
    case QNetworkAccessManager::HeadOperation:
        return "HEAD";
    case QNetworkAccessManager::GetOperation:
        return "GET";
    case QNetworkAccessManager::PutOperation:
        return "PUT";
    case QNetworkAccessManager::PostOperation:
        return "POST";
    case QNetworkAccessManager::DeleteOperation:
        return "DELETE";
    default:
        return reply.request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    }
}

void HttpFailureReport::setSink(Sink sink, const void* owner)
{
    std::lock_guard lock(sinkLock);
    // Must come before the next line, which moves the function out of sink. An empty function
    // clears both the sink and the owner.
    currentOwner = sink ? owner : nullptr;
    currentSink = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
}

void HttpFailureReport::removeSink(const void* owner)
{
    std::lock_guard lock(sinkLock);
    if (currentOwner != owner)
        return;
    currentSink = nullptr;
    currentOwner = nullptr;
}

void HttpFailureReport::report(const QNetworkRequest& request, const QByteArray& method, int status)
{
    if (status < 500 || status > 599)
        return;
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lock(sinkLock);
        // The shared copy keeps the function alive if another thread replaces it meanwhile, and
        // calling it unlocked lets a sink use setSink or removeSink without deadlock.
        sink = currentSink;
    }
    if (!sink)
        return;
    Failure failure{request.url(), QString::fromLatin1(method), status, {}};
    for (const QByteArray& name : request.rawHeaderList())
        failure.requestHeaders[QString::fromLatin1(name)] = QString::fromLatin1(request.rawHeader(name));
    (*sink)(failure);
}

void HttpFailureReport::reportReply(const QNetworkReply& reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A reply that never got an HTTP response, such as a refused connection, has no status and is
    // not reported.
    if (status.isValid())
        report(reply.request(), methodOf(reply), status.toInt());
}

void HttpFailureReport::watch(QNetworkAccessManager& manager)
{
    if (manager.property(kWatchedProperty).toBool())
        return;
    // The mark lives on the manager itself, so it vanishes with it and no list of watched managers
    // is needed.
    manager.setProperty(kWatchedProperty, true);
    QObject::connect(&manager, &QNetworkAccessManager::finished, &manager,
                     [](QNetworkReply* reply) { reportReply(*reply); });
}

} // namespace orvel
