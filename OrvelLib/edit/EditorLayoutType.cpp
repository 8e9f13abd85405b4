#include "edit/EditorLayoutType.h"

namespace orvel::layouttype {

namespace {

template <typename E> std::string raw(E value)
{
    for (const auto& entry : RawValues<E>::table) {
        if (entry.value == value)
            return std::string(entry.raw);
    }
    return {};
}

template <typename E> std::optional<E> parse(std::string_view text)
{
    for (const auto& entry : RawValues<E>::table) {
        if (entry.raw == text)
            return entry.value;
    }
    return std::nullopt;
}

} // namespace

std::string rawValue(EditorLayoutType type) { return raw(type); }
std::optional<EditorLayoutType> fromRaw(std::string_view text) { return parse<EditorLayoutType>(text); }
std::string rawValue(LayoutCameraShape shape) { return raw(shape); }
std::optional<LayoutCameraShape> shapeFromRaw(std::string_view text) { return parse<LayoutCameraShape>(text); }

bool showsScreen(EditorLayoutType t)
{
    return t != EditorLayoutType::spotlightCameraFull && t != EditorLayoutType::spotlightCameraInset
        && t != EditorLayoutType::audioOnly;
}

bool showsCamera(EditorLayoutType t)
{
    return t != EditorLayoutType::spotlightScreenFull && t != EditorLayoutType::spotlightScreenInset
        && t != EditorLayoutType::audioOnly;
}

std::optional<LayoutPipCorner> corner(EditorLayoutType t)
{
    switch (t) {
    case EditorLayoutType::pipTopLeft:
        return LayoutPipCorner::topLeft;
    case EditorLayoutType::pipTopRight:
        return LayoutPipCorner::topRight;
    case EditorLayoutType::pipBottomLeft:
    case EditorLayoutType::framedBottomLeft:
        return LayoutPipCorner::bottomLeft;
    case EditorLayoutType::pipBottomRight:
    case EditorLayoutType::framedBottomRight:
        return LayoutPipCorner::bottomRight;
    default:
        return std::nullopt;
    }
}

QString displayName(EditorLayoutType t)
{
    switch (t) {
    case EditorLayoutType::spotlightScreenFull: return QStringLiteral("Screen spotlight");
    case EditorLayoutType::spotlightScreenInset: return QStringLiteral("Screen spotlight (inset)");
    case EditorLayoutType::spotlightCameraFull: return QStringLiteral("Camera spotlight");
    case EditorLayoutType::spotlightCameraInset: return QStringLiteral("Camera spotlight (inset)");
    case EditorLayoutType::gridCameraRight: return QStringLiteral("Grid (camera right)");
    case EditorLayoutType::gridCameraLeft: return QStringLiteral("Grid (camera left)");
    case EditorLayoutType::pipTopLeft: return QStringLiteral("Picture in picture (top left)");
    case EditorLayoutType::pipTopRight: return QStringLiteral("Picture in picture (top right)");
    case EditorLayoutType::pipBottomLeft: return QStringLiteral("Picture in picture (bottom left)");
    case EditorLayoutType::pipBottomRight: return QStringLiteral("Picture in picture (bottom right)");
    case EditorLayoutType::framedBottomLeft: return QStringLiteral("Framed picture in picture (bottom left)");
    case EditorLayoutType::framedBottomRight: return QStringLiteral("Framed picture in picture (bottom right)");
    case EditorLayoutType::audioOnly: return QStringLiteral("Audio only");
    }
    return {};
}

QString laneLabel(EditorLayoutType t)
{
    switch (t) {
    case EditorLayoutType::spotlightScreenFull:
    case EditorLayoutType::spotlightScreenInset:
        return QStringLiteral("Screen");
    case EditorLayoutType::spotlightCameraFull:
    case EditorLayoutType::spotlightCameraInset:
        return QStringLiteral("Camera");
    case EditorLayoutType::gridCameraRight:
    case EditorLayoutType::gridCameraLeft:
        return QStringLiteral("Grid");
    case EditorLayoutType::pipTopLeft:
    case EditorLayoutType::pipTopRight:
    case EditorLayoutType::pipBottomLeft:
    case EditorLayoutType::pipBottomRight:
        return QStringLiteral("Picture in picture");
    case EditorLayoutType::framedBottomLeft:
    case EditorLayoutType::framedBottomRight:
        return QStringLiteral("Framed");
    case EditorLayoutType::audioOnly:
        return QStringLiteral("Audio");
    }
    return {};
}

QString laneSymbol(EditorLayoutType t)
{
    switch (t) {
    case EditorLayoutType::spotlightScreenFull:
    case EditorLayoutType::spotlightScreenInset:
        return QStringLiteral("rectangle");
    case EditorLayoutType::spotlightCameraFull:
    case EditorLayoutType::spotlightCameraInset:
        return QStringLiteral("person.crop.square");
    case EditorLayoutType::gridCameraRight:
    case EditorLayoutType::gridCameraLeft:
        return QStringLiteral("rectangle.split.2x1");
    case EditorLayoutType::pipTopLeft:
    case EditorLayoutType::pipTopRight:
    case EditorLayoutType::pipBottomLeft:
    case EditorLayoutType::pipBottomRight:
        return QStringLiteral("pip");
    case EditorLayoutType::framedBottomLeft:
    case EditorLayoutType::framedBottomRight:
        return QStringLiteral("pip.enter");
    case EditorLayoutType::audioOnly:
        return QStringLiteral("waveform");
    }
    return {};
}

} // namespace orvel::layouttype
