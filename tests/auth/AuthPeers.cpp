/*
 * Drives the scripted authorization server over plain HTTP: tests post changes to its control path
 * and read back the events it logged, so its behaviour and its view of each exchange stay outside
 * the test process. The upstream address is taken at construction, so the hosting fixture has to
 * be up first.
 */
#include "AuthPeers.h"

#include "TestSupport.h"
#include "platform/UserDefaults.h"

namespace orvel::test {

AuthServerPeer::AuthServerPeer(const HostingFixture& upstream)
    : m_peer(QStringLiteral("/usr/bin/python3"),
             {sourceDir() + QStringLiteral("/tests/servers/oauth_server.py"), QStringLiteral("--upstream"),
              QStringLiteral("http://") + upstream.hostAndPort()})
{
}

void AuthServerPeer::control(const nlohmann::json& changes)
{
    httpExchange("POST", QStringLiteral("http://%1/_control").arg(hostAndPort()), QByteArray::fromStdString(changes.dump()));
}

nlohmann::json AuthServerPeer::log()
{
    return nlohmann::json::parse(httpExchange("GET", QStringLiteral("http://%1/_log").arg(hostAndPort())).toStdString());
}

int AuthServerPeer::tokenRequests(const char* grantType)
{
    int count = 0;
    for (const auto& entry : log())
        if (entry["event"] == "token" && entry["grant_type"] == grantType)
            ++count;
    return count;
}

// Writes to the shared defaults, so the setting outlasts this object.
void AuthServerPeer::becomeWebAppHost()
{
    UserDefaults::standard().setString("serviceAppHost", hostAndPort());
}

} // namespace orvel::test
