/*
 * Runs local tus upload servers and a fault-injecting proxy as child processes, and makes and
 * hashes the files a test sends through them. Each class starts its peer in the constructor, so
 * isRunning() should be checked before an address is used. A proxy is built from the hostAndPort()
 * of a server that is already running, and the client then uses the proxy's address. Control
 * requests and counters travel as JSON over HTTP to the same port as the uploads. Servers store
 * into their own temporary folder, where sha256Of() can compare an upload with its source.
 */
#pragma once

#include "HostingFixture.h"
#include "PeerProcess.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

namespace orvel::test {

// Our own tus server (tests/servers/tus_concat_server.py) with its control requests.
class OwnTusServer {
public:
    OwnTusServer()
        : m_peer(QStringLiteral("/usr/bin/python3"), {sourceDir() + QStringLiteral("/tests/servers/tus_concat_server.py"), m_store.path()})
    {
    }
    bool isRunning() const { return m_peer.isRunning(); }
    QString hostAndPort() const { return m_peer.hostAndPort(); }
    nlohmann::json get(const QString& what)
    {
        // parse() throws on a body that is not JSON, an empty one included, so a failed exchange
        // does not pass for an empty answer.
        return nlohmann::json::parse(httpExchange("GET", QStringLiteral("http://%1/__tus/%2").arg(hostAndPort(), what)).toStdString());
    }
    nlohmann::json log() { return get(QStringLiteral("log")); }
    nlohmann::json uploads() { return get(QStringLiteral("uploads")); }
    nlohmann::json info(const QString& id) { return get(QStringLiteral("info/") + id); }
    void fault(const nlohmann::json& spec)
    {
        httpExchange("POST", QStringLiteral("http://%1/__tus/fault").arg(hostAndPort()), QByteArray::fromStdString(spec.dump()));
    }
    QString storedFile(const QString& id) const { return m_store.filePath(id); }

private:
    // Declared before m_peer because members are built in this order: the folder must exist when
    // its path goes into the peer's arguments, and it is removed only after the peer is destroyed.
    QTemporaryDir m_store;
    PeerProcess m_peer;
};

// The npm tus server (@tus/server with its file store), when installed.
class NpmTusServer {
public:
    // An empty result means the package is there. Only its package.json is looked for; the Node
    // version is not checked.
    static QString skipReason()
    {
        const QString dir = sourceDir() + QStringLiteral("/tests/servers/tus-npm");
        if (!QFile::exists(dir + QStringLiteral("/node_modules/@tus/server/package.json")))
            return QStringLiteral("npm tus peer not installed (scripts/install-test-peers.sh needs Node >= 20.19)");
        return {};
    }
    NpmTusServer()
        : m_peer(QStringLiteral("node"), {sourceDir() + QStringLiteral("/tests/servers/tus-npm/server.mjs"), m_store.path()})
    {
    }
    bool isRunning() const { return m_peer.isRunning(); }
    QString hostAndPort() const { return m_peer.hostAndPort(); }
    QString storedFile(const QString& id) const { return m_store.filePath(id); }
    QString infoFile(const QString& id) const { return m_store.filePath(id + QStringLiteral(".json")); }
    QStringList storedNames() const { return QDir(m_store.path()).entryList(QDir::Files); }

private:
    QTemporaryDir m_store;
    PeerProcess m_peer;
};

// tests/servers/tus_fault_proxy.py in front of a tus peer: the client talks to the proxy (its
// address is the upload host), which relays, counts PATCH body bytes and plays scripted faults.
class FaultProxy {
public:
    explicit FaultProxy(const QString& upstreamHostAndPort)
        : m_peer(QStringLiteral("/usr/bin/python3"), {sourceDir() + QStringLiteral("/tests/servers/tus_fault_proxy.py"), upstreamHostAndPort})
    {
    }
    bool isRunning() const { return m_peer.isRunning(); }
    QString hostAndPort() const { return m_peer.hostAndPort(); }
    nlohmann::json stats()
    {
        return nlohmann::json::parse(httpExchange("GET", QStringLiteral("http://%1/__proxy/stats").arg(hostAndPort())).toStdString());
    }
    // A missing counter reads as null, on which get() throws rather than returning 0.
    qint64 patchBodyBytes() { return stats()["patch_body_bytes"].get<qint64>(); }
    void fault(const nlohmann::json& spec)
    {
        httpExchange("POST", QStringLiteral("http://%1/__proxy/fault").arg(hostAndPort()), QByteArray::fromStdString(spec.dump()));
    }
    // Ends the open-ended stalls (the server then sees their bodies end short).
    void release() { httpExchange("POST", QStringLiteral("http://%1/__proxy/release").arg(hostAndPort()), "{}"); }

private:
    PeerProcess m_peer;
};

// Lower-case hex of the digest, read through the device to its end. Empty if the file cannot be
// opened, whereas an empty file still gives 64 digits.
inline QByteArray sha256Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// A file of `size` pseudo-random bytes (a fixed seed, so runs are alike).
inline void writePatternFile(const QString& path, qint64 size, quint32 seed = 7)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint32 x = seed;
    for (qint64 written = 0; written < size;) {
        for (char& c : block) {
            // Unsigned arithmetic wraps at 2^32. The top byte is taken because the low bits repeat
            // quickly: the lowest one merely alternates. Seed 7 gives 1025555898, so the first
            // byte is 61.
            x = x * 1664525u + 1013904223u;
            c = char(x >> 24);
        }
        // The last block is cut to fit: 2500000 bytes go out as 1048576, 1048576 and 402848.
        const qint64 n = std::min<qint64>(block.size(), size - written);
        file.write(block.constData(), n);
        written += n;
    }
}

} // namespace orvel::test
