#include "camera/VirtualBackgroundImageStore.h"

#include "camera/CameraBackgroundEffectsProcessor.h"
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
    // A device, pipe or folder is not a picture; a size that cannot be read is refused rather
    // than copied unchecked.
    if (!source.exists() || !source.isFile())
        return ImportError::unreadable;
    const qint64 size = source.size();
    if (size < 0)
        return ImportError::unreadable;
    if (size > kMaxFileSize)
        return ImportError::fileTooLarge;
    QFile file(sourcePath);
    if (!file.open(QIODevice::ReadOnly))
        return ImportError::unreadable;
    // Decoded once here (size checked before any pixels are allocated), so what is stored is
    // known to be a picture the camera can draw.
    if (!CameraBackgroundEffectsProcessor::decodePicture(sourcePath))
        return ImportError::unreadable;
    const QString suffix = source.suffix().toLower();
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('.')
        + (suffix.isEmpty() ? QStringLiteral("png") : suffix);
    const QString target = directory() + QLatin1Char('/') + name;
    if (!file.copy(target))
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
