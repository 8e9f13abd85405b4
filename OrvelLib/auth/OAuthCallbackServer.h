#pragma once

#include "auth/AuthErrors.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QTcpServer;
class QTcpSocket;

namespace orvel {

// The code and state that the browser's redirect carried.
struct OAuthCallback {
    QString code;
    QString state;
    friend bool operator==(const OAuthCallback&, const OAuthCallback&) = default;
};
using OAuthCallbackResult = std::variant<OAuthCallback, AuthError>;

// The loopback HTTP listener that receives the browser's redirect at the end of a sign-in. It
// listens on 127.0.0.1 (and ::1 where present) on one random port from 49152 to 65535, answers a
// request carrying the attempt's state (whatever its method and path) with a small result page,
// serves that page its typeface, and hands the code (or the authorization server's error) to the
// one waiting flow. Lives on the main thread.
class OAuthCallbackServer : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxReadBytes = 64 * 1024;
    static constexpr int startAttempts = 5;

    explicit OAuthCallbackServer(QString expectedState, QObject* parent = nullptr);
    ~OAuthCallbackServer() override;

    const QString& expectedState() const { return m_expectedState; }
    quint16 port() const { return m_port; }
    bool isListening() const;

    // Listens on a new random port, up to five tries; the port, or serverStartFailed.
    std::variant<quint16, AuthError> startListening();
    // Waits for the callback: the code and state, or the error that ended the wait (a cancellation
    // after stop()). serverStartFailed at once when not listening.
    QCoro::Task<OAuthCallbackResult> waitForCallback();
    // Stops listening; a pending wait ends with a cancellation.
    void stop();
    // Ends a pending wait with the error, then stops.
    void fail(const AuthError& error);

    // Tests: the port of each try (the default draws one from the kernel's random source).
    void setPortSource(std::function<quint16()> source) { m_portSource = std::move(source); }
    static quint16 randomPort();

    // The result page; the message is shown on failure only.
    static QByteArray resultPage(bool success, const QString& message, const std::optional<QString>& iconDataURL);
    static std::optional<QString> appIconDataURL();

private:
    void handleConnection(QTcpSocket* socket);
    void handleRequest(const QByteArray& request, QTcpSocket* socket);
    void sendResponse(QTcpSocket* socket, bool success, const QString& message, int status);
    // The page's typeface, from the program's resources (404 without it).
    void sendFont(QTcpSocket* socket, const QString& name);
    void resume(OAuthCallbackResult result);

    QString m_expectedState;
    QPointer<QTcpServer> m_listener;      // 127.0.0.1
    QPointer<QTcpServer> m_listenerIPv6;  // ::1, when the machine has it
    quint16 m_port = 0;
    std::function<void(OAuthCallbackResult)> m_continuation;
    // The first outcome that came while nobody waited yet (a fast browser can be back before the
    // flow starts waiting); the next wait takes it.
    std::optional<OAuthCallbackResult> m_early;
    bool m_delivered = false;
    std::function<quint16()> m_portSource;
};

} // namespace orvel
