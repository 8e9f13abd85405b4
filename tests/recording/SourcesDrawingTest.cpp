// The drawing setting during a recording: the stream output's burning-in, the recording's flag
// and the shell's overlay follow it, in that order. The click ripples' settings reach the stream
// output and follow the settings.

#include "TestSupport.h"

#include "capture/ContentPickerManager.h"
#include "capture/StreamOutput.h"
#include "core/SettingsManager.h"
#include "library/StorageManager.h"
#include "recording/RecordingManager.h"

#include <QDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// A quick recording without microphone, sound or camera, no countdown and no editor after it.
void quickRecordingSettings(SettingsManager& settings)
{
    settings.setIncludeMicrophone(false);
    settings.setIncludeAudio(false);
    settings.setCameraOverlayEnabled(false);
    settings.setShowTrimAfterRecording(false);
    settings.setCountdownDuration(CountdownDuration::off);
    settings.setRecordingQuality(RecordingQuality::hd720);
}

TEST(DrawingSettings, BurningInTheFlagAndTheOverlayFollowTheSettingInOrder)
{
    auto& settings = SettingsManager::shared();
    const bool before = settings.drawingAnnotationsEnabled();
    const bool screenBefore = settings.screenEnabled();
    // A quick recording without the screen: the drawing set-up runs on its stream output too.
    settings.setScreenEnabled(false);
    quickRecordingSettings(settings);
    settings.setCursorEffectsEnabled(false);
    settings.setDrawingAnnotationsEnabled(true);

    RecordingManager manager;
    std::vector<bool> flagsAnnounced;
    QObject::connect(&manager, &RecordingManager::currentDrawingAnnotationsEnabledChanged, &manager,
                     [&] { flagsAnnounced.push_back(manager.currentDrawingAnnotationsEnabled()); });
    // Each overlay call records what the output and the flag said at that moment.
    std::vector<std::tuple<bool, bool, bool>> calls;  // visible, output enabled, flag
    manager.drawingOverlayVisibility = [&](bool visible) {
        StreamOutput* output = manager.currentStreamOutput();
        calls.emplace_back(visible, output && output->compositor().drawingAnnotationsEnabled(),
                           manager.settingsSnapshot().drawingAnnotationsEnabled);
    };
    QCoro::waitFor(manager.startRecording());
    ASSERT_TRUE(manager.isRecording());
    ASSERT_NE(manager.currentStreamOutput(), nullptr);
    EXPECT_TRUE(manager.currentStreamOutput()->compositor().drawingAnnotationsEnabled()) << "set at once from the recording's copy";
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 1; })) << "the current value is delivered first";
    EXPECT_EQ(calls[0], std::make_tuple(true, true, true));

    settings.setDrawingAnnotationsEnabled(false);
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls.back(), std::make_tuple(false, false, false)) << "output and flag change before the overlay";

    settings.setDrawingAnnotationsEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 3; }));
    EXPECT_EQ(calls.back(), std::make_tuple(true, true, true));
    // The first delivery repeats the recording's value: only the two changes are announced.
    EXPECT_EQ(flagsAnnounced, (std::vector<bool>{false, true}));

    QCoro::waitFor(manager.cancelRecording());
    manager.drawingOverlayVisibility = nullptr;
    settings.setDrawingAnnotationsEnabled(before);
    settings.setScreenEnabled(screenBefore);
}

TEST(CursorEffectsSetUp, TheRippleSettingsReachTheStreamOutputAndFollowTheSettings)
{
    auto& settings = SettingsManager::shared();
    const bool screenBefore = settings.screenEnabled();
    const bool effectsBefore = settings.cursorEffectsEnabled();
    const double durationBefore = settings.cursorRippleDuration();
    const double radiusBefore = settings.cursorRippleMaxRadius();
    // Ripples are drawn over a recorded screen only.
    ContentPickerManager::shared().setSelection(ScreenShareSelection::activeDisplay());
    settings.setScreenEnabled(true);
    quickRecordingSettings(settings);
    settings.setCursorEffectsEnabled(true);
    settings.setCursorRippleDuration(0.6);
    settings.setCursorRippleMaxRadius(40);

    RecordingManager manager;
    QCoro::waitFor(manager.startRecording());
    ASSERT_TRUE(manager.isRecording());
    StreamOutput* output = manager.currentStreamOutput();
    ASSERT_NE(output, nullptr);
    const auto effects = [&] { return output->compositor().cursorEffectsSettings(); };
    ASSERT_TRUE(effects());
    EXPECT_TRUE(effects()->enabled);
    EXPECT_EQ(effects()->rippleDuration, 0.6);
    EXPECT_EQ(effects()->rippleMaxRadius, 40);

    // A new radius arrives with the enabled flag and the duration as they are.
    settings.setCursorRippleMaxRadius(90);
    ASSERT_TRUE(waitUntil([&] { return effects() && effects()->rippleMaxRadius == 90; }));
    EXPECT_TRUE(effects()->enabled);
    EXPECT_EQ(effects()->rippleDuration, 0.6);

    QCoro::waitFor(manager.cancelRecording());
    settings.setCursorRippleMaxRadius(radiusBefore);
    settings.setCursorRippleDuration(durationBefore);
    settings.setCursorEffectsEnabled(effectsBefore);
    settings.setScreenEnabled(screenBefore);
}

} // namespace
