// Cutting a recording without re-encoding, and the export run that puts every bake in place: the
// cut's layout, length and first picture by ffprobe and ffmpeg, the shortcuts that need no export,
// and stalls, cancels and vanished destinations, which must leave the destination as it was.

#include "export/RecordingExportService.h"

#include "ManualExportClock.h"
#include "MediaProbe.h"
#include "MediaFixtures.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qcoro/qcorotask.h>

using namespace orvel;
using Service = RecordingExportService;

namespace {

QString folder(const QString& name)
{
    const QString dir = test::scratchDir() + QStringLiteral("/trim-") + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

// 6 s in the recorder's layout (fragmented, header without lengths), H.264 with B-frames and key
// frames every 2 s, AAC at 48 kHz; made once.
const QString& source()
{
    static const QString path = [] {
        const QString dir = test::scratchDir() + QStringLiteral("/trim-fixture");
        QDir().mkpath(dir);
        const QString p = dir + QStringLiteral("/source.mp4");
        EXPECT_TRUE(test::makeFragmentedRecording(p, QStringLiteral("testsrc2"), 320, 240, 6));
        return p;
    }();
    return path;
}

// The same layout over 12 s: a source whose first 10 s are enough for the demuxer to learn its
// streams, so a session reading it gets going before it runs dry.
const QString& longSource()
{
    static const QString path = [] {
        const QString dir = test::scratchDir() + QStringLiteral("/trim-fixture");
        QDir().mkpath(dir);
        const QString p = dir + QStringLiteral("/long-source.mp4");
        EXPECT_TRUE(test::makeFragmentedRecording(p, QStringLiteral("testsrc2"), 320, 240, 12));
        return p;
    }();
    return path;
}

QString copyInto(const QString& dir, const QString& name)
{
    const QString p = dir + QLatin1Char('/') + name;
    EXPECT_TRUE(QFile::copy(source(), p));
    return p;
}

QByteArray sha256(const QString& path)
{
    return QCryptographicHash::hash(test::readFile(path), QCryptographicHash::Sha256).toHex();
}

std::vector<std::string> boxTypes(const QString& path)
{
    std::vector<std::string> types;
    for (const auto& b : test::topLevelBoxes(test::readFile(path)))
        types.push_back(b.type);
    return types;
}

// The first picture as ffmpeg shows it from a time (accurate seek), as a hash of its pixels (the
// sound left out: its lines would come last).
QByteArray pictureAt(const QString& path, double seconds)
{
    const QByteArray out = test::runProgram(
        QStringLiteral("ffmpeg"), {"-v", "error", "-ss", QString::number(seconds, 'f', 3), "-i", path, "-an",
                                   "-frames:v", "1", "-f", "framemd5", "-"});
    const QList<QByteArray> lines = out.trimmed().split('\n');
    return lines.isEmpty() ? QByteArray() : lines.back().split(',').back().trimmed();
}

QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden);
}

ExportResult<Service::Done> trim(const QString& from, const QString& to, double start, double end,
                                 Service::ProgressCallback progress = nullptr,
                                 Service::CancelReadyCallback cancelReady = nullptr)
{
    return QCoro::waitFor(Service::trimExport(from, to, std::move(progress), std::move(cancelReady), start, end));
}

} // namespace

TEST(TrimExport, CutsBetweenKeyFramesWithAnEditListAndTheHeaderFirst)
{
    const QString dir = folder(QStringLiteral("cut"));
    const QString from = copyInto(dir, QStringLiteral("rec.mp4"));
    const QString to = dir + QStringLiteral("/out.mp4");
    int cancelReady = 0;
    const auto result = trim(from, to, 1.5, 4.2, nullptr, [&](std::function<void()>) { ++cancelReady; });
    ASSERT_TRUE(result.ok()) << result.error().text().toStdString();
    EXPECT_EQ(cancelReady, 1);
    EXPECT_EQ(sha256(from), sha256(source())) << "the source is only read";

    const auto types = boxTypes(to);
    const auto moov = std::find(types.begin(), types.end(), "moov");
    ASSERT_NE(moov, types.end());
    EXPECT_LT(moov, std::find(types.begin(), types.end(), "mdat")) << "header first";
    EXPECT_EQ(std::count(types.begin(), types.end(), "moof"), 0) << "one movie, not fragments";

    // 1.5 s is half way between the key frames at 0 and 2 s: the copy starts at 0 and the edit
    // list starts the picture at 1.5 s, so nothing before the range is shown.
    EXPECT_NEAR(test::ffprobeDuration(to), 2.7, 1.0 / 30);
    EXPECT_EQ(test::decodableVideoFrames(to), 81);
    EXPECT_EQ(pictureAt(to, 0), pictureAt(from, 1.5));
    EXPECT_NE(pictureAt(to, 0), pictureAt(from, 0));
    const auto audio = test::streamOfType(test::ffprobeStreams(to), "audio");
    EXPECT_EQ(audio.value("codec_name", ""), "aac");
    EXPECT_NEAR(std::stod(audio.value("duration", "0")), 2.7, 0.03);

    // Ranges that start on a key frame, end at the source's end or sit inside one group.
    struct Range {
        double start, end;
    };
    for (const Range r : {Range{2.0, 4.0}, Range{0.01, 6.0}, Range{4.5, 5.0}, Range{0.0, 1.0}}) {
        SCOPED_TRACE(r.start);
        ASSERT_TRUE(trim(from, to, r.start, r.end).ok());
        EXPECT_NEAR(test::ffprobeDuration(to), r.end - r.start, 1.0 / 30);
    }
}

TEST(TrimExport, TheWholeRangeIsNoWorkOrAFileCopy)
{
    const QString dir = folder(QStringLiteral("whole"));
    const QString from = copyInto(dir, QStringLiteral("rec.mp4"));
    const QByteArray before = sha256(from);
    int calls = 0;
    auto progress = [&](float) { ++calls; };
    auto cancelReady = [&](std::function<void()>) { ++calls; };

    // Onto itself: nothing is written and no callback is called.
    const double duration = test::ffprobeDuration(from);
    ASSERT_TRUE(trim(from, from, 0.005, duration - 0.005, progress, cancelReady).ok());
    EXPECT_EQ(sha256(from), before);
    EXPECT_EQ(filesIn(dir), QStringList{QStringLiteral("rec.mp4")});

    // Onto another file: a copy, which replaces what was there.
    const QString to = dir + QStringLiteral("/other.mp4");
    ASSERT_TRUE(test::writeFile(to, "old"));
    ASSERT_TRUE(trim(from, to, 0, duration + 1, progress, cancelReady).ok());
    EXPECT_EQ(sha256(to), before);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(filesIn(dir), (QStringList{QStringLiteral("other.mp4"), QStringLiteral("rec.mp4")}));

    // 0.01 s in is a cut, through the export session.
    ASSERT_TRUE(trim(from, to, 0.01, 6.0).ok());
    EXPECT_NE(sha256(to), before);
}

TEST(TrimExport, ACutOntoItsSourceReplacesItAndLeavesNoTemporaryFile)
{
    const QString dir = folder(QStringLiteral("self"));
    const QString from = copyInto(dir, QStringLiteral("rec.mp4"));
    const QByteArray expected = pictureAt(from, 3.0);
    const auto result = trim(from, from, 3.0, 5.0);
    ASSERT_TRUE(result.ok()) << result.error().text().toStdString();
    EXPECT_NEAR(test::ffprobeDuration(from), 2.0, 1.0 / 30);
    EXPECT_EQ(pictureAt(from, 0), expected);
    // Only the recording is left: the temporary file became it.
    EXPECT_EQ(filesIn(dir), QStringList{QStringLiteral("rec.mp4")});
}

TEST(TrimExport, RefusesAnEmptyRangeBeforeOpeningAnything)
{
    const QString dir = folder(QStringLiteral("empty"));
    for (const auto& [start, end] : {std::pair{2.0, 2.0}, std::pair{3.0, 1.0}, std::pair{0.0, std::nan("")}}) {
        const auto result = trim(dir + QStringLiteral("/missing.mp4"), dir + QStringLiteral("/out.mp4"), start, end);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().text(), QStringLiteral("Invalid time range"));
    }
    const auto unreadable = trim(dir + QStringLiteral("/missing.mp4"), dir + QStringLiteral("/out.mp4"), 1, 2);
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error().kind, RecordingExportError::Kind::exportFailed);
    EXPECT_TRUE(filesIn(dir).isEmpty());
}

// Sources the stream copy cannot bake say why in the words of the bake: a file without a picture,
// and a picture MPEG-4 cannot carry as it is. The destination stays as it was, with no leftovers.
TEST(TrimExport, SourcesItCannotCopySayWhy)
{
    const QString dir = folder(QStringLiteral("uncopyable"));
    struct Case {
        const char* file;
        QStringList make;  // ffmpeg arguments before the output
        QString text;
    };
    const Case cases[] = {
        {"tone.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac"},
         QStringLiteral("Export failed: No video track in tone.m4a")},
        {"pcm.mov", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=2", "-f", "lavfi", "-i",
                     "sine=frequency=440:duration=2", "-c:v", "libx264", "-c:a", "pcm_s16le"},
         QStringLiteral("Export failed: Passthrough composition incompatible with mp4 output")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString source = dir + QLatin1Char('/') + QString::fromLatin1(c.file);
        int status = -1;
        test::runProgram(QStringLiteral("ffmpeg"), QStringList{"-y", "-loglevel", "error"} + c.make + QStringList{source}, &status);
        ASSERT_EQ(status, 0);
        const QString destination = dir + QStringLiteral("/out.mp4");
        const auto result = QCoro::waitFor(Service::exportRun(Service::passthroughSession(source, std::make_pair(0.5, 1.5)),
                                                              destination, nullptr, nullptr,
                                                              Service::Replacement::removeIfPresent, ExportClock::system()));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().text(), c.text);
        EXPECT_EQ(filesIn(dir), QStringList{QString::fromLatin1(c.file)}) << filesIn(dir).join(' ').toStdString();
        QFile::remove(source);
    }
}

// A session whose source stops delivering: a pipe holding the start of the recording, its writer
// open. The run's stall watch, cancel callback and replacement are what is tested.
class ExportRunOnAStalledSource : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = folder(QStringLiteral("run"));
        fifo = dir + QStringLiteral("/.source-pipe");
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        openWriter();
        destination = copyInto(dir, QStringLiteral("rec.mp4"));
        before = sha256(destination);
    }
    void TearDown() override
    {
        if (writer >= 0)
            ::close(writer);
    }

    // The recording up to its last fragment (the first 10 s) in the pipe, made large enough to
    // hold it.
    void openWriter()
    {
        writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_GE(::fcntl(writer, F_SETPIPE_SZ, 1 << 20), 1 << 19);
        const QByteArray whole = test::readFile(longSource());
        uint64_t lastFragment = 0;
        for (const auto& box : test::topLevelBoxes(whole))
            if (box.type == "moof")
                lastFragment = box.offset;
        ASSERT_GT(lastFragment, 0u);
        head = whole.left(qsizetype(lastFragment));
        rest = whole.mid(qsizetype(lastFragment));
        ASSERT_EQ(::write(writer, head.constData(), size_t(head.size())), head.size());
    }

    void start(Service::Replacement replacement)
    {
        task.emplace(Service::exportRun(Service::passthroughSession(fifo, std::make_pair(0.5, 11.5)), destination,
                                        [this](float) { ++progressCalls; },
                                        [this](std::function<void()> cancel) { cancelExport = std::move(cancel); },
                                        replacement, clock)
                         .then([this](ExportResult<Service::Done> r) { result = std::move(r); }));
        // Under way: every byte there is has been read, and the temporary file exists (the pipe
        // itself is no file to QDir).
        ASSERT_TRUE(test::waitUntil([&] {
            int queued = -1;
            return ::ioctl(writer, FIONREAD, &queued) == 0 && queued == 0 && leftovers().size() == 1;
        }, std::chrono::seconds(30))) << filesIn(dir).join(QLatin1Char(' ')).toStdString();
    }

    QStringList leftovers() const
    {
        QStringList files = filesIn(dir);
        files.removeAll(QStringLiteral("rec.mp4"));
        files.removeAll(QStringLiteral(".source-pipe"));
        return files;
    }

    QString dir, fifo, destination;
    QByteArray before, head, rest;
    int writer = -1;
    std::shared_ptr<test::ManualExportClock> clock = std::make_shared<test::ManualExportClock>();
    std::optional<QCoro::Task<>> task;
    std::optional<ExportResult<Service::Done>> result;
    std::function<void()> cancelExport;
    int progressCalls = 0;
};

TEST_F(ExportRunOnAStalledSource, IsCancelledThirtySecondsAfterItsLastProgress)
{
    const double t0 = clock->now();
    start(Service::Replacement::removeIfPresent);
    clock->advanceTo(t0 + 30);
    test::processEvents();
    EXPECT_FALSE(result.has_value());
    clock->advanceTo(t0 + 32);
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().text(), QStringLiteral("Export failed: Export stalled and was cancelled"));
    EXPECT_GE(progressCalls, 16);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(sha256(destination), before);
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(ExportRunOnAStalledSource, IsCancelledByItsCancelCallback)
{
    start(Service::Replacement::removeIfPresent);
    ASSERT_TRUE(cancelExport);
    cancelExport();
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().text(), QStringLiteral("Export was cancelled"));
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_EQ(sha256(destination), before);
}

TEST_F(ExportRunOnAStalledSource, FinishedIntoADestinationThatVanishedFailsWhenItMustBeReplaced)
{
    for (const auto replacement : {Service::Replacement::alwaysRemove, Service::Replacement::removeIfPresent}) {
        SCOPED_TRACE(int(replacement));
        result.reset();
        if (writer < 0)
            openWriter();
        if (!QFileInfo::exists(destination)) {
            ASSERT_TRUE(QFile::copy(source(), destination));
        }
        start(replacement);
        ASSERT_TRUE(QFile::remove(destination));
        // The rest of the source arrives and the run completes.
        ASSERT_EQ(::write(writer, rest.constData(), size_t(rest.size())), rest.size());
        ::close(writer);
        writer = -1;
        ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }, std::chrono::seconds(20)));
        if (replacement == Service::Replacement::alwaysRemove) {
            ASSERT_FALSE(result->ok());
            EXPECT_EQ(result->error().kind, RecordingExportError::Kind::exportFailed);
            EXPECT_EQ(result->error().text(), QStringLiteral("Export failed: ") + QString::fromLocal8Bit(std::strerror(ENOENT)));
            EXPECT_FALSE(QFileInfo::exists(destination));
        } else {
            ASSERT_TRUE(result->ok()) << result->error().text().toStdString();
            EXPECT_NEAR(test::ffprobeDuration(destination), 11.0, 1.0 / 30);
        }
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(' ')).toStdString();
    }
}

// A session that reports completion over a file holding less than it was to write (no picture at
// all, a picture cut short, no sound): the run refuses it, the destination stays byte for byte as
// it was and the refused file is gone.
TEST(ExportRun, RefusesACompletedOutputThatDoesNotHoldWhatItShould)
{
    const QString dir = folder(QStringLiteral("refused"));
    const QString fixtures = folder(QStringLiteral("refused-fixtures"));
    const auto ffmpeg = [&](const QString& name, QStringList args) {
        const QString path = fixtures + QLatin1Char('/') + name;
        int status = -1;
        test::runProgram(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args + QStringList{path}, &status);
        EXPECT_EQ(status, 0) << name.toStdString();
        return path;
    };
    // Headers and no sample, as an encoder that never got a picture leaves it.
    const QString empty = ffmpeg(QStringLiteral("empty.mp4"),
                                 {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30", "-frames:v", "0", "-c:v", "libx264"});
    const QString short2s = ffmpeg(QStringLiteral("short.mp4"), {"-i", source(), "-t", "2", "-c", "copy"});
    const QString silent = ffmpeg(QStringLiteral("silent.mp4"), {"-i", source(), "-an", "-c", "copy"});
    const QString whole = ffmpeg(QStringLiteral("whole.mp4"), {"-i", source(), "-c", "copy"});

    const QString destination = copyInto(dir, QStringLiteral("rec.mp4"));
    const QByteArray before = sha256(destination);
    struct Case {
        QString output;
        Service::ExpectedOutput expected;
        QString error;  // how the error begins; empty: it replaces the destination
    };
    for (const Case& c : {Case{empty, {6.0, true}, QStringLiteral("Export failed: The exported file holds no picture")},
                          Case{short2s, {6.0, true},
                               QStringLiteral("Export failed: The exported file's picture ends at 2.")},
                          Case{silent, {6.0, true}, QStringLiteral("Export failed: The exported file holds no sound")},
                          Case{whole, {6.0, true}, QString()}}) {
        SCOPED_TRACE(QFileInfo(c.output).fileName().toStdString());
        Service::ExportSession session;
        session.start = [&](QString output, std::function<void(Service::SessionOutcome)> done) {
            EXPECT_TRUE(QFile::copy(c.output, output));
            done({Service::SessionOutcome::Status::completed, {}});
        };
        session.progress = [] { return 1.f; };
        session.cancel = [] {};
        session.expected = [&] { return std::optional<Service::ExpectedOutput>(c.expected); };
        const auto result = QCoro::waitFor(Service::exportRun(session, destination, nullptr, nullptr,
                                                              Service::Replacement::alwaysRemove,
                                                              std::make_shared<test::ManualExportClock>()));
        EXPECT_EQ(filesIn(dir), QStringList{QStringLiteral("rec.mp4")});
        if (c.error.isEmpty()) {
            ASSERT_TRUE(result.ok()) << result.error().text().toStdString();
            EXPECT_EQ(sha256(destination), sha256(whole));
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_TRUE(result.error().text().startsWith(c.error)) << result.error().text().toStdString();
            EXPECT_EQ(sha256(destination), before);
        }
    }
}
