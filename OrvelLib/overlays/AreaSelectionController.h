#pragma once

#include "capture/ScreenShareSelection.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class QScreen;
class QWidget;

namespace orvel {

class AreaSelectionWindow;

// Lets the user mark a rectangle on one screen: the screen under the pointer gets the selection
// window, every other screen is dimmed. pickArea() resumes with the rectangle or with nothing
// (cancelled, or the screens changed during the pick). Main thread only.
class AreaSelectionController : public QObject {
    Q_OBJECT
public:
    static AreaSelectionController& shared();
    explicit AreaSelectionController(QObject* parent = nullptr);
    ~AreaSelectionController() override;

    // Nothing at once, showing nothing, while another pick is pending.
    QCoro::Task<std::optional<AreaSelection>> pickArea();

    bool isPicking() const { return bool(m_continuation); }
    const std::vector<QPointer<QWidget>>& windows() const { return m_windows; }
    AreaSelectionWindow* selectionWindow() const;

    // Ends the pick with the given value; a second call is ignored.
    void complete(std::optional<AreaSelection> selection);

private:
    void begin(std::function<void(std::optional<AreaSelection>)> continuation);

    std::vector<QPointer<QWidget>> m_windows;
    std::function<void(std::optional<AreaSelection>)> m_continuation;
    std::vector<QMetaObject::Connection> m_screenWatch;
};

} // namespace orvel
