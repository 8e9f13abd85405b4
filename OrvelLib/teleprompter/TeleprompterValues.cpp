/*
 * Translates stored teleprompter settings into what the menus show and what the text is drawn
 * with, in both directions for the text size. The functions keep no state; each result follows
 * from the arguments, with the font lookup also depending on which families the passed check
 * reports as installed.
 */
#include "teleprompter/TeleprompterValues.h"

namespace orvel {

QString TeleprompterSize::label(TeleprompterSizeChoice choice)
{
    switch (choice) {
    case TeleprompterSizeChoice::small: return QStringLiteral("Small");
    case TeleprompterSizeChoice::medium: return QStringLiteral("Medium");
    case TeleprompterSizeChoice::large: return QStringLiteral("Large");
    }
    return {};
}

double TeleprompterSize::fontSize(TeleprompterSizeChoice choice)
{
    switch (choice) {
    case TeleprompterSizeChoice::small: return 16;
    case TeleprompterSizeChoice::medium: return 20;
    case TeleprompterSizeChoice::large: return 26;
    }
    // Reached only by a value outside the three enumerators, which then gets the medium size.
    return 20;
}

double TeleprompterSize::sampleSize(TeleprompterSizeChoice choice)
{
    switch (choice) {
    case TeleprompterSizeChoice::small: return 11;
    case TeleprompterSizeChoice::medium: return 14;
    case TeleprompterSizeChoice::large: return 18;
    }
    return 14;
}

TeleprompterSizeChoice TeleprompterSize::choiceFor(double storedSize)
{
    // The cut-offs lie between the sizes fontSize writes, so each of them maps back to its own
    // choice: 16 is below 18, 20 is below 23, and 26 falls through to large. Change them together
    // with those sizes.
    if (storedSize < 18)
        return TeleprompterSizeChoice::small;
    if (storedSize < 23)
        return TeleprompterSizeChoice::medium;
    return TeleprompterSizeChoice::large;
}

TeleprompterSpeedChoice speedChoiceFor(TeleprompterListeningMode mode, int scrollSpeed)
{
    // The mode outranks the speed: word tracking with a scrollSpeed of 5 still shows autoScroll.
    // Only classic goes on to read the number.
    switch (mode) {
    case TeleprompterListeningMode::wordTracking: return TeleprompterSpeedChoice::autoScroll;
    case TeleprompterListeningMode::silencePaused: return TeleprompterSpeedChoice::whenTalking;
    case TeleprompterListeningMode::classic: break;
    }
    // Zero and negative speeds share the lowest entry, and the default below takes everything from
    // 5 up.
    if (scrollSpeed <= 1)
        return TeleprompterSpeedChoice::slowest;
    switch (scrollSpeed) {
    case 2: return TeleprompterSpeedChoice::slower;
    case 3: return TeleprompterSpeedChoice::slow;
    case 4: return TeleprompterSpeedChoice::medium;
    default: return TeleprompterSpeedChoice::fast;
    }
}

double scrollSpeedFactor(int level)
{
    // At level 3 a script of 150 words takes 150 / 2.5 = 60 seconds.
    switch (level) {
    case 1: return 1.25;
    case 2: return 1.9;
    case 3: return 2.5;
    case 4: return 3.75;
    case 5: return 5.0;
    default: return 2.5;
    }
}

QFont teleprompterFont(TeleprompterFontFamily family, double size, QFont::Weight weight,
                       const FontAvailability& available)
{
    const QFont sans = OrvelTypography::textFont(size, weight, available);
    auto aliased = [&](const QString& alias, QFont::StyleHint hint) {
        QFont f(alias);
        f.setStyleHint(hint);
        // Qt rejects a pixel size of zero or less, hence the floor of 1 after rounding.
        f.setPixelSize(qMax(1, qRound(size)));
        f.setWeight(weight);
        return f;
    };
    switch (family) {
    case TeleprompterFontFamily::sans: return sans;
    case TeleprompterFontFamily::serif: return aliased(QStringLiteral("serif"), QFont::Serif);
    case TeleprompterFontFamily::mono: return aliased(QStringLiteral("monospace"), QFont::Monospace);
    case TeleprompterFontFamily::dyslexia:
        // The check may be an empty function, and calling one throws, so it is tested first.
        if (available && available(QStringLiteral("OpenDyslexic"))) {
            QFont f(QStringLiteral("OpenDyslexic"));
            f.setPixelSize(qMax(1, qRound(size)));
            return f;
        }
        return sans;
    }
    return sans;
}

} // namespace orvel
