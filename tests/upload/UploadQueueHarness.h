/*
 * Gives upload queue tests a real UploadManager that talks to local servers while time, media work
 * and link copying are faked. SetUp points the client and the tus upload at those servers, sets
 * the shared settings to known values and hooks into messages and telemetry; TearDown undoes the
 * hooks. A test makes a recording, starts an upload and calls waitUntil, which runs the event loop
 * and re-checks its condition on manager signals, clock activity and pokes. What the queue did can
 * then be read from the server log and the recorded vectors.
 */
#pragma once

// The upload queue against the hosting stand-in and our tus server, with a fake clock.

#include "HostingFixture.h"
#include "TusPeers.h"
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "library/RecordingsManager.h"
#include "platform/UserDefaults.h"
#include "service/TavimoAPIClient.h"
#include "telemetry/TelemetryService.h"
#include "upload/UploadCancellation.h"
#include "upload/UploadClock.h"
#include "upload/UploadManager.h"
#include "upload/UploadMediaFiles.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

namespace orvel {
// GoogleTest finds this through the argument's namespace, so it has to stay in the namespace of
// UploadState. Failed comparisons then print the state's label instead of raw bytes.
inline void PrintTo(const UploadState& state, std::ostream* os)
{
    *os << state.logLabel().toStdString();
}
} // namespace orvel

namespace orvel::test {

// Waits complete on the next turn of the event loop and advance a counted time. Holding, they
// stay asleep until advance(); a cancellation ends one at once without moving the time.
class FakeUploadClock final : public UploadClock {
public:
    std::chrono::milliseconds now() const override { return m_now; }
    QCoro::Task<> sleep(std::chrono::milliseconds duration, std::shared_ptr<UploadCancellation> cancellation) override
    {
        // Recorded before the outcome is known, so a wait that is held or cancelled is listed too.
        sleeps.push_back(duration);
        // Lives in the coroutine's frame, so its address stays valid while the wait is suspended.
        // That is what lets m_held keep a plain pointer to it.
        QTimer turn;
        turn.setSingleShot(true);
        // The timer is the context object, so the connection ends with it and the lambda can't run
        // on a dead timer.
        if (cancellation)
            QObject::connect(cancellation.get(), &UploadCancellation::cancelled, &turn, [&turn] { turn.start(0); });
        // A cancellation that came before this call won't signal again, so it has to be checked
        // here or a held wait would never end.
        if (cancellation && cancellation->isCancelled()) {
            turn.start(0);
        } else if (holding) {
            m_held.push_back({&turn, duration});
        } else {
            // Time jumps at once by the full length: after a 2000 ms wait now() is 2000 ms later,
            // though just one loop turn passes.
            m_now += duration;
            turn.start(0);
        }
        // Called once the wait is registered and before it suspends, so a test waiting on
        // heldSleeps() or sleeps sees it. The second call, after waking, reports that it is gone.
        if (onSleep)
            onSleep();
        co_await qCoro(&turn, &QTimer::timeout);
        // Must run before the timer is destroyed, or advance() would use a dangling pointer. For a
        // wait that was never held it removes nothing.
        std::erase_if(m_held, [&](const Held& h) { return h.timer == &turn; });
        if (onSleep)
            onSleep();
    }
    // Ends every held wait, moving the time by the longest of them.
    void advance()
    {
        // Held waits run side by side, so the longest decides: waits of 2 s and 5 s move the time
        // by 5 s, not 7.
        std::chrono::milliseconds longest{0};
        for (const Held& h : m_held) {
            longest = std::max(longest, h.duration);
            // Only arms the timer. The coroutine wakes on a later loop turn and removes its own
            // entry then, so m_held doesn't change during this loop. Let the event loop run before
            // calling advance() again, or the same waits move the time twice.
            h.timer->start(0);
        }
        m_now += longest;
    }
    std::size_t heldSleeps() const { return m_held.size(); }
    std::vector<std::chrono::milliseconds> sleeps;
    bool holding = false;
    std::function<void()> onSleep;  // a waiting test re-checks its condition

private:
    struct Held {
        QTimer* timer;
        std::chrono::milliseconds duration;
    };
    std::vector<Held> m_held;
    std::chrono::milliseconds m_now{0};
};

// The recording's media as the queue's tests see them: a plain copy stands for the fast-start one,
// every non-empty file plays (unless `loads` says otherwise), and both replay gates are open.
struct FakeMediaFiles final : UploadMediaFiles {
    // Replaceable, so a test can make a chosen file fail to play. A missing file has size 0 and so
    // doesn't load by default.
    std::function<bool(const QString& path)> loads = [](const QString& path) { return QFileInfo(path).size() > 0; };

    QCoro::Task<ServiceResult<QString>> remuxToProgressive(QString path) override
    {
        const QString copy = RecordingsManager::companionFileURL(path, QStringLiteral("progressive.mp4"));
        // QFile::copy refuses to overwrite, so a copy left by an earlier attempt would make the
        // retry fail.
        QFile::remove(copy);
        if (!QFile::copy(path, copy))
            co_return ServiceError::local(QStringLiteral("no copy"));
        co_return copy;
    }
    QCoro::Task<bool> loadsAsAsset(QString path) override { co_return loads(path); }
    bool isCursorReplayUngated(QString, std::optional<QString>) override { return true; }
    bool hasCameraOverlay(std::optional<QString>) override { return true; }
    QString screenSourceURL(QString r) override { return RecordingsManager::companionFileURL(r, QStringLiteral("screen-source.mp4")); }
    QString cameraSourceURL(QString r) override { return RecordingsManager::companionFileURL(r, QStringLiteral("camera-source.mp4")); }
};

// Keeps the links the queue copies.
struct FakeLinkSink final : UploadLinkSink {
    std::vector<QString> clipboard;
    std::vector<QString> pageLinks;
    void writeClipboard(QString link) override { clipboard.push_back(link); }
    bool copyPageLink(std::optional<QString> id, std::optional<QString>) override
    {
        // An absent id is kept as an empty string, so the number of entries still equals the
        // number of calls.
        pageLinks.push_back(id.value_or(QString()));
        return true;
    }
    std::optional<QString> accountURL() override { return QStringLiteral("https://acct.example"); }
};

class UploadQueueHarness : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fatal, because the addresses used below come from the running servers.
        ASSERT_TRUE(api.isRunning() && tus.isRunning());
        api.becomeServiceHosts();
        UserDefaults::standard().setString("serviceUploadHost", tus.hostAndPort());
        client.authTokenProvider = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("access"); };
        manager.setClient(&client);

        // The settings object is shared by the process, so the values these tests depend on are
        // set each time instead of being taken from whatever an earlier test left.
        SettingsManager& settings = SettingsManager::shared();
        settings.setDefaultProjectHashedId(QStringLiteral("folder1"));
        settings.setCopyLinkWhenUploadStarts(false);
        settings.setAutoDeleteAfterUpload(false);
        settings.setDefaultShareVisibility(ShareLinkVisibility::unlocked);
        settings.setEnableCommentsOnUpload(true);
        settings.setCaptionsOnByDefault(false);

        UploadManager::Services& s = manager.services();
        s.clock = clock;
        s.media = media;
        s.links = links;
        s.recordingsDirectory = [this] { return dir.path(); };
        // This and the transcription check look in the sets at call time, so a test can change the
        // answer in the middle of an upload.
        s.isEditorOpen = [this](QString r) { return editorOpen.contains(r); };
        s.isTranscriptionUnsettled = [this](QString stem) { return unsettled.contains(stem); };
        // The deletion is kept, not run. A test fires it itself to play the part of a
        // transcription that settles; a second one for the same stem replaces the first.
        s.deferUntilTranscriptionSettles = [this](QString stem, std::function<void()> deletion) { held[stem] = std::move(deletion); };

        TelemetryService::shared().sender = [this](const TelemetryParameters& p) {
            // Other telemetry events are dropped here, so gates holds the time-to-ready ones
            // alone.
            if (p.at(QStringLiteral("se_ac")) == QStringLiteral("time_to_ready"))
                gates.push_back(p.at(QStringLiteral("se_la")) + QLatin1Char(' ') + p.at(QStringLiteral("se_pr")));
        };
        completions = MessageCenter::defaultCenter().observe<UploadDidComplete>([this](const UploadDidComplete& m) { completed.push_back(m); });
        failures = MessageCenter::defaultCenter().observe<UploadDidFail>([this](const UploadDidFail& m) { failed.push_back(m); });
        scriptService();
    }

    void TearDown() override
    {
        // The sender and both observers capture this fixture but are held by process-wide objects.
        // Left in place, they would call into a destroyed fixture during the next test.
        TelemetryService::shared().sender = nullptr;
        TelemetryService::shared().contexts.clear();
        MessageCenter::defaultCenter().remove(completions);
        MessageCenter::defaultCenter().remove(failures);
    }

    // The service's ordinary answers: a new media "med1", its share link, customizations, import.
    void scriptService()
    {
        api.setDefault(QStringLiteral("POST"), QStringLiteral("/v2/uploaded_medias"), 201, mediaReply(42, "med1"));
        api.setDefault(QStringLiteral("GET"), QStringLiteral("/modern/medias/med1/share_link"), 200, shareLink("med1", "unlocked"));
        api.setDefault(QStringLiteral("PUT"), QStringLiteral("/modern/medias/med1/customizations"), 200, nlohmann::json::object());
        api.setDefault(QStringLiteral("POST"), QStringLiteral("/record/desktop_import"), 200, {{"recording_session_hashed_id", "rs1"}});
    }

    static nlohmann::json mediaReply(int id, const char* hashedId)
    {
        // The id is sent as a string, so mediaReply(42, "med1") carries "42" and not the number.
        return {{"data", {{"id", std::to_string(id)}, {"attributes", {{"hashed_id", hashedId}, {"name", "n"}}}}}};
    }
    nlohmann::json shareLink(const char* hashedId, const char* visibility) const
    {
        // The link points back at the local server, whose address is known just at run time; that
        // is why this helper isn't static.
        return {{"id", "s1"},
                {"media_id", hashedId},
                {"url", "https://" + api.hostAndPort().toStdString() + "/s/" + hashedId},
                {"visibility", visibility}};
    }

    // A recording with the named feeds beside it (small, so each goes up in one piece).
    QString makeRecording(const QString& name, const QStringList& feeds = {})
    {
        const QString path = dir.filePath(name);
        writePatternFile(path, 300 * 1024, 1);
        // The composite uses 1 and the feeds count up from 2, so the files made here differ in
        // content and a mixed-up upload can be noticed.
        quint32 seed = 2;
        for (const QString& source : feeds)
            writePatternFile(RecordingsManager::feedFileURL(path, source), 40 * 1024, seed++);
        return path;
    }
    static std::vector<UploadManager::FeedFile> feedsOf(const QString& recording)
    {
        return RecordingsManager::existingFeedFiles(recording);
    }

    // Runs the event loop until the condition holds; false after a generous guard.
    bool waitUntil(const std::function<bool()>& condition)
    {
        QEventLoop loop;
        // Captures locals by reference, so the places it is stored in below must be cleared before
        // this function returns.
        auto check = [&] {
            if (condition())
                loop.quit();
        };
        // The loop is the context object, so these connections end when it goes out of scope.
        const auto c1 = QObject::connect(&manager, &UploadManager::uploadQueueChanged, &loop, check);
        const auto c2 = QObject::connect(&manager, &UploadManager::isUploadingChanged, &loop, check);
        const auto c3 = QObject::connect(&manager, &UploadManager::pendingLinkCopiesChanged, &loop, check);
        const auto c4 = QObject::connect(&manager, &UploadManager::sharingDefaultsTasksChanged, &loop, check);
        const auto c5 = QObject::connect(&manager, &UploadManager::remoteDeletionSettled, &loop, check);
        const auto c6 = QObject::connect(&manager, &UploadManager::currentUploadChanged, &loop, check);
        clock->onSleep = check;
        poke = check;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        // Real time, not the fake clock: two minutes after which the loop gives up.
        guard.start(120000);
        // Quitting a loop that hasn't started has no effect, so a condition that already holds
        // must skip exec() or it could sit there until the guard fires.
        if (!condition())
            loop.exec();
        clock->onSleep = nullptr;
        poke = nullptr;
        // Asked again instead of remembered, so after a timeout the result still reflects the
        // actual state.
        return condition();
    }
    bool waitForFinish(const QString& recording)
    {
        // A finished state alone comes too early for checks. The queue must also have let go of
        // the recording as its current upload, with no link copies or sharing-default tasks left.
        // An unknown recording never satisfies this and ends in false.
        return waitUntil([&] {
            const auto task = manager.uploadTask(recording);
            return task && task->state.isFinished()
                && !(manager.currentUpload() && manager.currentUpload()->recordingURL == recording)
                && manager.pendingLinkCopies() == 0
                && manager.sharingDefaultsTaskCount() == 0;
        });
    }

    std::vector<nlohmann::json> requests(const QString& method, const QString& path)
    {
        // Matches are returned in the order of the server's log, so an index can stand for the
        // attempt.
        std::vector<nlohmann::json> found;
        for (const auto& r : api.log())
            if (r["method"] == method.toStdString() && r["path"] == path.toStdString())
                found.push_back(r);
        return found;
    }
    static nlohmann::json bodyOf(const nlohmann::json& request)
    {
        // Parsing throws if the body isn't JSON, so use it just for requests that send JSON.
        return nlohmann::json::parse(request["body"]["text"].get<std::string>());
    }

    // The servers are declared before the client and the manager, so they are destroyed after them
    // and outlive their users.
    HostingFixture api;
    OwnTusServer tus;
    TavimoAPIClient client;
    UploadManager manager;
    std::shared_ptr<FakeUploadClock> clock = std::make_shared<FakeUploadClock>();
    QTemporaryDir dir;
    // Set while a test waits: callbacks of the test call it so the wait re-checks.
    std::function<void()> poke;
    void pokeWaiter()
    {
        // Set while waitUntil is running and empty otherwise, so callbacks may call this at any
        // moment.
        if (poke)
            poke();
    }
    // Shared with the manager's services, so changes a test makes here are seen by the queue.
    const std::shared_ptr<FakeMediaFiles> media = std::make_shared<FakeMediaFiles>();
    const std::shared_ptr<FakeLinkSink> links = std::make_shared<FakeLinkSink>();
    // Shorthands for the vectors inside links. They must stay declared after it, since they bind
    // to its object during construction.
    std::vector<QString>& clipboard = links->clipboard;
    std::vector<QString>& pageLinks = links->pageLinks;
    QSet<QString> editorOpen;
    QSet<QString> unsettled;
    std::map<QString, std::function<void()>> held;
    // A context for the recording, as its stop leaves one.
    static void stoppedInThisRun(const QString& recording)
    {
        // The key is a file URL, not a plain path. The context goes into a process-wide map, which
        // TearDown clears.
        TelemetryService::shared().contexts[QUrl::fromLocalFile(recording)] =
            RecordingContext{std::chrono::steady_clock::now(), 5, QSizeF(1280, 720), false, std::nullopt, {}};
    }
    std::vector<QString> gates;  // "<gate> <property>" of each time-to-ready event
    std::vector<UploadDidComplete> completed;
    std::vector<UploadDidFail> failed;
    // Kept so that TearDown can remove the two observers.
    MessageCenter::Token completions = 0;
    MessageCenter::Token failures = 0;
};

} // namespace orvel::test
