/*
 * Sets up a section title as a plain-text label, so a title containing markup shows it literally.
 */
#include "design/OrvelSectionHeader.h"

#include "design/OrvelTypography.h"

namespace orvel {

OrvelSectionHeader::OrvelSectionHeader(const QString& title, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setText(title);
    OrvelTypography::applySectionHeader(this);
    setContentsMargins(4, 0, 4, 0);
}

} // namespace orvel
