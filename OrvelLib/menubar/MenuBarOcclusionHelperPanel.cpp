/*
 * Shows a small notice card with a fade, a time limit and dragging, and reports back through two
 * callbacks. The constructor builds and places everything once; showNotice() then starts the
 * fade-in and the countdown, and the close button, the open button and the timer all end in
 * dismiss(). Both fades share one animation through fadeTo(), so a newer fade replaces the running
 * one. The card's size is fixed while its content column sizes itself, and the event filter
 * recentres the column whenever that size changes.
 */
#include "menubar/MenuBarOcclusionHelperPanel.h"

#include "core/SettingsManager.h"
#include "design/OrvelAppearance.h"
#include "design/OrvelButton.h"
#include "design/OrvelColors.h"
#include "design/OrvelLabel.h"
#include "design/OrvelTypography.h"
#include "design/OrvelWindowBackground.h"
#include "design/SymbolView.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace orvel {

namespace {
QColor secondary() { return OrvelColors::textSecondary(); }
}

MenuBarOcclusionHelperPanel::MenuBarOcclusionHelperPanel(std::function<void()> onOpenTavimo,
                                                         std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      m_onOpenTavimo(std::move(onOpenTavimo)), m_onDismiss(std::move(onDismiss))
{
    setWindowTitle(QStringLiteral("Tavimo is hidden"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    OrvelWindowBackground::apply(this);
    // The card keeps its size whatever its content needs. The content keeps its own natural
    // size and sits centred in the card: when it is taller (the shortcut line shown), what is cut
    // is its padding, equally above and below, and no line is squeezed into another.
    setFixedSize(panelWidth, panelHeight);
    m_column = new QWidget(this);
    m_column->installEventFilter(this);

    auto* v = new QVBoxLayout(m_column);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(8);
    // The column follows its layout's size hint, so showing or hiding the shortcut line resizes
    // it, and that resize triggers the recentring.
    v->setSizeConstraint(QLayout::SetFixedSize);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new SymbolView(QStringLiteral("menubar.arrow.up.rectangle"), 14, secondary, this));
    header->addWidget(new OrvelLabel(QStringLiteral("Tavimo is hidden"), OrvelTypography::headline(),
                                     [] { return OrvelColors::textPrimary(); }, this));
    header->addStretch(1);
    auto* close = new OrvelButton(OrvelButton::Style::plain, QString(), this);
    close->setButtonSize(OrvelButtonSize::sm);
    close->setFixedSize(20, 20);
    close->setSymbol(QStringLiteral("xmark"), 10);
    // A tint is a fixed colour: take the scheme's again when it changes.
    close->setTint(OrvelColors::textSecondary());
    connect(&OrvelAppearance::shared(), &OrvelAppearance::schemeChanged, close,
            [close] { close->setTint(OrvelColors::textSecondary()); });
    close->setAccessibleName(QStringLiteral("Close"));
    connect(close, &QAbstractButton::clicked, this, &MenuBarOcclusionHelperPanel::dismiss);
    header->addWidget(close);
    // The header's widgets were made with the card as parent; joining the column's layout makes
    // them children of m_column, so they move with it.
    v->addLayout(header);

    // Said the Linux way: with no system tray on the desktop the icon has nowhere to appear.
    auto* explanation = new OrvelLabel(
        QStringLiteral("Your desktop has no system tray, so the Tavimo icon has nowhere to appear."),
        OrvelTypography::caption(), secondary, this);
    explanation->setWordWrap(true);
    explanation->setFixedWidth(panelWidth - 32);
    v->addWidget(explanation);

    m_shortcutLine = new QWidget(this);
    auto* line = new QHBoxLayout(m_shortcutLine);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    line->addWidget(new SymbolView(QStringLiteral("keyboard"), 11, secondary, m_shortcutLine));
    m_shortcut = new OrvelLabel(QString(), OrvelTypography::caption(), secondary, m_shortcutLine);
    line->addWidget(m_shortcut);
    line->addStretch(1);
    v->addWidget(m_shortcutLine);

    m_open = new OrvelButton(OrvelButton::Style::tavimoProminent, QStringLiteral("Open Tavimo"), this);
    m_open->setControlSize(OrvelButton::ControlSize::small);
    m_open->setLabelFont(OrvelTypography::weighted(OrvelTypography::caption(), QFont::DemiBold));
    // The callback is copied first, so the call after dismiss() does not read the member.
    // dismiss() only starts the fade: the open callback runs at once, the dismiss callback when
    // the fade ends.
    connect(m_open, &QAbstractButton::clicked, this, [this] {
        QPointer<MenuBarOcclusionHelperPanel> self(this);
        auto open = m_onOpenTavimo;
        dismiss();
        if (open)
            open();
    });
    v->addWidget(m_open, 0, Qt::AlignLeft);

    auto& s = SettingsManager::shared();
    for (auto signal : {&SettingsManager::hotkeyEnabledChanged, &SettingsManager::hotkeyKeyCodeChanged,
                        &SettingsManager::hotkeyModifiersChanged})
        connect(&s, signal, this, &MenuBarOcclusionHelperPanel::refreshShortcut);
    refreshShortcut();

    m_fade = new QVariantAnimation(this);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setWindowOpacity(v.toDouble()); });
    m_autoDismiss.setSingleShot(true);
    m_autoDismiss.setInterval(autoDismissMs);
    connect(&m_autoDismiss, &QTimer::timeout, this, &MenuBarOcclusionHelperPanel::dismiss);

    if (QScreen* primary = QGuiApplication::primaryScreen())
        move(placement(primary->availableGeometry(), size()));
}

// Adds x and width because QRect::right() is one less than that sum. An area at (0, 30), 1920
// wide, and a 260 px card give (1660, 40).
QPoint MenuBarOcclusionHelperPanel::placement(const QRect& area, const QSize& size)
{
    return {area.x() + area.width() - size.width(), area.y() + topGap};
}

void MenuBarOcclusionHelperPanel::refreshShortcut()
{
    const auto& s = SettingsManager::shared();
    m_shortcutLine->setVisible(s.hotkeyEnabled());
    m_shortcut->setText(QStringLiteral("Press ") + SettingsManager::hotkeyDisplayString(s.hotkeyKeyCode(), s.hotkeyModifiers())
                        + QStringLiteral(" to start recording"));
}

// Starts from the current opacity, so a fade that interrupts another continues without a jump. The
// old finished connections must go first: otherwise a fade-in begun during a dismissal would still
// hide the card at its end.
void MenuBarOcclusionHelperPanel::fadeTo(double opacity, int durationMs, std::function<void()> done)
{
    m_fade->stop();
    disconnect(m_fade, &QVariantAnimation::finished, nullptr, nullptr);
    m_fade->setStartValue(windowOpacity());
    m_fade->setEndValue(opacity);
    m_fade->setDuration(durationMs);
    if (done)
        connect(m_fade, &QVariantAnimation::finished, this, std::move(done));
    m_fade->start();
}

// The opacity drops to 0 before show() so the card does not flash up at full strength. Starting a
// running timer restarts it, so a repeated call grants the full 10 s again.
void MenuBarOcclusionHelperPanel::showNotice()
{
    setWindowOpacity(0);
    show();
    raise();
    fadeTo(1.0, 250, {});
    m_autoDismiss.start();
}

// The card stays on screen until the fade ends and is only then hidden and reported. A second call
// during the fade takes another 200 ms from the opacity reached, and the callback still runs once,
// since fadeTo() drops the earlier connection.
void MenuBarOcclusionHelperPanel::dismiss()
{
    m_autoDismiss.stop();
    fadeTo(0.0, 200, [this] {
        hide();
        setWindowOpacity(1.0);
        if (m_onDismiss)
            m_onDismiss();
    });
}

void MenuBarOcclusionHelperPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The inset is half of the 0.5 px pen, so the stroke lies wholly inside the card.
    path.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), cornerRadius, cornerRadius);
    p.setPen(QPen(QColor(255, 255, 255, int(std::lround(0.08 * 255))), 0.5));
    p.drawPath(path);
}

bool MenuBarOcclusionHelperPanel::eventFilter(QObject* watched, QEvent* e)
{
    // A 140 px column in the 120 px card gets y = -10, which cuts 10 px at the top and at the
    // bottom.
    if (watched == m_column && e->type() == QEvent::Resize)
        m_column->move((width() - m_column->width()) / 2, (height() - m_column->height()) / 2);
    return QWidget::eventFilter(watched, e);
}

void MenuBarOcclusionHelperPanel::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // Rounded corners without a compositor: the window's shape is cut.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void MenuBarOcclusionHelperPanel::mousePressEvent(QMouseEvent* e)
{
    // Global coordinates keep the offset valid while the window itself moves. A press at (1700,
    // 60) on a card at (1660, 40) stores (40, 20).
    m_dragOffset = e->globalPosition().toPoint() - pos();
}

void MenuBarOcclusionHelperPanel::mouseMoveEvent(QMouseEvent* e)
{
    if (e->buttons() & Qt::LeftButton)
        move(e->globalPosition().toPoint() - m_dragOffset);
}

} // namespace orvel
