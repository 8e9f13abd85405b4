#include "export/RecordingExportService.h"
#include "export/StallDetector.h"

#include "ManualExportClock.h"
#include "MediaProbe.h"
#include "MediaFixtures.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <qcoro/qcorotask.h>

using namespace orvel;

namespace {

QString scratch(const QString& name)
{
    const QString dir = test::scratchDir() + QStringLiteral("/export-remux");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// A short composite in the recorder's own layout: fragmented, header without lengths, H.264 with
// B-frames and AAC, made once for the suite.
const QString& fragmentedComposite()
{
    static const QString path = [] {
        const QString p = scratch(QStringLiteral("fragmented.mp4"));
        EXPECT_TRUE(test::makeFragmentedRecording(p, QStringLiteral("testsrc"), 320, 240, 3, 30));
        return p;
    }();
    return path;
}

QString copyOf(const QString& source, const QString& name)
{
    const QString p = scratch(name);
    QFile::remove(p);
    EXPECT_TRUE(QFile::copy(source, p));
    return p;
}

QByteArray sha256(const QString& path)
{
    return QCryptographicHash::hash(test::readFile(path), QCryptographicHash::Sha256).toHex();
}

// Every packet of each stream, in decoding order: time, size, key flag and payload hash.
struct Packet {
    double pts = 0;
    std::string data;  // size, key flag, hash
};
std::map<int, std::vector<Packet>> packets(const QString& path)
{
    const auto j = test::ffprobeJson(path, {"-show_data_hash", "MD5", "-show_entries",
                                            "packet=stream_index,pts_time,size,flags,data_hash"});
    std::map<int, std::vector<Packet>> out;
    if (!j.is_object() || !j.contains("packets"))
        return out;
    for (const auto& p : j["packets"])
        out[p.value("stream_index", -1)].push_back(
            {std::stod(p.value("pts_time", "0")),
             p.value("size", "") + " " + p.value("flags", "").substr(0, 1) + " " + p.value("data_hash", "")});
    return out;
}

// The same packets; times may move by less than the header's millisecond timescale (where a
// track starts late, as after B-frames, the start is written in whole milliseconds).
void expectSamePackets(const QString& a, const QString& b)
{
    const auto pa = packets(a);
    const auto pb = packets(b);
    ASSERT_EQ(pa.size(), pb.size());
    for (const auto& [stream, list] : pa) {
        SCOPED_TRACE(stream);
        const auto& other = pb.at(stream);
        ASSERT_EQ(list.size(), other.size());
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].data, other[i].data) << i;
            EXPECT_NEAR(list[i].pts, other[i].pts, 0.001) << i;
        }
    }
}

std::vector<std::string> boxTypes(const QString& path)
{
    std::vector<std::string> types;
    for (const auto& b : test::topLevelBoxes(test::readFile(path)))
        types.push_back(b.type);
    return types;
}

ExportResult<QString> remux(const QString& path)
{
    return QCoro::waitFor(RecordingExportService::remuxToProgressive(path));
}

TEST(ProgressiveRemux, MovesTheHeaderFirstAndKeepsEveryPacket)
{
    const QString composite = copyOf(fragmentedComposite(), QStringLiteral("rec.mp4"));
    const QByteArray before = sha256(composite);
    // A stale output from an earlier run is replaced, never appended to.
    const QString expected = scratch(QStringLiteral("rec.progressive.mp4"));
    ASSERT_TRUE(test::writeFile(expected, QByteArray(4096, 'x')));

    const auto result = remux(composite);
    ASSERT_TRUE(result.ok()) << result.error().text().toStdString();
    EXPECT_EQ(result.value(), expected);

    const auto types = boxTypes(expected);
    const auto moov = std::find(types.begin(), types.end(), "moov");
    const auto mdat = std::find(types.begin(), types.end(), "mdat");
    ASSERT_NE(moov, types.end());
    ASSERT_NE(mdat, types.end());
    EXPECT_LT(moov, mdat);
    EXPECT_EQ(std::count(types.begin(), types.end(), "moof"), 0);

    const auto in = packets(composite);
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in.at(0).size(), 90u);
    expectSamePackets(composite, expected);
    EXPECT_EQ(sha256(composite), before);

    // The same composite gives the same bytes again: a copy can be checked against a fresh remux.
    const QByteArray first = test::readFile(expected);
    const auto again = remux(composite);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(test::readFile(expected), first);
}

TEST(ProgressiveRemux, FailuresLeaveNoOutput)
{
    // A movie whose audio the MPEG-4 output cannot carry as it is.
    const QString pcm = scratch(QStringLiteral("pcm.mp4"));
    int status = -1;
    test::runProgram(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", "-c:a", "pcm_s16le", "-f", "mov", pcm},
                     &status);
    ASSERT_EQ(status, 0);
    const QString garbage = scratch(QStringLiteral("garbage.mp4"));
    test::writeFile(garbage, QByteArray(10000, '\x17'));
    const QString empty = scratch(QStringLiteral("empty.mp4"));
    test::writeFile(empty, QByteArray());
    // Files cut in half, in the recorder's layout and with the header first: the rest is missing.
    const QByteArray fragmented = test::readFile(fragmentedComposite());
    const QString cutFragmented = scratch(QStringLiteral("cut-fragmented.mp4"));
    test::writeFile(cutFragmented, fragmented.left(fragmented.size() / 2));
    const QString whole = copyOf(fragmentedComposite(), QStringLiteral("whole.mp4"));
    ASSERT_TRUE(remux(whole).ok());
    const QByteArray progressive = test::readFile(scratch(QStringLiteral("whole.progressive.mp4")));
    const QString cutProgressive = scratch(QStringLiteral("cut-progressive.mp4"));
    test::writeFile(cutProgressive, progressive.left(progressive.size() / 2));

    struct Case {
        QString path;
        QString message;  // empty: any
    };
    const Case cases[] = {
        {pcm, QStringLiteral("Export failed: Could not create export session for remux")},
        {garbage, {}},
        {empty, {}},
        {cutFragmented, {}},
        {cutProgressive, {}},
        {scratch(QStringLiteral("missing.mp4")), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QString output = RecordingExportService::plainStem(c.path) + QStringLiteral(".progressive.mp4");
        test::writeFile(output, "stale");
        const auto result = remux(c.path);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, RecordingExportError::Kind::exportFailed);
        EXPECT_TRUE(result.error().text().startsWith(QStringLiteral("Export failed: ")));
        if (!c.message.isEmpty()) {
            EXPECT_EQ(result.error().text(), c.message);
        }
        EXPECT_FALSE(QFileInfo::exists(output));
    }
}

TEST(ProgressiveRemux, AnOutputThatCannotBeRemovedStopsBeforeTheExport)
{
    const QString composite = copyOf(fragmentedComposite(), QStringLiteral("blocked.mp4"));
    const QString output = scratch(QStringLiteral("blocked.progressive.mp4"));
    QDir().mkpath(output + QStringLiteral("/inside"));
    const auto result = remux(composite);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, RecordingExportError::Kind::exportFailed);
    EXPECT_TRUE(QFileInfo(output + QStringLiteral("/inside")).isDir());
}

// A source that stops delivering bytes: a pipe holding the start of a recording, its writer still
// open. The watch polls every 2 s of the clock; the reading counts as an advance at the first poll
// (0 > -1), so the export is cancelled at the first poll 30 s after it: 32 s in.
TEST(ProgressiveRemux, AStalledExportIsCancelledAfterThirtySecondsWithoutProgress)
{
    const QString fifo = scratch(QStringLiteral("stalled.mp4"));
    QFile::remove(fifo);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // All but the last fragment's end: the output is under way when the bytes stop.
    const QByteArray whole = test::readFile(fragmentedComposite());
    ASSERT_LT(whole.size(), 60000);  // fits in the pipe
    const QByteArray head = whole.left(whole.size() - 2000);
    ASSERT_EQ(::write(writer, head.constData(), size_t(head.size())), head.size());

    auto clock = std::make_shared<test::ManualExportClock>();
    const double start = clock->now();
    std::optional<ExportResult<QString>> result;
    auto task = RecordingExportService::remuxToProgressive(fifo, clock).then([&](ExportResult<QString> r) {
        result = std::move(r);
    });

    // The export has taken every byte there is, has begun its output and waits for more.
    const QString output = scratch(QStringLiteral("stalled.progressive.mp4"));
    ASSERT_TRUE(test::waitUntil([&] {
        int queued = -1;
        return ::ioctl(writer, FIONREAD, &queued) == 0 && queued == 0 && QFileInfo::exists(output);
    }));
    clock->advanceTo(start + 30);
    test::processEvents();
    EXPECT_FALSE(result.has_value());
    clock->advanceTo(start + 32);
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    ::close(writer);

    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().kind, RecordingExportError::Kind::exportFailed);
    EXPECT_EQ(result->error().text(), QStringLiteral("Export failed: Export stalled and was cancelled"));
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST(StallDetector, CountsOnlyAdvancesAboveTheStep)
{
    struct Case {
        const char* name;
        std::vector<float> progress;  // one value per 2 s poll
        int stalledAtPoll;            // 1-based; 0: never
    };
    const Case cases[] = {
        {"stuck at zero", std::vector<float>(20, 0.f), 16},
        {"steady", {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.f}, 0},
        // Steps that stay within 0.0001 of the last advance never count.
        {"creeping", [] { std::vector<float> v{0.5f}; for (int i = 1; i < 20; ++i) v.push_back(0.5f + 0.000005f * float(i)); return v; }(), 16},
        // Going backwards is no advance.
        {"backwards", [] { std::vector<float> v{0.5f}; for (int i = 1; i < 20; ++i) v.push_back(0.5f - 0.01f * float(i)); return v; }(), 16},
        {"late advance resets", [] { std::vector<float> v(10, 0.f); v.push_back(0.5f); v.resize(30, 0.5f); return v; }(), 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StallDetector d(30);
        int stalledAt = 0;
        for (size_t i = 0; i < c.progress.size() && !stalledAt; ++i)
            if (d.observe(c.progress[i], 2.0 * double(i + 1)))
                stalledAt = int(i + 1);
        EXPECT_EQ(stalledAt, c.stalledAtPoll);
    }
}

} // namespace
