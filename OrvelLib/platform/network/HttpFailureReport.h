#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <map>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace orvel {

// The one place every HTTP exchange of the program reports a server error (5xx) through: the crash
// reporter installs the sink at start-up and filters what it is given (the upload host's errors
// are noise there). A client either watches its network manager, so each finished reply is looked
// at, or reports the status of an exchange it ran by other means.
class HttpFailureReport {
public:
    struct Failure {
        QUrl url;
        QString method;
        int status = 0;
        std::map<QString, QString> requestHeaders;  // the sink scrubs credentials before storing
    };
    using Sink = std::function<void(const Failure&)>;

    // Any thread. The owner is whoever the sink calls into: it removes its sink before it goes,
    // and only its own (a later owner's sink stays).
    static void setSink(Sink sink, const void* owner);
    static void removeSink(const void* owner);

    // Passes a server error (500 to 599) to the sink; other statuses are not failures of the server.
    static void report(const QNetworkRequest& request, const QByteArray& method, int status);
    // Reports a finished reply that carries an HTTP status.
    static void reportReply(const QNetworkReply& reply);
    // The HTTP method a reply was sent with, custom verbs included.
    static QByteArray methodOf(const QNetworkReply& reply);
    // Every reply `manager` finishes from now on is reported once; watching twice changes nothing.
    static void watch(QNetworkAccessManager& manager);
};

} // namespace orvel
