/*
 * Sends tus uploads through a proxy that can reset or stall a connection partway, and checks that
 * a resume completes the file without sending much of it again. A test starts a server, puts the
 * proxy in front, scripts a fault, lets the upload fail and then resumes from the URLs the upload
 * reported. Hashes prove the stored file is whole, and the proxy's count of PATCH body bytes shows
 * how much was sent twice. The upload host setting is process-wide, so each test sets it through
 * start and has it removed at the end.
 */
#include "service/FileRangeDevice.h"
#include "service/FileUploadRequest.h"
#include "service/TransferCancellation.h"
#include "service/TusUploadClient.h"

#include "TusPeers.h"
#include "platform/UserDefaults.h"

#include <QFileInfo>
#include <QEventLoop>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using nlohmann::json;

namespace {

// The client talks to a tus peer through the fault proxy; the proxy's address is the upload host.
class ResumeThroughFaults : public ::testing::Test {
protected:
    // Has to run before client(), which builds its base URL from the proxy's address. The host
    // setting must name the proxy too, since URLs on any other host are refused.
    void start(const QString& upstream)
    {
        proxy = std::make_unique<FaultProxy>(upstream);
        ASSERT_TRUE(proxy->isRunning());
        UserDefaults::standard().setString("serviceUploadHost", proxy->hostAndPort());
    }
    void TearDown() override { UserDefaults::standard().remove("serviceUploadHost"); }
    TusUploadClient client() const { return TusUploadClient(QStringLiteral("t"), QStringLiteral("http://%1/files/").arg(proxy->hostAndPort())); }
    QString file(qint64 size)
    {
        const QString path = dir.filePath(QStringLiteral("rec.mp4"));
        writePatternFile(path, size);
        return path;
    }
    // Uploads through a reset, then resumes from the URLs the upload reported.
    ServiceResult<TusUploadResult> uploadCutThenResume(const QString& path, int parallel)
    {
        // The same client does both the upload and the resume; what carries over is the list of
        // URLs.
        TusUploadClient tus = client();
        std::vector<QUrl> locations;
        auto cut = QCoro::waitFor(tus.upload(path, {{QStringLiteral("name"), QStringLiteral("rec.mp4")}}, parallel, {},
                                             [&](const std::vector<QUrl>& urls) { locations = urls; }));
        EXPECT_FALSE(cut.ok());
        if (!cut.ok()) {
            EXPECT_EQ(cut.error().source, ServiceError::Source::transport) << cut.error().description().toStdString();
        }
        // Fewer than two parts means a single upload with one URL. The URLs are known although the
        // upload failed, which is what makes a resume possible.
        EXPECT_EQ(locations.size(), size_t(parallel < 2 ? 1 : parallel));
        // Shows that the scripted reset took place and that the upload didn't fail for some other
        // reason.
        EXPECT_EQ(proxy->stats()["resets"], 1);
        return QCoro::waitFor(tus.resumeUpload(path, {{QStringLiteral("name"), QStringLiteral("rec.mp4")}}, locations));
    }

    QTemporaryDir dir;
    std::unique_ptr<FaultProxy> proxy;
};

} // namespace

TEST_F(ResumeThroughFaults, ASinglePieceCutByAResetResumesOnTheNpmPeerSendingLittleTwice)
{
    if (const QString why = NpmTusServer::skipReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    NpmTusServer server;
    ASSERT_TRUE(server.isRunning());
    start(server.hostAndPort());
    const QString path = file(8000005);
    // The cut comes after about 3000000 of 8000005 bytes.
    proxy->fault({{"action", "reset"}, {"after_bytes", 3000000}});

    auto resumed = uploadCutThenResume(path, 1);
    ASSERT_TRUE(resumed.ok()) << resumed.error().description().toStdString();
    EXPECT_EQ(sha256Of(server.storedFile(*TusUploadClient::uploadID(resumed->locationURL))), sha256Of(path));
    // The limit is 9600006 bytes. Starting over after the cut would come to about 11000005, so
    // staying below it means the resume used the server's offset.
    EXPECT_LT(proxy->patchBodyBytes(), 1.2 * 8000005);
}

TEST_F(ResumeThroughFaults, SixPartsCutByAResetResumeOnTheOwnServerSendingLittleTwice)
{
    OwnTusServer server;
    ASSERT_TRUE(server.isRunning());
    start(server.hostAndPort());
    const QString path = file(10000003);
    // Each part is about 1666667 bytes, so the second PATCH is cut with part of its body already
    // through.
    proxy->fault({{"action", "reset"}, {"after_bytes", 1000000}, {"nth", 2}});

    auto resumed = uploadCutThenResume(path, 6);
    ASSERT_TRUE(resumed.ok()) << resumed.error().description().toStdString();
    EXPECT_EQ(sha256Of(server.storedFile(*TusUploadClient::uploadID(resumed->locationURL))), sha256Of(path));
    // This limit catches a resume that sends the whole file again, but not one that restarts just
    // the cut part, which would add only about 1000000 bytes. The offsets checked next cover that
    // case.
    EXPECT_LT(proxy->patchBodyBytes(), 1.2 * 10000003);
    // The cut part went on from where the server's copy ended, not from its start.
    bool continued = false;
    for (const auto& r : server.log())
        if (r["method"] == "PATCH" && r["headers"]["Upload-Offset"] != "0")
            continued = true;
    EXPECT_TRUE(continued);
}

TEST_F(ResumeThroughFaults, AStalledBodyEndsByTheIdleTimeoutAndTheUploadResumes)
{
    OwnTusServer server;
    ASSERT_TRUE(server.isRunning());
    start(server.hostAndPort());
    const QString path = file(2000000);
    TusUploadClient tus = client();
    // Created for the full length and not deferred, so the resume at the end can compare it with
    // the file's size.
    const QUrl location = QCoro::waitFor(tus.createTusUpload(2000000, {}, std::nullopt, false)).value();

    // A pause shorter than the idle timeout is only a pause.
    proxy->fault({{"action", "stall"}, {"after_bytes", 100000}, {"seconds", 0.3}});
    ASSERT_TRUE(QCoro::waitFor(tus.uploadChunk(location, path, 0, 500000)).ok());

    // One that outlasts it ends the request; what went before the stall stays on the server.
    proxy->fault({{"action", "stall"}, {"after_bytes", 200000}});
    // The range is the rest of the file: 1500000 bytes from offset 500000, right where the chunk
    // above ended.
    FileRangeDevice body(path, 500000, 1500000);
    ASSERT_TRUE(body.openRange());
    QNetworkRequest request = ApiSession::request(location);
    // The request is built by hand to get an idle timeout of two seconds instead of the client's
    // longer one. The client is bypassed, so the tus headers have to be set here as well.
    request.setTransferTimeout(2000);
    request.setRawHeader("Authorization", "Bearer t");
    request.setRawHeader("Tus-Resumable", "1.0.0");
    request.setRawHeader("Upload-Offset", "500000");
    request.setRawHeader("Content-Type", "application/offset+octet-stream");
    const HttpReply stalled = QCoro::waitFor(FileUploadRequest::send(request, "PATCH", &body));
    EXPECT_TRUE(stalled.transportFailed);
    EXPECT_EQ(stalled.networkError, QNetworkReply::TimeoutError);
    // The short pause counts as a stall too, so both faults took effect.
    EXPECT_EQ(proxy->stats()["stalls"], 2);
    // This stall was given no duration, so it lasts until released; the resume goes through the
    // same proxy.
    proxy->release();

    auto resumed = QCoro::waitFor(tus.resumeUpload(path, {}, {location}));
    ASSERT_TRUE(resumed.ok()) << resumed.error().description().toStdString();
    EXPECT_EQ(sha256Of(server.storedFile(*TusUploadClient::uploadID(location))), sha256Of(path));
    // About 700000 bytes went out before the resume. Sending all 2000000 again would exceed the
    // limit of 2400000.
    EXPECT_LT(proxy->patchBodyBytes(), 1.2 * 2000000);
}

// A cancelled upload ends the body it is sending at once, not when the link gives up, and asks
// nothing more; what the server had stays there for a resume.
TEST_F(ResumeThroughFaults, ACancelledUploadEndsItsRunningPatchAtOnceAndSendsNoOther)
{
    OwnTusServer server;
    ASSERT_TRUE(server.isRunning());
    start(server.hostAndPort());
    const QString path = file(3000000);
    auto cancellation = std::make_shared<TransferCancellation>();
    // The test keeps its own handle on the cancellation it shares with the client, so it can
    // cancel while the upload runs.
    TusUploadClient tus(QStringLiteral("t"), QStringLiteral("http://%1/files/").arg(proxy->hostAndPort()), cancellation);
    proxy->fault({{"action", "stall"}, {"after_bytes", 100000}});  // the first part's body, until released

    std::optional<ServiceResult<TusUploadResult>> result;
    QEventLoop loop;
    // The upload is started without waiting for it, so that the timers below can act while its
    // body is stuck. Its result ends the loop.
    QCoro::connect(tus.upload(path, {}, 6), &loop, [&](ServiceResult<TusUploadResult> r) {
        result = std::move(r);
        loop.quit();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // Waits until the proxy reports the stall, so the cancellation meets a body that is really
        // being sent. The first check keeps later ticks from cancelling again.
        if (!cancellation->isCancelled() && proxy->stats()["stalls"] == 1)
            cancellation->cancel();
    });
    poll.start(20);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(30000);  // half the idle timeout: only the cancellation can end the stalled body
    loop.exec();
    // No result means that the guard timer ended the loop, not the upload.
    ASSERT_TRUE(result) << "the stalled body outlived the cancellation";
    ASSERT_FALSE(result->ok());
    // A cancellation comes back as a transport error; the network error code is what tells it from
    // a lost connection.
    EXPECT_EQ(result->error().source, ServiceError::Source::transport);
    EXPECT_EQ(result->error().networkError, QNetworkReply::OperationCanceledError);

    proxy->release();
    int posts = 0;
    // The comparison adds 1 for each POST. Six are the parts' creations, and a seventh would be
    // the request that joins them.
    for (const auto& r : server.log())
        posts += r["method"] == "POST";
    EXPECT_EQ(posts, 6) << "no final upload after the cancellation";
    // The cancellation stays in force for this client: a new creation fails with the same error.
    EXPECT_EQ(QCoro::waitFor(tus.createTusUpload(10, {}, std::nullopt, false)).error().networkError,
              QNetworkReply::OperationCanceledError);
}
