// What an apply or a restore cut short (the program killed, or quit while it worked) left in the
// recordings folder, against the next launch of the program itself: its working files go, each with
// a line in the production log, and every other file of the folder stays byte for byte.

#include "MediaFixtures.h"
#include "TavimoProcess.h"

#include "library/RecordingsManager.h"
#include "recording/UnfinishedApplySweep.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvel;
using namespace orvel::test;

namespace {

QString productionLogOf(const User& user)
{
    return QFileInfo(user.marker()).absolutePath() + QStringLiteral("/tavimo-desktop.log");
}

// Every file below a folder (hidden ones and links included) with its bytes; a link by its target.
std::map<QString, QByteArray> filesBelow(const QString& root)
{
    std::map<QString, QByteArray> files;
    const QDir base(root);
    QStringList folders{root};
    while (!folders.isEmpty()) {
        const QDir dir(folders.takeFirst());
        for (const QFileInfo& e : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            const QString name = base.relativeFilePath(e.absoluteFilePath());
            if (e.isSymLink())
                files[name] = "-> " + QFile::encodeName(e.symLinkTarget());
            else if (e.isDir())
                folders << e.absoluteFilePath();
            else
                files[name] = readFile(e.absoluteFilePath());
        }
    }
    return files;
}

} // namespace

TEST(UnfinishedApplyLaunch, WhatAnUnfinishedApplyLeftIsRemovedAndLoggedAndNothingElseIsTouched)
{
    const User user;
    const QString folder = user.recordings();
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/kept")));
    const QString stem = folder + QStringLiteral("/Tavimo_Recording_2026-12-15_12-00-00_0a1b2c3d");
    ASSERT_TRUE(makeNumberedH264(stem + QStringLiteral(".mp4"), 320, 180, 30, 2.0, 30, true, true));
    const QByteArray media = readFile(stem + QStringLiteral(".mp4"));
    ASSERT_TRUE(QFile::copy(stem + QStringLiteral(".mp4"), stem + QStringLiteral(".raw.mp4")));
    ASSERT_TRUE(writeFile(stem + QStringLiteral(".events.json"), R"({"version":3,"recording_duration":2})"));
    const QByteArray bake = media + QByteArray(9'400'000 - media.size(), '\x5a');

    // An apply's working files, as a kill mid-bake leaves them: the bake's output still being
    // written, the event log staged for it, a copy of the recording on its way to its name.
    const QStringList leftovers{
        QStringLiteral("8C5F1F0E-3B7A-4D2C-9E61-0A2B4C6D8E10.mp4.partial"),
        QStringLiteral(".3f9c2a71-5d4e-4b8a-a1c0-7e6f5d4c3b2a.events.json"),
        QStringLiteral(".c0ffee00-1234-4abc-8def-0123456789ab.copy"),
    };
    ASSERT_TRUE(writeFile(folder + QLatin1Char('/') + leftovers[0], bake));
    ASSERT_TRUE(writeFile(folder + QLatin1Char('/') + leftovers[1], R"({"version":3,"edit_intent":{"clips":[]}})"));
    ASSERT_TRUE(writeFile(folder + QLatin1Char('/') + leftovers[2], media.left(media.size() / 2)));

    // Beside them, what must stay: a finished bake's whole output, a feed still to be finished by
    // the interruption repair, files of the user's that merely look alike, the same names inside
    // a folder of the user's and behind a link.
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/1D2E3F40-5A6B-4C7D-8E9F-A0B1C2D3E4F5.mp4"), media));
    ASSERT_TRUE(writeFile(stem + QStringLiteral(".screen.mp4.partial"), media));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/holiday.mp4.partial"), media));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/.notes.events.json"), "{}"));
    // A second name of a file of the user's, named as a staged event log is: removing it would
    // take a name the user made.
    const QString usersFile = user.root.filePath(QStringLiteral("my-notes.json"));
    ASSERT_TRUE(writeFile(usersFile, R"({"mine":true})"));
    const QString linkedName = QStringLiteral(".5e8d1c2b-7a6f-4e3d-9c8b-1a2b3c4d5e6f.events.json");
    ASSERT_EQ(::link(QFile::encodeName(usersFile).constData(), QFile::encodeName(folder + QLatin1Char('/') + linkedName).constData()),
              0);
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/kept/") + leftovers[0], bake));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/kept/") + leftovers[1], "{}"));
    const QString outside = user.root.filePath(QStringLiteral("elsewhere.mp4.partial"));
    ASSERT_TRUE(writeFile(outside, media));
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(folder + QStringLiteral("/AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE.mp4.partial")).constData()),
              0);

    std::map<QString, QByteArray> expected = filesBelow(folder);
    for (const QString& name : leftovers)
        ASSERT_EQ(expected.erase(name), 1u) << name.toStdString();

    const Outcome run = runTavimo({QStringLiteral("--quit-after-launch")}, user.environment(), {}, std::chrono::seconds(600));
    EXPECT_EQ(run.status, 0) << run.err.toStdString();

    const std::map<QString, QByteArray> after = filesBelow(folder);
    EXPECT_EQ(after.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
        const auto found = after.find(name);
        ASSERT_NE(found, after.end()) << name.toStdString() << " was removed";
        EXPECT_TRUE(found->second == bytes) << name.toStdString() << " was changed";
    }
    EXPECT_EQ(readFile(outside), media);
    const QString log = QString::fromUtf8(readFile(productionLogOf(user)));
    EXPECT_TRUE(log.contains(QStringLiteral("removed %1 (9400000 bytes) left by an apply that did not finish").arg(leftovers[0])))
        << log.toStdString();
    for (const QString& name : leftovers.mid(1))
        EXPECT_TRUE(log.contains(QStringLiteral("removed %1 (").arg(name))) << name.toStdString() << "\n" << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("left by an apply that did not finish")), leftovers.size());

    // A second launch finds nothing more to remove.
    const Outcome again = runTavimo({QStringLiteral("--quit-after-launch")}, user.environment(), {}, std::chrono::seconds(600));
    EXPECT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(readFile(productionLogOf(user))).count(QStringLiteral("left by an apply that did not finish")),
              leftovers.size());
}

// A restore cut short leaves its hidden working files (the checked copy of the unedited recording,
// the staged event log, the edited recording kept aside), named as the restore names them; a first
// apply cut short just before its bake took the recording's place leaves "raw.mp4" as a second
// name of the recording itself. The launch removes them all, logged, except a kept-aside recording
// that no other name holds and no note ties to its recording: that may be the only copy of an
// edit, and it becomes a recording My Recordings lists.
TEST(UnfinishedApplyLaunch, WhatAnUnfinishedRestoreOrFirstApplyLeftIsRemovedAndLoggedAndNoMediaIsLost)
{
    const User user;
    const QString folder = user.recordings();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString edited = folder + QStringLiteral("/Tavimo_Recording_2026-12-15_12-00-00_0a1b2c3d");
    ASSERT_TRUE(makeNumberedH264(edited + QStringLiteral(".mp4"), 320, 180, 30, 2.0, 30, true, true));
    const QByteArray media = readFile(edited + QStringLiteral(".mp4"));
    ASSERT_TRUE(makeNumberedH264(edited + QStringLiteral(".raw.mp4"), 320, 180, 30, 3.0, 30, true, true));
    const QByteArray unedited = readFile(edited + QStringLiteral(".raw.mp4"));
    ASSERT_TRUE(writeFile(edited + QStringLiteral(".events.json"), R"({"version":3,"recording_duration":3})"));

    // A restore killed while it checked its copy, and one killed once the recording was set aside.
    const UnfinishedApplySweep::RestoreFiles checking = UnfinishedApplySweep::RestoreFiles::beside(edited + QStringLiteral(".mp4"));
    const UnfinishedApplySweep::RestoreFiles swapping = UnfinishedApplySweep::RestoreFiles::beside(edited + QStringLiteral(".mp4"));
    ASSERT_TRUE(writeFile(checking.copy, unedited.left(unedited.size() / 2)));
    ASSERT_TRUE(writeFile(swapping.copy, unedited));
    ASSERT_TRUE(writeFile(swapping.events, R"({"version":3,"recording_duration":3})"));
    ASSERT_EQ(::link(QFile::encodeName(edited + QStringLiteral(".mp4")).constData(), QFile::encodeName(swapping.aside).constData()), 0);
    // A recording set aside by a restore whose swap went further: its only name.
    const UnfinishedApplySweep::RestoreFiles alone = UnfinishedApplySweep::RestoreFiles::beside(edited + QStringLiteral(".mp4"));
    ASSERT_TRUE(writeFile(alone.aside, media));

    // A first apply killed between keeping the unedited recording and its bake's rename.
    const QString fresh = folder + QStringLiteral("/Tavimo_Recording_2026-12-15_13-00-00_0a1b2c3e");
    ASSERT_TRUE(makeNumberedH264(fresh + QStringLiteral(".mp4"), 320, 180, 30, 2.0, 30, true, true));
    const QByteArray freshMedia = readFile(fresh + QStringLiteral(".mp4"));
    ASSERT_EQ(::link(QFile::encodeName(fresh + QStringLiteral(".mp4")).constData(),
                     QFile::encodeName(fresh + QStringLiteral(".raw.mp4")).constData()),
              0);

    const QStringList leftovers{QFileInfo(checking.copy).fileName(), QFileInfo(swapping.copy).fileName(),
                                QFileInfo(swapping.events).fileName(), QFileInfo(swapping.aside).fileName(),
                                QFileInfo(fresh).fileName() + QStringLiteral(".raw.mp4")};
    for (const QString& name : leftovers)
        ASSERT_TRUE(name.startsWith(QLatin1Char('.')) || name.endsWith(QStringLiteral(".raw.mp4")))
            << name.toStdString() << ": a working file My Recordings would neither show nor count must be hidden";
    std::map<QString, QByteArray> expected = filesBelow(folder);
    for (const QString& name : leftovers)
        ASSERT_EQ(expected.erase(name), 1u) << name.toStdString();
    ASSERT_EQ(expected.erase(QFileInfo(alone.aside).fileName()), 1u);

    const Outcome run = runTavimo({QStringLiteral("--quit-after-launch")}, user.environment(), {}, std::chrono::seconds(600));
    EXPECT_EQ(run.status, 0) << run.err.toStdString();

    std::map<QString, QByteArray> after = filesBelow(folder);
    // The edit no note ties to a recording, under a recording's name My Recordings lists.
    QString listedEdit;
    for (const auto& [name, bytes] : after)
        if (!expected.count(name) && RecordingsManager::isRecordingFileName(name) && bytes == media)
            listedEdit = name;
    EXPECT_FALSE(listedEdit.isEmpty()) << "the only copy of an edited recording is not listed";
    after.erase(listedEdit);
    EXPECT_EQ(after.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
        const auto found = after.find(name);
        ASSERT_NE(found, after.end()) << name.toStdString() << " was removed";
        EXPECT_TRUE(found->second == bytes) << name.toStdString() << " was changed";
    }
    for (const QString& name : leftovers)
        EXPECT_EQ(after.count(name), 0u) << name.toStdString() << " is still there";
    EXPECT_EQ(readFile(edited + QStringLiteral(".mp4")), media);
    EXPECT_EQ(readFile(fresh + QStringLiteral(".mp4")), freshMedia);
    const QString log = QString::fromUtf8(readFile(productionLogOf(user)));
    for (const QString& name : leftovers.mid(0, 4))
        EXPECT_TRUE(log.contains(QStringLiteral("removed %1 (").arg(name)))
            << name.toStdString() << "\n" << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("left by a restore that did not finish")), 5) << log.toStdString();
    // The log names recordings by their short name only.
    EXPECT_EQ(log.count(QStringLiteral(".raw.mp4, a second name of ")), 1) << log.toStdString();
    // (The log names the recording it became by its short name only.)
    EXPECT_TRUE(log.contains(QStringLiteral("kept %1 left by a restore that did not finish as ").arg(QFileInfo(alone.aside).fileName())))
        << log.toStdString();
}

// What a restore or an apply cut short left, said as it was found and as it was dealt with: an
// edited recording kept aside for a recording that is no longer there becomes a recording of its
// own, named for when it was written (not after the recording that is gone) and said to have had no
// recording, where it was said to be "put back" beside an event log that did not exist; one with no
// media in it goes, saying so. A restore's working files with another name are left alone and
// logged, as an apply's are, where they were unlinked; and the note of an apply that did not finish
// is removed with a line in the log, as every other working file is.
TEST(UnfinishedApplyLaunch, WhatIsFoundIsSaidAsFoundAndOneRuleHoldsForFilesWithAnotherName)
{
    const User user;
    const QString folder = user.recordings();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString gone = QStringLiteral("Tavimo_Recording_2020-01-01_00-00-00_DEADBEEF.mp4");
    ASSERT_FALSE(QFileInfo::exists(folder + QLatin1Char('/') + gone));

    // A note naming that recording and the edited recording it kept aside, written at a known time.
    const UnfinishedApplySweep::RestoreFiles orphan = UnfinishedApplySweep::RestoreFiles::beside(folder + QLatin1Char('/') + gone);
    QString why;
    ASSERT_TRUE(orphan.writeJournal(folder + QLatin1Char('/') + gone, &why)) << why.toStdString();
    ASSERT_TRUE(makeNumberedH264(orphan.aside, 320, 180, 30, 2.5, 30, true, true));
    const QByteArray edit = readFile(orphan.aside);
    const QDateTime written(QDate(2026, 12, 14), QTime(10, 20, 30));
    {
        QFile f(orphan.aside);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(written, QFileDevice::FileModificationTime));
    }
    // The same for another recording that is gone, with nothing in the file kept aside.
    const QString goneToo = QStringLiteral("Tavimo_Recording_2020-01-02_00-00-00_FEEDFACE.mp4");
    const UnfinishedApplySweep::RestoreFiles empty = UnfinishedApplySweep::RestoreFiles::beside(folder + QLatin1Char('/') + goneToo);
    ASSERT_TRUE(empty.writeJournal(folder + QLatin1Char('/') + goneToo, &why)) << why.toStdString();
    ASSERT_TRUE(writeFile(empty.aside, QByteArray()));

    // A recording whose restore was cut short while it checked its copy, the copy and the staged
    // log being second names of files of the user's.
    const QString stem = folder + QStringLiteral("/Tavimo_Recording_2026-12-15_12-00-00_0a1b2c3d");
    ASSERT_TRUE(makeNumberedH264(stem + QStringLiteral(".mp4"), 320, 180, 30, 2.0, 30, true, true));
    const QByteArray media = readFile(stem + QStringLiteral(".mp4"));
    ASSERT_TRUE(writeFile(stem + QStringLiteral(".events.json"), R"({"version":3,"recording_duration":2})"));
    const UnfinishedApplySweep::RestoreFiles linked = UnfinishedApplySweep::RestoreFiles::beside(stem + QStringLiteral(".mp4"));
    const QString usersVideo = user.root.filePath(QStringLiteral("my-video.mp4"));
    const QString usersNotes = user.root.filePath(QStringLiteral("my-notes.json"));
    ASSERT_TRUE(writeFile(usersVideo, media));
    ASSERT_TRUE(writeFile(usersNotes, R"({"mine":true})"));
    ASSERT_EQ(::link(QFile::encodeName(usersVideo).constData(), QFile::encodeName(linked.copy).constData()), 0);
    ASSERT_EQ(::link(QFile::encodeName(usersNotes).constData(), QFile::encodeName(linked.events).constData()), 0);

    // An apply of that recording cut short before its bake took the recording's place: its note.
    const QString note = folder + QStringLiteral("/.4b1d2c3e-5f60-4718-9a2b-3c4d5e6f7081.apply.json");
    {
        struct stat st{};
        ASSERT_EQ(::stat(QFile::encodeName(stem + QStringLiteral(".mp4")).constData(), &st), 0);
        const nlohmann::json body{{"recording", QFileInfo(stem + QStringLiteral(".mp4")).fileName().toStdString()},
                                  {"events", QFileInfo(stem + QStringLiteral(".events.json")).fileName().toStdString()},
                                  {"device", quint64(st.st_dev)},
                                  {"inode", quint64(st.st_ino)}};
        ASSERT_TRUE(writeFile(note, QByteArray::fromStdString(body.dump())));
    }
    const qint64 noteBytes = QFileInfo(note).size();

    const Outcome run = runTavimo({QStringLiteral("--quit-after-launch")}, user.environment(), {}, std::chrono::seconds(600));
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const QString log = QString::fromUtf8(readFile(productionLogOf(user)));
    const std::map<QString, QByteArray> after = filesBelow(folder);

    // The edit kept aside is a recording of its own, dated as it was written.
    EXPECT_EQ(after.count(gone), 0u) << "the edit took the name of a recording that is not there";
    EXPECT_EQ(after.count(QFileInfo(orphan.aside).fileName()), 0u) << "the edit stayed hidden";
    QString listed;
    for (const auto& [name, bytes] : after)
        if (bytes == edit && RecordingsManager::isRecordingFileName(name))
            listed = name;
    ASSERT_FALSE(listed.isEmpty()) << "the edited recording is not listed";
    EXPECT_TRUE(listed.startsWith(QStringLiteral("Tavimo_Recording_2026-12-14_10-20-30_"))) << listed.toStdString();
    // (The log names recordings by their short names.)
    EXPECT_TRUE(log.contains(QStringLiteral("kept %1 left by a restore that did not finish as rec:%2.mp4: its recording "
                                            "rec:DEADBEEF.mp4 is not there")
                                 .arg(QFileInfo(orphan.aside).fileName(), listed.chopped(4).right(8))))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("put back"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("still describes the edit"))) << log.toStdString();

    // Nothing held no media: it went, saying so.
    EXPECT_EQ(after.count(QFileInfo(empty.aside).fileName()), 0u);
    EXPECT_EQ(after.count(goneToo), 0u);
    EXPECT_TRUE(log.contains(QStringLiteral("removed %1 (0 bytes) left by a restore that did not finish: its recording "
                                            "rec:FEEDFACE.mp4 is not there, and it holds no media")
                                 .arg(QFileInfo(empty.aside).fileName())))
        << log.toStdString();
    for (const UnfinishedApplySweep::RestoreFiles* set : {&orphan, &empty})
        EXPECT_EQ(after.count(QFileInfo(set->journal).fileName()), 0u);

    // The restore's files with another name stayed, as an apply's do, and the log says why.
    for (const QString& path : {linked.copy, linked.events}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(QFileInfo::exists(path)) << "a file with another name was unlinked";
        EXPECT_TRUE(log.contains(QStringLiteral("left %1 alone: it has another name, so no restore left it")
                                     .arg(QFileInfo(path).fileName())))
            << log.toStdString();
    }
    EXPECT_EQ(readFile(usersVideo), media);
    EXPECT_EQ(readFile(usersNotes), QByteArray(R"({"mine":true})"));
    EXPECT_EQ(readFile(stem + QStringLiteral(".mp4")), media);

    // The apply's note went, logged.
    EXPECT_FALSE(QFileInfo::exists(note));
    EXPECT_TRUE(log.contains(QStringLiteral("removed %1 (%2 bytes) left by an apply that did not finish")
                                 .arg(QFileInfo(note).fileName())
                                 .arg(noteBytes)))
        << log.toStdString();
}
