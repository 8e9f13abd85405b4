// Start-up wiring: a stored session makes the recording session upload automatically.

#include "auth/KeychainTokenStore.h"
#include "auth/TavimoAuthManager.h"
#include "core/BundleInfo.h"
#include "core/SettingsManager.h"
#include "recording/RecordingManager.h"
#include "recording/SignInStartup.h"

#include "TestSupport.h"

#include <QDateTime>
#include <QProcess>

#include <gtest/gtest.h>

using namespace orvel;

namespace {

// The identifier travels as a positional argument, so a command reads it as "$1" without any
// quoting of its value; the second "sh" only fills $0. Error output is merged into the result.
QByteArray keyring(const QString& command)
{
    return test::runProgram("sh", {"-c", command + " 2>&1", "sh", BundleInfo::bundleIdentifier()});
}

// As an earlier version left it, through the same keyring library (its schema and "type").
void seed(const QString& item, const QByteArray& secret)
{
    QProcess tool;
    tool.start("secret-tool", {"store", "--label=seed", "xdg:schema", "org.qt.keychain", "server",
                               BundleInfo::bundleIdentifier(), "user", item, "type", "plaintext"});
    ASSERT_TRUE(tool.waitForStarted());
    tool.write(secret);
    // secret-tool reads the secret from its standard input up to end of file, so the channel must
    // be closed before waiting for the tool to finish.
    tool.closeWriteChannel();
    ASSERT_TRUE(tool.waitForFinished());
}

TEST(SignInStartup, StoredSessionTurnsAutoUploadOnUntilSignOut)
{
    // These settings come first so that the session is the one thing that changes between the two
    // shouldAutoUpload() checks around installSignIn().
    SettingsManager& settings = SettingsManager::shared();
    settings.setAutoUploadEnabled(true);
    settings.setIsProjectManuallySelected(true);
    settings.setDefaultProjectHashedId(QStringLiteral("folder1"));
    const double now = double(QDateTime::currentSecsSinceEpoch());
    // The expiry lies 86400 seconds, one day, ahead, so the session is still current when it is
    // loaded.
    seed("tavimo_oauth_tokens", KeychainTokenStore::StoredTokens{"a", "r", now + 86400,
                                                                 "media:upload all:delegate_to_contact_permissions"}
                                    .encode());
    seed("tavimo_api_token", "ancient");
    EXPECT_FALSE(RecordingManager::shared().shouldAutoUpload());

    QCoro::waitFor(installSignIn());
    EXPECT_TRUE(TavimoAuthManager::shared().isAuthenticated());
    EXPECT_TRUE(RecordingManager::shared().shouldAutoUpload());
    // The earlier items were taken over and are gone.
    const QByteArray items = keyring("secret-tool search --all server \"$1\"");
    EXPECT_TRUE(items.contains("attribute.user = tavimo_oauth_tokens_v2")) << items.constData();
    // The newline ends the match at the full name; without it, the expected "_v2" item would match
    // as well.
    EXPECT_FALSE(items.contains("attribute.user = tavimo_oauth_tokens\n")) << items.constData();
    EXPECT_FALSE(items.contains("tavimo_api_token")) << items.constData();

    TavimoAuthManager::shared().signOut();
    // Auto upload must be off as soon as signOut() returns, before the keychain work is waited
    // for.
    EXPECT_FALSE(RecordingManager::shared().shouldAutoUpload());
    // Keychain operations can outlast signOut(), so searching the keyring earlier could still find
    // the items.
    ASSERT_TRUE(test::waitUntil([] { return TavimoAuthManager::shared().pendingKeychainOperations() == 0; },
                                std::chrono::seconds(20)));
    EXPECT_TRUE(keyring("secret-tool search --all server \"$1\"").trimmed().isEmpty());
}

} // namespace
