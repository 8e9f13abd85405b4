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
};

} // namespace orvel
