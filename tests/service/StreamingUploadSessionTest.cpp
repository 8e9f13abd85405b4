/*
 * Runs a streaming upload session against a local tus server while the test plays the recorder,
 * appending to a file and telling the session how far it has grown. The session sends the new
 * bytes as PATCH requests in the background, and finish sends what is left and then closes the
 * upload with its length. The tests wait on the session's progress or failure and then compare the
 * server's request log with what was expected. A session has to be started before it sends, and a
 * failure it meets is kept until finish reports it.
 */
#include "service/StreamingUploadSession.h"

#include "TusPeers.h"
#include "platform/UserDefaults.h"

#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using nlohmann::json;

namespace {

// Holds one server, one growing file and one session per test. The members are destroyed in
// reverse order, so the session and its transport go before the server, and the file is closed
// before its directory is removed.
class StreamingUpload : public ::testing::Test {
protected:
    using Outcome = std::variant<StreamingUploadResult, StreamingUploadError, ServiceError>;

    // The upload host setting must name this server, because the client refuses upload URLs on
    // another host. The file is opened before the session is made, so the path exists when the
    // session reads it.
    void SetUp() override
    {
        ASSERT_TRUE(server.isRunning());
        UserDefaults::standard().setString("serviceUploadHost", server.hostAndPort());
        path = dir.filePath(QStringLiteral("composite.mp4"));
        writer.setFileName(path);
        ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
        transport = std::make_shared<TusUploadClient>(QStringLiteral("t"), QStringLiteral("http://%1/files/").arg(server.hostAndPort()));
        session = std::make_unique<StreamingUploadSession>(transport, path, TusMetadata{{QStringLiteral("name"), QStringLiteral("composite.mp4")}});
    }
    void TearDown() override { UserDefaults::standard().remove("serviceUploadHost"); }

    // Appends like the recorder does and tells the session.
    void append(qint64 bytes)
    {
        QByteArray block(bytes, Qt::Uninitialized);
        // The seed is a member and runs on between calls, so successive blocks differ and a chunk
        // sent twice or in the wrong place changes the file's hash.
        for (char& c : block)
            c = char((seed = seed * 1664525u + 1013904223u) >> 24);
        writer.write(block);
        // The session reads the file by its path, so the bytes must leave the writer's buffer
        // before they are announced.
        writer.flush();
        // The session is told the total size so far, not the size of the block.
        session->noteAvailableBytes(writer.size());
    }
    // Gives the PATCH headers in the order of the server's log, so an index stands for the order
    // of sending.
    json patches()
    {
        json out = json::array();
        for (const auto& r : server.log())
            if (r["method"] == "PATCH")
                out.push_back(r["headers"]);
        return out;
    }
    Outcome finish(TusMetadata metadata = {}) { return QCoro::waitFor(session->finish(std::move(metadata))); }

    OwnTusServer server;
    QTemporaryDir dir;
    QString path;
    QFile writer;
    quint32 seed = 3;
    std::shared_ptr<TusUploadClient> transport;
    std::unique_ptr<StreamingUploadSession> session;
};

} // namespace

TEST_F(StreamingUpload, SendsTheGrowingFileInOrderedChunksAndTheTailAtFinish)
{
    ASSERT_TRUE(QCoro::waitFor(session->start()).ok());
    // 12000000 bytes leave as two chunks of 5242880 and one of 1514240.
    append(12000000);
    // Waiting here keeps the next append in a chunk of its own; otherwise the offsets checked
    // below could fall elsewhere.
    ASSERT_TRUE(waitUntil([&] { return session->progressSnapshot().first == 12000000; }, std::chrono::seconds(60)));
    append(300);
    ASSERT_TRUE(waitUntil([&] { return session->progressSnapshot().first == 12000300; }, std::chrono::seconds(60)));
    // Written but not yet reported: finish picks it up and counts it as the tail.
    writer.write(QByteArray(1000, 'x'));
    writer.flush();

    auto outcome = finish({{QStringLiteral("duration"), QStringLiteral("5")}});
    ASSERT_TRUE(std::holds_alternative<StreamingUploadResult>(outcome));
    const auto& result = std::get<StreamingUploadResult>(outcome);
    EXPECT_EQ(result.totalBytes, 12001300);
    EXPECT_EQ(result.tailBytes, 1000);
    // Three chunks for the first append, one for the 300 bytes and one for the tail. The closing
    // PATCH is not counted, which is why the server sees six.
    EXPECT_EQ(result.chunksSent, 5);
    EXPECT_GE(result.drainDurationMs, 0.0);

    const json sent = patches();
    ASSERT_EQ(sent.size(), 6u);
    const std::vector<std::string> offsets{"0", "5242880", "10485760", "12000000", "12000300", "12001300"};
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i]["Upload-Offset"], offsets[i]);
    EXPECT_EQ(sent[2]["Content-Length"], "1514240");
    // The last PATCH starts at the end of the data, 12001300, and tells the server the length that
    // was open until then.
    EXPECT_EQ(sent[5]["Upload-Length"], "12001300");
    const QString id = *TusUploadClient::uploadID(result.tus.locationURL);
    // The metadata given to finish travels with that closing PATCH, not with the creation.
    EXPECT_EQ(server.info(id)["patch_metadata"]["duration"], "5");
    EXPECT_EQ(sha256Of(server.storedFile(id)), sha256Of(path));
}

TEST_F(StreamingUpload, AFailedChunkIsStickyAndFinishSendsNoFinalPatch)
{
    ASSERT_TRUE(QCoro::waitFor(session->start()).ok());
    // The first PATCH goes through, so the failure hits a session that has already sent something.
    server.fault({{"method", "PATCH"}, {"nth", 2}, {"status", 500}});
    append(100);
    ASSERT_TRUE(waitUntil([&] { return session->progressSnapshot().first == 100; }));
    append(100);
    ASSERT_TRUE(waitUntil([&] { return session->failureError().has_value(); }));
    // Growth reported after the failure must not start another request.
    append(100);
    auto outcome = finish();
    ASSERT_TRUE(std::holds_alternative<StreamingUploadError>(outcome));
    const auto& error = std::get<StreamingUploadError>(outcome);
    EXPECT_EQ(error.kind, StreamingUploadError::Kind::failed);
    // Finish hands back the original refusal with its status, not a general failure.
    EXPECT_EQ(error.failure->tus.statusCode, 500);
    // One accepted and one refused: neither the third append nor finish added a PATCH.
    EXPECT_EQ(patches().size(), 2u);
}

TEST_F(StreamingUpload, FinishWithoutAnUploadAndWithNothingWritten)
{
    // Without a start there is no upload to close, and finish says so instead of sending.
    auto never = finish();
    ASSERT_TRUE(std::holds_alternative<StreamingUploadError>(never));
    EXPECT_EQ(std::get<StreamingUploadError>(never).kind, StreamingUploadError::Kind::notStarted);

    server.fault({{"method", "POST"}, {"nth", 1}, {"status", 503}});
    auto started = QCoro::waitFor(session->start());
    EXPECT_EQ(started.error().tus.statusCode, 503);
    // A failed start is remembered like a failed chunk, so finish reports its 503 and not
    // notStarted.
    auto failedStart = finish();
    EXPECT_EQ(std::get<StreamingUploadError>(failedStart).failure->tus.statusCode, 503);

    // A new session is needed because the first one keeps its failure. Nothing was written to the
    // file, so finish has no tail and sends just the closing PATCH, with offset and length both 0.
    StreamingUploadSession empty(transport, path, {});
    ASSERT_TRUE(QCoro::waitFor(empty.start()).ok());
    auto outcome = QCoro::waitFor(empty.finish({}));
    ASSERT_TRUE(std::holds_alternative<StreamingUploadResult>(outcome));
    const json sent = patches();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["Upload-Offset"], "0");
    EXPECT_EQ(sent[0]["Upload-Length"], "0");
}

TEST_F(StreamingUpload, AbortDeletesTheUploadAndStopsSending)
{
    QCoro::waitFor(session->abort());  // before start: nothing to do
    EXPECT_TRUE(server.log().empty());
    ASSERT_TRUE(QCoro::waitFor(session->start()).ok());
    append(5000);
    ASSERT_TRUE(waitUntil([&] { return session->progressSnapshot().first == 5000; }));
    QCoro::waitFor(session->abort());
    // Abort removes the upload from the server as well as ending the sending.
    EXPECT_TRUE(server.uploads().empty());
    const size_t before = server.log().size();
    // The session still hears of new bytes after the abort; the events are run so that a wrongly
    // queued request would get the chance to show in the log.
    append(5000);
    test::processEvents();
    EXPECT_EQ(server.log().size(), before);
}
