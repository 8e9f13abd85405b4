// What an apply or a restore cut short (the program killed, or quit while it worked) left in the
// recordings folder, against the next launch of the program itself: its working files go, each with
// a line in the production log, and every other file of the folder stays byte for byte.

#include "MediaFixtures.h"
#include "TavimoProcess.h"

#include "library/RecordingsManager.h"
#include "recording/UnfinishedApplySweep.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <map>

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
