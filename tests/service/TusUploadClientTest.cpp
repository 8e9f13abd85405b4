#include "service/TusUploadClient.h"

#include "TusPeers.h"
#include "platform/UserDefaults.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using nlohmann::json;

TEST(TusRules, PartSizesIdsMetadataAndErrors)
{
    using Ranges = std::vector<std::pair<qint64, qint64>>;
    // Parts are equal except the last, which takes the remainder: 1048576 / 6 is 174762 with 4
    // left over, so the last has 174766. The ranges must touch without gap or overlap, since the
    // joined parts have to be the file.
    EXPECT_EQ(TusUploadClient::partRanges(1048576, 6),
              (Ranges{{0, 174762}, {174762, 174762}, {349524, 174762}, {524286, 174762}, {699048, 174762}, {873810, 174766}}));
    // 10000003 / 6 is 1666667 with 1 left over. Five such parts end at 8333335, where the last one
    // of 1666668 begins.
    const auto big = TusUploadClient::partRanges(10000003, 6);
    EXPECT_EQ(big.front().second, 1666667);
    EXPECT_EQ(big.back(), (std::pair<qint64, qint64>{8333335, 1666668}));

    const QString hex = QStringLiteral("0123456789abcdef0123456789abcdef");
    struct Case {
        QString path;
        std::optional<QString> id;
    };
    // An id is exactly 32 lowercase hex digits after /files/. A "+" and what follows it are cut
    // off, but a 33rd digit, an upper-case digit, a missing digit or a letter past f gives no id
    // instead of a shortened one.
    for (const Case& c : {Case{QStringLiteral("/files/") + hex, hex}, Case{QStringLiteral("/files/") + hex + QStringLiteral("+more"), hex},
                          Case{QStringLiteral("/files/") + hex.toUpper(), std::nullopt}, Case{QStringLiteral("/files/") + hex.left(31), std::nullopt},
                          Case{QStringLiteral("/files/") + hex + QStringLiteral("0"), std::nullopt},
                          Case{QStringLiteral("/files/") + hex.left(31) + QStringLiteral("g"), std::nullopt}})
        EXPECT_EQ(TusUploadClient::uploadID(QUrl(QStringLiteral("https://u.example") + c.path)), c.id) << c.path.toStdString();

    // The pairs come out ordered by key, so kind precedes name although it was given second. The
    // values are base64: "1" becomes MQ== and "a.mp4" becomes YS5tcDQ=.
    EXPECT_EQ(TusUploadClient::encodeUploadMetadata({{QStringLiteral("name"), QStringLiteral("a.mp4")}, {QStringLiteral("kind"), QStringLiteral("1")}}),
              QStringLiteral("kind MQ==,name YS5tcDQ="));
    // An empty value keeps its key and the blank after it; no metadata at all gives an empty
    // string.
    EXPECT_EQ(TusUploadClient::encodeUploadMetadata({{QStringLiteral("e"), QString()}}), QStringLiteral("e "));
    EXPECT_EQ(TusUploadClient::encodeUploadMetadata({}), QString());

    // The border is 500: that status counts as a server error and 499 doesn't. Errors without an
    // HTTP status, such as 0 or an unreadable file, don't count either.
    EXPECT_TRUE(TusUploadError::uploadFailed(500, {}).isServerError());
    EXPECT_FALSE(TusUploadError::uploadFailed(499, {}).isServerError());
    EXPECT_FALSE(TusUploadError::createFailed(0, {}).isServerError());
    EXPECT_FALSE(TusUploadError::fileNotReadable(QUrl::fromLocalFile(QStringLiteral("/x"))).isServerError());
    EXPECT_EQ(TusUploadError::createFailed(200, QStringLiteral("no")).errorDescription(), QStringLiteral("tus CREATE failed (200): no"));
}

namespace {

// Gives each test a fresh server, so counts of requests and stored uploads start from zero. The
// server's log grows through the test, and a test with several uploads has to compare counts
// before and after.
class TusAgainstOwnServer : public ::testing::Test {
protected:
    // The setting must be in place before a test uses the client, which refuses a base URL or a
    // Location on another host.
    void SetUp() override
    {
        ASSERT_TRUE(server.isRunning());
        UserDefaults::standard().setString("serviceUploadHost", server.hostAndPort());
    }
    void TearDown() override { UserDefaults::standard().remove("serviceUploadHost"); }

    TusUploadClient client() { return TusUploadClient(QStringLiteral("up-token"), QStringLiteral("http://%1/files/").arg(server.hostAndPort())); }
    // Calling it again with the same name writes to the same path, so a test can reuse one name
    // for files of different sizes.
    QString file(const char* name, qint64 size)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        writePatternFile(path, size);
        return path;
    }
    // Keeps the log's order, so the first and last entries are the earliest and latest such
    // requests.
    static json requestsOf(const json& log, const std::string& method)
    {
        json out = json::array();
        for (const auto& r : log)
            if (r["method"] == method)
                out.push_back(r);
        return out;
    }

    OwnTusServer server;
    QTemporaryDir dir;
};

} // namespace

TEST_F(TusAgainstOwnServer, SixPartsAreJoinedByteForByteWithOneRisingProgress)
{
    const QString path = file("big.bin", 10000003);
    std::vector<double> progress;
    TusUploadClient tus = client();
    const TusMetadata metadata{{QStringLiteral("name"), QStringLiteral("a.mp4")}, {QStringLiteral("kind"), QStringLiteral("1")}};
    auto result = QCoro::waitFor(tus.upload(path, metadata, 6, [&](double f) { progress.push_back(f); }));
    ASSERT_TRUE(result.ok()) << result.error().description().toStdString();

    const auto id = TusUploadClient::uploadID(result->locationURL);
    ASSERT_TRUE(id);
    EXPECT_EQ(sha256Of(server.storedFile(*id)), sha256Of(path));
    ASSERT_FALSE(progress.empty());
    // The parts report as they go, yet the caller sees one fraction for the whole file that never
    // falls.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);

    const json posts = requestsOf(server.log(), "POST");
    // Six creations for the parts and one that joins them. The joining request names the finished
    // parts, so it comes last, at index 6.
    ASSERT_EQ(posts.size(), 7u);
    std::vector<std::string> partLengths;
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(posts[i]["headers"]["Upload-Concat"], "partial");
        EXPECT_EQ(posts[i]["headers"]["Authorization"], "Bearer up-token");
        partLengths.push_back(posts[i]["headers"]["Upload-Length"]);
    }
    // The order in which the parts' creations reach the server is not relied on. Sorting them as
    // text works because the lengths have the same number of digits.
    std::sort(partLengths.begin(), partLengths.end());
    EXPECT_EQ(partLengths, (std::vector<std::string>{"1666667", "1666667", "1666667", "1666667", "1666667", "1666668"}));
    const json& final = posts[6]["headers"];
    // The joining request carries no length of its own; the server gets 10000003 from the parts,
    // as its info shows below.
    EXPECT_FALSE(final.contains("Upload-Length"));
    EXPECT_EQ(final["Upload-Metadata"], "kind MQ==,name YS5tcDQ=");
    // The same encoded metadata is sent under a second header name as well.
    EXPECT_EQ(final["ExtraUploadMetadata"], "kind MQ==,name YS5tcDQ=");
    // The parts are listed in file order, whatever order they finished in.
    const std::string concat = final["Upload-Concat"];
    const json info = server.info(*id);
    EXPECT_EQ(info["length"], 10000003);
    // rfind with position 0 tests for a prefix. The parts' order itself is shown by the matching
    // hash above.
    EXPECT_TRUE(concat.rfind("final;http://", 0) == 0) << concat;
}

TEST_F(TusAgainstOwnServer, SmallFilesAndSingleUploadsGoInOnePiece)
{
    // 1048575 is one byte short of the size at which a file is split, so asking for six parts has
    // no effect. A count of 1 or 0 also means one piece, even for a larger file, and an empty file
    // must still create an upload.
    for (auto [size, parallel] : {std::pair<qint64, int>{1048575, 6}, {2000000, 1}, {2000000, 0}, {0, 6}}) {
        const QString path = file("one.bin", size);
        TusUploadClient tus = client();
        auto result = QCoro::waitFor(tus.upload(path, {}, parallel));
        ASSERT_TRUE(result.ok()) << size << ": " << result.error().description().toStdString();
        EXPECT_EQ(sha256Of(server.storedFile(*TusUploadClient::uploadID(result->locationURL))), sha256Of(path));
    }
    // The log covers all four uploads. With one piece there is nothing to join, and empty metadata
    // leaves its header out instead of sending it empty.
    for (const auto& post : requestsOf(server.log(), "POST")) {
        EXPECT_FALSE(post["headers"].contains("Upload-Concat"));
        EXPECT_FALSE(post["headers"].contains("Upload-Metadata"));
    }
}

// The client cleans nothing up: the parts stay on the server, referenced by nothing, and no final
// upload is made.
TEST_F(TusAgainstOwnServer, AFailedPartSurfacesAndTheOtherPartsStay)
{
    const QString path = file("big.bin", 3000000);
    // Counts the PATCHes over all parts together, so which part is refused depends on their order
    // of arrival.
    server.fault({{"method", "PATCH"}, {"nth", 3}, {"status", 500}});
    TusUploadClient tus = client();
    auto result = QCoro::waitFor(tus.upload(path, {}, 6));
    ASSERT_FALSE(result.ok());
    // The error keeps both the status and the body of the refusal.
    EXPECT_EQ(result.error().tus, TusUploadError::uploadFailed(500, QStringLiteral("scripted failure")));
    EXPECT_TRUE(result.error().tus.isServerError());
    // All six parts were created and remain, the refused one included.
    EXPECT_EQ(server.uploads().size(), 6u);
    EXPECT_TRUE(requestsOf(server.log(), "DELETE").empty());
    EXPECT_EQ(requestsOf(server.log(), "POST").size(), 6u);
}

// A PATCH is judged by its status: the offset its reply names is not read.
TEST_F(TusAgainstOwnServer, APatchIsJudgedByItsStatusAndAForeignLocationEndsTheUpload)
{
    const QString path = file("small.bin", 5000);
    // The server stores the bytes but replies with a wrong offset of 7; the upload succeeds all
    // the same.
    server.fault({{"method", "PATCH"}, {"nth", 1}, {"reply_offset", 7}});
    TusUploadClient tus = client();
    auto oddOffset = QCoro::waitFor(tus.upload(path, {}, 6));
    ASSERT_TRUE(oddOffset.ok()) << oddOffset.error().description().toStdString();
    // The server's own record has the full 5000 bytes, so the odd offset was in the reply alone.
    EXPECT_EQ(server.info(*TusUploadClient::uploadID(oddOffset->locationURL))["offset"], 5000);

    // A second server that should never be contacted; its empty log is the proof.
    HostingFixture elsewhere;
    // The id in this Location is well formed, 32 times the letter a, so the host is what gets it
    // refused.
    server.fault({{"method", "POST"}, {"nth", 1}, {"location", QStringLiteral("http://%1/files/%2").arg(elsewhere.hostAndPort(), QString(32, QLatin1Char('a'))).toStdString()}});
    // The first upload has already left a PATCH in the log, so the check is for no further one.
    const size_t patchesBefore = requestsOf(server.log(), "PATCH").size();
    auto foreign = QCoro::waitFor(tus.upload(path, {}, 6));
    ASSERT_FALSE(foreign.ok());
    // The status is the 201 the server really gave: creation succeeded, but its Location can't be
    // used. Following it would send the file and the token to another host.
    EXPECT_EQ(foreign.error().tus, TusUploadError::createFailed(201, QStringLiteral("Location outside the upload host")));
    EXPECT_EQ(requestsOf(server.log(), "PATCH").size(), patchesBefore);
    EXPECT_TRUE(elsewhere.log().empty());

    // Here the base URL itself is off the upload host. The client gives up before any request, so
    // the error has status 0.
    TusUploadClient offHost(QStringLiteral("t"), QStringLiteral("http://%1/files/").arg(elsewhere.hostAndPort()));
    EXPECT_EQ(QCoro::waitFor(offHost.upload(path, {}, 1)).error().tus, TusUploadError::createFailed(0, QStringLiteral("Invalid upload base URL")));
    EXPECT_TRUE(elsewhere.log().empty());
}

TEST_F(TusAgainstOwnServer, DeferredUploadTakesAppendsAndItsLengthAndMetadataLast)
{
    const QString path = file("grow.bin", 300001);
    TusUploadClient tus = client();
    // The length is left open: the last argument makes the creation send Upload-Defer-Length
    // instead of Upload-Length.
    auto location = QCoro::waitFor(tus.createTusUpload(0, {{QStringLiteral("name"), QStringLiteral("rec.mp4")}}, std::nullopt, true));
    ASSERT_TRUE(location.ok());
    qint64 offset = 0;
    // Sizes from one byte upwards that add up to 300001, the whole file. Each chunk must start
    // where the one before it ended, as the refused one at the end of the test shows.
    for (qint64 step : {1, 65536, 100000, 134464}) {
        ASSERT_TRUE(QCoro::waitFor(tus.uploadChunk(location.value(), path, offset, step)).ok());
        offset += step;
    }
    // Closes the upload: the final offset becomes its length, and the metadata known only at the
    // end goes along.
    auto done = QCoro::waitFor(tus.finalizeUpload(location.value(), offset, {{QStringLiteral("duration"), QStringLiteral("5.0")}}));
    ASSERT_TRUE(done.ok());
    const QString id = *TusUploadClient::uploadID(location.value());
    const json info = server.info(id);
    EXPECT_EQ(info["length"], 300001);
    // The server records the metadata of the creation and that of the closing PATCH apart, so both
    // can be checked.
    EXPECT_EQ(info["metadata"]["name"], "rec.mp4");
    EXPECT_EQ(info["patch_metadata"]["duration"], "5.0");
    EXPECT_EQ(sha256Of(server.storedFile(id)), sha256Of(path));
    const json creation = requestsOf(server.log(), "POST")[0]["headers"];
    EXPECT_EQ(creation["Upload-Defer-Length"], "1");
    EXPECT_FALSE(creation.contains("Upload-Length"));

    // A chunk at a stale offset is refused by the server and surfaces as its status.
    auto stale = QCoro::waitFor(tus.uploadChunk(location.value(), path, 0, 10));
    // Status 409: the upload already stands at 300001, so a chunk for offset 0 doesn't fit.
    EXPECT_EQ(stale.error().tus.statusCode, 409);
    EXPECT_TRUE(QCoro::waitFor(tus.terminate(location.value())).ok());
    EXPECT_TRUE(server.uploads().empty());
}

TEST_F(TusAgainstOwnServer, AnUnreadableFileSendsNothing)
{
    TusUploadClient tus = client();
    auto missing = QCoro::waitFor(tus.upload(dir.filePath(QStringLiteral("absent.bin")), {}, 6));
    EXPECT_TRUE(missing.failedWith(TusUploadError::Kind::fileNotReadable));
    // The file is checked before the upload is created, so a missing one leaves no empty upload on
    // the server.
    EXPECT_TRUE(server.log().empty());
}

namespace {

// The same checks against a separately written tus server, which has to be installed on the
// machine; otherwise the tests are skipped.
class TusAgainstNpmServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, but TearDown still runs, so it must
        // not touch the server, which is null then.
        if (const QString why = NpmTusServer::skipReason(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        // Made only after the skip check, which is why the member is a pointer and not a plain
        // object like the other fixture's.
        server = std::make_unique<NpmTusServer>();
        ASSERT_TRUE(server->isRunning());
        UserDefaults::standard().setString("serviceUploadHost", server->hostAndPort());
    }
    void TearDown() override { UserDefaults::standard().remove("serviceUploadHost"); }
    TusUploadClient client() { return TusUploadClient(QStringLiteral("t"), QStringLiteral("http://%1/files/").arg(server->hostAndPort())); }

    std::unique_ptr<NpmTusServer> server;
    QTemporaryDir dir;
};

} // namespace

TEST_F(TusAgainstNpmServer, SinglePieceUploadIsByteIdentical)
{
    const QString path = dir.filePath(QStringLiteral("fifty.bin"));
    writePatternFile(path, 50 * 1000 * 1000);
    TusUploadClient tus = client();
    // Keeps the latest report, which must have reached the whole file by the end.
    double last = 0;
    auto result = QCoro::waitFor(tus.upload(path, {{QStringLiteral("name"), QStringLiteral("fifty.bin")}}, 1, [&](double f) { last = f; }));
    ASSERT_TRUE(result.ok()) << result.error().description().toStdString();
    const QString id = *TusUploadClient::uploadID(result->locationURL);
    EXPECT_EQ(sha256Of(server->storedFile(id)), sha256Of(path));
    EXPECT_DOUBLE_EQ(last, 1.0);
}

TEST_F(TusAgainstNpmServer, DeferredUploadOfAGrowingFileAndTermination)
{
    const QString path = dir.filePath(QStringLiteral("grow.bin"));
    // The file stays open for writing while the client reads it by its path, as with a running
    // recording.
    QFile grow(path);
    ASSERT_TRUE(grow.open(QIODevice::WriteOnly));
    TusUploadClient tus = client();
    auto location = QCoro::waitFor(tus.createTusUpload(0, {{QStringLiteral("name"), QStringLiteral("rec.mp4")}}, std::nullopt, true));
    ASSERT_TRUE(location.ok()) << location.error().description().toStdString();
    qint64 offset = 0;
    quint32 seed = 1;
    for (qint64 step : {17, 1 << 20, 333333, 5, 2 << 20}) {
        QByteArray bytes(step, Qt::Uninitialized);
        for (char& c : bytes)
            c = char((seed = seed * 1103515245u + 12345u) >> 24);
        grow.write(bytes);
        // The chunk is read from the file on disk, so its bytes must have left the writer's buffer
        // first.
        grow.flush();
        ASSERT_TRUE(QCoro::waitFor(tus.uploadChunk(location.value(), path, offset, step)).ok()) << offset;
        offset += step;
    }
    ASSERT_TRUE(QCoro::waitFor(tus.finalizeUpload(location.value(), offset, {})).ok());
    const QString id = *TusUploadClient::uploadID(location.value());
    EXPECT_EQ(sha256Of(server->storedFile(id)), sha256Of(path));
    // This server keeps a JSON info file beside the data, and the name given at creation is read
    // from there.
    const json info = json::parse(readFile(server->infoFile(id)).toStdString());
    EXPECT_EQ(info["metadata"]["name"], "rec.mp4");

    ASSERT_TRUE(QCoro::waitFor(tus.terminate(location.value())).ok());
    // Termination must take away the info file as well as the data.
    EXPECT_TRUE(server->storedNames().isEmpty()) << server->storedNames().join(QLatin1Char(',')).toStdString();
}

TEST_F(TusAgainstOwnServer, OffsetQueryReadsTheServersCopyAndAGoneUploadIsExpired)
{
    const QString path = file("q.bin", 1000);
    TusUploadClient tus = client();
    const QUrl sized = QCoro::waitFor(tus.createTusUpload(1000, {}, std::nullopt, false)).value();
    ASSERT_TRUE(QCoro::waitFor(tus.uploadChunk(sized, path, 0, 300)).ok());
    // The second upload has no length yet. It takes its 7 bytes from the same file, whose content
    // plays no part in this test.
    const QUrl deferred = QCoro::waitFor(tus.createTusUpload(0, {}, std::nullopt, true)).value();
    ASSERT_TRUE(QCoro::waitFor(tus.uploadChunk(deferred, path, 0, 7)).ok());

    auto atSized = QCoro::waitFor(tus.queryOffset(sized));
    ASSERT_TRUE(atSized.ok()) << atSized.error().description().toStdString();
    EXPECT_EQ(atSized->offset, 300);
    EXPECT_EQ(atSized->length, 1000);
    auto atDeferred = QCoro::waitFor(tus.queryOffset(deferred));
    EXPECT_EQ(atDeferred->offset, 7);
    // As long as the length is deferred the server names none, and the client passes that on as
    // empty, not as 0.
    EXPECT_EQ(atDeferred->length, std::nullopt);
    const json head = requestsOf(server.log(), "HEAD").back()["headers"];
    EXPECT_EQ(head["Authorization"], "Bearer up-token");
    EXPECT_EQ(head["Tus-Resumable"], "1.0.0");

    // Once the upload is gone, both the bare query and a resume report resumeExpired, which tells
    // the caller to start anew.
    ASSERT_TRUE(QCoro::waitFor(tus.terminate(sized)).ok());
    EXPECT_TRUE(QCoro::waitFor(tus.queryOffset(sized)).failedWith(TusUploadError::Kind::resumeExpired));
    EXPECT_TRUE(QCoro::waitFor(tus.resumeUpload(path, {}, {sized})).failedWith(TusUploadError::Kind::resumeExpired));

    // A URL off the upload host is never asked.
    HostingFixture elsewhere;
    // A well-formed id again, so the refusal is due to the host. Status 0 means that no request
    // was made.
    auto foreign = QCoro::waitFor(tus.queryOffset(QUrl(QStringLiteral("http://%1/files/%2").arg(elsewhere.hostAndPort(), QString(32, QLatin1Char('a'))))));
    EXPECT_EQ(foreign.error().tus, TusUploadError::uploadFailed(0, QStringLiteral("Location outside the upload host")));
    EXPECT_TRUE(elsewhere.log().empty());
}

TEST_F(TusAgainstOwnServer, APartsUploadCutByAServerErrorKeepsItsPartsAndResumesWithTheMissingOneOnly)
{
    const QString path = file("big.bin", 6000006);
    TusUploadClient tus = client();
    std::vector<QUrl> locations;
    // 6000006 bytes make six parts of 1000001, and the fourth PATCH to arrive is refused.
    server.fault({{"method", "PATCH"}, {"nth", 4}, {"status", 503}});
    auto cut = QCoro::waitFor(tus.upload(path, {{QStringLiteral("name"), QStringLiteral("r.mp4")}}, 6, {},
                                         [&](const std::vector<QUrl>& urls) { locations = urls; }));
    ASSERT_TRUE(cut.failedWith(TusUploadError::Kind::uploadFailed));
    // The caller was told of the parts although the upload failed; without these URLs it couldn't
    // resume.
    ASSERT_EQ(locations.size(), 6u);
    EXPECT_EQ(server.uploads().size(), 6u);
    EXPECT_TRUE(requestsOf(server.log(), "DELETE").empty());
    // The parts the server lacks: the refused one, and any the refusal stopped before it was sent.
    std::size_t lacking = 0;
    // Counted from the server's record, because how many parts were stopped before sending varies
    // with timing. The comparison adds 1 for each part whose offset is short of its length.
    for (const QUrl& url : locations) {
        const json info = server.info(*TusUploadClient::uploadID(url));
        lacking += info["offset"] != info["length"];
    }
    ASSERT_GE(lacking, 1u);

    const size_t patchesBefore = requestsOf(server.log(), "PATCH").size();
    std::vector<double> progress;
    auto resumed = QCoro::waitFor(tus.resumeUpload(path, {{QStringLiteral("name"), QStringLiteral("r.mp4")}}, locations,
                                                   [&](double f) { progress.push_back(f); }));
    ASSERT_TRUE(resumed.ok()) << resumed.error().description().toStdString();
    EXPECT_EQ(sha256Of(server.storedFile(*TusUploadClient::uploadID(resumed->locationURL))), sha256Of(path));
    // The resume asks for the offset of each part once, the complete ones included.
    EXPECT_EQ(requestsOf(server.log(), "HEAD").size(), 6u);
    const json patches = requestsOf(server.log(), "PATCH");
    // One further PATCH per part that was lacking, so the parts already stored are not sent again.
    ASSERT_EQ(patches.size(), patchesBefore + lacking);
    // Nothing of this part had been stored, so it starts at 0. Its PATCH carries the partial mark
    // as the creation did.
    EXPECT_EQ(patches.back()["headers"]["Upload-Offset"], "0");
    EXPECT_EQ(patches.back()["headers"]["Upload-Concat"], "partial");
    // The join was never made before the cut, so the resume makes it, with the metadata it was
    // given and not with any kept from the first try.
    const json final = requestsOf(server.log(), "POST").back()["headers"];
    EXPECT_FALSE(final.contains("Upload-Length"));
    EXPECT_EQ(final["Upload-Metadata"], "name ci5tcDQ=");
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_NEAR(progress.front(), 1.0 / 6, 0.01);  // each part the server had counts at once
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

// Neither a refusal nor a resume that finds a part gone cleans up: what was sent stays on the
// server, referenced by nothing.
TEST_F(TusAgainstOwnServer, PartsStayOnARefusalAndWhenAResumeFindsOneGone)
{
    const QString path = file("big.bin", 3000000);
    TusUploadClient tus = client();
    std::vector<QUrl> locations;
    // Each upload overwrites the list, so after the second one it names that upload's parts.
    const auto keep = [&](const std::vector<QUrl>& urls) { locations = urls; };
    server.fault({{"method", "PATCH"}, {"nth", 2}, {"status", 403}});
    EXPECT_EQ(QCoro::waitFor(tus.upload(path, {}, 6, {}, keep)).error().tus.statusCode, 403);
    EXPECT_EQ(server.uploads().size(), 6u);

    server.fault({{"method", "PATCH"}, {"nth", 2}, {"status", 500}});
    ASSERT_FALSE(QCoro::waitFor(tus.upload(path, {}, 6, {}, keep)).ok());
    // Six parts left by the refused upload and six more by this one.
    ASSERT_EQ(server.uploads().size(), 12u);
    // Takes one part away behind the client's back. The five others can't make up the file, so the
    // resume has to fail as a whole.
    ASSERT_TRUE(QCoro::waitFor(tus.terminate(locations[3])).ok());
    auto resumed = QCoro::waitFor(tus.resumeUpload(path, {}, locations));
    EXPECT_TRUE(resumed.failedWith(TusUploadError::Kind::resumeExpired));
    EXPECT_EQ(resumed.error().tus.errorDescription(), QStringLiteral("tus upload resume expired"));
    // Twelve less the one removed here: the failed resume deleted nothing.
    EXPECT_EQ(server.uploads().size(), 11u);
    EXPECT_EQ(requestsOf(server.log(), "DELETE").size(), 1u);  // the test's own
}

TEST_F(TusAgainstNpmServer, AnInterruptedSingleUploadResumesFromTheServersOffset)
{
    const QString path = dir.filePath(QStringLiteral("one.bin"));
    writePatternFile(path, 3 * 1000 * 1000 + 3);
    const qint64 size = QFileInfo(path).size();
    TusUploadClient tus = client();
    const QUrl location = QCoro::waitFor(tus.createTusUpload(size, {}, std::nullopt, false)).value();
    // Stands for the interruption: a single chunk is sent and then nothing more.
    ASSERT_TRUE(QCoro::waitFor(tus.uploadChunk(location, path, 0, 1234567)).ok());

    auto state = QCoro::waitFor(tus.queryOffset(location));
    ASSERT_TRUE(state.ok()) << state.error().description().toStdString();
    EXPECT_EQ(state->offset, 1234567);
    EXPECT_EQ(state->length, size);
    // -1 marks that no progress has come yet; a real fraction is never negative.
    double first = -1, last = 0;
    // The resume the program runs: it asks the offset itself and sends only the rest.
    auto rest = QCoro::waitFor(tus.resumeUpload(path, {}, {location}, [&](double f) {
        if (first < 0)
            first = f;
        last = f;
    }));
    ASSERT_TRUE(rest.ok()) << rest.error().description().toStdString();
    EXPECT_EQ(rest->locationURL, location);
    const QString id = *TusUploadClient::uploadID(location);
    EXPECT_EQ(sha256Of(server->storedFile(id)), sha256Of(path));
    // What the server already had counts from the start.
    EXPECT_DOUBLE_EQ(first, 1234567.0 / double(size));
    EXPECT_DOUBLE_EQ(last, 1.0);

    // Resuming a finished upload sends nothing and names it; a file of another length cannot
    // continue it, and what the server holds stays there: a failure cleans nothing up.
    auto again = QCoro::waitFor(tus.resumeUpload(path, {}, {location}));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->locationURL, location);
    const QString other = dir.filePath(QStringLiteral("other.bin"));
    writePatternFile(other, size - 1);
    // The file is one byte shorter than the length the upload was created with, so the two can't
    // belong together.
    EXPECT_TRUE(QCoro::waitFor(tus.resumeUpload(other, {}, {location})).failedWith(TusUploadError::Kind::resumeExpired));
    EXPECT_TRUE(server->storedNames().contains(id)) << server->storedNames().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(sha256Of(server->storedFile(id)), sha256Of(path));
}

// Each part is created, then sent; the first part to fail stops the others that have not sent yet.
// The stand-in answers one creation late, after the other parts' bodies were refused.
TEST(TusParts, TheFirstFailedPartStopsThePartsNotYetSent)
{
    HostingFixture server;
    ASSERT_TRUE(server.isRunning());
    UserDefaults::standard().setString("serviceUploadHost", server.hostAndPort());
    json creations = json::array();
    for (int i = 0; i < 6; ++i) {
        // Pads the number with zeros to 32 digits, which makes it a valid upload id: part 3 is 31
        // zeros and a 3.
        const QString id = QStringLiteral("%1").arg(i, 32, 10, QLatin1Char('0'));
        json created{{"status", 201}, {"body", ""}, {"headers", {{"Location", QStringLiteral("http://%1/files/%2").arg(server.hostAndPort(), id).toStdString()}}}};
        // The sixth creation is answered late, and no reply is set up for its PATCH, since none
        // should come. The other five get a refusal for theirs.
        if (i == 5)
            created["delay"] = 5;
        else
            server.reply(QStringLiteral("PATCH"), QStringLiteral("/files/") + id, 500, "busy");
        creations.push_back(created);
    }
    server.script(QStringLiteral("POST"), QStringLiteral("/files/"), creations);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.bin"));
    // 1048576 bytes is the smallest size that is split, which keeps the bodies short.
    writePatternFile(path, 1048576);
    bool told = false;
    TusUploadClient tus(QStringLiteral("t"), QStringLiteral("http://%1/files/").arg(server.hostAndPort()));
    auto result = QCoro::waitFor(tus.upload(path, {}, 6, {}, [&](const std::vector<QUrl>&) { told = true; }));
    // There is no fixture to do this. It comes before the assertions because a failed ASSERT
    // returns at once and would leave the setting to later tests.
    UserDefaults::standard().remove("serviceUploadHost");

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().tus, TusUploadError::uploadFailed(500, QStringLiteral("busy")));
    // The path of the part whose creation was answered last.
    const std::string late = QStringLiteral("/files/%1").arg(5, 32, 10, QLatin1Char('0')).toStdString();
    int posts = 0, patches = 0;
    for (const auto& r : server.log()) {
        posts += r["method"] == "POST";
        patches += r["method"] == "PATCH";
        EXPECT_FALSE(r["method"] == "PATCH" && r["path"] == late) << "the part created last sent its body after another had failed";
    }
    EXPECT_EQ(posts, 6) << "no final upload";
    // How many of the other five had begun to send before the first refusal arrived depends on
    // timing, so just one is required.
    EXPECT_GE(patches, 1);
    EXPECT_TRUE(told) << "all six parts exist: the caller hears of them";
}
