#pragma once

#include <QString>
#include <QUrl>

namespace orvel {

// Hands files and pages to the desktop: the default application or browser, and the file
// manager. Nothing here goes through a shell.
class DesktopWorkspace {
public:
    // Opens a file in its default application or a page in the default browser.
    static bool open(const QUrl& url);

    // Shows the file selected in a file manager window (org.freedesktop.FileManager1.ShowItems on
    // the session bus); where no file manager answers, opens the folder that holds it. Returns at
    // once; main thread.
    static void activateFileViewerSelecting(const QString& path);

    // The URI a file manager receives for a path: every byte outside the URI's plain characters
    // percent-encoded.
    static QString fileURI(const QString& path);
};

} // namespace orvel
