#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>

namespace orvel {

// The square "All layouts" button of the layout panel: a rounded tile with a grid symbol that
// brightens on hover. It opens the popover of every layout, a popup window that the toolkit
// leaves out of the program's windows for assistive technology: the button presents the open
// popover as its own content, so its layouts can be read and chosen there.
class AllLayoutsButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit AllLayoutsButton(QWidget* parent = nullptr);

    bool isHovering() const { return m_hovering; }
    // The popover this button opened; it counts while it is on screen.
    void setPopover(QWidget* popover) { m_popover = popover; }
    QWidget* openPopover() const { return m_popover && m_popover->isVisible() ? m_popover.data() : nullptr; }

protected:
    void enterEvent(QEnterEvent*) override { animateTo(true); }
    void leaveEvent(QEvent*) override { animateTo(false); }
    void paintEvent(QPaintEvent*) override;

private:
    void animateTo(bool hovering);

    QVariantAnimation m_animation;
    double m_hover = 0;
    bool m_hovering = false;
    QPointer<QWidget> m_popover;
};

} // namespace orvel
