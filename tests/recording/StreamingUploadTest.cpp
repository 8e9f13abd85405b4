// The composite uploaded while it is recorded: real recordings streamed to the npm tus peer, the
// hosting fixture handing out the upload token. Recordings run without the screen (stage
// background only), which is enough to grow the composite fragment by fragment.

#include "recording/RecordingManager.h"

#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/RecordingDurationTracker.h"
#include "core/SettingsManager.h"
#include "platform/UserDefaults.h"
#include "service/TavimoAPIClient.h"
#include "telemetry/TelemetryService.h"

#include "HostingFixture.h"
#include "MediaProbe.h"
#include "TestSupport.h"
#include "TusPeers.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <type_traits>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// The stream sent every fragment as written; at the stop the local file's movie header took the
// recording's length in place, in the room left after it. Past the header the bytes agree.
void expectStreamedAsWritten(const QString& sentPath, const QString& localPath)
{
    // Equal sizes come first: the header was rewritten in place, so a difference means bytes were
    // lost or added. The comparison starts at the fourth box, and the part between the file type
    // and that box is left out because it legitimately differs. A failed ASSERT leaves only this
    // helper; the calling test goes on.
    const QByteArray sent = readFile(sentPath);
    const QByteArray local = readFile(localPath);
    ASSERT_EQ(sent.size(), local.size());
    const auto boxes = topLevelBoxes(local);
    ASSERT_GE(boxes.size(), 4u);
    EXPECT_EQ(boxes[2].type, "free");
    const qsizetype fragments = qsizetype(boxes[3].offset);
    EXPECT_EQ(sent.mid(fragments), local.mid(fragments));
    EXPECT_EQ(sent.left(28), local.left(28));  // the file type
}

// One fixture for both tus peers, so the same set-up and the same checks on stored files run
// against either server.
template <class TusPeer>
class StreamingUploadRecordingOn : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the npm peer can ask to be skipped. A skip here keeps the test body from running,
        // but TearDown still runs.
        if constexpr (std::is_same_v<TusPeer, NpmTusServer>) {
            if (const QString reason = NpmTusServer::skipReason(); !reason.isEmpty())
                GTEST_SKIP() << reason.toStdString();
        }
        ASSERT_TRUE(api.isRunning()) << api.errorText().toStdString();
        ASSERT_TRUE(tus.isRunning());
        api.becomeServiceHosts();
        // The host overrides live in the shared defaults, so TearDown has to remove them or later
        // tests would look for a server that is gone.
        UserDefaults::standard().setString("serviceUploadHost", tus.hostAndPort());
        TavimoAPIClient& client = TavimoAPIClient::shared();
        client.authTokenProvider = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("access"); };
        // With no cached token and no expiry, the recording has to fetch its upload token from the
        // hosting fixture. A token left by an earlier test would name the wrong session and hide a
        // refused request.
        client.setCachedPranelToken(std::nullopt);
        client.setPranelTokenExpiry(std::nullopt);

        SettingsManager& s = SettingsManager::shared();
        s.setScreenEnabled(false);
        s.setIncludeMicrophone(false);
        s.setIncludeAudio(false);
        s.setCameraOverlayEnabled(false);
        s.setCursorEffectsEnabled(false);
        s.setShowTrimAfterRecording(false);
        s.setTranscriptionEnabled(false);
        s.setCountdownDuration(CountdownDuration::off);
        s.setCountdownSoundEnabled(false);
        // The expected 1280 by 720 in the tests below depends on this quality.
        s.setRecordingQuality(RecordingQuality::hd720);
        s.setAutoUploadEnabled(true);
        // Comes back as project_id in the metadata of the stored upload.
        s.setDefaultProjectHashedId(QStringLiteral("folder1"));

        HandOffServices& handOff = manager.handOff();
        handOff.isAuthenticated = [] { return true; };
        handOff.uploadQueue = &queue;
    }

    void TearDown() override
    {
        for (const char* key : {"serviceApiHost", "serviceAppHost", "serviceUploadHost"})
            UserDefaults::standard().remove(key);
        TavimoAPIClient::shared().authTokenProvider = {};
        TavimoAPIClient::shared().setCachedPranelToken(std::nullopt);
        SettingsManager::shared().setAutoUploadEnabled(false);
        SettingsManager::shared().setDefaultProjectHashedId(std::nullopt);
    }

    // Uploads on the peer (the file store keeps "<id>" and "<id>.json") with their stored sizes.
    std::map<QString, qint64> uploads() const
    {
        std::map<QString, qint64> out;
        for (const QString& name : tus.storedNames())
            if (!name.endsWith(QStringLiteral(".json")))
                out[name] = QFileInfo(tus.storedFile(name)).size();
        return out;
    }
    // An upload that was only created has size 0. This asks for one that has received data.
    bool someBytesStored() const
    {
        for (const auto& [id, size] : uploads())
            if (size > 0)
                return true;
        return false;
    }

    // The servers are declared before the manager and so destroyed after it; they still answer
    // while the manager is taken down.
    HostingFixture api;
    TusPeer tus;
    RecordingManager manager;
    // The queue's side: the streamed composite seeded and queued, and taken over when told.
    struct Queue : RecordingUploadQueue {
        std::vector<std::pair<QString, QString>> seeded;
        int enqueued = 0;
        QString takenOver;
        // Only notes the call, so a test can compare the handed-on upload id with what the peer
        // stored.
        void seedStreamedComposite(const QString& id, const QString& composite, const std::vector<QString>&) override
        {
            seeded.emplace_back(id, composite);
        }
        void enqueueUpload(const QString&, const std::vector<FeedFile>&, const std::optional<QString>&,
                           const std::optional<QString>&) override
        {
            ++enqueued;
        }
        // Says yes only for the path a test has put into takenOver, so the test decides when the
        // hand-over counts as done.
        bool streamedUploadSettled(const QString& composite) override { return composite == takenOver; }
    } queue;
    std::vector<std::pair<QString, QString>>& seeded = queue.seeded;
    int& enqueued = queue.enqueued;
    QString& takenOver = queue.takenOver;
    std::optional<QString> composite;
    // The recording chooses its file path itself; the start message is where the tests learn it.
    MessageObservation started{MessageCenter::defaultCenter().observe<RecordingDidStart>(
        [this](const RecordingDidStart& m) { composite = m.outputURL; })};
};

using StreamingUploadRecording = StreamingUploadRecordingOn<NpmTusServer>;
// Our own server keeps the metadata of the last PATCH, which the npm peer drops.
using StreamingUploadRecordingOwnServer = StreamingUploadRecordingOn<OwnTusServer>;

}  // namespace

TEST_F(StreamingUploadRecording, StreamsWhileRecordingAndHandsOnTheStoredUpload)
{
    QCoro::waitFor(manager.startRecording());
    ASSERT_TRUE(manager.isRecording());
    ASSERT_TRUE(composite);

    // Bytes reach the peer while the recording still runs.
    ASSERT_TRUE(waitUntil([&] { return someBytesStored(); }, 30s));
    EXPECT_TRUE(manager.isRecording());
    // A single upload is expected here and again after the stop, under the seeded id. The stop
    // must finish the running upload, not create a second one.
    ASSERT_EQ(uploads().size(), 1u);
    // The recordedSeconds check below relies on these five seconds.
    ASSERT_TRUE(waitUntil([] { return RecordingDurationTracker::shared().currentDuration() >= 5; }, 30s));
    // Taken before the stop is asked for, so the anchor noted by the recording can't be earlier.
    const auto stopRequested = std::chrono::steady_clock::now();
    QCoro::waitFor(manager.stopRecording());

    // The time-to-ready context knows the recording was streamed.
    const auto context = TelemetryService::shared().contexts.find(QUrl::fromLocalFile(*composite));
    ASSERT_NE(context, TelemetryService::shared().contexts.end());
    EXPECT_TRUE(context->second.wasStreamed);
    EXPECT_GE(context->second.recordedSeconds, 5);
    EXPECT_EQ(context->second.resolution, QSizeF(1280, 720));
    EXPECT_GE(context->second.stopAnchor, stopRequested);
    EXPECT_TRUE(context->second.firedGates.empty());

    ASSERT_EQ(seeded.size(), 1u);
    const QString id = seeded[0].first;
    EXPECT_EQ(seeded[0].second, *composite);
    // Besides the seeding, the recording is still handed to the queue, exactly once.
    EXPECT_EQ(enqueued, 1);
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(uploads().begin()->first, id);
    expectStreamedAsWritten(tus.storedFile(id), *composite);

    QFile infoFile(tus.infoFile(id));
    ASSERT_TRUE(infoFile.open(QIODevice::ReadOnly));
    const auto info = nlohmann::json::parse(infoFile.readAll().toStdString());
    EXPECT_EQ(info["size"], QFileInfo(*composite).size());
    // The whole object is compared, so an extra key fails as well as a missing one.
    EXPECT_EQ(info["metadata"], (nlohmann::json{{"project_id", "folder1"},
                                                {"name", QFileInfo(*composite).fileName().toStdString()},
                                                {"create_media", "false"},
                                                {"intent_type", "desktop_record"}}));

    // The finalize progress stays on screen, whole, until the queue has taken the upload over.
    const auto progress = manager.streamingFinalizeProgress();
    // Must still be there although the stop has returned, because the queue hasn't reported the
    // upload as settled yet.
    ASSERT_TRUE(progress);
    EXPECT_GT(progress->totalBytes, 0);
    takenOver = *composite;
    EXPECT_TRUE(waitUntil([&] { return !manager.streamingFinalizeProgress(); }));
}

TEST_F(StreamingUploadRecording, CountdownCancelDeletesTheUploadAndHandsOnNothing)
{
    SettingsManager::shared().setCountdownDuration(CountdownDuration::fiveSeconds);
    // The task is not awaited yet. It starts at once and goes on while the waits below run the
    // event loop, which leaves the test free to cancel during the countdown.
    auto startTask = manager.startRecording();
    ASSERT_TRUE(waitUntil([&] { return !uploads().empty(); }, 30s));  // created during the countdown
    ASSERT_TRUE(manager.isRecordingStarting());
    manager.cancelCountdown();
    // Lets the cancelled start run to its end before the state is checked.
    QCoro::waitFor(startTask);
    ASSERT_FALSE(manager.isRecording());
    // The stored names include the .json files, so both the data and its description must be gone.
    EXPECT_TRUE(waitUntil([&] { return tus.storedNames().isEmpty(); }, 30s));
    EXPECT_TRUE(seeded.empty());
    EXPECT_EQ(enqueued, 0);
}

TEST_F(StreamingUploadRecording, AutoUploadSwitchedOffMidRecordingDeletesTheUpload)
{
    QCoro::waitFor(manager.startRecording());
    // Waits for stored bytes, so that the stop really has a partly sent upload to delete.
    ASSERT_TRUE(waitUntil([&] { return someBytesStored(); }, 30s));
    SettingsManager::shared().setAutoUploadEnabled(false);
    QCoro::waitFor(manager.stopRecording());
    EXPECT_TRUE(waitUntil([&] { return tus.storedNames().isEmpty(); }, 30s));
    EXPECT_TRUE(seeded.empty());
    EXPECT_EQ(enqueued, 0);
    EXPECT_FALSE(manager.streamingFinalizeProgress());
}

TEST_F(StreamingUploadRecordingOwnServer, FinalPatchCarriesTheMediaFacts)
{
    QCoro::waitFor(manager.startRecording());
    ASSERT_TRUE(waitUntil([] { return RecordingDurationTracker::shared().currentDuration() >= 1; }, 30s));
    QCoro::waitFor(manager.stopRecording());
    ASSERT_EQ(seeded.size(), 1u);
    const auto info = tus.info(seeded[0].first);
    // This server names the stored file in its own info record, under "file".
    expectStreamedAsWritten(QString::fromStdString(info["file"].get<std::string>()), *composite);
    const auto& facts = info["patch_metadata"];
    EXPECT_EQ(facts["media_content_type"], "video/mp4");
    EXPECT_EQ(facts["media_width"], "1280");
    EXPECT_EQ(facts["media_height"], "720");
    const QString duration = QString::fromStdString(facts["media_duration"].get<std::string>());
    // The duration is sent as text in seconds with exactly three decimals: 1.250 passes, 1.25 and
    // 1 don't. The value is then compared with the length ffprobe reads from the local file.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d{3}$")).match(duration).hasMatch()) << duration.toStdString();
    EXPECT_NEAR(duration.toDouble(), ffprobeDuration(*composite), 0.2);
}

// A stream that cannot start or breaks off is given up: the recording goes on and the whole file
// goes to the upload queue after the stop.
TEST_F(StreamingUploadRecordingOwnServer, AFailedStreamLeavesTheWholeFileToTheQueue)
{
    struct Case {
        const char* name;
        bool refuseToken;
    };
    // The order matters: the first round ends with no request on the tus peer, so a PATCH found in
    // its log during the second round belongs to that round.
    for (const Case& c : {Case{"upload token refused", true}, Case{"first chunk refused", false}}) {
        SCOPED_TRACE(c.name);
        // Both rounds share one fixture, so the counts start afresh. The cached token is dropped
        // too, otherwise a round could go on without asking for one and never meet the refusal.
        seeded.clear();
        enqueued = 0;
        TavimoAPIClient::shared().setCachedPranelToken(std::nullopt);
        TavimoAPIClient::shared().setPranelTokenExpiry(std::nullopt);
        api.reset();
        if (c.refuseToken)
            api.reply("POST", QStringLiteral("/modern/expiring_token"), 500);
        else
            tus.fault({{"method", "PATCH"}, {"nth", 1}, {"status", 500}});

        QCoro::waitFor(manager.startRecording());
        ASSERT_TRUE(manager.isRecording());
        // Wait for the failing request itself, then stop.
        ASSERT_TRUE(waitUntil(
            [&] {
                // Looks at the server that does the refusing: the hosting fixture for the token,
                // the tus peer for the first chunk. Stopping earlier could end the recording
                // before the failure has happened at all.
                const auto log = c.refuseToken ? api.log() : tus.log();
                for (const auto& r : log)
                    if (r["method"] == (c.refuseToken ? "POST" : "PATCH"))
                        return true;
                return false;
            },
            30s));
        QCoro::waitFor(manager.stopRecording());
        // A failed stream must not count as a failed start. Nothing is seeded, since there is no
        // finished upload to pass on, and the single queued upload covers the file.
        EXPECT_TRUE(manager.lastStartFailure() == std::nullopt);
        EXPECT_TRUE(seeded.empty());
        EXPECT_EQ(enqueued, 1);
        if (c.refuseToken) {
            // Without a token the peer must not have been contacted at all.
            EXPECT_TRUE(tus.log().empty());
        }
    }
}
