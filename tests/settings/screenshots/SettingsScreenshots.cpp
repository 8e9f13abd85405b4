// Writes PNGs of the settings window for scripts/screenshots.sh: every page in light and dark;
// the Tavimo page signed out, connecting and signed in with invites (chips good and bad, failed,
// sent); the folder popover loading, with more folders, empty and the create error; the
// shortcuts recording, hovered and disabled; Effects' colour panel; Storage's two menus open; the
// General page without an updater.

#include "auth/OAuthManager.h"
#include "core/SettingsManager.h"
#include "design/OrvelAppearance.h"
#include "design/OrvelChoiceMenu.h"
#include "design/OrvelColorPanel.h"
#include "library/StorageManager.h"
#include "platform/UserDefaults.h"
#include "service/InviteTeamManager.h"
#include "service/TavimoAPIClient.h"
#include "settings/SettingsFolderPicker.h"
#include "settings/SettingsRules.h"
#include "settings/SettingsWindow.h"
#include "settings/ShortcutsPage.h"

#include "ScreenshotSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QWindow>

#include <qcoro/qcorotimer.h>

#include <cstdio>

using namespace orvel;

namespace {

using shots::settle;

// The window and any of its open popups or dialogs, as one picture.
void shoot(const QString& name, QWidget* window, std::initializer_list<QWidget*> extras = {})
{
    // Popups and state changes reach the screen only through the event loop, so it runs for 250 ms
    // before the grab; callers that need longer settle first and the times add up.
    settle(250);
    shots::save(shots::grabWindow(window, 0, extras), name);
}

// Answers every request with one fixed JSON reply: the invite call's stand-in.
class FixedReplyServer : public QTcpServer {
public:
    QByteArray body = R"({"contacts":[{"id":1,"email":"ada@example.com","role":"member"},{"id":2,"email":"grace@example.com","role":"member"}]})";
    // Read when a request arrives, so a new value must be set before the request is sent: main()
    // puts 500 here for the failed invite, then 201 again.
    int status = 201;

protected:
    void incomingConnection(qintptr handle) override
    {
        // Parented to the server, so the socket lives as long as it does and the lambda below
        // never outlives its socket.
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(handle);
        // The request is drained but not parsed: path, method and token make no difference to the
        // answer.
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            socket->readAll();
            // Content-Length is counted from the body in use, so changing `body` needs no other
            // edit here.
            const QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n"
                                     "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            socket->write(reply);
            // Closes only after the queued reply has been written, which keeps the promise of
            // "Connection: close".
            socket->disconnectFromHost();
        });
    }
};

// Names repeat after seven and kinds after four, so a short list still mixes the kinds: i = 5
// gives "Launch videos", shared, 15 media. Zero gives an empty list.
std::vector<TavimoProject> folders(int n)
{
    std::vector<TavimoProject> list;
    const FolderKind kinds[] = {FolderKind::library, FolderKind::shared, FolderKind::account, FolderKind::unknown};
    const char* names[] = {"Product demos", "Customer onboarding", "Weekly updates", "Design reviews",
                           "Support answers", "Launch videos", "Archive"};
    for (int i = 0; i < n; ++i) {
        TavimoProject p;
        p.hashedId = QStringLiteral("h%1").arg(i);
        p.name = QString::fromLatin1(names[i % 7]);
        p.kind = kinds[i % 4];
        p.mediaCount = i * 3;
        list.push_back(p);
    }
    return list;
}

// A task that stays pending for longer than a run takes, which holds a caller in its loading
// state. The value after the wait is there only because the task must return a T.
template <typename T> QCoro::Task<T> never()
{
    QTimer timer;
    timer.setSingleShot(true);
    // Started before the await, which waits for a running timer and does not start one.
    timer.start(std::chrono::hours(1));
    co_await timer;
    co_return T{};
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (!shots::takeFolder(argc, argv))
        return 2;
    SettingsManager& settings = SettingsManager::shared();
    // Usage to show on the Storage page: 12.3 GB, 3 GB of it already uploaded.
    StorageManager::shared().setMeasurers([](const QString&) { return StorageManager::Usage{12'340'000'000, 3'000'000'000}; },
                                          [](const QString&) { return std::optional<int64_t>(200'000'000'000); });
    // Comes after setMeasurers(), so the figures are the fixed ones above and not those of the
    // machine's disk.
    StorageManager::shared().refresh(true);

    FixedReplyServer server;
    // No port is given, so the system picks a free one; serverPort() below is meaningful only once
    // this has run.
    server.listen(QHostAddress::LocalHost);
    for (const char* key : {"serviceApiHost", "serviceAppHost"})
        UserDefaults::standard().setString(key, QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
    // Made after the two hosts are stored, so the local server's address is in place however early
    // the client looks for it.
    TavimoAPIClient client;
    client.authTokenProvider = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("token"); };
    InviteTeamManager invites(client, [](TelemetryInviteEvent) {});

    // Owned by the application object, so it outlives both windows and carries its snapshot from
    // one pass to the next.
    auto* account = new SettingsAccount(&app);
    account->oauth = &OAuthManager::shared();
    AccountSnapshot signedIn;
    signedIn.isAuthenticated = true;
    signedIn.contactEmail = QStringLiteral("ada.lovelace@example.com");
    signedIn.contactName = QStringLiteral("Ada King Lovelace");
    signedIn.accountName = QStringLiteral("Analytical Engines Ltd");
    signedIn.accountURL = QStringLiteral("https://engines.tavimo.com");
    AccountUsage usage;
    usage.plan = {QStringLiteral("business"), QStringLiteral("Business Plan"), true};
    usage.canInviteTeammates = true;
    signedIn.accountUsage = usage;
    signedIn.plansURL = QStringLiteral("https://app.tavimo.com/plans");

    int folderMode = 0;  // 0 seven folders, 1 never answers, 2 empty
    SettingsEnvironment env;
    env.account = account;
    env.invites = &invites;
    // Captures folderMode by reference: the mode in force when the picker asks decides the answer,
    // so it is set before expand().
    env.fetchFolders = [&](int) -> QCoro::Task<ServiceResult<std::vector<TavimoProject>>> {
        if (folderMode == 1)
            return never<ServiceResult<std::vector<TavimoProject>>>();
        // The mode goes in as a parameter because a coroutine copies its parameters into its own
        // frame, while captures stay in the lambda object, here a temporary that is gone after
        // this statement.
        return [](int mode) -> QCoro::Task<ServiceResult<std::vector<TavimoProject>>> {
            co_return mode == 2 ? std::vector<TavimoProject>{} : folders(7);
        }(folderMode);
    };
    env.searchFolders = [](QString) -> QCoro::Task<ServiceResult<std::vector<TavimoProject>>> {
        co_return std::vector<TavimoProject>{};
    };
    // Creation is refused whatever the name, which is what the create-error picture needs.
    env.createFolder = [](QString) -> QCoro::Task<ServiceResult<TavimoProject>> { co_return APIError::insufficientPermissions(); };
    // Says yes without trying a grab, so no key combination is taken from the desktop during the
    // run.
    env.canGrabShortcut = [](uint16_t, uint64_t) { return true; };
    env.shortcutGrabFailed = [](ShortcutSlot slot) { return slot == ShortcutSlot::drawing; };
    env.webApplicationHost = [] { return QStringLiteral("app.tavimo.com"); };

    // The whole sequence runs once per scheme with a new window. Settings, account and invites are
    // shared by both passes, so what a step changes for its picture is mostly put back after it.
    for (OrvelScheme scheme : {OrvelScheme::light, OrvelScheme::dark}) {
        OrvelAppearance::shared().setOverride(scheme);
        const QString suffix = scheme == OrvelScheme::light ? QStringLiteral("light") : QStringLiteral("dark");
        // The light pass ends signed in; without this the dark pass would take its signed-out
        // pictures with an account showing.
        account->setSnapshot({});
        invites.reset();
        auto* window = new SettingsWindow(env);
        window->move(40, 40);
        window->show();
        shots::waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 5000);

        int n = 1;
        // Each call uses up a number, so call it once per picture and only when one is taken. With
        // n at 3, "x" in the light pass becomes "03-x-light"; the zero keeps files sorted in
        // shooting order, and n restarts at 1 so both schemes number alike.
        auto name = [&](const QString& what) { return QStringLiteral("%1-%2-%3").arg(n++, 2, 10, QLatin1Char('0')).arg(what, suffix); };
        for (SettingsPage page : SettingsRules::allPages()) {
            window->selectPage(page);
            shoot(name(rawValue(page)), window);
        }
        // Signed in: Preferences grows its "After recording" group.
        account->setSnapshot(signedIn);
        window->selectPage(SettingsPage::preferences);
        shoot(name(QStringLiteral("preferences-signed-in")), window);
        settings.setAutoUploadEnabled(false);
        shoot(name(QStringLiteral("preferences-upload-off")), window);
        // Back on, so the later pictures and the dark pass do not inherit the switched-off state.
        settings.setAutoUploadEnabled(true);

        // Folder popover: more, loading, empty, create error.
        auto* picker = window->findChild<SettingsFolderPicker*>();
        // The page scrolls, so the picker is brought into view before its popover opens from it.
        window->scrollArea()->ensureWidgetVisible(picker);
        // Set explicitly although it starts at 0: the light pass leaves it at 2.
        folderMode = 0;
        picker->expand();
        settle(300);
        shoot(name(QStringLiteral("folders-more")), window, {picker->popover()});
        picker->popover()->hide();
        folderMode = 1;
        picker->expand();
        // No extra settle is needed, as the answer this state waits for does not come.
        shoot(name(QStringLiteral("folders-loading")), window, {picker->popover()});
        picker->popover()->hide();
        folderMode = 2;
        picker->expand();
        picker->searchField()->setText(QStringLiteral("zebra"));
        // setText() emits textChanged but not textEdited, which only typing does; the direct call
        // runs the search whichever of them the picker listens to.
        picker->searchTextChanged(QStringLiteral("zebra"));
        // With the 250 ms in shoot(), the search has 850 ms to come back empty.
        settle(600);
        shoot(name(QStringLiteral("folders-empty")), window, {picker->popover()});
        picker->clearSearch();
        picker->createNewFolder();
        auto* dialog = window->findChild<NewFolderDialog*>();
        // If no dialog is found the picture is skipped and its number is not used, so the
        // following files move down by one.
        if (dialog) {
            // Submitting hides the dialog and the refusal shows it again. Hidden before the window
            // manager has mapped it, it may stay unmapped, and the shot shows the settings window
            // alone: let it reach the screen first, and again with the refusal.
            const auto onScreen = [&] { return dialog->isVisible() && dialog->windowHandle() && dialog->windowHandle()->isExposed(); };
            shots::waitUntil(onScreen, 5000);
            settle(300);
            dialog->nameField()->setText(QStringLiteral("Launch videos"));
            dialog->submit();
            // Being on screen is not enough, since that also holds before submit() hides the
            // dialog. Text other than the opening question shows that the refusal has come back.
            shots::waitUntil([&] {
                return onScreen() && dialog->message() != QStringLiteral("What do you want to call it?");
            }, 5000);
            shoot(name(QStringLiteral("folders-create-error")), window, {dialog});
            dialog->cancel();
        }

        // Tavimo: connecting, signed in with invites, failed, sent.
        window->selectPage(SettingsPage::tavimo);
        // A fresh snapshot and not a changed copy of signedIn, so no name or plan from the
        // signed-in state is left in the picture.
        AccountSnapshot connecting;
        connecting.isAuthenticating = true;
        account->setSnapshot(connecting);
        shoot(name(QStringLiteral("tavimo-connecting")), window);
        AccountSnapshot failedSignIn;
        failedSignIn.authError = QStringLiteral("The browser sign-in was refused. Try again.");
        account->setSnapshot(failedSignIn);
        shoot(name(QStringLiteral("tavimo-sign-in-error")), window);
        account->setSnapshot(signedIn);
        // Mixes comma and semicolon as separators, and the middle entry has no @, which gives the
        // bad chip among the good ones.
        invites.setEmails(QStringLiteral("grace@example.com, alan at example.com; linus@example.org"));
        shoot(name(QStringLiteral("tavimo-invite-chips")), window);
        invites.setEmails(QStringLiteral("grace@example.com, linus@example.org"));
        server.status = 500;
        invites.submit();
        // Waits for the end of the attempt, not for success, because a 500 reply never sets
        // succeeded().
        shots::waitUntil([&] { return !invites.isSubmitting(); }, 5000);
        shoot(name(QStringLiteral("tavimo-invite-failed")), window);
        server.status = 201;
        // The addresses are not entered again: this sends what the failed attempt left in the
        // manager.
        invites.submit();
        shots::waitUntil([&] { return invites.succeeded(); }, 5000);
        shoot(name(QStringLiteral("tavimo-invite-sent")), window);
        invites.reset();

        // Shortcuts: recording, hovered, disabled.
        window->selectPage(SettingsPage::keyboardShortcuts);
        // The cast is unchecked, so this page key must go on returning a ShortcutsPage.
        auto* shortcuts = static_cast<ShortcutsPage*>(window->pageWidget(SettingsPage::keyboardShortcuts));
        shortcuts->row(ShortcutSlot::pause)->beginRecording();
        shoot(name(QStringLiteral("shortcuts-recording")), window);
        shortcuts->stopCapture();
        settings.setDrawingHotkeyEnabled(true);
        ShortcutRow* drawing = shortcuts->row(ShortcutSlot::drawing);
        // Hover is produced by a hand-made event, so the real pointer's place does not matter.
        // sendEvent() delivers at once and takes no ownership, which is why the event can live on
        // the stack.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), drawing->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(drawing, &enter);
        shoot(name(QStringLiteral("shortcuts-hover")), window);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(drawing, &leave);
        settings.setHotkeyEnabled(false);
        shoot(name(QStringLiteral("shortcuts-disabled")), window);
        settings.setHotkeyEnabled(true);

        // Effects with the custom colours open.
        window->selectPage(SettingsPage::cameraAndAppearance);
        settings.setGradientColor1(QColor(220, 60, 90));
        // The colour was set behind the page's back; leaving and returning shows the page anew
        // with it.
        window->selectPage(SettingsPage::general);
        window->selectPage(SettingsPage::cameraAndAppearance);
        shoot(name(QStringLiteral("effects-custom")), window);
        // "Primary" clicked: the program's colour panel beside the window.
        for (QAbstractButton* b : window->pageWidget(SettingsPage::cameraAndAppearance)->findChildren<QAbstractButton*>())
            if (b->accessibleName() == QStringLiteral("Primary") && b->isVisible())
                b->click();
        // One panel serves the whole process, so it is closed after the picture and not left open
        // over the next ones.
        OrvelColorPanel* colours = OrvelColorPanel::shared();
        // topRight() is the frame's last pixel column: a frame at x 40 and 760 wide ends at 799,
        // so the panel starts at 807, seven pixels clear of it.
        colours->move(window->frameGeometry().topRight() + QPoint(8, 0));
        shoot(name(QStringLiteral("effects-colour-panel")), window, {colours});
        colours->close();
        settings.setGradientColor1(SettingsRules::stageColorPresets()[0].primary.toColor());

        // Storage's two menus open: the warning threshold and the folder.
        window->selectPage(SettingsPage::storage);
        QWidget* storagePage = window->pageWidget(SettingsPage::storage);
        if (auto* threshold = storagePage->findChild<OrvelComboBox*>()) {
            threshold->showPopup();
            // openMenu() is asked for after showPopup(), when there is a menu to include in the
            // picture.
            shoot(name(QStringLiteral("storage-threshold-menu")), window, {threshold->openMenu()});
            threshold->hidePopup();
        }
        for (QToolButton* folder : storagePage->findChildren<QToolButton*>())
            if (folder->accessibleName() == QStringLiteral("Save recordings to") && folder->menu()) {
                // popup() returns at once, where exec() would block until the menu closed and the
                // picture could not be taken. The point is the button's lower left corner.
                folder->menu()->popup(folder->mapToGlobal(QPoint(0, folder->height())));
                shoot(name(QStringLiteral("storage-folder-menu")), window, {folder->menu()});
                folder->menu()->close();
            }

        // Storage with usage to reclaim is drawn from the live figures, and its clean-up question
        // on its card; General without updater.
        window->selectPage(SettingsPage::storage);
        for (QAbstractButton* b : window->pageWidget(SettingsPage::storage)->findChildren<QAbstractButton*>())
            if (b->text() == QStringLiteral("Clean up"))
                b->click();
        shoot(name(QStringLiteral("storage-clean-up")), window);
        // Looked up by object name; when no card came up there is nothing to close.
        if (auto* card = window->findChild<QWidget*>(QStringLiteral("cleanUpConfirmation")))
            card->close();
        window->selectPage(SettingsPage::general);
        shoot(name(QStringLiteral("general-without-updater")), window);
        window->close();
        // The window has no parent, so it is freed here, while the environment and invite manager
        // it was given still exist and before the next pass makes its own.
        delete window;
    }
    return 0;
}
