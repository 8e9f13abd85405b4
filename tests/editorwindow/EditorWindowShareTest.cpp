// The editor window on a recording with hosted media, signed in, against the hosting stand-in:
// the bottom bar's Share copies the link to the comments, and a share-link request that never
// answers stops holding Apply back once the wait runs out. Signed out: what Connect and Share say.

#include "EditorWindowFixture.h"
#include "HostingFixture.h"

#include "auth/TavimoAuthManager.h"
#include "editor/EditorTransportBar.h"
#include "editor/RecordingEditorView.h"
#include "service/TavimoAPIClient.h"

#include <QScopeGuard>
#include <QUrl>
#include <QUrlQuery>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

constexpr const char* sharePath = "/modern/medias/med1/share_link";

class EditorWindowShare : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(api.isRunning()) << api.errorText().toStdString();
        api.becomeServiceHosts();
        // Signed in: the service's requests carry the session's token.
        TavimoAPIClient::shared().authTokenProvider = []() -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(QStringLiteral("access"));
        };
        r.stateServices.isAuthenticated = [] { return true; };
        r.viewServices = RecordingEditorView::Services::live();
        r.viewServices.isAuthenticated = [] { return true; };
        r.viewServices.accountURL = [] { return std::optional<QString>(); };
        r.viewServices.autoUploadEnabled = [] { return false; };
        r.viewServices.observeAuthentication = nullptr;
        r.viewServices.trackGate = nullptr;
        r.viewServices.uploadRecording = [](const QString&) {};
        r.viewServices.openURL = [](const QUrl&) {};
    }
    void TearDown() override
    {
        r.panel.reset();
        TavimoAPIClient::shared().authTokenProvider = nullptr;
    }

    int shareLinkRequests()
    {
        int n = 0;
        for (const auto& request : api.log())
            n += request["method"] == "GET" && request["path"] == sharePath ? 1 : 0;
        return n;
    }

    HostingFixture api;
    OpenedRecording r {8.0};
};

} // namespace

TEST_F(EditorWindowShare, ShareCopiesTheLinkToItsComments)
{
    const std::string link = "https://" + api.hostAndPort().toStdString() + "/s/med1";
    api.setDefault(QStringLiteral("GET"), QString::fromLatin1(sharePath), 200,
                   {{"id", "s1"}, {"media_id", "med1"}, {"url", link}, {"visibility", "unlocked"}});
    r.stateServices.remoteHashedId = [](const QString&) { return std::optional<QString>(QStringLiteral("med1")); };
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());

    ShareLinkSplitButton* share = r.bottomBar()->shareButton();
    ASSERT_TRUE(waitUntil([&] { return share->isVisible() && share->copySegment()->isEnabled(); }, 30s))
        << shareLinkRequests() << " share-link requests";
    clickAt(globalCenter(share->copySegment()));
    ASSERT_TRUE(waitUntil([&] { return share->showCopied(); }, 5s));

    int status = -1;
    const QUrl copied(QString::fromUtf8(pasted({}, &status)).trimmed());
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(copied.toString().endsWith(QStringLiteral("active_tab=comments"))) << copied.toString().toStdString();
    EXPECT_EQ(copied.adjusted(QUrl::RemoveQuery).toString().toStdString(), link);
}

TEST_F(EditorWindowShare, StalledShareLinkRequestStopsHoldingApplyAfterTheWait)
{
    // The request for the link never answers while the test runs.
    api.setDefault(QStringLiteral("GET"), QString::fromLatin1(sharePath), 200, json::object());
    api.script(QStringLiteral("GET"), QString::fromLatin1(sharePath), json::array({{{"status", 200}, {"body", json::object()}, {"delay", 600}}}));
    // The upload queue assigns the hosted media once the window is open.
    bool assigned = false;
    r.stateServices.uploadTask = [&](const QString& url) -> std::optional<UploadTask> {
        if (!assigned)
            return std::nullopt;
        UploadTask task;
        task.recordingURL = url;
        task.tavimoHashedId = QStringLiteral("med1");
        return task;
    };
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorBottomBar* bar = r.bottomBar();
    double now = 1000;
    bar->clock = [&] { return now; };

    // An edit, with the hosted media known: Apply waits for the link to update it.
    assigned = true;
    r.preview()->seekToSourceTime(3.0);
    ASSERT_TRUE(waitUntil([&] { return std::abs(r.state()->playbackPosition() - 3.0) < 1e-6; }, 10s));
    clickAt(globalCenter(r.panel->view()->transportBar()->splitButton()));
    ASSERT_TRUE(waitUntil([&] { return r.state()->clips().size() == 2; }, 5s));
    ASSERT_TRUE(waitUntil([&] { return shareLinkRequests() == 1; }, 30s)) << "the link was never asked for";
    ASSERT_TRUE(waitUntil([&] { return bar->applyButton()->isVisible(); }, 5s));
    EXPECT_EQ(bar->applyButton()->text(), QStringLiteral("Apply & update link"));
    EXPECT_FALSE(bar->applyButton()->isEnabled());

    // Its timer fires: just before the 30 s it still waits, at 30 s Apply goes on without the link.
    now += 29.5;
    bar->checkShareLinkWait();
    EXPECT_FALSE(bar->applyButton()->isEnabled());
    now += 0.5;
    bar->checkShareLinkWait();
    EXPECT_TRUE(bar->applyButton()->isEnabled());
    EXPECT_TRUE(bar->canApplyEdits());
    EXPECT_FALSE(bar->applyCaret()->isVisible());
    EXPECT_EQ(shareLinkRequests(), 1);
}

// Signed out. "Connect" in an editor whose browser cannot open says so under its prompt; the
// sign-in's error stays until the next sign-in starts, so an editor opened afterwards tells it
// too.
TEST(EditorWindowSignedOut, ABrowserThatCannotOpenIsToldUnderTheConnectPrompt)
{
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(sourceDir() + QStringLiteral("/tests/servers:")) + path);
    qputenv("ORVEL_TEST_BROWSER", "none");
    auto restore = qScopeGuard([path] {
        qputenv("PATH", path);
        qunsetenv("ORVEL_TEST_BROWSER");
        TavimoAuthManager::shared().setAuthError(std::nullopt);
    });
    const auto browserError = [](QWidget* root) {
        for (QLabel* l : root->findChildren<QLabel*>())
            if (l->isVisible() && l->text().startsWith(QStringLiteral("Couldn't open your web browser")))
                return true;
        return false;
    };

    OpenedRecording first(4.0);
    ASSERT_TRUE(first.open());
    ASSERT_NO_FATAL_FAILURE(first.settlePaused());
    QAbstractButton* connect = nullptr;
    for (QAbstractButton* b : first.bottomBar()->findChildren<QAbstractButton*>())
        if (b->objectName() == QStringLiteral("connectButton") && b->isVisible())
            connect = b;
    ASSERT_NE(connect, nullptr) << "no Connect offered while signed out";
    clickAt(globalCenter(connect));
    ASSERT_TRUE(waitUntil([&] { return browserError(first.bottomBar()); }, 30s)) << "the failure was not told where Connect was clicked";

    // The error reads whole, wrapped in the bar, and the prompt's row stays on the buttons' line:
    // as the window opens, and at its narrowest, where the text needs more lines.
    for (const bool narrowest : {false, true}) {
        const int width = narrowest ? first.panel->minimumWidth() : first.panel->width();
        first.panel->resize(width, first.panel->height());
        processEvents(500ms);
        RecordingEditorBottomBar* bar = first.bottomBar();
        QLabel* error = bar->findChild<QLabel*>(QStringLiteral("connectError"));
        ASSERT_TRUE(error && error->isVisible()) << width;
        const QString text = TavimoAuthManager::shared().authError().value_or(QString());
        ASSERT_TRUE(text.startsWith(QStringLiteral("Couldn't open your web browser"))) << text.toStdString();
        EXPECT_EQ(error->text(), text);
        const QRect room = error->contentsRect();
        const QRect needed = QFontMetrics(error->font()).boundingRect(room, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
        EXPECT_LE(needed.height(), room.height()) << width << ": the error is cut to " << room.width() << " x " << room.height();
        EXPECT_LE(needed.width(), room.width()) << width;
        const QRect inBar(error->mapTo(bar, QPoint(0, 0)), error->size());
        EXPECT_TRUE(bar->rect().contains(inBar)) << width << ": the error runs out of the bar";
        EXPECT_LT(inBar.right(), bar->deleteButton()->x()) << width << ": the error runs under the Delete menu";
        QAbstractButton* connectButton = bar->findChild<QAbstractButton*>(QStringLiteral("connectButton"));
        ASSERT_TRUE(connectButton && connectButton->isVisible());
        const double connectMiddle = connectButton->mapTo(bar, QPointF(0, connectButton->height() / 2.0)).y();
        for (QWidget* button : {static_cast<QWidget*>(bar->deleteButton()), static_cast<QWidget*>(bar->shareButton())}) {
            const double middle = button->mapTo(bar, QPointF(0, button->height() / 2.0)).y();
            EXPECT_NEAR(connectMiddle, middle, 1.0) << width << ": the Connect row is out of line with the buttons";
        }
        EXPECT_GT(error->mapTo(bar, QPoint(0, 0)).y(), connectButton->mapTo(bar, QPoint(0, connectButton->height())).y() - 1)
            << width << ": the error is not under the Connect row";
    }

    OpenedRecording second(4.0);
    ASSERT_TRUE(second.open());
    ASSERT_NO_FATAL_FAILURE(second.settlePaused());
    processEvents(500ms);
    EXPECT_TRUE(waitUntil([&] { return browserError(second.bottomBar()); }, 5s)) << "the error went before the next sign-in";
    EXPECT_TRUE(browserError(first.bottomBar()));
}
