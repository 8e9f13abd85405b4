#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

namespace orvel {

// The design tokens the recordings window draws with, under the names its views use.
class RecordingsListStyle {
public:
    static QColor textPrimary();
    static QColor textSecondary();
    static QColor textTertiary();
    static QColor error();
    static QColor accent();            // the brand blue
    static QColor interactiveText();
    static QColor surfaceInactive();
    static QColor windowBackground();
    static QColor separator();
    static QColor systemGreen();  // the copied confirmation

    static QFont callout(QFont::Weight weight = QFont::Medium);
    static QFont caption();
    static QFont captionSmall();
    static QFont sectionHeader();

    // A symbol of the shared registry tinted with color, px pixels square.
    static QIcon symbol(const QString& name, const QColor& color, int px);
};

} // namespace orvel
