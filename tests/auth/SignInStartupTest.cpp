// Start-up wiring: a stored session makes the recording session upload automatically.

#include "auth/KeychainTokenStore.h"
#include "auth/TavimoAuthManager.h"
#include "core/BundleInfo.h"
#include "core/SettingsManager.h"
#include "recording/RecordingManager.h"
#include "recording/SignInStartup.h"

#include "TestSupport.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace orvel;

namespace {

TEST(SignInStartup, StoredSessionTurnsAutoUploadOnUntilSignOut)
{
    SettingsManager& settings = SettingsManager::shared();
    settings.setAutoUploadEnabled(true);
    settings.setIsProjectManuallySelected(true);
    settings.setDefaultProjectHashedId(QStringLiteral("folder1"));
    KeychainTokenStore store(BundleInfo::bundleIdentifier(), {});
    const double now = double(QDateTime::currentSecsSinceEpoch());
    ASSERT_TRUE(QCoro::waitFor(store.storeTokens(
        {"a", "r", now + 86400, "Bearer", "media:upload all:delegate_to_contact_permissions"})));
    EXPECT_FALSE(RecordingManager::shared().shouldAutoUpload());

    QCoro::waitFor(installSignIn());
    EXPECT_TRUE(TavimoAuthManager::shared().isAuthenticated());
    EXPECT_TRUE(RecordingManager::shared().shouldAutoUpload());

    TavimoAuthManager::shared().signOut();
    EXPECT_FALSE(RecordingManager::shared().shouldAutoUpload());
    ASSERT_TRUE(test::waitUntil([] { return TavimoAuthManager::shared().pendingKeychainOperations() == 0; },
                                std::chrono::seconds(20)));
    EXPECT_FALSE(QCoro::waitFor(store.loadStoredTokens()));
}

} // namespace
