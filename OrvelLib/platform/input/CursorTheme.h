#pragma once

#include <QImage>
#include <QPointF>
#include <QString>

#include <optional>

namespace orvel {

// The user's X cursor theme (Xcursor): the arrow image and the cursor size the user has chosen.
class CursorTheme {
public:
    // The default size of a cursor in the theme's units; the chosen size is relative to it.
    static constexpr int nominalSize = 24;

    struct Image {
        QImage image; // premultiplied ARGB32
        QPointF hotspot; // pixels from the top left
        int nominalSize = 0; // the theme size the image was drawn for
    };

    // The arrow ("left_ptr", then "default") of the configured theme at the image size closest to
    // nominalPixels; none when no theme provides it.
    static std::optional<Image> loadArrow(int nominalPixels);

    // The configured cursor size (XCURSOR_SIZE, else the "Xcursor.size" X resource) in pixels,
    // none when not set.
    static std::optional<double> configuredSize();
    // The configured theme name (XCURSOR_THEME, else "Xcursor.theme"), none when not set.
    static std::optional<QString> configuredTheme();
    // One value of the X resource database of the root window (RESOURCE_MANAGER).
    static std::optional<QString> xResource(const QString& name);
};

} // namespace orvel
