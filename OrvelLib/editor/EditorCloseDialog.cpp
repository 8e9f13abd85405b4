#include "editor/EditorCloseDialog.h"

#include "design/RoundedSurface.h"
#include "design/OrvelButton.h"
#include "design/OrvelColors.h"
#include "design/OrvelLabel.h"
#include "design/OrvelShadows.h"
#include "design/OrvelTypography.h"
#include "editor/EditorButtons.h"
#include "editor/RecordingEditorBottomBar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace orvel {

namespace {

constexpr int cardMaxWidth = 480;
constexpr double cardRadius = 16;

} // namespace

EditorCloseDialog::Texts EditorCloseDialog::texts(bool linked)
{
    Texts t;
    t.title = QStringLiteral("Close without applying your edits?");
    t.body = linked ? QStringLiteral("Your share link still plays the original recording. Apply your edits to update what viewers see.")
                    : QStringLiteral("Your recording still plays without your edits. Apply them to update the file on this computer.");
    t.closeButton = QStringLiteral("Close anyway");
    t.cancelButton = QStringLiteral("Keep editing");
    t.applyButton = linked ? QStringLiteral("Apply & update link") : QStringLiteral("Apply edits");
    return t;
}

EditorCloseDialog::EditorCloseDialog(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(texts(false).title);
    // The card paints its own rounded surface; the shadow under it sets it off the dimmed editor.
    m_card = new RoundedSurface([] { return OrvelColors::windowBackground(); }, cardRadius, this);
    auto* column = new QVBoxLayout(m_card);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    const Texts t = texts(false);
    auto* title = new OrvelLabel(t.title, OrvelTypography::editor().headline, [] { return OrvelColors::textPrimary(); });
    title->setWordWrap(true);
    column->addWidget(title);
    m_body = new OrvelLabel(t.body, OrvelTypography::editor().callout, [] { return OrvelColors::textSecondary(); });
    m_body->setWordWrap(true);
    column->addWidget(m_body);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto* closeAnyway = EditorButtons::secondary(t.closeButton, OrvelButtonSize::md);
    auto* keepEditing = EditorButtons::secondary(t.cancelButton, OrvelButtonSize::md);
    // The bar's accent segment, rounded at both ends: white words on the blue capsule, dimming to
    // 0.85 under the pointer or a press as the bar's Apply does.
    m_apply = new AccentSegmentButton;
    m_apply->setText(t.applyButton);
    buttons->addWidget(closeAnyway);
    buttons->addWidget(keepEditing);
    buttons->addWidget(m_apply);
    buttons->addStretch(1);
    column->addLayout(buttons);

    connect(closeAnyway, &QAbstractButton::clicked, this, [this] {
        if (onCloseAnyway)
            onCloseAnyway();
    });
    connect(keepEditing, &QAbstractButton::clicked, this, [this] {
        if (onKeepEditing)
            onKeepEditing();
    });
    connect(m_apply, &QAbstractButton::clicked, this, [this] {
        if (onApply)
            onApply();
    });
}

void EditorCloseDialog::setLinked(bool linked)
{
    m_linked = linked;
    const Texts t = texts(linked);
    m_body->setText(t.body);
    m_apply->setText(t.applyButton);
    m_apply->updateGeometry();
    placeCard();
}

QRect EditorCloseDialog::cardGeometry() const
{
    return m_card->geometry();
}

void EditorCloseDialog::placeCard()
{
    const int width = std::min(cardMaxWidth, std::max(0, this->width() - 40));
    m_card->setFixedWidth(width);
    const int height = m_card->heightForWidth(width) > 0 ? m_card->heightForWidth(width) : m_card->sizeHint().height();
    m_card->setFixedHeight(height);
    // Centred over the whole editor.
    m_card->move((this->width() - width) / 2, (this->height() - height) / 2);
}

void EditorCloseDialog::resizeEvent(QResizeEvent*)
{
    placeCard();
}

void EditorCloseDialog::showEvent(QShowEvent*)
{
    placeCard();
    raise();
    setFocus(Qt::OtherFocusReason);
}

void EditorCloseDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0, 0, 0, int(255 * 0.25)));
    QPainterPath card;
    card.addRoundedRect(QRectF(m_card->geometry()), cardRadius, cardRadius);
    OrvelShadows::paint(p, card, ShadowStyle{QColor(0, 0, 0, int(255 * 0.25)), 24, 0, 8});
}

void EditorCloseDialog::mousePressEvent(QMouseEvent* event)
{
    if (!m_card->geometry().contains(event->position().toPoint()) && onKeepEditing)
        onKeepEditing();
}

void EditorCloseDialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        if (onKeepEditing)
            onKeepEditing();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (onApply)
            onApply();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace orvel
