/*
 * Checks the on-disk queue that holds telemetry events whose sending failed. The queue functions
 * are static and take the file path and usually the current time as arguments, so the tests work
 * on temporary files and fixed instants. Entries go in through append, are read with load or
 * pending, and leave through settle once a flush has ended. Between those two steps the file stays
 * on disk, so events added during a flush must survive it.
 */
#include "telemetry/TelemetryRetryQueue.h"

#include "QtPrinters.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace orvel;
using nlohmann::json;

namespace {

// Declare dir before path: members are initialised in declaration order and path is built from
// dir. The directory goes with the object, so each QueueFile starts with no queue file.
struct QueueFile {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("pending-telemetry.json"));
};

// Events differ only in eid, so comparing whole parameter maps tells which entry survived.
TelemetryParameters event(int n)
{
    return {{QStringLiteral("eid"), QStringLiteral("e%1").arg(n)}, {QStringLiteral("se_ca"), QStringLiteral("c")}};
}

const QDateTime now = QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC);

} // namespace

TEST(TelemetryRetryQueue, FileLivesInApplicationSupport)
{
    EXPECT_TRUE(TelemetryRetryQueue::fileURL().endsWith(QStringLiteral("/pending-telemetry.json")));
}

TEST(TelemetryRetryQueue, AppendCreatesAOneElementArrayInTheDocumentedForm)
{
    QueueFile f;
    // One day after 2001-01-01 00:00 UTC, hence the 86400.0 below: queuedAt is stored in seconds
    // from that date, not from the Unix epoch, which would give 978393600.
    const QDateTime queued(QDate(2001, 1, 2), QTime(0, 0), Qt::UTC);
    TelemetryRetryQueue::append({event(1)}, queued, f.path);
    const json doc = json::parse(test::readFile(f.path).toStdString());
    ASSERT_TRUE(doc.is_array());
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_EQ(doc[0]["queuedAt"], 86400.0);
    EXPECT_EQ(doc[0]["parameters"], (json{{"eid", "e1"}, {"se_ca", "c"}}));
    const auto loaded = TelemetryRetryQueue::load(f.path);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].queuedAt, queued);
    EXPECT_EQ(loaded[0].parameters, event(1));
}

TEST(TelemetryRetryQueue, CapKeepsTheTwoHundredNewest)
{
    QueueFile f;
    std::vector<TelemetryParameters> first;
    // 199 older entries plus 3 newer make 202, two over the cap of 200. Events 0 and 1 fall off
    // the front, so event 2 comes first and 1002 last.
    for (int i = 0; i < 199; ++i)
        first.push_back(event(i));
    TelemetryRetryQueue::append(first, now.addSecs(-10), f.path);
    TelemetryRetryQueue::append({event(1000), event(1001), event(1002)}, now, f.path);
    const auto entries = TelemetryRetryQueue::load(f.path);
    ASSERT_EQ(entries.size(), 200u);
    EXPECT_EQ(entries.front().parameters, event(2));
    EXPECT_EQ(entries.back().parameters, event(1002));
}

TEST(TelemetryRetryQueue, PruneAgesAndCap)
{
    using Entry = TelemetryRetryQueue::Entry;
    // Seven days are 604,800 seconds. An entry of exactly that age stays, one second more drops
    // it, and a time ahead of now does not count as old.
    const std::vector<Entry> entries = {
        {event(1), now.addSecs(-604'801)},
        {event(2), now.addSecs(-604'800)},
        {event(3), now.addSecs(3600)},  // in the future
    };
    const auto kept = TelemetryRetryQueue::prune(entries, now);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].parameters, event(2));
    EXPECT_EQ(kept[1].parameters, event(3));

    // A full queue of 200 is not over the cap. The entries are all equal, so this also shows that
    // prune does not merge duplicates.
    std::vector<Entry> exactly(200, Entry{event(0), now});
    EXPECT_EQ(TelemetryRetryQueue::prune(exactly, now).size(), 200u);
}

TEST(TelemetryRetryQueue, EmptyAppendTouchesNothing)
{
    QueueFile f;
    TelemetryRetryQueue::append({}, now, f.path);
    EXPECT_FALSE(QFile::exists(f.path));
    // Even content that is not a queue must stay byte for byte when there is nothing to add.
    test::writeFile(f.path, "not json at all");
    TelemetryRetryQueue::append({}, now, f.path);
    EXPECT_EQ(test::readFile(f.path), "not json at all");
}

TEST(TelemetryRetryQueue, MalformedFilesLoadEmptyAndAreReplaced)
{
    // In turn: no JSON, an object instead of an array, a parameter that is not a string, a missing
    // queuedAt, and a queuedAt given as text.
    for (const char* text : {"not json", "{\"a\":1}", "[{\"parameters\":{\"a\":1},\"queuedAt\":3}]",
                             "[{\"parameters\":{\"a\":\"x\"}}]", "[{\"parameters\":{\"a\":\"x\"},\"queuedAt\":\"3\"}]"}) {
        SCOPED_TRACE(text);
        QueueFile f;
        test::writeFile(f.path, text);
        EXPECT_TRUE(TelemetryRetryQueue::load(f.path).empty());
        EXPECT_TRUE(TelemetryRetryQueue::pending(f.path, now).empty());
        TelemetryRetryQueue::append({event(7)}, now, f.path);
        ASSERT_EQ(TelemetryRetryQueue::load(f.path).size(), 1u);
    }
    QueueFile absent;
    EXPECT_TRUE(TelemetryRetryQueue::load(absent.path).empty());
}

TEST(TelemetryRetryQueue, SettleRemovesFlushedEntriesAndKeepsNewcomers)
{
    QueueFile f;
    TelemetryRetryQueue::append({event(1), event(2), event(3)}, now.addSecs(-100), f.path);
    const auto flushed = TelemetryRetryQueue::pending(f.path, now);
    ASSERT_EQ(flushed.size(), 3u);
    EXPECT_TRUE(QFile::exists(f.path)) << "reading the queue must not delete it before sending";

    // An event fails while the flush is running.
    TelemetryRetryQueue::append({event(9)}, now.addSecs(1), f.path);
    // The changed stm makes this map differ from the flushed one, as after a real resend. Settle
    // takes out the three flushed entries and adds this one behind event 9, with the settle time
    // as its new queuedAt.
    auto failedAgain = event(2);
    failedAgain[QStringLiteral("stm")] = QStringLiteral("123");
    TelemetryRetryQueue::settle(flushed, {failedAgain}, now.addSecs(2), f.path);

    const auto left = TelemetryRetryQueue::load(f.path);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].parameters, event(9));
    EXPECT_EQ(left[1].parameters, failedAgain);
    EXPECT_EQ(left[1].queuedAt, now.addSecs(2));

    // With no failures the last entries go, and the file is removed rather than left as an empty
    // array.
    TelemetryRetryQueue::settle(TelemetryRetryQueue::pending(f.path, now), {}, now, f.path);
    EXPECT_FALSE(QFile::exists(f.path));
    TelemetryRetryQueue::settle({}, {}, now, f.path);  // absent file: nothing to do, no failure
    EXPECT_FALSE(QFile::exists(f.path));
}

TEST(TelemetryRetryQueue, AShortWriteKeepsTheQueueAsItWas)
{
    QueueFile f;
    std::vector<TelemetryParameters> first;
    for (int i = 0; i < 50; ++i)
        first.push_back(event(i));
    TelemetryRetryQueue::append(first, now, f.path);
    const QByteArray before = test::readFile(f.path);

    // The rewrite with one more entry cannot fit under the file size limit: it fails part-way.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit original{};
    getrlimit(RLIMIT_FSIZE, &original);
    rlimit limit = original;
    // Half the present size is too small for a full rewrite. With SIGXFSZ ignored, the write
    // returns an error instead of ending the process. Only the soft limit is lowered, so it can be
    // raised again afterwards.
    limit.rlim_cur = rlim_t(before.size() / 2);
    setrlimit(RLIMIT_FSIZE, &limit);
    TelemetryRetryQueue::append({event(1000)}, now, f.path);
    // The limit holds for the whole process, so it is put back before any check runs.
    setrlimit(RLIMIT_FSIZE, &original);

    EXPECT_EQ(test::readFile(f.path), before);
    EXPECT_EQ(TelemetryRetryQueue::load(f.path).size(), 50u);
}
