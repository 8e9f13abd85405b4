/*
 * Stands in for the desktop that PermissionsManager asks about permissions. readers() hands out
 * callbacks that look at the struct's fields at the time of the call, so a test can change a
 * permission while the manager is running. The callbacks hold a pointer to the struct, which
 * therefore has to stay in place and outlive them.
 */
#pragma once

#include "onboarding/PermissionsManager.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <vector>

namespace orvel::test {

// Permission readers the test steers; every call is counted.
struct FakeDesktop {
    bool screen = true;
    bool content = true;
    QStringList nodes;
    std::map<QString, int> nodeErrors;  // errno of opening a node; absent: it opens
    PermissionStatus microphone = PermissionStatus::granted;
    PermissionStatus notifications = PermissionStatus::granted;
    PermissionStatus speech = PermissionStatus::granted;
    bool trusted = true;
    bool everHeld = false;
    int screenReads = 0;
    int contentQueries = 0;
    std::vector<QString> reports;
    std::vector<PermissionType> settingsOpened;

    PermissionReaders readers()
    {
        PermissionReaders r;
        r.screenReadable = [this] { ++screenReads; return screen; };
        r.cameraNodes = [this] { return nodes; };
        // Returns 0 for a node without an entry. With EACCES stored for "/dev/video0", that node
        // fails with EACCES while others still open.
        r.openNode = [this](const QString& node) { return nodeErrors.count(node) ? nodeErrors.at(node) : 0; };
        r.microphone = [this] { return microphone; };
        r.notifications = [this] { return notifications; };
        r.speech = [this] { return speech; };
        r.trusted = [this] { return trusted; };
        r.shareableContent = [this] { ++contentQueries; return content; };
        // Finishes at once, so waits between checks cost the test no time.
        r.sleep = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
        r.reportBroken = [this](const QString& message, const QString& source) {
            EXPECT_EQ(message, QString::fromLatin1(PermissionsManager::brokenGrantMessage));
            reports.push_back(source);
        };
        r.everHeld = [this] { return everHeld; };
        // Sets the field that everHeld reads, so the mark is seen by later calls.
        r.markEverHeld = [this] { everHeld = true; };
        r.openSettings = [this](PermissionType type) { settingsOpened.push_back(type); };
        return r;
    }
};

} // namespace orvel::test
