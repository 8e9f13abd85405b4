// The transcription of a finished recording: the plan's precedence, the attempt with and without
// an engine, the transcript file, and the settling that releases a held-back deletion.

#include "HandOffTestSupport.h"
#include "TestSupport.h"

#include "recording/RecordingManager.h"
#include "recording/TranscriptionAttemptTracker.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace orvel;
using namespace orvel::test;
using Plan = RecordingManager::TranscriptionPlan;
using Skip = Plan::SkipReason;

namespace {

// --- the plan ---

struct PlanCase {
    // Becomes part of the gtest name, so it must be unique and hold only letters and digits.
    const char* name;
    bool enabled, microphone, micMissing, engine;
    std::optional<const char*> supported;
    std::optional<Skip> skip;
    std::optional<const char*> locale;
};
// gtest finds this by argument-dependent lookup and prints the case name instead of the struct's
// bytes.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }


class TranscriptionPlanDecide : public ::testing::TestWithParam<PlanCase> {};

TEST_P(TranscriptionPlanDecide, FirstRuleThatAppliesWins)
{
    const auto& c = GetParam();
    const auto plan = Plan::decide(c.enabled, c.microphone, c.micMissing, c.engine,
                                   c.supported ? std::optional<QString>(QString::fromLatin1(*c.supported)) : std::nullopt);
    EXPECT_EQ(plan.skipReason, c.skip);
    EXPECT_EQ(plan.localeIdentifier, c.locale ? std::optional<QString>(QString::fromLatin1(*c.locale)) : std::nullopt);
}

// The first row breaks every condition and still reports disabled; the next two each repair one
// condition, which moves the answer to the next rule. The noEngine row has a usable locale and
// still yields none, so a skipped plan carries no locale. When nothing is skipped, en-GB comes out
// as en_GB and pt_BR stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Table, TranscriptionPlanDecide,
    ::testing::Values(PlanCase{"offBeatsEverything", false, false, true, false, std::nullopt, Skip::disabled, std::nullopt},
                      PlanCase{"noMicBeatsMissingFile", true, false, true, false, std::nullopt, Skip::noMicrophone, std::nullopt},
                      PlanCase{"missingFileBeatsNoEngine", true, true, true, false, std::nullopt, Skip::micFileMissing, std::nullopt},
                      PlanCase{"noEngine", true, true, false, false, "en-US", Skip::engineUnavailable, std::nullopt},
                      PlanCase{"noLocale", true, true, false, true, std::nullopt, Skip::localeUnsupported, std::nullopt},
                      PlanCase{"transcribe", true, true, false, true, "en-GB", std::nullopt, "en_GB"},
                      PlanCase{"alreadyUnderscored", true, true, false, true, "pt_BR", std::nullopt, "pt_BR"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the attempt ---

using Transcript = HandOffServices::Transcript;

// Each test gets a recording with microphone audio on disk and a tracker already marked for it.
// Tests adjust the request or the services, call run(), then look at the transcript file, the mark
// and the count of deletions.
class TranscriptionAttempt : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = freshHandOffDir(QStringLiteral("transcribe-") + QString::fromStdString(name));
        // Set first, because the companion paths and stem() are derived from it.
        composite = QDir(dir).filePath(QStringLiteral("Tavimo_Recording_t.mp4"));
        mic = RecordingsManager::companionFileURL(composite, QStringLiteral("mic.m4a"));
        transcriptPath = RecordingsManager::companionFileURL(composite, QStringLiteral("transcript.json"));
        ASSERT_TRUE(writeFile(composite, "video"));
        ASSERT_TRUE(writeFile(mic, "audio"));
        // Marked as the stop marks it, with a deletion held back until the attempt settles.
        auto& tracker = TranscriptionAttemptTracker::shared();
        tracker.unsettledStems.insert(stem());
        tracker.deferredDeletions[stem()] = [this] { ++deletionsRun; };

        request.compositeURL = composite;
        request.micAudioURL = mic;
        request.localeIdentifier = QStringLiteral("en-US");
        request.enabled = true;
        request.includeMicrophone = true;
    }

    // The tracker outlives the fixture and its closure captures this, so a deletion left behind
    // would write to a destroyed object.
    void TearDown() override
    {
        TranscriptionAttemptTracker::shared().unsettledStems.remove(stem());
        TranscriptionAttemptTracker::shared().deferredDeletions.erase(stem());
    }

    QString stem() const { return TranscriptionAttemptTracker::stem(composite); }
    bool settled() const { return !TranscriptionAttemptTracker::shared().unsettledStems.contains(stem()); }

    // An engine that answers with two words, or fails, and notes the locale it was asked for.
    void installEngine(bool succeeds)
    {
        services.transcriberAvailable = [] { return true; };
        // Echoes the locale it is asked about, so the request's en-US passes as supported in the
        // same spelling.
        services.supportedLocale = [](const QString& locale) { return std::optional<QString>(locale); };
        // A coroutine lambda reads its captures from the closure object, not from its own frame,
        // so the closure must live until the task ends. run() waits for that.
        services.transcribe = [this, succeeds](const QString& audio, const QString& locale)
            -> QCoro::Task<std::optional<Transcript>> {
            askedAudio = audio;
            askedLocale = locale;
            // Lets a test change the disk in the middle of an attempt, after the engine was asked
            // and before it answers.
            if (onTranscribe)
                onTranscribe();
            if (!succeeds)
                co_return std::nullopt;
            co_return Transcript{{{QStringLiteral("Hello"), 0, 420, 0.9}, {QStringLiteral("there"), 450, 800, 0}},
                                 QStringLiteral("en_US"), QStringLiteral("test-engine-1")};
        };
        services.uploadQueue = &queue;
    }

    // Notes each transcript it is asked to deliver.
    struct DeliveringQueue : RecordingUploadQueue {
        // Not owned: it points at the fixture's list, which is declared before the queue and
        // therefore destroyed after it.
        QStringList* delivered;
        explicit DeliveringQueue(QStringList* list) : delivered(list) {}
        QCoro::Task<> deliverTranscript(const QString& url) override
        {
            *delivered << url;
            // Makes the body a coroutine; without it the function would have to build and return a
            // task itself.
            co_return;
        }
    };

    // waitFor spins an event loop until the attempt is finished, so the checks after run() see its
    // final state.
    void run() { QCoro::waitFor(runTranscriptionAttempt(request, services)); }

    QString dir, composite, mic, transcriptPath;
    TranscriptionRequest request;
    HandOffServices services;
    int deletionsRun = 0;
    QString askedAudio, askedLocale;
    QStringList delivered;
    DeliveringQueue queue{&delivered};
    std::function<void()> onTranscribe;
};

// The services stay empty here, so the attempt has no engine to ask. The held-back deletion must
// run all the same, or the recording's files would stay.
TEST_F(TranscriptionAttempt, WithoutAnEngineWritesNothingAndSettles)
{
    run();
    EXPECT_FALSE(QFile::exists(transcriptPath));
    EXPECT_TRUE(settled());
    EXPECT_EQ(deletionsRun, 1);
}

TEST_F(TranscriptionAttempt, WritesTheTranscriptDeliversItAndSettles)
{
    installEngine(true);
    run();
    EXPECT_EQ(askedAudio, mic);
    // The request said en-US; the engine is asked with the underscored form from the plan.
    EXPECT_EQ(askedLocale, QStringLiteral("en_US"));
    // The queue is handed the recording's path, not the transcript's.
    EXPECT_EQ(delivered, QStringList{composite});
    EXPECT_TRUE(settled());
    EXPECT_EQ(deletionsRun, 1);

    const auto file = nlohmann::json::parse(readFile(transcriptPath).toStdString());
    EXPECT_EQ(file["schema_version"], 1);
    EXPECT_EQ(file["provider"], "test-engine-1");
    EXPECT_EQ(file["locale"], "en_US");
    EXPECT_EQ(file["audio_source"], "mic");
    EXPECT_FALSE(file.contains("delivered_fingerprint"));
    // Wants exactly three dotted numbers: 10.0.19045 passes, 10.0 does not.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$"))
                    .match(QString::fromStdString(file["os_version"].get<std::string>()))
                    .hasMatch());
    // The zero in the second word is written out, not dropped, so each row keeps four entries.
    EXPECT_EQ(file["words"], nlohmann::json::parse(R"([["Hello",0,420,0.9],["there",450,800,0]])"));
}

TEST_F(TranscriptionAttempt, AFailedRunWritesNothingAndStillSettles)
{
    installEngine(false);
    run();
    EXPECT_FALSE(QFile::exists(transcriptPath));
    EXPECT_TRUE(delivered.isEmpty());
    EXPECT_TRUE(settled());
    EXPECT_EQ(deletionsRun, 1);
}

TEST_F(TranscriptionAttempt, ARecordingDiscardedMeanwhileGetsNoTranscript)
{
    installEngine(true);
    // The engine still answers with words, so the recording's existence has to be checked after
    // the transcription, not just before it.
    onTranscribe = [this] { QFile::remove(composite); };
    run();
    EXPECT_FALSE(QFile::exists(transcriptPath));
    EXPECT_TRUE(delivered.isEmpty());
    EXPECT_TRUE(settled());
}

TEST_F(TranscriptionAttempt, SkippedPlansNeverReachTheEngine)
{
    installEngine(true);
    request.includeMicrophone = false;
    // This run settles the stem, so the second one starts without a mark or a held-back deletion
    // and must cope with that.
    run();
    request.includeMicrophone = true;
    request.micAudioURL = std::nullopt;
    run();
    EXPECT_TRUE(askedAudio.isEmpty());
    EXPECT_FALSE(QFile::exists(transcriptPath));
    EXPECT_TRUE(settled());
}

TEST_F(TranscriptionAttempt, StartTranscriptionMarksTheStemUntilTheTaskSettles)
{
    // Removes the mark made by SetUp, so the one seen below can only come from startTranscription.
    // The held-back deletion stays in place.
    TranscriptionAttemptTracker::shared().unsettledStems.remove(stem());
    RecordingManager manager;
    manager.startTranscription(composite, mic);
    // The mark must be there as soon as the call returns; a deletion requested right afterwards
    // has to find it.
    EXPECT_FALSE(settled());
    EXPECT_EQ(deletionsRun, 0);
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(deletionsRun, 1);
    EXPECT_FALSE(QFile::exists(transcriptPath));
}

// --- the tracker ---

TEST(TranscriptionAttemptTracker, RunsOnlyTheLatestHeldBackDeletionOnce)
{
    auto& tracker = TranscriptionAttemptTracker::shared();
    const QString url = QStringLiteral("/somewhere/Tavimo_Recording_k.mp4");
    tracker.runDeferredDeletion(url);  // never marked: nothing happens

    QStringList ran;
    tracker.unsettledStems.insert(TranscriptionAttemptTracker::stem(url));
    // The key is written out to pin the stem's form: the file name without folder and extension.
    // Assigning to the same key twice replaces the first closure, so "first" never runs.
    tracker.deferredDeletions[QStringLiteral("Tavimo_Recording_k")] = [&] { ran << QStringLiteral("first"); };
    tracker.deferredDeletions[QStringLiteral("Tavimo_Recording_k")] = [&] { ran << QStringLiteral("second"); };
    // Another folder, same file name: the same stem.
    tracker.runDeferredDeletion(QStringLiteral("/elsewhere/Tavimo_Recording_k.mp4"));
    // The call before removed both the mark and the closure, so this one finds nothing and ran
    // keeps a single entry.
    tracker.runDeferredDeletion(url);
    EXPECT_EQ(ran, QStringList{QStringLiteral("second")});
    EXPECT_FALSE(tracker.unsettledStems.contains(QStringLiteral("Tavimo_Recording_k")));
}

} // namespace
