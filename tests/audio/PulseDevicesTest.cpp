// PulseAudio source access and the microphone list against the test daemon, with a sine source
// loaded for the duration of each test.

#include "audio/AudioDeviceManager.h"
#include "audio/MicrophoneCapture.h"
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "platform/audio/PulseContext.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace orvel;
using namespace std::chrono;

namespace {

// Checks source access, the microphone list and the announcement of a changed default device
// against a running PulseAudio server. The fixture adds a sine source that stands for a real
// microphone next to the sink's monitor, which is the default. Tests change the default through
// pactl, and the manager hears of it through server events, so they wait or process events before
// looking at the result. Two tests do without the fixture: the first background refresh and a
// context with no server.
struct SineSource : ::testing::Test {
    QString module;
    void SetUp() override
    {
        int status = -1;
        module = QString::fromUtf8(test::runProgram(QStringLiteral("pactl"),
                                                    {QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                                                     QStringLiteral("source_name=sine_src"), QStringLiteral("rate=48000"),
                                                     QStringLiteral("frequency=440")},
                                                    &status))
                     .trimmed();
        ASSERT_EQ(status, 0);
    }
    void TearDown() override
    {
        // The default goes back first, because a test may have moved it to the source that is
        // about to be unloaded.
        test::runProgram(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("test_sink.monitor")});
        // The exit status is not looked at, since a test may already have unloaded the module
        // itself.
        test::runProgram(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});
    }
    static void pactl(const QStringList& args)
    {
        int status = -1;
        test::runProgram(QStringLiteral("pactl"), args, &status);
        // ASSERT returns from this helper alone. A failure is recorded, but the calling test goes
        // on.
        ASSERT_EQ(status, 0) << args.join(' ').toStdString();
    }
};

} // namespace

TEST_F(SineSource, SourcesDefaultAndVolume)
{
    auto& pulse = PulseContext::shared();
    auto sources = pulse.sources();
    ASSERT_TRUE(sources);
    bool sawSine = false, sawMonitor = false;
    // The list may hold other sources in any order, so both flags are gathered over the whole of
    // it.
    for (const auto& s : *sources) {
        sawSine |= s.name == QLatin1String("sine_src") && !s.isMonitor;
        sawMonitor |= s.name == QLatin1String("test_sink.monitor") && s.isMonitor;
    }
    EXPECT_TRUE(sawSine);
    EXPECT_TRUE(sawMonitor);
    EXPECT_EQ(pulse.defaultSourceName(), QStringLiteral("test_sink.monitor"));

    EXPECT_TRUE(pulse.setSourceVolume(QStringLiteral("sine_src"), 0.5f));
    ASSERT_TRUE(pulse.sourceVolume(QStringLiteral("sine_src")));
    EXPECT_NEAR(*pulse.sourceVolume(QStringLiteral("sine_src")), 0.5f, 0.001);
    // Values out of range are accepted and limited: 1.3 is stored as 1.0 and -0.2 as 0.0. An
    // unknown source, in contrast, makes the call fail.
    EXPECT_TRUE(pulse.setSourceVolume(QStringLiteral("sine_src"), 1.3f));
    EXPECT_NEAR(*pulse.sourceVolume(QStringLiteral("sine_src")), 1.0f, 0.001);
    EXPECT_TRUE(pulse.setSourceVolume(QStringLiteral("sine_src"), -0.2f));
    EXPECT_NEAR(*pulse.sourceVolume(QStringLiteral("sine_src")), 0.0f, 0.001);
    EXPECT_FALSE(pulse.setSourceVolume(QStringLiteral("no_such_source"), 0.5f));
    EXPECT_FALSE(pulse.sourceVolume(QStringLiteral("no_such_source")));
}

TEST_F(SineSource, ListAndDefaultSwitchAnnouncesOnce)
{
    AudioDeviceManager manager;
    manager.enumerateNow();
    const auto& list = manager.availableDevices();
    ASSERT_GE(list.size(), 2u);
    // The entry for the system default always leads the list, so at least two entries are expected
    // along with the sine source.
    EXPECT_EQ(list.front(), AudioInputDevice::systemDefault());
    bool listed = false;
    for (const auto& d : list) {
        EXPECT_NE(d.id, QStringLiteral("test_sink.monitor")) << "monitors are not microphones";
        listed |= d.id == QLatin1String("sine_src");
    }
    EXPECT_TRUE(listed);

    std::vector<QString> names;
    MessageObservation obs(MessageCenter::defaultCenter().observe<MicDeviceChanged>(
        [&](const MicDeviceChanged& m) { names.push_back(m.deviceName); }));

    // Without a snapshot nothing is announced.
    pactl({QStringLiteral("set-default-source"), QStringLiteral("sine_src")});
    test::processEvents(milliseconds(300));
    EXPECT_TRUE(names.empty());
    // The default is put back and its events are worked off before the snapshot is taken. An event
    // arriving later could otherwise be mistaken for a change.
    pactl({QStringLiteral("set-default-source"), QStringLiteral("test_sink.monitor")});
    test::processEvents(milliseconds(300));

    manager.takeSnapshot(QStringLiteral("system-default"), std::nullopt);
    // The snapshot stores the device that the default stood for at that moment, not the
    // placeholder; later changes are measured against it.
    EXPECT_EQ(manager.snapshotMicDeviceUID(), QStringLiteral("test_sink.monitor"));
    // A notification without a real change posts nothing.
    manager.handleDefaultDeviceChange();
    EXPECT_TRUE(names.empty());

    // Mid-capture: the recording's microphone runs while the default moves.
    MicrophoneCapture capture;
    ASSERT_FALSE(capture.start(QStringLiteral("system-default")));
    pactl({QStringLiteral("set-default-source"), QStringLiteral("sine_src")});
    ASSERT_TRUE(test::waitUntil([&] { return !names.empty(); }));
    test::processEvents(milliseconds(500));  // any further server events must stay quiet
    // A single switch can cause several server events, yet it must be announced once.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_FALSE(names.front().isEmpty());
    // The snapshot moves along to the announced device, so the next change is compared with this
    // one.
    EXPECT_EQ(manager.snapshotMicDeviceUID(), QStringLiteral("sine_src"));
    // The capture keeps running because its own device is still there; only the default has moved.
    EXPECT_TRUE(capture.isCapturing());
    capture.stop();

    // Removing the snapshot's device announces the move to the new default.
    test::runProgram(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});
    ASSERT_TRUE(test::waitUntil([&] { return names.size() == 2; }));
    // The server picks the new default, so the test compares with the manager's answer instead of
    // a fixed name.
    EXPECT_EQ(manager.snapshotMicDeviceUID(), manager.defaultInputDeviceUID());
    manager.clearSnapshot();
    EXPECT_FALSE(manager.snapshotMicDeviceUID());
    EXPECT_FALSE(manager.snapshotCameraDeviceUID());
}

TEST(AudioDeviceManager, FirstRefreshBuildsOffTheMainThread)
{
    AudioDeviceManager manager;
    manager.refreshDevices();
    // The refresh returns before the list is ready, so the loading flag is already up here and
    // falls once the result is in.
    EXPECT_TRUE(manager.isLoading());
    ASSERT_TRUE(test::waitUntil([&] { return manager.hasEnumeratedDevices() && !manager.isLoading(); }));
    EXPECT_EQ(manager.availableDevices().front().id, QStringLiteral("system-default"));
}

TEST(PulseContext, WithoutAServerEverythingAnswersNothing)
{
    const QByteArray saved = qgetenv("PULSE_SERVER");
    // The address is changed before the context is created. A separate context is used so that the
    // shared one keeps its connection to the test server.
    qputenv("PULSE_SERVER", "unix:/nonexistent/orvel-no-server");
    {
        PulseContext lonely;
        EXPECT_FALSE(lonely.isAvailable());
        EXPECT_FALSE(lonely.sources());
        // Without a connection the queries return empty results and the setter returns false, so
        // callers need no separate check beforehand.
        EXPECT_FALSE(lonely.defaultSourceName());
        EXPECT_FALSE(lonely.sourceVolume(QStringLiteral("test_sink.monitor")));
        EXPECT_FALSE(lonely.setSourceVolume(QStringLiteral("test_sink.monitor"), 0.5f));
    }
    qputenv("PULSE_SERVER", saved);
}
