/*
 * Drives the upload manager end to end against scripted service replies, a tus server that keeps
 * the bytes, and a clock the test controls, then checks what reached the service, the disk, the
 * log and the clipboard. A typical test writes a recording, arranges the replies, enqueues an
 * upload, restore or bake, waits for the task to finish and reads back the task, the recorded
 * requests and the recorded sleeps. Replies, faults and settings have to be in place before the
 * enqueue, because the run works from them. Settings, the log, the media registry and the deletion
 * journal are shared beyond one test, so tests count from earlier log lines or put back what they
 * changed.
 */
#include "UploadQueueHarness.h"

#include "CaughtReporterEvents.h"
#include "TestSupport.h"

#include "auth/AuthErrors.h"
#include "telemetry/ProductionLog.h"
#include "export/TranscriptSidecar.h"
#include "upload/RecordingNameStore.h"
#include "upload/RemoteDeletionJournal.h"
#include "upload/RemoteMediaStore.h"
#include "upload/UploadLedger.h"
#include "upload/UploadedMediaRegistry.h"

#include <QScopeGuard>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <map>

using namespace orvel;
using namespace orvel::test;
using nlohmann::json;
using std::chrono::milliseconds;

namespace {

// Gives the shared harness the suite name the tests below register under. The members they use
// without declaring them, such as manager, api, tus, clock and media, come from the harness.
class UploadQueue : public UploadQueueHarness {};

// Reads a bounded tail of the process-wide log, not the whole of it. Tests that compare a count
// from before a run with one from after it rely on both readings still covering the earlier lines.
QString logTail()
{
    return ProductionLog::shared().tail(200000);
}

// The state changes the log tells of a recording: from its file name to the end of each line.
QStringList stateLines(const QString& filename)
{
    QStringList found;
    for (const QString& line : logTail().split(QLatin1Char('\n'))) {
        // The space after the name keeps a longer name from matching, and the arrow test below
        // drops other lines about the same recording: "r503.mp4 failed phase=composite ..." has
        // the name and space but no arrow. Cutting at the name removes the log's own prefix, so
        // callers can compare whole strings.
        const qsizetype at = line.indexOf(filename + QLatin1Char(' '));
        if (at >= 0 && line.contains(QStringLiteral(" \u2192 ")))
            found << line.mid(at);
    }
    return found;
}

} // namespace

// The complete successful path in one run: three feeds of which one cannot be loaded, one
// composite, one import, the sharing defaults and the link copy. The later tests each bend one
// step of this path.
TEST_F(UploadQueue, RecordingWithFeedsBecomesLinkedMediaWithItsLinkCopied)
{
    SettingsManager::shared().setCopyLinkWhenUploadStarts(true);
    const QString recording = makeRecording(QStringLiteral("Tavimo_Recording_2026-03-04_05-06-07.mp4"),
                                            {QStringLiteral("screen"), QStringLiteral("camera"), QStringLiteral("mic")});
    const auto feeds = feedsOf(recording);
    // Stops here on a wrong count, because the test indexes the feeds by position from now on: 0
    // is the screen, 1 the camera, 2 the microphone, in the order given to makeRecording.
    ASSERT_EQ(feeds.size(), 3u);
    // Hashed before the upload, since the run renames the screen feed and removes the microphone
    // feed; afterwards neither path can be read for a comparison.
    const QByteArray screenSha = sha256Of(feeds[0].url);
    const QByteArray micSha = sha256Of(feeds[2].url);
    // The camera feed holds no track here: it is not sent, not linked and stays where it is.
    media->loads = [](const QString& path) { return !path.contains(QStringLiteral(".camera.")); };
    UploadLedger::seed(recording, {QStringLiteral("screen"), QStringLiteral("camera"), QStringLiteral("mic")});
    stoppedInThisRun(recording);
    const QString name = QFileInfo(recording).fileName();
    const qsizetype earlierLines = stateLines(name).size();  // an earlier run's in this process

    ASSERT_TRUE(manager.enqueueUpload(recording, feeds, std::nullopt, std::nullopt));
    EXPECT_FALSE(manager.enqueueUpload(recording, feeds, std::nullopt, std::nullopt));  // one active task per recording
    ASSERT_TRUE(waitForFinish(recording));
    // A single entry, so the refused second enqueue above did not announce another start.
    EXPECT_EQ(gates, std::vector<QString>{QStringLiteral("upload_started 05-06-07-na-5.0-1280x720-0")});

    // A completed upload stays listed in the manager, which is why the result can still be read
    // here. A finished local bake is different: its task is gone, as the bake tests further down
    // check.
    const UploadTask task = *manager.uploadTask(recording);
    EXPECT_EQ(task.state, UploadState::completed());
    // One line per change of state, none for progress.
    EXPECT_EQ(stateLines(name).mid(earlierLines), (QStringList{name + QStringLiteral(" \u2192 uploading"), name + QStringLiteral(" \u2192 ready_to_share"),
                                             name + QStringLiteral(" \u2192 completed")}));
    EXPECT_EQ(task.progress, 1.0);
    EXPECT_EQ(task.tavimoMediaId, QStringLiteral("42"));
    EXPECT_EQ(task.tavimoHashedId, QStringLiteral("med1"));
    EXPECT_TRUE(task.isLinked);
    // The seeded ledger is there to resume an unfinished upload, so a completed run has to remove
    // it, or the next launch would take the recording up again.
    EXPECT_FALSE(QFile::exists(UploadLedger::ledgerPath(recording)));
    EXPECT_EQ(RemoteMediaStore::load(recording), QStringLiteral("med1"));
    // The composite is sent from this temporary copy beside the recording, and the copy has to go
    // when the run ends.
    EXPECT_FALSE(QFile::exists(RecordingsManager::companionFileURL(recording, QStringLiteral("progressive.mp4"))));
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].hashedId, QStringLiteral("med1"));
    EXPECT_EQ(completed[0].accountURL, QStringLiteral("https://acct.example"));

    // One media, made from the composite's upload, into the chosen folder.
    const auto creations = requests(QStringLiteral("POST"), QStringLiteral("/v2/uploaded_medias"));
    ASSERT_EQ(creations.size(), 1u);
    const json creation = bodyOf(creations[0]);
    EXPECT_EQ(creation["project_id"], "folder1");
    // Searching backwards from position 0 can match at the front alone, so 0 means the name starts
    // with this text and any other result means it does not. The rest of the name is left open.
    EXPECT_EQ(creation["media"]["name"].get<std::string>().rfind("Recording - ", 0), 0u);
    // The upload id in the creation request leads to the file the tus server stored under it.
    // Comparing that file with the recording ties the media to the right bytes and not merely to
    // some upload.
    const QString compositeId = QString::fromStdString(creation["media"]["upload_id"].get<std::string>());
    EXPECT_EQ(sha256Of(tus.storedFile(compositeId)), sha256Of(recording));

    // The import names the two feeds that went up; the stored bytes are the feeds'.
    const auto imports = requests(QStringLiteral("POST"), QStringLiteral("/record/desktop_import"));
    ASSERT_EQ(imports.size(), 1u);
    json body = bodyOf(imports[0]);
    ASSERT_EQ(body["feeds"].size(), 2u);
    const QString screenId = QString::fromStdString(body["feeds"][0]["tovrik_hashed_id"].get<std::string>());
    const QString micId = QString::fromStdString(body["feeds"][1]["tovrik_hashed_id"].get<std::string>());
    EXPECT_EQ(sha256Of(tus.storedFile(screenId)), screenSha);
    EXPECT_EQ(sha256Of(tus.storedFile(micId)), micSha);
    // The server hands out these ids during the run, so they cannot be written into the expected
    // text. Once they have served to find the stored files they are erased, and the whole
    // remaining body is compared, which also catches an unexpected extra key or a changed feed
    // order.
    body["feeds"][0].erase("tovrik_hashed_id");
    body["feeds"][1].erase("tovrik_hashed_id");
    EXPECT_EQ(body, json::parse(R"({"composite_media_hashed_id":"med1","feeds":[{"source":"screen"},{"source":"mic"}],
        "layout":"PRIMARY","audio_muxed":true,"layout_timings":[],"zoom_timings":[],"zoom_triggers":[]})"));

    // Linked feeds: the screen kept under its re-render name, the microphone gone; the skipped
    // camera feed stays.
    EXPECT_EQ(sha256Of(RecordingsManager::companionFileURL(recording, QStringLiteral("screen-source.mp4"))), screenSha);
    EXPECT_FALSE(QFile::exists(feeds[0].url));
    EXPECT_FALSE(QFile::exists(feeds[2].url));
    EXPECT_TRUE(QFile::exists(feeds[1].url));
    EXPECT_FALSE(QFile::exists(RecordingsManager::companionFileURL(recording, QStringLiteral("camera-source.mp4"))));

    // Sharing defaults: the link already has the default visibility; comments on.
    EXPECT_TRUE(requests(QStringLiteral("PUT"), QStringLiteral("/modern/medias/med1/share_link")).empty());
    const auto customizations = requests(QStringLiteral("PUT"), QStringLiteral("/modern/medias/med1/customizations"));
    ASSERT_EQ(customizations.size(), 1u);
    EXPECT_EQ(bodyOf(customizations[0]), json::parse(R"({"private":{"show_comments":true}})"));
    ASSERT_EQ(clipboard.size(), 1u);
    const QUrl link(clipboard[0]);
    EXPECT_EQ(link.scheme(), QStringLiteral("https"));
    EXPECT_EQ(QUrlQuery(link).queryItemValue(QStringLiteral("active_tab")), QStringLiteral("comments"));
}

// With feeds the composite takes the first 0.6, so half of it is 0.3; without feeds it has the
// full range and half is 0.5. The feeds share the 0.3 that follows: half of the second of three is
// 0.6 + 0.3 * 1.5 / 3 = 0.75, and the end of a single feed is 0.9. The last 0.1 is not reached by
// sending bytes.
TEST(UploadProgress, BandsOfTheCompositeAndTheFeeds)
{
    EXPECT_DOUBLE_EQ(UploadManager::compositeProgress(0.5, true), 0.3);
    EXPECT_DOUBLE_EQ(UploadManager::compositeProgress(0.5, false), 0.5);
    EXPECT_DOUBLE_EQ(UploadManager::feedProgress(0.5, 1, 3), 0.75);
    EXPECT_DOUBLE_EQ(UploadManager::feedProgress(1.0, 0, 1), 0.9);
    EXPECT_DOUBLE_EQ(UploadManager::feedProgress(0.0, 0, 2), 0.6);
}

// What the progress view reads of a real upload: the composite within 0 to 0.6, then each of the
// two feeds in its own 0.15, and 1.0 at the end; never backwards.
TEST_F(UploadQueue, ProgressRunsThroughTheCompositeThenEachFeedsBand)
{
    const QString recording = makeRecording(QStringLiteral("bands.mp4"), {QStringLiteral("screen"), QStringLiteral("mic")});
    std::vector<double> seen;
    // The signal also fires for changes other than progress, so a value is kept only when it
    // differs from the last one. The task is looked up each time because the lambda may run while
    // the recording has none.
    const QMetaObject::Connection watching = QObject::connect(&manager, &UploadManager::uploadQueueChanged, [&] {
        if (const auto task = manager.uploadTask(recording); task && (seen.empty() || seen.back() != task->progress))
            seen.push_back(task->progress);
    });
    ASSERT_TRUE(manager.enqueueUpload(recording, feedsOf(recording), std::nullopt, std::nullopt));
    ASSERT_TRUE(waitForFinish(recording));
    // The lambda refers to locals of this test while the manager belongs to the fixture and
    // outlives them, so the connection must end before the test returns.
    QObject::disconnect(watching);
    ASSERT_EQ(manager.uploadTask(recording)->state, UploadState::completed());
    ASSERT_FALSE(seen.empty());
    // Equal neighbours were already left out while recording, so a sorted list here means the
    // progress rose at every step.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    const auto reached = [&](double value) {
        // The bands come from floating-point sums and products, so a reached value is looked for
        // within a small tolerance instead of by equality.
        return std::any_of(seen.begin(), seen.end(), [&](double v) { return std::abs(v - value) < 1e-9; });
    };
    EXPECT_TRUE(reached(0.6));   // the composite all sent
    EXPECT_TRUE(reached(0.75));  // the first feed all sent
    EXPECT_TRUE(reached(0.9));   // the second
    EXPECT_EQ(seen.back(), 1.0);
    // The composite's own reports on the way, not only its end (the small feeds go in one report).
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double v) { return v > 0 && v < 0.6; }));
}

// The waiting line counts the pending and preparing tasks behind the current one; a run is ended
// only for the task that is current.
TEST_F(UploadQueue, WaitingUploadsAreThoseBehindTheCurrentOneThatMayStillRun)
{
    // A failed task stays in the queue after its run. It is put in first so that the count of
    // waiting uploads has something finished to leave out.
    const QString failing = makeRecording(QStringLiteral("refused.mp4"));
    // The outer braces are the list of replies and the inner ones a single reply object. One reply
    // is enough, because a 422 is final and the task asks no second time.
    api.script(QStringLiteral("POST"), QStringLiteral("/v2/uploaded_medias"), json::array({{{"status", 422}, {"body", "no"}}}));
    ASSERT_TRUE(manager.enqueueUpload(failing, {}, std::nullopt, std::nullopt));
    ASSERT_TRUE(waitForFinish(failing));
    ASSERT_EQ(manager.uploadTask(failing)->state.kind, UploadState::Kind::failed);

    // The current task waits between the polls of its swap.
    const QString current = makeRecording(QStringLiteral("current.mp4"));
    // A restore swaps only into media the registry knows. Without this entry it would go up as new
    // media and never reach the poll wait this test needs.
    UploadedMediaRegistry::add(QStringLiteral("old4"));
    api.reply(QStringLiteral("PUT"), QStringLiteral("/modern/medias/old4/swap"), 200, {{"background_job_status", {{"id", "j4"}}}});
    // The first poll answers running, which puts the task into a wait; the second answers finished
    // and ends the swap once the clock is let go.
    api.script(QStringLiteral("GET"), QStringLiteral("/modern/background_job_status/j4"),
               json::array({{{"body", {{"background_job_status", {{"status", "running"}}}}}},
                            {{"body", {{"background_job_status", {{"status", "finished"}}}}}}}));
    api.reply(QStringLiteral("DELETE"), QStringLiteral("/modern/medias/med1"), 200, json::object());
    // While the clock is holding, a sleep lasts until the test advances it. That parks the current
    // task at a known point, so the queue behind it can be examined without a race.
    clock->holding = true;
    manager.restoreCompositeMedia(QStringLiteral("old4"), current, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return clock->heldSleeps() == 1; }));
    const QString next = makeRecording(QStringLiteral("next.mp4"));
    ASSERT_TRUE(manager.enqueueUpload(next, {}, std::nullopt, std::nullopt));
    ASSERT_EQ(manager.uploadTask(next)->state.kind, UploadState::Kind::pending);

    const std::vector<UploadTask> waiting = manager.waitingUploads();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].recordingURL, next);

    // Ending a run is asked for with the id of a task that is still waiting. The call must change
    // nothing: the current task keeps running and the waiting one stays pending, or two runs could
    // overlap.
    manager.finishCurrentRun(manager.uploadTask(next)->id);
    EXPECT_TRUE(manager.isUploading());
    ASSERT_TRUE(manager.currentUpload());
    EXPECT_EQ(manager.currentUpload()->recordingURL, current);
    EXPECT_EQ(manager.uploadTask(next)->state.kind, UploadState::Kind::pending);

    // Clearing the flag lets later sleeps pass by themselves, but the one already held still needs
    // the advance to be released.
    clock->holding = false;
    clock->advance();
    ASSERT_TRUE(waitForFinish(current));
    ASSERT_TRUE(waitForFinish(next));
    EXPECT_TRUE(manager.waitingUploads().empty());
}

// The link copy, once the media's sharing defaults are in: the share link the service names,
// through the comments tab, also when the default visibility could not be set; for a link that is
// not https on the web app's host, or without a share link, the media page's.
TEST_F(UploadQueue, TheLinkCopyCopiesTheShareLinkOnceTheDefaultsAreIn)
{
    const std::string web = "https://" + api.hostAndPort().toStdString();
    struct Case {
        const char* hashedId;
        int status;              // of the share link's reads
        std::string url;         // the link's, when one comes
        const char* visibility;  // the link's
        int setStatus;           // of setting the default visibility, when it is asked
        QString copied;          // the clipboard's text; empty: nothing
        bool pageLink;
    };
    // h1 is the plain case. h2 differs from the default visibility and the change is refused with
    // 500, yet its link is still copied. h3 has the right host but plain http, h4 has https on
    // another host, and h5 has no share link at all; these three leave the clipboard alone and
    // hand over the media page's link.
    const Case cases[] = {
        {"h1", 200, web + "/s/h1", "unlocked", 0, QString::fromStdString(web + "/s/h1?active_tab=comments"), false},
        {"h2", 200, web + "/s/h2", "locked", 500, QString::fromStdString(web + "/s/h2?active_tab=comments"), false},
        {"h3", 200, "http://" + api.hostAndPort().toStdString() + "/s/h3", "unlocked", 0, QString(), true},
        {"h4", 200, "https://elsewhere.example/s/h4", "unlocked", 0, QString(), true},
        {"h5", 404, "", "", 0, QString(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hashedId);
        clipboard.clear();
        pageLinks.clear();
        const QString route = QStringLiteral("/modern/medias/%1/share_link").arg(QLatin1String(c.hashedId));
        // Both branches are written as json values because the conditional operator needs one
        // common type. The 404 case carries an empty JSON string as its body.
        const nlohmann::json link = c.status == 200 ? nlohmann::json{{"id", "s1"}, {"media_id", c.hashedId}, {"url", c.url},
                                                                     {"visibility", c.visibility}}
                                                    : nlohmann::json("");
        api.setDefault(QStringLiteral("GET"), route, c.status, link);
        if (c.setStatus)
            api.setDefault(QStringLiteral("PUT"), route, c.setStatus, "busy");
        const QString hashedId = QString::fromLatin1(c.hashedId);
        // Counts the id after a space, so an id that stands behind a slash in a path or link is
        // not counted.
        const auto linesNaming = [&] { return logTail().count(QStringLiteral(" ") + hashedId); };
        manager.applySharingDefaults(hashedId);
        ASSERT_TRUE(waitUntil([&] { return manager.sharingDefaultsTaskCount() == 0; }));
        // The first run is made alone to learn how many lines the defaults write by themselves.
        // With one failure line per run, as for h2, this is 1 and the total after the second run
        // must be 2; a third would come from the copy.
        const qsizetype named = linesNaming();  // the sharing defaults' failure line, if any
        manager.applySharingDefaults(hashedId);
        // The second run of the defaults has only been started when the copy begins. The copy
        // therefore has to wait for it, and the task count of zero after this call shows that it
        // did.
        QCoro::waitFor(manager.autoCopyShareLink(hashedId));
        // The copy adds no line of its own to the second run's.
        EXPECT_EQ(linesNaming(), 2 * named) << logTail().right(2000).toStdString();
        EXPECT_EQ(manager.sharingDefaultsTaskCount(), 0u) << "the copy did not wait for the defaults";
        EXPECT_EQ(clipboard, c.copied.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.copied});
        EXPECT_EQ(pageLinks, c.pageLink ? std::vector<QString>{QString::fromLatin1(c.hashedId)} : std::vector<QString>{});
    }
}

// The defaults the user chose go to each new media one after the other: the visibility only when
// the link's differs or is absent, then comments, then captions; each failure is one line and
// stops none of the later steps.
TEST_F(UploadQueue, SharingDefaultsAskOnlyWhatDiffersAndLogEachFailure)
{
    // The default is locked for the whole test, so a link read as locked needs no change and any
    // other one does. The comment and caption switches are set again for each case.
    SettingsManager& settings = SettingsManager::shared();
    settings.setDefaultShareVisibility(ShareLinkVisibility::locked);
    settings.setCaptionsOnByDefault(true);
    const json comments = json::parse(R"({"private": {"show_comments": true}})");
    const json captions = json::parse(R"({"plugin": {"captions-v1": {"onByDefault": true}}})");
    struct Case {
        const char* hashedId;
        int readStatus;
        json link;  // the share link read, when 200
        int changeStatus;  // of the visibility and customization requests
        bool commentsOn, captionsOn;
        std::vector<json> visibilitySent;
        std::vector<json> customizationsSent;
        QStringList failures;  // the kinds of the failure lines
    };
    // Without a visibility the key is left out altogether and not sent as null, which is the
    // absent case d1 needs.
    const auto link = [&](const char* id, std::optional<const char*> visibility) {
        json l{{"id", "s1"}, {"media_id", id}, {"url", "https://" + api.hostAndPort().toStdString() + "/s/" + id}};
        if (visibility)
            l["visibility"] = *visibility;
        return l;
    };
    // d4 and d5 both fail to read the link but differ in outcome: a 404 means there is no link to
    // change, so nothing is sent or logged, while a 500 counts as a failed visibility step.
    // Neither sends a visibility request. In d5 the comments and captions are still tried and each
    // leaves its own line; in d6 the read works and the change itself is refused.
    const Case cases[] = {
        {"d1", 200, link("d1", std::nullopt), 200, true, true, {{{"visibility", "locked"}}}, {comments, captions}, {}},
        {"d2", 200, link("d2", "locked"), 200, true, false, {}, {comments}, {}},
        {"d3", 200, link("d3", "locked"), 200, false, false, {}, {}, {}},
        {"d4", 404, json(""), 200, false, true, {}, {captions}, {}},
        {"d5", 500, json("busy"), 500, true, true, {}, {comments, captions},
         {QStringLiteral("visibility"), QStringLiteral("comments"), QStringLiteral("captions")}},
        {"d6", 200, link("d6", "unlocked"), 500, false, false, {{{"visibility", "locked"}}}, {}, {QStringLiteral("visibility")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hashedId);
        settings.setEnableCommentsOnUpload(c.commentsOn);
        settings.setCaptionsOnByDefault(c.captionsOn);
        const QString hashedId = QString::fromLatin1(c.hashedId);
        const QString linkRoute = QStringLiteral("/modern/medias/%1/share_link").arg(hashedId);
        const QString customizations = QStringLiteral("/modern/medias/%1/customizations").arg(hashedId);
        api.setDefault(QStringLiteral("GET"), linkRoute, c.readStatus, c.link);
        api.setDefault(QStringLiteral("PUT"), linkRoute, c.changeStatus, c.changeStatus == 200 ? link(c.hashedId, "locked") : json("busy"));
        api.setDefault(QStringLiteral("PUT"), customizations, c.changeStatus, c.changeStatus == 200 ? json::object() : json("busy"));
        // Goes through the log line by line and notes the kind named in each, so the result is in
        // the order the failures happened. The id and colon at the end of the pattern keep the
        // cases apart.
        const auto failureLines = [&] {
            QStringList kinds;
            for (const QString& line : logTail().split(QLatin1Char('\n')))
                for (const char* kind : {"visibility", "comments", "captions"})
                    if (line.contains(QStringLiteral("sharing default %1 failed for %2: ").arg(QLatin1String(kind), hashedId)))
                        kinds << QLatin1String(kind);
            return kinds;
        };
        const qsizetype earlier = failureLines().size();  // an earlier run's in this process
        manager.applySharingDefaults(hashedId);
        ASSERT_TRUE(waitUntil([&] { return manager.sharingDefaultsTaskCount() == 0; }));

        // One read per run even for d5, whose read fails with 500: the defaults are not retried.
        EXPECT_EQ(requests(QStringLiteral("GET"), linkRoute).size(), 1u);
        std::vector<json> visibility, sent;
        for (const auto& r : requests(QStringLiteral("PUT"), linkRoute))
            visibility.push_back(bodyOf(r));
        for (const auto& r : requests(QStringLiteral("PUT"), customizations))
            sent.push_back(bodyOf(r));
        // Each route's bodies are compared in the order they arrived, which fixes comments before
        // captions. The order between the two routes is not checked here.
        EXPECT_EQ(visibility, c.visibilitySent);
        EXPECT_EQ(sent, c.customizationsSent);
        EXPECT_EQ(failureLines().mid(earlier), c.failures);
    }
}

// One attempt and three retries make four failed attempts, with waits of 2, 4 and 8 seconds
// between them. The fake clock records the waits, so the test does not take that time.
TEST_F(UploadQueue, ServerErrorsBackOffTwoFourEightThenFailAndAManualRetryCompletes)
{
    const QString recording = makeRecording(QStringLiteral("r503.mp4"));
    UploadLedger::seed(recording, {});
    // The first four creation requests on the tus server are refused, one for each attempt. The
    // fifth, which the manual retry makes, finds no fault left and goes through.
    for (int nth = 1; nth <= 4; ++nth)
        tus.fault({{"method", "POST"}, {"nth", nth}, {"status", 503}});
    ASSERT_TRUE(manager.enqueueUpload(recording, {}, std::nullopt, std::nullopt));
    ASSERT_TRUE(waitForFinish(recording));

    EXPECT_EQ(clock->sleeps, (std::vector<milliseconds>{milliseconds(2000), milliseconds(4000), milliseconds(8000)}));
    UploadTask task = *manager.uploadTask(recording);
    EXPECT_EQ(task.state.kind, UploadState::Kind::failed);
    EXPECT_FALSE(task.blockedReason);
    EXPECT_EQ(task.retryCount, 3);
    // Only the last failure is announced. The three that led to a retry are not, so the user hears
    // of one failure for one upload.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].taskId, task.id);
    EXPECT_EQ(failed[0].error, task.state.message);
    // Nothing reached the service: no ledger to resume.
    EXPECT_FALSE(QFile::exists(UploadLedger::ledgerPath(recording)));
    const QString log = logTail();
    // The attempt number in the log counts the retries already made. It runs 0, 1, 2 while another
    // try follows, and the line with 3 is the one that gives up.
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_TRUE(log.contains(QStringLiteral("r503.mp4 failed phase=composite retry=true attempt=%1 TusUploadError").arg(attempt)))
            << attempt;
    EXPECT_TRUE(log.contains(QStringLiteral("r503.mp4 failed phase=composite retry=false attempt=3 TusUploadError")));

    manager.retryTask(task.id);
    ASSERT_TRUE(waitForFinish(recording));
    EXPECT_EQ(manager.uploadTask(recording)->state, UploadState::completed());
    // Still the three waits from before: a retry asked for by hand starts without a back-off.
    EXPECT_EQ(clock->sleeps.size(), 3u);
}

// Goes through replies to the media creation, after the composite has been sent. A 500 costs one
// wait of 2 seconds and then succeeds with the next reply, while refusals below 500 end the task
// with no wait and a retry count of 0.
TEST_F(UploadQueue, MediaCreationAnswersDecideRetryWaitAndOutcome)
{
    const json ok = mediaReply(42, "med1");
    const struct {
        const char* name;
        json replies;
        std::vector<milliseconds> sleeps;
        bool completes;
        int retryCount;
    } cases[] = {
        {"500 is retried", json::array({{{"status", 500}, {"body", "boom"}}, {{"status", 201}, {"body", ok}}}), {milliseconds(2000)}, true, 1},
        {"422 is final", json::array({{{"status", 422}, {"body", "taken"}}}), {}, false, 0},
        // Media creation reads no rate limit: its 429 is a refusal below 500 like any other.
        {"429 is final", json::array({{{"status", 429}, {"body", "slow"}}}), {}, false, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api.script(QStringLiteral("POST"), QStringLiteral("/v2/uploaded_medias"), c.replies);
        clock->sleeps.clear();
        // Each case gets a recording of its own, because a failed case leaves its task and its
        // ledger behind and these would carry over into the next.
        const QString recording = makeRecording(QStringLiteral("media%1.mp4").arg(n++));
        ASSERT_TRUE(manager.enqueueUpload(recording, {}, std::nullopt, std::nullopt));
        ASSERT_TRUE(waitForFinish(recording));
        const UploadTask task = *manager.uploadTask(recording);
        EXPECT_EQ(task.state.kind == UploadState::Kind::completed, c.completes) << task.state.logLabel().toStdString();
        EXPECT_EQ(clock->sleeps, c.sleeps);
        EXPECT_EQ(task.retryCount, c.retryCount);
        if (!c.completes) {
            // A refusal is a plain failure and not a blocked one. The difference matters to
            // retryTask, which does nothing for a blocked task.
            EXPECT_FALSE(task.blockedReason);
            // The composite went up: its ledger stays for a later run.
            EXPECT_TRUE(UploadLedger::read(recording) && UploadLedger::read(recording)->compositeTovrikId);
        }
    }
}

// The user reads the error's whole description; the production log keeps its 300-character cut.
TEST_F(UploadQueue, AFailedTaskTellsTheWholeErrorWhileItsLogLineIsCut)
{
    // The body is 613 characters, 635 with the prefix the error adds, so it is well past the log's
    // cut. The closing word makes it easy to tell whether the end survived.
    const std::string body = "refused: " + std::string(600, 'x') + " end";
    api.script(QStringLiteral("POST"), QStringLiteral("/record/desktop_import"), json::array({{{"status", 422}, {"body", body}}}));
    const QString recording = makeRecording(QStringLiteral("long422.mp4"), {QStringLiteral("screen")});
    ASSERT_TRUE(manager.enqueueUpload(recording, feedsOf(recording), std::nullopt, std::nullopt));
    ASSERT_TRUE(waitForFinish(recording));

    const QString whole = QStringLiteral("Request failed (422): ") + QString::fromStdString(body);
    const UploadTask task = *manager.uploadTask(recording);
    EXPECT_EQ(task.state, UploadState::failed(whole));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].error, whole);
    const QStringList lines = stateLines(QStringLiteral("long422.mp4"));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().contains(QStringLiteral("failed(Request failed (422): refused: xxx"))) << lines.last().toStdString();
    // The log wraps the message as failed(...), so an uncut line would end in this text with its
    // closing bracket.
    EXPECT_FALSE(lines.last().contains(QStringLiteral(" end)")));
}

TEST_F(UploadQueue, ImportRefusedWithMicrophoneIsSentOnceMoreWithoutIt)
{
    const QString recording = makeRecording(QStringLiteral("mic.mp4"), {QStringLiteral("screen"), QStringLiteral("mic")});
    // The microphone is this recording's only feed, so the import sent without it has no feed left
    // to name.
    const QString second = makeRecording(QStringLiteral("mic2.mp4"), {QStringLiteral("mic")});
    // One list serves both recordings in turn: the first takes the 422 and the 200, the second the
    // two 422s. The uploads run one after the other, which keeps the replies with the right task.
    api.script(QStringLiteral("POST"), QStringLiteral("/record/desktop_import"),
               json::array({{{"status", 422}, {"body", "no mic"}},
                            {{"status", 200}, {"body", {{"recording_session_hashed_id", "rs"}}}},
                            {{"status", 422}, {"body", "no"}},
                            {{"status", 422}, {"body", "no"}}}));
    ASSERT_TRUE(manager.enqueueUpload(recording, feedsOf(recording), std::nullopt, std::nullopt));
    ASSERT_TRUE(waitForFinish(recording));
    EXPECT_EQ(manager.uploadTask(recording)->state, UploadState::completed());
    auto imports = requests(QStringLiteral("POST"), QStringLiteral("/record/desktop_import"));
    ASSERT_EQ(imports.size(), 2u);
    EXPECT_EQ(bodyOf(imports[0])["feeds"].size(), 2u);
    ASSERT_EQ(bodyOf(imports[1])["feeds"].size(), 1u);
    // The second import drops the microphone alone; the screen feed is still linked.
    EXPECT_EQ(bodyOf(imports[1])["feeds"][0]["source"], "screen");

    // Refused again without it: the task fails (422 is final) after exactly two imports.
    ASSERT_TRUE(manager.enqueueUpload(second, feedsOf(second), std::nullopt, std::nullopt));
    ASSERT_TRUE(waitForFinish(second));
    EXPECT_EQ(manager.uploadTask(second)->state.kind, UploadState::Kind::failed);
    EXPECT_EQ(requests(QStringLiteral("POST"), QStringLiteral("/record/desktop_import")).size(), 4u);
    // The attempt number is still 0 although two imports were sent: sending the import again
    // without the microphone is part of one attempt and takes nothing from the retries.
    EXPECT_TRUE(logTail().contains(QStringLiteral("mic2.mp4 failed phase=link retry=false attempt=0 APIError")));
}

// Writes to disk what an earlier launch can leave behind, then runs a single resume over all of
// it. Four ledgers are found in four states: ready to link, partly sent, without a recording, and
// done.
TEST_F(UploadQueue, LaunchResumesLedgersSendingOnlyWhatTheServiceLacks)
{
    // Everything up but the link, and no feed file left: the import still goes with the feeds.
    const QString linkOnly = makeRecording(QStringLiteral("linkonly.mp4"));
    UploadLedger ledger(QStringLiteral("linkonly.mp4"), {QStringLiteral("screen"), QStringLiteral("mic")});
    // With the phase at link and all ids filled in, nothing is left to send or create, so the run
    // can go straight to the import. The feed entries follow the order of the names given to the
    // constructor.
    ledger.phase = UploadLedger::Phase::link;
    ledger.compositeTovrikId = QStringLiteral("c1");
    ledger.compositeHashedId = QStringLiteral("med9");
    ledger.feeds[0].tovrikId = QStringLiteral("s1");
    ledger.feeds[1].tovrikId = QStringLiteral("m1");
    UploadLedger::write(ledger, linkOnly);
    // Composite up, media not yet made; the mic feed still to send.
    const QString partial = makeRecording(QStringLiteral("partial.mp4"), {QStringLiteral("screen"), QStringLiteral("mic")});
    UploadLedger p(QStringLiteral("partial.mp4"), {QStringLiteral("screen"), QStringLiteral("mic")});
    p.compositeTovrikId = QStringLiteral("c2");
    p.feeds[0].tovrikId = QStringLiteral("s2");
    UploadLedger::write(p, partial);
    // A ledger without its recording goes; a done ledger stays untouched.
    const QString orphanLedger = UploadLedger::ledgerPath(dir.filePath(QStringLiteral("gone.mp4")));
    UploadLedger::write(UploadLedger(QStringLiteral("gone.mp4"), {}), dir.filePath(QStringLiteral("gone.mp4")));
    const QString done = makeRecording(QStringLiteral("done.mp4"));
    UploadLedger d(QStringLiteral("done.mp4"), {});
    d.phase = UploadLedger::Phase::done;
    d.linked = true;
    UploadLedger::write(d, done);
    // Intermediates go only from their own folder; a UUID-named recording stays.
    const QString uuidName = QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".mp4");
    QDir().mkpath(UploadManager::intermediatesDirectory(dir.path()));
    writePatternFile(UploadManager::intermediatesDirectory(dir.path()) + QLatin1Char('/') + uuidName, 10);
    writePatternFile(dir.filePath(uuidName), 10);
    // The ledger knows the composite's upload but no media for it. The service is therefore asked
    // by upload id first, and its answer gives the ids 77 and med1, so the resumed run does not
    // create a second media for the same bytes.
    api.reply(QStringLiteral("GET"), QStringLiteral("/v2/uploaded_medias/c2"), 200,
              {{"data", {{"id", "77"}, {"attributes", {{"hashed_id", "med1"}, {"name", "n"}}}}}});

    manager.resumeIncompleteUploads();
    // Two of the four ledgers become tasks; the one without a recording and the finished one add
    // none.
    EXPECT_EQ(manager.uploadQueue().size(), 2u);
    ASSERT_TRUE(waitForFinish(linkOnly));
    ASSERT_TRUE(waitForFinish(partial));

    EXPECT_EQ(manager.uploadTask(linkOnly)->state, UploadState::completed());
    EXPECT_EQ(manager.uploadTask(linkOnly)->tavimoHashedId, QStringLiteral("med9"));
    EXPECT_EQ(manager.uploadTask(partial)->state, UploadState::completed());
    EXPECT_EQ(manager.uploadTask(partial)->tavimoMediaId, QStringLiteral("77"));
    EXPECT_TRUE(requests(QStringLiteral("POST"), QStringLiteral("/v2/uploaded_medias")).empty());  // reused, none made
    EXPECT_TRUE(tus.uploads().size() == 1u);  // the mic feed only
    const auto imports = requests(QStringLiteral("POST"), QStringLiteral("/record/desktop_import"));
    ASSERT_EQ(imports.size(), 2u);
    // The two imports are told apart by position, so this relies on linkonly being taken up before
    // partial.
    EXPECT_EQ(bodyOf(imports[0])["composite_media_hashed_id"], "med9");
    EXPECT_EQ(bodyOf(imports[0])["feeds"], json::parse(R"([{"tovrik_hashed_id":"s1","source":"screen"},{"tovrik_hashed_id":"m1","source":"mic"}])"));
    EXPECT_EQ(bodyOf(imports[1])["feeds"].size(), 2u);

    EXPECT_FALSE(QFile::exists(orphanLedger));
    EXPECT_TRUE(UploadLedger::read(done));
    EXPECT_FALSE(QFile::exists(UploadManager::intermediatesDirectory(dir.path()) + QLatin1Char('/') + uuidName));
    EXPECT_TRUE(QFile::exists(dir.filePath(uuidName)));
}

// The restore sends the recording as new media, med1, swaps it into old1 so that the old link
// shows the new content, waits for the service's job, deletes med1 and sends the import again for
// old1.
TEST_F(UploadQueue, RestoreSwapsBehindTheSameLinkAndRefreshesTheImport)
{
    const QString recording = makeRecording(QStringLiteral("restore.mp4"));
    UploadedMediaRegistry::add(QStringLiteral("old1"));
    // Replies given this way are used up in order. The link reads locked the first time and
    // unlocked the second, so the visibility has changed along the way and a single request has to
    // set it back to locked.
    api.reply(QStringLiteral("GET"), QStringLiteral("/modern/medias/old1/share_link"), 200, shareLink("old1", "locked"));
    api.reply(QStringLiteral("GET"), QStringLiteral("/modern/medias/old1/share_link"), 200, shareLink("old1", "unlocked"));
    api.reply(QStringLiteral("PUT"), QStringLiteral("/modern/medias/old1/share_link"), 200, shareLink("old1", "locked"));
    // The job id is a number in this reply and a string in the other swap tests. The task keeps it
    // as text in both cases, here "7".
    api.reply(QStringLiteral("PUT"), QStringLiteral("/modern/medias/old1/swap"), 200, {{"background_job_status", {{"id", 7}}}});
    api.script(QStringLiteral("GET"), QStringLiteral("/modern/background_job_status/7"),
               json::array({{{"body", {{"background_job_status", {{"status", "Finished"}}}}}},
                            {{"body", {{"background_job_status", {{"status", "finished"}}}}}}}));
    api.reply(QStringLiteral("DELETE"), QStringLiteral("/modern/medias/med1"), 200, json::object());

    stoppedInThisRun(recording);
    const qsizetype earlierLines = stateLines(QStringLiteral("restore.mp4")).size();
    TelemetryService::shared().markEditApplyStarted(QUrl::fromLocalFile(recording));
    manager.restoreCompositeMedia(QStringLiteral("old1"), recording, std::nullopt);
    ASSERT_TRUE(waitForFinish(recording));
    EXPECT_TRUE(gates.empty());  // a restore starts no upload of the user's
    const UploadTask task = *manager.uploadTask(recording);
    EXPECT_EQ(task.state, UploadState::completed());
    // A task that replaces hosted media says so in its state lines.
    const QStringList lines = stateLines(QStringLiteral("restore.mp4")).mid(earlierLines);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.front(), QStringLiteral("restore.mp4 edit \u2192 uploading"));
    EXPECT_EQ(lines.back(), QStringLiteral("restore.mp4 edit \u2192 completed"));
    EXPECT_EQ(task.tavimoHashedId, QStringLiteral("old1"));
    EXPECT_EQ(task.tavimoMediaId, QStringLiteral("0"));
    EXPECT_EQ(task.swapJobId, QStringLiteral("7"));
    EXPECT_EQ(RemoteMediaStore::load(recording), QStringLiteral("old1"));
    EXPECT_EQ(clock->sleeps, std::vector<milliseconds>{milliseconds(3000)});  // "Finished" is still running
    EXPECT_EQ(requests(QStringLiteral("PUT"), QStringLiteral("/modern/medias/old1/share_link")).size(), 1u);
    EXPECT_EQ(requests(QStringLiteral("DELETE"), QStringLiteral("/modern/medias/med1")).size(), 1u);
    // The replacement media is written to the journal while it may still have to be deleted. An
    // empty journal shows that the successful deletion also crossed it off.
    EXPECT_TRUE(RemoteDeletionJournal::load(RemoteDeletionJournal::url()).empty());
    const auto imports = requests(QStringLiteral("POST"), QStringLiteral("/record/desktop_import"));
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(bodyOf(imports[0])["feeds"], json::array());
    EXPECT_EQ(bodyOf(imports[0])["composite_media_hashed_id"], "old1");
    // The sharing defaults are for media that stays. med1 exists only until the swap is done, so
    // it gets none.
    EXPECT_TRUE(requests(QStringLiteral("PUT"), QStringLiteral("/modern/medias/med1/customizations")).empty());
}

TEST_F(UploadQueue, PlantedMediaFileNeverBecomesASwapTarget)
{
    const QString recording = makeRecording(QStringLiteral("planted.mp4"));
    // Only the file beside the recording names this media, and the registry was not told of it.
    // Such a file can end up next to any recording, so the id in it is not enough to overwrite or
    // delete something on the service.
    RemoteMediaStore::save(QStringLiteral("victim"), recording);
    manager.restoreCompositeMedia(QStringLiteral("victim"), recording, std::nullopt);
    ASSERT_TRUE(waitForFinish(recording));
    EXPECT_TRUE(requests(QStringLiteral("PUT"), QStringLiteral("/modern/medias/victim/swap")).empty());
    // The restore falls back to an ordinary upload and the recording ends up with new media of its
    // own.
    EXPECT_EQ(manager.uploadTask(recording)->tavimoHashedId, QStringLiteral("med1"));
    manager.deleteRemoteMedia(QStringLiteral("victim"));
    // A deletion is journaled only for registered media. An entry here would make a later launch
    // send the delete request after all.
    EXPECT_TRUE(RemoteDeletionJournal::load(RemoteDeletionJournal::url()).empty());
}

// The limit is 300 polls at 3 seconds each, 15 minutes in real time. The fake clock lets them pass
// at once.
TEST_F(UploadQueue, SwapThatNeverFinishesGivesUpAfterThreeHundredPolls)
{
    const QString recording = makeRecording(QStringLiteral("slowswap.mp4"));
    UploadedMediaRegistry::add(QStringLiteral("old2"));
    api.reply(QStringLiteral("PUT"), QStringLiteral("/modern/medias/old2/swap"), 200, {{"background_job_status", {{"id", "j9"}}}});
    // A default reply answers every poll; a scripted list would need 300 entries.
    api.setDefault(QStringLiteral("GET"), QStringLiteral("/modern/background_job_status/j9"), 200,
                   {{"background_job_status", {{"status", "running"}}}});
    manager.restoreCompositeMedia(QStringLiteral("old2"), recording, std::nullopt);
    ASSERT_TRUE(waitForFinish(recording));
    const UploadTask task = *manager.uploadTask(recording);
    EXPECT_EQ(task.state.kind, UploadState::Kind::failed);
    EXPECT_TRUE(task.state.message.endsWith(QStringLiteral("swap did not finish in time"))) << task.state.message.toStdString();
    EXPECT_EQ(requests(QStringLiteral("GET"), QStringLiteral("/modern/background_job_status/j9")).size(), 300u);
    // This is the vector of 300 equal values. A wait follows each poll, the last included, and
    // there is no back-off among them, so the timed-out swap is not retried.
    EXPECT_EQ(clock->sleeps, std::vector<milliseconds>(300, milliseconds(3000)));
    // The replacement was uploaded but its deletion never came, so its id stays in the journal for
    // a later launch.
    EXPECT_EQ(RemoteDeletionJournal::load(RemoteDeletionJournal::url()), std::vector<QString>{QStringLiteral("med1")});
    // The journal is kept outside this test, and other tests expect to find it empty.
    RemoteDeletionJournal::remove(QStringLiteral("med1"), RemoteDeletionJournal::url());
}

// A cancel during a poll wait ends the wait at once: no more status requests, no swap completed,
// and the replacement stays journaled for the launch-time deletion.
TEST_F(UploadQueue, CancelDuringASwapPollEndsThePolling)
{
    const QString recording = makeRecording(QStringLiteral("cancelswap.mp4"));
    UploadedMediaRegistry::add(QStringLiteral("old3"));
    api.reply(QStringLiteral("PUT"), QStringLiteral("/modern/medias/old3/swap"), 200, {{"background_job_status", {{"id", "j3"}}}});
    api.setDefault(QStringLiteral("GET"), QStringLiteral("/modern/background_job_status/j3"), 200,
                   {{"background_job_status", {{"status", "running"}}}});
    clock->holding = true;
    manager.restoreCompositeMedia(QStringLiteral("old3"), recording, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return clock->heldSleeps() == 1; }));
    // Taken before the cancel so that the comparison below can show the wait ended because of the
    // cancel and not because time moved on.
    const milliseconds before = clock->now();
    manager.cancelTask(manager.uploadTask(recording)->id);
    EXPECT_FALSE(manager.uploadTask(recording));
    ASSERT_TRUE(waitUntil([&] { return clock->heldSleeps() == 0; }));
    // Lets the event loop run for a moment, so that a poll or deletion sent by mistake after the
    // cancel would arrive before the requests are counted.
    test::processEvents(milliseconds(200));
    EXPECT_EQ(clock->now(), before);
    EXPECT_EQ(requests(QStringLiteral("GET"), QStringLiteral("/modern/background_job_status/j3")).size(), 1u);
    EXPECT_EQ(clock->sleeps, std::vector<milliseconds>{milliseconds(3000)});
    EXPECT_TRUE(requests(QStringLiteral("DELETE"), QStringLiteral("/modern/medias/med1")).empty());
    EXPECT_EQ(RemoteDeletionJournal::load(RemoteDeletionJournal::url()), std::vector<QString>{QStringLiteral("med1")});
    EXPECT_FALSE(manager.isUploading());
    RemoteDeletionJournal::remove(QStringLiteral("med1"), RemoteDeletionJournal::url());
}

// A journal entry may go once the service no longer has the media. That holds for the 204, which
// deleted it, and for the 404, which never had it or lost it earlier. After the 500 the media may
// still exist, so keep stays for the next launch.
TEST_F(UploadQueue, JournalDrainsAtLaunchKeepingOnlyWhatMayStillExist)
{
    const QString journal = RemoteDeletionJournal::url();
    for (const char* id : {"gone", "keep", "ok"})
        RemoteDeletionJournal::add(QString::fromLatin1(id), journal);
    api.reply(QStringLiteral("DELETE"), QStringLiteral("/modern/medias/gone"), 404, "no such media");
    api.reply(QStringLiteral("DELETE"), QStringLiteral("/modern/medias/keep"), 500, "later");
    api.reply(QStringLiteral("DELETE"), QStringLiteral("/modern/medias/ok"), 204, "");
    int settled = 0;
    const auto count = QObject::connect(&manager, &UploadManager::remoteDeletionSettled, [&] { ++settled; });
    manager.retryPendingRemoteDeletions();
    // Every deletion settles whether it worked or not, so three signals mean all three answers are
    // in, the failed one included.
    ASSERT_TRUE(waitUntil([&] { return settled == 3; }));
    QObject::disconnect(count);
    EXPECT_EQ(RemoteDeletionJournal::load(journal), std::vector<QString>{QStringLiteral("keep")});
    RemoteDeletionJournal::remove(QStringLiteral("keep"), journal);
}

TEST_F(UploadQueue, RenameWaitsForTheMediaOneSecondAtATimeForAMinute)
{
    const QString recording = makeRecording(QStringLiteral("rename.mp4"));
    // The rename call is given only the recording, so the name to send has to be stored first.
    RecordingNameStore::save(QStringLiteral("Demo"), recording);
    UploadedMediaRegistry::add(QStringLiteral("named1"));
    api.setDefault(QStringLiteral("PUT"), QStringLiteral("/modern/medias/named1"), 200, json::object());
    bool ended = false;
    // Lets the rename run in the background and sets the flag when it ends. Waiting for it
    // directly would block the test, which has to store the media id while the rename is still
    // polling.
    QCoro::connect(manager.renameRemoteMedia(recording), &manager, [&] {
        ended = true;
        pokeWaiter();
    });
    ASSERT_TRUE(waitUntil([&] { return clock->sleeps.size() >= 3; }));
    RemoteMediaStore::save(QStringLiteral("named1"), recording);
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    // The id is saved after the third wait has begun, and a fourth may start before the rename
    // looks again. Hence an upper bound and not an exact count.
    EXPECT_LE(clock->sleeps.size(), 4u);
    const auto renames = requests(QStringLiteral("PUT"), QStringLiteral("/modern/medias/named1"));
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(bodyOf(renames[0]), (json{{"name", "Demo"}}));

    // Never uploaded: gives up after the minute without a request.
    const QString lonely = makeRecording(QStringLiteral("lonely.mp4"));
    RecordingNameStore::save(QStringLiteral("x"), lonely);
    clock->sleeps.clear();
    ended = false;
    QCoro::connect(manager.renameRemoteMedia(lonely), &manager, [&] {
        ended = true;
        pokeWaiter();
    });
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    EXPECT_EQ(clock->sleeps.size(), 60u);
}

// Deletion after an upload has two conditions, checked one after the other: the recording's editor
// must be closed, and then its transcription must have settled. The test sets both obstacles,
// removes them in that order and looks for the file after each step.
TEST_F(UploadQueue, AutoDeleteWaitsForTheEditorThenForTheTranscription)
{
    SettingsManager::shared().setAutoDeleteAfterUpload(true);
    const QString recording = makeRecording(QStringLiteral("autodel.mp4"));
    const QString stem = QStringLiteral("autodel");
    editorOpen.insert(recording);
    // The editor is tracked by the recording's full path, the transcription by the file name
    // without its suffix.
    unsettled.insert(stem);
    std::vector<QString> autoDeleted;
    const auto token = MessageCenter::defaultCenter().observe<RecordingDidAutoDelete>(
        [&](const RecordingDidAutoDelete& m) { autoDeleted.push_back(m.fileURL); });

    ASSERT_TRUE(manager.enqueueUpload(recording, {}, std::nullopt, std::nullopt));
    ASSERT_TRUE(waitForFinish(recording));
    EXPECT_TRUE(QFile::exists(recording));
    // With the editor open the upload completes as usual and the deletion is only noted for later.
    EXPECT_TRUE(manager.deferredAutoDeletes().contains(recording));

    editorOpen.clear();
    // The editor is closed now, but the transcription is not settled. Instead of deleting, the
    // manager leaves a callback under the stem, and calling it below is what removes the file.
    manager.runDeferredAutoDeletes(recording);
    EXPECT_TRUE(QFile::exists(recording));
    ASSERT_EQ(held.count(stem), 1u);
    held[stem]();
    EXPECT_FALSE(QFile::exists(recording));
    EXPECT_FALSE(QFile::exists(RemoteMediaStore::path(recording)));
    EXPECT_EQ(autoDeleted, std::vector<QString>{recording});

    // Turned off meanwhile: closing the editor keeps the recording.
    const QString kept = makeRecording(QStringLiteral("kept.mp4"));
    editorOpen.insert(kept);
    ASSERT_TRUE(manager.enqueueUpload(kept, {}, std::nullopt, std::nullopt));
    ASSERT_TRUE(waitForFinish(kept));
    SettingsManager::shared().setAutoDeleteAfterUpload(false);
    manager.runDeferredAutoDeletes(kept);
    EXPECT_TRUE(QFile::exists(kept));

    // A recording already gone: its companions are not orphaned from it, and nothing is said.
    const QString gone = makeRecording(QStringLiteral("gone.mp4"));
    const QString events = RecordingsManager::companionFileURL(gone, QStringLiteral("events.json"));
    ASSERT_TRUE(writeFile(events, "{}"));
    ASSERT_TRUE(QFile::remove(gone));
    manager.autoDeleteRecording(gone);
    EXPECT_TRUE(QFile::exists(events));
    EXPECT_EQ(autoDeleted, std::vector<QString>{recording});
    // The observer writes into a local vector while the message center is shared by the whole
    // process, so it has to be taken out before the vector goes.
    MessageCenter::defaultCenter().remove(token);
}

// The ledger stays, so what the cancelled upload had sent is taken up at the next launch.
TEST_F(UploadQueue, CancelDuringTheBackOffEndsTheWaitAtOnceAndRemovesTheTaskButNotItsLedger)
{
    const QString recording = makeRecording(QStringLiteral("cancel.mp4"));
    const QString next = makeRecording(QStringLiteral("next.mp4"));
    // The composite is already marked as sent, so the run goes straight to the media creation. The
    // two 500 replies then produce the waits of 2 and 4 seconds.
    UploadLedger ledger(QStringLiteral("cancel.mp4"), {});
    ledger.compositeTovrikId = QStringLiteral("c5");
    UploadLedger::write(ledger, recording);
    api.reply(QStringLiteral("POST"), QStringLiteral("/v2/uploaded_medias"), 500, "busy");
    api.reply(QStringLiteral("POST"), QStringLiteral("/v2/uploaded_medias"), 500, "busy");
    clock->holding = true;
    ASSERT_TRUE(manager.enqueueUpload(recording, {}, std::nullopt, std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return clock->heldSleeps() == 1; }));
    clock->advance();
    // In the second, 4 s wait.
    ASSERT_TRUE(waitUntil([&] {
        // A held sleep alone could still be the first wait. The retry count of 2 makes sure the
        // second request has failed and the 4 second wait is the one being held.
        const auto t = manager.uploadTask(recording);
        return t && t->retryCount == 2 && clock->heldSleeps() == 1;
    }));
    ASSERT_EQ(clock->sleeps, (std::vector<milliseconds>{milliseconds(2000), milliseconds(4000)}));
    const milliseconds before = clock->now();

    manager.cancelTask(manager.uploadTask(recording)->id);
    EXPECT_FALSE(manager.uploadTask(recording));
    const auto kept = UploadLedger::read(recording);
    ASSERT_TRUE(kept) << "the cancelled upload's ledger went";
    EXPECT_EQ(kept->compositeTovrikId, QStringLiteral("c5"));
    ASSERT_TRUE(waitUntil([&] { return clock->heldSleeps() == 0; }));
    EXPECT_EQ(clock->now(), before);

    clock->holding = false;
    ASSERT_TRUE(manager.enqueueUpload(next, {}, std::nullopt, std::nullopt));
    ASSERT_TRUE(waitForFinish(next));
    EXPECT_FALSE(manager.uploadTask(recording));
    // The two failed creations and next's: the cancelled task asked nothing more.
    EXPECT_EQ(requests(QStringLiteral("POST"), QStringLiteral("/v2/uploaded_medias")).size(), 3u);
}

// Cancelling the running upload stops the body it is sending, not only its bookkeeping: the run
// ends (dropping its fast-start copy) while the stalled link still holds the body, and the next
// recording goes up meanwhile.
TEST_F(UploadQueue, CancellingTheRunningUploadStopsItsTransferAndTheNextStarts)
{
    // The proxy stands between the client and the tus server, and the upload host setting sends
    // the traffic through it. That way a body can be stalled on the wire without touching the
    // server.
    FaultProxy proxy(tus.hostAndPort());
    ASSERT_TRUE(proxy.isRunning());
    UserDefaults::standard().setString("serviceUploadHost", proxy.hostAndPort());
    const QString first = makeRecording(QStringLiteral("first.mp4"));
    const QString next = makeRecording(QStringLiteral("next.mp4"));
    const QString firstCopy = RecordingsManager::companionFileURL(first, QStringLiteral("progressive.mp4"));
    proxy.fault({{"action", "stall"}, {"after_bytes", 0}});  // the first body, until released
    ASSERT_TRUE(manager.enqueueUpload(first, {}, std::nullopt, std::nullopt));
    ASSERT_TRUE(manager.enqueueUpload(next, {}, std::nullopt, std::nullopt));
    // Nothing signals the test when the proxy's counters change, so a timer wakes the wait every
    // 20 ms to read them again.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] { pokeWaiter(); });
    poll.start(20);
    ASSERT_TRUE(waitUntil([&] { return proxy.stats()["stalls"] == 1; }));
    // The copy exists as long as the run that sends it. Finding it here gives meaning to the later
    // check that it is gone.
    ASSERT_TRUE(QFile::exists(firstCopy));

    manager.cancelTask(manager.uploadTask(first)->id);
    ASSERT_TRUE(waitForFinish(next));
    EXPECT_EQ(manager.uploadTask(next)->state, UploadState::completed());
    EXPECT_FALSE(QFile::exists(firstCopy)) << "the cancelled upload is still sending";
    EXPECT_FALSE(manager.uploadTask(first));
    EXPECT_EQ(requests(QStringLiteral("POST"), QStringLiteral("/v2/uploaded_medias")).size(), 1u);
    // The stalled body is let go only after all checks. Earlier, the transfer could have ended by
    // itself and the test would no longer show that the cancel ended it.
    proxy.release();
    // The setting is shared with the other tests and must not keep pointing at a proxy that ends
    // with this one.
    UserDefaults::standard().setString("serviceUploadHost", tus.hostAndPort());
}

// Applying edits takes the place of a plain upload still running (its transfer stops and the next
// task goes up meanwhile), but an edit that runs is left to finish.
TEST_F(UploadQueue, StaleTasksWithoutEditsStopAPlainUploadButNotARunningEdit)
{
    FaultProxy proxy(tus.hostAndPort());
    ASSERT_TRUE(proxy.isRunning());
    UserDefaults::standard().setString("serviceUploadHost", proxy.hostAndPort());
    const QString first = makeRecording(QStringLiteral("stale.mp4"));
    const QString next = makeRecording(QStringLiteral("after.mp4"));
    const QString firstCopy = RecordingsManager::companionFileURL(first, QStringLiteral("progressive.mp4"));
    proxy.fault({{"action", "stall"}, {"after_bytes", 0}});
    ASSERT_TRUE(manager.enqueueUpload(first, {}, std::nullopt, std::nullopt));
    ASSERT_TRUE(manager.enqueueUpload(next, {}, std::nullopt, std::nullopt));
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] { pokeWaiter(); });
    poll.start(20);
    ASSERT_TRUE(waitUntil([&] { return proxy.stats()["stalls"] == 1; }));

    // The same call with the same flag is made for the edit further down. Here it removes the task
    // and stops its run; there it must leave both alone, so the kind of the running task decides.
    manager.removeStaleTasks(first, false);
    EXPECT_FALSE(manager.uploadTask(first));
    ASSERT_TRUE(waitForFinish(next));
    EXPECT_EQ(manager.uploadTask(next)->state, UploadState::completed());
    EXPECT_FALSE(QFile::exists(firstCopy)) << "the stale upload is still sending";
    proxy.release();
    UserDefaults::standard().setString("serviceUploadHost", tus.hostAndPort());

    // A local edit being baked stays, and so does its run.
    QTimer gate;
    gate.setSingleShot(true);
    int bakes = 0;
    // Counts its calls and then waits for the gate. It reaches the counter and the timer by
    // reference, so the run has to be over before these locals go, which the wait for the queue to
    // become idle takes care of.
    manager.services().bakeEdits = [&](UploadTask, UploadEditPayload) -> QCoro::Task<ServiceResult<void>> {
        ++bakes;
        co_await qCoro(&gate, &QTimer::timeout);
        co_return ServiceResult<void>();
    };
    const QString edited = makeRecording(QStringLiteral("edited.mp4"));
    manager.enqueueLocalEditBake(edited, {}, std::nullopt, UploadEditPayload{});
    ASSERT_TRUE(waitUntil([&] { return bakes == 1; }));
    const QUuid id = manager.uploadTask(edited)->id;
    manager.removeStaleTasks(edited, false);
    ASSERT_TRUE(manager.uploadTask(edited));
    // The same id shows that the task was kept, not removed and queued anew.
    EXPECT_EQ(manager.uploadTask(edited)->id, id);
    EXPECT_TRUE(manager.isUploading());
    ASSERT_TRUE(manager.currentUpload());
    EXPECT_EQ(manager.currentUpload()->id, id);
    // A zero timeout fires on the next pass of the event loop and lets the waiting bake go on.
    gate.start(0);
    ASSERT_TRUE(waitUntil([&] { return !manager.isUploading(); }));
    // A bake that ran to its end takes its task off the queue, so a task still listed here would
    // mean it did not finish.
    EXPECT_FALSE(manager.uploadTask(edited)) << "the bake did not run to its end";
    EXPECT_EQ(bakes, 1) << "the running bake was stopped and started again";
}

TEST_F(UploadQueue, MissingFolderIsResolvedOnceAndSignedOutFailsBlocked)
{
    // With no folder set, the run has to ask the service for the default one before it can create
    // the media. The answer is saved, and saved as not chosen by the user.
    SettingsManager::shared().setDefaultProjectHashedId(std::nullopt);
    const QString recording = makeRecording(QStringLiteral("folder.mp4"));
    ASSERT_TRUE(manager.enqueueUpload(recording, {}, std::nullopt, std::nullopt));
    ASSERT_TRUE(waitForFinish(recording));
    EXPECT_EQ(SettingsManager::shared().defaultProjectHashedId(), QStringLiteral("default1"));
    EXPECT_FALSE(SettingsManager::shared().isProjectManuallySelected());
    EXPECT_EQ(bodyOf(requests(QStringLiteral("POST"), QStringLiteral("/v2/uploaded_medias"))[0])["project_id"], "default1");

    // A provider that answers without a token is how the client sees a signed-out user. The
    // failure then carries a blocked reason and the user's text for it, not the message of a
    // request.
    client.authTokenProvider = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    const QString signedOut = makeRecording(QStringLiteral("signedout.mp4"));
    ASSERT_TRUE(manager.enqueueUpload(signedOut, {}, std::nullopt, std::nullopt));
    ASSERT_TRUE(waitForFinish(signedOut));
    const UploadTask task = *manager.uploadTask(signedOut);
    EXPECT_EQ(task.blockedReason, UploadBlockedReason::signedOut);
    EXPECT_EQ(task.state.message, userText(UploadBlockedReason::signedOut));
    EXPECT_EQ(clock->sleeps.size(), 3u);  // retried with a fresh upload token three times first
    manager.retryTask(task.id);          // blocked: a retry does nothing
    EXPECT_EQ(manager.uploadTask(signedOut)->state.kind, UploadState::Kind::failed);
}

// The folder request that fails fails its task with the request's own reason, without a retry,
// and frees the queue: the next task asks for the folder again.
TEST_F(UploadQueue, UnresolvedFolderFailsItsTaskAndTheNextTaskAsksAgain)
{
    SettingsManager::shared().setDefaultProjectHashedId(std::nullopt);
    // Refused, and refused once more when asked again with a fresh token.
    api.script(QStringLiteral("GET"), QStringLiteral("/record/default_folder"),
               json::array({{{"status", 401}, {"body", ""}}, {{"status", 401}, {"body", ""}}}));
    const QString refused = makeRecording(QStringLiteral("nofolder.mp4"));
    const QString next = makeRecording(QStringLiteral("nextfolder.mp4"));
    ASSERT_TRUE(manager.enqueueUpload(refused, {}, std::nullopt, std::nullopt));
    ASSERT_TRUE(manager.enqueueUpload(next, {}, std::nullopt, std::nullopt));
    ASSERT_TRUE(waitForFinish(refused));
    ASSERT_TRUE(waitForFinish(next));

    const UploadTask task = *manager.uploadTask(refused);
    EXPECT_EQ(task.state, UploadState::failed(userText(UploadBlockedReason::signedOut)));
    EXPECT_EQ(task.blockedReason, UploadBlockedReason::signedOut);
    EXPECT_EQ(task.retryCount, 0);
    EXPECT_TRUE(clock->sleeps.empty()) << "the folder request is not retried";
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].taskId, task.id);

    EXPECT_EQ(manager.uploadTask(next)->state, UploadState::completed());
    // Two requests for the refused task and one for the next. The failure is not remembered, so
    // the next task asks for itself.
    EXPECT_EQ(requests(QStringLiteral("GET"), QStringLiteral("/record/default_folder")).size(), 3u);
    const auto created = requests(QStringLiteral("POST"), QStringLiteral("/v2/uploaded_medias"));
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(bodyOf(created[0])["project_id"], "default1");
    EXPECT_EQ(SettingsManager::shared().defaultProjectHashedId(), QStringLiteral("default1"));
    EXPECT_FALSE(manager.isUploading());
    EXPECT_FALSE(manager.currentUpload());
}

TEST_F(UploadQueue, ABakeOnlyTaskNeverAsksForAFolder)
{
    // Cleared so that a task in need of a folder would have to ask for it. A bake works on local
    // files only, so no request may appear and the setting must stay empty.
    SettingsManager::shared().setDefaultProjectHashedId(std::nullopt);
    int bakes = 0;
    manager.services().bakeEdits = [&](UploadTask, UploadEditPayload) -> QCoro::Task<ServiceResult<void>> {
        ++bakes;
        co_return ServiceResult<void>();
    };
    const QString edited = makeRecording(QStringLiteral("bakeonly.mp4"));
    manager.enqueueLocalEditBake(edited, {}, std::nullopt, UploadEditPayload{});
    // Both conditions are needed: the counter rises before the run has wound up, and the queue may
    // look idle before the run has started.
    ASSERT_TRUE(waitUntil([&] { return bakes == 1 && !manager.isUploading(); }));
    EXPECT_FALSE(manager.uploadTask(edited));
    EXPECT_TRUE(requests(QStringLiteral("GET"), QStringLiteral("/record/default_folder")).empty());
    EXPECT_FALSE(SettingsManager::shared().defaultProjectHashedId());
}

// A token refresh that got no reply is the network's failure: the task is given up as lost
// connectivity, not reported as a failure with the log's tail.
TEST_F(UploadQueue, RefreshWithoutReplyIsReportedAsConnectivityGivenUp)
{
    CaughtReporterEvents& caught = CaughtReporterEvents::shared();
    // Empties what earlier tests left in the reporter, so the events taken at the end belong to
    // this upload.
    caught.take();
    // Without a provider on the client the token comes from the source set next, which is the path
    // that can report a failed refresh.
    client.authTokenProvider = nullptr;
    TavimoAPIClient::setAccessTokenSource([]() -> QCoro::Task<ServiceResult<std::optional<QString>>> {
        const TransportError noReply{QStringLiteral("Connection refused")};
        // The transport error sits inside an auth error, which sits inside a token source error.
        // To recognise lost connectivity the queue has to look through both layers; the outer one
        // alone reads like an auth failure.
        co_return ServiceError::tokenSource(QStringLiteral("Token refresh failed"),
                                            std::any(TransientAuthError{std::make_shared<AuthError>(noReply)}));
    });
    // The token source is set for the class and not for this client, so it must be reset even when
    // an assertion leaves the test early.
    const auto unset = qScopeGuard([] { TavimoAPIClient::setAccessTokenSource(nullptr); });
    const QString recording = makeRecording(QStringLiteral("offline.mp4"));
    ASSERT_TRUE(manager.enqueueUpload(recording, {}, std::nullopt, std::nullopt));
    ASSERT_TRUE(waitForFinish(recording));

    const UploadTask task = *manager.uploadTask(recording);
    EXPECT_EQ(task.state.kind, UploadState::Kind::failed);
    EXPECT_FALSE(task.blockedReason);
    EXPECT_EQ(task.retryCount, 3);
    std::vector<std::string> reported;
    for (const ReporterEvent& event : caught.take())
        if (event.message && event.message->startsWith(QStringLiteral("Upload ")))
            reported.push_back(event.message->toStdString());
    EXPECT_EQ(reported, std::vector<std::string>{"Upload abandoned: connectivity [composite]"});
}

// The sidecar remembers which version was delivered as media id and trim, for example "med1|full".
// A delivery is skipped while that mark matches, and a new trim changes it.
TEST_F(UploadQueue, TranscriptGoesOncePerMediaAndTrimAndOnlyAcceptedOrRefusedVersionsAreMarked)
{
    const QString recording = makeRecording(QStringLiteral("words.mp4"));
    TranscriptSidecar sidecar;
    sidecar.provider = "test";
    sidecar.osVersion = "1.0.0";
    sidecar.locale = "en_US";
    sidecar.words = {{"hello", 500, 1500, 0.9}, {"there", 2500, 3500, 0.8}};
    sidecar.save(recording);
    // Loads the sidecar from disk at each call, so the checks see the mark as the next launch
    // would.
    const auto fingerprint = [&] { return TranscriptSidecar::load(TranscriptSidecar::fileURL(recording))->deliveredFingerprint; };
    const auto deliveries = [&] { return requests(QStringLiteral("POST"), QStringLiteral("/record/desktop_transcript")); };
    const auto deliver = [&] { QCoro::waitFor(manager.deliverTranscriptIfNeeded(recording)); };

    deliver();  // no hosted media yet
    EXPECT_TRUE(deliveries().empty());
    RemoteMediaStore::save(QStringLiteral("med1"), recording);
    // The 500 leaves no mark, so the next call sends again. The 422 is a refusal for good and is
    // marked like a success, which is why the third call sends nothing. The 200 is left for the
    // trimmed version.
    api.script(QStringLiteral("POST"), QStringLiteral("/record/desktop_transcript"),
               json::array({{{"status", 500}, {"body", "later"}}, {{"status", 422}, {"body", "no"}},
                            {{"status", 200}, {"body", {{"status", "ok"}}}}}));
    deliver();
    EXPECT_EQ(deliveries().size(), 1u);
    EXPECT_FALSE(fingerprint());
    deliver();
    EXPECT_EQ(fingerprint(), std::optional<std::string>("med1|full"));
    deliver();  // delivered (refused for good) already
    EXPECT_EQ(deliveries().size(), 2u);

    // A new trim is a new version: the words move onto the trimmed timeline.
    QFile events(RecordingsManager::companionFileURL(recording, QStringLiteral("events.json")));
    ASSERT_TRUE(events.open(QIODevice::WriteOnly));
    // The trim is in seconds, the words in milliseconds. "there" moves from 2500-3500 to 500-1500
    // because 2000 is taken off, and "hello" ends at 1500, before the trim starts, so it is
    // dropped. The mark becomes "med1|2000-4000".
    events.write(R"({"trim_start": 2.0, "trim_end": 4.0})");
    events.close();
    deliver();
    ASSERT_EQ(deliveries().size(), 3u);
    const json body = bodyOf(deliveries()[2]);
    EXPECT_EQ(body["composite_media_hashed_id"], "med1");
    EXPECT_EQ(body["transcript"]["words"], json::parse(R"([["there", 500, 1500, 0.8]])"));
    EXPECT_EQ(fingerprint(), std::optional<std::string>("med1|2000-4000"));
}

// Each PATCH after a HEAD of its upload starts at the offset that HEAD reported, and what the
// server took (or lost to the cut) stays near the file's size. A body refused for its offset (409)
// is left out of that sum: a server still writing a cut body's bytes can report the offset from
// before them, and the PATCH sent from there is refused once the write lands, to be asked again.
static void expectResumedFromTheServersOffsets(FaultProxy& proxy, qint64 size, std::size_t firstRequest)
{
    const nlohmann::json requests = proxy.stats()["requests"];
    std::map<std::string, std::string> reported;
    qint64 kept = 0;
    int resumed = 0;
    // The proxy keeps the requests of all uploads sent through it. Starting at the count taken
    // before this upload leaves out the earlier ones.
    for (std::size_t i = firstRequest; i < requests.size(); ++i) {
        const auto& r = requests[i];
        const std::string path = r["path"];
        // A HEAD whose reply carried no offset says nothing about where to go on, so it is not
        // noted.
        if (r["method"] == "HEAD" && r["reply_offset"].is_string())
            reported[path] = r["reply_offset"];
        if (r["method"] != "PATCH")
            continue;
        // A PATCH to a path that was not asked about before is a first send and has no offset to
        // compare with.
        if (const auto it = reported.find(path); it != reported.end()) {
            EXPECT_EQ(r["offset"], it->second) << requests.dump();
            ++resumed;
        }
        if (r["status"] != 409)
            kept += r["body_bytes"].get<qint64>();
    }
    EXPECT_GE(resumed, 1) << "no PATCH followed an offset asked of the server: " << requests.dump();
    // The allowance covers bytes that were on the way at the cut and had to go again. For the
    // 3145733-byte file the limit is about 3774880 bytes.
    EXPECT_LT(kept, 1.2 * double(size)) << requests.dump();
}

// An upload cut mid-body goes on from the server's offset: in the same launch after the back-off,
// and after a relaunch from the URLs the ledger kept (as a kill leaves it). Both tus peers.
TEST_F(UploadQueue, UploadsCutShortGoOnFromWhereTheServerStopped)
{
    std::unique_ptr<NpmTusServer> npm;
    // The second tus server is optional: an empty skip reason means it can be used. The own server
    // is tried in any case.
    if (NpmTusServer::skipReason().isEmpty()) {
        npm = std::make_unique<NpmTusServer>();
        ASSERT_TRUE(npm->isRunning());
    }
    struct Peer {
        const char* name;
        QString hostAndPort;
        qint64 size;
        std::function<QString(QString)> stored;
    };
    std::vector<Peer> peers{{"own server, six parts", tus.hostAndPort(), 3 * 1024 * 1024 + 5,
                             [this](QString id) { return tus.storedFile(id); }}};
    if (npm)
        peers.push_back({"npm server, one piece", npm->hostAndPort(), 900 * 1024 + 3, [&](QString id) { return npm->storedFile(id); }});
    else
        std::cerr << "npm tus peer not installed: only the own server is tried\n";

    int n = 0;
    for (const Peer& peer : peers) {
        SCOPED_TRACE(peer.name);
        FaultProxy proxy(peer.hostAndPort);
        ASSERT_TRUE(proxy.isRunning());
        UserDefaults::standard().setString("serviceUploadHost", proxy.hostAndPort());
        client.setCachedPranelToken(std::nullopt);
        // The creation requests pile up over both peers and both scenarios, so the lookup goes
        // through all of them and accepts the one whose stored bytes equal this recording.
        const auto storedComposite = [&](const QString& recording) {
            for (const auto& r : requests(QStringLiteral("POST"), QStringLiteral("/v2/uploaded_medias")))
                if (bodyOf(r)["media"]["name"].is_string()) {
                    const QString id = QString::fromStdString(bodyOf(r)["media"]["upload_id"].get<std::string>());
                    if (sha256Of(peer.stored(id)) == sha256Of(recording))
                        return true;
                }
            return false;
        };

        // Cut during the run: the retry asks the offset and sends the rest.
        const QString cut = dir.filePath(QStringLiteral("cut%1.mp4").arg(n));
        // The last argument differs for every file, 11 and 31 for the first peer, 12 and 32 for
        // the second, so that a matching hash points to this recording and not to an earlier one.
        writePatternFile(cut, peer.size, 11 + n);
        const std::size_t cutRequests = proxy.stats()["requests"].size();
        // Cuts after a twelfth of the size: 262144 bytes for the own server, which is half of one
        // of its six parts, and 76800 for the other.
        proxy.fault({{"action", "reset"}, {"after_bytes", peer.size / 12}});
        ASSERT_TRUE(manager.enqueueUpload(cut, {}, std::nullopt, std::nullopt));
        ASSERT_TRUE(waitForFinish(cut));
        EXPECT_EQ(manager.uploadTask(cut)->state, UploadState::completed());
        // One cut costs one retry; the second attempt finishes the upload.
        EXPECT_EQ(manager.uploadTask(cut)->retryCount, 1);
        EXPECT_TRUE(storedComposite(cut));
        expectResumedFromTheServersOffsets(proxy, peer.size, cutRequests);
        EXPECT_FALSE(QFile::exists(RecordingsManager::companionFileURL(cut, QStringLiteral("progressive.mp4"))));

        // Killed halfway: the ledger holds the upload's URLs and the copy it was sending.
        const QString killed = dir.filePath(QStringLiteral("killed%1.mp4").arg(n));
        writePatternFile(killed, peer.size, 31 + n);
        const QString copy = RecordingsManager::companionFileURL(killed, QStringLiteral("progressive.mp4"));
        // No manager runs in this half, so the copy it would have been sending is made by hand.
        // The resumed run has to find it and remove it at the end.
        ASSERT_TRUE(QFile::copy(killed, copy));
        const std::size_t killedRequests = proxy.stats()["requests"].size();
        proxy.fault({{"action", "reset"}, {"after_bytes", peer.size / 12}});
        UploadLedger ledger(QFileInfo(killed).fileName(), {});
        // Calling the client directly leaves out the manager's retry and its tidying up, so the
        // disk stays as a killed process would leave it. The callback replaces the partial upload
        // each time, so the ledger ends up with the latest full list of part addresses.
        auto interrupted = QCoro::waitFor(client.uploadFile(copy, QStringLiteral("folder1"), {}, [&](const std::vector<QUrl>& urls) {
            ledger.partialUpload = UploadLedger::PartialUpload{QStringLiteral("composite"), {}};
            for (const QUrl& url : urls)
                ledger.partialUpload->partURLs.push_back(url.toString());
        }));
        // The upload must really have been cut, and the addresses must have arrived before that,
        // or there would be nothing to resume.
        ASSERT_FALSE(interrupted.ok());
        ASSERT_TRUE(ledger.partialUpload);
        UploadLedger::write(ledger, killed);

        // A second manager plays the next launch. It shares the client and the services but not
        // the queue, so what it knows of the upload comes from the ledger.
        UploadManager relaunched;
        relaunched.setClient(&client);
        relaunched.setServices(manager.services());
        relaunched.resumeIncompleteUploads();
        ASSERT_TRUE(relaunched.uploadTask(killed));
        QEventLoop loop;
        // The task finishing is not the end: the run has to wind up and the sharing defaults have
        // to be in. Any of the three can come last, so each of the signals connected below checks
        // the whole condition again.
        const auto done = [&] {
            const auto task = relaunched.uploadTask(killed);
            return task && task->state.isFinished() && !relaunched.isUploading() && relaunched.sharingDefaultsTaskCount() == 0;
        };
        QObject::connect(&relaunched, &UploadManager::uploadQueueChanged, &loop, [&] { if (done()) loop.quit(); });
        QObject::connect(&relaunched, &UploadManager::isUploadingChanged, &loop, [&] { if (done()) loop.quit(); });
        QObject::connect(&relaunched, &UploadManager::sharingDefaultsTasksChanged, &loop, [&] { if (done()) loop.quit(); });
        // Ends the loop after two minutes, so that a resume that hangs fails at the check below
        // and does not block the test program.
        QTimer guard;
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(120000);
        // The work may be done already, and a quit sent before the loop starts has no effect, so
        // the loop is entered only when something is left to wait for.
        if (!done())
            loop.exec();
        ASSERT_TRUE(done());
        EXPECT_EQ(relaunched.uploadTask(killed)->state, UploadState::completed());
        // Going on from the ledger is a first attempt and not a retry, so the earlier cut is not
        // held against the task.
        EXPECT_EQ(relaunched.uploadTask(killed)->retryCount, 0);
        EXPECT_TRUE(storedComposite(killed));
        expectResumedFromTheServersOffsets(proxy, peer.size, killedRequests);
        EXPECT_FALSE(QFile::exists(UploadLedger::ledgerPath(killed)));
        EXPECT_FALSE(QFile::exists(copy));
        // The resumed run writes its state changes to the log and nothing else of its own.
        const QString killedName = QFileInfo(killed).fileName() + QLatin1Char(' ');
        for (const QString& line : logTail().split(QLatin1Char('\n')))
            if (line.contains(killedName))
                EXPECT_TRUE(line.contains(QStringLiteral(" \u2192 "))) << line.toStdString();
        ++n;
    }
    // The proxies ended with their turns of the loop, so the shared setting goes back to the
    // server itself.
    UserDefaults::standard().setString("serviceUploadHost", tus.hostAndPort());
}
