#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace orvel {

// The desktop's own file chooser, reached through the desktop portal's FileChooser interface on
// the session bus: the user picks where to save in the dialog they know, and the program gets
// only the path chosen.
class PortalFileChooser : public QObject {
    Q_OBJECT
public:
    struct SaveRequest {
        QString title;
        QString currentName;    // the proposed file name
        QString currentFolder;  // where the chooser opens
        QString acceptLabel;
        QString parentWindow;   // "x11:<hex id>" of the window it belongs to, or empty
    };
    enum class Outcome { chosen, cancelled, failed };
    using Done = std::function<void(Outcome outcome, const QString& path)>;

    // Whether the session bus has a portal with a file chooser (asked once per process).
    static bool available();
    // Asks the portal; `done` runs once on the main thread: the local path chosen, a cancel, or
    // a failure (no answer, an error, a chosen place that is not a local file) that the caller
    // may meet with a dialog of its own. Nothing runs once `context` is gone.
    static void saveFile(const SaveRequest& request, QObject* context, Done done);

private:
    PortalFileChooser() = default;
};

} // namespace orvel
