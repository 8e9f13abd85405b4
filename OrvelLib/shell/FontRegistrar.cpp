#include "shell/FontRegistrar.h"

#include "core/BundleInfo.h"

#include <QDir>
#include <QFontDatabase>

#include <mutex>

namespace orvel {

namespace {

QStringList& files()
{
    static QStringList list;
    return list;
}

} // namespace

void FontRegistrar::registerIfNeeded()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The first resource folder that exists is the program's own (the executable's, else the library's).
        QStringList found;
        for (const QString& dir : BundleInfo::resourceSearchPaths()) {
            const QDir folder(dir);
            if (!folder.exists())
                continue;
            for (const char* extension : {"*.ttf", "*.otf"})
                for (const QString& name : folder.entryList({QString::fromLatin1(extension)}, QDir::Files, QDir::Name))
                    found << folder.filePath(name);
            break;
        }
        for (const QString& file : found) {
            // A file the font database refuses is skipped; the rest still register.
            if (QFontDatabase::addApplicationFont(file) >= 0)
                files() << file;
        }
    });
}

QStringList FontRegistrar::registeredFiles()
{
    return files();
}

} // namespace orvel
