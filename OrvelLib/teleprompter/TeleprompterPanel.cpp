/*
 * Wraps the teleprompter view in a frameless window that stays on top, and looks after that
 * window's place, dragging and visibility. The frame travels through the settings as text: it is
 * read at construction, checked against the screens, and written back on a move or on hiding.
 * m_restoring marks the panel's own placements, so move events arriving during them are not
 * stored. The close button and the window manager's close both end in closeFromButton(). The
 * window manager hints wait in m_hintsPending until the window is exposed.
 */
#include "teleprompter/TeleprompterPanel.h"

#include "core/SettingsManager.h"
#include "platform/screens/ScreenDisplayID.h"
#include "platform/x11/FloatingWindowState.h"
#include "teleprompter/TeleprompterPanelView.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace orvel {

// A null view or null settings falls back to a fresh view or the shared store. The frame is
// restored last, because centring uses the width set by resize().
TeleprompterPanel::TeleprompterPanel(TeleprompterPanelView* view, SettingsManager* settings)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_settings(settings ? *settings : SettingsManager::shared())
    , m_view(view ? view : new TeleprompterPanelView())
{
    setWindowTitle(QStringLiteral("Teleprompter"));
    setAccessibleName(QStringLiteral("Teleprompter"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setMinimumSize(minimumPanelSize);
    setMaximumSize(maximumPanelSize);
    resize(defaultSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view->setParent(this);
    layout->addWidget(m_view);
    m_view->onClose = [this] { closeFromButton(); };
    // The panel is shown without activation, so the view asks for the keyboard here when typing
    // begins.
    m_view->makeKey = [this] {
        activateWindow();
        raise();
    };
    restoreSavedFrame();
}

QString TeleprompterPanel::frameString(const QRect& frame)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

// Reads back what frameString() writes and also takes decimals: "{{100.4, 50}, {519.6, 420}}"
// gives x 100, y 50, 520 by 420. Text of another form gives none.
std::optional<QRect> TeleprompterPanel::frameFromString(const QString& text)
{
    // A minus sign is accepted for the origin alone, since a screen may lie left of or above the
    // primary one.
    static const QRegularExpression form(
        QStringLiteral(R"(^\s*\{\s*\{\s*(-?[\d.]+)\s*,\s*(-?[\d.]+)\s*\}\s*,\s*\{\s*([\d.]+)\s*,\s*([\d.]+)\s*\}\s*\}\s*$)"));
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok[4];
    const double v[4] = {match.captured(1).toDouble(&ok[0]), match.captured(2).toDouble(&ok[1]),
                         match.captured(3).toDouble(&ok[2]), match.captured(4).toDouble(&ok[3])};
    // The pattern lets "1.2.3" through, so the number conversion has the last word; a zero width
    // or height is refused too.
    if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || v[2] <= 0 || v[3] <= 0)
        return std::nullopt;
    return QRect(qRound(v[0]), qRound(v[1]), qRound(v[2]), qRound(v[3]));
}

// A small overlap is enough: a frame at x 1900 on a work area 1920 wide is kept, with 20 columns
// showing.
std::optional<QRect> TeleprompterPanel::restoredFrame(const QRect& saved, const QList<QRect>& workAreas)
{
    // Applied as saved wherever it touches a screen; one that touches none (a display since
    // disconnected) would leave the panel out of reach, so it gives way to the default place.
    for (const QRect& area : workAreas)
        if (area.intersects(saved))
            return saved;
    return std::nullopt;
}

// The edge test comes first and so wins over header and grip. At 520 by 420, y up to 6 is edge, 7
// to 33 header, 402 to 413 grip and from 414 edge again.
TeleprompterPanel::Region TeleprompterPanel::regionAt(const QPoint& p, const QSize& size)
{
    const int w = size.width(), h = size.height();
    if (p.x() <= resizeEdgeInset || p.x() >= w - resizeEdgeInset || p.y() <= resizeEdgeInset || p.y() >= h - resizeEdgeInset)
        return Region::edge;
    if (p.y() < headerHeight)
        return Region::header;
    if (p.y() >= h - footerDragHeight)
        return Region::grip;
    return Region::content;
}

void TeleprompterPanel::restoreSavedFrame()
{
    QList<QRect> areas;
    for (QScreen* screen : QGuiApplication::screens())
        areas << screen->availableGeometry();
    const auto saved = frameFromString(m_settings.teleprompterWindowFrame());
    // Missing, unreadable and off-screen frames all arrive here as none and take the default place
    // below.
    if (const auto frame = saved ? restoredFrame(*saved, areas) : std::nullopt) {
        m_restoring = true;
        setGeometry(*frame);
        m_restoring = false;
        return;
    }
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        m_restoring = true;
        move(area.center().x() - width() / 2, area.top() + 32);
        m_restoring = false;
    }
}

void TeleprompterPanel::placeOnDisplay(uint32_t displayID)
{
    QScreen* screen = screenForDisplayID(displayID);
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    m_restoring = true;  // not a user's move: nothing is saved
    move(area.center().x() - width() / 2, area.top() + 32);
    m_restoring = false;
}

void TeleprompterPanel::saveFrame()
{
    m_settings.setTeleprompterWindowFrame(frameString(geometry()));
}

void TeleprompterPanel::showPanel()
{
    show();
    raise();
}

void TeleprompterPanel::hidePanel()
{
    // A panel already hidden keeps the frame stored earlier. Resizing from the right or bottom
    // sends no move event, so the new size is stored here or with the next move.
    if (isVisible())
        saveFrame();
    hide();
    m_view->panelDidHide();
}

void TeleprompterPanel::closeFromButton()
{
    m_settings.setTeleprompterEnabled(false);
    hidePanel();
}

void TeleprompterPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // On every desktop and above normal windows: the window manager takes these hints only from a
    // mapped window, so they go once the window is exposed.
    m_hintsPending = true;
    if (QWindow* window = windowHandle()) {
        // Showing can happen many times; taking the filter off first keeps it registered once.
        window->removeEventFilter(this);
        window->installEventFilter(this);
        if (window->isExposed()) {
            m_hintsPending = false;
            FloatingWindowState::apply(uint32_t(winId()), true);
        }
    }
    Q_EMIT shownChanged(true);
}

void TeleprompterPanel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    Q_EMIT shownChanged(false);
}

// Finishes what showEvent() left pending at the first exposure, then passes the event on.
bool TeleprompterPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Expose && m_hintsPending && watched == windowHandle() && windowHandle()->isExposed()) {
        m_hintsPending = false;
        FloatingWindowState::apply(uint32_t(winId()), true);
    }
    return QWidget::eventFilter(watched, event);
}

void TeleprompterPanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !windowHandle()) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint p = event->position().toPoint();
    switch (regionAt(p, size())) {
    case Region::edge: {
        // Near a corner two edges combine: at 520 by 420, a press at (3, 417) resizes left and
        // bottom together.
        Qt::Edges edges;
        if (p.x() <= resizeEdgeInset) edges |= Qt::LeftEdge;
        if (p.x() >= width() - resizeEdgeInset) edges |= Qt::RightEdge;
        if (p.y() <= resizeEdgeInset) edges |= Qt::TopEdge;
        if (p.y() >= height() - resizeEdgeInset) edges |= Qt::BottomEdge;
        windowHandle()->startSystemResize(edges);
        break;
    }
    case Region::header:
    case Region::grip:
        windowHandle()->startSystemMove();
        break;
    case Region::content:
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
}

void TeleprompterPanel::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // Geometry set before the first showing is not the user's choice, so a hidden panel stores
    // nothing here.
    if (isVisible() && !m_restoring)
        saveFrame();
}

void TeleprompterPanel::closeEvent(QCloseEvent* event)
{
    // Closed by the window manager too: only hidden, and the teleprompter is switched off.
    event->ignore();
    closeFromButton();
}

} // namespace orvel
