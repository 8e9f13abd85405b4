#include "telemetry/ProductionLog.h"
#include "telemetry/crash/ReporterEventScrubber.h"

#include "core/BundleInfo.h"
#include "platform/UserDefaults.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>

using namespace orvel;

namespace {

struct RedactionCase {
    const char* name;
    const char16_t* message;
    const char16_t* expected;
};

const RedactionCase redactionCases[] = {
    // 1 then 4: the scheme goes, then the path shrinks to its last component
    {"fileUrl", u"opened file:///home/ana/Movies/clip.mp4 ok", u"opened clip.mp4 ok"},
    {"fileUrlUpperCase", u"FILE:///srv/a/b.txt", u"b.txt"},
    // 2
    {"email", u"invite sent to ana.b+x@example.co.uk today", u"invite sent to [email] today"},
    // 3: scheme, query and fragment go, host and path stay (and rule 4 leaves that path alone)
    {"urlQueryFragment", u"GET https://api.example.com/v1/items/7?page=2&sig=abc#top done",
     u"GET api.example.com/v1/items/7 done"},
    {"urlHostOnly", u"ping wss://host.example:8443?x=1", u"ping host.example:8443"},
    // 4
    {"absolutePath", u"wrote /var/tmp/cache/out.bin", u"wrote out.bin"},
    {"pathWithSpaces", u"saved /home/ana/My Videos/Work Stuff/take 1.mp4", u"saved take 1.mp4"},
    {"pathAfterEquals", u"dir=/home/ana/x.log", u"dir=x.log"},
    {"pathAfterColon", u"file:/home/ana/x.log", u"file:x.log"},
    {"pathInParens", u"(/home/ana/x.log)", u"(x.log)"},
    {"pathInQuotes", u"\"/home/ana/x.log\" and \u201c/a/b/c.txt\u201d", u"\"x.log\" and \u201cc.txt\u201d"},
    {"relativePathStays", u"relative a/b/c stays", u"relative a/b/c stays"},
    {"pathInsideWordStays", u"abc/usr/lib/x stays", u"abc/usr/lib/x stays"},
    {"singleLevelStays", u"cd /tmp now", u"cd /tmp now"},
    // 4 then 5
    {"recordingPath", u"stop /home/ana/Videos/Tavimo_Recording_2025-03-04_10-11-12_a1b2c3d4.mp4",
     u"stop rec:a1b2c3d4.mp4"},
    {"recordingName", u"name Tavimo_Recording_2025-03-04_10-11-12_Zx9Q.raw.mp4", u"name rec:Zx9Q.raw.mp4"},
    // 6
    {"bearer", u"header Bearer abc.DEF-123_~+/= sent", u"header Bearer [redacted] sent"},
    {"bearerLowerCase", u"bearer\tXYZ", u"Bearer [redacted]"},
    // 7
    {"credentialEquals", u"refresh_token=abc123&x=1", u"refresh_token=[redacted]&x=1"},
    {"credentialColonQuoted", u"{\"refresh_token\": \"abc123\", \"n\": 1}", u"{refresh_token=[redacted], \"n\": 1}"},
    {"credentialPassword", u"PASSWORD : hunter2;", u"PASSWORD=[redacted];"},
    {"credentialSingleQuotes", u"'api_key'='k-1'", u"api_key=[redacted]"},
    // 6 then 7: the header's name is itself a credential key
    {"authorizationHeader", u"Authorization: Bearer abc", u"Authorization=[redacted] [redacted]"},
    // 8
    {"jwt", u"got eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl end", u"got [jwt] end"},
    {"jwtAfterCredentialKey", u"id_token=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln", u"id_token=[redacted]"},
    // 9
    {"orgToken", u"auth sntrys_abcDEF123_-xyz used", u"auth [redacted] used"},
    // line breaks
    {"lineBreaks", u"one\r\ntwo\nthree\rfour", u"one | two | three\rfour"},
};

class Redaction : public ::testing::TestWithParam<RedactionCase> {};

} // namespace

TEST_P(Redaction, RuleExample)
{
    const auto& c = GetParam();
    EXPECT_EQ(ProductionLog::redact(QString::fromUtf16(c.message)), QString::fromUtf16(c.expected));
}

INSTANTIATE_TEST_SUITE_P(ProductionLog, Redaction, ::testing::ValuesIn(redactionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProductionLog, AllRulesCompile)
{
    // Five of the log's own, then the five credential rules it shares with crash reports.
    EXPECT_EQ(ProductionLog::redactionRules().size(), 10u);
}

namespace {

struct CredentialCase {
    const char* name;
    const char16_t* text;
    const char16_t* inLog;
    const char16_t* inReport;
};

// The log and crash reports take out the same credentials, each with its own marker.
const CredentialCase credentialCases[] = {
    {"bearer", u"header Bearer abc.DEF-123 sent", u"header Bearer [redacted] sent", u"header Bearer [Filtered] sent"},
    {"basic", u"Basic dXNlcjpwYXNzd29yZA== sent", u"Basic [redacted] sent", u"Basic [Filtered] sent"},
    {"basicLowerScheme", u"authorization basic dXNlcjpwYXNz", u"authorization Basic [redacted]", u"authorization Basic [Filtered]"},
    {"basicProse", u"basic authentication failed", u"basic authentication failed", u"basic authentication failed"},
    {"cookie", u"cookie=s3ss10n; x", u"cookie=[redacted]; x", u"cookie=[Filtered]; x"},
    {"keyValue", u"refresh_token=abc123&x=1", u"refresh_token=[redacted]&x=1", u"refresh_token=[Filtered]&x=1"},
    {"jwt", u"got eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl end", u"got [jwt] end", u"got [Filtered] end"},
    {"orgToken", u"auth sntrys_abcDEF123_-xyz", u"auth [redacted]", u"auth [Filtered]"},
    {"userToken", u"auth sntryu_abcDEF123", u"auth [redacted]", u"auth [Filtered]"},
};

class CredentialRedaction : public ::testing::TestWithParam<CredentialCase> {};

} // namespace

TEST_P(CredentialRedaction, LogAndCrashReportAgree)
{
    const auto& c = GetParam();
    EXPECT_EQ(ProductionLog::redact(QString::fromUtf16(c.text)), QString::fromUtf16(c.inLog));
    EXPECT_EQ(ReporterEventScrubber::scrubText(QString::fromUtf16(c.text)), QString::fromUtf16(c.inReport));
}

INSTANTIATE_TEST_SUITE_P(ProductionLog, CredentialRedaction, ::testing::ValuesIn(credentialCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProductionLog, LineFormatKeepsCategoryAndUsesUtcSeconds)
{
    const QDateTime date(QDate(2026, 3, 5), QTime(15, 7, 9, 870), QTimeZone(3600));
    EXPECT_EQ(ProductionLog::formatLine(date, QStringLiteral("Up/home/ana/x"), QStringLiteral("saved /a/b/c.txt")),
              QStringLiteral("2026-03-05T14:07:09Z [Up/home/ana/x] saved c.txt\n"));
}

namespace {

struct LogDir {
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QByteArray current() const { return test::readFile(path(ProductionLog::currentFileName)); }
    QByteArray backup() const { return test::readFile(path(ProductionLog::backupFileName)); }
};

// This process's open descriptors on files in dir.
int descriptorsOpenUnder(const QString& dir)
{
    const QString prefix = QDir(dir).canonicalPath() + QLatin1Char('/');
    int count = 0;
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System)) {
        if (fd.symLinkTarget().startsWith(prefix))
            ++count;
    }
    return count;
}

QByteArray lineBytes(const QString& category, const QString& message)
{
    return ProductionLog::formatLine(QDateTime::currentDateTimeUtc(), category, message).toUtf8();
}

} // namespace

TEST(ProductionLog, WritesLinesInOrderIntoANewFile)
{
    LogDir d;
    const QString nested = d.dir.filePath(QStringLiteral("a/b"));
    ProductionLog log(nested, 2'000'000);
    log.log(QStringLiteral("App"), QStringLiteral("first"));
    log.log(QStringLiteral("Upload"), QStringLiteral("second\nline"));
    log.flush();
    const QStringList lines = QString::fromUtf8(test::readFile(nested + QStringLiteral("/tavimo-desktop.log")))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    const QRegularExpression shape(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[(\w+)\] (.*)$)"));
    EXPECT_TRUE(shape.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" [App] first")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" [Upload] second | line")));
}

TEST(ProductionLog, AppendsToAnExistingFile)
{
    LogDir d;
    test::writeFile(d.path(ProductionLog::currentFileName), "old line\n");
    {
        ProductionLog log(d.dir.path(), 2'000'000);
        log.log(QStringLiteral("App"), QStringLiteral("new"));
    }
    EXPECT_TRUE(d.current().startsWith("old line\n"));
    EXPECT_TRUE(d.current().endsWith("[App] new\n"));
}

// A pipe where the file belongs is set aside without holding the log up, and the log writes
// only what it is given: nothing about itself.
TEST(ProductionLog, PipeInPlaceOfTheFileIsSetAsideAndNotLogged)
{
    LogDir d;
    const QString current = d.path(ProductionLog::currentFileName);
    ASSERT_EQ(::mkfifo(QFile::encodeName(current).constData(), 0600), 0);
    {
        ProductionLog log(d.dir.path(), 2'000'000);
        log.log(QStringLiteral("App"), QStringLiteral("only line"));
    }
    EXPECT_TRUE(QFileInfo(current + QStringLiteral(".corrupt")).exists());
    const QStringList lines = QString::fromUtf8(d.current()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" [App] only line")));
}

TEST(ProductionLog, RotatesOnlyWhenTheLineWouldPassTheLimit)
{
    const QString message = QStringLiteral("boundary");
    const qint64 n = lineBytes(QStringLiteral("C"), message).size();
    constexpr qint64 limit = 2'000'000;
    for (const qint64 extra : {0, 1}) {
        SCOPED_TRACE(extra);
        LogDir d;
        test::writeFile(d.path(ProductionLog::backupFileName), "former backup\n");
        const QByteArray existing(limit - n + extra, 'x');
        test::writeFile(d.path(ProductionLog::currentFileName), existing);
        ProductionLog log(d.dir.path(), limit);
        log.log(QStringLiteral("C"), message);
        log.flush();
        if (extra == 0) {  // exactly at the limit: no rotation
            EXPECT_EQ(d.current().size(), limit);
            EXPECT_EQ(d.backup(), "former backup\n");
        } else {  // one byte over: the old file becomes the backup, the former backup is gone
            EXPECT_EQ(d.backup(), existing);
            EXPECT_EQ(d.current().size(), n);
        }
    }
}

TEST(ProductionLog, FullFileRotatesBeforeTheNextLine)
{
    LogDir d;
    test::writeFile(d.path(ProductionLog::currentFileName), QByteArray(1'999'990, 'x'));
    ProductionLog log(d.dir.path(), 2'000'000);
    log.log(QStringLiteral("C"), QStringLiteral("m"));  // 27 bytes, well past 10 remaining
    log.flush();
    EXPECT_EQ(d.backup().size(), 1'999'990);
    EXPECT_TRUE(d.current().endsWith(" [C] m\n"));
    EXPECT_EQ(log.logFileURLs().size(), 2);
}

TEST(ProductionLog, OversizedLineGoesWholeIntoAnEmptyFileAndTheNextLineRotates)
{
    LogDir d;
    ProductionLog log(d.dir.path(), 2'000'000);
    const QString huge(3'000'000, QLatin1Char('y'));
    log.log(QStringLiteral("C"), huge);
    log.flush();
    const qint64 hugeLine = lineBytes(QStringLiteral("C"), huge).size();
    EXPECT_EQ(d.current().size(), hugeLine);
    EXPECT_FALSE(QFile::exists(d.path(ProductionLog::backupFileName)));
    log.log(QStringLiteral("C"), QStringLiteral("after"));
    log.flush();
    EXPECT_EQ(d.backup().size(), hugeLine);
    EXPECT_TRUE(d.current().endsWith(" [C] after\n"));
    EXPECT_EQ(d.current().count('\n'), 1);
}

TEST(ProductionLog, RotationAndTheEndCloseTheFilesDescriptor)
{
    LogDir d;
    {
        ProductionLog log(d.dir.path(), 100);
        for (int i = 0; i < 5; ++i)
            log.log(QStringLiteral("C"), QString(60, QLatin1Char('z')));  // each line rotates
        log.flush();
        EXPECT_FALSE(d.backup().isEmpty());
        EXPECT_EQ(descriptorsOpenUnder(d.dir.path()), 1);
    }
    EXPECT_EQ(descriptorsOpenUnder(d.dir.path()), 0);
}

TEST(ProductionLog, ManyThreadsAppendWholeLinesInPerThreadOrder)
{
    LogDir d;
    ProductionLog log(d.dir.path(), 2'000'000);
    constexpr int threads = 8, perThread = 400;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&log, t] {
            for (int i = 0; i < perThread; ++i)
                log.log(QStringLiteral("T%1").arg(t), QStringLiteral("line %1").arg(i));
        });
    }
    for (auto& w : workers)
        w.join();
    const QStringList lines = log.tail(10'000'000).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), threads * perThread);
    std::vector<int> next(threads, 0);
    const QRegularExpression shape(QStringLiteral(R"(^\S+Z \[T(\d)\] line (\d+)$)"));
    for (const QString& line : lines) {
        const auto m = shape.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        const int t = m.captured(1).toInt();
        EXPECT_EQ(m.captured(2).toInt(), next[t]++);
    }
}

TEST(ProductionLog, TailAcrossBackupAndCurrentDropsThePartialFirstLine)
{
    LogDir d;
    auto linesOf = [](char c, qint64 total) {
        QByteArray out;
        int i = 0;
        while (out.size() < total) {
            QByteArray line = QByteArray(1, c) + QByteArray::number(i++) + ' ' + QByteArray(80, c) + '\n';
            out += line;
        }
        out.truncate(total - 1);
        out += '\n';
        return out;
    };
    const QByteArray backup = linesOf('b', 1'000'000);
    const QByteArray current = linesOf('c', 10'000);
    test::writeFile(d.path(ProductionLog::backupFileName), backup);
    test::writeFile(d.path(ProductionLog::currentFileName), current);
    ProductionLog log(d.dir.path(), 2'000'000);

    QByteArray gathered = backup.right(38'000) + current;
    gathered = gathered.mid(gathered.indexOf('\n') + 1);
    EXPECT_EQ(log.tail(48'000), QString::fromUtf8(gathered));

    // Both files together shorter than asked: everything, unchanged.
    EXPECT_EQ(log.tail(2'000'000), QString::fromUtf8(backup + current));
    // Only the current file's end.
    EXPECT_EQ(log.tail(500), QString::fromUtf8(current.right(500).mid(current.right(500).indexOf('\n') + 1)));
    EXPECT_EQ(log.tail(0), QString());
    EXPECT_EQ(log.tail(-5), QString());
}

TEST(ProductionLog, TailWithoutLineFeedKeepsTheCutText)
{
    LogDir d;
    test::writeFile(d.path(ProductionLog::currentFileName), QByteArray(100, 'z'));
    ProductionLog log(d.dir.path(), 2'000'000);
    EXPECT_EQ(log.tail(10), QString(10, QLatin1Char('z')));
}

TEST(ProductionLog, TailSeesLinesLoggedJustBefore)
{
    LogDir d;
    ProductionLog log(d.dir.path(), 2'000'000);
    log.log(QStringLiteral("Upload"), QStringLiteral("failed"));
    EXPECT_TRUE(log.tail(48'000).endsWith(QStringLiteral(" [Upload] failed\n")));
}

TEST(ProductionLog, FileListIsBackupThenCurrent)
{
    LogDir d;
    const QString missingDir = d.dir.filePath(QStringLiteral("sub"));
    {
        ProductionLog log(missingDir, 50);
        EXPECT_EQ(log.logFileURLs(), QStringList{missingDir + QStringLiteral("/tavimo-desktop.log")});
        log.log(QStringLiteral("C"), QStringLiteral("one line long enough"));
        log.log(QStringLiteral("C"), QStringLiteral("two"));
        EXPECT_EQ(log.logFileURLs(), (QStringList{missingDir + QStringLiteral("/tavimo-desktop.1.log"),
                                                  missingDir + QStringLiteral("/tavimo-desktop.log")}));
    }
    QFile::remove(missingDir + QStringLiteral("/tavimo-desktop.log"));
    QFile::remove(missingDir + QStringLiteral("/tavimo-desktop.1.log"));
    // A log whose folder cannot exist: nothing is written, nothing fails.
    test::writeFile(d.dir.filePath(QStringLiteral("plainfile")), "x");
    ProductionLog broken(d.dir.filePath(QStringLiteral("plainfile/logs")), 60);
    for (int i = 0; i < 5; ++i)
        broken.log(QStringLiteral("C"), QStringLiteral("dropped line %1").arg(i));
    EXPECT_TRUE(broken.logFileURLs().isEmpty());
    EXPECT_EQ(broken.tail(48'000), QString());
}

TEST(ProductionDiagnostics, LaunchLineAndInstallID)
{
    UserDefaults::standard().remove("telemetryInstallID");
    const QString id = ProductionDiagnostics::installID();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(id)
                    .hasMatch());
    EXPECT_EQ(ProductionDiagnostics::installID(), id);
    EXPECT_EQ(UserDefaults::standard().stringValue("telemetryInstallID"), id);

    ProductionDiagnostics::logLaunch();
    const QString tail = ProductionLog::shared().tail(4000);
    const QString expected = QStringLiteral(" [App] launch version=%1 build=%2 bundle=%3 os=")
                                 .arg(BundleInfo::shortVersion(), BundleInfo::buildNumber(), BundleInfo::bundleIdentifier());
    EXPECT_TRUE(tail.contains(expected)) << tail.toStdString();
    EXPECT_EQ(ProductionLog::shared().directory(), BundleInfo::applicationSupportDirectory());
}

TEST(ProductionLog, UnopenableFileIsRetriedAtTheNextRotation)
{
    LogDir d;
    const QString blocked = d.dir.filePath(QStringLiteral("blocked"));
    test::writeFile(blocked, "a file where the folder should be");
    ProductionLog log(blocked + QStringLiteral("/logs"), 200);
    log.log(QStringLiteral("C"), QStringLiteral("lost while the folder cannot exist"));
    log.flush();
    // The folder becomes usable; lines keep counting, and the rotation past the limit reopens.
    QFile::remove(blocked);
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/logs")));
    for (int i = 0; i < 8; ++i)
        log.log(QStringLiteral("C"), QStringLiteral("line %1").arg(i));
    const QString tail = log.tail(10'000);
    EXPECT_FALSE(tail.contains(QStringLiteral("lost while")));
    EXPECT_TRUE(tail.endsWith(QStringLiteral(" [C] line 7\n"))) << tail.toStdString();
}
