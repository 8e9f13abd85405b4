#pragma once

#include "capture/ScreenShareSelection.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <vector>

class QAbstractButton;
class QGridLayout;
class QScrollArea;

namespace orvel {

class ScreenSourceTile;

// The sheet in which the user chooses what the next recording captures: the entire screen or a
// display, a window, and whether computer audio is recorded. Choosing a tile stores the
// selection, switches the screen on and closes the sheet.
class ScreenSourcePickerView : public QWidget {
    Q_OBJECT
public:
    ScreenSourcePickerView(bool permissionBroken, std::function<void()> onFixPermission, std::function<void()> dismiss,
                           QWidget* parent = nullptr);
    QList<ScreenSourceTile*> tiles() const;
    QAbstractButton* areaRow() const { return m_areaRow; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    // Makes the tiles of the window rows that the scroll view shows and that have none yet.
    void makeVisibleWindowTiles();
    QWidget* makeTile(const QString& title, bool selected, const QImage& thumbnail, const QString& symbol,
                      const QImage& icon, std::function<void()> choose);

    std::function<void()> m_dismiss;
    QString m_shownSignature; // what the grids show now; equal content is not rebuilt
    QGridLayout* m_screens = nullptr;
    struct WindowEntry {
        ShareableWindowInfo window;
        bool selected = false;
        QImage thumbnail;
    };
    std::vector<WindowEntry> m_windowEntries;  // every listed window, in grid order
    std::vector<bool> m_windowRowsMade;        // per row of three: its tiles exist
    QWidget* m_windowsCanvas = nullptr;
    QWidget* m_windowsHeader = nullptr;
    QScrollArea* m_windowsScroll = nullptr;
    // "Select area…": picks an area on screen.
    QAbstractButton* m_areaRow = nullptr;
};

} // namespace orvel
