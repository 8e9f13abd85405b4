#pragma once

#include "capture/ScreenShareSelection.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QScreen;

namespace orvel {

class AreaSelectionView;

// The window of an area pick on the screen under the pointer: it covers the whole screen, past
// the window manager, and holds the selection view. It takes the keyboard only while shown.
class AreaSelectionWindow : public QWidget {
    Q_OBJECT
public:
    AreaSelectionWindow(QScreen* screen, uint32_t displayID,
                        std::function<void(std::optional<AreaSelection>)> onComplete);
    ~AreaSelectionWindow() override;

    AreaSelectionView* selectionView() const { return m_view; }
    bool holdsKeyboard() const { return m_holdsKeyboard; }
    // Shows it in front and takes the keyboard; orderOut gives the keyboard back.
    void orderFront();
    void orderOut();

private:
    void takeKeyboard(int attempt);

    AreaSelectionView* m_view;
    bool m_wantsKeyboard = false;
    bool m_holdsKeyboard = false;
};

} // namespace orvel
