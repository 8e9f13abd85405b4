#include "camera/VirtualBackgroundImageStore.h"

#include "core/BundleInfo.h"
#include "platform/StandardPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace orvel {

QString VirtualBackgroundImageStore::describe(ImportError error)
{
    switch (error) {
    case ImportError::fileTooLarge:
        return QStringLiteral("File is too large. Maximum size is 10MB.");
    case ImportError::unreadable:
        return QStringLiteral("That file couldn't be read as an image.");
    }
    return {};
}

QString VirtualBackgroundImageStore::directory()
{
    const QString dir = userApplicationSupportBase() + QLatin1Char('/') + BundleInfo::bundleIdentifier()
        + QStringLiteral("/VirtualBackgrounds");
    QDir().mkpath(dir);
    return dir;
}

bool VirtualBackgroundImageStore::isPlainName(const QString& filename)
{
    return !filename.isEmpty() && !filename.contains(QLatin1Char('/')) && !filename.contains(QLatin1String(".."))
        && !filename.contains(QChar(0));
}

std::variant<QString, VirtualBackgroundImageStore::ImportError> VirtualBackgroundImageStore::importImage(
    const QString& sourcePath)
{
    const QFileInfo source(sourcePath);
    // Copying a pipe or a device would never end: only a regular file is taken.
    if (!source.isFile())
        return ImportError::unreadable;
    if (source.size() > kMaxFileSize)
        return ImportError::fileTooLarge;
    // Not decoded here: a file that is no picture shows as the placeholder tile and the camera
    // keeps its plain picture; both decode it under their own pixel limits.
    const QString suffix = source.suffix().toLower();
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('.')
        + (suffix.isEmpty() ? QStringLiteral("png") : suffix);
    const QString target = directory() + QLatin1Char('/') + name;
    if (!QFile::copy(sourcePath, target))
        return ImportError::unreadable;
    return name;
}

std::optional<QString> VirtualBackgroundImageStore::url(const QString& filename)
{
    if (!isPlainName(filename))
        return std::nullopt;
    const QString path = directory() + QLatin1Char('/') + filename;
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

void VirtualBackgroundImageStore::remove(const QString& filename)
{
    if (const auto path = url(filename))
        QFile::remove(*path);
}

QStringList VirtualBackgroundImageStore::nameFilters()
{
    return {QStringLiteral("Images (*.jpg *.jpeg *.png *.tif *.tiff *.bmp)")};
}

} // namespace orvel
