/*
 * Checks how timed speech runs become a transcript stored beside a composite, and how that
 * transcript is trimmed and delivered. Runs timed in seconds turn into words in whole
 * milliseconds, and trimming moves those words onto the cut timeline. A fingerprint built from the
 * media id and the trim range then decides whether a delivery is still due. Mapping, trimming and
 * planning are tested on values in memory, while the fixture's test goes through a real file in
 * the scratch directory. The save and payload tests compare exact JSON text, so key order and
 * number formatting count as part of the format.
 */
#include "export/TranscriptDeliveryPlan.h"
#include "export/TranscriptSidecar.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orvel;

namespace {

using Words = std::vector<TranscriptWord>;

// Leaves the schema version, audio source and delivered fingerprint at their defaults; the save
// test relies on these being 1, "mic" and unset.
TranscriptSidecar sample()
{
    TranscriptSidecar s;
    s.provider = "pocketsphinx";
    s.osVersion = "6.1.0";
    s.locale = "en_US";
    s.words = {{"Hello", 0, 480, 0.9}, {"world", 500, 1000, 1}};
    return s;
}

TEST(TranscriptSidecar, RunsBecomeWords)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each run is text, start and end in seconds, and confidence. Times round to the nearest
    // millisecond with halves going up: 0.0124 s gives 12 and 0.0125 s gives 13.
    const std::vector<TranscriptRun> runs = {
        {QStringLiteral("  Hello\n"), 0.0124, 0.0125, 0.8},
        {QStringLiteral("   "), 1, 2, 0.5},                      // spaces only
        {QStringLiteral("timeless"), std::nullopt, std::nullopt, 1},
        {QStringLiteral("backwards"), 3, 2.5, 1},
        {QStringLiteral("nan"), nan, 4, 1},
        {QStringLiteral("same"), 5, 5, std::nullopt},         // zero length is kept, confidence 0
    };
    EXPECT_EQ(TranscriptSidecar::mapRunsToWords(runs), (Words{{"Hello", 12, 13, 0.8}, {"same", 5000, 5000, 0}}));
}

TEST(TranscriptSidecar, TrimmingKeepsOverlapsOnTheTrimmedTimeline)
{
    const Words words = {
        {"before", 0, 1000, 1},      // ends exactly at the start
        {"straddles", 900, 1500, 1}, // begins at 0
        {"inside", 2000, 2500, 0.5},
        {"empty", 3000, 3000, 1},    // no length
        {"over", 4500, 5500, 1},     // cut at the end
        {"after", 5000, 6000, 1},    // starts exactly at the end
    };
    // Words are clamped to the range and then shifted by its start: "straddles" 900-1500 becomes
    // 1000-1500, then 0-500. A zero-length word is dropped here even inside the range, although
    // the mapping from runs keeps it.
    EXPECT_EQ(TranscriptSidecar::trimmedWords(words, 1000, 5000),
              (Words{{"straddles", 0, 500, 1}, {"inside", 1000, 1500, 0.5}, {"over", 3500, 4000, 1}}));
}

TEST(TranscriptSidecar, TrimRangeAndFingerprint)
{
    struct Case {
        const char* events;
        const char* fingerprint;
    };
    // A range counts only when both ends are numbers and the end lies after the start; everything
    // else, unparsable events included, falls back to "full". The bounds are rounded like word
    // times, so 0.0125 s gives 13.
    const Case cases[] = {
        {R"({"trim_start":1.25,"trim_end":10})", "id|1250-10000"},
        {R"({"trim_start":0.0125,"trim_end":1})", "id|13-1000"},
        {R"({"trim_start":2,"trim_end":2})", "id|full"},
        {R"({"trim_start":3,"trim_end":2})", "id|full"},
        {R"({"trim_start":2})", "id|full"},
        {R"({"trim_start":"1","trim_end":2})", "id|full"},
        {R"([1,2])", "id|full"},
        {"not json", "id|full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.events);
        const auto range = TranscriptSidecar::trimRange(QByteArray(c.events));
        EXPECT_EQ(TranscriptDeliveryPlan::fingerprint("id", range), c.fingerprint);
    }
}

TEST(TranscriptSidecar, DeliveryPlan)
{
    using Skip = TranscriptDeliveryPlan::SkipReason;
    // The stored fingerprint stands for an untrimmed delivery of media "id", so only that same
    // pair counts as already delivered.
    TranscriptSidecar delivered = sample();
    delivered.deliveredFingerprint = "id|full";
    const std::pair<int64_t, int64_t> trim{1250, 10000};

    EXPECT_EQ(TranscriptDeliveryPlan::decide(std::nullopt, "id", std::nullopt).skipReason, Skip::noSidecar);
    EXPECT_EQ(TranscriptDeliveryPlan::decide(sample(), std::nullopt, std::nullopt).skipReason, Skip::noRemoteMedia);
    const auto again = TranscriptDeliveryPlan::decide(delivered, "id", std::nullopt);
    EXPECT_FALSE(again.delivers());
    EXPECT_EQ(again.skipReason, Skip::alreadyDelivered);
    // Another trim, or another media, is delivered again.
    EXPECT_EQ(TranscriptDeliveryPlan::decide(delivered, "id", trim).deliverFingerprint, "id|1250-10000");
    EXPECT_EQ(TranscriptDeliveryPlan::decide(delivered, "other", std::nullopt).deliverFingerprint, "other|full");
    EXPECT_EQ(TranscriptDeliveryPlan::decide(sample(), "id", std::nullopt).deliverFingerprint, "id|full");
}

class TranscriptFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test::scratchDir() + QStringLiteral("/export-transcript");
        QDir().mkpath(dir);
        composite = dir + QStringLiteral("/rec.mp4");
        file = dir + QStringLiteral("/rec.transcript.json");
        // The scratch file keeps its name between runs, so a leftover one must not satisfy the
        // reads below.
        QFile::remove(file);
    }
    QString dir, composite, file;
};

TEST_F(TranscriptFileTest, SavesTheFormatAndReadsItBack)
{
    TranscriptSidecar s = sample();
    s.save(composite);
    // The sidecar's path is derived from the composite's: rec.mp4 gives rec.transcript.json. A
    // whole-number confidence is still written as 1.0, and an unset fingerprint leaves its key
    // out.
    EXPECT_EQ(test::readFile(file),
              QByteArray(R"({"schema_version":1,"provider":"pocketsphinx","os_version":"6.1.0","locale":"en_US",)"
                         R"("audio_source":"mic","words":[["Hello",0,480,0.9],["world",500,1000,1.0]]})"));
    EXPECT_EQ(TranscriptSidecar::load(file), s);

    s.deliveredFingerprint = "abc_D-1|full";
    s.save(composite);
    EXPECT_TRUE(test::readFile(file).endsWith(R"(,"delivered_fingerprint":"abc_D-1|full"})"));
    EXPECT_EQ(TranscriptSidecar::load(file), s);

    // A confidence that cannot be written leaves the file as it was.
    const QByteArray before = test::readFile(file);
    TranscriptSidecar bad = sample();
    // JSON has no way to write infinity.
    bad.words[0].confidence = std::numeric_limits<double>::infinity();
    bad.save(composite);
    EXPECT_EQ(test::readFile(file), before);
}

TEST(TranscriptSidecar, FilesThatDoNotDecode)
{
    const char* base = R"({"schema_version":1,"provider":"p","os_version":"1.2.0","locale":"en_US","audio_source":"mic",)";
    // The base ends in a comma, so each rest must supply "words" and the closing brace.
    const auto with = [&](const char* rest) { return QByteArray(base) + rest; };
    // Extra keys, key order and a null fingerprint do not matter.
    const auto ok = TranscriptSidecar::decode(
        R"({"words":[["a",1,2,0.5]],"extra":true,"audio_source":"mic","locale":"x","os_version":"1.0.0","provider":"p","schema_version":9,"delivered_fingerprint":null})");
    ASSERT_TRUE(ok);
    // An unfamiliar schema version is accepted and kept as read, not rejected or reset to 1.
    EXPECT_EQ(ok->schemaVersion, 9);
    EXPECT_FALSE(ok->deliveredFingerprint);

    // Times must be whole numbers, a word needs all four elements, and one malformed word rejects
    // the whole file instead of being skipped.
    const QByteArray bad[] = {
        with(R"("words":[["a",1.5,2,1]]})"),
        with(R"("words":[["a",1,"2",1]]})"),
        with(R"("words":[[7,1,2,1]]})"),
        with(R"("words":[["a",1,2]]})"),
        with(R"("words":{}})"),
        with(R"("words":[],"delivered_fingerprint":5})"),
        QByteArray(R"({"schema_version":1,"words":[]})"),
        QByteArray("[]"),
        QByteArray("{"),
    };
    for (const QByteArray& b : bad) {
        SCOPED_TRACE(b.toStdString());
        EXPECT_FALSE(TranscriptSidecar::decode(b));
    }
    EXPECT_FALSE(TranscriptSidecar::load(QStringLiteral("/nonexistent/rec.transcript.json")));
}

TEST(TranscriptSidecar, DeliveryPayloadCarriesTheGivenWordsOnly)
{
    TranscriptSidecar s = sample();
    s.deliveredFingerprint = "id|full";
    // The passed words replace the sidecar's own, so a trimmed list can be sent while the stored
    // one stays complete. The delivered fingerprint is local bookkeeping and stays out of the
    // payload.
    const auto payload = TranscriptSidecar::deliveryPayload("id", s, {{"world", 0, 500, 1}});
    EXPECT_EQ(payload.dump(),
              R"({"composite_media_hashed_id":"id","transcript":{"schema_version":1,"provider":"pocketsphinx",)"
              R"("os_version":"6.1.0","locale":"en_US","audio_source":"mic","words":[["world",0,500,1.0]]}})");
}

} // namespace
