/*
 * Shows the recording's title as a button and renames it through a popup that commits when it
 * closes. A click fills the field from the title state and opens the popup; every way of closing
 * it ends in its Hide event, where the event filter calls popupClosed() to compare the draft with
 * the title and report a real change. The button never changes the title itself: it hands the name
 * to the callback and redraws when the title state signals a change.
 */
#include "editor/EditorTitlebarTitleButton.h"

#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelTypography.h"
#include "editor/EditorChipState.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>

namespace orvel {

namespace {

constexpr double chevronSide = 9;
constexpr double spacing = 5;

} // namespace

EditorTitlebarTitleButton::EditorTitlebarTitleButton(EditorTitleState* titleState,
                                                     std::function<void(const QString&)> onRename, QWidget* parent)
    : QAbstractButton(parent), m_titleState(titleState), m_onRename(std::move(onRename))
{
    setToolTip(QStringLiteral("Rename recording"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Rename recording"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(m_titleState, &EditorTitleState::titleChanged, this, [this] {
        // The size hint depends on the title's length, so the layout has to ask for it again, not
        // just repaint.
        updateGeometry();
        update();
    });
    connect(this, &QAbstractButton::clicked, this, &EditorTitlebarTitleButton::openRename);

    // The popup window type closes itself on a click outside, which then commits like any other
    // close.
    m_popup = new QFrame(this, Qt::Popup);
    m_popup->setObjectName(QStringLiteral("renamePopup"));
    m_popup->setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(m_popup);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    auto* label = new QLabel(QStringLiteral("Name:"));
    label->setFont(OrvelTypography::editor().callout);
    row->addWidget(label);
    m_field = new QLineEdit;
    m_field->setPlaceholderText(QStringLiteral("Name"));
    m_field->setFixedWidth(260);
    m_field->setFont(OrvelTypography::editor().callout);
    m_field->setAccessibleName(QStringLiteral("Name"));
    row->addWidget(m_field);
    m_field->installEventFilter(this);
    m_popup->installEventFilter(this);
    // Return only closes the popup; the commit comes from the Hide event, so the name is reported
    // once.
    connect(m_field, &QLineEdit::returnPressed, m_popup, &QWidget::close);
}

std::optional<QString> EditorTitlebarTitleButton::committedName(const QString& draft, const QString& currentTitle)
{
    // With the title "Demo", the draft " Demo " trims to the same name and gives none, while "
    // Demo 2 " gives "Demo 2".
    const QString name = draft.trimmed();
    if (name.isEmpty() || name == currentTitle)
        return std::nullopt;
    return name;
}

QFont EditorTitlebarTitleButton::titleFont() const
{
    return OrvelTypography::weighted(OrvelTypography::editor().callout, QFont::DemiBold);
}

QSize EditorTitlebarTitleButton::sizeHint() const
{
    const QFontMetricsF m(titleFont());
    // A title 100 wide asks for 100 + 5 + 9 + 16 = 130. paintEvent() takes off the same 30, so the
    // two sums must change together; rounding up below keeps a fraction from eliding a title that
    // fits.
    const double width = std::min<double>(maxWidth, m.horizontalAdvance(m_titleState->title()) + spacing + chevronSide + 16);
    return {int(std::ceil(width)), 28};
}

QSize EditorTitlebarTitleButton::minimumSizeHint() const
{
    return {80, 28};
}

void EditorTitlebarTitleButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    // A plain button: the title and chevron alone, with no fill behind them, dimmed while pressed.
    if (isDown())
        p.setOpacity(0.7);
    const QFontMetricsF m(titleFont());
    const double textRoom = r.width() - 16 - spacing - chevronSide;
    // Eliding in the middle keeps both the start and the end of a long title readable.
    const QString text = m.elidedText(m_titleState->title(), Qt::ElideMiddle, textRoom);
    const double textWidth = m.horizontalAdvance(text);
    const double contentWidth = textWidth + spacing + chevronSide;
    double x = r.center().x() - contentWidth / 2;
    p.setFont(titleFont());
    p.setPen(OrvelColors::textPrimary());
    p.drawText(QRectF(x, 0, textWidth + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
    x += textWidth + spacing;
    OrvelIcons::paint(p, QStringLiteral("chevron.down"), QRectF(x, r.center().y() - chevronSide / 2, chevronSide, chevronSide),
                      OrvelColors::textSecondary());
}

void EditorTitlebarTitleButton::openRename()
{
    m_field->setText(m_titleState->title());
    m_restoreOnClose = false;
    // The popup needs its final size before its width is used to centre it under the button.
    m_popup->adjustSize();
    const QPoint below = mapToGlobal(QPoint(width() / 2 - m_popup->width() / 2, height() + 4));
    m_popup->move(below);
    m_popup->show();
    m_field->setFocus(Qt::PopupFocusReason);
    m_field->selectAll();
}

bool EditorTitlebarTitleButton::isPresentingRename() const
{
    return m_popup->isVisible();
}

bool EditorTitlebarTitleButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Escape puts the title back and closes: nothing is renamed.
        m_field->setText(m_titleState->title());
        m_popup->close();
        // Handled here, so the key does not reach the field as well.
        return true;
    }
    if (watched == m_popup && event->type() == QEvent::Hide)
        popupClosed();
    return QAbstractButton::eventFilter(watched, event);
}

void EditorTitlebarTitleButton::popupClosed()
{
    if (const auto name = committedName(m_field->text(), m_titleState->title()); name && m_onRename)
        m_onRename(*name);
}

} // namespace orvel
