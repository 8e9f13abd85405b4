/*
 * Runs the diagnostics exporter against real folders and checks the zip it leaves, mostly through
 * the unzip program rather than the exporter's own code. The fixture builds fresh folders and a
 * log with one flushed line; a test adds files, calls run, then reads the archive back with
 * listing and member. A fixed clock makes the folder name and the about text predictable. Clean-up
 * is checked by leftovers, which looks for unfinished work in both the temporary and the
 * destination folder.
 */
#include "telemetry/DiagnosticsExporter.h"

#include "core/BundleInfo.h"
#include "platform/UserDefaults.h"
#include "telemetry/ProductionLog.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvel;

namespace {

// Empty parts are dropped, so a text of two lines, each ended by a line feed, gives two entries
// and not three.
QStringList lines(const QByteArray& text)
{
    return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A log folder under the home folder, a recordings folder, a private temporary folder and a
// destination folder, all fresh for each test.
class DiagnosticsExport : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so tests may take the folders and
    // the log as present. The line is flushed so that the log file is on disk before an export
    // copies it.
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid() && scratch.isValid());
        logDir = home.path() + "/.local/share/tavimo-test";
        recordings = scratch.path() + "/Recordings";
        temp = scratch.path() + "/tmp";
        out = scratch.path() + "/out";
        for (const QString& dir : {recordings, temp, out})
            ASSERT_TRUE(QDir().mkpath(dir));
        log = std::make_unique<ProductionLog>(logDir, 1'000'000);
        log->log("App", "first line");
        log->flush();
        options.temporaryDirectory = temp;
    }

    // An event log dated `date` ("2026-01-01 10:00:00" form), set with touch -d.
    void eventLog(const QString& name, const QString& date)
    {
        ASSERT_TRUE(test::writeFile(recordings + "/" + name, "{\"events\":[]}"));
        int status = -1;
        test::runProgram("touch", {"-d", date, recordings + "/" + name}, &status);
        ASSERT_EQ(status, 0);
    }

    std::optional<DiagnosticsExporter::ExportError> run(const QString& destination)
    {
        return DiagnosticsExporter::exportArchive(destination, recordings, *log, now, options);
    }

    // With -Z1 unzip prints one bare name a line in the archive's own order, so tests can compare
    // order too. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    static QStringList listing(const QString& zip)
    {
        int status = -1;
        const QByteArray names = test::runProgram("unzip", {"-Z1", zip}, &status);
        EXPECT_EQ(status, 0);
        return lines(names);
    }
    static QByteArray member(const QString& zip, const QString& pattern)
    {
        return test::runProgram("unzip", {"-p", zip, pattern});
    }
    QStringList leftovers() const
    {
        return QDir(temp).entryList({"tavimo-diagnostics-*"}, QDir::AllEntries | QDir::Hidden | QDir::System)
               + QDir(out).entryList({"*.part"}, QDir::AllEntries | QDir::Hidden | QDir::System);
    }

    // Both temporary folders are declared before log, so they are deleted after it is destroyed.
    QTemporaryDir home{QDir::homePath() + "/export-XXXXXX"};
    QTemporaryDir scratch;
    QString logDir, recordings, temp, out;
    std::unique_ptr<ProductionLog> log;
    DiagnosticsExporter::Options options;
    // The archive name is built from now, so now has to stay declared ahead of it.
    const QDateTime now = QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9), QTimeZone::utc());
    const QString name = DiagnosticsBundlePlan::archiveName(now, BundleInfo::shortVersion());
};

} // namespace

TEST_F(DiagnosticsExport, TwelveEventLogsGiveTheTenNewestBesideBothLogsAndAbout)
{
    ASSERT_TRUE(test::writeFile(logDir + "/tavimo-desktop.1.log", "older lines\n"));
    // 5 and 12 share no factor, so the twelve files get the days 1 to 12 once each, in an order
    // unlike that of their names: 00 gets day 1, 01 day 6, 02 day 11, 03 day 4. With ten kept,
    // days 1 and 2 drop out, which are files 00 and 05.
    for (int i = 0; i < 12; ++i)
        eventLog(QStringLiteral("Tavimo_Recording_%1.events.json").arg(i, 2, 10, QLatin1Char('0')),
                 QStringLiteral("2026-01-%1 10:00:00").arg((i * 5) % 12 + 1, 2, 10, QLatin1Char('0')));
    ASSERT_TRUE(test::writeFile(recordings + "/Tavimo_Recording_00.mp4", "not a log"));

    const QString zip = out + "/d.zip";
    const auto failure = run(zip);
    ASSERT_FALSE(failure) << failure->message.toStdString();

    int status = -1;
    test::runProgram("unzip", {"-tq", zip}, &status);
    EXPECT_EQ(status, 0);
    // The folder inside is the proposed name; about.txt, then the logs, then the event logs
    // newest first (day 12 down to day 3).
    QStringList expected{name + "/", name + "/about.txt", name + "/logs/", name + "/logs/tavimo-desktop.1.log",
                         name + "/logs/tavimo-desktop.log", name + "/recordings/"};
    for (int day = 12; day >= 3; --day) {
        // Finds the file that was given this day by undoing the formula above: day 12 is index 7,
        // since 35 % 12 + 1 = 12, and day 3 is index 10. The loop ends because every day from 1 to
        // 12 has an index.
        int index = 0;
        while ((index * 5) % 12 + 1 != day)
            ++index;
        expected << name + QStringLiteral("/recordings/Tavimo_Recording_%1.events.json").arg(index, 2, 10, QLatin1Char('0'));
    }
    EXPECT_EQ(listing(zip), expected);
    EXPECT_EQ(member(zip, "*/logs/tavimo-desktop.1.log"), "older lines\n");
    EXPECT_TRUE(member(zip, "*/logs/tavimo-desktop.log").contains("[App] first line"));

    const QStringList about = QString::fromUtf8(member(zip, "*/about.txt")).split('\n');
    ASSERT_EQ(about.size(), 8);  // seven lines, each ended by a line feed
    EXPECT_EQ(about[7], QString());
    EXPECT_EQ(about[0], "Tavimo Desktop diagnostics");
    EXPECT_EQ(about[1], "exported: 2026-03-05T14:07:09Z");
    EXPECT_EQ(about[2], "version: " + BundleInfo::shortVersion() + " (" + BundleInfo::buildNumber() + ")");
    EXPECT_EQ(about[3], "bundle: " + BundleInfo::bundleIdentifier());
    EXPECT_EQ(about[4], "Linux: " + ProductionDiagnostics::operatingSystemText());
    EXPECT_EQ(about[5], "install id: " + UserDefaults::standard().stringValue("telemetryInstallID").value_or("(none)"));
    EXPECT_EQ(about[6], "log directory: " + logDir);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

TEST_F(DiagnosticsExport, WithoutEventLogsOrBackupTheArchiveHoldsAboutAndTheCurrentLog)
{
    ASSERT_TRUE(QDir(recordings).removeRecursively());  // a missing folder is no error
    const QString zip = out + "/none.zip";
    ASSERT_FALSE(run(zip));
    // With no event logs there is no recordings/ entry either, not even an empty folder.
    EXPECT_EQ(listing(zip), (QStringList{name + "/", name + "/about.txt", name + "/logs/", name + "/logs/tavimo-desktop.log"}));
    EXPECT_EQ(lines(member(zip, "*/about.txt")).size(), 7);
}

TEST_F(DiagnosticsExport, AnExistingDestinationIsReplacedWhole)
{
    const QString zip = out + "/d.zip";
    // This text is no zip, so the integrity test below passes only if the new archive took its
    // place.
    ASSERT_TRUE(test::writeFile(zip, "an older file the user chose to replace"));
    ASSERT_FALSE(run(zip));
    int status = -1;
    test::runProgram("unzip", {"-tq", zip}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

TEST_F(DiagnosticsExport, AFailedLastStepKeepsTheOldFileAndLeavesNothingBehind)
{
    const QString zip = out + "/d.zip";
    const QByteArray old = "the user's earlier archive\n";
    ASSERT_TRUE(test::writeFile(zip, old));
    const QString kept = scratch.path() + "/kept";
    ASSERT_TRUE(QFile::copy(zip, kept));

    QString replacedFrom;
    // Stands in for the step that moves the finished archive onto the destination. Returning false
    // makes that step fail, with errno as the reason.
    options.replaceFile = [&](const QString& from, const QString&) {
        replacedFrom = from;
        EXPECT_TRUE(QFileInfo(from).isFile());  // the whole archive was ready beside the destination
        // The work folder, private to the user, is still there at this point.
        const QFileInfoList work = QDir(temp).entryInfoList({"tavimo-diagnostics-*"}, QDir::Dirs);
        EXPECT_EQ(work.size(), 1);
        for (const QFileInfo& folder : work) {
            EXPECT_TRUE(QRegularExpression("^tavimo-diagnostics-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")
                            .match(folder.fileName()).hasMatch()) << folder.fileName().toStdString();
            struct stat st{};
            EXPECT_EQ(::stat(QFile::encodeName(folder.filePath()).constData(), &st), 0);
            // The mask keeps the permission bits plus setuid, setgid and sticky and drops the file
            // type, so just rwx for the owner matches.
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        }
        // Set last, because the file calls above may change errno, and the exporter's message is
        // expected to carry its text.
        errno = EXDEV;
        return false;
    };
    const auto failure = run(zip);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->message.contains(QString::fromLocal8Bit(strerror(EXDEV)))) << failure->message.toStdString();
    // The archive waits in the destination's own folder, as a rename cannot cross file systems.
    EXPECT_EQ(QFileInfo(replacedFrom).absolutePath(), out);
    int status = -1;
    test::runProgram("cmp", {zip, kept}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();

    // A destination folder that is not there fails before anything is written.
    const auto missing = run(out + "/no/such/folder/d.zip");
    ASSERT_TRUE(missing);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

TEST_F(DiagnosticsExport, OnlyRegularEventLogsAreCandidates)
{
    eventLog("real.events.json", "2026-01-02 10:00:00");
    // Link, pipe and folder all carry the right ending, so they can only be turned away by their
    // type, the link by its own and not its target's.
    ASSERT_EQ(::symlink("/etc/hostname", QFile::encodeName(recordings + "/link.events.json").constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(recordings + "/x.events.json").constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(recordings + "/folder.events.json"));
    // Three more that must not count: a dot file, an ending in other letter case and a file in a
    // subfolder.
    eventLog(".hidden.events.json", "2026-01-02 10:00:00");
    eventLog("upper.EVENTS.JSON", "2026-01-02 10:00:00");
    eventLog("sub/inner.events.json", "2026-01-02 10:00:00");
    {
        // However large an event log grows, it is one of the candidates.
        QFile big(recordings + "/big.events.json");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(qint64(64) * 1024 * 1024 + 1));  // sparse
    }

    QStringList found;
    for (const auto& candidate : DiagnosticsExporter::eventLogCandidates(recordings))
        found << QFileInfo(candidate.url).fileName();
    found.sort();
    EXPECT_EQ(found, (QStringList{"big.events.json", "real.events.json"}));
    EXPECT_TRUE(DiagnosticsExporter::eventLogCandidates(scratch.path() + "/missing").empty());

    // The export neither waits on the pipe nor copies what the link points at.
    QFile::remove(recordings + "/big.events.json");
    const QString zip = out + "/d.zip";
    ASSERT_FALSE(run(zip));
    EXPECT_EQ(listing(zip).filter("/recordings/"), (QStringList{name + "/recordings/", name + "/recordings/real.events.json"}));
}

// The log directory is written as the path the log is kept at, the home folder included.
TEST(DiagnosticsAbout, LogDirectoryIsItsPath)
{
    const QString directory = test::scratchDir() + "/elsewhere/logs";
    ProductionLog log(directory, 1000);
    // aboutText needs no export, and the current time will do since only the directory line is
    // compared.
    const QStringList about = DiagnosticsExporter::aboutText(QDateTime::currentDateTimeUtc(), log).split('\n');
    ASSERT_EQ(about.size(), 8);
    EXPECT_EQ(about[6], "log directory: " + log.directory());
}
