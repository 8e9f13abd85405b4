#pragma once

#include "design/OrvelAppearance.h"

#include <QColor>

namespace orvel {

// The translucent fills that stand in for blurred materials: windows here are opaque (no
// compositor is assumed), so a material is the scheme's surface tone at a fixed opacity.
enum class OrvelMaterial { ultraThin, thin, regular, thick };

// The palette every window takes its colours from. Fixed colours are the same in both schemes;
// dynamic ones take the scheme's variant; semantic ones come from the palette of the scheme.
// A scheme left out means the current one.
struct OrvelColors {
    static OrvelScheme now() { return OrvelAppearance::current(); }

    // fixed
    static QColor tavimoBlue();
    static QColor recordCoral();
    // The recording red: the coral deepened to carry white text (4.5:1).
    static QColor recordRed();
    // dynamic
    static QColor layoutAccent(OrvelScheme s = now());
    static QColor layoutAccentText(OrvelScheme s = now());
    static QColor layoutFill(OrvelScheme s = now());
    static QColor layoutFillSelected(OrvelScheme s = now());
    static QColor zoomAccent(OrvelScheme s = now());
    static QColor success(OrvelScheme s = now());
    static QColor successIndicator(OrvelScheme s = now());
    static QColor warning(OrvelScheme s = now());
    static QColor error(OrvelScheme s = now());
    static QColor scriptCardFill(OrvelScheme s = now());
    static QColor surfaceRaised(OrvelScheme s = now());
    static QColor surfaceInactive(OrvelScheme s = now());
    static QColor cardBorder(OrvelScheme s = now());
    // semantic
    static QColor interactiveText(OrvelScheme s = now());
    static QColor surfacePrimary(OrvelScheme s = now());
    static QColor surfaceSecondary(OrvelScheme s = now());
    static QColor textPrimary(OrvelScheme s = now());
    static QColor textSecondary(OrvelScheme s = now());
    static QColor textTertiary(OrvelScheme s = now());
    static QColor dividerSubtle(OrvelScheme s = now());
    // The desktop's plain separator line, of which the subtle divider is a 0.4 share.
    static QColor separator(OrvelScheme s = now());
    // The edge of a control or track that must stand out from its surface at 3:1.
    static QColor controlBoundary(OrvelScheme s = now());
    static QColor windowBackground(OrvelScheme s = now());
    // derived
    static QColor orvelBorder();
    static QColor cardHover();

    static QColor material(OrvelMaterial material, OrvelScheme s = now());
    // A colour with its alpha multiplied by opacity.
    static QColor withOpacity(QColor color, double opacity);
};

} // namespace orvel
