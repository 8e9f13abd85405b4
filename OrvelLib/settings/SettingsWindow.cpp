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

#include <QCloseEvent>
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

SettingsSidebar::SettingsSidebar(QWidget* parent) : QWidget(parent)
{
    setFixedWidth(width);
    setMouseTracking(true);
    setAccessibleName(QStringLiteral("Settings pages"));
}

void SettingsSidebar::setSelected(SettingsPage page)
{
    m_selected = page;
    update();
}

QRect SettingsSidebar::rowRect(SettingsPage page) const
{
    const int index = int(page);
    return QRect(sidebarInset, sidebarInset + index * (rowHeight + rowSpacing), width - 2 * sidebarInset, rowHeight);
}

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
        if (selected)
            p.fillPath(shape, OrvelColors::tavimoBlue());
        else if (m_hovered == page)
            p.fillPath(shape, OrvelColors::cardHover());
        const QRectF tile(row.left() + 8, row.top() + 5, 24, 24);
        QPainterPath tileShape;
        tileShape.addRoundedRect(tile, 6, 6);
        p.fillPath(tileShape, style.iconColor);
        if (selected) {
            // A tile of the selection's own blue keeps an edge so it does not melt into the row.
            p.setPen(QPen(QColor(255, 255, 255, 150), 1));
            p.drawPath(tileShape);
        }
        if (style.symbol.isEmpty()) {
            QFont letter = OrvelTypography::systemFont(13, QFont::Bold);
            p.setFont(letter);
            p.setPen(Qt::white);
            p.drawText(tile, Qt::AlignCenter, style.title.left(1));
        } else {
            OrvelIcons::paint(p, style.symbol, tile.adjusted(6, 6, -6, -6), Qt::white);
        }
        QFont font = OrvelTypography::weighted(OrvelTypography::callout(), selected ? QFont::Medium : QFont::Normal);
        p.setFont(font);
        p.setPen(selected ? QColor(Qt::white) : OrvelColors::textPrimary());
        const QRectF text(tile.right() + 8, row.top(), row.right() - 8 - tile.right() - 8, row.height());
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(font).elidedText(style.title, Qt::ElideRight, int(text.width())));
    }
}

void SettingsSidebar::mouseMoveEvent(QMouseEvent* event)
{
    const auto page = pageAt(event->position().toPoint());
    if (page != m_hovered) {
        m_hovered = page;
        setCursor(page ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

void SettingsSidebar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (const auto page = pageAt(event->position().toPoint()))
        Q_EMIT pageClicked(*page);
}

void SettingsSidebar::leaveEvent(QEvent*)
{
    m_hovered.reset();
    update();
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
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() == QEvent::Paint) {
                auto* w = static_cast<QWidget*>(o);
                QPainter(w).fillRect(w->rect(), OrvelColors::dividerSubtle());
            }
            return false;
        }
    };
    divider->installEventFilter(new Line(divider));
    row->addWidget(divider);

    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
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
    m_pages = new QVBoxLayout;
    m_pages->setContentsMargins(0, 0, 0, 0);
    m_pages->setSpacing(0);
    column->addLayout(m_pages);
    column->addStretch(1);
    m_scroll->setWidget(content);
    m_scroll->viewport()->setAutoFillBackground(false);
    content->setStyleSheet(QString());
    row->addWidget(m_scroll, 1);

    connect(m_sidebar, &SettingsSidebar::pageClicked, this, &SettingsWindow::selectPage);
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
    setPalette(pal);
    update();
}

SettingsWindow::~SettingsWindow()
{
    stopShortcutCapture();
}

void SettingsWindow::selectPage(SettingsPage page)
{
    if (page == m_currentPage)
        return;
    // A shortcut being typed is given up when its page goes away, so the global shortcuts return.
    if (m_currentPage == SettingsPage::keyboardShortcuts)
        stopShortcutCapture();
    m_currentPage = page;
    showCurrentPage();
    Q_EMIT currentPageChanged();
}

QWidget* SettingsWindow::pageWidget(SettingsPage page)
{
    auto it = m_built.find(page);
    if (it != m_built.end())
        return it->second;
    QWidget* widget = buildPage(page);
    widget->setParent(m_scroll->widget());
    widget->hide();
    m_pages->addWidget(widget);
    m_built.emplace(page, widget);
    return widget;
}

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
    QWidget* current = pageWidget(m_currentPage);
    for (auto& [page, widget] : m_built)
        if (widget != current)
            widget->hide();
    current->show();
    m_scroll->verticalScrollBar();
    m_scroll->ensureVisible(0, 0);
}

void SettingsWindow::stopShortcutCapture()
{
    auto it = m_built.find(SettingsPage::keyboardShortcuts);
    if (it != m_built.end())
        static_cast<ShortcutsPage*>(it->second)->stopCapture();
}

void SettingsWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_refreshedStorage) {
        m_refreshedStorage = true;
        StorageManager::shared().refresh(false);
    }
}

void SettingsWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (!event->isAccepted())
        return;
    stopShortcutCapture();
    MessageCenter::defaultCenter().post(SettingsWindowDidClose{});
}

} // namespace orvel
