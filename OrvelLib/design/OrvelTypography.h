#pragma once

#include <QFont>
#include <QString>

#include <functional>

class QLabel;

namespace orvel {

// Whether a font family is installed (tests give their own).
using FontAvailability = std::function<bool(const QString& family)>;

// The named fonts: the display face ("Inter Display") for large titles, the text face ("Inter")
// for the rest; each falls back to the system font when its face is missing. Sizes are logical
// pixels. The shared tokens are made on first use from the fonts installed then and kept.
class OrvelTypography {
public:
    struct Scale {
        QFont largeTitle, title, headline, headlineLarge, body, callout, caption, captionSmall, sectionHeader;
    };
    struct EditorScale {
        QFont title, headline, callout, caption, captionSmall;
    };

    static inline const QString displayFamily = QStringLiteral("Inter Display");
    static inline const QString textFamily = QStringLiteral("Inter");

    static const Scale& shared();
    static const EditorScale& editor();
    static Scale make(const FontAvailability& available);
    static EditorScale makeEditor(const FontAvailability& available);
    static FontAvailability installedFonts();

    static QFont displayFont(double size, QFont::Weight weight, const FontAvailability& available);
    static QFont textFont(double size, QFont::Weight weight, const FontAvailability& available);
    static QFont systemFont(double size, QFont::Weight weight);

    static const QFont& largeTitle() { return shared().largeTitle; }
    static const QFont& title() { return shared().title; }
    static const QFont& headline() { return shared().headline; }
    static const QFont& headlineLarge() { return shared().headlineLarge; }
    static const QFont& body() { return shared().body; }
    static const QFont& callout() { return shared().callout; }
    static const QFont& caption() { return shared().caption; }
    static const QFont& captionSmall() { return shared().captionSmall; }
    static const QFont& sectionHeader() { return shared().sectionHeader; }

    // A font of the text face at another weight (a token "with its weight set").
    static QFont weighted(QFont font, QFont::Weight weight);
    // Section-header look on a label: the section-header font, capitals, 0.5 px letter spacing,
    // secondary text colour.
    static void applySectionHeader(QLabel* label);
};

} // namespace orvel
