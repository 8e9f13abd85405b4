#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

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
    bool isPrimary() const { return m_lockFd >= 0; }
    // Stops listening and lets the lock go (before a relaunch).
    void release();

    // From a second instance: hands the arguments to the instance holding the lock; true once
    // they were delivered.
    bool forwardToPrimary(const QStringList& arguments, int timeoutMs = 3000) const;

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

    QString m_key;
    int m_lockFd = -1;
    QLocalServer* m_server = nullptr;
};

} // namespace orvel
