/*
 * Builds the settings window: a painted sidebar of pages beside a scrolling area that shows one
 * page at a time. A click, an arrow key or a press from assistive technology ends in the sidebar's
 * pageClicked signal; the window's selectPage records the page, and showCurrentPage updates the
 * sidebar, the heading and the visible page. Pages are built on first visit and kept. The
 * sidebar's rows are not widgets, so rowRect gives their place to painting, hit testing and the
 * accessible items alike. Shortcut capture is stopped when its page is left, the window closes or
 * is destroyed.
 */
#include "settings/SettingsWindow.h"

#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelTypography.h"
#include "library/StorageManager.h"
#include "settings/SettingsPages.h"
#include "settings/SettingsRules.h"
#include "settings/ShortcutsPage.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvel {

namespace {
constexpr int sidebarInset = 12;
constexpr int rowHeight = 34;  // 24 tile + 5 above and below
constexpr int rowSpacing = 2;
} // namespace

// MARK: sidebar

namespace {

// One page of the sidebar as assistive technology sees it: a list item named after the page,
// selected when it is the page shown, pressed to show it.
class SidebarPageItem : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    SidebarPageItem(SettingsSidebar* sidebar, SettingsPage page) : m_sidebar(sidebar), m_page(page) {}
    // The guarded pointer turns null when the sidebar is destroyed, so an item that a client still
    // holds reports itself invalid instead of reaching into a dead widget. The methods below test
    // it for the same reason.
    bool isValid() const override { return m_sidebar; }
    // A row has no QObject behind it, so Qt cannot find or free this interface through one;
    // accessibleItem and the sidebar's destructor look after it by id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_sidebar ? m_sidebar->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_sidebar.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? SettingsRules::pageStyle(m_page).title : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!m_sidebar)
            return {};
        // Assistive technology works in screen coordinates, while rowRect is relative to the
        // sidebar; SidebarAccessible::childAt converts the other way.
        const QRect row = m_sidebar->rowRect(m_page);
        return QRect(m_sidebar->mapToGlobal(row.topLeft()), row.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State st;
        st.selectable = true;
        st.focusable = true;
        // The keyboard focus belongs to the sidebar as a whole, and the selected row stands for
        // it.
        st.selected = m_sidebar && m_sidebar->selected() == m_page;
        // Must follow the line above: selected is true only with a live sidebar, which is what
        // allows the pointer to be used here without a test of its own.
        st.focused = st.selected && m_sidebar->hasFocus();
        st.invisible = !m_sidebar || !m_sidebar->isVisible();
        return st;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters because the action interface is the second base: its address differs
        // from that of the object, and a plain this passed as void* would point at the wrong part.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& name) override
    {
        // Takes the same way as a click, so the selection changes only once the window answers the
        // signal. Other action names do nothing.
        if (m_sidebar && name == pressAction())
            Q_EMIT m_sidebar->pageClicked(m_page);
    }

private:
    QPointer<SettingsSidebar> m_sidebar;
    SettingsPage m_page;
};

// The sidebar itself: a list of the pages, in their order.
class SidebarAccessible : public QAccessibleWidget {
public:
    explicit SidebarAccessible(SettingsSidebar* sidebar) : QAccessibleWidget(sidebar, QAccessible::List) {}
    // The cast holds because sidebarAccessibleFactory creates this interface for no other class.
    SettingsSidebar* sidebar() const { return static_cast<SettingsSidebar*>(widget()); }
    int childCount() const override { return int(SettingsRules::allPages().size()); }
    // An index is a position in allPages; one outside it gives null.
    QAccessibleInterface* child(int index) const override
    {
        const std::vector<SettingsPage> pages = SettingsRules::allPages();
        if (index < 0 || index >= int(pages.size()))
            return nullptr;
        return sidebar()->accessibleItem(pages[size_t(index)]);
    }
    // Comparing pointers works because accessibleItem hands out the same interface for a page as
    // long as that one stays registered.
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (int i = 0; i < childCount(); ++i)
            if (this->child(i) == child)
                return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // The point arrives in screen coordinates. One in the margin or in the gap between two
        // rows belongs to no child.
        const QPoint local = sidebar()->mapFromGlobal(QPoint(x, y));
        for (SettingsPage page : SettingsRules::allPages())
            if (sidebar()->rowRect(page).contains(local))
                return sidebar()->accessibleItem(page);
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        // Qt sees focus on the sidebar widget only, so the selected page is named as the focused
        // child.
        return sidebar()->hasFocus() ? sidebar()->accessibleItem(sidebar()->selected()) : nullptr;
    }
};

// Qt offers each installed factory the object's class name and takes null as "not mine". The name
// is compared as text with its namespace, so renaming the class or the namespace needs the same
// change here, or the rows vanish from assistive technology.
QAccessibleInterface* sidebarAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("orvel::SettingsSidebar") && object && object->isWidgetType())
        return new SidebarAccessible(static_cast<SettingsSidebar*>(object));
    return nullptr;
}

} // namespace

QAccessibleInterface* SettingsSidebar::accessibleItem(SettingsPage page)
{
    // Creates an entry with id 0 on the first request for a page, which the test below takes as
    // not registered yet.
    auto& id = m_accessibleItems[page];
    // The second test covers an id whose interface is no longer registered; a new item then
    // replaces it. Registering hands the item to Qt's cache, so it is not deleted directly
    // anywhere.
    if (!id || !QAccessible::accessibleInterface(id))
        id = QAccessible::registerAccessibleInterface(new SidebarPageItem(this, page));
    return QAccessible::accessibleInterface(id);
}

// The items have no QObject whose end would remove them from Qt's cache, so they are taken out
// here, while the sidebar still exists.
SettingsSidebar::~SettingsSidebar()
{
    for (const auto& [page, id] : m_accessibleItems)
        if (id && QAccessible::accessibleInterface(id))
            QAccessible::deleteAccessibleInterface(id);
}

void SettingsSidebar::keyPressEvent(QKeyEvent* event)
{
    // Up and Down (Home and End) move through the pages, as in any list.
    const std::vector<SettingsPage> pages = SettingsRules::allPages();
    const auto at = std::find(pages.begin(), pages.end(), m_selected);
    // If the selection is not in the list, the keys start from the first page.
    const int index = at == pages.end() ? 0 : int(at - pages.begin());
    int next = index;
    switch (event->key()) {
    // The steps stop at the ends instead of wrapping round: Up on the first page leaves next equal
    // to index, and nothing is sent.
    case Qt::Key_Up: next = std::max(0, index - 1); break;
    case Qt::Key_Down: next = std::min(int(pages.size()) - 1, index + 1); break;
    case Qt::Key_Home: next = 0; break;
    case Qt::Key_End: next = int(pages.size()) - 1; break;
    // Keys the list has no use for go to the base class, which passes them on to the parent
    // widget.
    default: QWidget::keyPressEvent(event); return;
    }
    if (next != index)
        Q_EMIT pageClicked(pages[size_t(next)]);
}

void SettingsSidebar::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void SettingsSidebar::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

SettingsSidebar::SettingsSidebar(QWidget* parent) : QWidget(parent)
{
    setFixedWidth(width);
    // Without tracking, move events arrive only while a button is held, and the hover would not
    // follow the pointer.
    setMouseTracking(true);
    // About 60 frames a second, and only while a row's hover is changing.
    m_hoverTick.setInterval(16);
    connect(&m_hoverTick, &QTimer::timeout, this, [this] {
        // The repaint is requested before looking for movement, so the settled values still get a
        // last frame before the timer stops.
        update();
        bool moving = false;
        for (const auto& [_, value] : m_rowHover)
            moving |= value.isMoving();
        if (!moving)
            m_hoverTick.stop();
    });
    // The list's interface comes from the factory, which must be in place before anything asks
    // for this widget's interface: with assistive technology on, setting the name below already
    // does, and the plain widget's interface it would get then (no role, no items) stays cached.
    static const bool installed = [] {
        // The static initialiser runs once however many sidebars are made, so the factory is
        // installed a single time.
        QAccessible::installFactory(sidebarAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setAccessibleName(QStringLiteral("Settings pages"));
    // Focus by Tab and by click, so that the arrow keys reach keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
}

// Shows a page without emitting pageClicked, so the window can call it in answer to that signal
// without a loop.
void SettingsSidebar::setSelected(SettingsPage page)
{
    // Read before the member is overwritten; a repeated call with the same page repaints but
    // announces nothing.
    const bool changed = page != m_selected;
    m_selected = page;
    update();
    // Skipped when no assistive technology is running, which also avoids creating the items for
    // nothing. The events go out after m_selected is set, because the item's state reads it.
    if (changed && QAccessible::isActive()) {
        QAccessibleEvent selection(accessibleItem(page), QAccessible::SelectionAdd);
        QAccessible::updateAccessibility(&selection);
        // The widget's focus stays where it is while the focused row changes, so Qt sends nothing
        // by itself and the move is reported here.
        if (hasFocus()) {
            QAccessibleEvent focus(accessibleItem(page), QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
        }
    }
}

// Each row starts 36 below the one before: page number 2 sits at 12 + 2 * 36 = 84 and ends at 118.
// The enumerators must therefore count from 0 without gaps. Here width is the sidebar's fixed
// width, not a call to QWidget::width().
QRect SettingsSidebar::rowRect(SettingsPage page) const
{
    const int index = int(page);
    return QRect(sidebarInset, sidebarInset + index * (rowHeight + rowSpacing), width - 2 * sidebarInset, rowHeight);
}

// The margins and the 2-pixel gaps between rows belong to no page, so hover and clicks there find
// nothing.
std::optional<SettingsPage> SettingsSidebar::pageAt(const QPoint& point) const
{
    for (SettingsPage page : SettingsRules::allPages())
        if (rowRect(page).contains(point))
            return page;
    return std::nullopt;
}

void SettingsSidebar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), OrvelColors::windowBackground());
    for (SettingsPage page : SettingsRules::allPages()) {
        const SettingsRules::PageStyle style = SettingsRules::pageStyle(page);
        const QRectF row = rowRect(page);
        const bool selected = page == m_selected;
        QPainterPath shape;
        shape.addRoundedRect(row, 8, 8);
        // Selection wins over hover: the pointer on the selected row changes nothing in its fill.
        if (selected)
            p.fillPath(shape, OrvelColors::tavimoBlue());
        else if (const double hover = rowHover(page).value(); hover > 0)
            p.fillPath(shape, OrvelColors::withOpacity(OrvelColors::cardHover(), hover));
        const QRectF tile(row.left() + 8, row.top() + 5, 24, 24);
        QPainterPath tileShape;
        tileShape.addRoundedRect(tile, 6, 6);
        p.fillPath(tileShape, style.iconColor);
        if (style.symbol.isEmpty()) {
            // The letter in the rounded design: the bold outline traced with a round pen, so its
            // corners and stroke ends come out round in any face.
            QPainterPath glyph;
            glyph.addText(0, 0, OrvelTypography::systemFont(13, QFont::Bold), style.title.left(1));
            // Centred by the outline's own bounds rather than by the font's metrics, so the letter
            // sits in the middle of the tile whatever its shape.
            glyph.translate(tile.center() - glyph.boundingRect().center());
            p.fillPath(glyph, Qt::white);
            p.strokePath(glyph, QPen(Qt::white, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        } else {
            // An inset of 6 on each side leaves the symbol 12 of the tile's 24.
            OrvelIcons::paint(p, style.symbol, tile.adjusted(6, 6, -6, -6), Qt::white, style.weight);
        }
        QFont font = OrvelTypography::weighted(OrvelTypography::callout(), selected ? QFont::Medium : QFont::Normal);
        p.setFont(font);
        p.setPen(selected ? QColor(Qt::white) : OrvelColors::textPrimary());
        // Leaves 8 after the tile and 8 before the row's end; a title too long for what remains is
        // cut with an ellipsis.
        const QRectF text(tile.right() + 8, row.top(), row.right() - 8 - tile.right() - 8, row.height());
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(font).elidedText(style.title, Qt::ElideRight, int(text.width())));
    }
}

void SettingsSidebar::mouseMoveEvent(QMouseEvent* event)
{
    setHovered(pageAt(event->position().toPoint()));
}

EasedValue& SettingsSidebar::rowHover(SettingsPage page)
{
    // Makes the value on a row's first use and leaves an existing one untouched, so later calls
    // reach the same animation with its progress.
    return m_rowHover.try_emplace(page, OrvelAnimations::hover()).first->second;
}

void SettingsSidebar::setHovered(std::optional<SettingsPage> page)
{
    // Moves within one row arrive in quick succession and must not start the animation over.
    if (page == m_hovered)
        return;
    // Each row has its own value, so the row being left fades out while the new one fades in.
    if (m_hovered)
        rowHover(*m_hovered).setTarget(0);
    m_hovered = page;
    if (page)
        rowHover(*page).setTarget(1);
    update();
    // The timer stops itself in its own tick once no row is moving, so it has to be started again
    // on each change.
    m_hoverTick.start();
}

void SettingsSidebar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Only reports the click; the highlight moves when the window calls setSelected.
    if (const auto page = pageAt(event->position().toPoint()))
        Q_EMIT pageClicked(*page);
}

void SettingsSidebar::leaveEvent(QEvent*)
{
    // No move event follows once the pointer is outside, so without this the last row would stay
    // lit.
    setHovered(std::nullopt);
}

// MARK: window

SettingsWindow::SettingsWindow(SettingsEnvironment environment, QWidget* parent)
    : QWidget(parent, Qt::Window), m_env(std::move(environment))
{
    setWindowTitle(QStringLiteral("Tavimo Settings"));
    setAttribute(Qt::WA_DeleteOnClose, false);  // the tray program's reference decides its lifetime
    setMinimumSize(680, 480);
    resize(760, 560);
    setAutoFillBackground(true);
    applyScheme();
    connect(&OrvelAppearance::shared(), &OrvelAppearance::schemeChanged, this, &SettingsWindow::applyScheme);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_sidebar = new SettingsSidebar;
    row->addWidget(m_sidebar);
    auto* divider = new QWidget;
    divider->setFixedWidth(1);
    divider->setObjectName(QStringLiteral("sidebarDivider"));
    class Line : public QObject {
    public:
        using QObject::QObject;
        // Draws the line from a filter, which spares the divider a widget class of its own, and
        // reads the colour at each paint so that it follows the scheme. Returning false lets the
        // event go on; a plain QWidget paints nothing over the line.
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() == QEvent::Paint) {
                auto* w = static_cast<QWidget*>(o);
                QPainter(w).fillRect(w->rect(), OrvelColors::dividerSubtle());
            }
            return false;
        }
    };
    // The divider is the filter's parent and frees it.
    divider->installEventFilter(new Line(divider));
    row->addWidget(divider);

    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Gives the content the width of the viewport, which is why the horizontal bar can stay off.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(16);
    m_heading = new QLabel;
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setFont(OrvelTypography::weighted(OrvelTypography::headline(), QFont::Bold));
    column->addWidget(m_heading);
    // Holds the built pages one under another; hidden widgets take no room in a layout, so the
    // visible page alone sets the height.
    m_pages = new QVBoxLayout;
    m_pages->setContentsMargins(0, 0, 0, 0);
    m_pages->setSpacing(0);
    column->addLayout(m_pages);
    // Keeps a page shorter than the window at the top.
    column->addStretch(1);
    // Comes after the content has its layout, as QScrollArea requires for the widget to become
    // visible.
    m_scroll->setWidget(content);
    m_scroll->viewport()->setAutoFillBackground(false);
    content->setStyleSheet(QString());
    row->addWidget(m_scroll, 1);

    connect(m_sidebar, &SettingsSidebar::pageClicked, this, &SettingsWindow::selectPage);
    // Needs the sidebar, the heading, the page layout and the scroll area's widget, so it follows
    // all of them.
    showCurrentPage();

    // Centred on the screen it opens on.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void SettingsWindow::applyScheme()
{
    // Stock controls (menus, fields, sliders) take the scheme's palette; painted ones read the
    // colour tokens when they paint.
    QPalette pal = OrvelAppearance::palette(OrvelAppearance::current());
    pal.setColor(QPalette::Window, OrvelColors::windowBackground());
    pal.setColor(QPalette::Base, OrvelColors::surfaceRaised());
    pal.setColor(QPalette::WindowText, OrvelColors::textPrimary());
    pal.setColor(QPalette::Text, OrvelColors::textPrimary());
    pal.setColor(QPalette::ButtonText, OrvelColors::textPrimary());
    pal.setColor(QPalette::PlaceholderText, OrvelColors::textSecondary());
    pal.setColor(QPalette::Highlight, OrvelColors::tavimoBlue());
    // Child widgets inherit the palette from the window, including pages that are built and added
    // later.
    setPalette(pal);
    update();
}

SettingsWindow::~SettingsWindow()
{
    // Runs before QWidget's destructor deletes the children, so the page in m_built still exists.
    stopShortcutCapture();
}

void SettingsWindow::selectPage(SettingsPage page)
{
    // Choosing the page already shown changes nothing, so the scroll position and a shortcut being
    // typed survive the click.
    if (page == m_currentPage)
        return;
    // A shortcut being typed is given up when its page goes away, so the global shortcuts return.
    if (m_currentPage == SettingsPage::keyboardShortcuts)
        stopShortcutCapture();
    // Set before showCurrentPage, which reads it; the signal comes last so that listeners find the
    // new page in place.
    m_currentPage = page;
    showCurrentPage();
    Q_EMIT currentPageChanged();
}

// Builds a page on its first visit and returns the same widget afterwards, so a page keeps its
// state while others are shown.
QWidget* SettingsWindow::pageWidget(SettingsPage page)
{
    auto it = m_built.find(page);
    if (it != m_built.end())
        return it->second;
    QWidget* widget = buildPage(page);
    widget->setParent(m_scroll->widget());
    // Hidden before it joins the layout, which would otherwise show it as a new child;
    // showCurrentPage decides when it appears.
    widget->hide();
    m_pages->addWidget(widget);
    m_built.emplace(page, widget);
    return widget;
}

// Returns a widget that pageWidget then puts under the scroll area, which takes over its
// ownership. The shortcuts page must remain a ShortcutsPage, as stopShortcutCapture casts to that
// type. The blank widget at the end spares callers a null test.
QWidget* SettingsWindow::buildPage(SettingsPage page)
{
    switch (page) {
    case SettingsPage::general:
        return makeGeneralPage(m_env);
    case SettingsPage::preferences:
        return makePreferencesPage(m_env);
    case SettingsPage::recording:
        return makeCameraPage(m_env);
    case SettingsPage::cameraAndAppearance:
        return makeEffectsPage(m_env);
    case SettingsPage::sharing:
        return makeSharingPage(m_env);
    case SettingsPage::keyboardShortcuts:
        return new ShortcutsPage(m_env);
    case SettingsPage::storage:
        return makeStoragePage(m_env);
    case SettingsPage::tavimo:
        return makeTavimoPage(m_env);
    }
    return new QWidget;
}

void SettingsWindow::showCurrentPage()
{
    m_sidebar->setSelected(m_currentPage);
    // The page also names the window's role, so desktop tools (and tests) can tell which it shows.
    setWindowRole(QStringLiteral("settings-") + rawValue(m_currentPage));
    m_heading->setText(SettingsRules::pageStyle(m_currentPage).title);
    // The page is fetched first and the others are hidden before it is shown, so the layout does
    // not hold two visible pages at once.
    QWidget* current = pageWidget(m_currentPage);
    for (auto& [page, widget] : m_built)
        if (widget != current)
            widget->hide();
    current->show();
    m_scroll->verticalScrollBar();
    // The pages share one scroll area, so a new page would open at the previous one's position;
    // this returns to the top.
    m_scroll->ensureVisible(0, 0);
}

void SettingsWindow::stopShortcutCapture()
{
    // Looks among the built pages instead of calling pageWidget, which would create the shortcuts
    // page just to stop it. If it was never visited there is nothing to stop.
    auto it = m_built.find(SettingsPage::keyboardShortcuts);
    if (it != m_built.end())
        static_cast<ShortcutsPage*>(it->second)->stopCapture();
}

void SettingsWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The window outlives its closing and can be shown many times; only the first show asks for
    // the storage figures here.
    if (!m_refreshedStorage) {
        m_refreshedStorage = true;
        StorageManager::shared().refresh(false);
    }
}

void SettingsWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // The base class lets the event be refused; the window then stays open, and neither the
    // capture nor the listeners are disturbed.
    if (!event->isAccepted())
        return;
    // Stops the capture before the message goes out, so those who hear of the closing find it
    // already ended.
    stopShortcutCapture();
    MessageCenter::defaultCenter().post(SettingsWindowDidClose{});
}

} // namespace orvel
