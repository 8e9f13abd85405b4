/*
 * Pins down the identity the program takes from its information dictionary and the paths built on
 * it. The first test feeds hand-made dictionaries to factsFrom and ends with the facts of the
 * running build. The folder and logger tests take their expected value from bundleIdentifier, so
 * they hold for debug and release identifiers alike. One test starts the built program as a child
 * process with its data folder blocked, and is skipped where ORVEL_BINARY_DIR leads to no
 * executable.
 */
#include "core/BundleInfo.h"
#include "platform/Logger.h"
#include "platform/UserDefaults.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace orvel;

TEST(BundleInfo, FactsFromInformationDictionary)
{
    auto urlTypes = [](QVariantList types) { return QVariantMap { { "CFBundleURLTypes", types } }; };
    auto schemes = [](QVariant s) { return QVariantMap { { "CFBundleURLSchemes", s } }; };

    const auto empty = BundleInfo::factsFrom({});
    EXPECT_EQ(empty.bundleIdentifier, "com.tavimo.orvel");
    EXPECT_FALSE(empty.isDebugBuild);
    EXPECT_EQ(empty.shortVersion, "0");
    EXPECT_EQ(empty.buildNumber, "0");
    EXPECT_EQ(empty.urlScheme, "tavimo-orvel");

    EXPECT_TRUE(BundleInfo::factsFrom({ { "CFBundleIdentifier", "com.tavimo.orvel.debug" } }).isDebugBuild);
    // The debug mark is matched by case, so ".Debug" does not make a debug build.
    EXPECT_FALSE(BundleInfo::factsFrom({ { "CFBundleIdentifier", "com.tavimo.orvel.Debug" } }).isDebugBuild);
    EXPECT_EQ(BundleInfo::factsFrom({ { "CFBundleShortVersionString", "" } }).shortVersion, "0");
    // A number is not converted to text here: 42 gives the fallback "0", while the text "42" on
    // the next line is taken.
    EXPECT_EQ(BundleInfo::factsFrom({ { "CFBundleVersion", 42 } }).buildNumber, "0");
    EXPECT_EQ(BundleInfo::factsFrom({ { "CFBundleVersion", "42" } }).buildNumber, "42");

    // Only the first URL type is looked at.
    EXPECT_EQ(
        BundleInfo::factsFrom(urlTypes({ QVariantMap {}, schemes(QVariantList { "second" }) })).urlScheme,
        "tavimo-orvel");
    EXPECT_EQ(
        BundleInfo::factsFrom(urlTypes({ schemes(QVariantList { "first", "second" }) })).urlScheme, "first");
    // An empty list, an empty first scheme and a map where the list belongs all end in the same
    // fallback, so a malformed entry still yields a usable scheme.
    EXPECT_EQ(BundleInfo::factsFrom(urlTypes({ schemes(QVariantList {}) })).urlScheme, "tavimo-orvel");
    EXPECT_EQ(BundleInfo::factsFrom(urlTypes({ schemes(QVariantList { "" }) })).urlScheme, "tavimo-orvel");
    EXPECT_EQ(BundleInfo::factsFrom({ { "CFBundleURLTypes", QVariantMap {} } }).urlScheme, "tavimo-orvel");

    // The facts of this build.
    EXPECT_EQ(BundleInfo::isDebugBuild(), BundleInfo::bundleIdentifier().contains(".debug"));
    EXPECT_EQ(BundleInfo::urlScheme(), "tavimo-orvel");
}

TEST(BundleInfo, ApplicationSupportFolderIsCreated)
{
    const QString dir = BundleInfo::applicationSupportDirectory();
    EXPECT_TRUE(dir.endsWith("/" + BundleInfo::bundleIdentifier()));
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_EQ(BundleInfo::applicationSupportDirectory(), dir);
}

// The whole program with a data folder it cannot use: it still starts and quits cleanly; the
// failure to create the folder is ignored.
TEST(BundleInfo, ProgramRunsWithoutApplicationSupportFolder)
{
    const QString tavimo = qEnvironmentVariable("ORVEL_BINARY_DIR") + "/bin/Tavimo";
    if (!QFileInfo(tavimo).isExecutable())
        GTEST_SKIP() << "Tavimo not built at " << tavimo.toStdString();
    // No folder can be created below a regular file, whatever rights the user has, so the creation
    // fails even for root.
    const QString blocker = test::scratchDir() + "/data-is-a-file";
    ASSERT_TRUE(test::writeFile(blocker, "x"));

    // Past the first run: the program's switch for it works in debug builds only.
    UserDefaults(UserDefaults::standard().filePath()).setBool("hasCompletedOnboarding", true);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", blocker);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("JOURNAL_STREAM"); // keep the system log on standard error
    p.setProcessEnvironment(env);
    p.start(tavimo, { "--quit-after-launch" });
    // waitForFinished returns false after 60 seconds, so a program that hangs fails here instead
    // of blocking the run.
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // The exit code means something after a normal exit alone, so the status is checked along with
    // it.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
}

TEST(BundleInfo, LoggerCarriesTheBundleIdentifierAndTheCategory)
{
    const Logger logger = makeLogger("Recording");
    EXPECT_EQ(logger.subsystem(), BundleInfo::bundleIdentifier());
    EXPECT_EQ(logger.category(), "Recording");
}

// The program's own resources (beside its executable) come before the library's; a resource only
// the library has is found there; one neither has is none.
TEST(BundleInfo, ResourcesAreTakenFromTheProgramBeforeTheLibrary)
{
    const QStringList dirs = BundleInfo::resourceSearchPaths();
    ASSERT_EQ(dirs.size(), 2);
    ASSERT_EQ(dirs[0], QCoreApplication::applicationDirPath() + "/resources");
    // Equal folders would make the second write replace the first file, and the order of the
    // search could not be seen.
    ASSERT_NE(dirs[0], dirs[1]) << "the tests link the library as its own file";
    // The process id keeps runs that go on at the same time from sharing these files.
    const QString name = QStringLiteral("orvel-lookup-%1").arg(QCoreApplication::applicationPid());
    const QString inProgram = dirs[0] + "/" + name + ".both";
    const QString inLibrary = dirs[1] + "/" + name + ".both";
    const QString onlyLibrary = dirs[1] + "/" + name + ".library";
    ASSERT_TRUE(test::writeFile(inProgram, "program"));
    ASSERT_TRUE(test::writeFile(inLibrary, "library"));
    ASSERT_TRUE(test::writeFile(onlyLibrary, "library"));
    // Both folders hold a file of this name, so the returned path tells which one was searched
    // first.
    EXPECT_EQ(BundleInfo::resourceURL(name, "both"), std::optional(inProgram));
    EXPECT_EQ(BundleInfo::resourceURL(name, "library"), std::optional(onlyLibrary));
    EXPECT_EQ(BundleInfo::resourceURL(name, "none"), std::nullopt);
    for (const QString& file : { inProgram, inLibrary, onlyLibrary })
        QFile::remove(file);
    // rmdir removes an empty folder only, so the files have to go first.
    QDir().rmdir(dirs[0]);  // made for this case alone
}
