#include "platform/SingleInstance.h"

#include "core/BundleInfo.h"
#include "platform/Logger.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace orvel {

namespace {

std::atomic<int> g_lockHolders{0};
constexpr qint64 kMaxMessageBytes = 64 * 1024;

bool peerIsSameUser(QLocalSocket* socket)
{
    struct ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::getuid();
}

} // namespace

SingleInstance::SingleInstance(QString key, QObject* parent)
    : QObject(parent)
    , m_key(key.isEmpty() ? BundleInfo::bundleIdentifier() : std::move(key))
{
}

SingleInstance::~SingleInstance()
{
    release();
}

void SingleInstance::release()
{
    if (m_server) {
        m_server->close();
        QFile::remove(socketPath());
        m_server = nullptr;
    }
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
        --g_lockHolders;
    }
}

QString SingleInstance::runtimeDirectory()
{
    const QByteArray env = qgetenv("XDG_RUNTIME_DIR");
    if (!env.isEmpty() && QDir(QString::fromLocal8Bit(env)).exists())
        return QString::fromLocal8Bit(env);
    // Without a runtime folder, a private folder of our own under the temporary folder.
    const QString dir = QDir::tempPath() + QStringLiteral("/orvel-runtime-%1").arg(::getuid());
    ::mkdir(QFile::encodeName(dir).constData(), 0700);
    return dir;
}

QString SingleInstance::lockFilePath() const { return runtimeDirectory() + QLatin1Char('/') + m_key + QStringLiteral(".lock"); }
QString SingleInstance::socketPath() const { return runtimeDirectory() + QLatin1Char('/') + m_key + QStringLiteral(".socket"); }

bool SingleInstance::holdsLock() { return g_lockHolders.load() > 0; }

bool SingleInstance::tryAcquire()
{
    if (m_lockFd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(lockFilePath());
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    struct stat st{};
    // A lock file that another user planted is not ours to trust.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_lockFd = fd;
    ++g_lockHolders;

    // Holding the lock, any socket file left over is stale.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    if (!m_server->listen(socketPath()))
        makeLogger(QStringLiteral("App")).warning(QStringLiteral("instance socket not available: %1").arg(m_server->errorString()));
    return true;
}

void SingleInstance::acceptConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!peerIsSameUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto buffer = std::make_shared<QByteArray>();
        QPointer<SingleInstance> self(this);
        auto finish = [self, socket, buffer] {
            socket->deleteLater();
            if (!self)
                return;
            const qsizetype newline = buffer->indexOf('\n');
            const QByteArray line = newline >= 0 ? buffer->left(newline) : *buffer;
            const nlohmann::json json = nlohmann::json::parse(line.constBegin(), line.constEnd(), nullptr, false);
            if (!json.is_array())
                return;
            QStringList arguments;
            for (const auto& item : json) {
                if (!item.is_string())
                    return;
                arguments << QString::fromStdString(item.get<std::string>());
            }
            Q_EMIT self->argumentsReceived(arguments);
        };
        connect(socket, &QLocalSocket::readyRead, this, [socket, buffer, finish] {
            buffer->append(socket->readAll());
            if (buffer->size() > kMaxMessageBytes) {
                socket->abort();
                return;
            }
            if (buffer->contains('\n')) {
                socket->disconnect();
                finish();
            }
        });
        connect(socket, &QLocalSocket::disconnected, this, [socket, buffer, finish] {
            socket->disconnect();
            if (buffer->size() <= kMaxMessageBytes && !buffer->isEmpty())
                finish();
            else
                socket->deleteLater();
        });
    }
}

bool SingleInstance::forwardToPrimary(const QStringList& arguments, int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    nlohmann::json json = nlohmann::json::array();
    for (const QString& a : arguments)
        json.push_back(a.toStdString());
    const QByteArray bytes = QByteArray::fromStdString(json.dump()) + '\n';
    socket.write(bytes);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

} // namespace orvel
