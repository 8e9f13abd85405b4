/*
 * Drives an OnboardingManager through its steps against a faked desktop and a hand-set clock,
 * checking the step, the polling interval and the completion message. Each fixture test prepares
 * the fake desktop, builds the permissions manager from its readers, then calls make(), which
 * needs the permissions to exist. Time passes for the manager when a test adds to the clock, and
 * polling ticks are direct calls, so nothing here waits for a real timer.
 */
#include "onboarding/OnboardingManager.h"

#include "FakeDesktop.h"
#include "SettingsFixture.h"
#include "core/AppMessages.h"
#include "core/MessageCenter.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvel {
namespace {

using test::FakeDesktop;

// Members are destroyed in reverse order of declaration, so permissions goes before the desktop
// whose readers it was built from.
class OnboardingFlow : public test::SettingsFixture {
public:
    // Dereferences permissions, so a test must assign it first. The same arguments and environment
    // go both to open() and to the launch data, so the two agree on the switches.
    std::unique_ptr<OnboardingManager> make(const QProcessEnvironment& env = {}, const QStringList& args = {},
                                            bool debug = false)
    {
        OnboardingManager::Launch launch;
        launch.environment = env;
        launch.arguments = args;
        launch.isDebugBuild = debug;
        // Captures the fixture rather than a copy of the time, so a later change to now is seen by
        // a manager already built.
        launch.nowMs = [this] { return now; };
        return std::make_unique<OnboardingManager>(*permissions, open(args, env), launch);
    }
    // Changes just the fake desktop; a name other than these two does nothing.
    void deny(const char* what)
    {
        if (QByteArray(what) == "screen")
            desktop.screen = false;
        if (QByteArray(what) == "camera") {
            // The device node is present but fails with EACCES, which makes this a refused camera
            // and not a machine without one.
            desktop.nodes = {"/dev/video0"};
            desktop.nodeErrors["/dev/video0"] = EACCES;
        }
    }
    static QProcessEnvironment env(const QString& name, const QString& value)
    {
        QProcessEnvironment e;
        e.insert(name, value);
        return e;
    }

    FakeDesktop desktop;
    std::unique_ptr<PermissionsManager> permissions;
    qint64 now = 100000;
};

// Screen and camera both held skip ahead to tavimo, nothing held starts at welcome, and a partial
// set starts at permissions. Polling is expected exactly in the rows that start on permissions.
TEST_F(OnboardingFlow, FirstStepFromWhatIsHeldAndTheSwitches)
{
    struct Row {
        const char* name;
        std::function<void(OnboardingFlow&)> setUp;
        QProcessEnvironment env;
        QStringList args;
        bool debug;
        OnboardingStep step;
        bool polling;
    };
    const auto none = [](OnboardingFlow& f) {
        f.deny("screen");
        f.deny("camera");
        f.desktop.microphone = PermissionStatus::notDetermined;
        f.desktop.speech = PermissionStatus::notDetermined;
        f.desktop.trusted = false;
        f.desktop.notifications = PermissionStatus::granted;  // not counted
    };
    // none has to run first, since it would overwrite the one grant that this case adds.
    const auto microphoneOnly = [none](OnboardingFlow& f) { none(f); f.desktop.microphone = PermissionStatus::granted; };
    const auto screenOnly = [none](OnboardingFlow& f) { none(f); f.desktop.screen = true; };
    const std::vector<Row> rows = {
        {"screen and camera held", [](OnboardingFlow&) {}, {}, {}, false, OnboardingStep::tavimo, false},
        {"camera refused", [](OnboardingFlow& f) { f.deny("camera"); }, {}, {}, false, OnboardingStep::permissions, true},
        {"nothing held", none, {}, {}, false, OnboardingStep::welcome, false},
        {"microphone only", microphoneOnly, {}, {}, false, OnboardingStep::permissions, true},
        {"screen without camera", screenOnly, {}, {}, false, OnboardingStep::permissions, true},
        {"reset switch", [](OnboardingFlow&) {}, env("ORVEL_RESET_ONBOARDING", "1"), {}, false, OnboardingStep::welcome, false},
        {"reset argument", [](OnboardingFlow&) {}, {}, {"Tavimo", "--reset-onboarding"}, false, OnboardingStep::welcome, false},
        {"reset \"yes\" is no switch", [](OnboardingFlow&) {}, env("ORVEL_RESET_ONBOARDING", "yes"), {}, false, OnboardingStep::tavimo, false},
        {"brand preview in a debug build", [](OnboardingFlow&) {}, env("ORVEL_PREVIEW_BRAND_PRELOAD", "1"), {}, true, OnboardingStep::customize, false},
        {"brand preview off in release", [](OnboardingFlow&) {}, env("ORVEL_PREVIEW_BRAND_PRELOAD", "1"), {}, false, OnboardingStep::tavimo, false},
    };
    for (const Row& row : rows) {
        // Starts each row from a fresh desktop so that refusals don't leak into the next one. The
        // manager is local to the loop body, so it is gone before the next row replaces its
        // permissions.
        desktop = FakeDesktop{};
        row.setUp(*this);
        permissions = std::make_unique<PermissionsManager>(desktop.readers());
        auto manager = make(row.env, row.args, row.debug);
        EXPECT_EQ(manager->currentStep(), row.step) << row.name;
        EXPECT_EQ(manager->isPollingPermissions(), row.polling) << row.name;
        EXPECT_TRUE(store->hasStartedOnboarding()) << row.name;
        // Launching marks onboarding as started but not as completed, even when the first step is
        // already past welcome.
        EXPECT_TRUE(manager->shouldShowOnboarding()) << row.name;
    }
}

// 4 is the highest valid value; one above it and a negative one both give a result that tests
// false instead of a step.
TEST(OnboardingSteps, RawValues)
{
    EXPECT_EQ(onboardingStepFromRawValue(4), OnboardingStep::menuBar);
    EXPECT_FALSE(onboardingStepFromRawValue(5));
    EXPECT_FALSE(onboardingStepFromRawValue(-1));
}

TEST_F(OnboardingFlow, BurstThenSteadyPollingOnAFakeClock)
{
    deny("screen");
    permissions = std::make_unique<PermissionsManager>(desktop.readers());
    auto manager = make();
    // Forces a known state, welcome with polling stopped, whatever step the launch chose. The 200
    // ms seen below must then come from advance().
    manager->setCurrentStep(OnboardingStep::welcome);
    manager->stopPermissionPolling();
    EXPECT_EQ(manager->pollingIntervalMs(), 0);

    manager->advance();  // into permissions
    ASSERT_EQ(manager->currentStep(), OnboardingStep::permissions);
    EXPECT_EQ(manager->pollingIntervalMs(), 200);
    manager->startPermissionPolling();  // a second start keeps the running timer
    // Runs 24 ticks, one short of the switch to the slower interval.
    for (int tick = 1; tick < 25; ++tick)
        manager->pollingTimerFired();
    EXPECT_EQ(manager->burstPollCount(), 24);
    EXPECT_EQ(manager->pollingIntervalMs(), 200);
    // Zeroed here so that the three reads counted below belong to the 25th tick alone.
    desktop.screenReads = 0;
    manager->pollingTimerFired();  // the 25th switches and still re-checks the screen
    EXPECT_EQ(manager->pollingIntervalMs(), 500);
    EXPECT_EQ(desktop.screenReads, 3);
    manager->pollingTimerFired();
    // The 26th tick leaves the burst count at 25: it stops rising once the steady interval has
    // begun.
    EXPECT_EQ(manager->burstPollCount(), 25);
    EXPECT_EQ(manager->pollingIntervalMs(), 500);

    // Away for exactly a second: only a refresh. Away three seconds: a fresh burst.
    manager->handleDeactivation();
    now += 1000;
    manager->handleActivation();
    EXPECT_EQ(manager->pollingIntervalMs(), 500);
    manager->handleDeactivation();
    now += 3000;
    // Granted while the manager is inactive, so the new status can be seen below only if
    // activation reads the desktop again.
    desktop.screen = true;
    manager->handleActivation();
    EXPECT_EQ(manager->pollingIntervalMs(), 200);
    EXPECT_EQ(manager->burstPollCount(), 0);
    EXPECT_EQ(permissions->screenRecordingStatus(), PermissionStatus::granted);  // the refresh ran

    // Elsewhere than on permissions, activation does nothing at all.
    manager->advance();
    EXPECT_FALSE(manager->isPollingPermissions());
    manager->handleDeactivation();
    // Longer than the absence that restarted the burst above, so it is the step, not the time
    // away, that keeps polling off.
    now += 5000;
    manager->handleActivation();
    EXPECT_EQ(manager->pollingIntervalMs(), 0);

    // Back onto permissions leaves polling stopped.
    manager->goBack();
    EXPECT_EQ(manager->currentStep(), OnboardingStep::permissions);
    EXPECT_FALSE(manager->isPollingPermissions());
}

// Back walks the whole list, whichever steps this run showed: from the last step to the first.
TEST_F(OnboardingFlow, BackWalksEveryStepToTheFirst)
{
    permissions = std::make_unique<PermissionsManager>(desktop.readers());
    auto manager = make();
    ASSERT_EQ(manager->currentStep(), OnboardingStep::tavimo);  // started past welcome and permissions
    manager->advance();
    manager->advance();
    ASSERT_EQ(manager->currentStep(), OnboardingStep::menuBar);
    // Begins at customize because the first goBack() already leaves menuBar. Permissions and
    // welcome are included although this run started after them.
    const OnboardingStep walked[] = {OnboardingStep::customize, OnboardingStep::tavimo, OnboardingStep::permissions,
                                     OnboardingStep::welcome};
    for (OnboardingStep step : walked) {
        EXPECT_TRUE(manager->canGoBack());
        manager->goBack();
        EXPECT_EQ(manager->currentStep(), step);
        EXPECT_FALSE(manager->isPollingPermissions());
    }
    EXPECT_FALSE(manager->canGoBack());
    // Going back from the first step is harmless and stays on welcome.
    manager->goBack();
    EXPECT_EQ(manager->currentStep(), OnboardingStep::welcome);
}

TEST_F(OnboardingFlow, AdvanceWalksEveryStepAndFinishesOnce)
{
    permissions = std::make_unique<PermissionsManager>(desktop.readers());
    auto manager = make();
    ASSERT_EQ(manager->currentStep(), OnboardingStep::tavimo);
    // Declared before the observation, whose handler holds a reference to it, so the handler is
    // removed before the counter goes away.
    int completions = 0;
    // Removed with the test: a plain token would leave the handler, and its dead counter, behind
    // for the next test's completion.
    const MessageObservation observation(
        MessageCenter::defaultCenter().observe<OnboardingDidComplete>([&](const OnboardingDidComplete&) { ++completions; }));
    manager->advance();
    EXPECT_EQ(manager->currentStep(), OnboardingStep::customize);
    manager->advance();
    EXPECT_EQ(manager->currentStep(), OnboardingStep::menuBar);
    // Reaching the last step doesn't complete onboarding; advancing from it does.
    EXPECT_EQ(completions, 0);
    manager->advance();
    // Lets pending events run before the count is read, so a queued delivery, or a duplicate one,
    // would be included.
    QCoreApplication::processEvents();
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(store->hasCompletedOnboarding());
    EXPECT_FALSE(manager->shouldShowOnboarding());
}

} // namespace
} // namespace orvel
