#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QLocalServer;

namespace orvel {

// One instance of the program per user: an exclusive lock on a file in $XDG_RUNTIME_DIR, plus a
// local socket beside it on which the instance holding the lock receives the arguments (URLs,
// intents) of later launches. Main thread.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // key names the lock and socket files; by default the bundle identifier.
    explicit SingleInstance(QString key = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock and starts listening; true when this process is now the one instance.
    bool tryAcquire();
    // Why the last tryAcquire failed when no other instance was the cause (an unsafe runtime
    // folder, a lock file that is not ours); empty when another instance holds the lock.
    QString failureReason() const { return m_failureReason; }
    bool isPrimary() const { return m_lockFd >= 0; }
    // Stops listening and lets the lock go (before a relaunch).
    void release();

    // From a second instance: hands the arguments to the instance holding the lock; true once
    // they were delivered.
    bool forwardToPrimary(const QStringList& arguments, int timeoutMs = 3000) const;

    // The executable of the process holding the lock, as it wrote it there; empty when unknown.
    QString holderExecutable() const;

    QString lockFilePath() const;
    QString socketPath() const;

    // Whether some SingleInstance of this process holds the lock.
    static bool holdsLock();

Q_SIGNALS:
    // Arguments a later launch of the same user forwarded.
    void argumentsReceived(const QStringList& arguments);

private:
    void acceptConnection();
    static QString runtimeDirectory();
    // Why the runtime folder must not be used; none when it is the user's own and closed to others.
    static std::optional<QString> runtimeDirectoryProblem();

    QString m_key;
    int m_lockFd = -1;
    QLocalServer* m_server = nullptr;
    QString m_failureReason;
};

} // namespace orvel
