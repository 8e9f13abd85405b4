#pragma once

#include "design/OrvelMotion.h"

#include "core/SettingsPage.h"
#include "settings/SettingsEnvironment.h"

#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>

class QAccessibleInterface;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace orvel {

class SettingsSidebar;
class ShortcutsPage;

// "Tavimo Settings": a painted sidebar of the eight pages beside a scrolling page. Opened by the
// tray program, which keeps it until it reports that it closed (SettingsWindowDidClose); a new
// window starts on General. Pages are built on first view and kept, so what a page holds (an
// open custom-colour row, a folder search) survives switching. Main thread.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(SettingsEnvironment environment, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    SettingsPage currentPage() const { return m_currentPage; }
    // Switches to the page; the page already shown changes nothing and notifies nobody.
    void selectPage(SettingsPage page);
    // The page's content (built on demand), for tests and screenshots.
    QWidget* pageWidget(SettingsPage page);
    SettingsSidebar* sidebar() const { return m_sidebar; }
    QScrollArea* scrollArea() const { return m_scroll; }
    const SettingsEnvironment& environment() const { return m_env; }

Q_SIGNALS:
    void currentPageChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void showCurrentPage();
    void applyScheme();
    QWidget* buildPage(SettingsPage page);
    void stopShortcutCapture();

    SettingsEnvironment m_env;
    SettingsPage m_currentPage = SettingsPage::general;
    SettingsSidebar* m_sidebar;
    QScrollArea* m_scroll;
    QLabel* m_heading;
    QVBoxLayout* m_pages;
    std::map<SettingsPage, QWidget*> m_built;
    bool m_refreshedStorage = false;
};

// The sidebar: one row per page, the selected one filled with the brand blue.
class SettingsSidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 208;
    explicit SettingsSidebar(QWidget* parent = nullptr);
    ~SettingsSidebar() override;
    void setSelected(SettingsPage page);
    SettingsPage selected() const { return m_selected; }
    QRect rowRect(SettingsPage page) const;
    // The page's row as assistive technology sees it (a list item of the sidebar's list).
    QAccessibleInterface* accessibleItem(SettingsPage page);
    QSize sizeHint() const override { return {width, 480}; }

Q_SIGNALS:
    void pageClicked(SettingsPage page);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    std::optional<SettingsPage> pageAt(const QPoint& point) const;
    std::map<SettingsPage, unsigned> m_accessibleItems;  // QAccessible ids
    SettingsPage m_selected = SettingsPage::general;
    std::optional<SettingsPage> m_hovered;
    // Each row's hover, eased with the design system's hover.
    EasedValue& rowHover(SettingsPage page);
    void setHovered(std::optional<SettingsPage> page);
    std::map<SettingsPage, EasedValue> m_rowHover;
    QTimer m_hoverTick;
};

} // namespace orvel
