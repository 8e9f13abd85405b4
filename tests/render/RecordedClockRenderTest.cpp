// A recording made on a busy machine, built as a fixture so that what the machine did is certain:
// its composite dropped ticks (a frame before each gap lasts over it), its screen feed dropped
// more and others (a long gap across the composite's, one of its own), and once kept a tick the
// composite dropped. The re-render of its feeds shows, at every time, the composite's picture of
// that time: never an older one (the feed's frame held over a longer gap) nor one the recording
// never showed.

#include "platform/media/CompositionRenderLoop.h"
#include "render/MultiTrackCompositionBuilder.h"

#include "MediaFixtures.h"
#include "MediaProbe.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

using namespace orvel;
using namespace orvel::test;

namespace {

constexpr int kW = 128;
constexpr int kH = 72;
constexpr int kFrames = 180;  // 6 s at 30 frames a second

// Numbered frames at their ticks, the listed ticks left out: each frame before a gap lasts over it.
bool makeRecordingWithout(const QString& path, const std::set<int>& dropped)
{
    QStringList terms;
    for (int n : dropped)
        terms << QStringLiteral("eq(n,%1)").arg(n);
    return makeMedia(path, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            numberedFramesSource(kW, kH, 30, kFrames / 30.0), QStringLiteral("-vf"),
                            QStringLiteral("select='not(%1)'").arg(terms.join(QLatin1Char('+'))),
                            QStringLiteral("-fps_mode"), QStringLiteral("passthrough"), QStringLiteral("-c:v"),
                            QStringLiteral("libx264"), QStringLiteral("-qp"), QStringLiteral("4"), QStringLiteral("-pix_fmt"),
                            QStringLiteral("yuv420p"), QStringLiteral("-g"), QStringLiteral("30"), QStringLiteral("-bf"),
                            QStringLiteral("0")});
}

std::set<int> range(int from, int to)
{
    std::set<int> out;
    for (int n = from; n <= to; ++n)
        out.insert(n);
    return out;
}

} // namespace

TEST(RecordedClockRender, EveryOutputFrameIsTheCompositesPictureOfItsTime)
{
    const QString dir = QDir(scratchDir()).filePath(QStringLiteral("recorded-clock"));
    QDir(dir).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString composite = QDir(dir).filePath(QStringLiteral("rec.mp4"));
    const QString feed = QDir(dir).filePath(QStringLiteral("rec.screen.mp4"));
    // The composite dropped ticks 60-62 and 150. The screen feed dropped 50-70 (across the
    // composite's gap: there its frame 49 is older than the composite's 59), 100 on its own, and
    // its last ticks from 165 on (it ends there, as a feed repaired after a kill does), but kept
    // tick 150, which the composite shows as 149.
    std::set<int> compositeDrops = range(60, 62);
    compositeDrops.insert(150);
    std::set<int> feedDrops = range(50, 70);
    feedDrops.insert(100);
    for (int n : range(165, kFrames - 1))
        feedDrops.insert(n);
    ASSERT_TRUE(makeRecordingWithout(composite, compositeDrops));
    ASSERT_TRUE(makeRecordingWithout(feed, feedDrops));
    // The fixture is what the test says it is: the composite's own frames, by their own times.
    const std::vector<ProbedFrame> compositeFrames = ffprobeFrames(composite, QStringLiteral("v:0"));
    ASSERT_EQ(compositeFrames.size(), size_t(kFrames) - compositeDrops.size());
    ASSERT_NEAR(compositeFrames[60].pts, 63 / 30.0, 1e-3);

    MultiTrackCompositionBuilder::Request request;
    request.compositePath = composite;
    request.recordedCompositePath = composite;
    request.facts = MultiTrackCompositionBuilder::SidecarFacts::fromEventLog(nlohmann::json{{"output_resolution", {{"w", kW}, {"h", kH}}}});
    request.audioSourcePath = composite;
    request.intent.clips = {EditIntent::Clip{QUuid::createUuid(), 0, kFrames / 30.0, false, 1}};
    request.outputResolution = SizeD{double(kW), double(kH)};
    const auto outcome = MultiTrackCompositionBuilder::build(request);
    ASSERT_TRUE(outcome.result) << outcome.error.toStdString();
    const auto& result = *outcome.result;
    result.registrar->configure({}, std::nullopt, "export", result.multiTrack, {});

    // The composite's picture at a time: its last frame starting by then, as a player shows it.
    auto compositeAt = [&](double t) {
        int number = 0;
        for (int n = 0; n < kFrames; ++n)
            if (!compositeDrops.count(n) && n / 30.0 <= t + 1e-6)
                number = n;
        return number;
    };
    CompositionRenderLoop loop(result.composition, result.videoComposition);
    ASSERT_EQ(loop.frameCount(), kFrames);
    int i = 0;
    std::string wrong;
    while (auto f = loop.next()) {
        ASSERT_TRUE(f->buffer) << i;
        const int shown = frameNumberOf(f->buffer->imageView());
        const int expected = compositeAt(i / 30.0);
        if (shown != expected)
            wrong += " " + std::to_string(i) + ":" + std::to_string(shown) + "(composite " + std::to_string(expected) + ")";
        ++i;
    }
    EXPECT_EQ(i, kFrames);
    EXPECT_TRUE(wrong.empty()) << "output frames showing another picture than the composite's at their time:" << wrong;
}
