#pragma once

// What an open menu shows on the screen, read from its pixels: whether its section heading has a
// rule beside it, what marks the chosen item (a check mark, or a box with an upright edge), and how
// its words read on its ground.

#include "ContrastMeasure.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

#include <algorithm>

namespace orvel::test {

struct MenuLook {
    bool hasSection = false;
    bool hasChosen = false;
    int longestRuleBesideHeading = 0;  // px of ink in one row across the heading's row
    int tallestMark = 0;               // px of ink in one column beside the chosen item
    double heading = 1;                // contrast of the heading's words
    double chosenName = 1;             // contrast of the chosen item's words
};

inline MenuLook readMenu(const QMenu* menu)
{
    MenuLook look;
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, menu->x(), menu->y(), menu->width(), menu->height())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    const QRgb ground = commonest(shot, shot.rect().adjusted(4, 4, -4, -4));
    auto ink = [&](int x, int y) { return ratio(shot.pixel(x, y), ground) > 2.0; };
    // Clear of the menu's own edge, 3 px all round.
    const QRect inside = shot.rect().adjusted(3, 3, -3, -3);
    const QAction* section = nullptr;
    const QAction* chosen = nullptr;
    for (const QAction* a : menu->actions()) {
        if (a->isSeparator() && !a->text().isEmpty() && !section)
            section = a;
        if (a->isCheckable() && a->isChecked())
            chosen = a;
    }
    if (section) {
        look.hasSection = true;
        const QRect head = menu->actionGeometry(const_cast<QAction*>(section)).intersected(inside);
        for (int y = head.top(); y <= head.bottom(); ++y)
            for (int x = head.left(), run = 0; x <= head.right(); ++x) {
                run = ink(x, y) ? run + 1 : 0;
                look.longestRuleBesideHeading = std::max(look.longestRuleBesideHeading, run);
            }
        look.heading = strongest(shot, head, ground);
    }
    if (chosen) {
        look.hasChosen = true;
        const QRect row = menu->actionGeometry(const_cast<QAction*>(chosen)).intersected(inside);
        for (int x = row.left(); x < row.left() + 24; ++x)
            for (int y = row.top(), run = 0; y <= row.bottom(); ++y) {
                run = ink(x, y) ? run + 1 : 0;
                look.tallestMark = std::max(look.tallestMark, run);
            }
        look.chosenName = strongest(shot, row.adjusted(24, 0, 0, 0), ground);
    }
    return look;
}

} // namespace orvel::test
