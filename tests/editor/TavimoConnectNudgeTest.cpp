// The connect prompt through a real browser sign-in flow up to the browser step: the browser is
// a recorder, so the flow waits there until the test cancels it.

#include "auth/OAuthManager.h"
#include "auth/TavimoAuthManager.h"
#include "design/OrvelStatusChip.h"
#include "editor/TavimoConnectNudge.h"
#include "editor/TavimoConnectProgress.h"

#include "TestSupport.h"

#include <QAbstractButton>

#include <gtest/gtest.h>

using namespace orvel;

namespace {

QAbstractButton* buttonNamed(QWidget* root, const QString& text)
{
    for (auto* b : root->findChildren<QAbstractButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

TEST(TavimoConnectNudge, ConnectShowsTheBrowserStepUntilCancelled)
{
    std::vector<QUrl> opened;
    OAuthManager oauth(AuthServices{}, [&](const QUrl& url) -> QCoro::Task<bool> {
        opened.push_back(url);
        co_return true;
    });
    TavimoAuthManager::Dependencies deps;
    deps.oauth = &oauth;
    deps.keychainService = QStringLiteral("orvel-nudge-test");
    TavimoAuthManager session(std::move(deps));

    for (const auto style : {TavimoConnectNudge::Style::banner, TavimoConnectNudge::Style::inline_}) {
        TavimoConnectNudge nudge(style, session, oauth);
        ASSERT_NE(buttonNamed(&nudge, QStringLiteral("Connect")), nullptr);
        EXPECT_TRUE(nudge.findChildren<TavimoConnectProgress*>().isEmpty());

        buttonNamed(&nudge, QStringLiteral("Connect"))->click();
        ASSERT_TRUE(test::waitUntil([&] { return oauth.pendingBrowserStep().has_value(); }, std::chrono::seconds(10)));
        auto* progress = nudge.findChild<TavimoConnectProgress*>();
        ASSERT_NE(progress, nullptr);
        EXPECT_EQ(progress->title(), QStringLiteral("Continue in your browser"));
        auto* chip = progress->findChild<OrvelStatusChip*>();
        ASSERT_NE(chip, nullptr);
        EXPECT_EQ(chip->label(), QStringLiteral("Continue in your browser"));
        EXPECT_EQ(chip->toolTip(), QStringLiteral("Choose the Tavimo account to connect, then click Authorize."));
        ASSERT_NE(buttonNamed(progress, QStringLiteral("Reopen")), nullptr);

        // Reopen opens the same page again; Cancel abandons the flow and brings "Connect" back.
        const size_t before = opened.size();
        buttonNamed(progress, QStringLiteral("Reopen"))->click();
        ASSERT_TRUE(test::waitUntil([&] { return opened.size() == before + 1; }));
        EXPECT_EQ(opened.back(), opened[before - 1]);
        buttonNamed(progress, QStringLiteral("Cancel"))->click();
        ASSERT_TRUE(test::waitUntil([&] { return buttonNamed(&nudge, QStringLiteral("Connect")) != nullptr; }));
        EXPECT_FALSE(oauth.isAuthenticating());
        EXPECT_FALSE(session.isAuthenticated());
    }
}

TEST(TavimoConnectNudge, WithNoBrowserStepPendingOnlyCancelRemains)
{
    OAuthManager oauth(AuthServices{});
    TavimoAuthManager::Dependencies deps;
    deps.oauth = &oauth;
    deps.keychainService = QStringLiteral("orvel-nudge-test");
    TavimoAuthManager session(std::move(deps));
    oauth.setIsAuthenticating(true);
    TavimoConnectProgress progress(true, oauth);
    EXPECT_EQ(progress.title(), QStringLiteral("Finishing sign-in\u2026"));
    EXPECT_EQ(progress.hint(), QString());
    EXPECT_EQ(buttonNamed(&progress, QStringLiteral("Reopen")), nullptr);
    EXPECT_NE(buttonNamed(&progress, QStringLiteral("Cancel")), nullptr);
    oauth.setIsAuthenticating(false);
}

} // namespace
