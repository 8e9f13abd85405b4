#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

class QPainter;

namespace orvel {

// One registry of the program's symbols, by the names the windows use ("video.fill",
// "mic.slash.fill", "chevron.down"...). Most are Adwaita symbolic icons recoloured to the asked
// colour; a ".slash" name draws its base symbol crossed out; a few are drawn here where the theme
// has nothing that fits. Unknown names draw nothing.
struct OrvelIcons {
    static bool isKnown(const QString& symbol);
    // The symbol drawn into rect in color.
    static void paint(QPainter& painter, const QString& symbol, const QRectF& rect, const QColor& color);
    // The same in a stroke weight: the theme's symbols are drawn at one weight, so a heavier one
    // grows the shape's edges and a lighter one wears them down, by a share of the symbol's side.
    static void paint(QPainter& painter, const QString& symbol, const QRectF& rect, const QColor& color,
                      QFont::Weight weight);
    static QPixmap pixmap(const QString& symbol, double side, const QColor& color, double devicePixelRatio = 1.0);
    // The themed file a symbol comes from (empty for drawn ones).
    static QString themeFile(const QString& symbol);
};

} // namespace orvel
