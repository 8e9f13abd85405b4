/*
 * Starts a helper program and blocks until its first line of standard output names a port, leaving
 * a message in m_error when a step fails. Stopping goes from a closed standard input to a kill,
 * and the destructor does the same.
 */
#include "PeerProcess.h"

namespace orvel::test {

PeerProcess::PeerProcess(const QString& program, const QStringList& args) : m_process(std::make_unique<QProcess>())
{
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->start(program, args);
    if (!m_process->waitForStarted(30000)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(program, m_process->errorString());
        return;
    }
    QByteArray out;
    // Reads until the port line; a peer that dies first ends the wait at once.
    while (!out.contains('\n')) {
        // The limit applies to each wait for more output, not to the whole loop, as the line may
        // arrive in pieces.
        if (!m_process->waitForReadyRead(60000)) {
            m_error = QStringLiteral("%1 printed no port: %2").arg(program, QString::fromUtf8(m_process->readAllStandardError()));
            return;
        }
        out += m_process->readAllStandardOutput();
    }
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    // "PORT 4321" gives 4321; text that is no number gives 0 and ends in the error below.
    if (line.startsWith("PORT "))
        m_port = line.mid(5).toInt();
    if (m_port <= 0)
        m_error = QStringLiteral("%1 printed %2").arg(program, QString::fromUtf8(line));
}

PeerProcess::~PeerProcess() { stop(); }

QByteArray PeerProcess::standardError() { return m_process ? m_process->readAllStandardError() : QByteArray(); }

void PeerProcess::stop()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    m_process->closeWriteChannel();
    // Each stage gets five seconds, so a peer that ignores the closed input and the terminate
    // request is killed after about ten.
    if (!m_process->waitForFinished(5000)) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000))
            m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_port = 0;
}

} // namespace orvel::test
