/*
 * Checks the small JSON files kept for a recording (upload ledger, remote media id, display name)
 * and the journal of remote deletions. The tests write through the stores, or put raw bytes where
 * a store looks, then read back through the store. Two rules run through them: a value that is
 * absent is left out of the file, and a file with content the store doesn't accept reads as absent
 * or empty, not as a partial result. The tests build paths from one recording name in a temporary
 * directory of their own.
 */
#include "upload/RecordingNameStore.h"
#include "upload/RemoteDeletionJournal.h"
#include "upload/RemoteMediaStore.h"
#include "upload/UploadLedger.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvel;

namespace {

// Truncates first, so a loop can write case after case to the same path without leftovers from a
// longer one. It returns void because ASSERT_TRUE needs that; a failed assertion leaves this
// helper, not the calling test.
void writeText(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that can't be opened gives empty bytes, so a missing file and an empty one look alike
// here.
QByteArray readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The recording itself is never created. Its path is just the base from which the stores derive
// their own file names, and the directory goes away with the fixture.
class UploadFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString recording() const { return dir.filePath(QStringLiteral("Tavimo_Recording_2026-01-02_10-11-12.mp4")); }
};

} // namespace

TEST_F(UploadFiles, LedgerRoundTripOmitsAbsentIdsAndSeedKeepsAReadableLedger)
{
    UploadLedger ledger(QStringLiteral("a.mp4"), {QStringLiteral("screen"), QStringLiteral("mic")});
    // Neither the feeds nor the composite has an id yet, and the keys are missing from the text
    // instead of being null.
    EXPECT_EQ(ledger.toJson().dump(),
              R"({"recordingFilename":"a.mp4","phase":"composite","feeds":[{"source":"screen"},{"source":"mic"}],)"
              R"("linked":false})");
    ledger.compositeTovrikId = QStringLiteral("up_1");
    ledger.feeds[1].tovrikId = QStringLiteral("f-2");
    ledger.phase = UploadLedger::Phase::feeds;
    UploadLedger::write(ledger, recording());
    EXPECT_EQ(UploadLedger::read(recording()), ledger);
    // Just the mic feed was given an id, so the screen feed is left out. Pairs are ordered id
    // first, then source.
    EXPECT_EQ(ledger.uploadedFeeds(), (std::vector<std::pair<QString, QString>>{{QStringLiteral("f-2"), QStringLiteral("mic")}}));

    // Seeding must not wipe progress: a readable ledger is already there, so the camera list is
    // ignored.
    UploadLedger::seed(recording(), {QStringLiteral("camera")});
    EXPECT_EQ(UploadLedger::read(recording()), ledger);
    // This one does change an existing ledger, but it replaces the composite id alone. The two
    // feeds stay although the list passed in is empty.
    UploadLedger::seedStreamedComposite(QStringLiteral("streamed"), recording(), {});
    EXPECT_EQ(UploadLedger::read(recording())->compositeTovrikId, QStringLiteral("streamed"));
    EXPECT_EQ(UploadLedger::read(recording())->feeds.size(), 2u);

    UploadLedger::remove(recording());
    UploadLedger::remove(recording());  // a missing file is no error
    // With the ledger gone, seeding creates a new one. The source that looks like a path is
    // dropped while the good one beside it is kept.
    UploadLedger::seed(recording(), {QStringLiteral("screen"), QStringLiteral("../x")});
    EXPECT_EQ(UploadLedger::read(recording())->feedSources(), std::vector<QString>{QStringLiteral("screen")});
}

// The file is written compact with its keys in the ledger's own order (recordingFilename first,
// partialUpload last), not sorted; a file in any order reads back.
TEST_F(UploadFiles, LedgerFileKeepsItsKeyOrder)
{
    UploadLedger ledger(QStringLiteral("a.mp4"), {QStringLiteral("screen"), QStringLiteral("camera")});
    ledger.phase = UploadLedger::Phase::link;
    ledger.compositeTovrikId = QStringLiteral("up_1");
    ledger.compositeHashedId = QStringLiteral("h1");
    ledger.feeds[0].tovrikId = QStringLiteral("f-1");
    ledger.partialUpload = UploadLedger::PartialUpload{QStringLiteral("screen"), {QStringLiteral("https://t/1")}};
    UploadLedger::write(ledger, recording());
    const QByteArray expected =
        R"({"recordingFilename":"a.mp4","phase":"link","compositeTovrikId":"up_1","compositeHashedId":"h1",)"
        R"("feeds":[{"source":"screen","tovrikId":"f-1"},{"source":"camera"}],"linked":false,)"
        R"("partialUpload":{"file":"screen","partURLs":["https://t/1"]}})";
    // Compares raw bytes, because parsing first would hide a change in key order or spacing.
    EXPECT_EQ(readText(UploadLedger::ledgerPath(recording())), expected);

    // The same content with the keys reversed at each level, which must give an equal ledger.
    writeText(UploadLedger::ledgerPath(recording()),
              R"({"partialUpload":{"partURLs":["https://t/1"],"file":"screen"},"linked":false,)"
              R"("feeds":[{"tovrikId":"f-1","source":"screen"},{"source":"camera"}],"compositeHashedId":"h1",)"
              R"("compositeTovrikId":"up_1","phase":"link","recordingFilename":"a.mp4"})");
    EXPECT_EQ(UploadLedger::read(recording()), ledger);
}

// A null optional key reads as an absent value, not as a broken file.
TEST_F(UploadFiles, NullIdsReadAsAbsent)
{
    writeText(UploadLedger::ledgerPath(recording()),
              R"({"recordingFilename":"a.mp4","phase":"feeds","compositeTovrikId":"up_1","compositeHashedId":null,
                  "feeds":[{"source":"screen","tovrikId":null},{"source":"mic","tovrikId":"f-2"}],"linked":false,
                  "partialUpload":null})");
    const auto ledger = UploadLedger::read(recording());
    // Fatal, since the optional is dereferenced below.
    ASSERT_TRUE(ledger);
    EXPECT_EQ(ledger->compositeTovrikId, QStringLiteral("up_1"));
    EXPECT_FALSE(ledger->compositeHashedId);
    ASSERT_EQ(ledger->feeds.size(), 2u);
    EXPECT_FALSE(ledger->feeds[0].tovrikId);
    EXPECT_EQ(ledger->feeds[1].tovrikId, QStringLiteral("f-2"));
    EXPECT_FALSE(ledger->partialUpload);
}

TEST_F(UploadFiles, BadOrForeignFilesReadAsAbsent)
{
    // The cases below are mostly this text with one thing replaced. Proving first that it parses
    // shows that such a case is refused for its own change and not for a mistake in the base.
    const QString ok = R"({"recordingFilename":"a.mp4","phase":"link","feeds":[{"source":"camera","tovrikId":"c1"}],"linked":false})";
    ASSERT_TRUE(UploadLedger::fromJson(nlohmann::json::parse(ok.toStdString())));
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"truncated", ok.toUtf8().left(40)},
        {"empty object", "{}"},
        {"array", "[]"},
        {"unknown phase", QString(ok).replace(QStringLiteral("\"link\""), QStringLiteral("\"uploading\"")).toUtf8()},
        {"source names a path", QString(ok).replace(QStringLiteral("camera"), QStringLiteral("../x")).toUtf8()},
        {"id with a slash", QString(ok).replace(QStringLiteral("\"c1\""), QStringLiteral("\"../../v1\"")).toUtf8()},
        {"linked as text", QString(ok).replace(QStringLiteral("false"), QStringLiteral("\"no\"")).toUtf8()},
        {"empty file", ""},
    };
    for (const auto& c : cases) {
        writeText(UploadLedger::ledgerPath(recording()), c.bytes);
        EXPECT_FALSE(UploadLedger::read(recording())) << c.name;
    }

    // An id with a slash, an id that is a number, a value that isn't an object, and text cut
    // short.
    for (const QByteArray& media : {QByteArray(R"({"hashedId":"a/b"})"), QByteArray(R"({"hashedId":7})"), QByteArray("[]"), QByteArray("{")}) {
        writeText(RemoteMediaStore::path(recording()), media);
        EXPECT_FALSE(RemoteMediaStore::load(recording())) << media.constData();
    }
    // The name has the wrong type in the first, and its key is missing in the second.
    for (const QByteArray& name : {QByteArray(R"({"name":3})"), QByteArray(R"({"title":"x"})")}) {
        writeText(RecordingNameStore::path(recording()), name);
        EXPECT_FALSE(RecordingNameStore::load(recording())) << name.constData();
    }
}

TEST_F(UploadFiles, MediaAndNameFilesAreOneKeyObjects)
{
    RemoteMediaStore::save(QStringLiteral("old"), recording());
    // The second save has to replace the first, leaving one key with the newer id.
    RemoteMediaStore::save(QStringLiteral("h_1"), recording());
    EXPECT_EQ(nlohmann::json::parse(readText(RemoteMediaStore::path(recording())).toStdString()), (nlohmann::json{{"hashedId", "h_1"}}));
    EXPECT_EQ(RemoteMediaStore::load(recording()), QStringLiteral("h_1"));
    // An empty name is a stored value and differs from having no name file, which would read as
    // absent.
    RecordingNameStore::save(QString(), recording());
    EXPECT_EQ(RecordingNameStore::load(recording()), QString());
}

TEST_F(UploadFiles, JournalAddsOnceRemovesEveryCopyAndReadsForeignContentAsEmpty)
{
    const QString journal = dir.filePath(QStringLiteral("journal.json"));
    RemoteDeletionJournal::add(QStringLiteral("a"), journal);
    RemoteDeletionJournal::add(QStringLiteral("b"), journal);
    const QByteArray before = readText(journal);
    // Adding an id that is already listed leaves the file byte for byte the same, and so does an
    // id that looks like a path.
    RemoteDeletionJournal::add(QStringLiteral("a"), journal);
    EXPECT_EQ(readText(journal), before);
    RemoteDeletionJournal::add(QStringLiteral("../etc"), journal);
    EXPECT_EQ(readText(journal), before);

    // Written by hand, because add() refuses a second copy. One remove() has to clear both.
    writeText(journal, R"(["a","b","a"])");
    RemoteDeletionJournal::remove(QStringLiteral("a"), journal);
    EXPECT_EQ(RemoteDeletionJournal::load(journal), std::vector<QString>{QStringLiteral("b")});

    // One bad entry voids the whole list: in ["a",2] the valid "a" is not returned either.
    for (const QByteArray& foreign : {QByteArray(R"({"a":1})"), QByteArray(R"(["a",2])"), QByteArray(R"(["a b"])"), QByteArray("[")}) {
        writeText(journal, foreign);
        EXPECT_TRUE(RemoteDeletionJournal::load(journal).empty()) << foreign.constData();
    }
}
