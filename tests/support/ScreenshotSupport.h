#pragma once

// What the screenshot programs (scripts/screenshots.sh) share: letting the windows settle, waiting
// for a state, grabbing a window or a widget and writing it as "<folder>/<name>.png".
//
// Header-only on purpose: the programs link OrvelLib alone, not the GoogleTest support library.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <functional>

namespace orvel::shots {

// The folder save() writes into; set by takeFolder().
inline QString folder;

// Takes the output folder from the first argument and creates it. Without one, says how the
// program is called and returns false. `more` names any further arguments for that line.
inline bool takeFolder(int argc, char** argv, const char* more = "")
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>%s%s\n", argv[0], *more ? " " : "", more);
        return false;
    }
    folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    return true;
}

// Runs the event loop for `ms`, so layouts, animations and the window manager catch up. It sleeps
// between events instead of spinning, which leaves the cores to the X server and the compositor.
inline void settle(int ms = 300)
{
    QTimer tick;
    tick.start(10);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// Runs the event loop until `pred` holds, for `ms` at the most; says whether it came to hold.
inline bool waitUntil(const std::function<bool()>& pred, int ms = 10000)
{
    QTimer tick;
    tick.start(10);
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Writes the image as "<folder>/<name>.png" and prints its path (or why not) on one line.
inline bool save(const QImage& image, const QString& name)
{
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    std::fflush(stdout);
    return true;
}

// What the screen shows in `area`, from outside the program's own painting: frames, shadows,
// popups and whatever lies beneath translucent parts. What lies off the screen comes out black.
inline QImage grabScreen(const QRect& area, QScreen* screen = nullptr)
{
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

// The window with its frame as it stands on its screen, with `margin` of desktop around it, and
// any of `extras` (popups, dialogs) that is open beside it.
inline QImage grabWindow(QWidget* window, int margin = 0, const QList<QWidget*>& extras = {})
{
    // A window the window manager has not mapped and framed yet grabs as a bare or empty picture.
    waitUntil([window] {
        const QWindow* handle = window->windowHandle();
        return handle && handle->isExposed() && window->frameGeometry().isValid();
    }, 5000);
    QRect area = window->frameGeometry();
    for (QWidget* w : extras)
        if (w && w->isVisible())
            area = area.united(w->frameGeometry());
    return grabScreen(area.adjusted(-margin, -margin, margin, margin), window->screen());
}

// The widget as it paints itself, shown and left to settle for `ms` first.
inline QImage grabWidget(QWidget* widget, int ms = 300)
{
    widget->show();
    settle(ms);
    return widget->grab().toImage();
}

} // namespace orvel::shots
