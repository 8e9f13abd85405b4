#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace orvel {

// The user's own camera background pictures, copied into a folder of their own under fresh
// names ("<UUID>.<ext>"). Stateless; the settings store keeps the list of names.
class VirtualBackgroundImageStore {
public:
    enum class ImportError { fileTooLarge, unreadable };
    static QString describe(ImportError error);

    static constexpr qint64 kMaxFileSize = 10'485'760;

    // The folder, created when missing (a failure shows in the operations that follow).
    static QString directory();
    // Copies a picked file in and returns its new name. Only a regular file of at most
    // kMaxFileSize bytes is taken; its content is not looked at.
    static std::variant<QString, ImportError> importImage(const QString& sourcePath);
    // The stored file of a name, when the name is a plain file name and the file is there.
    static std::optional<QString> url(const QString& filename);
    static void remove(const QString& filename);
    // File-dialog name filters of the accepted types (JPEG, PNG, TIFF, BMP).
    static QStringList nameFilters();
    // Whether a name could be a stored name at all; decided without touching the disk.
    static bool isPlainName(const QString& filename);
};

} // namespace orvel
