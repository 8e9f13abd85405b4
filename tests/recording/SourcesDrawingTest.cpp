// The drawing setting during a recording: the stream output's burning-in, the recording's flag
// and the shell's overlay follow it, in that order.

#include "RecordingManagerTestAccess.h"
#include "TestSupport.h"

#include "capture/StreamOutput.h"
#include "core/SettingsManager.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

TEST(DrawingSettings, BurningInTheFlagAndTheOverlayFollowTheSettingInOrder)
{
    auto& settings = SettingsManager::shared();
    const bool before = settings.drawingAnnotationsEnabled();
    settings.setDrawingAnnotationsEnabled(true);

    RecordingManager manager;
    RecordingManagerTestAccess access(manager);
    access.snapshot().drawingAnnotationsEnabled() = true;
    const QString dir = QDir(scratchDir()).filePath(QStringLiteral("drawing-settings"));
    QDir().mkpath(dir);
    auto output = std::make_shared<StreamOutput>(320, 180, VideoBitRate{2'000'000, 4'000'000}, 30, false, false, QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4")));

    // Each overlay call records what the output and the flag said at that moment.
    std::vector<std::tuple<bool, bool, bool>> calls;  // visible, output enabled, flag
    manager.drawingOverlayVisibility = [&](bool visible) {
        calls.emplace_back(visible, output->drawingAnnotationsEnabled(), access.snapshot().drawingAnnotationsEnabled());
    };
    access.setUpDrawingAnnotations(output);
    EXPECT_TRUE(output->drawingAnnotationsEnabled()) << "set at once from the recording's copy";
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 1; })) << "the current value is delivered first";
    EXPECT_EQ(calls[0], std::make_tuple(true, true, true));

    settings.setDrawingAnnotationsEnabled(false);
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls[1], std::make_tuple(false, false, false)) << "output and flag change before the overlay";

    settings.setDrawingAnnotationsEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 3; }));
    EXPECT_EQ(calls[2], std::make_tuple(true, true, true));

    manager.drawingOverlayVisibility = nullptr;
    settings.setDrawingAnnotationsEnabled(before);
}

} // namespace
