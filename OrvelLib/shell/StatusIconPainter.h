#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

#include <optional>

namespace orvel {

// The tray icon in each of its states, drawn with QPainter so it needs no artwork: idle (the
// record glyph in the panel's text colour), recording (the glyph in red), upload progress (a
// ring with an arc), preparing (a quarter arc at the spin angle) and upload complete (a green
// check mark). A debug build adds an orange dot to the idle glyph.
class StatusIconPainter {
public:
    enum class State { idle, recording, progress, indeterminate, checkmark };

    struct Look {
        QColor foreground = QColor(0xE8, 0xE8, 0xE8);
        bool debugDot = false;
    };

    // One picture of the icon at the given pixel size. progress: 0…1 (above 1 draws a full ring);
    // spinDegrees turns the indeterminate arc.
    static QImage paint(State state, int size, const Look& look, double progress = 0, double spinDegrees = 0);
    static QIcon icon(State state, const Look& look, double progress = 0, double spinDegrees = 0);
};

} // namespace orvel
