/*
 * Pins the naming scheme that ties a recording to the files beside it. Companion and feed paths
 * are made by replacing the composite's .mp4 with a suffix, and the way back from a companion to
 * its recording is checked as well. The last two tests put small files into scratch folders, to
 * see which feeds are found and what a delete takes away; their contents need not be media, as
 * names, presence and size decide.
 */
#include "library/RecordingsManager.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace orvel;

namespace {

struct NameCase {
    const char* name;
    bool isRecording;
};

class RecordingNameFilter : public ::testing::TestWithParam<NameCase> {};

// Runs once for each NameCase listed below; the name is streamed so that a failure tells which one
// broke.
TEST_P(RecordingNameFilter, Classifies)
{
    EXPECT_EQ(RecordingsManager::isRecordingFileName(QString::fromUtf8(GetParam().name)), GetParam().isRecording)
        << GetParam().name;
}

// Prefix and extension are matched with case. A companion ending rules a name out even in the
// middle, as in a.raw.mp4.b.mp4, while nothing at all is needed between the prefix and .mp4.
INSTANTIATE_TEST_SUITE_P(
    Names, RecordingNameFilter,
    ::testing::Values(NameCase{"Orvel_Recording_x.mp4", true}, NameCase{"Tavimo_Recording_x.mp4", true},
                      NameCase{"Tavimo_Recording_2025-03-04_10-11-12_1a2b3c4d.mp4", true},
                      NameCase{"Tavimo_Recording_x.MP4", false}, NameCase{"tavimo_Recording_x.mp4", false},
                      NameCase{"Tavimo_Recording_x.mov", false}, NameCase{"Tavimo_Recording_x.screen.mp4", false},
                      NameCase{"Tavimo_Recording_x.camera.mp4", false},
                      NameCase{"Tavimo_Recording_x.screen-source.mp4", false},
                      NameCase{"Tavimo_Recording_x.camera-source.mp4", false},
                      NameCase{"Tavimo_Recording_x.raw.mp4", false},
                      // The progressive copy is a companion, never a recording of its own.
                      NameCase{"Tavimo_Recording_x.progressive.mp4", false},
                      NameCase{"Orvel_Recording_x.progressive.mp4", false},
                      NameCase{"Tavimo_Recording_a.raw.mp4.b.mp4", false}, NameCase{"Tavimo_Recording_x.events.json", false},
                      NameCase{"Recording_x.mp4", false}, NameCase{"Tavimo_Recording_.mp4", true}));

TEST(RecordingFiles, ANewCompositeIsNamedAfterItsStartAndListedAsARecording)
{
    const QDateTime start(QDate(2026, 3, 7), QTime(9, 5, 2));
    const QString name = RecordingsManager::compositeFileName(start, QStringLiteral("3f2a9c1e-0000-4000-8000-000000000000"));
    // The date and time are zero-padded, with dashes in place of colons, and the first eight
    // digits of the id follow in capitals: 3f2a9c1e becomes 3F2A9C1E.
    EXPECT_EQ(name, QStringLiteral("Tavimo_Recording_2026-03-07_09-05-02_3F2A9C1E.mp4"));
    EXPECT_TRUE(RecordingsManager::isRecordingFileName(name));
}

TEST(RecordingFiles, CompanionAndFeedNames)
{
    const QString rec = QStringLiteral("/r/Tavimo_Recording_x.mp4");
    EXPECT_EQ(RecordingsManager::companionBase(rec), QStringLiteral("/r/Tavimo_Recording_x"));
    EXPECT_EQ(RecordingsManager::companionFileURL(rec, QStringLiteral("events.json")),
              QStringLiteral("/r/Tavimo_Recording_x.events.json"));
    // The mic feed has a suffix of its own, mic-feed.m4a, which keeps it apart from the mic.m4a
    // companion used further down.
    EXPECT_EQ(RecordingsManager::feedFileURL(rec, QStringLiteral("mic")), QStringLiteral("/r/Tavimo_Recording_x.mic-feed.m4a"));
    EXPECT_EQ(RecordingsManager::feedFileURL(rec, QStringLiteral("screen")), QStringLiteral("/r/Tavimo_Recording_x.screen.mp4"));
    // A source without a special suffix falls back to its own name plus .mp4.
    EXPECT_EQ(RecordingsManager::feedFileURL(rec, QStringLiteral("whatever")), QStringLiteral("/r/Tavimo_Recording_x.whatever.mp4"));
    EXPECT_EQ(RecordingsManager::companionFileURL(rec, QStringLiteral("enhanced.m4a.declined")),
              QStringLiteral("/r/Tavimo_Recording_x.enhanced.m4a.declined"));

    // This suffix holds several dots, so cutting at the last one would not lead back to the
    // recording.
    EXPECT_EQ(RecordingsManager::recordingForCompanion(QStringLiteral("/r/Tavimo_Recording_x.enhanced.m4a.declined")),
              rec);
    EXPECT_EQ(RecordingsManager::recordingForCompanion(QStringLiteral("/r/Tavimo_Recording_x.progressive.mp4")), rec);
    EXPECT_EQ(RecordingsManager::recordingForCompanion(QStringLiteral("/r/Tavimo_Recording_x.mic.m4a")), rec);
    // A recording is no companion of itself, so the caller gets nothing rather than the same path.
    EXPECT_EQ(RecordingsManager::recordingForCompanion(rec), std::nullopt);

    const QStringList& suffixes = RecordingsManager::companionSuffixes();
    // Adding or dropping a companion changes this count. The delete test below walks the same
    // list, so it covers a new suffix by itself.
    EXPECT_EQ(suffixes.size(), 18);
    EXPECT_EQ(suffixes.mid(0, 3), (QStringList{"screen.mp4", "camera.mp4", "mic-feed.m4a"}));
    EXPECT_TRUE(suffixes.contains(QStringLiteral("progressive.mp4")));
    EXPECT_EQ(suffixes.last(), QStringLiteral("name.json"));
}

TEST(RecordingFiles, ExistingFeedFilesSkipsEmptyAndKeepsOrder)
{
    const QString dir = test::scratchDir() + QStringLiteral("/feeds");
    QDir().mkpath(dir);
    const QString rec = dir + QStringLiteral("/Tavimo_Recording_f.mp4");
    // Written as mic, camera, screen, yet expected back as screen, then mic: the order is fixed
    // and does not follow the writing. The camera file exists but has no bytes, so it is left out.
    test::writeFile(RecordingsManager::feedFileURL(rec, QStringLiteral("mic")), "mic");
    test::writeFile(RecordingsManager::feedFileURL(rec, QStringLiteral("camera")), "");
    test::writeFile(RecordingsManager::feedFileURL(rec, QStringLiteral("screen")), "screen");

    const auto feeds = RecordingsManager::existingFeedFiles(rec);
    ASSERT_EQ(feeds.size(), 2u);
    EXPECT_EQ(feeds[0].source, QStringLiteral("screen"));
    EXPECT_EQ(feeds[1].source, QStringLiteral("mic"));
    EXPECT_EQ(feeds[1].url, dir + QStringLiteral("/Tavimo_Recording_f.mic-feed.m4a"));
}

TEST(RecordingFiles, DeleteCompanionFilesRemovesEveryCompanionButNotTheRecording)
{
    const QString dir = test::scratchDir() + QStringLiteral("/delete");
    QDir().mkpath(dir);
    const QString rec = dir + QStringLiteral("/Tavimo_Recording_x.mp4");
    // A neighbour with a companion of its own shows that the delete is bound to one recording's
    // base name and not to the folder.
    const QString other = dir + QStringLiteral("/Tavimo_Recording_y.mp4");
    test::writeFile(rec, "composite");
    test::writeFile(other, "other");
    test::writeFile(RecordingsManager::companionFileURL(other, QStringLiteral("events.json")), "{}");
    for (const QString& suffix : RecordingsManager::companionSuffixes())
        test::writeFile(RecordingsManager::companionFileURL(rec, suffix), "x");

    QStringList cancelled;
    bool enhancedPresentAtCancel = false;
    // The canceller is called with the path of the enhanced audio. Whether that file still exists
    // at that moment is noted, since this gives away the order of cancelling and removing.
    RecordingsManager::setEnhancementRenderCanceller([&](const QString& output) {
        cancelled << output;
        enhancedPresentAtCancel = QFileInfo::exists(output);
    });
    RecordingsManager::deleteCompanionFiles(rec);
    // The canceller is static state and its lambda refers to locals of this test, so it has to be
    // cleared before they go out of scope.
    RecordingsManager::setEnhancementRenderCanceller({});

    // Comparing the whole list also proves that the canceller ran exactly once.
    EXPECT_EQ(cancelled, QStringList{dir + QStringLiteral("/Tavimo_Recording_x.enhanced.m4a")});
    EXPECT_TRUE(enhancedPresentAtCancel) << "the render is cancelled before files go";
    const QStringList left = QDir(dir).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(left, (QStringList{"Tavimo_Recording_x.mp4", "Tavimo_Recording_y.events.json", "Tavimo_Recording_y.mp4"}));

    // Nothing there: nothing happens, nothing fails.
    RecordingsManager::deleteCompanionFiles(rec);
    // The second call found no companions left and still had to spare the recording itself.
    EXPECT_TRUE(QFileInfo::exists(rec));
}

} // namespace
