/*
 * Runs one area pick at a time as a coroutine over a set of full-screen windows. The stored
 * continuation marks a pick as pending: begin() sets it, and complete() takes it out, closes the
 * windows and calls it. A confirmed or cancelled selection, a screen change and the controller's
 * destruction all go through complete(), so the awaiting caller gets one answer.
 */
#include "overlays/AreaSelectionController.h"

#include "overlays/AreaDimmingWindow.h"
#include "overlays/AreaSelectionWindow.h"
#include "platform/AwaitCallback.h"
#include "platform/screens/ScreenDisplayID.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace orvel {

AreaSelectionController& AreaSelectionController::shared()
{
    // Held by a pointer that is not deleted, so the destructor doesn't run for it at exit.
    static AreaSelectionController* instance = new AreaSelectionController();
    return *instance;
}

AreaSelectionController::AreaSelectionController(QObject* parent)
    : QObject(parent)
{
}

AreaSelectionController::~AreaSelectionController()
{
    // Answers a caller still waiting, with nothing.
    complete(std::nullopt);
}

QCoro::Task<std::optional<AreaSelection>> AreaSelectionController::pickArea()
{
    if (m_continuation)
        co_return std::nullopt;
    // The callback checks this pointer before it uses the controller.
    QPointer<AreaSelectionController> self(this);
    AwaitCallback<std::optional<AreaSelection>> picked([self](std::function<void(std::optional<AreaSelection>)> done) {
        if (!self) {
            done(std::nullopt);
            return;
        }
        self->begin(std::move(done));
    });
    std::optional<AreaSelection> selection = co_await picked;
    co_return selection;
}

void AreaSelectionController::begin(std::function<void(std::optional<AreaSelection>)> continuation)
{
    // Stored before anything can fail, since complete() does nothing without it.
    m_continuation = std::move(continuation);

    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* target = nullptr;
    const QPoint pointer = QCursor::pos();
    // The first match wins if screens overlap, as mirrored ones do.
    for (QScreen* s : screens)
        if (s->geometry().contains(pointer)) {
            target = s;
            break;
        }
    if (!target)
        target = QGuiApplication::primaryScreen();
    if (!target && !screens.isEmpty())
        target = screens.front();

    QPointer<AreaSelectionController> self(this);
    AreaSelectionWindow* selection = nullptr;
    for (QScreen* s : screens) {
        if (s == target) {
            uint32_t id = screenDisplayID(s);
            // Falls back to the primary screen's ID when this screen has none.
            if (id == 0)
                id = screenDisplayID(QGuiApplication::primaryScreen());
            selection = new AreaSelectionWindow(s, id, [self](std::optional<AreaSelection> value) {
                if (self)
                    self->complete(std::move(value));
            });
            m_windows.emplace_back(selection);
        } else {
            m_windows.emplace_back(new AreaDimmingWindow(s));
        }
    }
    // Without screens no selection window was made, and nobody could end the pick.
    if (!selection) {
        complete(std::nullopt);
        return;
    }

    // A screen coming, going or changing ends the pick with nothing: its rectangle would no
    // longer say where it is.
    auto screensChanged = [self] {
        if (self)
            self->complete(std::nullopt);
    };
    // The connections are kept so that complete() can cut them; the shared controller outlives a
    // pick and they would pile up.
    m_screenWatch.push_back(connect(qApp, &QGuiApplication::screenAdded, this, screensChanged));
    m_screenWatch.push_back(connect(qApp, &QGuiApplication::screenRemoved, this, screensChanged));
    for (QScreen* s : screens)
        m_screenWatch.push_back(connect(s, &QScreen::geometryChanged, this, screensChanged));

    // The dimming windows come first, so that the selection window is raised last and takes the
    // keyboard.
    for (const QPointer<QWidget>& w : m_windows)
        if (w && w != selection) {
            w->show();
            w->raise();
        }
    selection->orderFront();
}

AreaSelectionWindow* AreaSelectionController::selectionWindow() const
{
    for (const QPointer<QWidget>& w : m_windows)
        if (auto* s = qobject_cast<AreaSelectionWindow*>(w.data()))
            return s;
    return nullptr;
}

void AreaSelectionController::complete(std::optional<AreaSelection> selection)
{
    if (!m_continuation)
        return;
    // Taken out before the windows close, so a nested call finds no pick and returns.
    auto continuation = std::move(m_continuation);
    m_continuation = nullptr;
    for (const QMetaObject::Connection& c : m_screenWatch)
        disconnect(c);
    m_screenWatch.clear();
    for (const QPointer<QWidget>& w : m_windows) {
        if (!w)
            continue;
        if (auto* s = qobject_cast<AreaSelectionWindow*>(w.data()))
            s->orderOut();
        else
            w->hide();
        // Deleted later because this may run inside an event handler of the window or its
        // children.
        w->deleteLater();
    }
    m_windows.clear();
    // Called last: the state is already clear, so the receiver may start another pick.
    continuation(std::move(selection));
}

} // namespace orvel
