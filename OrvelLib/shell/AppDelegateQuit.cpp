// The one quit decision, restart, and the updater's side of the delegate.

#include "shell/AppDelegate.h"

#include "core/BundleInfo.h"
#include "core/SettingsManager.h"
#include "core/UpdateChannel.h"
#include "editor/EditorChipState.h"
#include "editor/RecordingEditorPanel.h"
#include "editor/RecordingEditorState.h"
#include "platform/Logger.h"
#include "platform/UserDefaults.h"
#include "recording/RecordingManager.h"
#include "shell/CheckForUpdatesViewModel.h"
#include "shell/UpdateInstallCoordinator.h"
#include "platform/notifications/DesktopNotifications.h"
#include "telemetry/ProductionLog.h"
#include "upload/UploadManager.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QPushButton>
#include <QTimer>
#include <QProcess>
#include <QSet>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace orvel {

namespace {

// An editor whose close question is on screen: closing it again would withdraw the question.
bool isAskingToClose(const QWidget* w)
{
    const auto* editor = qobject_cast<const RecordingEditorPanel*>(w);
    return editor && editor->chipState() && editor->chipState()->closeConfirmationRequested();
}

// An editor whose close question was answered with "Apply edits": its apply is under way or done.
const RecordingEditorState* applyingEditor(const QWidget* w)
{
    const auto* editor = qobject_cast<const RecordingEditorPanel*>(w);
    const RecordingEditorState* state = editor ? editor->state() : nullptr;
    return state && state->isApplyingEdits() ? state : nullptr;
}

} // namespace

// A quit held by windows that stayed on screen to ask (an editor with edits not applied). Once
// each has closed, or has taken its edit to apply, the quit goes on (and waits for the apply);
// when one is still open after its question went away without an apply, the user chose to stay,
// and when its apply failed the window says so: the quit is dropped either way. Windows of any
// other kind cannot say that they stayed, so the quit does not wait for them (the user quits again).
class QuitAnswerWait : public QObject {
public:
    QuitAnswerWait(const QList<QPointer<QWidget>>& windows, std::function<void()> resume,
                   std::function<void(const QString& why)> drop, QObject* parent)
        : QObject(parent), m_windows(windows), m_resume(std::move(resume)), m_drop(std::move(drop))
    {
        for (const QPointer<QWidget>& w : m_windows) {
            auto* editor = qobject_cast<RecordingEditorPanel*>(w.data());
            if (!editor || !editor->chipState()) {
                QTimer::singleShot(0, this, [this] { end(Outcome::stayed); });
                return;
            }
            editor->installEventFilter(this);
            connect(editor, &QObject::destroyed, this, [this] { settleLater(); });
            connect(editor->chipState(), &EditorChipState::closeConfirmationRequestedChanged, this,
                    [this](bool stillAsking) {
                        if (!stillAsking)
                            settleLater();
                    });
            // An apply chosen in the question is looked at again as the editor hears back from it.
            if (RecordingEditorState* state = editor->state())
                connect(state, &RecordingEditorState::changed, this, [this] { settleLater(); });
        }
        // A question answered before the wait began sends nothing more: looked at once now.
        settleLater();
    }

    bool hasEnded() const { return m_ended; }
    // Whether one of the windows still shows its question; a quit that finds none is over.
    bool isAsking() const
    {
        for (const QPointer<QWidget>& w : m_windows)
            if (w && w->isVisible() && isAskingToClose(w))
                return true;
        return false;
    }
    // Given up without going on: a newer quit takes its place.
    void abandon()
    {
        if (m_ended)
            return;
        m_ended = true;
        deleteLater();
    }
    void raiseWindows() const
    {
        for (const QPointer<QWidget>& w : m_windows)
            if (w && w->isVisible()) {
                w->raise();
                w->activateWindow();
            }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide)
            settleLater();
        return QObject::eventFilter(watched, event);
    }

private:
    enum class Outcome { waiting, goOn, stayed, applyFailed };

    // Looked at once the answer has run its course (Close anyway withdraws the question, then
    // closes the window, in one go).
    void settleLater()
    {
        if (m_ended)
            return;
        QTimer::singleShot(0, this, [this] { settle(); });
    }
    // What one window's answer means for the quit.
    static Outcome answerOf(const QWidget* w)
    {
        if (!w || !w->isVisible())
            return Outcome::goOn;  // closed
        if (isAskingToClose(w))
            return Outcome::waiting;
        if (const RecordingEditorState* state = applyingEditor(w)) {
            // "Apply edits": the edit is being handed over, taken (the quit waits for it to be
            // in), or refused (the window says so).
            if (state->hostAnswer() == RecordingEditorState::HostAnswer::none)
                return Outcome::waiting;
            return state->applyingPhase() == RecordingEditorState::ApplyingPhase::failed ? Outcome::applyFailed
                                                                                         : Outcome::goOn;
        }
        return Outcome::stayed;  // "Keep editing"
    }
    void settle()
    {
        Outcome worst = Outcome::goOn;
        for (const QPointer<QWidget>& w : m_windows) {
            const Outcome o = answerOf(w.data());
            if (o == Outcome::waiting)
                return;
            if (o != Outcome::goOn)
                worst = o;
        }
        end(worst);
    }
    void end(Outcome outcome)
    {
        if (m_ended)
            return;
        m_ended = true;
        deleteLater();
        if (outcome == Outcome::goOn)
            m_resume();
        else
            m_drop(outcome == Outcome::applyFailed ? QStringLiteral("an edit chosen to apply could not be applied")
                                                   : QStringLiteral("a window stayed open after its question"));
    }

    QList<QPointer<QWidget>> m_windows;
    std::function<void()> m_resume;
    std::function<void(const QString&)> m_drop;
    bool m_ended = false;
};

TerminationDecision::Reply AppDelegate::requestTermination(QuitSource source)
{
    RecordingManager& manager = RecordingManager::shared();
    TerminationDecision::State state;
    state.updaterQuitWhileBusy = UpdateInstallCoordinator::shared().isUpdaterQuit(source == QuitSource::updater);
    state.isRecording = manager.isRecording();
    state.isRecordingStarting = manager.isRecordingStarting() || manager.isStartPending();
    state.isTerminationStopInFlight = m_isTerminationStopInFlight;
    const TerminationDecision decision = TerminationDecision::decide(state);

    if (decision.reArmInstall) {
        if (auto& pending = UpdateInstallCoordinator::shared().pendingInstall())
            pending->requested = false;
        UserDefaults::standard().remove("updateRelaunchPanelVisible");
        ProductionLog::shared().log(QStringLiteral("Update"),
                                    QStringLiteral("install quit cancelled \u2014 app became busy; retrying when idle"));
        return decision.reply;
    }
    if (decision.cancelPendingStart)
        manager.cancelPendingStart();
    if (decision.reply == TerminationDecision::Reply::now) {
        finishEditsThenTerminate(source);
        return decision.reply;
    }
    if (decision.startTerminationStop) {
        m_isTerminationStopInFlight = true;
        // The recording is finished whole (or given up after the stop limit) before the quit.
        QPointer<AppDelegate> self(this);
        QCoro::connect(manager.stopForTermination(), this, [self, source](bool) {
            if (self)
                self->finishEditsThenTerminate(source);
        });
    }
    return decision.reply;
}

void AppDelegate::terminateNow(QuitSource source)
{
    if (source == QuitSource::updater && m_updater && m_updater->isInstallRequested())
        m_updater->installStagedAndRelaunch();
    Q_EMIT terminationApproved();
    // A signal's quit cannot wait for a window's question (the session is ending); the others let
    // an editor with unapplied edits ask first, and the quit goes on once it has closed.
    if (source == QuitSource::signal) {
        QCoreApplication::exit(0);
        return;
    }
    // A quit already waiting for an answer does not ask again: a second close would withdraw the
    // question. The windows asking come forward instead. One whose question has gone meanwhile
    // holds nothing: this quit starts afresh.
    if (m_quitWaiter && !m_quitWaiter->hasEnded()) {
        if (m_quitWaiter->isAsking()) {
            m_quitWaiter->raiseWindows();
            return;
        }
        m_quitWaiter->abandon();
    }
    QList<QPointer<QWidget>> asking;
    if (closeWindowsForQuit(&asking)) {
        // Every window is closed now, so the toolkit's own close-all finds nothing to stop at; and
        // unlike a bare exit it ends only a running main loop, never one that has not started.
        QCoreApplication::quit();
        return;
    }
    ProductionLog::shared().log(QStringLiteral("App"), QStringLiteral("quit waits for a window's answer"));
    waitForWindowsAnswer(source, asking);
}

void AppDelegate::waitForWindowsAnswer(QuitSource source, const QList<QPointer<QWidget>>& asking)
{
    QPointer<AppDelegate> self(this);
    auto* wait = new QuitAnswerWait(
        asking,
        // Closed, or its edit taken to apply: the quit goes on from the start, so an edit the answer
        // began applying is waited for.
        [self, source] {
            if (self)
                self->requestTermination(source);
        },
        [](const QString& why) {
            ProductionLog::shared().log(QStringLiteral("App"), QStringLiteral("quit cancelled \u2014 ") + why);
        },
        this);
    m_quitWaiter = wait;
    // The question that holds the quit is in front, also one that was asked before it.
    wait->raiseWindows();
}

bool AppDelegate::closeWindowsForQuit(QList<QPointer<QWidget>>* asking)
{
    // Not the toolkit's own close-all: it stops at the first window that declines its close, and
    // the teleprompter declines (it hides itself instead), so the windows after it, in an order
    // that changes from run to run, stayed open and the quit with them.
    const auto shown = [] {
        QList<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // The tray icon is a window of its own; it goes with the program, not before it, so
            // that a quit held by a question keeps it.
            if (!w->isVisible() || w->windowType() == Qt::Desktop || w->testAttribute(Qt::WA_DontShowOnScreen)
                || w->inherits("QSystemTrayIconSys"))
                continue;
            windows << w;
        }
        return windows;
    };
    // A window's close may bring another back (the editor returns the panel it hid): a few rounds.
    // A window that stayed on screen to ask is asked once: a second close withdraws its question
    // (as the editor's does), and the quit would then wait for an answer nobody can give. One
    // already asking when the quit comes (its own close asked) is not closed at all, for the same
    // reason: its question is the one that holds the quit.
    QSet<QWidget*> declined;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && isAskingToClose(w))
            declined.insert(w);
    for (int round = 0; round < 3; ++round) {
        QList<QPointer<QWidget>> windows = shown();
        windows.removeIf([&](const QPointer<QWidget>& w) { return declined.contains(w.data()); });
        if (windows.isEmpty())
            break;
        bool anyClosed = false;
        for (const QPointer<QWidget>& w : windows) {
            if (w && w->isVisible() && !declined.contains(w.data()))
                w->close();
            if (w && w->isVisible())
                declined.insert(w.data());
            else
                anyClosed = true;
        }
        if (!anyClosed)
            break;
    }
    const QList<QPointer<QWidget>> left = shown();
    if (asking)
        *asking = left;
    return left.isEmpty();
}

namespace {

// An apply or a restore still writing a recording: a quit waits for it.
bool editsUnderWay(const UploadManager& uploads)
{
    return !uploads.unappliedEdits().empty() || uploads.bakesRunning() > 0 || RecordingManager::restoresRunning() > 0;
}

// Only a restore of the unedited recording is under way.
bool onlyRestoring(const UploadManager& uploads)
{
    return uploads.unappliedEdits().empty() && uploads.bakesRunning() == 0 && RecordingManager::restoresRunning() > 0;
}

// What the notice of a quit waiting for an edit says about its progress.
QString editQuitText(const UploadManager& uploads)
{
    if (onlyRestoring(uploads))
        return QStringLiteral("Tavimo will quit as soon as the original recording is restored.");
    QString text = QStringLiteral("Tavimo will quit as soon as your edit is saved.");
    const std::vector<UploadTask> edits = uploads.unappliedEdits();
    const std::optional<UploadTask>& current = uploads.currentUpload();
    for (const UploadTask& task : edits) {
        if (current && current->id == task.id && std::isfinite(task.progress) && task.progress > 0) {
            text = QStringLiteral("Tavimo will quit as soon as your edit is saved (%1% done).")
                       .arg(int(std::clamp(task.progress, 0.0, 1.0) * 100));
            break;
        }
    }
    return text;
}

QString editQuitInformation(const QString& status, bool restoring = false)
{
    if (restoring)
        return status + QStringLiteral(" If you quit now, the recording is not restored and stays as it was.");
    return status + QStringLiteral(" If you quit now, the edit is not applied and the recording stays as it was.");
}

} // namespace

QMessageBox* AppDelegate::makeEditQuitNotice(const QString& status, bool restoring)
{
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Finishing Your Edit"),
                                QStringLiteral("Finishing your edit\u2026"), QMessageBox::NoButton);
    box->setObjectName(QStringLiteral("editQuitNotice"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(editQuitInformation(status, restoring));
    box->addButton(QStringLiteral("Quit Anyway"), QMessageBox::DestructiveRole);
    QPushButton* stay = box->addButton(QStringLiteral("Don\u2019t Quit"), QMessageBox::RejectRole);
    box->setDefaultButton(stay);
    box->setEscapeButton(stay);
    // A message box sizes itself to its text, narrower than its own title: a row of room below
    // its grid keeps the title and the lines whole.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(400, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    return box;
}

void AppDelegate::finishEditsThenTerminate(QuitSource source)
{
    UploadManager& uploads = UploadManager::shared();
    for (const UploadTask& task : uploads.unappliedEdits())
        m_quitAwaitedEdits.insert(task.id);
    if (!editsUnderWay(uploads)) {
        closeEditQuitNotice();
        terminateAfterEdits(source);
        return;
    }
    // A signal's quit cannot wait for an answer (the session is ending).
    if (source == QuitSource::signal) {
        abandonEditsThenTerminate(source);
        return;
    }
    if (m_editQuitNotice) {
        m_editQuitNotice->show();
        m_editQuitNotice->raise();
        m_editQuitNotice->activateWindow();
        return;
    }
    ProductionLog::shared().log(QStringLiteral("App"), onlyRestoring(uploads)
                                                           ? QStringLiteral("quit waits for a restore of the original recording")
                                                           : QStringLiteral("quit waits for an edit being applied"));
    QMessageBox* box = makeEditQuitNotice(editQuitText(uploads), onlyRestoring(uploads));
    QAbstractButton* quitAnyway = box->buttons().value(0);
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QMessageBox::DestructiveRole)
            quitAnyway = b;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    m_editQuitNotice = box;
    QPointer<AppDelegate> self(this);
    // A QMessageBox closes itself on any of its buttons: the one pressed says what follows.
    connect(box, &QMessageBox::buttonClicked, this, [self, quitAnyway, source](QAbstractButton* pressed) {
        if (!self)
            return;
        self->closeEditQuitNotice(false);  // the box closes itself after this
        if (pressed == quitAnyway)
            self->abandonEditsThenTerminate(source);
        else
            self->m_quitAwaitedEdits.clear();
    });
    const auto check = [self, source] {
        if (!self || !self->m_editQuitNotice)
            return;
        UploadManager& queue = UploadManager::shared();
        for (const UploadTask& task : queue.unappliedEdits())
            self->m_quitAwaitedEdits.insert(task.id);
        if (!editsUnderWay(queue)) {
            // The edit is in: the quit goes on. One that failed keeps the program open.
            self->closeEditQuitNotice();
            self->terminateAfterEdits(source);
            return;
        }
        if (auto* notice = qobject_cast<QMessageBox*>(self->m_editQuitNotice.data()))
            notice->setInformativeText(editQuitInformation(editQuitText(queue), onlyRestoring(queue)));
    };
    m_editQuitWatch.push_back(connect(&uploads, &UploadManager::uploadQueueChanged, this, check));
    m_editQuitWatch.push_back(connect(&uploads, &UploadManager::bakesRunningChanged, this, check));
    m_editQuitWatch.push_back(
        connect(&RecordingManager::shared(), &RecordingManager::restoresRunningChanged, this, check));
    box->show();
    box->raise();
    box->activateWindow();
}

void AppDelegate::terminateAfterEdits(QuitSource source)
{
    const QSet<QUuid> awaited = std::exchange(m_quitAwaitedEdits, {});
    const UploadManager& uploads = UploadManager::shared();
    QStringList failed;
    for (const QUuid& id : awaited)
        if (const std::optional<std::size_t> at = uploads.taskIndex(id)) {
            const UploadTask& task = uploads.uploadQueue()[*at];
            if (task.state.kind == UploadState::Kind::failed)
                failed << QFileInfo(task.recordingURL).fileName();
        }
    if (!failed.isEmpty() && source != QuitSource::signal) {
        // The user chose to apply before quitting: the failure is shown (its notice, the editor's
        // own overlay), and the program stays to be tried again or quit again.
        failed.sort();
        ProductionLog::shared().log(QStringLiteral("App"),
                                    QStringLiteral("quit cancelled \u2014 the edit of %1 could not be applied; Tavimo stays open")
                                        .arg(failed.join(QStringLiteral(", "))));
        return;
    }
    terminateNow(source);
}

void AppDelegate::closeEditQuitNotice(bool closeWindow)
{
    for (const QMetaObject::Connection& c : m_editQuitWatch)
        disconnect(c);
    m_editQuitWatch.clear();
    QWidget* notice = m_editQuitNotice.data();
    m_editQuitNotice = nullptr;
    if (notice && closeWindow)
        notice->close();
}

void AppDelegate::abandonEditsThenTerminate(QuitSource source)
{
    if (m_abandoningEdits)
        return;
    m_abandoningEdits = true;
    m_quitAwaitedEdits.clear();
    UploadManager& uploads = UploadManager::shared();
    const int count = int(uploads.unappliedEdits().size());
    // A restore still checking its copy is dropped, not waited for: that check plays the whole
    // recording through, which can take longer than anyone waits for a quit.
    const QStringList restores = RecordingManager::dropRestores();
    if (count > 0 || restores.isEmpty())
        ProductionLog::shared().log(QStringLiteral("App"),
                                    QStringLiteral("quit drops %1 edit(s) not yet applied; the recordings stay as they were").arg(count));
    for (const QString& name : restores)
        ProductionLog::shared().log(QStringLiteral("App"),
                                    QStringLiteral("quit drops the restore of %1; the edited recording stays as it was").arg(name));
    uploads.cancelUnappliedEdits();
    if (count > 0)
        postEditsNotAppliedNotice(count);
    if (!restores.isEmpty())
        postRestoresDroppedNotice(restores);
    // The cancelled bake and restore tidy their files away and the notices reach the notification
    // server before the program goes; none may hold the quit for long.
    auto noticesDue = std::make_shared<int>(int(count > 0) + int(!restores.isEmpty()));
    auto done = std::make_shared<bool>(false);
    auto watches = std::make_shared<std::vector<QMetaObject::Connection>>();
    QPointer<AppDelegate> self(this);
    const auto finish = [self, source, done, watches] {
        if (!self || *done)
            return;
        *done = true;
        for (const QMetaObject::Connection& c : *watches)
            QObject::disconnect(c);
        self->m_abandoningEdits = false;
        self->terminateNow(source);
    };
    const auto check = [noticesDue, finish] {
        if (*noticesDue <= 0 && UploadManager::shared().bakesRunning() == 0 && RecordingManager::restoresRunning() == 0)
            finish();
    };
    watches->push_back(connect(&DesktopNotifications::shared(), &DesktopNotifications::posted, this,
                               [noticesDue, check](const QString& identifier, uint) {
                                   if (identifier == QLatin1String("edit-not-applied-at-quit")
                                       || identifier == QLatin1String("restore-dropped-at-quit")) {
                                       --*noticesDue;
                                       check();
                                   }
                               }));
    watches->push_back(connect(&uploads, &UploadManager::bakesRunningChanged, this, check));
    watches->push_back(connect(&RecordingManager::shared(), &RecordingManager::restoresRunningChanged, this, check));
    QTimer::singleShot(std::chrono::seconds(5), this, finish);
    check();
}

void AppDelegate::restartApp()
{
    m_relaunchOnExit = true;
    requestTermination(QuitSource::restart);
}

bool AppDelegate::relaunchProgram(const QString& program)
{
    // The program is started directly, never through a shell: its path is only a path. A
    // detached grandchild waits half a second first, so this copy has exited (and the desktop has
    // let go of its tray icon) before the new one starts.
    const QByteArray path = QFile::encodeName(program);
    char* const argv[] = {const_cast<char*>(path.constData()), nullptr};
    // The new copy starts after this one is gone, so a program that cannot start is told now.
    if (::access(path.constData(), X_OK) != 0)
        return false;
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // Only async-signal-safe calls from here: the parent has threads.
        setsid();
        const pid_t grandchild = fork();
        if (grandchild != 0)
            _exit(grandchild < 0 ? 1 : 0);
#ifdef SYS_close_range
        if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
#endif
            for (int fd = 3; fd < 4096; ++fd)
                close(fd);
        timespec delay{0, 500'000'000};
        while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
        }
        execv(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// MARK: updates

void AppDelegate::startUpdater(const QString& reason)
{
    if (!m_updater)
        return;
    makeLogger(QStringLiteral("Update")).info(QStringLiteral("starting the updater (%1)").arg(reason));
    m_updater->startUpdater();
    QPointer<AppDelegate> self(this);
    UpdateInstallCoordinator::shared().start(m_updater.get(), [self] {
        return self ? self->currentUpdateActivity() : UpdateInstallPolicy::Activity{};
    });
}

AppDelegate::UpdateAnswers::UpdateAnswers(UpdateInstallCoordinator& coordinator, std::function<bool()> panelVisible)
    : m_coordinator(coordinator)
    , m_panelVisible(std::move(panelVisible))
{ }

std::optional<UpdateError> AppDelegate::UpdateAnswers::mayPerformCheck(UpdateCheckKind kind)
{
    if (kind != UpdateCheckKind::scheduled)
        return std::nullopt;
    if (m_coordinator.isIdle())
        return std::nullopt;
    m_coordinator.backgroundCheckDeferred = true;
    return UpdateError{QStringLiteral("com.tavimo.orvel.updates"), 1, QStringLiteral("Update check deferred \u2014 app busy")};
}

std::set<QString> AppDelegate::channelsFor(const std::optional<QString>& preferred, const QString& version)
{
    QString channel = preferred.value_or(QString());
    if (channel != QLatin1String("stable") && channel != QLatin1String("beta") && channel != QLatin1String("dev"))
        channel = rawValue(defaultChannel(version));
    if (channel == QLatin1String("beta"))
        return {QStringLiteral("beta")};
    if (channel == QLatin1String("dev"))
        return {QStringLiteral("beta"), QStringLiteral("dev")};
    return {};
}

std::set<QString> AppDelegate::UpdateAnswers::allowedChannels()
{
    return channelsFor(UserDefaults::standard().stringValue("preferredUpdateChannel"), BundleInfo::shortVersion());
}

bool AppDelegate::UpdateAnswers::willInstallUpdateOnQuit(const AppcastItem& item, std::function<void()> installNow)
{
    m_coordinator.deferInstall(item.version, item.isCritical, std::move(installNow));
    return true;
}

void AppDelegate::UpdateAnswers::updaterWillRelaunch()
{
    UserDefaults::standard().setBool("updateRelaunchPanelVisible", m_panelVisible && m_panelVisible());
}

void AppDelegate::UpdateAnswers::updateCycleDidFinish(const std::optional<UpdateError>& error)
{
    if (m_viewModel)
        m_viewModel->updateCycleDidFinish(error);
}

bool AppDelegate::UpdateAnswers::shouldShowScheduledUpdateNow(const AppcastItem&)
{
    return m_coordinator.isIdle();
}

void AppDelegate::UpdateAnswers::willHandleShowingUpdate(bool handleShowing, const AppcastItem&)
{
    if (!handleShowing)
        m_coordinator.alertDeferred = true;
}

void AppDelegate::UpdateAnswers::didReceiveUserAttention(const AppcastItem&)
{
    m_coordinator.alertDeferred = false;
}

void AppDelegate::UpdateAnswers::updateSessionWillFinish()
{
    m_coordinator.alertDeferred = false;
}

} // namespace orvel
