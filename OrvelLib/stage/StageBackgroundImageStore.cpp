/*
 * Keeps background pictures in one per-user folder: imports under fresh UUID names, downloaded
 * built-in ones under a "tavimo-" prefix that keeps them out of the list of uploads. Both kinds
 * must decode within the size limits before they are stored, and the source bytes are written as
 * they came, not encoded again. thumbnail remembers files that failed to decode in a set guarded
 * by a mutex, and a finished download clears its file's entry. A result holds either a filename or
 * a failure, which is a StoreError or a platform message.
 */
#include "stage/StageBackgroundImageStore.h"

#include "platform/network/HttpFailureReport.h"

#include "core/BundleInfo.h"
#include "platform/StandardPaths.h"
#include "platform/StateFile.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>
#include <mutex>
#include <set>

namespace orvel {

namespace {

// Files that failed to decode, by path, size and modification time.
std::mutex undecodableMutex;
// Hold undecodableMutex for as long as the returned set is in use.
std::set<QString>& undecodable()
{
    static std::set<QString> set;
    return set;
}

// Size and time are in the key so that a replaced file gets a new try. A 2048-byte "/d/a.png"
// written at 1000 ms gives "/d/a.png|2048|1000".
QString fileKey(const QFileInfo& info)
{
    return info.absoluteFilePath() + QLatin1Char('|') + QString::number(info.size()) + QLatin1Char('|')
        + QString::number(info.lastModified().toMSecsSinceEpoch());
}

QImage decodeFrom(QImageReader& reader)
{
    // The allocation limit covers what the size check below cannot see (multi-frame, tiling).
    QImageReader::setAllocationLimit(256);
    // The reader can often tell the size without decoding the pixels, so an oversized picture is
    // refused before the costly read. The product is taken in 64 bits so that it can't overflow an
    // int.
    const QSize size = reader.size();
    if (size.isValid()
        && (size.width() > StageBackgroundImageStore::kMaximumSide
            || size.height() > StageBackgroundImageStore::kMaximumSide
            || qint64(size.width()) * size.height() > StageBackgroundImageStore::kMaximumPixels))
        return {};
    QImage image = reader.read();
    // Some formats don't tell their size beforehand and pass the first check, so the sides are
    // tested again on the decoded image.
    if (image.isNull() || image.width() > StageBackgroundImageStore::kMaximumSide
        || image.height() > StageBackgroundImageStore::kMaximumSide)
        return {};
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

bool ensureFolder(QString* error)
{
    // mkpath also succeeds when the folder is already there, so this can run before every write.
    if (QDir().mkpath(StageBackgroundImageStore::folderURL()))
        return true;
    *error = QStringLiteral("The folder \"StageBackgrounds\" couldn't be created.");
    return false;
}

StageBackgroundImageStore::Result failure(StageBackgroundImageStore::StoreError e)
{
    return { std::nullopt, StageBackgroundImageStore::Failure { e, {} } };
}

// Carries the system's own text and no StoreError, for failures that describe has no words for.
StageBackgroundImageStore::Result platformFailure(const QString& message)
{
    return { std::nullopt, StageBackgroundImageStore::Failure { std::nullopt, message } };
}

} // namespace

QString StageBackgroundImageStore::describe(StoreError error)
{
    switch (error) {
    case StoreError::unsupportedType:
        return QStringLiteral("Use a JPG, PNG, TIFF, or BMP image.");
    case StoreError::tooLarge:
        return QStringLiteral("Images must be under 10 MB.");
    case StoreError::unreadable:
        return QStringLiteral("That image couldn't be read.");
    case StoreError::downloadFailed:
        return QStringLiteral("The background couldn't be downloaded.");
    }
    // Reached by a value that has no case above.
    return {};
}

QString StageBackgroundImageStore::folderURL()
{
    return userApplicationSupportBase() + QLatin1Char('/') + BundleInfo::bundleIdentifier()
        + QStringLiteral("/StageBackgrounds");
}

const QStringList& StageBackgroundImageStore::acceptedExtensions()
{
    static const QStringList list = { QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
        QStringLiteral("tiff"), QStringLiteral("bmp") };
    return list;
}

const QStringList& StageBackgroundImageStore::builtInPaths()
{
    // The media host serves the seven built-in images under names of 40 hexadecimal digits; the
    // names also name the cached files, so they never change.
    static const QStringList paths = [] {
        QStringList out;
        for (int i = 1; i <= 7; ++i) {
            // Hashing the prefix with a number from 1 to 7 gives the same names on every run. A
            // changed prefix would leave the files already cached unused and ask the host for
            // other paths.
            const QByteArray name = QCryptographicHash::hash(
                "tavimo-stage-background-" + QByteArray::number(i), QCryptographicHash::Sha1)
                                        .toHex();
            out << QStringLiteral("/stage-backgrounds/%1.bin").arg(QString::fromLatin1(name));
        }
        return out;
    }();
    return paths;
}

std::vector<QUrl> StageBackgroundImageStore::builtInURLs(const QString& mediaOrigin)
{
    QString origin = mediaOrigin;
    // The paths begin with a slash, so an origin ending in one or more would otherwise give a
    // double slash.
    while (origin.endsWith(QLatin1Char('/')))
        origin.chop(1);
    std::vector<QUrl> urls;
    for (const QString& path : builtInPaths())
        urls.emplace_back(origin + path);
    return urls;
}

bool StageBackgroundImageStore::isSafeFilename(const QString& name)
{
    // The name has to stay a single entry of the folder: a slash or ".." could lead out of it, and
    // a null character would cut the path short in system calls. A name such as "a..b" passes.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
        && name != QLatin1String("..") && !name.contains(QChar(0));
}

std::optional<QString> StageBackgroundImageStore::pathFor(const QString& name)
{
    if (!isSafeFilename(name))
        return std::nullopt;
    return folderURL() + QLatin1Char('/') + name;
}

QImage StageBackgroundImageStore::decodeBounded(const QString& path)
{
    QImageReader reader(path);
    // Applies the stored orientation, so a photo taken sideways comes out upright. This may swap
    // width and height, which the limits treat alike.
    reader.setAutoTransform(true);
    return decodeFrom(reader);
}

QImage StageBackgroundImageStore::decodeBounded(const QByteArray& bytes)
{
    // The reader only points to this buffer, so the buffer is declared first and outlives it.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return decodeFrom(reader);
}

// The checks run from cheap to costly: suffix, file size, full decode. Nothing is written until
// all three pass. Case doesn't matter in the suffix: "A.PNG" is accepted and stored with ".png".
StageBackgroundImageStore::Result StageBackgroundImageStore::importImage(const QString& sourcePath)
{
    const QFileInfo source(sourcePath);
    const QString ext = source.suffix().toLower();
    if (!acceptedExtensions().contains(ext))
        return failure(StoreError::unsupportedType);
    // Exactly kMaximumImportBytes is still accepted. A missing file gets past this test and is
    // reported as unreadable by the decode.
    if (source.exists() && source.size() > kMaximumImportBytes)
        return failure(StoreError::tooLarge);
    if (decodeBounded(sourcePath).isNull())
        return failure(StoreError::unreadable);
    QString error;
    if (!ensureFolder(&error))
        return platformFailure(error);
    // A new UUID each time means that importing the same picture twice gives two files, and
    // neither replaces the other.
    const QString name
        = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('.') + ext;
    QFile in(sourcePath);
    if (!in.open(QIODevice::ReadOnly))
        return platformFailure(in.errorString());
    // Copied in chunks, too large to hold whole: written whole or not at all, unbuffered so a
    // short write fails here instead of in a flush that still commits a truncated file.
    QSaveFile out(folderURL() + QLatin1Char('/') + name);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return platformFailure(out.errorString());
    while (!in.atEnd()) {
        // A chunk is at most 1 MiB, so a 2.5 MiB file takes three rounds. An empty chunk alone
        // isn't a failure; the file's error state decides.
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty() && in.error() != QFile::NoError) {
            out.cancelWriting();
            return platformFailure(in.errorString());
        }
        if (out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            return platformFailure(out.errorString());
        }
    }
    // The temporary file takes its final name here; until then nothing exists under that name.
    if (!out.commit())
        return platformFailure(out.errorString());
    return { name, std::nullopt };
}

QStringList StageBackgroundImageStore::uploadedFilenames()
{
    QDir dir(folderURL());
    if (!dir.exists())
        return {};
    const auto entries
        = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    struct Entry {
        QString name;
        QDateTime created;
    };
    std::vector<Entry> list;
    for (const QFileInfo& e : entries) {
        if (e.fileName().startsWith(QLatin1String("tavimo-")))
            continue;
        // Not every file system records a birth time; the last write is the import's own then.
        QDateTime created = e.birthTime();
        if (!created.isValid())
            created = e.lastModified();
        list.push_back({ e.fileName(), created });
    }
    // Newest first, with entries lacking a valid time at the end in the order they were listed.
    // Two such entries compare as equal, which the sort needs for a consistent order.
    std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
        if (!a.created.isValid())
            return false;
        if (!b.created.isValid())
            return true;
        return a.created > b.created;
    });
    QStringList names;
    for (const Entry& e : list)
        names << e.name;
    return names;
}

void StageBackgroundImageStore::removeImage(const QString& name)
{
    // A name that pathFor refuses is ignored, and a removal that fails isn't reported.
    if (auto path = pathFor(name))
        QFile::remove(*path);
}

// Gives the picture at its full decoded size, or a null image for a refused name, a missing file
// or a failed decode. A known bad file is turned away without decoding it again.
QImage StageBackgroundImageStore::thumbnail(const QString& name)
{
    auto path = pathFor(name);
    if (!path)
        return {};
    const QFileInfo info(*path);
    if (!info.isFile())
        return {};
    const QString key = fileKey(info);
    {
        // The lock covers the lookup and not the slow decode. Two threads may therefore decode the
        // same bad file at once, and the set still keeps one entry.
        std::lock_guard lock(undecodableMutex);
        if (undecodable().count(key))
            return {};
    }
    QImage image = decodeBounded(*path);
    if (image.isNull()) {
        std::lock_guard lock(undecodableMutex);
        undecodable().insert(key);
    }
    return image;
}

QString StageBackgroundImageStore::cacheName(const QUrl& url)
{
    // Only the last suffix is dropped: a path ending in "ab.c.bin" gives "tavimo-ab.c.img".
    return QStringLiteral("tavimo-") + QFileInfo(url.path()).completeBaseName() + QStringLiteral(".img");
}

// done may run before this returns, for a refused name or a cached file that decodes, or later
// when the reply finishes. Callers must be ready for both.
void StageBackgroundImageStore::downloadBuiltIn(
    const QUrl& url, std::function<void(Result)> done, QNetworkAccessManager* network)
{
    const QString name = cacheName(url);
    // A URL whose path ends without a filename gives "tavimo-.img". Unrelated URLs would share
    // that cache entry, so it is refused.
    if (!isSafeFilename(name) || name == QLatin1String("tavimo-.img")) {
        done(failure(StoreError::downloadFailed));
        return;
    }
    const QString path = folderURL() + QLatin1Char('/') + name;
    if (QFileInfo(path).isFile()) {
        if (!decodeBounded(path).isNull()) {
            done({ name, std::nullopt });
            return;
        }
        // A damaged cache entry is fetched again.
    }
    // Made on the first download without a caller's manager, then kept and used again for later
    // ones.
    static QNetworkAccessManager* shared = nullptr;
    if (!network) {
        if (!shared)
            shared = new QNetworkAccessManager;
        network = shared;
    }
    HttpFailureReport::watch(*network);
    QNetworkRequest request(url);
    // Redirects are followed, except from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network->get(request);
    // The reply is also the context object, so the connection goes away with it. The lambda holds
    // its own copies because this function has returned by the time it runs.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, path, name, done = std::move(done)] {
        reply->deleteLater();
        // An error without an HTTP status means no response came, so the network's own text is
        // passed on. A 404 has a status and falls through to downloadFailed below.
        if (reply->error() != QNetworkReply::NoError
            && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull()) {
            done(platformFailure(reply->errorString()));
            return;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QByteArray body = reply->readAll();
        // The body must decode before it is written, so an error page sent with status 200 doesn't
        // become a cache entry.
        if (!status.isValid() || status.toInt() != 200 || decodeBounded(body).isNull()) {
            done(failure(StoreError::downloadFailed));
            return;
        }
        QString error;
        if (!ensureFolder(&error)) {
            done(platformFailure(error));
            return;
        }
        if (!StateFile::writeWhole(path, body, &error)) {
            done(platformFailure(error));
            return;
        }
        {
            std::lock_guard lock(undecodableMutex);
            // The new file can have the same size and time as one that failed before; without
            // this, thumbnail would go on refusing it.
            undecodable().erase(fileKey(QFileInfo(path)));
        }
        done({ name, std::nullopt });
    });
}

} // namespace orvel
