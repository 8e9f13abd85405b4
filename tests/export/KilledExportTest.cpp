// A process killed outright (SIGKILL) in the middle of applying a first edit: the composite stays
// as it was and no copy of it is left beside it ("<stem>.raw.mp4" comes only with the bake). The
// export runs in a second copy of this test program, which the test kills.

#include "export/RecordingExportService.h"

#include "MediaFixtures.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <algorithm>

using namespace orvel;
using Service = RecordingExportService;

namespace {

constexpr const char* helperDirVariable = "ORVEL_KILLED_EXPORT_DIR";

// Long enough that a re-render is still running when the test looks (fragmented, as recorded).
const QString& longRecording()
{
    static const QString path = [] {
        const QString dir = test::scratchDir() + QStringLiteral("/killed-export-fixture");
        QDir().mkpath(dir);
        const QString p = dir + QStringLiteral("/source.mp4");
        EXPECT_TRUE(test::makeFragmentedRecording(p, QStringLiteral("testsrc2"), 640, 360, 40, 60, {QStringLiteral("-preset"), QStringLiteral("ultrafast")}));
        return p;
    }();
    return path;
}

QByteArray sha256(const QString& path)
{
    return QCryptographicHash::hash(test::readFile(path), QCryptographicHash::Sha256).toHex();
}

Service::ExportRequest twoClips(const QString& composite)
{
    Service::ExportRequest r;
    r.compositeURL = composite;
    r.eventsURL = QString(composite).replace(QStringLiteral(".mp4"), QStringLiteral(".events.json"));
    EditIntent::Clip a;
    a.id = QUuid::createUuid();
    a.sourceStart = 1;
    a.sourceEnd = 18;
    EditIntent::Clip b = a;
    b.id = QUuid::createUuid();
    b.sourceStart = 20;
    b.sourceEnd = 39;
    r.edit.intent.clips = {a, b};
    return r;
}

} // namespace

// The export the test kills; it runs only in the helper process.
TEST(KilledExport, DISABLED_Helper)
{
    const QString dir = qEnvironmentVariable(helperDirVariable);
    ASSERT_FALSE(dir.isEmpty());
    const auto result = QCoro::waitFor(Service::exportRecording(twoClips(dir + QStringLiteral("/Tavimo_Recording_1.mp4"))));
    EXPECT_TRUE(result.ok());
}

TEST(KilledExport, LeavesTheCompositeAndNoPartialRaw)
{
    if (!qEnvironmentVariable(helperDirVariable).isEmpty())
        GTEST_SKIP() << "helper process";
    // Killed as soon as anything new shows in the folder, and once the re-render's output has
    // grown.
    struct Moment {
        const char* name;
        qint64 newBytes;  // bytes in new files before the kill
    };
    for (const Moment& moment : {Moment{"first new file", 0}, Moment{"rendering", 200 * 1024}}) {
        SCOPED_TRACE(moment.name);
        const QString dir = test::scratchDir() + QStringLiteral("/killed-export-") + QString::number(moment.newBytes);
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        const QString composite = dir + QStringLiteral("/Tavimo_Recording_1.mp4");
        const QString raw = dir + QStringLiteral("/Tavimo_Recording_1.raw.mp4");
        ASSERT_TRUE(QFile::copy(longRecording(), composite));
        ASSERT_TRUE(test::writeFile(dir + QStringLiteral("/Tavimo_Recording_1.events.json"),
                                    R"({"version":2,"audio_enhanced":false,"recording_duration":40,
                                        "layout_timings":[{"type":"screen_only","start":0}]})"));
        const QByteArray original = sha256(composite);
        const QStringList before = QDir(dir).entryList(QDir::Files | QDir::Hidden);

        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(helperDirVariable), dir);
        helper.setProcessEnvironment(env);
        helper.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_also_run_disabled_tests"),
                      QStringLiteral("--gtest_filter=KilledExport.DISABLED_Helper")});
        ASSERT_TRUE(helper.waitForStarted());
        const bool reached = test::waitUntil(
            [&] {
                qint64 bytes = -1;
                for (const QFileInfo& f : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden))
                    if (!before.contains(f.fileName()))
                        bytes = std::max<qint64>(bytes, 0) + f.size();
                return bytes >= moment.newBytes || helper.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(120));
        ASSERT_TRUE(reached);
        ASSERT_EQ(helper.state(), QProcess::Running) << "killed before it finished";
        helper.kill();  // SIGKILL
        helper.waitForFinished();

        EXPECT_EQ(sha256(composite), original) << "the composite as it was";
        EXPECT_FALSE(QFileInfo::exists(raw)) << "a copy of the unedited recording was left beside it";

        // The next export finds things as a user would and completes.
        const auto again = QCoro::waitFor(Service::exportRecording(twoClips(composite)));
        ASSERT_TRUE(again.ok()) << again.error().text().toStdString();
        EXPECT_EQ(sha256(raw), original);
        EXPECT_NE(sha256(composite), original);
    }
}
