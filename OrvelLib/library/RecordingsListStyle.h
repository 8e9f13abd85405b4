#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

namespace orvel {

// Every colour, font and symbol the recordings window draws with, in one place, so the window
// moves to the shared design tokens by changing this file alone.
class RecordingsListStyle {
public:
    enum class Tone { neutral, info, success, warning, error };

    static QColor textPrimary();
    static QColor textSecondary();
    static QColor textTertiary();
    static QColor error();
    static QColor accent();            // the brand blue
    static QColor interactiveText();
    static QColor surfaceInactive();
    static QColor windowBackground();
    static QColor separator();
    static QColor toneColor(Tone tone);

    static QFont callout(QFont::Weight weight = QFont::Medium);
    static QFont caption();
    static QFont captionSmall();
    static QFont sectionHeader();

    // A named symbol tinted with color, px pixels square: "scissors", "folder", "trash",
    // "play.fill", "chevron.right", "film", "film.stack", "link", "checkmark", "arrow.up.right".
    static QIcon symbol(const QString& name, const QColor& color, int px);
};

} // namespace orvel
