// The deferred install on a fake clock: quiet period, user idle time, critical updates, busy quits.

#include "shell/UpdateInstallCoordinator.h"

#include <gtest/gtest.h>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

struct Fixture {
    UpdateInstallCoordinator::Clock::time_point now{};
    std::chrono::milliseconds userIdle = 1h;
    UpdateInstallPolicy::Activity activity;
    UpdateInstallCoordinator coordinator{{[this] { return now; }, [this] { return std::optional(userIdle); }}};
    std::vector<QString> installed;

    Fixture() { coordinator.start(nullptr, [this] { return activity; }); }
    void offer(const QString& version, bool critical)
    {
        coordinator.deferInstall(version, critical, [this, version] { installed.push_back(version); });
    }
};

} // namespace

TEST(UpdateInstallCoordinator, WaitsForSixtyQuietSeconds)
{
    Fixture f;
    f.offer("2.0", false);
    f.now += 30s;
    f.activity.uploadsInProgress = true;  // an upload runs, then ends
    f.coordinator.evaluate();
    f.activity = {};
    f.now += 59s;
    f.coordinator.evaluate();
    EXPECT_TRUE(f.installed.empty());
    f.now += 1s;
    f.coordinator.evaluate();
    EXPECT_EQ(f.installed, std::vector<QString>{"2.0"});
}

TEST(UpdateInstallCoordinator, TypingHoldsBackOnlyNonCriticalUpdates)
{
    Fixture f;
    f.userIdle = 5s;
    f.offer("2.0", false);
    f.now += 10min;
    f.coordinator.evaluate();
    EXPECT_TRUE(f.installed.empty());
    f.offer("2.1", true);  // a later update replaces the first, which is never installed
    f.coordinator.evaluate();
    EXPECT_EQ(f.installed, std::vector<QString>{"2.1"});
}

TEST(UpdateInstallCoordinator, UpdaterQuitWhileBusyIsRefusedAndRetried)
{
    Fixture f;
    f.offer("2.0", false);
    EXPECT_EQ(f.coordinator.isUpdaterQuit(true), std::nullopt);  // not requested yet
    f.now += 61s;
    f.coordinator.evaluate();
    ASSERT_EQ(f.installed.size(), 1u);
    EXPECT_EQ(f.coordinator.isUpdaterQuit(false), std::nullopt);  // the menu's quit is not the updater's
    EXPECT_EQ(f.coordinator.isUpdaterQuit(true), false);
    f.activity.recordingInProgress = true;  // a recording started just before the quit
    EXPECT_EQ(f.coordinator.isUpdaterQuit(true), true);
    f.coordinator.pendingInstall()->requested = false;  // what the refused quit does
    f.activity = {};
    f.now += 30s;
    f.coordinator.evaluate();
    EXPECT_EQ(f.installed.size(), 1u);
    f.now += 31s;
    f.coordinator.evaluate();
    EXPECT_EQ(f.installed.size(), 2u);
}
