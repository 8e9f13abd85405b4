#pragma once

#include "cursor/CursorTrackTypes.h"
#include "edit/ZoomModel.h"

#include <QImage>
#include <QString>

#include <optional>
#include <string>

namespace orvel {

// The system arrow cursor, captured once at capture start at the user's cursor size and the
// recording's output scale, drawn three times larger than it appears in the output. Kept beside
// the recording as "<stem>.cursor-glyph.png".
struct CapturedGlyph {
    enum class SidecarError { destinationUnavailable, finalizeFailed };

    QImage image; // null when nothing was captured; premultiplied ARGB32 (BGRA in memory)
    double scale = 0;
    PointD hotspotNorm;
    double axSize = 0;
    double oversample = 0;

    bool hasImage() const { return !image.isNull(); }

    // Empty when any size is not positive or no arrow image can be had.
    static CapturedGlyph captureArrow(double feedHeight, double captureHeight, double displayScale);
    // The user's cursor size relative to the standard size; 1 when not set or not usable.
    static double accessibilityCursorSize();
    static double accessibilitySizeFrom(std::optional<double> configuredPixels);

    std::optional<SidecarError> writePNG(const QString& path) const;
    static std::string errorDescription(SidecarError error);

    CursorGlyphInfo info() const { return { scale, hotspotNorm.x, hotspotNorm.y, axSize, oversample }; }
};

} // namespace orvel
