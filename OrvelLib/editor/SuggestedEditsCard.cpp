/*
 * Draws the suggested-edit toggles and keeps them driven by their owner. setChips discards the old
 * row and builds one button per info; pressing a button calls that info's toggle callback and
 * leaves the picture as it was, until the owner passes a fresh list. The header switch reports the
 * user's click through m_onToggled in the same way. Screen readers reach a button through an
 * accessibility factory, and their actions go through the same click path as the mouse.
 */
#include "editor/SuggestedEditsCard.h"

#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelLabel.h"
#include "design/OrvelTokens.h"
#include "design/OrvelTypography.h"
#include "design/SymbolView.h"
#include "editor/ChipFlowLayout.h"
#include "editor/EditorSwitch.h"

#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace orvel {

namespace {

constexpr double chipIconSize = 10;
constexpr double chipSpacing = 4;
constexpr double chipPaddingX = 10;
constexpr double chipPaddingY = 5;

// A chip as assistive technologies meet it: a toggle button, checked while its edit is on, whose
// value reads "On" or "Off", and whose press or toggle action flips it.
class ChipAccessible : public QAccessibleWidget {
public:
    explicit ChipAccessible(EnhancementChip* chip)
        : QAccessibleWidget(chip, QAccessible::Button)
    {
    }
    EnhancementChip* chip() const { return static_cast<EnhancementChip*>(widget()); }
    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        st.checkable = true;
        // Read from the info rather than from the button, so that assistive technologies and the
        // painting follow one source.
        st.checked = chip()->info().isOn;
        return st;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return chip()->info().isOn ? QStringLiteral("On") : QStringLiteral("Off");
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override
    {
        return {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::toggleAction()};
    }
    // click() emits the same signal as a mouse press, so the owner's toggle runs; a disabled chip
    // ignores it.
    void doAction(const QString& action) override
    {
        if (action == QAccessibleActionInterface::pressAction() || action == QAccessibleActionInterface::toggleAction())
            chip()->click();
    }
};

// Qt offers a widget's class name to the installed factories. The name must match the namespace
// and class exactly, since that match is what makes the static_cast valid; null leaves other
// objects to the next factory.
QAccessibleInterface* chipFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("orvel::EnhancementChip") && object && object->isWidgetType())
        return new ChipAccessible(static_cast<EnhancementChip*>(object));
    return nullptr;
}

} // namespace

EnhancementChip::EnhancementChip(EnhancementChipInfo info, QWidget* parent) : QAbstractButton(parent), m_info(std::move(info))
{
    // The static initialiser runs once per process, so building many chips installs the factory a
    // single time.
    static const bool installed = [] {
        QAccessible::installFactory(chipFactory);
        return true;
    }();
    (void)installed;
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(m_info.label);
    setToolTip((m_info.isOn ? QStringLiteral("Turn off ") : QStringLiteral("Turn on ")) + m_info.label);
    // A toggle whose state is the owner's: a click asks the owner, who rebuilds the chips.
    setCheckable(true);
    setChecked(m_info.isOn);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // toggle may be empty, in which case a click does nothing. With nextCheckState overridden to
    // do nothing, the checked state stays equal to isOn after the click.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_info.toggle)
            m_info.toggle();
    });
}

// sizeHint and paintEvent both take the font from here, so the measured label and the drawn one
// agree.
QFont EnhancementChip::labelFont() const
{
    QFont font = OrvelTypography::weighted(OrvelTypography::editor().captionSmall, QFont::Medium);
    font.setStrikeOut(!m_info.isOn);
    return font;
}

// Padding, icon, gap and label side by side: a label 50 wide gives 20 + 10 + 4 + 50 = 84. Both
// sizes are rounded up, because rounding down could cut the last letter.
QSize EnhancementChip::sizeHint() const
{
    const QFontMetricsF metrics(labelFont());
    const double width = chipPaddingX * 2 + chipIconSize + chipSpacing + metrics.horizontalAdvance(m_info.label);
    const double height = chipPaddingY * 2 + std::max(chipIconSize, metrics.height());
    return {int(std::ceil(width)), int(std::ceil(height))};
}

void EnhancementChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : OrvelHighlight::disabledOpacity);
    // Half a pixel in on each side keeps the antialiased edge inside the widget; a radius of half
    // the height makes the ends round.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(capsule, m_info.isOn ? OrvelColors::withOpacity(OrvelColors::tavimoBlue(), 0.12)
                                    : OrvelColors::surfaceInactive());
    const QColor color = m_info.isOn ? OrvelColors::interactiveText() : OrvelColors::textSecondary();
    const QRectF icon(chipPaddingX, (height() - chipIconSize) / 2, chipIconSize, chipIconSize);
    OrvelIcons::paint(p, m_info.systemImage, icon, color);
    p.setFont(labelFont());
    p.setPen(color);
    // Starts after the icon and gap, at 24, and leaves the right padding free. The extra 1 is
    // slack against rounding: a chip 84 wide gives a 50-wide label 51.
    const QRectF text(icon.right() + chipSpacing, 0, width() - icon.right() - chipSpacing - chipPaddingX + 1, height());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, m_info.label);
}

SuggestedEditsCard::SuggestedEditsCard(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(4);
    header->addWidget(new SymbolView(QStringLiteral("sparkles"), 12, [] { return OrvelColors::textPrimary(); }), 0,
                      Qt::AlignVCenter);
    header->addWidget(new OrvelLabel(QStringLiteral("Suggested Edits"),
                                     OrvelTypography::weighted(OrvelTypography::editor().callout, QFont::DemiBold),
                                     [] { return OrvelColors::textPrimary(); }),
                      0, Qt::AlignVCenter);
    header->addStretch(1);
    m_switch = new EditorSwitch(QStringLiteral("Suggested Edits"));
    header->addWidget(m_switch, 0, Qt::AlignVCenter);
    column->addLayout(header);
    // clicked comes from the user alone; setChecked does not emit it, so setOn can bring the
    // switch in line with the owner without calling back into it.
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool checked) {
        if (m_onToggled)
            m_onToggled(checked);
    });

    m_chipArea = new QWidget;
    m_flow = new ChipFlowLayout(chipSpacing, m_chipArea);
    m_chipArea->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    column->addWidget(m_chipArea);
    // With no chips yet, the hidden area takes neither height nor the column's spacing; setChips
    // shows it once there is something in it.
    m_chipArea->hide();
}

void SuggestedEditsCard::setOn(bool on)
{
    m_switch->setChecked(on);
}

bool SuggestedEditsCard::isOn() const
{
    return m_switch->isChecked();
}

void SuggestedEditsCard::setChips(std::vector<EnhancementChipInfo> chips)
{
    // takeAt hands over the layout item but not its widget, so both are released here. The widget
    // goes by deleteLater because the owner may call setChips from inside a chip's own toggle, and
    // deleting at once would destroy the button whose click is still running.
    while (QLayoutItem* item = m_flow->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    for (EnhancementChipInfo& info : chips)
        m_flow->addWidget(new EnhancementChip(std::move(info), m_chipArea));
    // The loop moved the contents out of the infos but left the elements in the vector, so empty()
    // still tells whether there were chips.
    m_chipArea->setVisible(!chips.empty());
    m_flow->invalidate();
    // The number of rows may have changed, so the layout around the card has to ask for its size
    // again.
    updateGeometry();
}

int SuggestedEditsCard::chipCount() const
{
    return m_flow->count();
}

// Null for an index with no item; the pointer is good only until the next setChips.
EnhancementChip* SuggestedEditsCard::chip(int index) const
{
    QLayoutItem* item = m_flow->itemAt(index);
    return item ? qobject_cast<EnhancementChip*>(item->widget()) : nullptr;
}

} // namespace orvel
