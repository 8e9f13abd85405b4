#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace orvel::test {

// A test peer (local server) run as a child process. It listens on 127.0.0.1 port 0 and
// prints "PORT <n>" once ready; it ends when its standard input closes (or at destruction).
class PeerProcess {
public:
    PeerProcess(const QString& program, const QStringList& args);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool isRunning() const { return m_port > 0; }
    int port() const { return m_port; }
    QString hostAndPort() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    QString errorText() const { return m_error; }
    // Everything the peer wrote to standard error so far.
    QByteArray standardError();
    void stop();

private:
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    QString m_error;
};

} // namespace orvel::test
