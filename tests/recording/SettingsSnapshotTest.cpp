// The settings a recording runs with: read once, with stored devices that are gone falling back
// to the system default.
#include "audio/AudioInputDevice.h"
#include "core/SettingsManager.h"
#include "platform/UserDefaults.h"
#include "recording/RecordingSettingsSnapshot.h"

#include "TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

namespace orvel {
namespace {

// Checks that a snapshot of the recording settings keeps a stored device ID only if the presence
// callback for that kind of device accepts it. Each DeviceCase pairs the stored microphone and
// camera IDs with the IDs expected back, where nullopt means that no particular device is chosen.
// The parameterised test writes the IDs through SettingsManager, takes the snapshot with fake
// callbacks and compares both fields. The callbacks also log what they were asked, which shows
// whether the system default was looked up.
struct DeviceCase {
    const char* name;
    std::optional<QString> storedMicrophone;
    std::optional<QString> storedCamera;
    std::optional<QString> expectedMicrophone;
    std::optional<QString> expectedCamera;
};

class SettingsSnapshot : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(SettingsSnapshot, KeepsOnlyStoredDevicesThatArePresent)
{
    const DeviceCase& c = GetParam();
    const QString dir = test::scratchDir() + QStringLiteral("/snapshot-") + QLatin1String(c.name);
    // Must run before UserDefaults is built on this path, or a defaults.json left by an earlier
    // run could supply the stored IDs.
    QDir(dir).removeRecursively();
    UserDefaults defaults(dir + QStringLiteral("/defaults.json"));
    SettingsManager settings(defaults);
    settings.setSelectedMicrophoneID(c.storedMicrophone);
    settings.setSelectedCameraID(c.storedCamera);

    QStringList asked;
    RecordingSettingsSnapshot::DevicePresence devices;
    devices.microphone = [&](const QString& id) { asked << id; return id == QLatin1String("mic-present"); };
    devices.camera = [&](const QString& id) { asked << id; return id == QLatin1String("cam-present"); };
    const RecordingSettingsSnapshot snapshot = RecordingSettingsSnapshot::take(settings, devices);

    EXPECT_EQ(snapshot.microphoneDeviceID, c.expectedMicrophone);
    EXPECT_EQ(snapshot.cameraID, c.expectedCamera);
    EXPECT_FALSE(asked.contains(QLatin1String(AudioInputDevice::systemDefaultID)))
        << "the system default needs no device list";
}

// The case name becomes both the gtest suffix and part of the scratch path, so it has to be unique
// and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Devices, SettingsSnapshot,
    ::testing::Values(
        DeviceCase{"none", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        DeviceCase{"present", QStringLiteral("mic-present"), QStringLiteral("cam-present"),
                   QStringLiteral("mic-present"), QStringLiteral("cam-present")},
        DeviceCase{"gone", QStringLiteral("mic-gone"), QStringLiteral("cam-gone"), std::nullopt, std::nullopt},
        DeviceCase{"systemDefault", QString::fromLatin1(AudioInputDevice::systemDefaultID), std::nullopt,
                   std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvel
