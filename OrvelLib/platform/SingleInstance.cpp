/*
 * Lets one process per user and key be the primary, decided by an flock on a file in the runtime
 * folder. The holder then listens on a local socket beside that file; a later launch sends its
 * arguments there as one line of JSON, which the holder parses and emits as argumentsReceived. The
 * order matters: the folder is checked before the lock is opened, the socket is replaced only
 * under the lock, and release() removes the socket before it lets the lock go.
 */
#include "platform/SingleInstance.h"

#include "platform/AppIdentity.h"
#include "platform/Logger.h"

#include <QCoreApplication>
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
#include <cerrno>
#include <cstring>

namespace orvel {

namespace {

// Counts the locks held in this whole process, so the static holdsLock() can answer without an
// instance.
std::atomic<int> g_lockHolders{0};
constexpr qint64 kMaxMessageBytes = 64 * 1024;

// The kernel supplies the peer's user id, so nothing the peer sends can alter it. If the query
// fails, the peer counts as another user.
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
    , m_key(key.isEmpty() ? AppIdentity::current().bundleIdentifier : std::move(key))
{
}

SingleInstance::~SingleInstance()
{
    release();
}

// The socket goes first: once the lock is free, a new holder may listen at the same path, and a
// late remove would delete its socket. Closing the descriptor drops the flock, while the lock file
// stays on disk. A second call finds nothing to do.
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

namespace {

bool sessionRuntimeDirectory(QString* dir)
{
    const QByteArray env = qgetenv("XDG_RUNTIME_DIR");
    if (env.isEmpty() || !QDir(QString::fromLocal8Bit(env)).exists())
        return false;
    *dir = QString::fromLocal8Bit(env);
    return true;
}

QString fallbackRuntimeDirectory()
{
    return QDir::tempPath() + QStringLiteral("/orvel-runtime-%1").arg(::getuid());
}

} // namespace

QString SingleInstance::runtimeDirectory()
{
    QString dir;
    if (sessionRuntimeDirectory(&dir))
        return dir;
    // Without a runtime folder, a private folder of our own under the shared temporary folder.
    dir = fallbackRuntimeDirectory();
    const QByteArray native = QFile::encodeName(dir);
    // Only a folder this call created gets its mode set; one that already existed is left as it is
    // for runtimeDirectoryProblem() to judge.
    if (::mkdir(native.constData(), 0700) == 0)
        ::chmod(native.constData(), 0700);  // whatever the umask
    return dir;
}

std::optional<QString> SingleInstance::runtimeDirectoryProblem()
{
    QString dir;
    if (sessionRuntimeDirectory(&dir))
        return std::nullopt;  // the session's own, made by the login manager
    dir = runtimeDirectory();
    // Anyone can create this name in the temporary folder first: it is used only when it is a
    // real folder (not a link) of this user that nobody else may enter.
    struct stat st{};
    // The first check that fails supplies the text. A mode of 0755 masked with 077 leaves 055 and
    // is refused, while 0700 leaves 0 and passes.
    QString what;
    if (::lstat(QFile::encodeName(dir).constData(), &st) != 0)
        what = QStringLiteral("cannot be created (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    else if (!S_ISDIR(st.st_mode))
        what = QStringLiteral("is not a folder");
    else if (st.st_uid != ::getuid())
        what = QStringLiteral("belongs to another user");
    else if ((st.st_mode & 077) != 0)
        what = QStringLiteral("is open to other users (mode %1)").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    if (what.isEmpty())
        return std::nullopt;
    return QStringLiteral("the runtime folder %1 %2; remove it or set XDG_RUNTIME_DIR").arg(dir, what);
}

QString SingleInstance::lockFilePath() const { return runtimeDirectory() + QLatin1Char('/') + m_key + QStringLiteral(".lock"); }
QString SingleInstance::socketPath() const { return runtimeDirectory() + QLatin1Char('/') + m_key + QStringLiteral(".socket"); }

bool SingleInstance::holdsLock() { return g_lockHolders.load() > 0; }

// False comes in two kinds: with m_failureReason set, the lock could not be tried; with it empty,
// flock refused, as it does when another process holds the lock. Calling it again while holding
// the lock returns true at once.
bool SingleInstance::tryAcquire()
{
    if (m_lockFd >= 0)
        return true;
    m_failureReason.clear();
    if (const std::optional<QString> problem = runtimeDirectoryProblem()) {
        m_failureReason = *problem;
        return false;
    }
    const QByteArray path = QFile::encodeName(lockFilePath());
    // The file is not truncated here, since until flock succeeds its content is the current
    // holder's path. O_CLOEXEC keeps a program started from this process from inheriting the
    // descriptor and with it the lock.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_failureReason = QStringLiteral("cannot open the instance lock %1: %2")
                              .arg(lockFilePath(), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st{};
    // A lock file that another user planted is not ours to trust.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || !S_ISREG(st.st_mode)) {
        ::close(fd);
        m_failureReason = QStringLiteral("the instance lock %1 is not this user's file; remove it").arg(lockFilePath());
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_lockFd = fd;
    ++g_lockHolders;
    // Later launches read who holds the lock: another install of the program is told apart from
    // a second start of this one.
    const QByteArray executable = QFile::encodeName(QCoreApplication::applicationFilePath());
    // Emptied first, so that a shorter path leaves no tail of a longer one behind. A failure is
    // only logged and the lock is kept.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, executable.constData(), size_t(executable.size()), 0) != executable.size())
        makeLogger(QStringLiteral("App")).warning(QStringLiteral("cannot note this executable in the instance lock"));

    // Holding the lock, any socket file left over is stale.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    // Without the socket this process is still the primary; it just cannot receive the arguments
    // of later launches.
    if (!m_server->listen(socketPath()))
        makeLogger(QStringLiteral("App")).warning(QStringLiteral("instance socket not available: %1").arg(m_server->errorString()));
    return true;
}

// Reads without taking the lock, so the result may be empty if the holder has just truncated the
// file and not yet written its path. It is also empty when the file cannot be opened or holds a
// NUL byte.
QString SingleInstance::holderExecutable() const
{
    QFile file(lockFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A path, not a document: anything longer is not what a holder wrote.
    const QByteArray text = file.read(4096);
    return text.contains('\0') ? QString() : QFile::decodeName(text);
}

void SingleInstance::acceptConnection()
{
    // One signal may stand for several connections, so the queue is emptied each time.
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
            // Text after the first newline is ignored; a sender that closed without one has its
            // whole buffer taken as the line.
            const qsizetype newline = buffer->indexOf('\n');
            const QByteArray line = newline >= 0 ? buffer->left(newline) : *buffer;
            // With exceptions off, malformed text gives a discarded value, which is not an array
            // and is dropped below.
            const nlohmann::json json = nlohmann::json::parse(line.constBegin(), line.constEnd(), nullptr, false);
            if (!json.is_array())
                return;
            QStringList arguments;
            // One item that is not a string drops the whole message: ["a", 1] emits nothing, while
            // [] emits an empty list.
            for (const auto& item : json) {
                if (!item.is_string())
                    return;
                arguments << QString::fromStdString(item.get<std::string>());
            }
            Q_EMIT self->argumentsReceived(arguments);
        };
        connect(socket, &QLocalSocket::readyRead, this, [socket, buffer, finish] {
            buffer->append(socket->readAll());
            // Checked before looking for the newline, so an oversized message is dropped even if
            // complete. The disconnected handler sees the same size and only deletes the socket.
            if (buffer->size() > kMaxMessageBytes) {
                socket->abort();
                return;
            }
            if (buffer->contains('\n')) {
                // Both handlers are removed before finish(), or the sender's closing would deliver
                // the same arguments again.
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

// True means the bytes were written to the socket, not that the primary accepted them. The timeout
// applies to each wait separately, so 1000 ms can add up to about 3 seconds.
bool SingleInstance::forwardToPrimary(const QStringList& arguments, int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    nlohmann::json json = nlohmann::json::array();
    for (const QString& a : arguments)
        json.push_back(a.toStdString());
    // dump() escapes a newline inside an argument, so the only raw one is the end mark that the
    // receiver looks for.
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
