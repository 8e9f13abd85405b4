// The recordings window's remote half against the real upload queue, the hosting stand-in and a
// tus server: status chips of real queue tasks, the share link on the clipboard, hosted media
// with no local file, and their deletion.

#include "UploadQueueHarness.h"

#include "auth/OAuthManager.h"
#include "auth/TavimoAuthManager.h"
#include "editor/CopyLinkButton.h"
#include "library/ActionButton.h"
#include "library/RecordingRowView.h"
#include "library/RecordingsListView.h"
#include "library/RecordingsManager.h"
#include "library/RecordingsRemoteServices.h"
#include "library/RecordingsWindow.h"
#include "library/RemoteRecordingRowView.h"
#include "library/RemoteThumbnailLoader.h"
#include "recording/RecordingsLibraryHooks.h"
#include "service/ServiceHosts.h"
#include "upload/RemoteMediaStore.h"

#include <QBuffer>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>

using namespace orvel;
using namespace orvel::test;
using json = nlohmann::json;

namespace {

// Holds the queue's running edit bakes until released. It outlives every test, so a bake that is
// still waiting when its test ends never waits on a timer that has gone.
QTimer& bakeGate()
{
    // The timer is built on the first call, not during static initialisation before main, and
    // nothing deletes it.
    static QTimer* gate = [] {
        auto* t = new QTimer;
        // One start gives one timeout, which wakes the bakes waiting at that moment. A repeating
        // timer with interval zero would keep firing, and bakes started later would no longer be
        // held.
        t->setSingleShot(true);
        return t;
    }();
    return *gate;
}
// Counts bakes suspended at the gate: raised before the wait, lowered after it. It lives outside
// the fixture, so a bake that resumes late touches no fixture member. TearDown waits for it to
// reach zero.
int waitingBakes = 0;

class RecordingsRemote : public UploadQueueHarness {
protected:
    // The order matters: the account reply is set before the session restores, because the account
    // URL comes from it, and the hooks are installed before a test opens its window. The bake
    // service is replaced last, still before a test can enqueue anything.
    void SetUp() override
    {
        UploadQueueHarness::SetUp();
        // A real session, signed in from tokens seeded in the private keyring; its account's
        // pages live on a subdomain of the web app.
        api.setDefault(QStringLiteral("GET"), QStringLiteral("/modern/account"), 200,
                       {{"id", 7}, {"name", "Acme"}, {"url", "https://acme.app.tavimo.com"}});
        SettingsManager::shared().setIsProjectManuallySelected(true);
        TavimoAuthManager::Dependencies deps;
        // The clock stands still at 1,800,000,000 seconds. The tokens stored below expire 86,400
        // seconds after that same instant, so by this clock they have a full day left.
        deps.services.now = [] { return 1'800'000'000.0; };
        // Returns at once, so waits that go through this hook cost the test no time.
        deps.services.sleep = [](double) -> QCoro::Task<> { co_return; };
        deps.oauth = &oauth;
        deps.keychainService = QStringLiteral("orvel-libraryui-test");
        session = std::make_unique<TavimoAuthManager>(std::move(deps));
        // The tokens must be in the keychain before restoreSession runs, since that is where the
        // restored session gets them; no sign-in page is involved.
        ASSERT_TRUE(QCoro::waitFor(session->keychain().storeTokens(
            {"stored-access", "stored-refresh", 1'800'000'000.0 + 86400, "Bearer",
             "media:read media:upload project:write all:delegate_to_contact_permissions"})));
        QCoro::waitFor(session->restoreSession());
        ASSERT_TRUE(session->isAuthenticated());
        // The account URL may arrive after the session counts as authenticated. Link tests compare
        // against the acme subdomain, so no test starts before it is known.
        ASSERT_TRUE(settleUntil([&] { return session->accountURL().has_value(); }));
        RecordingsLibraryHooks::install(remote, {&manager, session.get(), &client, &SettingsManager::shared()});
        // Page links are https only, on the web app's own host: the built-in one (nothing is fetched
        // from it here; a release build names no other but this machine), its account's pages on a
        // subdomain.
        UserDefaults::standard().remove(ServiceHosts::settingKey(ServiceHost::app));
        // Stands in for the real bake. It suspends at the gate, which keeps its task running and
        // the later tasks waiting, then ends with an error. The lambda captures nothing and takes
        // its arguments by value, so the suspended coroutine holds no reference to the test.
        manager.services().bakeEdits = [](UploadTask, UploadEditPayload) -> QCoro::Task<ServiceResult<void>> {
            ++waitingBakes;
            co_await qCoro(&bakeGate(), &QTimer::timeout);
            --waitingBakes;
            co_return ServiceError::local(QStringLiteral("stopped"));
        };
    }
    // Takes things down from the outside in: the window, which uses the services, then the
    // session, the queued tasks and the held bakes, and the harness last. Releasing the bakes
    // before cancelling the tasks would let the queue move on to the next one.
    void TearDown() override
    {
        // The pointer is null in a test that opened no window or already deleted its own, and
        // deleting null does nothing.
        delete window;
        session->signOut();
        // Signing out leaves background requests and keychain operations behind. Both counters
        // must reach zero before the fixture's members are destroyed.
        EXPECT_TRUE(settleUntil([&] { return session->pendingBackgroundWork() == 0 && session->pendingKeychainOperations() == 0; }));
        // Nothing else may start: cancel every task, then let the held bakes end.
        while (!manager.uploadQueue().empty())
            manager.cancelTask(manager.uploadQueue().front().id);
        // The timeout is delivered by the event loop, so the bakes resume during the wait on the
        // next line, not inside this call.
        bakeGate().start(0);
        EXPECT_TRUE(settleUntil([&] { return waitingBakes == 0; })) << waitingBakes << " bakes waiting";
        UploadQueueHarness::TearDown();
    }

    // Pads the number to two digits, so 1 gives Tavimo_Recording_01.mp4 and 12 gives
    // Tavimo_Recording_12.mp4.
    QString recordingName(int i) { return QStringLiteral("Tavimo_Recording_%1.mp4").arg(i, 2, 10, QLatin1Char('0')); }

    // Opens a window over the harness's temporary directory. The remote services are attached
    // before the window is built, so it has them from its first listing. TearDown deletes the
    // window, so a test that opens several must delete the earlier ones itself.
    RecordingsWindow* openWindow()
    {
        auto* store = new RecordingsManager([this] { return dir.path(); });
        store->setRemoteServices(&remote);
        window = new RecordingsWindow(store);
        window->show();
        return window;
    }
    // Polls until the list has a row for the path, because rows can appear after the window does.
    // The result is null if none turns up in time, so a caller should assert on it before relying
    // on it.
    RecordingRowView* row(const QString& path)
    {
        RecordingRowView* found = nullptr;
        settleUntil([&] { return (found = window->listView().rowFor(path)) != nullptr; });
        return found;
    }
    // For what the queue does not signal (the window, the listing, the clipboard).
    static bool settleUntil(const std::function<bool()>& condition)
    {
        // Twenty seconds is only the upper limit; the wait ends as soon as the condition holds and
        // gives false if it does not.
        return orvel::test::waitUntil(condition, std::chrono::seconds(20));
    }
    // Call this only for a path that has been enqueued: value() throws when the queue has no task
    // for it.
    QUuid taskOf(const QString& path) { return manager.uploadTask(path).value().id; }

    // Members are destroyed in reverse order, so this must stay above the session, which keeps a
    // pointer to it. For the same reason the remote services, declared after the session, go
    // before it.
    OAuthManager oauth{AuthServices{}};
    std::unique_ptr<TavimoAuthManager> session;
    RecordingsRemoteServices remote;
    // Owned by the fixture and deleted in TearDown; null while no window is open.
    RecordingsWindow* window = nullptr;
};

// Builds one recording per table row, puts its queue task into the wanted state by hand, then
// opens the window and compares each row's chip with the table. The steps after the table depend
// on its order, because they pick recordings by index.
TEST_F(RecordingsRemote, StatusChipsFollowTheQueuesOwnTasks)
{
    // The first task runs (an edit bake, held); the others wait behind it in the states set here.
    const QString blocker = makeRecording(recordingName(0));
    // This task must be running before any other is enqueued. It holds the queue, so the states
    // written below stay as set and are not overtaken by real uploads.
    manager.enqueueLocalEditBake(blocker, {}, std::nullopt, UploadEditPayload{});
    ASSERT_TRUE(waitUntil([&] { return manager.isUploading(); }));

    using K = UploadState;
    // One expected chip. The first group of fields says how to enqueue the recording and which
    // state to give it; text, spinning, tooltip and click are what the row must show. An empty
    // state means the recording is not enqueued, and a null hashedId means no media id is known.
    struct Case {
        const char* what;
        bool edited;
        std::optional<UploadState> state;
        double progress;
        std::optional<UploadBlockedReason> block;
        const char* hashedId;
        QString text;
        bool spinning;
        QString tooltip;
        RecordingRowView::StatusView::Click click;
        bool local = false;  // an edit applied on this computer, uploading nothing
    };
    using C = RecordingRowView::StatusView::Click;
    const QString updating = QStringLiteral("Updating\u2026");
    // Progress is cut down to a whole percent, not rounded: 0.425 shows 42% and 0.999 shows 99%,
    // so an unfinished upload does not read 100%. Edited tasks show the updating text in place of
    // a percentage. New rows belong before the last one, and indexes 1 and 10 are used again
    // further down.
    const std::vector<Case> cases = {
        {"pending, edited", true, K::pending(), 0, {}, nullptr, updating, false, {}, C::none},
        {"pending", false, K::pending(), 0, {}, nullptr, QStringLiteral("Queued"), false, {}, C::none},
        {"preparing, edited", true, K::preparing(), 0, {}, nullptr, updating, true, {}, C::none},
        {"preparing", false, K::preparing(), 0, {}, nullptr, QStringLiteral("Preparing\u2026"), true, {}, C::none},
        {"uploading, edited", true, K::uploading(), 0.5, {}, nullptr, updating, true, {}, C::none},
        {"uploading", false, K::uploading(), 0.425, {}, nullptr, QStringLiteral("42%"), true,
         QStringLiteral("Uploading to Tavimo"), C::none},
        {"uploading, almost done", false, K::uploading(), 0.999, {}, nullptr, QStringLiteral("99%"), true,
         QStringLiteral("Uploading to Tavimo"), C::none},
        {"ready to share", false, K::readyToShare(), 1, {}, "ready1", QStringLiteral("on Tavimo"), false,
         QStringLiteral("View on Tavimo"), C::openManagePage},
        {"failed, signed out", false, K::failed(QStringLiteral("Sign in again")), 0, UploadBlockedReason::signedOut,
         nullptr, QStringLiteral("Can't upload"), false, QStringLiteral("Sign in again"), C::none},
        {"failed, resume expired", false, K::failed(QStringLiteral("Try again")), 0, UploadBlockedReason::resumeExpired,
         nullptr, QStringLiteral("Retry upload"), false, QStringLiteral("Try again"), C::retry},
        {"failed", false, K::failed(QStringLiteral("Network down")), 0, {}, nullptr, QStringLiteral("Retry upload"),
         false, QStringLiteral("Network down"), C::retry},
        {"failed local edit", true, K::failed(QStringLiteral("Export failed: The event log is not valid JSON")), 0, {},
         nullptr, QStringLiteral("Edit failed"), false, QStringLiteral("Export failed: The event log is not valid JSON"),
         C::retry, true},
        {"completed with its media", false, K::completed(), 1, {}, "done1", QStringLiteral("on Tavimo"), false,
         QStringLiteral("View on Tavimo"), C::openManagePage},
        {"completed, an id that cannot name a page", false, K::completed(), 1, {}, "bad/id", QStringLiteral("local only"),
         false, {}, C::none},
        {"completed, no media known", false, K::completed(), 1, {}, nullptr, QStringLiteral("local only"), false, {}, C::none},
        {"no task", false, std::nullopt, 0, {}, nullptr, QStringLiteral("local only"), false, {}, C::none},
    };
    std::vector<QString> paths;
    // File numbers start at 1 because number 0 is the blocker's, so cases[i] belongs to recording
    // i + 1.
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const QString path = makeRecording(recordingName(int(i) + 1));
        paths.push_back(path);
        if (!c.state)
            continue;
        // Tested before the edited flag, because the local edit row sets both and must go in as a
        // bake, not as an upload with edits.
        if (c.local)
            manager.enqueueLocalEditBake(path, {}, std::nullopt, UploadEditPayload{});
        else if (c.edited)
            manager.enqueueUploadWithEdits(path, {}, std::nullopt, UploadEditPayload{}, std::nullopt, std::nullopt);
        else
            manager.enqueueUpload(path, {}, std::nullopt, std::nullopt);
        // Writes the state straight into the waiting task; no upload takes place. A null id is
        // passed on as no value, which keeps "no media known" distinct from an id that is present
        // but unusable.
        manager.updateTask(taskOf(path), c.state, c.progress, std::nullopt,
                           c.hashedId ? std::optional<QString>(QString::fromLatin1(c.hashedId)) : std::nullopt, c.block);
    }
    openWindow();
    window->resize(560, 2000);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        RecordingRowView* r = row(paths[i]);
        ASSERT_NE(r, nullptr);
        const auto& s = r->status();
        EXPECT_EQ(s.text, cases[i].text);
        EXPECT_EQ(s.spinning, cases[i].spinning);
        EXPECT_EQ(s.tooltip, cases[i].tooltip);
        EXPECT_EQ(s.click, cases[i].click);
        // Hosted recordings offer the service's actions; the others their local ones.
        const bool hosted = cases[i].click == C::openManagePage;
        // Whether a row counts as hosted is read from its expected click: only rows that open the
        // manage page offer the share link, and the rest offer local editing.
        EXPECT_EQ(r->actionButton(QStringLiteral("Copy share link")) != nullptr, hosted);
        EXPECT_EQ(r->actionButton(QStringLiteral("Edit recording")) != nullptr, !hosted);
    }

    // Upload is offered only for a recording the queue does not know, while signed in.
    EXPECT_NE(row(paths.back())->actionButton(QStringLiteral("Upload to Tavimo")), nullptr);
    // Index 1 is the plain pending case, which the queue already knows.
    EXPECT_EQ(row(paths[1])->actionButton(QStringLiteral("Upload to Tavimo")), nullptr);
    // Signing out comes after the table check, because hosted chips depend on the session. The row
    // is looked up again afterwards, as the list may have replaced it.
    session->signOut();
    EXPECT_EQ(row(paths.back())->actionButton(QStringLiteral("Upload to Tavimo")), nullptr);

    // Retry goes through the queue's own retry: the task waits again behind the running one.
    RecordingRowView* failed = row(paths[10]);
    // Index 10 is the plain failed case. The held bake still occupies the queue, so the retried
    // task stays pending, and having no edits it reads Queued, not Updating.
    failed->clickStatus();
    EXPECT_EQ(manager.uploadTask(paths[10])->state, UploadState::pending());
    EXPECT_EQ(failed->statusText(), QStringLiteral("Queued"));

    // Deleting a recording stops its running upload before its files go.
    const Recording running = *RecordingsManager::makeRecording(blocker);
    // The blocker is the one task really running, so this covers deletion during work: the task
    // has to be gone from the queue as well as the file from disk.
    ASSERT_TRUE(window->recordingsManager().deleteRecording(running));
    EXPECT_FALSE(manager.uploadTask(blocker).has_value());
    EXPECT_FALSE(QFile::exists(blocker));
}

TEST_F(RecordingsRemote, AnUploadShowsQueuedThenItsProgressThenOnTavimo)
{
    const QString path = makeRecording(recordingName(1));
    openWindow();
    RecordingRowView* r = row(path);
    ASSERT_NE(r, nullptr);
    // Read before anything is enqueued, which shows that the later texts come from the upload.
    EXPECT_EQ(r->statusText(), QStringLiteral("local only"));
    QStringList seen;
    // Qt calls slots in the order they were connected, so whatever the window connected to this
    // signal on opening has run before the text is read. Repeats are dropped: Queued, Queued, 40%
    // is kept as Queued, 40%. Using the row as context ends the connection if the row is
    // destroyed.
    QObject::connect(&remote, &RecordingsRemoteServices::uploadQueueChanged, r, [&] {
        if (seen.isEmpty() || seen.last() != r->statusText())
            seen << r->statusText();
    });
    ASSERT_TRUE(manager.enqueueUpload(path, {}, std::nullopt, std::nullopt));
    ASSERT_TRUE(waitForFinish(path));
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first(), QStringLiteral("Queued")) << seen.join(QLatin1Char(',')).toStdString();
    // Which percentages appear depends on how the transfer is split up, so one text ending in a
    // percent sign is enough.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const QString& s) { return s.endsWith(QLatin1Char('%')); }))
        << seen.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(seen.last(), QStringLiteral("on Tavimo"));
    EXPECT_EQ(r->effectiveHashedId(), std::optional<QString>(QStringLiteral("med1")));
    EXPECT_NE(r->actionButton(QStringLiteral("Open in Tavimo")), nullptr);
}

TEST_F(RecordingsRemote, CopyShareLinkPutsTheMediaPageOnTheClipboard)
{
    const QString path = makeRecording(recordingName(1));
    // Ties a media id to the file without an upload. It is saved before the window opens, so the
    // row can find it from the start.
    RemoteMediaStore::save(QStringLiteral("abc_12-Z"), path);
    openWindow();
    RecordingRowView* r = row(path);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(settleUntil([&] { return r->actionButton(QStringLiteral("Copy share link")) != nullptr; }));
    r->actionButton(QStringLiteral("Copy share link"))->click();
    EXPECT_TRUE(r->showsCopiedConfirmation());
    EXPECT_NE(r->actionButton(QStringLiteral("Copied!")), nullptr);

    // xclip asks this process for the selection, so the event loop runs while it reads.
    QProcess xclip;
    QEventLoop loop;
    // Connected before the process starts, so a quick finish is not missed.
    QObject::connect(&xclip, &QProcess::finished, &loop, &QEventLoop::quit);
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    // If xclip cannot start, QProcess does not emit finished. This timer then ends the loop, and
    // the checks fail on empty output instead of hanging.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    const QString pasted = QString::fromUtf8(xclip.readAllStandardOutput());
    // The page must be on the account's subdomain, not on the bare web app host. The query is
    // checked separately, so the order of its parameters does not matter.
    EXPECT_TRUE(pasted.startsWith(QStringLiteral("https://acme.app.tavimo.com/medias/abc_12-Z"))) << pasted.toStdString();
    EXPECT_TRUE(pasted.contains(QStringLiteral("active_tab=comments"))) << pasted.toStdString();
}

// Follows hosted media through the list: a listing that is filtered, a deletion shown before the
// service replies, a local file that disappears, and a listing that fails. Each stage starts from
// the lists the previous one left.
TEST_F(RecordingsRemote, HostedMediaWithoutALocalFileAreListedAndDeletedAtOnce)
{
    api.becomeServiceHosts();  // the listing's folder comes from the web app
    const QString local = makeRecording(recordingName(1));
    // Links the id "mine" to the local file, so the listing's entry with that id belongs to the
    // local row and must not show up a second time as hosted-only.
    RemoteMediaStore::save(QStringLiteral("mine"), local);
    api.setDefault(QStringLiteral("GET"), QStringLiteral("/record/default_folder"), 200,
                   {{"hashed_id", "folder1"}, {"name", "Recordings"}});
    // Of these three entries only far1 should remain: "mine" has a local file, and "bad/id"
    // contains a slash and cannot name a page.
    api.setDefault(QStringLiteral("GET"), QStringLiteral("/modern/medias"), 200,
                   json::array({{{"hashed_id", "mine"}, {"name", "Claimed"}, {"created", "2025-03-05T10:00:00Z"}},
                                {{"hashed_id", "far1"}, {"name", "Only there"}, {"created", "2025-03-04T09:00:00Z"},
                                 {"duration", 754.6}},
                                {{"hashed_id", "bad/id"}, {"name", "Unusable"}, {"created", "2025-03-04T08:00:00Z"}}}));
    api.setDefault(QStringLiteral("DELETE"), QStringLiteral("/modern/medias/far1"), 204);
    openWindow();
    RecordingsManager& store = window->recordingsManager();
    // Both conditions are needed: before the first fetch the store is idle but empty, and during
    // it the list may not be complete.
    ASSERT_TRUE(settleUntil([&] { return !store.remoteMedias().empty() && !store.isRefreshingRemote(); })) << api.log().dump();
    ASSERT_EQ(store.remoteOnlyRecordings().size(), 1u);
    EXPECT_EQ(store.remoteOnlyRecordings()[0].hashedId, QStringLiteral("far1"));

    RemoteRecordingRowView* remoteRow = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (remoteRow = window->listView().remoteRowFor(QStringLiteral("far1"))) != nullptr; }));
    EXPECT_EQ(remoteRow->displayName(), QStringLiteral("Only there"));
    // 754.6 seconds rounds to 755, which is 12 minutes (720) and 35 seconds. Cutting off the
    // fraction would give 12:34.
    EXPECT_TRUE(remoteRow->subtitle().startsWith(QStringLiteral("12:35 \u00B7 ")));
    EXPECT_NE(window->listView().rowFor(local), nullptr);

    // This only brings up the confirmation card; the deletion waits for its Delete button.
    remoteRow->confirmDelete();
    ConfirmationCard* box = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (box = remoteRow->deleteConfirmation()) != nullptr; }));
    EXPECT_EQ(box->text(), QStringLiteral("Delete from Tavimo?"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("This removes the video from your Tavimo account. This can't be undone."));
    QAbstractButton* remove = nullptr;
    // The button is found by its label, so the test does not depend on the order of the buttons.
    for (QAbstractButton* b : box->buttons())
        if (b->text() == QStringLiteral("Delete"))
            remove = b;
    ASSERT_NE(remove, nullptr);
    remove->click();
    // The row goes before the service answers.
    ASSERT_TRUE(settleUntil([&] { return window->listView().remoteRowFor(QStringLiteral("far1")) == nullptr; }));
    EXPECT_TRUE(store.remoteOnlyRecordings().empty());
    // The row is already gone here, so the request has to be awaited separately to show that the
    // deletion reached the service too.
    ASSERT_TRUE(settleUntil([&] { return !requests(QStringLiteral("DELETE"), QStringLiteral("/modern/medias/far1")).empty(); }));

    // Once the queue has removed a recording after its upload, its media is hosted-only at once,
    // without another fetch.
    const auto listings = requests(QStringLiteral("GET"), QStringLiteral("/modern/medias")).size();
    // Plays the queue's automatic deletion by hand. The message is posted last, so whoever handles
    // it finds the files already gone.
    QFile::remove(local);
    RecordingsManager::deleteCompanionFiles(local);
    MessageCenter::defaultCenter().post(RecordingDidAutoDelete{local});
    ASSERT_TRUE(settleUntil([&] { return window->listView().remoteRowFor(QStringLiteral("mine")) != nullptr; }));
    EXPECT_EQ(window->listView().rowFor(local), nullptr);
    // An unchanged request count shows that "mine" moved to the hosted-only rows from the listing
    // already held.
    EXPECT_EQ(requests(QStringLiteral("GET"), QStringLiteral("/modern/medias")).size(), listings);

    // A listing that fails leaves the lists as they were.
    api.setDefault(QStringLiteral("GET"), QStringLiteral("/modern/medias"), 500, "down");
    store.refreshRemoteRecordings();
    // The flag is set before the call returns, so the wait below cannot succeed before the refresh
    // has begun.
    EXPECT_TRUE(store.isRefreshingRemote());
    ASSERT_TRUE(settleUntil([&] { return !store.isRefreshingRemote(); }));
    // Only "mine" is left: the failed reply neither empties the list nor brings back far1.
    ASSERT_EQ(store.remoteOnlyRecordings().size(), 1u);
    EXPECT_EQ(store.remoteOnlyRecordings()[0].hashedId, QStringLiteral("mine"));
}

// Signs out before the window opens, so neither its own first refresh nor the explicit one below
// may reach the service.
TEST_F(RecordingsRemote, SignedOutTheListFetchesNothingAndMakesRoomForTheBanner)
{
    session->signOut();
    api.setDefault(QStringLiteral("GET"), QStringLiteral("/record/default_folder"), 200,
                   {{"hashed_id", "folder1"}, {"name", "Recordings"}});
    makeRecording(recordingName(1));
    openWindow();
    EXPECT_NE(window->listView().connectBanner(), nullptr);
    window->recordingsManager().refreshRemoteRecordings();
    // Checked straight after the call, with no wait: a signed-out refresh ends without starting.
    // The folder lookup comes ahead of the listing, so its absence from the log shows that nothing
    // was fetched.
    EXPECT_FALSE(window->recordingsManager().isRefreshingRemote());
    EXPECT_TRUE(requests(QStringLiteral("GET"), QStringLiteral("/record/default_folder")).empty());
}

// Signed out (the connect banner above the list) and signed in, the window opens tall enough for
// its newest rows to show whole: what lies past the window's bottom edge is at most the last
// day's bottom padding. Past four rows the list scrolls.
TEST_F(RecordingsRemote, TheWindowOpensTallEnoughForItsRows)
{
    struct Case {
        bool signedOut;
        int recordings;
        bool scrolls;
    };
    // Signed in first: the session does not come back once signed out.
    const Case cases[] = {{false, 1, false}, {false, 4, false}, {true, 1, false}, {true, 3, false}, {true, 6, true}};
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "signed out " << c.signedOut << ", " << c.recordings << " recordings");
        if (c.signedOut)
            session->signOut();
        while (made < c.recordings)
            makeRecording(recordingName(++made));
        openWindow();
        // The opening height is only meaningful once the window is on screen, and the short pause
        // after this lets pending layout work finish before the scroll range is read.
        ASSERT_TRUE(settleUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
        test::processEvents(std::chrono::milliseconds(100));
        EXPECT_EQ(window->listView().connectBanner() != nullptr, c.signedOut);
        const QScrollBar* bar = window->listView().scrollArea()->verticalScrollBar();
        // The scroll bar's maximum is the number of pixels that do not fit. Up to one section's
        // bottom padding may be cut off, since that hides no row; anything beyond it counts as
        // scrolling.
        EXPECT_EQ(bar->maximum() > RecordingsListView::sectionBottomPadding, c.scrolls)
            << "window " << window->height() << " high, list " << bar->maximum() << " px over";
        // A single row signed in opens shorter than the least the window may be dragged to; any
        // other size brings that floor back.
        if (!c.signedOut && c.recordings == 1) {
            EXPECT_EQ(window->height(), RecordingsWindow::usageBarHeight + 119);
            // Two pixels are enough to count as another size. The minimum then applies again, so
            // the window ends at the minimum height and not at the height asked for.
            window->resize(window->width(), window->height() + 2);
            EXPECT_EQ(window->minimumHeight(), RecordingsWindow::minimumContentHeight);
            EXPECT_EQ(window->height(), RecordingsWindow::minimumContentHeight);
        } else {
            EXPECT_EQ(window->minimumHeight(), RecordingsWindow::minimumContentHeight);
        }
        // Each case needs a new window, because the height under test is the one chosen on
        // opening. Clearing the pointer keeps TearDown from deleting it twice.
        delete window;
        window = nullptr;
    }
}

// Ids and pictures come from the network: links only for plain ids, pictures only within bounds.
TEST_F(RecordingsRemote, LinksAndThumbnailsTakeOnlyWhatIsSafe)
{
    EXPECT_TRUE(remote.manageURL(QStringLiteral("abc_12-Z")).value().toString().startsWith(
        QStringLiteral("https://acme.app.tavimo.com/login?redirect_to=")));
    // Slashes, question marks, dots and spaces could change the path or query of a link, and the
    // last entry is a letter outside ASCII. All three link functions must refuse such an id
    // themselves.
    for (const char* bad : {"", "a/b", "a?b", "../x", "a b", "é"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(remote.manageURL(QString::fromUtf8(bad)).has_value());
        EXPECT_FALSE(remote.editorURL(QString::fromUtf8(bad)).has_value());
        EXPECT_FALSE(remote.copyShareLink(QString::fromUtf8(bad)));
    }

    // Encodes a plain red picture of the given size, so the replies carry real PNG data.
    auto png = [](QSize size) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    // Two replies for two requests. Only the first sets a cookie, so the second request would
    // reveal a loader that keeps cookies.
    api.script(QStringLiteral("GET"), QStringLiteral("/thumb.png"),
               json::array({{{"status", 200}, {"body_base64", png({640, 360}).toBase64().toStdString()},
                             {"headers", {{"Content-Type", "image/png"}, {"Set-Cookie", "session=secret; Path=/"}}}},
                            {{"status", 200}, {"body_base64", png({640, 360}).toBase64().toStdString()},
                             {"headers", {{"Content-Type", "image/png"}}}}}));
    // One byte over the limit, the smallest body that must be refused.
    QByteArray big(RemoteThumbnailLoader::maxBytes + 1, 'x');
    api.script(QStringLiteral("GET"), QStringLiteral("/big.png"),
               json::array({{{"status", 200}, {"body_base64", big.toBase64().toStdString()}}}));
    // A small, well-formed file whose picture would take gigabytes.
    const std::string huge = "iVBORw0KGgoAAAANSUhEUgAA6mAAAOpgCAIAAAAPsOIVAAAADElEQVR4nGNgoAwAAABAAAG3NHzvAAAAAElFTkSuQmCC";
    api.script(QStringLiteral("GET"), QStringLiteral("/huge.png"), json::array({{{"status", 200}, {"body_base64", huge}}}));

    RemoteThumbnailLoader loader;
    // Loads one picture and waits for the callback. A null image is a valid answer meaning
    // failure, so the optional tells "refused" apart from "not answered yet".
    auto load = [&](const QString& url) {
        std::optional<QImage> got;
        loader.load(QUrl(url), &loader, [&](QImage image) { got = image; });
        EXPECT_TRUE(settleUntil([&] { return got.has_value(); }));
        return got.value_or(QImage());
    };
    const QString base = QStringLiteral("http://") + api.hostAndPort();
    RemoteThumbnailLoader::setLoopbackHttpAllowedForTesting(false);
    EXPECT_TRUE(load(base + QStringLiteral("/thumb.png")).isNull());
    EXPECT_TRUE(requests(QStringLiteral("GET"), QStringLiteral("/thumb.png")).empty()) << "plain http is never fetched";
    RemoteThumbnailLoader::setLoopbackHttpAllowedForTesting(true);
    // 640 by 360 is scaled down to 144 by 81, a factor of 0.225 on both sides, which keeps the
    // 16:9 shape.
    EXPECT_EQ(load(base + QStringLiteral("/thumb.png")).size(), QSize(144, 81));
    // The same address again, to make a second request after the reply that set a cookie.
    EXPECT_EQ(load(base + QStringLiteral("/thumb.png")).size(), QSize(144, 81));
    EXPECT_TRUE(load(base + QStringLiteral("/big.png")).isNull());
    EXPECT_TRUE(load(base + QStringLiteral("/huge.png")).isNull());
    // The switch is static and outlasts this loader, so it is turned off again for the tests that
    // follow.
    RemoteThumbnailLoader::setLoopbackHttpAllowedForTesting(false);
    const auto fetched = requests(QStringLiteral("GET"), QStringLiteral("/thumb.png"));
    // Exactly two: the attempt made with the switch off sent nothing, and both later loads really
    // went to the server. Otherwise the header checks below might look at too few requests.
    ASSERT_EQ(fetched.size(), 2u);
    for (const auto& r : fetched) {
        EXPECT_FALSE(r["headers"].contains("Cookie")) << r["headers"].dump();
        EXPECT_FALSE(r["headers"].contains("Authorization")) << r["headers"].dump();
    }
}

} // namespace
