#pragma once

#include <QCursor>
#include <QImage>

namespace orvel {

// The two drawing cursors, a pencil for the pen and a brush for the highlighter: a dark symbol
// with a white outline and a soft shadow, tip at the lower left. Built once, on first use.
struct DrawingCursors {
    static const QCursor& pencil();
    static const QCursor& paintbrush();
    // The cursor image and its hot spot for a symbol ("pencil" or "paintbrush.pointed.fill").
    static QImage image(const QString& symbol);
    static QPoint hotSpot(const QImage& image);
    // The symbol alone in one ink, `side` pixels square at `dpr`: the cursor's own dark body and
    // white outline would not read on a dark surface.
    static QImage glyph(const QString& symbol, const QColor& ink, int side, double dpr = 1);
};

} // namespace orvel
