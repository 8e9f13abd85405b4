#pragma once

#include "PeerProcess.h"

#include <nlohmann/json.hpp>

#include <QString>

namespace orvel::test {

// The hosting-service stand-in (tests/servers/hosting_fixture.py): scripted replies per route
// and a log of every request it received.
class HostingFixture {
public:
    HostingFixture();

    bool isRunning() const { return m_peer.isRunning(); }
    QString errorText() const { return m_peer.errorText(); }
    QString hostAndPort() const { return m_peer.hostAndPort(); }
    int port() const { return m_peer.port(); }

    // Queues replies for a route; each reply is {"status", "body", "headers", "delay"}.
    void script(const QString& method, const QString& path, const nlohmann::json& replies);
    void reply(const QString& method, const QString& path, int status, const nlohmann::json& body = "",
               const nlohmann::json& headers = nlohmann::json::object());
    // The route's reply whenever its script is used up.
    void setDefault(const QString& method, const QString& path, int status, const nlohmann::json& body = "",
                    const nlohmann::json& headers = nlohmann::json::object());
    // Every request so far: {"method", "path", "query", "headers", "body": {"text"|"base64"}}.
    nlohmann::json log();
    void reset();

    // Points the API, web-app and upload hosts at this fixture (the user's host settings).
    void becomeServiceHosts();

private:
    nlohmann::json control(const QByteArray& method, const QString& action, const QByteArray& body = {});
    PeerProcess m_peer;
};

// Runs a blocking HTTP exchange on a private event loop (test helpers only).
QByteArray httpExchange(const QByteArray& method, const QString& url, const QByteArray& body = {},
                        int* status = nullptr);

} // namespace orvel::test
