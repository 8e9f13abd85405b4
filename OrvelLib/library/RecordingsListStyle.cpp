/*
 * Supplies the colours, fonts and icons of the recordings list by forwarding to the shared design
 * classes. Nothing is cached here, so a widget that has put a result into a palette or style sheet
 * keeps that value until it asks again.
 */
#include "library/RecordingsListStyle.h"

#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelTypography.h"

namespace orvel {

QColor RecordingsListStyle::textPrimary() { return OrvelColors::textPrimary(); }
QColor RecordingsListStyle::textSecondary() { return OrvelColors::textSecondary(); }
QColor RecordingsListStyle::textTertiary() { return OrvelColors::textTertiary(); }
QColor RecordingsListStyle::error() { return OrvelColors::error(); }
// The brand blue, the same in both schemes: the tile fill, its hover ring and the empty badge are
// tints that carry no text.
QColor RecordingsListStyle::accent() { return OrvelColors::tavimoBlue(); }
QColor RecordingsListStyle::interactiveText() { return OrvelColors::interactiveText(); }
QColor RecordingsListStyle::surfaceInactive() { return OrvelColors::surfaceInactive(); }
QColor RecordingsListStyle::windowBackground() { return OrvelColors::windowBackground(); }
QColor RecordingsListStyle::separator() { return OrvelColors::dividerSubtle(); }
// Written out here rather than taken from OrvelColors, so a change to the shared colours does not
// reach it.
QColor RecordingsListStyle::systemGreen() { return QColor(52, 199, 89); }

QFont RecordingsListStyle::callout(QFont::Weight weight) { return OrvelTypography::weighted(OrvelTypography::callout(), weight); }
QFont RecordingsListStyle::caption() { return OrvelTypography::caption(); }
QFont RecordingsListStyle::captionSmall() { return OrvelTypography::captionSmall(); }
QFont RecordingsListStyle::sectionHeader()
{
    QFont f = OrvelTypography::sectionHeader();
    // AbsoluteSpacing adds half a pixel after each letter at whatever font size; under
    // PercentageSpacing the same number would mean half a percent, so change the type and the
    // value together.
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    return f;
}

QIcon RecordingsListStyle::symbol(const QString& name, const QColor& color, int px)
{
    return QIcon(OrvelIcons::pixmap(name, px, color, 2.0));
}

} // namespace orvel
