#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace orvel {

// The one folder of stage background images ("StageBackgrounds" in the program's data folder):
// importing the user's pictures, listing them newest first, removing them, loading them as
// bitmaps, and downloading and caching the built-in images. Stateless; the folder is the state.
// File names come from settings and event logs, so every operation that takes one accepts only a
// single path component, and every decode is bounded.
class StageBackgroundImageStore {
public:
    enum class StoreError { unsupportedType, tooLarge, unreadable, downloadFailed };
    static QString describe(StoreError error);

    // A failure: one of the store's own errors, or the platform's with its text.
    struct Failure {
        std::optional<StoreError> error;
        QString platformMessage;
        QString text() const { return error ? describe(*error) : platformMessage; }
    };
    struct Result {
        std::optional<QString> filename;
        std::optional<Failure> failure;
    };

    static constexpr qint64 kMaximumImportBytes = 10'485'760;
    // Decode bounds: no picture larger than this is ever decoded.
    static constexpr int kMaximumSide = 16384;
    static constexpr qint64 kMaximumPixels = 50'000'000;

    static QString folderURL();
    static const QStringList& acceptedExtensions();
    // The seven built-in images' paths on the hosting service's media host, in display order.
    static const QStringList& builtInPaths();
    // Their addresses on a media origin ("https://media.example.com"). The origin is the caller's:
    // the media host is a setting of the hosting service, which this folder does not reach.
    static std::vector<QUrl> builtInURLs(const QString& mediaOrigin);

    // A bare file name: not empty, no "/", not "." or "..", no NUL.
    static bool isSafeFilename(const QString& name);
    // The file's path inside the folder, or none for an unsafe name.
    static std::optional<QString> pathFor(const QString& name);

    static Result importImage(const QString& sourcePath);
    static QStringList uploadedFilenames();
    static void removeImage(const QString& name);
    // The full image, or a null image when the name is unsafe, the file is missing or it does
    // not decode within the bounds. A file that failed to decode is not decoded again until it
    // changes.
    static QImage thumbnail(const QString& name);

    // Any file decoded within the bounds.
    static QImage decodeBounded(const QString& path);
    static QImage decodeBounded(const QByteArray& bytes);

    // The cache name of a built-in address: "tavimo-" + last path component without extension +
    // ".img".
    static QString cacheName(const QUrl& url);
    // Downloads and caches one built-in image (main thread; `done` runs there). A cached file is
    // reused only when it still decodes; otherwise it is fetched again.
    static void downloadBuiltIn(
        const QUrl& url, std::function<void(Result)> done, QNetworkAccessManager* network = nullptr);
};

} // namespace orvel
