#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

#include "design/OrvelMotion.h"
#include "design/OrvelTokens.h"

#include <chrono>
#include <optional>

namespace orvel {

// The tray icon in each of its states, drawn with QPainter so it needs no artwork: idle (the
// record glyph in the panel's text colour), recording (the glyph in red), upload progress (a
// ring with an arc), preparing (the arc turning about the centre, a quarter of the ring when it
// starts from nothing) and upload complete (a green check mark). A debug build adds an orange dot to the idle glyph.
class StatusIconPainter {
public:
    enum class State { idle, recording, progress, indeterminate, checkmark };

    // The ring's track under the arc.
    static constexpr double trackAlpha = 0.25;
    // Preparing: the arc goes round once in this time, at the length it had (a quarter when the
    // ring was hidden).
    static constexpr std::chrono::milliseconds spinPeriod{1200};
    static constexpr double indeterminateArc = 0.25;
    // The arc's turn, clockwise from the top, at a time since the spin started.
    static double spinDegreesAt(std::chrono::milliseconds sinceSpinStart);

    struct Look {
        QColor foreground = QColor(0xE8, 0xE8, 0xE8);
        bool debugDot = false;
    };

    // One picture of the icon at the given pixel size. progress: 0…1, the arc's length (above 1
    // draws a full ring); spinDegrees turns the indeterminate arc clockwise.
    static QImage paint(State state, int size, const Look& look, double progress = 0, double spinDegrees = 0);
    static QIcon icon(State state, const Look& look, double progress = 0, double spinDegrees = 0);
};

// The length of the ring's arc as the icon draws it: a new upload progress eases the arc from
// where it was to min(progress, 1) over a quarter second (a layer's implicit change, on its
// default curve), rather than jumping; a ring that was hidden or spinning starts from nothing.
class StatusArc {
public:
    static const OrvelAnimation& animation();
    StatusArc();
    // Upload progress 0 or more. fromNothing: the ring was hidden or spinning until now.
    void showProgress(double progress, bool fromNothing);
    // Jumps to a length (the preparing ring's quarter arc) without a transition.
    void set(double length);
    double value() const { return m_length.value(); }
    bool isMoving() const { return m_length.isMoving(); }

private:
    EasedValue m_length;
};

} // namespace orvel
