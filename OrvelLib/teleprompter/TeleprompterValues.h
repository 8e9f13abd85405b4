#pragma once

#include "core/TeleprompterFontFamily.h"
#include "core/TeleprompterListeningMode.h"
#include "design/OrvelTypography.h"

#include <QFont>
#include <QString>

namespace orvel {

// The three text sizes of the size menu.
enum class TeleprompterSizeChoice { small, medium, large };

struct TeleprompterSize {
    static QString label(TeleprompterSizeChoice choice);
    // What choosing it writes to teleprompterFontSize.
    static double fontSize(TeleprompterSizeChoice choice);
    // The "Aa" sample's size in the menu.
    static double sampleSize(TeleprompterSizeChoice choice);
    // The choice a stored size shows: below 18 small, below 23 medium, else large.
    static TeleprompterSizeChoice choiceFor(double storedSize);
};

// The entries of the speed menu, in menu order.
enum class TeleprompterSpeedChoice { autoScroll, whenTalking, slowest, slower, slow, medium, fast };

TeleprompterSpeedChoice speedChoiceFor(TeleprompterListeningMode mode, int scrollSpeed);
// Reading speed of a scroll-speed level in words per second (2.5 for a level out of range).
double scrollSpeedFactor(int level);

// editing: the script is edited; rehearsing: a preview without a recording; reading: a recording
// runs; paused: the recording is paused.
enum class TeleprompterState { editing, rehearsing, reading, paused };

// The script font. sans is the design text face; serif and mono the fontconfig aliases; dyslexia
// "OpenDyslexic" when installed (without the weight), else sans.
QFont teleprompterFont(TeleprompterFontFamily family, double size, QFont::Weight weight,
                       const FontAvailability& available = OrvelTypography::installedFonts());

} // namespace orvel
