#pragma once

#include <QWidget>

#include <vector>

class QAbstractButton;

namespace orvel {

class DrawingActionButton;
class SettingsManager;

// The one set of drawing controls: flyouts for the tool, the line thickness and the colour, and
// the clear button, laid out along an axis. A choice sets the setting (written at once, also when
// unchanged) and closes its flyout; every instance follows the settings and the strokes.
class DrawingToolControls : public QWidget {
    Q_OBJECT
public:
    enum Flyout { tool = 0, thickness = 1, color = 2 };

    DrawingToolControls(Qt::Orientation axis, SettingsManager& settingsManager, QWidget* parent = nullptr);
    ~DrawingToolControls() override;

    QAbstractButton* flyoutButton(Flyout flyout) const;
    bool isFlyoutOpen(Flyout flyout) const;
    // The choice buttons of an open flyout, in the order of the cases; empty while it is closed.
    std::vector<QAbstractButton*> choiceButtons(Flyout flyout) const;
    QWidget* flyoutPopover(Flyout flyout) const;
    DrawingActionButton* clearButton() const { return m_clear; }
    // The label symbol of the tool flyout ("pencil" or "paintbrush.pointed.fill").
    QString toolSymbol() const;
    // Where a flyout of that size opens for its button (global coordinates) on that screen's free
    // area, always on the screen. Controls in a column: beside the button, after it or before it
    // when the screen ends first. Controls in a row: under the button, or over it when the screen
    // ends first, kept across `window` (the window holding the row), so no other control of the
    // row is covered.
    static QPoint flyoutPlace(const QRect& button, const QSize& size, const QRect& screen, Qt::Orientation axis,
                              const QRect& window = QRect());

private:
    void refresh();

    SettingsManager& m_settings;
    std::vector<QAbstractButton*> m_flyouts;
    DrawingActionButton* m_clear = nullptr;
};

} // namespace orvel
