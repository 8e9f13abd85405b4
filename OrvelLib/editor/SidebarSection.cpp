/*
 * Stacks a caller-supplied header over a card and lets rows be appended to that card, with Qt's
 * parent-child ownership covering every widget placed in the layouts.
 */
#include "editor/SidebarSection.h"

#include "design/OrvelColors.h"
#include "design/OrvelLabel.h"
#include "design/OrvelSection.h"
#include "design/OrvelTypography.h"
#include "design/SymbolView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace orvel {

SidebarSection::SidebarSection(QWidget* header, QWidget* parent) : QWidget(parent), m_header(header)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* headerRow = new QHBoxLayout;
    // The header widget has no parent widget from this row yet; adding the row to the column below
    // makes it a child of this section.
    headerRow->setContentsMargins(4, 0, 4, 0);
    headerRow->addWidget(header);
    column->addLayout(headerRow);
    m_section = new OrvelSection;
    m_section->contentLayout()->setSpacing(0);
    column->addWidget(m_section);
}

void SidebarSection::addContent(QWidget* content)
{
    m_section->contentLayout()->addWidget(content);
}

// The returned widget has no parent, so the caller owns it until it is placed, for instance
// through the constructor.
QWidget* SidebarSection::makeHeader(const QString& title, const QString& symbol, QWidget* trailing)
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    QFont font = OrvelTypography::sectionHeader();
    font.setCapitalization(QFont::AllUppercase);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    auto* label = new OrvelLabel(title, font, [] { return OrvelColors::textSecondary(); });
    // pixelSize() is -1 for a font sized in points, hence the fallback of 12; an 11-pixel font
    // also gives 12.
    auto* icon = new SymbolView(symbol, font.pixelSize() > 0 ? font.pixelSize() + 1 : 12,
                                [] { return OrvelColors::textSecondary(); });
    row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addWidget(label, 0, Qt::AlignVCenter);
    // The stretch keeps symbol and title at the left and pushes any trailing widget to the right
    // edge.
    row->addStretch(1);
    if (trailing)
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    return header;
}

} // namespace orvel
