#pragma once

#include <QImage>
#include <QObject>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

namespace orvel {

// Fetches the picture of a hosted media from the address its listing gives. The address comes
// from the network, so the fetch is kept narrow: https only (redirects too), no cookies, no
// credentials, a capped download, and a decode whose allocation is bounded; the picture comes
// back fitted in 144 × 96. Main thread.
class RemoteThumbnailLoader : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxBytes = 2 * 1024 * 1024;
    static constexpr int allocationLimitMB = 64;

    static RemoteThumbnailLoader& shared();
    explicit RemoteThumbnailLoader(QObject* parent = nullptr);

    // Calls done with the picture, or a null image when the address is refused or the fetch or
    // decode fails. done runs on the main thread, never before load() returns, and not at all
    // once context is gone.
    void load(const QUrl& url, QObject* context, std::function<void(QImage)> done);

    // Whether an address may be fetched: https with a host, and no user info.
    static bool isAllowed(const QUrl& url);
    // Decodes downloaded bytes under the allocation limit, fitted in 144 × 96.
    static QImage decode(const QByteArray& bytes);

    // Tests serve pictures from a plain-http loopback server.
    static void setLoopbackHttpAllowedForTesting(bool allowed);

private:
    QNetworkAccessManager* m_network;
};

} // namespace orvel
