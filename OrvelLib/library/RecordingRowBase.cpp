/*
 * Gives list rows their hover look, an area of action buttons, a timed copy state and a delete
 * question. One hover value drives both the tint and the fade of the buttons, and paintEvent
 * passes it on to the fade. A derived row calls addActionArea once while it builds its layout, and
 * only then clearActions, addAction and actionButton, which use that area unchecked. It fills the
 * area in rebuildActions, which flashCopied calls at the start and the end of the copy state.
 */
#include "library/RecordingRowBase.h"

#include "design/OrvelMotion.h"
#include "library/ActionButton.h"
#include "library/RecordingsListStyle.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace orvel {

QLabel* RecordingRowBase::makeTitleLabel(const QFont& font, const QColor& color)
{
    auto* label = new QLabel(this);
    // Plain text keeps a name that contains markup from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    // QColor::name() gives #rrggbb, so an alpha in the colour does not reach the label.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

void RecordingRowBase::addTitleColumn(QHBoxLayout* row, QLabel* name, QLabel* subtitle)
{
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->setContentsMargins(0, 0, 0, 0);
    titles->addStretch();
    titles->addWidget(name);
    titles->addWidget(subtitle);
    titles->addStretch();
    row->addLayout(titles, 1);
    row->addSpacing(12);
}

void RecordingRowBase::addActionArea(QHBoxLayout* row)
{
    m_actions = new QWidget(this);
    m_actionsLayout = new QHBoxLayout(m_actions);
    m_actionsLayout->setContentsMargins(0, 0, 0, 0);
    m_actionsLayout->setSpacing(2);
    // Faded with the row's hover, and out of the pointer's reach while the row is not hovered.
    m_actionsFade = new QGraphicsOpacityEffect(m_actions);
    m_actionsFade->setOpacity(m_hoverMotion->value());
    m_actions->setGraphicsEffect(m_actionsFade);
    // Qt applies this attribute to the child widgets too, so one flag on the area covers the
    // buttons inside it.
    m_actions->setAttribute(Qt::WA_TransparentForMouseEvents, !m_hovered);
    row->addWidget(m_actions);
}

void RecordingRowBase::clearActions()
{
    // takeAt hands the layout item over to the caller, and deleting an item does not delete its
    // widget, so both are deleted here. The widgets go at once, so actionButton cannot find an old
    // button after a rebuild.
    while (QLayoutItem* item = m_actionsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

void RecordingRowBase::addAction(const QString& icon, const QColor& color, const QString& help,
                                 std::function<void()> act)
{
    auto* b = new ActionButton(icon, color, help, m_actions);
    connect(b, &QAbstractButton::clicked, this, [act = std::move(act)] { act(); });
    m_actionsLayout->addWidget(b);
}

double RecordingRowBase::actionsOpacity() const
{
    return m_actionsFade ? m_actionsFade->opacity() : 0.0;
}

bool RecordingRowBase::actionsTakeClicks() const
{
    return m_actions && !m_actions->testAttribute(Qt::WA_TransparentForMouseEvents);
}

ActionButton* RecordingRowBase::actionButton(const QString& help) const
{
    for (auto* b : m_actions->findChildren<ActionButton*>()) {
        if (b->help() == help)
            return b;
    }
    return nullptr;
}

void RecordingRowBase::flashCopied()
{
    m_showCopied = true;
    rebuildActions();
    // With the row as its context the timer does nothing once the row is destroyed.
    QTimer::singleShot(1500, this, [this] {
        m_showCopied = false;
        rebuildActions();
    });
}

void RecordingRowBase::askToDelete(const QString& question, const QString& detail, std::function<void()> onConfirmed)
{
    // The QPointer clears itself when the card is destroyed, so a second request is ignored only
    // while the first card still exists.
    if (m_confirmation)
        return;
    // In the window, Cancel the default: Return and Escape keep the recording.
    QPointer<RecordingRowBase> self(this);
    m_confirmation = ConfirmationCard::ask(window(), question, detail,
                                           {{QStringLiteral("Cancel"), ConfirmationCard::Role::cancel, {}},
                                            {QStringLiteral("Delete"), ConfirmationCard::Role::destructive, [self, onConfirmed] {
                                                 // The card is asked for on the window and may
                                                 // outlive the row, so the row is checked before the
                                                 // callback, which may use it.
                                                 if (self && onConfirmed)
                                                     onConfirmed();
                                             }}});
}

RecordingRowBase::RecordingRowBase(QWidget* parent) : QWidget(parent), m_hoverMotion(new HoverMotion(this)) {}

void RecordingRowBase::setHovered(bool hovered)
{
    // Clicks are switched on or off at once further down, while the drawn strength eases towards
    // the new state.
    m_hoverMotion->setHovered(hovered);
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    if (m_actions)
        m_actions->setAttribute(Qt::WA_TransparentForMouseEvents, !hovered);
    update();
}

void RecordingRowBase::enterEvent(QEnterEvent* e)
{
    setHovered(true);
    QWidget::enterEvent(e);
}

void RecordingRowBase::leaveEvent(QEvent* e)
{
    setHovered(false);
    QWidget::leaveEvent(e);
}

void RecordingRowBase::paintEvent(QPaintEvent*)
{
    const double hover = m_hoverMotion->value();
    // The row repaints on every frame of its hover: the actions follow the same value.
    if (m_actionsFade && m_actionsFade->opacity() != hover)
        m_actionsFade->setOpacity(hover);
    // Tested after the fade has been updated, so the last frame of leaving still brings the
    // actions down to 0.
    if (hover <= 0)
        return;
    QPainter p(this);
    QColor tint = RecordingsListStyle::textPrimary();
    tint.setAlphaF(0.06 * hover);
    p.fillRect(rect(), tint);
}

}  // namespace orvel
