// The real executable, signed in with auto-upload and link copy on: `Tavimo --record-for 5`
// records, uploads to our tus server and the hosting stand-in, copies the link and exits.

#include "HostingFixture.h"
#include "TavimoProcess.h"
#include "TusPeers.h"

#include "auth/KeychainTokenStore.h"
#include "core/BundleInfo.h"
#include "export/RecordingExportService.h"
#include "library/RecordingsManager.h"
#include "upload/RemoteMediaStore.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QUrl>
#include <QUrlQuery>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using nlohmann::json;

namespace {

// Stores a signed-in session in the private keyring, as an earlier sign-in left it.
void storeSession()
{
    const double now = double(QDateTime::currentSecsSinceEpoch());
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("store"), QStringLiteral("--label=seed"), QStringLiteral("xdg:schema"),
                                                QStringLiteral("org.qt.keychain"), QStringLiteral("server"), BundleInfo::bundleIdentifier(),
                                                QStringLiteral("user"), QStringLiteral("tavimo_oauth_tokens"), QStringLiteral("type"),
                                                QStringLiteral("plaintext")});
    ASSERT_TRUE(tool.waitForStarted());
    tool.write(KeychainTokenStore::StoredTokens{"access", "refresh", now + 86400, "media:upload all:delegate_to_contact_permissions"}
                   .encode());
    tool.closeWriteChannel();
    ASSERT_TRUE(tool.waitForFinished());
}

std::vector<json> requestsTo(HostingFixture& api, const char* method, const char* path)
{
    std::vector<json> found;
    for (const auto& r : api.log())
        if (r["method"] == method && r["path"] == path)
            found.push_back(r);
    return found;
}

} // namespace

TEST(RecordForUpload, UploadsLinksAndCopiesTheLinkBeforeExiting)
{
    HostingFixture api;
    OwnTusServer tus;
    ASSERT_TRUE(api.isRunning() && tus.isRunning());
    const SessionStage stage;
    const User user;
    storeSession();
    const std::string origin = "https://" + api.hostAndPort().toStdString();
    api.setDefault(QStringLiteral("POST"), QStringLiteral("/v2/uploaded_medias"), 201,
                   {{"data", {{"id", "42"}, {"attributes", {{"hashed_id", "med1"}, {"name", "n"}}}}}});
    api.setDefault(QStringLiteral("GET"), QStringLiteral("/modern/medias/med1/share_link"), 200,
                   {{"id", "s1"}, {"media_id", "med1"}, {"url", origin + "/s/med1"}, {"visibility", "unlocked"}});
    api.setDefault(QStringLiteral("PUT"), QStringLiteral("/modern/medias/med1/customizations"), 200, json::object());
    api.setDefault(QStringLiteral("POST"), QStringLiteral("/record/desktop_import"), 200, {{"recording_session_hashed_id", "rs1"}});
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
                       {"serviceUploadHost", tus.hostAndPort().toStdString()}});

    const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("5")}, user.environment());
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QString composite = run.out.trimmed();
    ASSERT_TRUE(QFileInfo(composite).isFile()) << run.out.toStdString();

    EXPECT_EQ(RemoteMediaStore::load(composite), QStringLiteral("med1"));
    EXPECT_TRUE(QDir(user.recordings()).entryList({QStringLiteral("*.upload.json")}).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(RecordingsManager::companionFileURL(composite, QStringLiteral("progressive.mp4"))));

    // The link outlives the program on the clipboard.
    const QUrl link(QString::fromUtf8(runProgram("xclip", {"-o", "-selection", "clipboard"})).trimmed());
    const auto programLog = [&] {
        QDirIterator it(user.root.path(), {QStringLiteral("tavimo-desktop.log")}, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext() ? readFile(it.next()).toStdString() : std::string();
    };
    EXPECT_EQ(link.scheme(), QStringLiteral("https")) << link.toString().toStdString() << "\n" << programLog();
    EXPECT_EQ(QUrlQuery(link).queryItemValue(QStringLiteral("active_tab")), QStringLiteral("comments"));

    // One media from the composite's upload, whose bytes are a fresh fast-start copy of it.
    const auto creations = requestsTo(api, "POST", "/v2/uploaded_medias");
    ASSERT_EQ(creations.size(), 1u);
    const QString compositeId = QString::fromStdString(
        json::parse(creations[0]["body"]["text"].get<std::string>())["media"]["upload_id"].get<std::string>());
    const auto remuxed = QCoro::waitFor(RecordingExportService::remuxToProgressive(composite));
    ASSERT_TRUE(remuxed.ok());
    EXPECT_EQ(sha256Of(tus.storedFile(compositeId)), sha256Of(remuxed.value()));
    QFile::remove(remuxed.value());

    // One import naming the three feeds; the kept camera feed is the one on the server.
    const auto imports = requestsTo(api, "POST", "/record/desktop_import");
    ASSERT_EQ(imports.size(), 1u);
    const json feeds = json::parse(imports[0]["body"]["text"].get<std::string>())["feeds"];
    std::map<std::string, QString> stored;
    for (const auto& feed : feeds)
        stored[feed["source"].get<std::string>()] = tus.storedFile(QString::fromStdString(feed["tovrik_hashed_id"].get<std::string>()));
    ASSERT_EQ(stored.size(), 3u) << feeds.dump();
    EXPECT_EQ(sha256Of(stored["camera"]), sha256Of(RecordingExportService::cameraSourceURL(composite)));
    const QString screenSource = RecordingExportService::screenSourceURL(composite);
    if (QFileInfo::exists(screenSource))
        EXPECT_EQ(sha256Of(stored["screen"]), sha256Of(screenSource));
    EXPECT_FALSE(QFileInfo::exists(RecordingsManager::feedFileURL(composite, QStringLiteral("mic"))));
    EXPECT_EQ(sha256Of(stored["mic"]), sha256Of(RecordingsManager::companionFileURL(composite, QStringLiteral("mic.m4a"))));
}
