// The real executable, signed in with auto-upload and link copy on: `Tavimo --record-for 5`
// records, uploads to a tus server and the hosting stand-in, copies the link and exits; an upload
// killed halfway is finished by the next launch of the tray program, and a failed one by the
// Retry of its notice.

#include "HostingFixture.h"
#include "NotificationDaemon.h"
#include "TavimoProcess.h"
#include "TusPeers.h"

#include "auth/KeychainTokenStore.h"
#include "core/BundleInfo.h"
#include "export/RecordingExportService.h"
#include "library/RecordingsManager.h"
#include "platform/UserDefaults.h"
#include "service/TusUploadClient.h"
#include "upload/RemoteMediaStore.h"
#include "upload/UploadLedger.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QUrl>
#include <QUrlQuery>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <csignal>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Stores a signed-in session in the private keyring, as an earlier sign-in left it.
void storeSession()
{
    // The session is set to expire a day (86400 seconds) from now, well after the test is over.
    const double now = double(QDateTime::currentSecsSinceEpoch());
    QProcess tool;
    // These are the attributes under which QtKeychain files a plain-text entry with the Secret
    // Service. They have to match its lookup exactly, or the program would find no entry and start
    // signed out.
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("store"), QStringLiteral("--label=seed"), QStringLiteral("xdg:schema"),
                                                QStringLiteral("org.qt.keychain"), QStringLiteral("server"), BundleInfo::bundleIdentifier(),
                                                QStringLiteral("user"), QStringLiteral("tavimo_oauth_tokens"), QStringLiteral("type"),
                                                QStringLiteral("plaintext")});
    ASSERT_TRUE(tool.waitForStarted());
    tool.write(KeychainTokenStore::StoredTokens{"access", "refresh", now + 86400, "media:upload all:delegate_to_contact_permissions"}
                   .encode());
    // secret-tool reads the secret from its standard input up to the end of input. Without closing
    // the channel it would go on waiting, and waitForFinished() would time out.
    tool.closeWriteChannel();
    ASSERT_TRUE(tool.waitForFinished());
}

// A signed-in user with auto-upload and link copy on, the hosting stand-in scripted for one media.
class SignedInUploads : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(api.isRunning());
        storeSession();
        const std::string origin = "https://" + api.hostAndPort().toStdString();
        // The hashed id "med1" ties the scripted answers together: it is part of the share link
        // and customization paths below, and it is what RemoteMediaStore must hold once an upload
        // is done.
        api.setDefault(QStringLiteral("POST"), QStringLiteral("/v2/uploaded_medias"), 201,
                       {{"data", {{"id", "42"}, {"attributes", {{"hashed_id", "med1"}, {"name", "n"}}}}}});
        api.setDefault(QStringLiteral("GET"), QStringLiteral("/modern/medias/med1/share_link"), 200,
                       {{"id", "s1"}, {"media_id", "med1"}, {"url", origin + "/s/med1"}, {"visibility", "unlocked"}});
        api.setDefault(QStringLiteral("PUT"), QStringLiteral("/modern/medias/med1/customizations"), 200, json::object());
        api.setDefault(QStringLiteral("POST"), QStringLiteral("/record/desktop_import"), 200, {{"recording_session_hashed_id", "rs1"}});
    }

    void saveSettings(const QString& uploadHost) const
    {
        user.saveSettings({{"countdownDuration", "off"},
                           {"cameraOverlayEnabled", true},
                           {"includeMicrophone", true},
                           {"includeAudio", true},
                           {"recordingQuality", "720p"},
                           {"autoUploadEnabled", true},
                           {"copyLinkWhenUploadStarts", true},
                           {"defaultProjectHashedId", "folder1"},
                           {"isProjectManuallySelected", true},
                           {"serviceApiHost", api.hostAndPort().toStdString()},
                           {"serviceAppHost", api.hostAndPort().toStdString()},
                           {"serviceUploadHost", uploadHost.toStdString()}});
    }

    // Copies of the logged requests with this method and path, in the order of the log. Tests use
    // the count to show that nothing was sent twice.
    std::vector<json> requestsTo(const char* method, const char* path)
    {
        std::vector<json> found;
        for (const auto& r : api.log())
            if (r["method"] == method && r["path"] == path)
                found.push_back(r);
        return found;
    }
    // Tests take a ledger in the recordings folder as the sign of an upload still to be finished.
    // The folder is listed afresh on each call, so this can be polled.
    bool hasLedger() const { return !QDir(user.recordings()).entryList({QStringLiteral("*.upload.json")}).isEmpty(); }
    std::string programLog() const
    {
        // Searched for under the user's whole folder, and empty if there is none; the text is only
        // used to explain a failure.
        QDirIterator it(user.root.path(), {QStringLiteral("tavimo-desktop.log")}, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext() ? readFile(it.next()).toStdString() : std::string();
    }

    // The tray program, started plainly, until the upload's ledger is gone; then it must quit
    // cleanly on SIGTERM.
    void launchUntilTheLedgerGoes()
    {
        // If there were no ledger to begin with, the wait below would end at once and show nothing
        // about the upload.
        ASSERT_TRUE(hasLedger());
        QProcess tray;
        tray.setProcessEnvironment(user.environment());
        tray.start(tavimo(), {});
        ASSERT_TRUE(tray.waitForStarted());
        // The wait also ends when the program itself does, so a crash is reported at once and not
        // after three minutes. That is why the ledger is looked at again afterwards.
        const bool finished = waitUntil([&] { return !hasLedger() || tray.state() == QProcess::NotRunning; }, 180s);
        EXPECT_TRUE(finished && !hasLedger()) << programLog();
        ::kill(pid_t(tray.processId()), SIGTERM);
        const bool ended = waitUntil([&] { return tray.state() == QProcess::NotRunning; }, 60s);
        // A program that ignores SIGTERM is killed, so that it does not run on into the next test;
        // the expectations below still report it.
        if (!ended) {
            tray.kill();
            tray.waitForFinished();
        }
        EXPECT_TRUE(ended) << "the tray program did not quit on SIGTERM";
        // QProcess reports a death by signal as a crash. A normal exit with code 0 thus shows that
        // the program handled SIGTERM and shut itself down.
        EXPECT_EQ(tray.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(tray.exitCode(), 0) << tray.readAllStandardError().toStdString();
    }

    // One media made from the composite's upload, one import; each feed of `feedShas` is named in
    // it and stored with that SHA-256. Returns the composite's upload id.
    QString expectOneMediaAndImport(const QString& composite, const std::function<QString(QString)>& storedFile,
                                    const std::map<std::string, QByteArray>& feedShas)
    {
        EXPECT_EQ(RemoteMediaStore::load(composite), QStringLiteral("med1"));
        EXPECT_FALSE(hasLedger());
        const auto creations = requestsTo("POST", "/v2/uploaded_medias");
        EXPECT_EQ(creations.size(), 1u);
        const auto imports = requestsTo("POST", "/record/desktop_import");
        EXPECT_EQ(imports.size(), 1u);
        // The expectations above don't stop the function, so it leaves here before indexing an
        // empty list. Callers assert that the returned id is not empty.
        if (creations.empty() || imports.empty())
            return {};
        // The log keeps a request's body as text, which is itself JSON and has to be parsed once
        // more.
        const json feeds = json::parse(imports[0]["body"]["text"].get<std::string>())["feeds"];
        // From a feed's source, such as "mic", to the file the tus server stored for it. The
        // server's way of finding that file is passed in as `storedFile`, so the same check serves
        // both servers.
        std::map<std::string, QString> stored;
        for (const auto& feed : feeds)
            stored[feed["source"].get<std::string>()] = storedFile(QString::fromStdString(feed["tovrik_hashed_id"].get<std::string>()));
        // Only the feeds the caller lists are compared; the import may name others, such as the
        // screen.
        for (const auto& [source, sha] : feedShas) {
            EXPECT_TRUE(stored.count(source)) << source;
            // Looking up a missing source with [] would add it with an empty path, so the
            // comparison is skipped when the expectation above has already failed.
            if (stored.count(source)) {
                EXPECT_EQ(sha256Of(stored[source]), sha) << source;
            }
        }
        return QString::fromStdString(
            json::parse(creations[0]["body"]["text"].get<std::string>())["media"]["upload_id"].get<std::string>());
    }

    // A short recording with its microphone feed, in the recordings folder; empty on failure.
    QString makeRecording() const
    {
        // The tests that use this have not recorded with the program beforehand, so the folder may
        // not exist yet.
        QDir().mkpath(user.recordings());
        // Named like the program's own recordings, with date, time and an eight-character ending.
        const QString composite = user.recordings() + QStringLiteral("/Tavimo_Recording_2026-01-02_03-04-05_ABCDEF12.mp4");
        int status = -1;
        // The composite is a fragmented MP4 with an empty index at the front, so making the
        // progressive copy for the upload involves a real rewrite. Three seconds at 640 by 360
        // also keep it small, which the test that needs a one-piece upload asserts for itself.
        runProgram("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=30", "-f", "lavfi", "-i",
                              "sine=frequency=440", "-t", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags",
                              "+frag_keyframe+empty_moov", composite},
                   &status);
        if (status != 0)
            return {};
        // Written to the path that feedFileURL() gives, where an upload that lists "mic" as a feed
        // looks for it.
        runProgram("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=660", "-t", "3", "-c:a", "aac",
                              RecordingsManager::feedFileURL(composite, QStringLiteral("mic"))},
                   &status);
        return status == 0 ? composite : QString();
    }

    HostingFixture api;
    const SessionStage stage;
    const User user;
};

// The composite's upload: PATCH bytes sent for it are all the proxy counted but the feeds'.
qint64 compositePatchBytes(FaultProxy& proxy, const std::function<QString(QString)>& storedFile, const json& importBody)
{
    // The proxy counts the bytes of all uploads together. If it saw 1500 and the two feeds hold
    // 300 and 200, the composite took 1000. This counts on the feeds having gone through once and
    // whole: bytes of a feed sent again would be put down to the composite.
    qint64 bytes = proxy.patchBodyBytes();
    for (const auto& feed : importBody["feeds"])
        bytes -= QFileInfo(storedFile(QString::fromStdString(feed["tovrik_hashed_id"].get<std::string>()))).size();
    return bytes;
}

} // namespace

TEST_F(SignedInUploads, RecordForUploadsLinksAndCopiesTheLinkBeforeExiting)
{
    OwnTusServer tus;
    ASSERT_TRUE(tus.isRunning());
    saveSettings(tus.hostAndPort());

    const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("5")}, user.environment());
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    // The program prints the composite's path on its standard output; trimming takes off the line
    // end.
    const QString composite = run.out.trimmed();
    ASSERT_TRUE(QFileInfo(composite).isFile()) << run.out.toStdString();

    EXPECT_EQ(RemoteMediaStore::load(composite), QStringLiteral("med1"));
    EXPECT_FALSE(hasLedger());
    // The copy made for the upload must be gone once the upload is done.
    EXPECT_FALSE(QFileInfo::exists(RecordingsManager::companionFileURL(composite, QStringLiteral("progressive.mp4"))));

    // The link outlives the program on the clipboard.
    const QUrl link(QString::fromUtf8(runProgram("xclip", {"-o", "-selection", "clipboard"})).trimmed());
    EXPECT_EQ(link.scheme(), QStringLiteral("https")) << link.toString().toStdString() << "\n" << programLog();
    EXPECT_EQ(QUrlQuery(link).queryItemValue(QStringLiteral("active_tab")), QStringLiteral("comments"));

    // One media from the composite's upload, whose bytes are a fresh fast-start copy of it.
    const auto creations = requestsTo("POST", "/v2/uploaded_medias");
    ASSERT_EQ(creations.size(), 1u);
    const QString compositeId = QString::fromStdString(
        json::parse(creations[0]["body"]["text"].get<std::string>())["media"]["upload_id"].get<std::string>());
    // The uploaded copy has been deleted, so the test makes its own from the same composite.
    // Comparing hashes relies on the remux giving the same bytes for the same input.
    const auto remuxed = QCoro::waitFor(RecordingExportService::remuxToProgressive(composite));
    ASSERT_TRUE(remuxed.ok());
    EXPECT_EQ(sha256Of(tus.storedFile(compositeId)), sha256Of(remuxed.value()));
    // Removed again, so that the test's own copy does not stay behind with the recording.
    QFile::remove(remuxed.value());

    // One import naming the three feeds; the kept camera feed is the one on the server.
    const auto imports = requestsTo("POST", "/record/desktop_import");
    ASSERT_EQ(imports.size(), 1u);
    const json feeds = json::parse(imports[0]["body"]["text"].get<std::string>())["feeds"];
    std::map<std::string, QString> stored;
    for (const auto& feed : feeds)
        stored[feed["source"].get<std::string>()] = tus.storedFile(QString::fromStdString(feed["tovrik_hashed_id"].get<std::string>()));
    // The map is keyed by source, so two feeds of the same source would count as one; three
    // entries mean three different sources.
    ASSERT_EQ(stored.size(), 3u) << feeds.dump();
    EXPECT_EQ(sha256Of(stored["camera"]), sha256Of(RecordingExportService::cameraSourceURL(composite)));
    const QString screenSource = RecordingExportService::screenSourceURL(composite);
    // The screen's source is not required to be kept after the upload. When it is there, it must
    // match what the server holds.
    if (QFileInfo::exists(screenSource)) {
        EXPECT_EQ(sha256Of(stored["screen"]), sha256Of(screenSource));
    }
    // The microphone's working file is gone after the upload, and its sound lives on in the
    // mic.m4a companion, which is what the next line compares with the server.
    EXPECT_FALSE(QFileInfo::exists(RecordingsManager::feedFileURL(composite, QStringLiteral("mic"))));
    EXPECT_EQ(sha256Of(stored["mic"]), sha256Of(RecordingsManager::companionFileURL(composite, QStringLiteral("mic.m4a"))));
}

TEST_F(SignedInUploads, RecordForKilledHalfwayThroughTheCompositeIsFinishedByTheNextLaunch)
{
    OwnTusServer tus;
    ASSERT_TRUE(tus.isRunning());
    FaultProxy proxy(tus.hostAndPort());
    ASSERT_TRUE(proxy.isRunning());
    saveSettings(proxy.hostAndPort());
    // The composite goes first; every body stops halfway, as over a dead link. A composite of
    // 1 MiB or more goes as six parallel parts, one below it as one piece.
    constexpr int kParallelParts = 6;
    // Six stalls cover the larger case, one for each parallel part.
    proxy.fault({{"action", "stall"}, {"after_fraction", 0.5}, {"times", kParallelParts}});

    // These three are set from inside the callback that runs while the program does, and are read
    // after it has been killed.
    QString progressive;
    qint64 sentBeforeKill = 0;
    bool sentKill = false;
    const Outcome killed = runTavimo({QStringLiteral("--record-for"), QStringLiteral("5")}, user.environment(), [&](QProcess& p) {
        // The callback may be called again between the kill and the moment the process is gone.
        // Without the flag it could overwrite the byte count taken at the kill.
        if (sentKill || p.state() != QProcess::Running)
            return;
        const int stalls = proxy.stats()["stalls"].get<int>();
        if (stalls == 0)
            return;
        // The size of the progressive copy, not that of the composite, decides how many parts
        // there are, because the copy is what gets uploaded.
        QDirIterator it(user.recordings(), {QStringLiteral("*.progressive.mp4")}, QDir::Files);
        if (!it.hasNext())
            return;
        const QString copy = it.next();
        const int parts = QFileInfo(copy).size() < 1024 * 1024 ? 1 : kParallelParts;
        // The kill waits until all the parts have stalled. If it came earlier, some would still be
        // short of their half and the total would not be near half of the file.
        if (stalls < parts)
            return;
        sentKill = true;
        sentBeforeKill = proxy.patchBodyBytes();
        progressive = copy;
        p.kill();
    });
    // A run that ended by itself would give its own exit code here, and there would be no broken
    // upload to resume.
    ASSERT_EQ(killed.status, -1) << "the run ended before it could be killed: " << killed.err.toStdString();
    ASSERT_FALSE(progressive.isEmpty());
    const qint64 size = QFileInfo(progressive).size();
    // About half must have been sent, with a tenth of the size as slack on both sides: for
    // 1,000,000 bytes, between 400,000 and 600,000.
    EXPECT_GT(sentBeforeKill, size * 2 / 5);
    EXPECT_LT(sentBeforeKill, size * 3 / 5);

    // The server keeps what reached it; the next launch must not find it still arriving.
    proxy.release();
    // The ids of the uploads that received bytes, taken from the last segment of each PATCH path.
    // The sum below is right as long as each id comes up once.
    std::vector<QString> patched;
    const json requests = proxy.stats()["requests"];
    for (const auto& r : requests)
        if (r["method"] == "PATCH")
            patched.push_back(QString::fromStdString(r["path"].get<std::string>()).section(QLatin1Char('/'), -1));
    // The tus server is asked directly, not through the proxy, until its offsets add up to the
    // bytes the proxy passed on. Launching earlier could let the program read an offset that is
    // still growing.
    ASSERT_TRUE(waitUntil([&] {
        qint64 stored = 0;
        for (const QString& id : patched)
            stored += tus.info(id)["offset"].get<qint64>();
        return stored == sentBeforeKill;
    }, 30s)) << requests.dump();

    launchUntilTheLedgerGoes();

    // The composite's path is found from its copy: "X.progressive.mp4" loses its ending and
    // becomes "X.mp4". The killed run cannot be counted on to have printed it.
    const QString composite = progressive.chopped(int(qstrlen(".progressive.mp4"))) + QStringLiteral(".mp4");
    ASSERT_TRUE(QFileInfo(composite).isFile()) << composite.toStdString();
    const auto storedFile = [&](const QString& id) { return tus.storedFile(id); };
    // The screen is left out of the expected feeds, as its source file may not have been kept.
    const QString compositeId = expectOneMediaAndImport(
        composite, storedFile,
        {{"camera", sha256Of(RecordingExportService::cameraSourceURL(composite))},
         {"mic", sha256Of(RecordingsManager::companionFileURL(composite, QStringLiteral("mic.m4a")))}});
    ASSERT_FALSE(compositeId.isEmpty()) << programLog();
    // The same bytes as a fresh copy show that the part sent before the kill and the part sent
    // after it were joined at the right place.
    const auto remuxed = QCoro::waitFor(RecordingExportService::remuxToProgressive(composite));
    ASSERT_TRUE(remuxed.ok());
    EXPECT_EQ(sha256Of(tus.storedFile(compositeId)), sha256Of(remuxed.value()));
    QFile::remove(remuxed.value());
    EXPECT_FALSE(QFileInfo::exists(progressive));

    // Reading the first import is fine here, since a non-empty composite id means that one was
    // found.
    const json importBody = json::parse(requestsTo("POST", "/record/desktop_import")[0]["body"]["text"].get<std::string>());
    const qint64 compositeBytes = compositePatchBytes(proxy, storedFile, importBody);
    // The proxy's count spans both runs. Resuming costs 0.5 + 0.5 = 1.0 times the size, whereas
    // starting over would cost about 1.5, so the limit of 1.2 tells the two apart and leaves room
    // for a little that is sent again.
    EXPECT_GE(compositeBytes, size);
    EXPECT_LT(compositeBytes, 1.2 * size);
}

TEST_F(SignedInUploads, AnUploadCutShortOnTheNpmPeerIsFinishedAtLaunch)
{
    // This server depends on tools that a machine may not have, so the test is skipped with the
    // reason instead of failing.
    if (const QString why = NpmTusServer::skipReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    NpmTusServer tus;
    ASSERT_TRUE(tus.isRunning());
    FaultProxy proxy(tus.hostAndPort());
    ASSERT_TRUE(proxy.isRunning());
    saveSettings(proxy.hostAndPort());

    // A recording under 1 MiB (one piece) whose composite went halfway before the program ended.
    const QString composite = makeRecording();
    ASSERT_FALSE(composite.isEmpty());
    const QString mic = RecordingsManager::feedFileURL(composite, QStringLiteral("mic"));
    const auto progressive = QCoro::waitFor(RecordingExportService::remuxToProgressive(composite));
    ASSERT_TRUE(progressive.ok());
    const qint64 size = QFileInfo(progressive.value()).size();
    // Below 1 MiB the copy goes as one piece, which is the case the hand-made ledger below
    // describes with its single location.
    ASSERT_LT(size, 1 << 20);
    // Both hashes are taken before the launch, because a finished upload removes the progressive
    // copy and may move the microphone's feed.
    const QByteArray compositeSha = sha256Of(progressive.value());
    const QByteArray micSha = sha256Of(mic);

    // The client below runs in the test's own process, while the tray program gets its upload host
    // from saveSettings(). Both go through the same proxy.
    UserDefaults::standard().setString("serviceUploadHost", proxy.hostAndPort());
    TusUploadClient client(QStringLiteral("t"), QStringLiteral("http://%1/files/").arg(proxy.hostAndPort()));
    // The upload is created with the copy's full size although only half is sent now, so the
    // server goes on expecting the rest.
    const auto location = QCoro::waitFor(client.createTusUpload(size, {}, std::nullopt, false));
    ASSERT_TRUE(location.ok()) << location.error().description().toStdString();
    // Sends the bytes from 0 up to size / 2, which leaves the server's offset in the middle of the
    // file.
    const auto half = QCoro::waitFor(client.uploadChunk(location.value(), progressive.value(), 0, size / 2));
    UserDefaults::standard().remove("serviceUploadHost");
    ASSERT_TRUE(half.ok()) << half.error().description().toStdString();
    UploadLedger ledger(QFileInfo(composite).fileName(), {QStringLiteral("mic")});
    // This tells the next launch that the composite is under way, and at which location. Without
    // it the program would have no link to the half already on the server.
    ledger.partialUpload = UploadLedger::PartialUpload{QStringLiteral("composite"), {location.value().toString()}};
    // Written after the half has arrived, so the ledger describes a state the server is really in.
    UploadLedger::write(ledger, composite);

    launchUntilTheLedgerGoes();

    const auto storedFile = [&](const QString& id) { return tus.storedFile(id); };
    const QString compositeId = expectOneMediaAndImport(composite, storedFile, {{"mic", micSha}});
    ASSERT_FALSE(compositeId.isEmpty()) << programLog();
    // The media was made from the very upload the test began, so the program resumed it and did
    // not create another.
    EXPECT_EQ(compositeId, TusUploadClient::uploadID(location.value()));
    EXPECT_EQ(sha256Of(tus.storedFile(compositeId)), compositeSha);
    EXPECT_FALSE(QFileInfo::exists(progressive.value()));
    const json importBody = json::parse(requestsTo("POST", "/record/desktop_import")[0]["body"]["text"].get<std::string>());
    const qint64 compositeBytes = compositePatchBytes(proxy, storedFile, importBody);
    // The test's own half also went through the proxy and is part of this count, so resuming comes
    // to about 1.0 times the size and starting over to about 1.5.
    EXPECT_GE(compositeBytes, size);
    EXPECT_LT(compositeBytes, 1.2 * size);
}

TEST_F(SignedInUploads, AFailedUploadPostsANoticeWhoseRetrySendsItAgain)
{
    OwnTusServer tus;
    ASSERT_TRUE(tus.isRunning());
    saveSettings(tus.hostAndPort());
    const QString composite = makeRecording();
    ASSERT_FALSE(composite.isEmpty());
    // Marks a recording that was never uploaded as pending, so the launch below takes it up
    // without having recorded anything.
    UploadLedger::seed(composite, {QStringLiteral("mic")});
    // The first media creation is refused for good; the retried one is made.
    api.reply(QStringLiteral("POST"), QStringLiteral("/v2/uploaded_medias"), 422, {{"error", "unprocessable"}});
    // Notices posted before this test may still be in the daemon's list, so the search for the
    // failure starts behind them.
    const int noticesBefore = int(notifyCalls().size());

    QProcess tray;
    tray.setProcessEnvironment(user.environment());
    tray.start(tavimo(), {});
    ASSERT_TRUE(tray.waitForStarted());
    // Gives the position of the first "Upload failed" notice since the start of the test, or -1
    // while there is none. Argument 3 of a desktop notification call is its summary, 4 its body
    // and 5 its list of actions.
    const auto failedNotice = [&] {
        const auto calls = notifyCalls();
        for (int i = noticesBefore; i < calls.size(); ++i)
            if (calls[i].value(3).toString() == QStringLiteral("Upload failed"))
                return i;
        return -1;
    };
    ASSERT_TRUE(waitUntil([&] { return failedNotice() >= 0; }, 120s)) << programLog();
    const QVariantList notice = notifyCalls()[failedNotice()];
    EXPECT_EQ(notice.value(4).toString(), QStringLiteral("Recording saved locally"));
    // The list alternates between an action's key and its label; the key is what the daemon sends
    // back when the button is pressed.
    EXPECT_TRUE(notice.value(5).toStringList().contains(QStringLiteral("RETRY_UPLOAD")));
    // The import follows the creation of the media, so a refused creation must not have led to
    // one.
    EXPECT_TRUE(requestsTo("POST", "/record/desktop_import").empty());

    // The daemon numbers its notices from 1; Retry on any other notice is ignored.
    for (uint id = 1; id <= uint(notifyCalls().size()); ++id)
        ASSERT_TRUE(invokeNotificationAction(id, QStringLiteral("RETRY_UPLOAD")));
    // Both conditions are needed: the ledger's removal shows that the program holds the upload to
    // be finished, and the import that the service was told.
    EXPECT_TRUE(waitUntil([&] { return !hasLedger() && requestsTo("POST", "/record/desktop_import").size() == 1; }, 120s))
        << programLog();
    ::kill(pid_t(tray.processId()), SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return tray.state() == QProcess::NotRunning; }, 60s));
    // Ends a program that did not react to SIGTERM, so that the QProcess is not destroyed while it
    // is still running.
    if (tray.state() != QProcess::NotRunning) {
        tray.kill();
        tray.waitForFinished();
    }

    // The composite went once: both creations name the same upload.
    const auto creations = requestsTo("POST", "/v2/uploaded_medias");
    // The refused creation and the one made after Retry; a third would mean that the program had
    // tried again on its own.
    ASSERT_EQ(creations.size(), 2u);
    EXPECT_EQ(json::parse(creations[0]["body"]["text"].get<std::string>())["media"]["upload_id"],
              json::parse(creations[1]["body"]["text"].get<std::string>())["media"]["upload_id"]);
    EXPECT_EQ(RemoteMediaStore::load(composite), QStringLiteral("med1"));
}
