/*
 * Supplies the program's identity and the places where it keeps or finds files. The build's macros
 * are packed into a map shaped like a bundle's property list, factsFrom turns that map into one
 * set of values with fallbacks, and facts() keeps the set for the life of the process. The
 * identity accessors copy out of that set, and the support directory is named after its
 * identifier. Resource lookup is separate: it tries a "resources" folder beside the executable,
 * then one beside the library holding this code.
 */
#include "core/BundleInfo.h"

#include "BuildConfig.h"
#include "platform/AppIdentity.h"
#include "platform/Logger.h"
#include "platform/StandardPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QVariantList>

#include <filesystem>

#include <dlfcn.h>

namespace orvel {

namespace {

// Checks the stored type and converts nothing: a number 42 gives an empty string, not "42". An
// empty string passes through as it is, so callers test isEmpty() to choose their fallback.
QString nonEmptyString(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString)
        return {};
    return value.toString();
}

// Asks the dynamic loader which binary contains one of this library's own functions, so the answer
// follows the library even when the executable lives elsewhere. Empty when the lookup fails.
QString libraryDirectory()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&BundleInfo::bundleIdentifier), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
    return {};
}

// The platform layer is told who the program is as the library loads, so that every executable
// (the program, its tests and tools) has it before main runs.
[[maybe_unused]] const bool identityInstalled = [] {
    // Runs during static initialization, before a QCoreApplication made in main exists. It can
    // call these accessors because facts() builds its set on first use and does not depend on
    // initialization order.
    AppIdentity::install({ BundleInfo::bundleIdentifier(), BundleInfo::shortVersion() });
    return true;
}();

} // namespace

BundleInfo::Facts BundleInfo::factsFrom(const QVariantMap& info)
{
    Facts f;
    f.bundleIdentifier = nonEmptyString(info.value(QStringLiteral("CFBundleIdentifier")));
    if (f.bundleIdentifier.isEmpty())
        f.bundleIdentifier = QStringLiteral("com.tavimo.orvel");
    // Matches anywhere in the identifier and by exact case: "com.tavimo.orvel.debug" counts,
    // "com.tavimo.orvel.Debug" does not.
    f.isDebugBuild = f.bundleIdentifier.contains(QStringLiteral(".debug"), Qt::CaseSensitive);

    f.shortVersion = nonEmptyString(info.value(QStringLiteral("CFBundleShortVersionString")));
    if (f.shortVersion.isEmpty())
        f.shortVersion = QStringLiteral("0");
    f.buildNumber = nonEmptyString(info.value(QStringLiteral("CFBundleVersion")));
    if (f.buildNumber.isEmpty())
        f.buildNumber = QStringLiteral("0");

    // This default stands unless the first scheme of the first URL type is a non-empty string;
    // later entries are not consulted.
    f.urlScheme = QStringLiteral("tavimo-orvel");
    const QVariant types = info.value(QStringLiteral("CFBundleURLTypes"));
    if (types.typeId() == QMetaType::QVariantList) {
        const QVariantList list = types.toList();
        if (!list.isEmpty() && list.first().typeId() == QMetaType::QVariantMap) {
            const QVariant schemes = list.first().toMap().value(QStringLiteral("CFBundleURLSchemes"));
            if (schemes.typeId() == QMetaType::QVariantList) {
                const QVariantList s = schemes.toList();
                if (!s.isEmpty()) {
                    const QString first = nonEmptyString(s.first());
                    if (!first.isEmpty())
                        f.urlScheme = first;
                }
            } else if (schemes.typeId() == QMetaType::QStringList) {
                // A QStringList in a QVariant has its own type id, so the QVariantList test above
                // does not catch it.
                const QStringList s = schemes.toStringList();
                if (!s.isEmpty() && !s.first().isEmpty())
                    f.urlScheme = s.first();
            }
        }
    }
    return f;
}

QVariantMap BundleInfo::buildInfoDictionary()
{
    // The nesting (list, map, list) must match what factsFrom unpacks, or the scheme falls back to
    // the default.
    QVariantMap urlType { { QStringLiteral("CFBundleURLSchemes"),
        QVariantList { QStringLiteral(ORVEL_URL_SCHEME) } } };
    return QVariantMap {
        { QStringLiteral("CFBundleIdentifier"), QStringLiteral(ORVEL_BUNDLE_IDENTIFIER) },
        { QStringLiteral("CFBundleShortVersionString"), QStringLiteral(ORVEL_SHORT_VERSION) },
        { QStringLiteral("CFBundleVersion"), QStringLiteral(ORVEL_BUILD_NUMBER) },
        { QStringLiteral("CFBundleURLTypes"), QVariantList { urlType } },
    };
}

const BundleInfo::Facts& BundleInfo::facts()
{
    static const Facts f = factsFrom(buildInfoDictionary());
    return f;
}

QString BundleInfo::bundleIdentifier()
{
    return facts().bundleIdentifier;
}
bool BundleInfo::isDebugBuild()
{
    return facts().isDebugBuild;
}
QString BundleInfo::shortVersion()
{
    return facts().shortVersion;
}
QString BundleInfo::buildNumber()
{
    return facts().buildNumber;
}
QString BundleInfo::urlScheme()
{
    return facts().urlScheme;
}

QString BundleInfo::applicationSupportDirectory()
{
    // Creation is attempted once per process, on the first call; a directory removed later is not
    // made again.
    static const QString dir = [] {
        const QString path = userApplicationSupportBase() + QLatin1Char('/') + bundleIdentifier();
        // The program runs on without it (the files kept there are then not written): a failure
        // to create it is ignored.
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(path.toStdString()), ignored);
        return path;
    }();
    return dir;
}

QStringList BundleInfo::resourceSearchPaths()
{
    QStringList paths;
    // applicationDirPath() needs an application object, so before one exists only the library's
    // folder can be listed.
    if (QCoreApplication::instance())
        paths << QCoreApplication::applicationDirPath() + QStringLiteral("/resources");
    const QString lib = libraryDirectory();
    if (!lib.isEmpty())
        paths << lib + QStringLiteral("/resources");
    return paths;
}

std::optional<QString> BundleInfo::resourceURL(const QString& name, const QString& extension)
{
    // "icon" with "png" gives "icon.png"; an empty extension adds no dot.
    const QString file = extension.isEmpty() ? name : name + QLatin1Char('.') + extension;
    for (const QString& dir : resourceSearchPaths()) {
        const QString candidate = dir + QLatin1Char('/') + file;
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace orvel
