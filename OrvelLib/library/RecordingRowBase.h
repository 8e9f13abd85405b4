#pragma once

#include "design/ConfirmationCard.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QGraphicsOpacityEffect;
class QHBoxLayout;
class QLabel;

namespace orvel {

class ActionButton;
class HoverMotion;

// What every row of the recordings list shares: the hover tint with the actions shown only while
// the pointer is over the row, the delete confirmation, and the short "Copied!" state of the copy
// button.
class RecordingRowBase : public QWidget {
    Q_OBJECT
public:
    explicit RecordingRowBase(QWidget* parent = nullptr);

    bool isHovered() const { return m_hovered; }
    bool showsCopiedConfirmation() const { return m_showCopied; }
    ConfirmationCard* deleteConfirmation() const { return m_confirmation; }
    // How strongly the action buttons are drawn (0 away from the row, 1 over it, eased with the
    // hover), and whether they take clicks (only while the row is hovered).
    double actionsOpacity() const;
    bool actionsTakeClicks() const;
    // The row's action button with this help text, if it shows one.
    ActionButton* actionButton(const QString& help) const;

protected:
    // A plain-text title label in the list's font and colour, which may shrink below its text.
    QLabel* makeTitleLabel(const QFont& font, const QColor& color);
    // The name over the subtitle, centred, taking the row's spare width.
    static void addTitleColumn(QHBoxLayout* row, QLabel* name, QLabel* subtitle);
    // The action buttons' area: transparent and not clickable until the pointer is over the row,
    // fading in and out with the row's hover.
    void addActionArea(QHBoxLayout* row);
    void clearActions();
    void addAction(const QString& icon, const QColor& color, const QString& help, std::function<void()> act);
    // Builds the action buttons again; called when the copy confirmation starts and ends.
    virtual void rebuildActions() = 0;
    // Shows "Copied!" for 1.5 s; every copy ends its own confirmation.
    void flashCopied();
    // Asks before deleting; the confirmation's Delete calls onConfirmed (once, while the row lives).
    void askToDelete(const QString& question, const QString& detail, std::function<void()> onConfirmed);

    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void setHovered(bool hovered);

    QWidget* m_actions = nullptr;
    QHBoxLayout* m_actionsLayout = nullptr;
    QGraphicsOpacityEffect* m_actionsFade = nullptr;
    bool m_hovered = false;
    // The tint eases in and out with the design system's hover.
    HoverMotion* m_hoverMotion;
    bool m_showCopied = false;
    QPointer<ConfirmationCard> m_confirmation;
};

}  // namespace orvel
