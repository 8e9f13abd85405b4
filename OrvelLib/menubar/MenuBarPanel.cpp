#include "menubar/MenuBarPanel.h"

#include "core/SettingsManager.h"
#include "design/OrvelButton.h"
#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelWindowBackground.h"
#include "menubar/MenuBarContentView.h"
#include "overlays/DrawingOverlayWindow.h"
#include "platform/x11/FloatingWindowState.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace orvel {

namespace {

// The close button: a small grey disc with a cross, like a title bar's.
class CloseButton : public OrvelButton {
public:
    explicit CloseButton(QWidget* parent) : OrvelButton(Style::icon, QString(), parent)
    {
        // A 24 px target round an 18 px disc: the disc alone is too small to hit comfortably.
        setFixedSize(hitSize, hitSize);
        setAccessibleName(QStringLiteral("Close"));
    }
    static constexpr int hitSize = 24;
    static constexpr int discSize = 18;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF disc(QRectF(rect()).center() - QPointF(discSize / 2.0, discSize / 2.0), QSizeF(discSize, discSize));
        // An opaque disc: the button floats over the camera preview, whose picture would show
        // through a translucent one and take the cross with it.
        const QColor window = OrvelColors::windowBackground();
        const QColor ink = OrvelColors::textPrimary();
        const double tint = isHovered() ? 0.28 : 0.16;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(float(ink.redF() * tint + window.redF() * (1 - tint)),
                                    float(ink.greenF() * tint + window.greenF() * (1 - tint)),
                                    float(ink.blueF() * tint + window.blueF() * (1 - tint))));
        p.drawEllipse(disc);
        OrvelIcons::paint(p, QStringLiteral("xmark"), QRectF(disc.center() - QPointF(4.5, 4.5), QSizeF(9, 9)), ink);
    }
};

// The top strip the panel is dragged by; it lets its parent handle the mouse.
class DragStrip : public QWidget {
public:
    explicit DragStrip(QWidget* parent) : QWidget(parent) { setCursor(Qt::OpenHandCursor); }
};

} // namespace

// The window asks for its shadow: a compositing window manager draws it around the cut shape.
MenuBarPanel::MenuBarPanel(MenuBarPanelActions actions, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_actions(std::move(actions))
{
    // Its drawing row must stay reachable while the drawing overlay takes the pointer.
    setProperty(DrawingOverlayWindow::aboveDrawingProperty, true);
    setWindowTitle(QStringLiteral("Tavimo"));
    setAccessibleName(QStringLiteral("Tavimo"));
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    OrvelWindowBackground::apply(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_content = new MenuBarContentView(m_actions, this);
    layout->addWidget(m_content);
    connect(m_content, &MenuBarContentView::contentSizeChanged, this, &MenuBarPanel::contentSizeDidChange);

    m_dragStrip = new DragStrip(this);
    m_dragStrip->installEventFilter(this);
    m_close = new CloseButton(this);
    connect(m_close, &QAbstractButton::clicked, this, &MenuBarPanel::closeClicked);

    m_moveSaveDebounce.setSingleShot(true);
    m_moveSaveDebounce.setInterval(moveSaveDelayMs);
    connect(&m_moveSaveDebounce, &QTimer::timeout, this, &MenuBarPanel::saveDraggedPosition);
    resize(340, 480);
}

void MenuBarPanel::setActions(MenuBarPanelActions actions)
{
    m_actions = actions;
    m_content->setActions(std::move(actions));
}

std::vector<MenuBarPanelPlacement::ScreenInfo> MenuBarPanel::screenInfos()
{
    std::vector<MenuBarPanelPlacement::ScreenInfo> out;
    QScreen* primary = QGuiApplication::primaryScreen();
    for (QScreen* s : QGuiApplication::screens())
        out.push_back({QRectF(s->availableGeometry()), s == primary});
    return out;
}

void MenuBarPanel::sizeToFitContent()
{
    const QSize fitting = m_content->sizeHint();
    if (fitting.width() <= 0 || fitting.height() <= 0)
        return;
    setGeometry(QRect(pos(), fitting)); // top-left stays
}

void MenuBarPanel::contentSizeDidChange()
{
    const QSize fitting = m_content->sizeHint();
    if (fitting.width() <= 0 || fitting.height() <= 0)
        return;
    // The top edge stays and the panel grows or shrinks downwards. Only when that would push
    // its bottom below the screen, where its lowest controls could not be reached, is it
    // lifted, by no more than it takes to bring the bottom back (never above the screen's top).
    // The layout may already have grown the window downwards: the bottom is checked all the same.
    QPoint topLeft = pos();
    if (QScreen* screen = QGuiApplication::screenAt(geometry().center()); screen && isVisible()) {
        const QRect frame = screen->availableGeometry();
        const int overhang = topLeft.y() + fitting.height() - (frame.y() + frame.height());
        if (overhang > 0)
            topLeft.setY(std::max(frame.y(), topLeft.y() - overhang));
    }
    if (QRect(topLeft, fitting) == geometry())
        return;
    setGeometry(QRect(topLeft, fitting));
    if (m_placedAt)
        m_placedAt = topLeft;
}

QPointF MenuBarPanel::besideTrayIcon(const QRect& icon, const QRectF& frame, const QSizeF& size)
{
    QPointF candidate(QRectF(icon).center().x() - size.width() / 2, icon.bottom() + 1 + 6);
    if (candidate.y() + size.height() > frame.bottom())
        candidate.setY(icon.top() - 6 - size.height());
    // Kept as far in from the side edges as a panel opened without an icon.
    const double inset = std::min(MenuBarPanelPlacement::edgeInset, std::max(0.0, (frame.width() - size.width()) / 2));
    return MenuBarPanelPlacement::clamp(candidate, frame.adjusted(inset, 0, -inset, 0), size);
}

bool MenuBarPanel::placeForShow(const std::optional<QRect>& trayIcon)
{
    sizeToFitContent();
    const auto screens = screenInfos();
    const auto remembered = SettingsManager::shared().menuBarPanelTopLeft();
    std::optional<QPointF> origin;
    const bool rememberedOnScreen = remembered
        && std::any_of(screens.begin(), screens.end(),
                       [&](const auto& s) { return MenuBarPanelPlacement::containsInclusive(s.visibleFrame, *remembered); });
    if (trayIcon && !rememberedOnScreen && trayIcon->isValid()) {
        for (const auto& s : screens)
            if (s.visibleFrame.intersects(QRectF(*trayIcon)) || s.visibleFrame.contains(trayIcon->center())) {
                origin = besideTrayIcon(*trayIcon, s.visibleFrame, QSizeF(size()));
                break;
            }
    }
    if (!origin)
        origin = MenuBarPanelPlacement::origin(remembered, screens, QSizeF(size()));
    if (!origin)
        return false;
    move(origin->toPoint());
    m_placedAt = origin->toPoint();
    m_shownFor.start();
    m_hasBeenPositioned = true;
    return true;
}

void MenuBarPanel::showPanel(const std::optional<QRect>& trayIcon)
{
    if (!isVisible())
        placeForShow(trayIcon);
    show();
    raise();
    activateWindow();
}

void MenuBarPanel::hidePanel()
{
    hide();
}

void MenuBarPanel::toggle(const std::optional<QRect>& trayIcon)
{
    if (isVisible())
        hidePanel();
    else
        showPanel(trayIcon);
}

void MenuBarPanel::closeClicked()
{
    if (m_actions.hidePanel) {
        m_actions.hidePanel(true);
        return;
    }
    hidePanel();
    SettingsManager::shared().setMenuBarPanelTopLeft(std::nullopt);
}

void MenuBarPanel::showEvent(QShowEvent* e)
{
    // Ordered in without the show sequence: still place it once.
    if (!m_hasBeenPositioned)
        placeForShow();
    QWidget::showEvent(e);
    applyX11WindowState();
    Q_EMIT visibilityChanged(true);
}

void MenuBarPanel::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    Q_EMIT visibilityChanged(false);
}

void MenuBarPanel::moveEvent(QMoveEvent* e)
{
    QWidget::moveEvent(e);
    // Some window managers place a just-mapped frameless window themselves (at the screen's
    // corner) after the program positioned it: put it back once, shortly after the show.
    if (m_placedAt && !m_dragging && !m_userMoveInProgress) {
        if (e->spontaneous() && pos() != *m_placedAt && m_shownFor.isValid() && m_shownFor.elapsed() < 3000) {
            const QPoint back = *m_placedAt;
            m_placedAt.reset();
            QTimer::singleShot(0, this, [this, back] { move(back); });
        } else if (!e->spontaneous()) {
            m_placedAt = pos();  // the program's own move
        }
    }
    // Only the user's drags are remembered; moves made by the program are not.
    if (m_userMoveInProgress)
        m_moveSaveDebounce.start();
}

void MenuBarPanel::saveDraggedPosition()
{
    m_userMoveInProgress = m_dragging;
    const QPointF topLeft = MenuBarPanelPlacement::clampToNearestScreen(QPointF(pos()), screenInfos(), QSizeF(size()));
    SettingsManager::shared().setMenuBarPanelTopLeft(topLeft);
}

bool MenuBarPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_dragStrip)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton)
            break;
        m_dragging = true;
        m_userMoveInProgress = true;
        m_placedAt.reset();
        m_dragOffset = me->globalPosition().toPoint() - pos();
        m_dragStrip->setCursor(Qt::ClosedHandCursor);
        return true;
    }
    case QEvent::MouseMove:
        if (m_dragging && !(static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton)) {
            // The release went elsewhere (a popup closing took it): the drag is over.
            m_dragging = false;
            m_dragStrip->setCursor(Qt::OpenHandCursor);
            if (!m_moveSaveDebounce.isActive())
                m_userMoveInProgress = false;
            return true;
        }
        if (m_dragging) {
            move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - m_dragOffset);
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (m_dragging) {
            m_dragging = false;
            m_dragStrip->setCursor(Qt::OpenHandCursor);
            // The save runs 0.3 s after the last move; a drag without moves saves nothing.
            if (!m_moveSaveDebounce.isActive())
                m_userMoveInProgress = false;
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void MenuBarPanel::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    m_dragStrip->setGeometry(0, 0, width(), dragStripHeight);
    m_dragStrip->raise();
    // The disc keeps its place; the larger target grows round it.
    const int grow = (CloseButton::hitSize - 16) / 2;
    m_close->move(int(closeButtonInset) - grow, int(closeButtonInset) - grow);
    m_close->raise();
    applyShapeMask();
}

void MenuBarPanel::applyShapeMask()
{
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void MenuBarPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A hairline just inside the cut corners keeps the edge crisp against any desktop.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
    p.setPen(QPen(OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.14), 1));
    p.drawPath(path);
}

void MenuBarPanel::applyX11WindowState()
{
    // Every desktop, no taskbar or pager entry; the window's own flags keep it on top.
    FloatingWindowState::apply(uint32_t(winId()), false);
}

} // namespace orvel
