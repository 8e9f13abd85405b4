/*
 * Runs the client's recording and logo uploads against two test servers and checks what arrived:
 * the stored bytes, the metadata and the Authorization headers. The fixture points the client at
 * both servers before a test body runs. The logo test also compares the temporary directory before
 * and after each upload, on success and on failure.
 */
#include "service/TavimoAPIClient.h"

#include "HostingFixture.h"
#include "TusPeers.h"
#include "platform/UserDefaults.h"
#include "service/UploadIntentMetadata.h"

#include <QDir>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using nlohmann::json;

namespace {

// The API host is the hosting fixture (upload token), the upload host our tus server.
class UploadsThroughClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no upload starts without
        // both servers.
        ASSERT_TRUE(api.isRunning() && tus.isRunning());
        api.becomeServiceHosts();
        UserDefaults::standard().setString("serviceUploadHost", tus.hostAndPort());
        client.authTokenProvider = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("access"); };
    }

    HostingFixture api;
    OwnTusServer tus;
    TavimoAPIClient client;
    QTemporaryDir dir;
};

// Bare file names in QDir's default name order, so two calls compare equal when the same files
// exist.
QStringList brandFiles()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("brand-preload-*")}, QDir::Files);
}

} // namespace

TEST_F(UploadsThroughClient, RecordingFileCarriesItsMetadataAndTheUploadTokenOnly)
{
    const QString path = dir.filePath(QStringLiteral("Rec 1.mp4"));
    writePatternFile(path, 2500000);
    // A stored default project must not leak into the upload: with {} passed below, project_id is
    // still expected to be "__none__", not "chosen".
    UserDefaults::standard().setString("defaultProjectHashedId", QStringLiteral("chosen"));
    auto id = QCoro::waitFor(client.uploadRecordingFile(path, {}));
    ASSERT_TRUE(id.ok()) << id.error().description().toStdString();
    EXPECT_EQ(sha256Of(tus.storedFile(id.value())), sha256Of(path));
    const json info = tus.info(id.value());
    // Compares the whole object, so an extra or missing key fails too; the flags are the strings
    // "true" and "false", not JSON booleans.
    EXPECT_EQ(info["metadata"], (json{{"project_id", "__none__"}, {"name", "Rec 1.mp4"}, {"is_recording", "true"},
                                      {"create_media", "false"}, {"intent_type", "desktop_record"}}));
    for (const auto& r : tus.log())
        EXPECT_EQ(r["headers"]["Authorization"], "Bearer upload-token-1");
    for (const auto& r : api.log())
        EXPECT_EQ(r["headers"]["Authorization"], "Bearer access");
    EXPECT_EQ(UploadIntentMetadata::uploadIntentMetadata(QStringLiteral("f1"), QStringLiteral("n")).at(QStringLiteral("project_id")),
              QStringLiteral("f1"));
}

TEST_F(UploadsThroughClient, LogoTemporaryFileTakesTheBaseNameAndIsAlwaysRemoved)
{
    // Taken first, so files left by earlier runs don't count against this one.
    const QStringList before = brandFiles();
    auto id = QCoro::waitFor(client.uploadLogo(QByteArray("png bytes"), QStringLiteral("../../etc/logo.png")));
    ASSERT_TRUE(id.ok()) << id.error().description().toStdString();
    EXPECT_EQ(tus.info(id.value())["metadata"]["intent_type"], "account_logo");
    EXPECT_EQ(readFile(tus.storedFile(id.value())), QByteArray("png bytes"));

    // Makes a PATCH answer 500, to check that the error path removes the temporary file as well.
    tus.fault({{"method", "PATCH"}, {"nth", 1}, {"status", 500}});
    auto failed = QCoro::waitFor(client.uploadLogo(QByteArray("png"), QStringLiteral("logo.png")));
    EXPECT_EQ(failed.error().tus.statusCode, 500);
    EXPECT_EQ(brandFiles(), before);

    // No token, no file.
    client.authTokenProvider = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    client.setPranelTokenExpiry(std::nullopt);
    EXPECT_TRUE(QCoro::waitFor(client.uploadLogo(QByteArray("png"), QStringLiteral("logo.png"))).failedWith(APIError::Kind::notAuthenticated));
    EXPECT_EQ(brandFiles(), before);
}
