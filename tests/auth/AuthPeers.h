#pragma once

#include "HostingFixture.h"
#include "PeerProcess.h"

#include <nlohmann/json.hpp>

#include <QString>

namespace orvel::test {

// The authorization server of the sign-in tests (tests/servers/oauth_server.py): S256 required,
// rotating refresh tokens, scripted codes, lifetimes, canned replies and held replies. Every path
// it does not serve goes on to the hosting fixture given as upstream.
class AuthServerPeer {
public:
    explicit AuthServerPeer(const HostingFixture& upstream);

    bool isRunning() const { return m_peer.isRunning(); }
    QString errorText() const { return m_peer.errorText(); }
    QString hostAndPort() const { return m_peer.hostAndPort(); }

    void control(const nlohmann::json& changes);
    nlohmann::json log();
    // The token requests of one grant type received so far.
    int tokenRequests(const char* grantType);
    // Points the web-app host (authorize, token and the web pages) at this server.
    void becomeWebAppHost();

private:
    PeerProcess m_peer;
};

} // namespace orvel::test
