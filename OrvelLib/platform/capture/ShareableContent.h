#pragma once

#include "platform/capture/ContentFilter.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace orvel {

// A display: one active RandR output (or the whole X screen when RandR lists none).
struct ShareableDisplay {
    uint32_t displayID = 0;  // RandR output id
    QString name;            // the output's name ("HDMI-1")
    QRect frame;             // root coordinates, pixels
    double scale = 1.0;      // desktop scale (Xft.dpi / 96)
    bool primary = false;
    friend bool operator==(const ShareableDisplay&, const ShareableDisplay&) = default;
};

// The application that owns a window: its process and its identity from WM_CLASS and the
// matching desktop file.
struct RunningApplication {
    int32_t processID = 0;         // _NET_WM_PID, 0 when unknown
    QString bundleIdentifier;      // desktop file id, else the WM_CLASS class
    QString applicationName;       // desktop file Name, else the WM_CLASS class
    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// A top-level client window.
struct ShareableWindow {
    uint32_t windowID = 0;
    std::optional<QString> title;  // _NET_WM_NAME, else WM_NAME; absent when neither is set
    QRect frame;                   // client area in root coordinates
    int windowLayer = 0;           // 0 for ordinary application windows
    bool isOnScreen = false;
    bool isFullscreen = false;     // the window manager shows it full screen (_NET_WM_STATE_FULLSCREEN)
    std::optional<RunningApplication> owningApplication;
    friend bool operator==(const ShareableWindow&, const ShareableWindow&) = default;
};

// One snapshot of what can be captured on the X display.
class ShareableContent {
public:
    enum class Error { noDisplay, queryFailed };
    static QString errorText(Error error);

    // Windows front to back. Desktop windows (_NET_WM_WINDOW_TYPE_DESKTOP) and windows that are
    // not on screen (unmapped, minimised, on another workspace) can be left out.
    static std::optional<ShareableContent> current(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                                   Error* error = nullptr);

    // The displays alone, primary first (the order of the program's screens).
    static std::vector<ShareableDisplay> displays();
    // The primary output, else the first one; 0 without a display.
    static uint32_t mainDisplayID();

    // A screenshot of what the filter captures, scaled to width x height; null on failure.
    static QImage captureImage(const ContentFilter& filter, int width, int height, Error* error = nullptr);

    std::vector<ShareableDisplay> displaysList;
    std::vector<ShareableWindow> windows;
    std::vector<RunningApplication> applications;
};

} // namespace orvel
