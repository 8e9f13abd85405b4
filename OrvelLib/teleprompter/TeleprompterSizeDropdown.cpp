/*
 * Builds and paints a pop-up card for picking the script's text size and font family. The
 * constructor gives each row two closures, one telling whether its choice matches the current
 * setting and one writing it, so the card keeps no choice of its own. A click writes the setting
 * and then calls onSelect; showing the card brings the checked states back in line. Layout
 * margins, card rectangle and painted shadow all depend on shadowMargins, so they move together.
 */
#include "teleprompter/TeleprompterSizeDropdown.h"

#include "core/SettingsManager.h"
#include "design/OrvelColors.h"
#include "design/OrvelTypography.h"
#include "teleprompter/TeleprompterButtons.h"
#include "teleprompter/TeleprompterValues.h"

#include <QButtonGroup>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace orvel {

namespace {

// One row: check mark, label, flexible space, "Aa" sample; the hover tint covers the row.
QAbstractButton* makeRow(QWidget* parent, const QString& label, std::function<bool()> selected, QFont sample,
                 std::function<void()> action)
{
    auto* row = new TeleprompterBarButton(QSize(190, 30), std::nullopt,
                                          [label, selected, sample](QPainter& p, const QRectF& r) {
                                              const QColor primary = OrvelColors::textPrimary();
                                              // Asked at each paint, so the mark follows the
                                              // setting and not the button's own checked state.
                                              if (selected())
                                                  TeleprompterBarButton::paintSymbol(
                                                      p, QRectF(r.left() + 12, r.top(), 12, r.height()),
                                                      QStringLiteral("checkmark"), 10, primary);
                                              p.setPen(primary);
                                              p.setFont(OrvelTypography::callout());
                                              // The label starts 12 + 12 + 8 = 32 from the left
                                              // with or without a mark, so the labels line up.
                                              p.drawText(r.adjusted(12 + 12 + 8, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter,
                                                         label);
                                              p.setFont(sample);
                                              p.drawText(r.adjusted(0, 0, -12, 0), Qt::AlignRight | Qt::AlignVCenter,
                                                         QStringLiteral("Aa"));
                                          },
                                          parent);
    row->setRowHover(0.08);
    row->setAccessibleName(label);
    // Read as a choice among its neighbours, the one in use checked (a checkable button that is
    // exclusive reads as a radio button); the check is kept in step with the setting on show.
    row->setCheckable(true);
    row->setAutoExclusive(true);
    row->setChecked(selected());
    QObject::connect(row, &QAbstractButton::clicked, row, std::move(action));
    return row;
}

} // namespace

TeleprompterSizeDropdown::TeleprompterSizeDropdown(SettingsManager& settings, QWidget* parent)
    : QWidget(parent), m_settings(settings)
{
    const QMargins shade = shadowMargins();
    // The card is 190 wide; with 18 of shadow room on either side the widget is 226.
    setFixedWidth(190 + shade.left() + shade.right());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(shade.left(), shade.top() + 6, shade.right(), shade.bottom() + 6);
    column->setSpacing(0);
    // Sizes and families are two choices: each its own group, one checked in each.
    auto* sizeGroup = new QButtonGroup(this);
    auto* familyGroup = new QButtonGroup(this);
    auto add = [&](QButtonGroup* group, const QString& label, std::function<bool()> selected, const QFont& sample,
                   std::function<void()> write) {
        // The write comes before onSelect, so the callback finds the new value in the settings.
        // onSelect is looked up at the click and can therefore be set after construction.
        QAbstractButton* row = makeRow(this, label, selected, sample, [this, write] {
            write();
            if (onSelect)
                onSelect();
        });
        group->addButton(row);
        // makeRow has its own copy of selected by now, so the original can be moved away here but
        // not earlier.
        m_checks << std::make_pair(row, std::move(selected));
        column->addWidget(row);
        m_rows << row;
    };
    for (const TeleprompterSizeChoice choice :
         {TeleprompterSizeChoice::small, TeleprompterSizeChoice::medium, TeleprompterSizeChoice::large})
        add(sizeGroup, TeleprompterSize::label(choice),
            [this, choice] { return TeleprompterSize::choiceFor(m_settings.teleprompterFontSize()) == choice; },
            OrvelTypography::systemFont(TeleprompterSize::sampleSize(choice), QFont::DemiBold),
            [this, choice] { m_settings.setTeleprompterFontSize(TeleprompterSize::fontSize(choice)); });
    // An empty spacer; paintEvent finds it by its object name and draws the line through it.
    auto* divider = new QWidget(this);
    divider->setFixedHeight(9);
    divider->setObjectName(QStringLiteral("divider"));
    column->addWidget(divider);
    const std::pair<TeleprompterFontFamily, QString> families[] = {
        {TeleprompterFontFamily::sans, QStringLiteral("Sans")},
        {TeleprompterFontFamily::serif, QStringLiteral("Serif")},
        {TeleprompterFontFamily::mono, QStringLiteral("Mono")},
        {TeleprompterFontFamily::dyslexia, QStringLiteral("Dyslexic")}};
    for (const auto& [family, label] : families) {
        // A copy for the closures, which outlive the local array.
        const TeleprompterFontFamily f = family;
        add(familyGroup, label, [this, f] { return m_settings.teleprompterFontFamily() == f; },
            teleprompterFont(f, 13, QFont::Normal), [this, f] { m_settings.setTeleprompterFontFamily(f); });
    }
    adjustSize();
}

// setChecked does not emit clicked, so this writes no setting. An exclusive group ignores the
// unchecking of its checked row; that row is cleared when the row now in use gets checked,
// whichever comes first in the loop.
void TeleprompterSizeDropdown::showEvent(QShowEvent* event)
{
    // The settings may have changed while the card was closed.
    for (const auto& [row, selected] : m_checks)
        row->setChecked(selected());
    QWidget::showEvent(event);
}

const ShadowStyle& TeleprompterSizeDropdown::cardShadow()
{
    static const ShadowStyle shadow{QColor(0, 0, 0, int(std::lround(0.22 * 255))), 18, 0, 8};
    return shadow;
}

QMargins TeleprompterSizeDropdown::shadowMargins()
{
    // The blur reaches the radius around the card, moved down by the offset.
    const ShadowStyle& s = cardShadow();
    const int r = int(std::ceil(s.radius));
    // Radius 18 and offset 8 give 10 above, 26 below and 18 on each side.
    return QMargins(r, r - int(s.y), r, r + int(s.y));
}

QRect TeleprompterSizeDropdown::cardRect() const
{
    return rect().marginsRemoved(shadowMargins());
}

void TeleprompterSizeDropdown::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(cardRect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    // The shadow goes first so that the fills cover the part of it under the card.
    OrvelShadows::paint(p, card, cardShadow());
    // Opaque: the script card behind must not show through the choices.
    p.fillPath(card, OrvelColors::windowBackground());
    p.fillPath(card, OrvelColors::surfaceRaised());
    p.setPen(QPen(OrvelColors::cardBorder(), 0.5));
    p.drawPath(card);
    // The divider between sizes and families: 12 in from each side.
    for (QWidget* child : findChildren<QWidget*>(QStringLiteral("divider"))) {
        // For a divider 9 high at y 100, QRect's centre is 104 and the line lies at 104.5, the
        // middle of a pixel row, so a width of 1 stays within that row.
        const double y = child->geometry().center().y() + 0.5;
        p.setPen(QPen(OrvelColors::dividerSubtle(), 1));
        // QRect::right() is left + width - 1, hence the + 1: on a card 190 wide the line runs from
        // 12 to 178.
        p.drawLine(QPointF(cardRect().left() + 12, y), QPointF(cardRect().right() + 1 - 12, y));
    }
}

} // namespace orvel
