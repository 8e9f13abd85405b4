/*
 * Paints a window's background through its palette, once at the call and again whenever the scheme
 * changes.
 */
#include "design/OrvelWindowBackground.h"

#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"

#include <QWidget>

namespace orvel {

void OrvelWindowBackground::apply(QWidget* window)
{
    auto paint = [window] {
        const OrvelScheme scheme = OrvelAppearance::current();
        QPalette p = OrvelAppearance::palette(scheme);
        p.setColor(QPalette::Window, OrvelColors::windowBackground(scheme));
        window->setPalette(p);
        window->setAutoFillBackground(true);
        window->update();
    };
    paint();
    // The window is the connection's context, so Qt drops it when the window is destroyed and the
    // captured pointer is not used afterwards.
    QObject::connect(&OrvelAppearance::shared(), &OrvelAppearance::schemeChanged, window, paint);
}

} // namespace orvel
