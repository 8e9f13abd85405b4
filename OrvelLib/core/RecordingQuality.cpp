/*
 * Holds the sizes and bit rates of the recording qualities and fits picture sizes to them. The
 * area of a quality's dimensions is its pixel budget, which both cappedOutputSize and canvasSize
 * work against.
 */
#include "core/RecordingQuality.h"

#include <algorithm>
#include <cmath>

namespace orvel {

QSizeF dimensions(RecordingQuality q)
{
    switch (q) {
    case RecordingQuality::hd720:
        return { 1280, 720 };
    case RecordingQuality::hd1080:
        return { 1920, 1080 };
    case RecordingQuality::hd4k:
        return { 3840, 2160 };
    }
    // Reached by a value outside the enumeration, which is treated as hd1080.
    return { 1920, 1080 };
}

double frameRate(RecordingQuality)
{
    return 30;
}

int64_t targetVBR(RecordingQuality q)
{
    switch (q) {
    case RecordingQuality::hd720:
        return 5'000'000;
    case RecordingQuality::hd1080:
        return 12'000'000;
    case RecordingQuality::hd4k:
        return 40'000'000;
    }
    return 12'000'000;
}

int64_t maxVBR(RecordingQuality q)
{
    switch (q) {
    case RecordingQuality::hd720:
        return 10'000'000;
    case RecordingQuality::hd1080:
        return 25'000'000;
    case RecordingQuality::hd4k:
        return 80'000'000;
    }
    return 25'000'000;
}

double pixelBudget(RecordingQuality q)
{
    const QSizeF d = dimensions(q);
    return d.width() * d.height();
}

namespace {
double evenFloor(double v)
{
    // Rounds down to an even number: 853.3 gives 852, and anything under 4 gives 2.
    return std::max(2.0, 2 * std::floor(v / 2));
}
} // namespace

QSizeF cappedOutputSize(RecordingQuality q, QSizeF size)
{
    const double budget = pixelBudget(q);
    const double w = size.width(), h = size.height();
    if (w <= 0 || h <= 0 || w * h <= budget)
        return size;
    // The root spreads the area's reduction over both sides. For 3840 x 2400 at hd1080, s is about
    // 0.474, giving 1820 x 1138.
    const double s = std::sqrt(budget / (w * h));
    return QSizeF(std::max(2.0, 2.0 * std::floor(w * s / 2.0)), std::max(2.0, 2.0 * std::floor(h * s / 2.0)));
}

QSizeF canvasSize(RecordingQuality q, CanvasAspectRatio r, const std::optional<QSizeF>& nativeCapture)
{
    const double budget = pixelBudget(q);
    const double area
        = nativeCapture ? std::min(nativeCapture->width() * nativeCapture->height(), budget) : budget;
    // With width = k * height, area * k is the width squared. A k of 1 at hd720 gives 960 x 960.
    const double k = ratio(r);
    const double width = std::sqrt(area * k);
    const double height = width / k;
    return { evenFloor(width), evenFloor(height) };
}

} // namespace orvel
