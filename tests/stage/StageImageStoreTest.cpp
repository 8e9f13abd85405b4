/*
 * Checks the store that keeps background pictures as files: importing a user's file, listing and
 * removing uploads, making thumbnails, and fetching built-in pictures into a cache. Helpers build
 * real and deliberately misleading PNG bytes, and a small local server answers downloads with
 * whatever status and body the test has set on it. The tests work through the store's static
 * functions on one folder, so a file left there by one test is visible to the next, and the upload
 * test cleans up its imports for that reason.
 */
#include "stage/StageBackgroundImageStore.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <zlib.h>

using namespace orvel;
using Store = StageBackgroundImageStore;
using namespace std::chrono_literals;

namespace {

QByteArray pngBytes(QSize size = QSize(8, 6))
{
    QImage img(size, QImage::Format_ARGB32);
    img.fill(Qt::green);
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return out;
}

// A tiny PNG whose header claims a picture far beyond the decode bounds.
QByteArray hugeClaimingPng(quint32 w, quint32 h)
{
    // Builds one PNG chunk: big-endian length, type, data, CRC. Each cast to char keeps the low 8
    // bits of the shifted value, so 100000 (0x000186A0) is written as 00 01 86 A0.
    auto chunk = [](const QByteArray& type, const QByteArray& data) {
        QByteArray c;
        const quint32 len = quint32(data.size());
        c.append(char(len >> 24)).append(char(len >> 16)).append(char(len >> 8)).append(char(len));
        const QByteArray body = type + data;
        c.append(body);
        // The CRC covers the type and the data but not the length. It has to be right, or a reader
        // would reject the chunk for its checksum before the claimed size mattered.
        const quint32 crc
            = quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size())));
        c.append(char(crc >> 24)).append(char(crc >> 16)).append(char(crc >> 8)).append(char(crc));
        return c;
    };
    QByteArray ihdr;
    for (quint32 v : { w, h })
        ihdr.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    // Eight bits per channel with alpha, so 4 bytes a pixel: 100000 x 100000 claims 40,000,000,000
    // bytes, while the image data packed below is only 64.
    ihdr.append(char(8)).append(char(6)).append(char(0)).append(char(0)).append(char(0));
    const QByteArray raw(64, '\0');
    QByteArray z(compressBound(uLong(raw.size())), '\0');
    uLongf zlen = uLongf(z.size());
    compress(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(raw.constData()),
        uLong(raw.size()));
    // compress() has replaced the worst-case length in zlen with the real one; without this cut
    // the IDAT chunk would carry unused zero bytes.
    z.resize(int(zlen));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", {});
}

QString writeTemp(QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.path() + "/" + name;
    test::writeFile(path, bytes);
    return path;
}

// A minimal HTTP/1.0 server on 127.0.0.1 standing in for the hosting service's media host.
class MediaHost {
public:
    MediaHost()
    {
        // Port 0 lets the system pick a free port; url() reads the chosen one back, so listening
        // has to come first.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // One signal may stand for several waiting connections, hence the loop.
            while (QTcpSocket* s = server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    if (!s->readAll().contains("\r\n\r\n"))
                        return;
                    ++requests;
                    // Status and body are read when the request is answered, so a test can change
                    // them between downloads.
                    s->write("HTTP/1.0 " + status + "\r\nContent-Length: " + QByteArray::number(body.size())
                        + "\r\nConnection: close\r\n\r\n" + body);
                    // Closes only after the bytes written above have gone out.
                    s->disconnectFromHost();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QUrl url(const QString& name) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/bg/%2.bin").arg(server.serverPort()).arg(name));
    }
    QTcpServer server;
    QByteArray status = "200 OK";
    QByteArray body;
    int requests = 0;
};

// Turns the callback into a return value. Server and client both live on this thread, so the wait
// must keep events running for the answer to arrive. After 20 seconds without one the test is
// marked failed and a default Result is returned.
Store::Result download(const QUrl& url)
{
    std::optional<Store::Result> result;
    Store::downloadBuiltIn(url, [&](Store::Result r) { result = r; });
    EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }, 20s));
    return result.value_or(Store::Result {});
}

} // namespace

TEST(StageImageStoreTest, ImportChecksTypeSizeAndContent)
{
    QTemporaryDir dir;
    auto importError = [](const QString& path) {
        auto r = Store::importImage(path);
        return r.failure ? r.failure->text() : QString();
    };
    EXPECT_EQ(importError(writeTemp(dir, "a.gif", pngBytes())), "Use a JPG, PNG, TIFF, or BMP image.");
    // The bytes are the same readable PNG as in a.gif, so the refusal turns on the extension
    // alone; "tif" is refused too.
    EXPECT_EQ(importError(writeTemp(dir, "a.tif", pngBytes())), "Use a JPG, PNG, TIFF, or BMP image.");
    EXPECT_EQ(importError(writeTemp(dir, "text.png", "not an image")), "That image couldn't be read.");
    EXPECT_TRUE(Store::uploadedFilenames().isEmpty()) << "a refused import leaves nothing";
    // A small file whose header claims 100000 x 100000 pixels is not decoded.
    EXPECT_EQ(importError(writeTemp(dir, "bomb.png", hugeClaimingPng(100000, 100000))),
        "That image couldn't be read.");
    EXPECT_TRUE(Store::decodeBounded(hugeClaimingPng(9000, 9000)).isNull());

    // Pads a valid picture to exactly the limit, which must still be accepted; the single byte
    // appended further down tips it over.
    QByteArray exact = pngBytes();
    exact.append(
        QByteArray(int(Store::kMaximumImportBytes) - exact.size(), '\0')); // trailing bytes after IEND
    auto ok = Store::importImage(writeTemp(dir, "Exact.PNG", exact));
    ASSERT_TRUE(ok.filename) << (ok.failure ? ok.failure->text().toStdString() : "");
    EXPECT_TRUE(ok.filename->endsWith(".png"));
    EXPECT_EQ(ok.filename->size(), 36 + 4);
    // Upper-casing everything and restoring the extension changes nothing only if the 36
    // characters before ".png" hold no lower-case letter.
    EXPECT_EQ(*ok.filename, ok.filename->toUpper().replace(".PNG", ".png"));
    exact.append('\0');
    EXPECT_EQ(importError(writeTemp(dir, "over.png", exact)), "Images must be under 10 MB.");

    // Separates the two files in time, so that "newest first" has one right answer.
    QThread::msleep(20);
    // PNG bytes under a .jpeg name are accepted: the content must be readable, not match the
    // extension.
    auto second = Store::importImage(writeTemp(dir, "b.jpeg", pngBytes()));
    ASSERT_TRUE(second.filename);
    // Put straight into the folder under a cache-style name, this file must not count as an
    // upload, so the list stays at two.
    test::writeFile(Store::folderURL() + "/tavimo-cached.img", pngBytes());
    const QStringList listed = Store::uploadedFilenames();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0], *second.filename) << "newest first";
    EXPECT_EQ(listed[1], *ok.filename);

    EXPECT_FALSE(Store::thumbnail(*second.filename).isNull());
    Store::removeImage(*second.filename);
    Store::removeImage("not-there.png");
    EXPECT_EQ(Store::uploadedFilenames(), QStringList { *ok.filename });
    Store::removeImage(*ok.filename);
}

TEST(StageImageStoreTest, FileNamesAreSinglePathComponents)
{
    for (const char* bad : { "", ".", "..", "../x.png", "a/b.png", "/etc/passwd" })
        EXPECT_FALSE(Store::isSafeFilename(bad)) << bad;
    // "..png" passes because only the whole names "." and ".." are special, not a leading pair of
    // dots.
    for (const char* good : { "x.png", "..png", "tavimo-abc.img", "a b.jpg" })
        EXPECT_TRUE(Store::isSafeFilename(good)) << good;
    QTemporaryDir dir;
    // The file really exists and is a readable picture, so the empty thumbnail below comes from
    // the refused name and not from a missing file.
    test::writeFile(QFileInfo(Store::folderURL()).absolutePath() + "/outside.png", pngBytes());
    EXPECT_TRUE(Store::thumbnail("../outside.png").isNull());
    Store::removeImage("../outside.png");
    EXPECT_TRUE(QFile::exists(QFileInfo(Store::folderURL()).absolutePath() + "/outside.png"));
}

TEST(StageImageStoreTest, UndecodableFileIsNotDecodedAgainUntilItChanges)
{
    QDir().mkpath(Store::folderURL());
    const QString path = Store::folderURL() + "/broken.png";
    test::writeFile(path, "garbage");
    // Both calls must give the same empty answer, yet the same name must work once the file is
    // replaced, so a remembered failure cannot hang on the name alone.
    EXPECT_TRUE(Store::thumbnail("broken.png").isNull());
    EXPECT_TRUE(Store::thumbnail("broken.png").isNull());
    QThread::msleep(20);
    test::writeFile(path, pngBytes()); // replaced: size and time differ
    EXPECT_FALSE(Store::thumbnail("broken.png").isNull());
    QFile::remove(path);
}

TEST(StageImageStoreTest, BuiltInDownloadsAreCheckedCachedAndRefetchedWhenDamaged)
{
    MediaHost host;
    const QUrl url = host.url("0123456789abcdef0123456789abcdef01234567");
    EXPECT_EQ(Store::cacheName(url), "tavimo-0123456789abcdef0123456789abcdef01234567.img");
    // The built-in addresses follow the media origin they are given; their cache names do not.
    const auto local = Store::builtInURLs(QStringLiteral("http://127.0.0.1:8123/"));
    const auto hosted = Store::builtInURLs(QStringLiteral("https://media.tavimo.com"));
    ASSERT_EQ(local.size(), 7u);
    ASSERT_EQ(hosted.size(), 7u);
    QSet<QString> names;
    for (size_t i = 0; i < local.size(); ++i) {
        // One origin ends in a slash and the other does not; both must join to the path with a
        // single slash.
        EXPECT_EQ(local[i].toString(), "http://127.0.0.1:8123" + Store::builtInPaths()[int(i)]);
        EXPECT_EQ(hosted[i].toString(), "https://media.tavimo.com" + Store::builtInPaths()[int(i)]);
        EXPECT_EQ(Store::cacheName(local[i]), Store::cacheName(hosted[i]));
        names << Store::cacheName(local[i]);
    }
    // Two pictures sharing a cache name would overwrite each other.
    EXPECT_EQ(names.size(), 7);

    host.status = "404 Not Found";
    // A good picture under a 404 shows that the status alone is enough to refuse; the next case
    // turns this round, with a good status and a body that is no picture.
    host.body = pngBytes();
    EXPECT_EQ(download(url).failure->text(), "The background couldn't be downloaded.");
    host.status = "200 OK";
    host.body = "<html>nope</html>";
    EXPECT_EQ(download(url).failure->text(), "The background couldn't be downloaded.");
    EXPECT_FALSE(QFile::exists(Store::folderURL() + "/" + Store::cacheName(url)));

    host.body = pngBytes();
    auto ok = download(url);
    ASSERT_TRUE(ok.filename);
    EXPECT_EQ(*ok.filename, Store::cacheName(url));
    const int requests = host.requests;
    EXPECT_EQ(download(url).filename, ok.filename);
    EXPECT_EQ(host.requests, requests) << "a good cached file is reused without a request";

    // The file still exists under the right name, so reuse has to depend on its content. Exactly
    // one more request is expected, and the thumbnail proves the damaged bytes were replaced.
    test::writeFile(Store::folderURL() + "/" + *ok.filename, "damaged");
    EXPECT_EQ(download(url).filename, ok.filename);
    EXPECT_EQ(host.requests, requests + 1) << "a damaged cache entry is fetched again";
    EXPECT_FALSE(Store::thumbnail(*ok.filename).isNull());
}
