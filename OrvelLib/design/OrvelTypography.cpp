/*
 * Turns the named text styles into concrete fonts. A predicate that tells whether a family is
 * installed is passed from make and makeEditor down to displayFont and textFont, which alone
 * choose between a named face and the system font. The shared scales run this once with the real
 * font database, so their first use needs the application object to exist.
 */
#include "design/OrvelTypography.h"

#include "design/OrvelColors.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>

namespace orvel {

namespace {
QFont sized(QFont font, double size)
{
    // The fraction is cut off, so 15.9 becomes 15; a size below 1 would become 0, which Qt
    // refuses.
    font.setPixelSize(int(size));
    return font;
}
} // namespace

FontAvailability OrvelTypography::installedFonts()
{
    // The database is asked again at each call, so the returned function holds no list that could
    // go stale.
    return [](const QString& family) { return QFontDatabase::families().contains(family, Qt::CaseInsensitive); };
}

QFont OrvelTypography::systemFont(double size, QFont::Weight weight)
{
    // Starts from the application's font at the time of the call. Once OrvelWidgetStyle::apply has
    // made the text face that font, a missing display face falls back to the text face.
    QFont font = sized(QApplication::font(), size);
    font.setWeight(weight);
    return font;
}

QFont OrvelTypography::displayFont(double size, QFont::Weight weight, const FontAvailability& available)
{
    if (!available(displayFamily))
        return systemFont(size, weight);
    QFont font(displayFamily);
    font = sized(font, size);
    // Bold and semibold titles take the bold cut; every other weight the regular one.
    font.setWeight(weight >= QFont::DemiBold ? QFont::Bold : QFont::Normal);
    return font;
}

QFont OrvelTypography::textFont(double size, QFont::Weight weight, const FontAvailability& available)
{
    if (available(textFamily)) {
        QFont font = sized(QFont(textFamily), size);
        font.setWeight(weight);
        return font;
    }
    // Without the family, a face installed under the name of its weight's file carries that
    // weight itself, so none is applied to it.
    const QString byWeight = weight == QFont::Bold       ? QStringLiteral("Inter_Bold")
                           : weight == QFont::DemiBold   ? QStringLiteral("Inter_Semi-Bold")
                           : weight == QFont::Medium     ? QStringLiteral("Inter_Medium")
                                                         : textFamily;
    // Weights are matched exactly: DemiBold asks for "Inter_Semi-Bold", while Normal or ExtraBold
    // maps to textFamily, already found missing, and goes straight to the system font at its own
    // weight.
    if (byWeight != textFamily && available(byWeight))
        return sized(QFont(byWeight), size);
    return systemFont(size, weight);
}

OrvelTypography::Scale OrvelTypography::make(const FontAvailability& available)
{
    Scale s;
    s.largeTitle = displayFont(28, QFont::Bold, available);
    // Medium is below DemiBold, so the display face gives its regular cut here; the medium weight
    // shows only in the system fallback.
    s.title = displayFont(22, QFont::Medium, available);
    s.headline = textFont(16, QFont::DemiBold, available);
    s.headlineLarge = textFont(18, QFont::Bold, available);
    s.body = textFont(15, QFont::Normal, available);
    s.callout = textFont(14, QFont::Normal, available);
    s.caption = textFont(12, QFont::Normal, available);
    s.captionSmall = textFont(11, QFont::Normal, available);
    // Must follow captionSmall, which it copies. If that fell back to the system font, this is the
    // same font made heavier, without a search for a semibold face by its own name.
    s.sectionHeader = weighted(s.captionSmall, QFont::DemiBold);
    return s;
}

OrvelTypography::EditorScale OrvelTypography::makeEditor(const FontAvailability& available)
{
    EditorScale s;
    s.title = displayFont(20, QFont::Normal, available);
    s.headline = textFont(15, QFont::DemiBold, available);
    s.callout = textFont(13, QFont::Normal, available);
    s.caption = textFont(11, QFont::Normal, available);
    s.captionSmall = textFont(10, QFont::Normal, available);
    return s;
}

const OrvelTypography::Scale& OrvelTypography::shared()
{
    static const Scale s = make(installedFonts());
    return s;
}

const OrvelTypography::EditorScale& OrvelTypography::editor()
{
    static const EditorScale s = makeEditor(installedFonts());
    return s;
}

QFont OrvelTypography::weighted(QFont font, QFont::Weight weight)
{
    font.setWeight(weight);
    return font;
}

void OrvelTypography::applySectionHeader(QLabel* label)
{
    // A copy, so the capitals and spacing set here don't leak into the shared token.
    QFont font = sectionHeader();
    font.setCapitalization(QFont::AllUppercase);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    label->setFont(font);
    QPalette p = label->palette();
    // The colour is read once and stored in the label's palette, so a label that should follow a
    // scheme change needs this call again.
    p.setColor(QPalette::WindowText, OrvelColors::textSecondary());
    label->setPalette(p);
}

} // namespace orvel
