#pragma once

#include "core/StageBackground.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace orvel {

// Paints the nine stage patterns into a bitmap of a given pixel size, tinted from the
// background's colour through its pattern palette. Nothing depends on time or on state: the same
// inputs always give the same bytes (the pseudo-random parts are seeded from fixed strings).
namespace StagePatternPainter {

// A premultiplied BGRA image (QImage::Format_ARGB32_Premultiplied); null when the size is not
// positive or memory runs out. Areas no painter covers stay transparent.
QImage makePatternImage(StagePatternKind kind, const QString& hex, int64_t width, int64_t height);

// Support functions, pure.
QColor colorFromHex(const QString& hex); // black when not accepted
std::array<int, 3> hexComponents(const QString& hex); // (0, 0, 0) when not accepted
QString hexFromComponents(int r, int g, int b); // clamped, "#%02X%02X%02X"
QString darkenedHex(const QString& hex, double amount);
QString hueRotatedHex(const QString& hex, double degrees);
double seededUnitRandom(const QString& key);
double valueNoise(uint32_t seed, double x, double y);
std::optional<QPainterPath> pathFromSVGPathData(const QString& data);

} // namespace StagePatternPainter

} // namespace orvel
