/*
 * Fetches a picture and decodes it to at most the thumbnail's pixel size. A load checks the
 * address, sends a request without cookies or stored credentials, checks each redirect and the
 * byte count on the way, and decodes the body at the end. Every refusal or failure reaches the
 * callback as a null image, and nothing is delivered once the context object is gone.
 */
#include "library/RemoteThumbnailLoader.h"

#include "platform/network/HttpFailureReport.h"

#include "library/VideoThumbnailView.h"

#include <QAuthenticator>
#include <QBuffer>
#include <QHostAddress>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <memory>

namespace orvel {

namespace {

// Process-wide, so it applies to all loaders at once.
std::atomic<bool> s_loopbackHttp{false};

bool isLoopback(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

RemoteThumbnailLoader& RemoteThumbnailLoader::shared()
{
    static auto* loader = new RemoteThumbnailLoader;
    return *loader;
}

RemoteThumbnailLoader::RemoteThumbnailLoader(QObject* parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
    // No cookie is kept, so none can be sent to whatever host a listing names.
    m_network->setCookieJar(nullptr);
    // Each redirect waits for redirectAllowed, which load() emits after checking the target.
    m_network->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    HttpFailureReport::watch(*m_network);
    // A host that asks for credentials gets none.
    connect(m_network, &QNetworkAccessManager::authenticationRequired, this, [](QNetworkReply* reply, auto*) {
        // Aborting finishes the reply with an error, so the caller still gets its null image.
        reply->abort();
    });
    connect(m_network, &QNetworkAccessManager::proxyAuthenticationRequired, this, [](const auto&, auto*) {});
}

void RemoteThumbnailLoader::setLoopbackHttpAllowedForTesting(bool allowed) { s_loopbackHttp = allowed; }

bool RemoteThumbnailLoader::isAllowed(const QUrl& url)
{
    // Applied to the first address and to every redirect target. A user name or password in the
    // address rules it out even over https.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return s_loopbackHttp && url.scheme() == QLatin1String("http") && isLoopback(url.host());
}

QImage RemoteThumbnailLoader::decode(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(allocationLimitMB);
    // Read from the header before any pixels are decoded; a picture that gives no size is refused.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return {};
    const QSize box(VideoThumbnailView::maxPixelWidth, VideoThumbnailView::maxPixelHeight);
    // Scaling while reading spares a full-size result. A very flat picture could round to nothing:
    // 10000 by 1 in a box 400 wide gives a height of 400 * 1 / 10000 = 0, which is raised to 1.
    if (size.width() > box.width() || size.height() > box.height())
        reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Measures the decoded picture itself, so the result fits the box whatever the reader made of
    // the requested size.
    if (image.width() > box.width() || image.height() > box.height())
        image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

void RemoteThumbnailLoader::load(const QUrl& url, QObject* context, std::function<void(QImage)> done)
{
    QPointer<QObject> target(context);
    auto finish = [target, done = std::move(done)](QImage image) {
        if (target)
            done(std::move(image));
    };
    if (!isAllowed(url)) {
        // Answers through the event loop, so the callback does not run inside load() for a refused
        // address either.
        QTimer::singleShot(0, this, [finish] { finish({}); });
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setMaximumRedirectsAllowed(3);
    request.setTransferTimeout(30000);
    QNetworkReply* reply = m_network->get(request);
    // Zero means an unlimited buffer: the body gathers in the reply until it finishes, and the
    // size checks below are what bound it.
    reply->setReadBufferSize(0);
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& to) {
        if (isAllowed(to))
            Q_EMIT reply->redirectAllowed();
        else
            reply->abort();
    });
    auto tooBig = [reply](qint64 received) {
        if (received > maxBytes)
            reply->abort();
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, tooBig] {
        // A missing length reads as 0 and passes; the progress check then counts the bytes that
        // really arrive.
        tooBig(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [tooBig](qint64 received, qint64) { tooBig(received); });
    // An abort also ends here, which makes this the one place that answers a started request and
    // releases its reply.
    connect(reply, &QNetworkReply::finished, this, [reply, finish] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
            finish({});
            return;
        }
        // Asks for one byte over the limit, to tell a body of exactly maxBytes, which is decoded,
        // from a longer one.
        const QByteArray bytes = reply->read(maxBytes + 1);
        finish(bytes.size() > maxBytes ? QImage() : decode(bytes));
    });
}

} // namespace orvel
