#pragma once

#include "service/ServiceHosts.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

namespace orvel {

// One finished exchange: either a transport failure (no HTTP reply) or a status with its body.
struct HttpReply {
    bool transportFailed = false;
    int networkError = 0;
    QString errorText;
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    std::optional<QByteArray> header(const QByteArray& name) const;  // case-insensitive
};

// The one network session of all hosting-service traffic: every request carries the User-Agent
// and "X-Tavimo-Api-Version" = "edge-version", an idle (transfer) timeout instead of a total one,
// and follows no redirect, so a credential never travels to an address the request did not name.
// One network manager per thread (each thread's requests finish on that thread).
class ApiSession {
public:
    static constexpr int idleTimeoutMs = 60000;

    // A request to `url` with the session's headers, timeout and redirect rule.
    static QNetworkRequest request(const QUrl& url);
    static QNetworkAccessManager& manager();

    // Sends and waits for the whole reply. `body` may be a device (a file range, read as sent;
    // the caller keeps it alive until this returns) or bytes.
    static QCoro::Task<HttpReply> send(QNetworkRequest request, QByteArray method, QByteArray body = {});
    static QCoro::Task<HttpReply> send(QNetworkRequest request, QByteArray method, QIODevice* body);
    // The finished reply of a started request (the reply is deleted afterwards).
    static QCoro::Task<HttpReply> finish(QNetworkReply* reply);

    // Every exchange of the hosting-service clients ends here: a server error (5xx) goes to the
    // crash reporter as a failed request (whose filter drops the upload host's).
    static void reportServerError(const QNetworkRequest& request, const QByteArray& method, const HttpReply& reply);
};

} // namespace orvel
