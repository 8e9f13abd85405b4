#pragma once

#include <QRect>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvel {

enum class RecordingContentType { display, window };

inline QString rawValue(RecordingContentType type)
{
    return type == RecordingContentType::window ? QStringLiteral("window") : QStringLiteral("display");
}

// What a capture filter captures. Rectangles are root coordinates; on X11 a point is a pixel.
struct ContentInfo {
    RecordingContentType type = RecordingContentType::display;
    QRect bounds;
    double scale = 2.0;
    uint32_t displayID = 0;
    QRect displayFrame;
    // Window content only.
    std::optional<QString> appName;
    std::optional<uint32_t> windowID;
    std::optional<QString> bundleID;
    std::optional<QString> title;

    // An area of this display: its bounds, on the display's scale, identity and frame.
    ContentInfo area(const QRectF& rect) const
    {
        ContentInfo a;
        a.type = RecordingContentType::display;
        a.bounds = rect.toRect();
        a.scale = scale;
        a.displayID = displayID;
        a.displayFrame = displayFrame;
        return a;
    }

    friend bool operator==(const ContentInfo&, const ContentInfo&) = default;
};

// One entry of the on-screen window list: ordinary (layer 0) windows of other processes, front
// to back.
struct OnScreenWindowInfo {
    QRect bounds;
    std::optional<uint32_t> number;
    std::optional<QString> name;
    std::optional<int32_t> ownerPID;
    std::optional<int> layer;
    // The owner's identity as the window list knows it.
    std::optional<QString> ownerBundleID;
    std::optional<QString> ownerName;
    bool isFullscreen = false;  // shown full screen by the window manager
};

} // namespace orvel
