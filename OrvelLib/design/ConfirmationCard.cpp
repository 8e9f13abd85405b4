#include "design/ConfirmationCard.h"

#include "design/OrvelAppearance.h"
#include "design/OrvelButton.h"
#include "design/OrvelColors.h"
#include "design/OrvelLabel.h"
#include "design/OrvelShadows.h"
#include "design/OrvelTokens.h"
#include "design/OrvelTypography.h"
#include "design/ReadableInk.h"
#include "design/RoundedSurface.h"

#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

namespace orvel {

namespace {
constexpr double cardRadius = 16;
constexpr int cardPadding = 20;
constexpr int cardMinWidth = 280;
constexpr int cardMaxWidth = 440;
constexpr int windowMargin = 16;
constexpr double dimLight = 0.25;
constexpr double dimDark = 0.55;
} // namespace

ConfirmationCard* ConfirmationCard::ask(QWidget* window, const QString& question, const QString& detail,
                                        std::vector<Button> buttons)
{
    auto* card = new ConfirmationCard(window, question, detail, std::move(buttons));
    card->show();
    return card;
}

ConfirmationCard::ConfirmationCard(QWidget* window, const QString& question, const QString& detail,
                                   std::vector<Button> buttons)
    : QWidget(window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(question);
    auto* card = new RoundedSurface([] { return OrvelColors::windowBackground(); }, cardRadius, this);
    card->setBorder([] { return OrvelColors::cardBorder(); });
    m_card = card;
    auto* column = new QVBoxLayout(m_card);
    column->setContentsMargins(cardPadding, cardPadding, cardPadding, cardPadding);
    column->setSpacing(8);
    m_question = new OrvelLabel(question, OrvelTypography::headline(), [] { return OrvelColors::textPrimary(); });
    m_question->setWordWrap(true);
    column->addWidget(m_question);
    m_detail = new OrvelLabel(detail, OrvelTypography::callout(), [] { return OrvelColors::textSecondary(); });
    m_detail->setWordWrap(true);
    m_detail->setVisible(!detail.isEmpty());
    column->addWidget(m_detail);
    column->addSpacing(8);

    // A destructive question defaults to Cancel; any other to its first confirming button (a
    // second choice, as "Copy without edits" beside "Apply & copy", is a plain one).
    const bool destructive = std::any_of(buttons.begin(), buttons.end(), [](const Button& b) { return b.role == Role::destructive; });
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    for (Button& b : buttons) {
        const bool isDefault = !m_default && (destructive ? b.role == Role::cancel : b.role == Role::confirm);
        OrvelButton* button = nullptr;
        if (isDefault) {
            button = new OrvelButton(OrvelButton::Style::tavimoProminent, b.text);
        } else if (b.role == Role::destructive) {
            button = new OrvelButton(OrvelButton::Style::pill, b.text);
            button->setFill(OrvelColors::surfaceInactive());
            // Its red reads on the grey at rest and under the hover and press highlights, which
            // lighten the grey in dark.
            const QColor rest = ReadableInk::over(OrvelColors::surfaceInactive(), OrvelColors::windowBackground(),
                                                  OrvelColors::surfaceInactive().alphaF());
            const QColor pressed = ReadableInk::over(OrvelColors::textPrimary(), rest, OrvelHighlight::pressed);
            button->setTint(ReadableInk::on(pressed, ReadableInk::on(rest, OrvelColors::error())));
            button->setLabelFont(OrvelTypography::textFont(13, QFont::Medium, OrvelTypography::installedFonts()));
        } else {
            button = new OrvelButton(OrvelButton::Style::tavimoBordered, b.text);
        }
        button->setAccessibleName(b.text);
        button->setFocusPolicy(Qt::TabFocus);
        // One order for every question, whatever order its asker lists the choices in: Cancel
        // leads (just after the stretch), the choices that act follow it to the right.
        if (b.role == Role::cancel && !m_cancel)
            row->insertWidget(1, button);
        else
            row->addWidget(button);
        m_buttons << button;
        m_actions.push_back(std::move(b.action));
        if (isDefault)
            m_default = button;
        if (b.role == Role::cancel)
            m_cancel = button;
        connect(button, &QAbstractButton::clicked, this, [this, button] { answer(button); });
    }
    column->addLayout(row);
    // Tab walks the buttons as they are shown, left to right.
    for (int i = 2; i < row->count(); ++i)
        QWidget::setTabOrder(row->itemAt(i - 1)->widget(), row->itemAt(i)->widget());

    window->installEventFilter(this);
    setGeometry(window->rect());
}

QString ConfirmationCard::text() const
{
    return m_question->text();
}

QString ConfirmationCard::informativeText() const
{
    return m_detail->text();
}

QRect ConfirmationCard::cardGeometry() const
{
    return m_card->geometry();
}

void ConfirmationCard::answer(QAbstractButton* button)
{
    if (m_answered)
        return;
    m_answered = true;
    const qsizetype i = m_buttons.indexOf(button);
    // Closed first: the action may close the window beneath or ask again.
    hide();
    std::function<void()> action = i >= 0 ? m_actions[size_t(i)] : std::function<void()>();
    Q_EMIT finished();
    if (action)
        action();
    deleteLater();
}

void ConfirmationCard::placeCard()
{
    // As wide as the longer of the question and the button row, and as the detail's longest word
    // (a file name breaks nowhere), within the window.
    const QFontMetrics questionMetrics(m_question->font());
    int wanted = questionMetrics.horizontalAdvance(m_question->text()) + 2 * cardPadding + 2;
    const QFontMetrics detailMetrics(m_detail->font());
    int longestWord = 0;
    for (const QString& word : m_detail->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        longestWord = std::max(longestWord, detailMetrics.horizontalAdvance(word) + 2 * cardPadding + 2);
    wanted = std::max(wanted, longestWord);
    int buttons = 0;
    for (QAbstractButton* b : m_buttons)
        buttons += b->sizeHint().width() + 8;
    wanted = std::max({wanted, buttons + 2 * cardPadding, cardMinWidth});
    // A word that breaks nowhere may widen the card past its usual limit, within the window.
    const int limit = std::max(cardMaxWidth, longestWord);
    const int room = std::max(0, this->width() - 2 * windowMargin);
    int width = std::clamp(wanted, 0, std::min(limit, room));
    const auto heightAt = [this](int w) {
        return m_card->layout()->hasHeightForWidth() ? m_card->layout()->totalHeightForWidth(w) : m_card->sizeHint().height();
    };
    int height = heightAt(width);
    // Too tall for the window: wider, in steps, so the detail takes fewer lines and all of it shows.
    while (height > this->height() - 2 * windowMargin && width < room) {
        width = std::min(room, width + 40);
        height = heightAt(width);
    }
    m_card->setFixedWidth(width);
    m_card->setFixedHeight(height);
    m_card->move((this->width() - width) / 2, std::max(windowMargin, (this->height() - height) / 2));
}

bool ConfirmationCard::event(QEvent* event)
{
    // While the question is up its keys are its own: the window's shortcuts (Escape, Return,
    // Space...) must not act on what lies beneath.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!(key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

bool ConfirmationCard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        placeCard();
    }
    return QWidget::eventFilter(watched, event);
}

void ConfirmationCard::showEvent(QShowEvent*)
{
    setGeometry(parentWidget()->rect());
    placeCard();
    raise();
    setFocus(Qt::OtherFocusReason);
}

void ConfirmationCard::closeEvent(QCloseEvent* event)
{
    // Closed from outside (its question is gone): no answer.
    if (!m_answered) {
        m_answered = true;
        Q_EMIT finished();
    }
    event->accept();
}

void ConfirmationCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Black barely darkens a dark window: there the dim is deeper, so the rows behind plainly
    // step back from the card.
    const bool dark = OrvelAppearance::current() == OrvelScheme::dark;
    p.fillRect(rect(), QColor(0, 0, 0, int(255 * (dark ? dimDark : dimLight))));
    QPainterPath card;
    card.addRoundedRect(QRectF(m_card->geometry()), cardRadius, cardRadius);
    OrvelShadows::paint(p, card, ShadowStyle{QColor(0, 0, 0, int(255 * 0.25)), 24, 0, 8});
}

void ConfirmationCard::mousePressEvent(QMouseEvent* event)
{
    if (!m_card->geometry().contains(event->position().toPoint()))
        answer(m_cancel);
}

void ConfirmationCard::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        answer(m_cancel);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_default)
            answer(m_default);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace orvel
