// Time-to-ready gates: one event per gate and stopped recording, measured on a fake monotonic
// clock from the stop or from the last apply.

#include "telemetry/TelemetryService.h"

#include "QtPrinters.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

struct Gates : ::testing::Test {
    QTemporaryDir dir;
    TelemetryService service{{QStringLiteral("collector.invalid"), QStringLiteral("page.example"),
                              dir.filePath(QStringLiteral("pending-telemetry.json")), {}}};
    std::vector<TelemetryParameters> events;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    const QUrl video = QUrl::fromLocalFile(QStringLiteral("/v/Tavimo_Recording_2025-03-04_10-11-12_a1b2c3d4.mp4"));

    void SetUp() override
    {
        service.sender = [this](const TelemetryParameters& p) { events.push_back(p); };
        service.monotonicNow = [this] { return now; };
    }
    // The recording stopped now.
    void stop() { service.contexts[video] = RecordingContext{now, 63.04, QSizeF(1920, 1080), true, std::nullopt, {}}; }
    std::vector<std::pair<QString, QString>> sent() const
    {
        std::vector<std::pair<QString, QString>> out;
        for (const auto& e : events)
            out.emplace_back(e.at("se_la"), e.at("se_va"));
        return out;
    }
};

using Sent = std::vector<std::pair<QString, QString>>;

} // namespace

TEST_F(Gates, StopGatesFireOnceEachWithTheTimeSinceTheStop)
{
    service.trackGate(TelemetryGateEvent::editorReady, video, std::nullopt);  // no context yet
    stop();
    now += 1999900us;  // 1.9999 s
    service.trackGate(TelemetryGateEvent::editorReady, video, std::nullopt);
    service.trackGate(TelemetryGateEvent::editorReady, video, std::nullopt);
    now += 1s;
    service.trackGate(TelemetryGateEvent::uploadStarted, video, QStringLiteral("med1"));
    service.trackGate(TelemetryGateEvent::linkReady, QUrl::fromLocalFile(QStringLiteral("/v/other.mp4")), std::nullopt);
    EXPECT_EQ(sent(), (Sent{{"editor_ready", "1999"}, {"upload_started", "2999"}}));

    ASSERT_EQ(events.size(), 2u);
    const TelemetryParameters& e = events[0];
    EXPECT_EQ(e.at("se_ca"), "desktop_recorder");
    EXPECT_EQ(e.at("se_ac"), "time_to_ready");
    EXPECT_EQ(e.at("se_pr"), "a1b2c3d4-na-63.0-1920x1080-1");
    EXPECT_EQ(e.at("res"), "1920x1080");
    EXPECT_EQ(events[1].at("se_pr"), "a1b2c3d4-med1-63.0-1920x1080-1");

    // A new stop of the same file arms every gate again.
    stop();
    service.trackGate(TelemetryGateEvent::editorReady, video, std::nullopt);
    EXPECT_EQ(events.size(), 3u);
}

TEST_F(Gates, ApplyGatesWaitForAnApplyAndFireOncePerApply)
{
    stop();
    service.trackGate(TelemetryGateEvent::editsApplied, video, QStringLiteral("med1"));
    service.trackGate(TelemetryGateEvent::editUploadStarted, video, QStringLiteral("med1"));
    EXPECT_TRUE(events.empty());

    now += 10s;
    service.markEditApplyStarted(video);
    now += 250ms;
    service.trackGate(TelemetryGateEvent::editUploadStarted, video, QStringLiteral("med1"));
    service.trackGate(TelemetryGateEvent::editUploadStarted, video, QStringLiteral("med1"));
    now += 1s;
    service.trackGate(TelemetryGateEvent::editsApplied, video, QStringLiteral("med1"));
    service.markEditApplyStarted(video);
    now += 500ms;
    service.trackGate(TelemetryGateEvent::editsApplied, video, QStringLiteral("med1"));
    EXPECT_EQ(sent(), (Sent{{"edit_upload_started", "250"}, {"edits_applied", "1250"}, {"edits_applied", "500"}}));
}

TEST(TelemetryGateEvents, RawValuesGoBothWays)
{
    for (const auto gate : {TelemetryGateEvent::editorReady, TelemetryGateEvent::linkReady, TelemetryGateEvent::uploadStarted,
                            TelemetryGateEvent::editsApplied, TelemetryGateEvent::editUploadStarted})
        EXPECT_EQ(telemetryGateEvent(rawValue(gate)), gate);
    EXPECT_EQ(rawValue(TelemetryGateEvent::editUploadStarted), QStringLiteral("edit_upload_started"));
    EXPECT_FALSE(telemetryGateEvent(QStringLiteral("Upload_Started")));
    EXPECT_FALSE(telemetryGateEvent(QString()));
}
