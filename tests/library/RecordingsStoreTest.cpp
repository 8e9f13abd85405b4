#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "library/RecordingsManager.h"

#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace orvel;

namespace {

class RecordingsStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = test::scratchDir() + QStringLiteral("/store-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        ASSERT_TRUE(QDir().mkpath(folder));
    }

    QString file(const QString& name, const QByteArray& bytes = "x")
    {
        const QString path = folder + QLatin1Char('/') + name;
        EXPECT_TRUE(test::writeFile(path, bytes));
        return path;
    }

    // Files made one after another can share a time stamp (the file system's clock is coarse): make
    // each again until it is strictly newer than the last, so "newest first" has one answer.
    QString newerFile(const QString& name, const QByteArray& bytes)
    {
        for (;;) {
            const QString path = file(name, bytes);
            const QFileInfo info(path);
            const QDateTime created = info.birthTime().isValid() ? info.birthTime() : info.lastModified();
            if (!lastCreated.isValid() || created > lastCreated) {
                lastCreated = created;
                return path;
            }
            QFile::remove(path);
            QThread::yieldCurrentThread();
        }
    }

    std::unique_ptr<RecordingsManager> store()
    {
        return std::make_unique<RecordingsManager>([this] { return folder; });
    }

    static QStringList names(const RecordingsManager& s)
    {
        QStringList out;
        for (const Recording& r : s.recordings())
            out << r.filename;
        return out;
    }

    QString folder;
    QDateTime lastCreated;
};

TEST_F(RecordingsStore, ListsRecordingsNewestFirstAndSkipsEverythingElse)
{
    newerFile(QStringLiteral("Tavimo_Recording_a.mp4"), "aaa");
    newerFile(QStringLiteral("Orvel_Recording_b.mp4"), "bb");
    newerFile(QStringLiteral("Tavimo_Recording_c.mp4"), "c");
    // Companions, other files, hidden files and subfolders' contents are no recordings.
    file(QStringLiteral("Tavimo_Recording_a.screen.mp4"));
    file(QStringLiteral("Tavimo_Recording_a.events.json"));
    file(QStringLiteral(".Tavimo_Recording_hidden.mp4"));
    file(QStringLiteral("notes.txt"));
    QDir(folder).mkdir(QStringLiteral("sub"));
    file(QStringLiteral("sub/Tavimo_Recording_nested.mp4"));
    // A folder named like a recording, links (dangling or not) and a name that is not UTF-8 are
    // skipped, and left as they are.
    QDir(folder).mkdir(QStringLiteral("Tavimo_Recording_folder.mp4"));
    const QString dangling = folder + QStringLiteral("/Tavimo_Recording_dangling.mp4");
    ASSERT_EQ(symlink("/nonexistent/target.mp4", QFile::encodeName(dangling).constData()), 0);
    const QString link = folder + QStringLiteral("/Tavimo_Recording_link.mp4");
    ASSERT_EQ(symlink(QFile::encodeName(folder + QStringLiteral("/Tavimo_Recording_a.mp4")).constData(),
                      QFile::encodeName(link).constData()),
              0);
    const QByteArray latin1Name = QFile::encodeName(folder) + "/Tavimo_Recording_\xE9t\xE9.mp4";
    {
        FILE* f = fopen(latin1Name.constData(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }

    auto s = store();
    EXPECT_EQ(names(*s), (QStringList{QStringLiteral("Tavimo_Recording_c.mp4"), QStringLiteral("Orvel_Recording_b.mp4"),
                                      QStringLiteral("Tavimo_Recording_a.mp4")}));
    EXPECT_EQ(s->recordings().back().fileSize, 3);
    EXPECT_EQ(s->recordings().back().url, folder + QStringLiteral("/Tavimo_Recording_a.mp4"));
    for (size_t i = 1; i < s->recordings().size(); ++i)
        EXPECT_GE(s->recordings()[i - 1].createdAt, s->recordings()[i].createdAt);

    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/Tavimo_Recording_folder.mp4")).isDir());
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
    EXPECT_EQ(access(latin1Name.constData(), F_OK), 0);
}

// A take keeps the time its name carries when an edit writes the file anew (new file dates).
TEST_F(RecordingsStore, ATakeIsDatedByTheStartItsNameCarries)
{
    const QString name = QStringLiteral("Tavimo_Recording_2026-03-04_21-24-35_ABCD1234.mp4");
    const QDateTime started(QDate(2026, 3, 4), QTime(21, 24, 35));  // local time
    file(name, "first");
    auto s = store();
    ASSERT_EQ(s->recordings().size(), 1u);
    EXPECT_EQ(s->recordings()[0].createdAt.toLocalTime(), started);
    QFile::remove(folder + QLatin1Char('/') + name);
    file(name, "rewritten by an edit");
    s->loadRecordings();
    ASSERT_EQ(s->recordings().size(), 1u);
    EXPECT_EQ(s->recordings()[0].createdAt.toLocalTime(), started);
    // Listed by name alone: its size is read when its row is shown.
    EXPECT_EQ(s->recordings()[0].fileSize, Recording::sizeNotRead);
    EXPECT_EQ(RecordingsManager::readFileSize(s->recordings()[0].url), 20);
    // A name with an impossible date is dated by the file.
    file(QStringLiteral("Tavimo_Recording_2026-13-04_21-24-35_ABCD1234.mp4"));
    s->loadRecordings();
    ASSERT_EQ(s->recordings().size(), 2u);
    EXPECT_GT(s->recordings()[0].createdAt.toLocalTime().date().year(), 2025);
    EXPECT_NE(s->recordings()[0].createdAt.toLocalTime(), started);
}

TEST_F(RecordingsStore, ReloadGivesNewIdsAndAMissingFolderAnEmptyList)
{
    file(QStringLiteral("Tavimo_Recording_a.mp4"));
    auto s = store();
    ASSERT_EQ(s->recordings().size(), 1u);
    const QUuid first = s->recordings()[0].id;
    s->loadRecordings();
    EXPECT_NE(s->recordings()[0].id, first);

    ASSERT_TRUE(QDir(folder).removeRecursively());
    s->loadRecordings();
    EXPECT_TRUE(s->recordings().empty());
}

TEST_F(RecordingsStore, DeleteRemovesTheRecordingWithEveryCompanion)
{
    const QString rec = file(QStringLiteral("Tavimo_Recording_a.mp4"));
    file(QStringLiteral("Tavimo_Recording_b.mp4"));
    file(QStringLiteral("Tavimo_Recording_b.events.json"));
    for (const QString& suffix : RecordingsManager::companionSuffixes())
        file(QStringLiteral("Tavimo_Recording_a.") + suffix);
    auto s = store();
    QStringList cancelled;
    s->setUploadCanceller([&](const QString& path) {
        // The upload stops while its file is still there.
        EXPECT_TRUE(QFileInfo::exists(path));
        cancelled << path;
    });
    const Recording target = s->recordings()[s->recordings()[0].url == rec ? 0 : 1];
    ASSERT_EQ(target.url, rec);

    EXPECT_TRUE(s->deleteRecording(target));
    EXPECT_EQ(cancelled, QStringList{rec});
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), (QStringList{QStringLiteral("Tavimo_Recording_b.events.json"),
                                                               QStringLiteral("Tavimo_Recording_b.mp4")}));
    EXPECT_EQ(names(*s), QStringList{QStringLiteral("Tavimo_Recording_b.mp4")});
}

TEST_F(RecordingsStore, AFailedDeleteKeepsTheCompanionsAndTheList)
{
    const QString rec = file(QStringLiteral("Tavimo_Recording_a.mp4"));
    const QString events = file(QStringLiteral("Tavimo_Recording_a.events.json"));
    auto s = store();
    const Recording target = s->recordings().at(0);

    // Gone behind the store's back.
    ASSERT_TRUE(QFile::remove(rec));
    EXPECT_FALSE(s->deleteRecording(target));
    EXPECT_TRUE(QFileInfo::exists(events));
    EXPECT_EQ(s->recordings().size(), 1u);

    // Replaced by a folder of the same name: not a file, so nothing is removed.
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("Tavimo_Recording_a.mp4")));
    EXPECT_FALSE(s->deleteRecording(target));
    EXPECT_TRUE(QFileInfo(rec).isDir());
    EXPECT_TRUE(QFileInfo::exists(events));
}

TEST_F(RecordingsStore, AutoDeleteDropsTheRecordingWithoutListingAgain)
{
    const QString a = file(QStringLiteral("Tavimo_Recording_a.mp4"));
    file(QStringLiteral("Tavimo_Recording_b.mp4"));
    auto s = store();
    ASSERT_EQ(s->recordings().size(), 2u);
    int changes = 0;
    QObject::connect(s.get(), &RecordingsManager::recordingsChanged, [&] { ++changes; });
    // A file that appears meanwhile is not picked up: the message does not list the folder.
    file(QStringLiteral("Tavimo_Recording_c.mp4"));

    MessageCenter::defaultCenter().post(RecordingDidAutoDelete{a});
    ASSERT_TRUE(test::waitUntil([&] { return changes > 0; }));
    EXPECT_EQ(names(*s), QStringList{QStringLiteral("Tavimo_Recording_b.mp4")});

    // After the store is gone a message changes nothing (and does not crash).
    s.reset();
    MessageCenter::defaultCenter().post(RecordingDidAutoDelete{a});
    test::processEvents();
}

} // namespace
