/*
 * Checks how StorageManager measures a recordings folder, turns the figures into a verdict, and
 * chooses and remembers the folder. The measuring tests lay out real files with exact sizes and
 * compare byte totals, while the verdict table feeds plain numbers to evaluateWarning. The manager
 * tests swap in their own settings, clock and measuring functions, so figures in GB can be given
 * without such files existing. Refreshes are asynchronous: a test starts one, waits for its
 * completion callback and only then reads the figures. The last tests put the real settings store
 * underneath, to see that values pass through it in both directions.
 */
#include "core/SettingsManager.h"
#include "platform/UserDefaults.h"
#include "library/RecordingsManager.h"
#include "library/StorageManager.h"
#include "telemetry/ProductionLog.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace orvel;

namespace {

// Decimal gigabytes, the unit the manager's GB figures use: 16 * GB must read back as 16.0. The
// 64-bit type matters, since 5 * GB does not fit in 32 bits.
constexpr int64_t GB = 1'000'000'000;

// A fresh folder per test.
QString freshDir(const QString& name)
{
    // The random suffix keeps a repeated name, or a second run over the same scratch folder, from
    // finding earlier files that would be added to the measured totals.
    const QString dir = test::scratchDir() + QStringLiteral("/storage/") + name + QLatin1Char('-')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    QDir().mkpath(dir);
    return dir;
}

// Files of an exact size without using the disk (sparse).
void sparseFile(const QString& path, int64_t size)
{
    // A failed assertion returns from this helper alone; the calling test goes on with the failure
    // recorded. The same holds for refreshAndWait, and both return void because ASSERT macros
    // require it.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(size));
}

// In-memory settings for the manager. The accessors capture this object's address, so it must stay
// in place and outlive any manager built from them. Values are read at call time, so a test can
// change a field directly and later reads see it.
struct FakeSettings {
    std::optional<QString> custom;
    double threshold = 20;
    double low = 5;
    StorageSettings accessors()
    {
        StorageSettings s;
        s.customRecordingsDirectory = [this] { return custom; };
        s.setCustomRecordingsDirectory = [this](const std::optional<QString>& p) { custom = p; };
        s.storageWarningThresholdGB = [this] { return threshold; };
        s.lowDiskSpaceWarningGB = [this] { return low; };
        return s;
    }
};

// Starts a refresh and waits for its completion. The callback has to come even when force is false
// and the cached figures are still fresh, otherwise the wait would run out after 20 seconds.
void refreshAndWait(StorageManager& manager, bool force)
{
    bool done = false;
    manager.refresh(force, [&] { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { return done; }, std::chrono::seconds(20)));
}

// The media record decides the uploaded share for the recording as a whole: 2 GB plus a 0.5 GB
// feed gives 2.5 GB used and 0 uploaded, and once a hashedId is present the feed counts as
// uploaded too, so both figures are 2.5 GB.
TEST(StorageUsage, CountsARecordingWithItsFeedsAndTheUploadedShare)
{
    const QString dir = freshDir(QStringLiteral("usage"));
    const QString rec = dir + QStringLiteral("/Tavimo_Recording_a.mp4");
    sparseFile(rec, 2 * GB);
    sparseFile(RecordingsManager::companionFileURL(rec, QStringLiteral("screen.mp4")), GB / 2);
    EXPECT_EQ(StorageManager::measureUsage(dir), (StorageManager::Usage{GB * 5 / 2, 0}));

    // The media record itself is not a recording file and counts nowhere.
    test::writeFile(RecordingsManager::companionFileURL(rec, QStringLiteral("media.json")),
                    R"({"hashedId":"abc123","other":1})");
    EXPECT_EQ(StorageManager::measureUsage(dir), (StorageManager::Usage{GB * 5 / 2, GB * 5 / 2}));
}

// The sizes are chosen so that a wrong total points to its cause: being off by 100 means a feed,
// by 20000 the unknown suffix, and by gigabytes a file that should have been left out. The
// expected sum is 1000 + 500 + 20000 = 21500.
TEST(StorageUsage, WhatCountsAndWhatDoesNot)
{
    const QString dir = freshDir(QStringLiteral("rules"));
    const QString rec = dir + QStringLiteral("/Orvel_Recording_b.mp4");
    sparseFile(rec, 1000);
    // Every listed feed belongs to its recording.
    for (const char* feed : {"screen.mp4", "screen-source.mp4", "camera.mp4", "camera-source.mp4", "raw.mp4"})
        sparseFile(RecordingsManager::companionFileURL(rec, QString::fromLatin1(feed)), 100);
    // Companions that are not MPEG-4 files count nowhere: audio, event log, cursor glyph.
    for (const char* other : {"mic.m4a", "system.m4a", "events.json", "cursor-glyph.png", "mov"})
        sparseFile(RecordingsManager::companionFileURL(rec, QString::fromLatin1(other)), 3 * GB);
    // An unknown MPEG-4 suffix is a recording of its own name.
    sparseFile(dir + QStringLiteral("/Tavimo_Recording_c.extra.mp4"), 20000);
    // Not ours: other prefixes, subfolders, hidden files, other extensions.
    sparseFile(dir + QStringLiteral("/Other_Recording_d.mp4"), 5 * GB);
    QDir().mkpath(dir + QStringLiteral("/sub"));
    sparseFile(dir + QStringLiteral("/sub/Tavimo_Recording_e.mp4"), 5 * GB);
    sparseFile(dir + QStringLiteral("/.Tavimo_Recording_f.mp4"), 5 * GB);
    sparseFile(dir + QStringLiteral("/Tavimo_Recording_g.txt"), 5 * GB);
    // The extension is matched by case, so an upper-case one is not a recording.
    sparseFile(dir + QStringLiteral("/Tavimo_Recording_h.MP4"), 5 * GB);

    EXPECT_EQ(StorageManager::measureUsage(dir).totalBytes, 1000 + 5 * 100 + 20000);
    // A folder that does not exist measures as zero, just like an empty one, rather than as an
    // error.
    EXPECT_EQ(StorageManager::measureUsage(dir + QStringLiteral("/missing")), (StorageManager::Usage{0, 0}));
    EXPECT_EQ(StorageManager::measureUsage(freshDir(QStringLiteral("empty"))), (StorageManager::Usage{0, 0}));
}

// Usage is space on disk, not a sum over names. Two feeds that are hard links to one 300-byte file
// add 300 once, so the total is 1300 and not 1600, and the uploaded share follows the same rule.
TEST(StorageUsage, AFileWithTwoNamesCountsOnce)
{
    const QString dir = freshDir(QStringLiteral("links"));
    const QString rec = dir + QStringLiteral("/Tavimo_Recording_l.mp4");
    sparseFile(rec, 1000);
    const QString feed = RecordingsManager::companionFileURL(rec, QStringLiteral("screen.mp4"));
    sparseFile(feed, 300);
    ASSERT_EQ(::link(QFile::encodeName(feed).constData(),
                     QFile::encodeName(RecordingsManager::companionFileURL(rec, QStringLiteral("raw.mp4"))).constData()),
              0);
    test::writeFile(RecordingsManager::companionFileURL(rec, QStringLiteral("media.json")), R"({"hashedId":"h"})");
    EXPECT_EQ(StorageManager::measureUsage(dir), (StorageManager::Usage{1300, 1300}));
}

// A recording counts as uploaded only if its record parses and hashedId is a string; broken JSON
// and a numeric id both leave it as not uploaded. Five files of 1000 bytes give 5000 in total, and
// 2000 of that is uploaded: the good recording and its camera feed.
TEST(StorageUsage, UndecodableMediaRecordMeansNotUploaded)
{
    const QString dir = freshDir(QStringLiteral("records"));
    const QString good = dir + QStringLiteral("/Tavimo_Recording_good.mp4");
    const QString bad = dir + QStringLiteral("/Tavimo_Recording_bad.mp4");
    const QString wrongKind = dir + QStringLiteral("/Tavimo_Recording_kind.mp4");
    for (const QString& r : {good, bad, wrongKind})
        sparseFile(r, 1000);
    sparseFile(dir + QStringLiteral("/Tavimo_Recording_good.camera.mp4"), 1000);
    // Not one of the feeds: a recording of its own name, without a record of its own.
    sparseFile(dir + QStringLiteral("/Tavimo_Recording_good.progressive.mp4"), 1000);
    test::writeFile(RecordingsManager::companionFileURL(good, QStringLiteral("media.json")), R"({"hashedId":"h"})");
    test::writeFile(RecordingsManager::companionFileURL(bad, QStringLiteral("media.json")), "{not json");
    test::writeFile(RecordingsManager::companionFileURL(wrongKind, QStringLiteral("media.json")), R"({"hashedId":5})");

    // The list holds the recording itself, without its camera feed and without the progressive
    // file, whose name merely begins like the good one's.
    EXPECT_EQ(StorageManager::uploadedRecordingURLs(dir), QStringList{good});
    EXPECT_EQ(StorageManager::measureUsage(dir), (StorageManager::Usage{5000, 2000}));
}

// One row of the verdict table. The four numbers are in GB, and when measured is false the
// available figure carries no meaning.
struct WarningCase {
    bool measured;
    double available;
    double usage;
    double threshold;
    double low;
    StorageCheck expected;
    const char* message;  // of the warning, when there is one
};

class StorageWarningTable : public ::testing::TestWithParam<WarningCase> {};

TEST_P(StorageWarningTable, Verdict)
{
    const WarningCase& c = GetParam();
    const StorageCheck check = StorageManager::evaluateWarning(c.measured, c.available, c.usage, c.threshold, c.low);
    EXPECT_EQ(check, c.expected);
    // A row gives a message only where it expects a warning, because check.warning is dereferenced
    // here. A null message leaves the wording unchecked.
    if (c.message) {
        EXPECT_EQ(check.warning->message(), QString::fromUtf8(c.message));
    }
}

// The rows sit on the edges of each rule. Usage warns from the limit itself (20 of 20). Free space
// warns below the low mark, so 5.0 is fine and 4.99 is not, and blocks below 1 GB, so 1.0 still
// only warns. Messages round to one decimal, which is why the blocked 0.99 case also reads "1.0 GB
// left".
INSTANTIATE_TEST_SUITE_P(
    Thresholds, StorageWarningTable,
    ::testing::Values(
        WarningCase{true, 100, 16, 20, 5, StorageCheck::ok(), nullptr},
        WarningCase{true, 100, 20, 20, 5, StorageCheck::warn(StorageWarning::approachingLimit(20, 20)),
                    "Your recordings are using 20.0 GB of your 20 GB storage limit."},
        WarningCase{true, 1.0, 0, 20, 5, StorageCheck::warn(StorageWarning::lowDiskSpace(1.0)),
                    "You're running low on disk space (1.0 GB left). Recording might stop if you run out."},
        WarningCase{true, 0.99, 0, 20, 5, StorageCheck::blocked(StorageWarning::criticalDiskSpace(0.99)),
                    "There's not enough disk space to start recording (1.0 GB left). Try deleting some files or "
                    "changing your storage limit in Settings."},
        WarningCase{true, 5.0, 0, 20, 5, StorageCheck::ok(), nullptr},
        WarningCase{true, 4.99, 0, 20, 5, StorageCheck::warn(StorageWarning::lowDiskSpace(4.99)), nullptr},
        // Low space outranks usage over the limit.
        WarningCase{true, 3, 30, 20, 5, StorageCheck::warn(StorageWarning::lowDiskSpace(3)), nullptr},
        // Before the first measurement no free-space warning is possible.
        WarningCase{false, 0, 0, 20, 5, StorageCheck::ok(), nullptr},
        WarningCase{false, 0, 25, 20, 5, StorageCheck::warn(StorageWarning::approachingLimit(25, 20)), nullptr}));

// Gives each test an empty movies folder and its own settings. As fixture members, the settings
// outlive the managers that the test bodies create as locals.
class StorageManagerTest : public ::testing::Test {
protected:
    void SetUp() override { movies = freshDir(QStringLiteral("movies")); }
    QString movies;
    FakeSettings settings;
};

TEST_F(StorageManagerTest, RefreshFiguresAndMeasurementCache)
{
    StorageManager manager(settings.accessors(), movies);
    QDateTime now = QDateTime::currentDateTimeUtc();
    // The clock reads the local variable by reference, so assigning to now moves the manager's
    // time without waiting.
    manager.setClock([&] { return now; });
    // Atomic because the measuring functions run away from the test's thread.
    std::atomic<int> measurements{0};
    manager.setMeasurers([&](const QString&) { ++measurements; return StorageManager::Usage{16 * GB, 4 * GB}; },
                         [](const QString&) { return std::optional<int64_t>(3 * GB); });
    refreshAndWait(manager, true);
    EXPECT_DOUBLE_EQ(manager.currentUsageGB(), 16.0);
    EXPECT_DOUBLE_EQ(manager.uploadedUsageGB(), 4.0);
    EXPECT_DOUBLE_EQ(manager.availableDiskSpaceGB(), 3.0);
    EXPECT_TRUE(manager.hasMeasuredDiskSpace());
    EXPECT_TRUE(manager.isLowDiskSpace());
    // This flag is already set at 16 of 20 GB, while the approachingLimit verdict needs the full
    // limit. The verdict below therefore comes from the 3 GB of free space, which is under the 5
    // GB mark.
    EXPECT_TRUE(manager.isApproachingLimit()) << "80 % of the limit";
    EXPECT_EQ(manager.currentWarning(), StorageCheck::warn(StorageWarning::lowDiskSpace(3.0)));

    const int before = measurements;
    now = now.addSecs(29);
    refreshAndWait(manager, false);
    EXPECT_EQ(measurements, before) << "within 30 s nothing is measured";
    // Exactly 30 seconds after the last real measurement the cache has expired. The refresh at 29
    // seconds, answered from the cache, must not have restarted that period, or nothing would be
    // measured here.
    now = now.addSecs(1);
    refreshAndWait(manager, false);
    EXPECT_EQ(measurements, before + 1);
    // Forcing measures again even though the cached figures are of the same instant.
    refreshAndWait(manager, true);
    EXPECT_EQ(measurements, before + 2);

    // An unmeasurable free space keeps the last figures.
    manager.setMeasurers([](const QString&) { return StorageManager::Usage{}; },
                         [](const QString&) { return std::optional<int64_t>(); });
    refreshAndWait(manager, true);
    EXPECT_DOUBLE_EQ(manager.availableDiskSpaceGB(), 3.0);
    // Only free space is held over. The usage did measure, as zero, and replaces the 16 GB.
    EXPECT_FALSE(manager.isApproachingLimit());
}

// Holds the first measurement inside its function while a second refresh starts and finishes, then
// lets the first one end. This works only because measurements run off the calling thread and one
// can start while another is blocked.
TEST_F(StorageManagerTest, NewestRefreshWinsWhenAnOlderOneFinishesLast)
{
    StorageManager manager(settings.accessors(), movies);

    std::mutex m;
    std::condition_variable cv;
    bool releaseFirst = false;
    std::atomic<int> call{0};
    manager.setMeasurers(
        [&](const QString&) {
            // The first caller waits here until released and then returns 1 GB; later callers
            // return 7 GB at once, so the final figure tells which result was kept.
            if (++call == 1) {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return releaseFirst; });
                return StorageManager::Usage{1 * GB, 0};  // stale
            }
            return StorageManager::Usage{7 * GB, 0};
        },
        [](const QString&) { return std::optional<int64_t>(100 * GB); });

    bool firstDone = false, secondDone = false;
    manager.refresh(true, [&] { firstDone = true; });
    // The second refresh may start only once the first is inside the measuring function. Otherwise
    // the second could be counted as call 1 and be the one held back.
    ASSERT_TRUE(test::waitUntil([&] { return call.load() == 1; }));
    manager.refresh(true, [&] { secondDone = true; });
    ASSERT_TRUE(test::waitUntil([&] { return secondDone; }, std::chrono::seconds(20)));
    EXPECT_DOUBLE_EQ(manager.currentUsageGB(), 7.0);
    {
        std::lock_guard lock(m);
        releaseFirst = true;
    }
    cv.notify_all();
    // The outdated refresh still reports completion, although its result is dropped. A caller
    // waiting on it is not left hanging.
    ASSERT_TRUE(test::waitUntil([&] { return firstDone; }, std::chrono::seconds(20)));
    EXPECT_DOUBLE_EQ(manager.currentUsageGB(), 7.0) << "the older measurement must not overwrite the newer";
}

// Follows the usage record through three managers: the first writes it, the second starts from it,
// and the third uses another folder and must ignore it.
TEST_F(StorageManagerTest, ConstructionMeasuresNothingAndTheLastUsageIsKeptAcrossRuns)
{
    const QString record = freshDir(QStringLiteral("record")) + QStringLiteral("/storage-usage.json");
    std::atomic<int> usageMeasurements{0};
    // Installs fixed usage of 21 GB with a chosen free space. The free space is captured by value
    // because the stored function outlives this call, while the counter is shared by reference
    // across managers.
    auto measurers = [&](StorageManager& manager, int64_t freeBytes) {
        manager.setMeasurers([&](const QString&) { ++usageMeasurements; return StorageManager::Usage{21 * GB, 2 * GB}; },
                             [freeBytes](const QString&) { return std::optional<int64_t>(freeBytes); });
    };
    {
        StorageManager manager(settings.accessors(), movies);
        manager.setUsageRecordPath(record);
        measurers(manager, 100 * GB);
        // A launch looks at none of the recordings: nothing is measured until someone asks.
        test::processEvents(std::chrono::milliseconds(200));
        EXPECT_FALSE(manager.hasMeasuredDiskSpace());
        EXPECT_EQ(usageMeasurements, 0);
        refreshAndWait(manager, true);
        EXPECT_DOUBLE_EQ(manager.availableDiskSpaceGB(), 100.0);
        EXPECT_DOUBLE_EQ(manager.currentUsageGB(), 21.0);
        EXPECT_EQ(manager.currentWarning(), StorageCheck::warn(StorageWarning::approachingLimit(21, 20)));
    }
    // The next run starts from the figures the last measurement left, before its own measurement.
    StorageManager next(settings.accessors(), movies);
    next.setUsageRecordPath(record);
    measurers(next, GB / 2);
    // Read before any refresh, so these figures can only come from the record file.
    EXPECT_DOUBLE_EQ(next.currentUsageGB(), 21.0);
    EXPECT_DOUBLE_EQ(next.uploadedUsageGB(), 2.0);
    refreshAndWait(next, true);
    // One usage measurement per forced refresh, one in each run; loading the record added none.
    EXPECT_EQ(usageMeasurements, 2);
    EXPECT_EQ(next.currentWarning(), StorageCheck::blocked(StorageWarning::criticalDiskSpace(0.5)));
    // The free space alone is measured again without listing the folder.
    measurers(next, 100 * GB);
    bool done = false;
    next.refreshFreeSpace([&] { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_EQ(usageMeasurements, 2);
    // With 100 GB free the block is lifted, and the kept 21 GB of usage decides the verdict
    // against the 20 GB limit.
    EXPECT_EQ(next.currentWarning(), StorageCheck::warn(StorageWarning::approachingLimit(21, 20)));

    // Figures of another folder say nothing about the one in use.
    const QString custom = freshDir(QStringLiteral("other"));
    // Set before construction, so that this manager's folder differs from the one the record was
    // written for.
    settings.custom = custom;
    StorageManager elsewhere(settings.accessors(), movies);
    elsewhere.setUsageRecordPath(record);
    EXPECT_DOUBLE_EQ(elsewhere.currentUsageGB(), 0.0);
}

// Setting a folder returns an error or, on success, nullopt. The choice lives in the settings,
// which is why they are checked beside the manager's own answer.
TEST_F(StorageManagerTest, FoldersDefaultCustomVanishedAndReset)
{
    StorageManager manager(settings.accessors(), movies);
    const QString def = movies + QStringLiteral("/Tavimo Recordings");
    EXPECT_EQ(manager.recordingsDirectory(), def);
    EXPECT_TRUE(QFileInfo(def).isDir());
    EXPECT_FALSE(manager.hasCustomRecordingsDirectory());

    const QString custom = freshDir(QStringLiteral("custom"));
    EXPECT_EQ(manager.setCustomRecordingsDirectory(custom + QStringLiteral("/nope")),
              StorageManager::FolderError::notAFolder);
    EXPECT_FALSE(settings.custom.has_value()) << "a refused folder leaves the setting alone";
    EXPECT_EQ(manager.setCustomRecordingsDirectory(custom), std::nullopt);
    EXPECT_EQ(settings.custom, custom);
    EXPECT_TRUE(manager.hasCustomRecordingsDirectory());
    EXPECT_EQ(manager.recordingsDirectory(), custom);

    // The folder goes away: it is made again where it was, and the choice stays.
    ASSERT_TRUE(QDir(custom).removeRecursively());
    EXPECT_EQ(manager.recordingsDirectory(), custom);
    EXPECT_TRUE(QFileInfo(custom).isDir());
    EXPECT_EQ(settings.custom, custom);

    manager.resetToDefaultDirectory();
    // Resetting clears the stored choice instead of storing the default path.
    EXPECT_FALSE(settings.custom.has_value());
    EXPECT_EQ(manager.recordingsDirectory(), def);
}

// The move happens during construction, as no other call is made in either block. Each block
// stands for one launch. In the second the current folder already exists, so the old one stays as
// it is and its file is not merged in.
TEST_F(StorageManagerTest, LegacyFolderMovesOnlyWhenTheCurrentOneIsMissing)
{
    const QString legacy = movies + QStringLiteral("/Orvel Recordings");
    const QString current = movies + QStringLiteral("/Tavimo Recordings");
    test::writeFile(legacy + QStringLiteral("/Orvel_Recording_old.mp4"), "old");
    {
        StorageManager manager(settings.accessors(), movies);
        EXPECT_FALSE(QFileInfo::exists(legacy));
        EXPECT_TRUE(QFileInfo::exists(current + QStringLiteral("/Orvel_Recording_old.mp4")));
    }
    test::writeFile(legacy + QStringLiteral("/Orvel_Recording_second.mp4"), "second");
    {
        StorageManager manager(settings.accessors(), movies);
        EXPECT_TRUE(QFileInfo::exists(legacy + QStringLiteral("/Orvel_Recording_second.mp4")));
        EXPECT_FALSE(QFileInfo::exists(current + QStringLiteral("/Orvel_Recording_second.mp4")));
    }
}

} // namespace

namespace {

// Defaults, settings and manager are declared in order of dependence, so they are destroyed in
// reverse and none outlives what it reads from.
TEST(StorageManagerSettings, ReadsAndWritesTheSettingsStore)
{
    UserDefaults defaults(test::scratchDir() + QStringLiteral("/storage-settings/defaults.json"));
    defaults.setNumber("storageWarningThresholdGB", 50);
    SettingsManager settings(defaults);
    const QString movies = freshDir(QStringLiteral("movies-settings"));
    StorageManager manager(StorageSettings::fromSettingsManager(settings), movies);
    manager.setMeasurers([](const QString&) { return StorageManager::Usage{45 * GB, 0}; },
                         [](const QString&) { return std::optional<int64_t>(100 * GB); });
    refreshAndWait(manager, true);
    EXPECT_EQ(manager.currentWarning(), StorageCheck::ok()) << "45 GB is below the stored 50 GB limit";
    // 45 of 50 GB is 90 %, past the 80 % at which this flag is known to be set, though still short
    // of a warning.
    EXPECT_TRUE(manager.isApproachingLimit());

    const QString custom = freshDir(QStringLiteral("custom-settings"));
    ASSERT_EQ(manager.setCustomRecordingsDirectory(custom), std::nullopt);
    EXPECT_EQ(settings.customRecordingsDirectory(), custom);
    // Checked in the store as well as through SettingsManager, to show that the choice was written
    // under its key and not just held in memory.
    EXPECT_EQ(defaults.stringValue("customRecordingsDirectory"), custom);
    manager.resetToDefaultDirectory();
    EXPECT_FALSE(settings.customRecordingsDirectory());
}

TEST(StorageManagerSettings, AChosenFolderIsOnlyEverAnAbsolutePath)
{
    const QString movies = freshDir(QStringLiteral("movies-relative"));
    // Relative names would follow the working folder; a number would read as one.
    const QString work = freshDir(QStringLiteral("cwd"));
    // The working folder belongs to the whole process, so it is remembered here and put back at
    // the end for the tests that follow.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work));
    for (const nlohmann::json& stored : {nlohmann::json(42), nlohmann::json("relative/folder"), nlohmann::json("")}) {
        SCOPED_TRACE(stored.dump());
        // These folders exist under the working folder, so a relative value would resolve to a
        // real directory. The refusal must therefore come from the form of the value and not from
        // a missing folder.
        QDir().mkpath(work + QStringLiteral("/relative/folder"));
        QDir().mkpath(work + QStringLiteral("/42"));
        // A new defaults file for each value, so nothing stored in one pass reaches the next.
        UserDefaults defaults(freshDir(QStringLiteral("relative-settings")) + QStringLiteral("/defaults.json"));
        defaults.set("customRecordingsDirectory", stored);
        SettingsManager settings(defaults);
        StorageManager manager(StorageSettings::fromSettingsManager(settings), movies);
        EXPECT_FALSE(manager.hasCustomRecordingsDirectory());
        EXPECT_EQ(manager.recordingsDirectory(), movies + QStringLiteral("/Tavimo Recordings"));
    }
    QDir::setCurrent(before);
}

} // namespace
