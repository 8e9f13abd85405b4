#pragma once

#include "core/RawValueEnum.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvel {

// How screen and camera share the canvas of the edited video. The raw values are the layout
// names of the stored and transmitted layout timings; the two inset spotlights cross over on
// purpose ("RECORD_TILE_SECONDARY" is the screen inset).
enum class EditorLayoutType : uint8_t {
    spotlightScreenFull,
    spotlightScreenInset,
    spotlightCameraFull,
    spotlightCameraInset,
    gridCameraRight,
    gridCameraLeft,
    pipTopLeft,
    pipTopRight,
    pipBottomLeft,
    pipBottomRight,
    framedBottomLeft,
    framedBottomRight,
    audioOnly,
};

template <> struct RawValues<EditorLayoutType> {
    static constexpr std::array table {
        RawValue { EditorLayoutType::spotlightScreenFull, "PRIMARY" },
        RawValue { EditorLayoutType::spotlightScreenInset, "RECORD_TILE_SECONDARY" },
        RawValue { EditorLayoutType::spotlightCameraFull, "SECONDARY" },
        RawValue { EditorLayoutType::spotlightCameraInset, "RECORD_TILE_PRIMARY" },
        RawValue { EditorLayoutType::gridCameraRight, "MULTI_STREAM_TILED_LANDSCAPE" },
        RawValue { EditorLayoutType::gridCameraLeft, "MULTI_STREAM_TILED_LANDSCAPE_REVERSED" },
        RawValue { EditorLayoutType::pipTopLeft, "PICTURE_IN_PICTURE_TOP_LEFT" },
        RawValue { EditorLayoutType::pipTopRight, "PICTURE_IN_PICTURE_TOP_RIGHT" },
        RawValue { EditorLayoutType::pipBottomLeft, "PICTURE_IN_PICTURE_BOTTOM_LEFT" },
        RawValue { EditorLayoutType::pipBottomRight, "PICTURE_IN_PICTURE_BOTTOM_RIGHT" },
        RawValue { EditorLayoutType::framedBottomLeft, "PICTURE_IN_PICTURE_FRAMED_BOTTOM_LEFT" },
        RawValue { EditorLayoutType::framedBottomRight, "PICTURE_IN_PICTURE_FRAMED_BOTTOM_RIGHT" },
        RawValue { EditorLayoutType::audioOnly, "AUDIO_ONLY" },
    };
};

// Shape of the camera tile of a styled camera slot.
enum class LayoutCameraShape : uint8_t { square, circle, rectangle };

template <> struct RawValues<LayoutCameraShape> {
    static constexpr std::array table {
        RawValue { LayoutCameraShape::square, "square" },
        RawValue { LayoutCameraShape::circle, "circle" },
        RawValue { LayoutCameraShape::rectangle, "rectangle" },
    };
};

// The corner of a picture-in-picture or framed layout.
enum class LayoutPipCorner : uint8_t { topLeft, topRight, bottomLeft, bottomRight };

inline bool isLeftCorner(LayoutPipCorner c) { return c == LayoutPipCorner::topLeft || c == LayoutPipCorner::bottomLeft; }
inline bool isTopCorner(LayoutPipCorner c) { return c == LayoutPipCorner::topLeft || c == LayoutPipCorner::topRight; }

namespace layouttype {

inline constexpr std::array<EditorLayoutType, 13> allCases {
    EditorLayoutType::spotlightScreenFull,
    EditorLayoutType::spotlightScreenInset,
    EditorLayoutType::spotlightCameraFull,
    EditorLayoutType::spotlightCameraInset,
    EditorLayoutType::gridCameraRight,
    EditorLayoutType::gridCameraLeft,
    EditorLayoutType::pipTopLeft,
    EditorLayoutType::pipTopRight,
    EditorLayoutType::pipBottomLeft,
    EditorLayoutType::pipBottomRight,
    EditorLayoutType::framedBottomLeft,
    EditorLayoutType::framedBottomRight,
    EditorLayoutType::audioOnly,
};

std::string rawValue(EditorLayoutType type);
std::optional<EditorLayoutType> fromRaw(std::string_view raw);
std::string rawValue(LayoutCameraShape shape);
std::optional<LayoutCameraShape> shapeFromRaw(std::string_view raw);

inline bool isPip(EditorLayoutType t)
{
    return t >= EditorLayoutType::pipTopLeft && t <= EditorLayoutType::pipBottomRight;
}
inline bool isFramed(EditorLayoutType t)
{
    return t == EditorLayoutType::framedBottomLeft || t == EditorLayoutType::framedBottomRight;
}
// Picture-in-picture and framed types: the camera sits in a corner over the screen.
inline bool isCornerType(EditorLayoutType t) { return isPip(t) || isFramed(t); }

bool showsScreen(EditorLayoutType t);
bool showsCamera(EditorLayoutType t);

// The corner of a corner type; none for the others.
std::optional<LayoutPipCorner> corner(EditorLayoutType t);

// Names shown to people: the full name (panel, tool-tips) and the lane's short label and symbol.
QString displayName(EditorLayoutType t);
QString laneLabel(EditorLayoutType t);
QString laneSymbol(EditorLayoutType t);

} // namespace layouttype

} // namespace orvel
