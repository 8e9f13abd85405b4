#include "telemetry/RecordingQualityReport.h"

#include "QtPrinters.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace orvel;
using nlohmann::json;

namespace {

RecordingQualityReport report()
{
    RecordingQualityReport r;
    r.framesWritten = 1795;
    r.droppedTicks = 3;
    r.recordedSeconds = 60.0;
    r.mode = RecordingMode::screenAndCamera;
    r.canvasSize = QSizeF(1920.7, 1080.2);
    r.cursorGate = QStringLiteral("window");
    r.machine = {QStringLiteral("Model 7,1"), QStringLiteral("Intel(R) Core(TM) i7-9750H CPU"), 32};
    return r;
}

QStringList fields(const RecordingQualityReport& r, const QString& key = QStringLiteral("a1b2c3d4"))
{
    return RecordingQualityEventPayload{key, r}.propertyString().split(QLatin1Char('-'));
}

} // namespace

TEST(RecordingQualityReport, JsonObjectAndPropertyOfAFullReport)
{
    auto r = report();
    r.captureSize = QSizeF(2879.6, 1800);
    r.wasStreamed = true;
    r.screenFeedFrames = 1800;
    r.cameraFeedFrames = 1790;
    const json expected = {
        {"frames_written", 1795}, {"dropped_ticks", 3}, {"target_fps", 30.0}, {"achieved_fps", 29.9},
        {"recorded_seconds", 60.0}, {"stalled", false}, {"mode", "screenAndCamera"},
        {"canvas_size", {{"w", 1920}, {"h", 1080}}}, {"cursor_gate", "window"}, {"streamed", true},
        {"capture_size", {{"w", 2879}, {"h", 1800}}}, {"feed_frames", {{"screen", 1800}, {"camera", 1790}}},
        {"machine", {{"model", "Model 7,1"}, {"chip", "Intel(R) Core(TM) i7-9750H CPU"}, {"memory_gb", 32}}},
    };
    EXPECT_EQ(r.jsonObject(), expected);
    EXPECT_EQ(RecordingQualityEventPayload({QStringLiteral("a1b2c3d4"), r}).propertyString(),
              QStringLiteral("a1b2c3d4-na-1795-3-29.9-30.0-0-screenAndCamera-2880x1800-1921x1080-window-1-1800-na-1790-"
                             "Model_7_1-Intel_R__Core_TM__i7_9750H_CPU-32"));
}

TEST(RecordingQualityReport, AchievedRateCases)
{
    auto r = report();
    r.recordedSeconds = 0;
    EXPECT_EQ(r.jsonObject()["achieved_fps"], 0.0);
    EXPECT_EQ(r.jsonObject()["recorded_seconds"], 0.0);
    EXPECT_EQ(fields(r)[4], "0.0");

    r.recordedSeconds = 60.0;
    r.framesWritten = 1805;
    EXPECT_EQ(r.jsonObject()["achieved_fps"], 30.1);
    EXPECT_EQ(fields(r)[4], "30.1");
}

TEST(RecordingQualityReport, AbsentPartsAndUnreadableMachineTexts)
{
    auto r = report();
    r.mode = RecordingMode::audioOnly;
    r.machine = {QString(), QStringLiteral("chip"), 8};
    const json obj = r.jsonObject();
    EXPECT_FALSE(obj.contains("feed_frames"));
    EXPECT_FALSE(obj.contains("capture_size"));
    EXPECT_EQ(obj["mode"], "audioOnly");
    const QStringList f = fields(r, QStringLiteral("key-with dash"));
    ASSERT_EQ(f.size(), 18);
    EXPECT_EQ(f[0], "key_with_dash");
    EXPECT_EQ(f[8], "na");
    EXPECT_EQ(f.mid(12, 3), (QStringList{"na", "na", "na"}));
    EXPECT_EQ(f[15], QString());  // empty model between two separators
    EXPECT_EQ(f[16], "chip");
}

TEST(MachineIdentity, CurrentMachineAndItsRules)
{
    const auto& m = MachineIdentity::current();
    EXPECT_GT(m.memoryGB, 0);
    EXPECT_EQ(&MachineIdentity::current(), &m);
    EXPECT_EQ(MachineIdentity::cpuInfoValue("processor\t: 0\nmodel name\t: Fast  CPU @ 3GHz\nflags : x\n", "model name"),
              QStringLiteral("Fast  CPU @ 3GHz"));
    EXPECT_EQ(MachineIdentity::cpuInfoValue("processor : 0\n", "model name"), QString());
    EXPECT_EQ(MachineIdentity::gibibytesRounded(1.5 * (1 << 30)), 2);
    EXPECT_EQ(MachineIdentity::gibibytesRounded(15.49 * (1 << 30)), 15);
}
