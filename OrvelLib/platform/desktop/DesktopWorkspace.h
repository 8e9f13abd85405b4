#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QObject;

namespace orvel {

// Hands files and pages to the desktop: the default application or browser, and the file
// manager. Nothing here goes through a shell.
class DesktopWorkspace {
public:
    // Opens a file in its default application or a page in the default browser.
    static bool open(const QUrl& url);

    // As open, through xdg-open, and tells done (on the main thread, while context lives) whether
    // an application took it: xdg-open exits with an error when none does.
    static void openReporting(const QUrl& url, QObject* context, std::function<void(bool opened)> done);

    // Shows the file selected in a file manager window (org.freedesktop.FileManager1.ShowItems on
    // the session bus); where no file manager answers, opens the folder that holds it, and calls
    // failed when nothing takes that either. Returns at once; main thread.
    static void activateFileViewerSelecting(const QString& path, std::function<void()> failed = {});

    // The URI a file manager receives for a path: every byte outside the URI's plain characters
    // percent-encoded.
    static QString fileURI(const QString& path);
};

} // namespace orvel
