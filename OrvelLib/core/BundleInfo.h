#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace orvel {

// Facts about the running program, each computed once on first use and kept for the process.
// On Linux the "information dictionary" is what the build recorded (BuildConfig.h); the same
// fallback rules apply to it.
class BundleInfo {
public:
    static QString bundleIdentifier();
    static bool isDebugBuild();
    static QString shortVersion();
    static QString buildNumber();
    static QString urlScheme();
    // $XDG_DATA_HOME/<bundle identifier>; created on first read when the disk allows it (a failure
    // is ignored).
    static QString applicationSupportDirectory();

    // A resource file of the program: beside the executable first, then beside the library.
    static std::optional<QString> resourceURL(const QString& name, const QString& extension);

    // The rules that turn an information dictionary into facts, kept apart so they can be checked
    // with any dictionary. Keys: "CFBundleIdentifier", "CFBundleShortVersionString",
    // "CFBundleVersion", "CFBundleURLTypes" (a list of maps with "CFBundleURLSchemes").
    struct Facts {
        QString bundleIdentifier;
        bool isDebugBuild = false;
        QString shortVersion;
        QString buildNumber;
        QString urlScheme;
    };
    static Facts factsFrom(const QVariantMap& info);
    static QVariantMap buildInfoDictionary();

    // Directories searched by resourceURL, in order (exposed for tests and diagnostics).
    static QStringList resourceSearchPaths();

private:
    class BundleMarker { };
    static const Facts& facts();
};

} // namespace orvel
