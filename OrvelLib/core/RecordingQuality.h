#pragma once

#include "core/CanvasAspectRatio.h"
#include "core/RawValueEnum.h"

#include <QSizeF>

#include <cstdint>
#include <optional>

namespace orvel {

// Pixel budget, frame rate and bit rates of a recording.
enum class RecordingQuality { hd720, hd1080, hd4k };

template <> struct RawValues<RecordingQuality> {
    static constexpr std::array table {
        RawValue<RecordingQuality> { RecordingQuality::hd720, "720p" },
        RawValue<RecordingQuality> { RecordingQuality::hd1080, "1080p" },
        RawValue<RecordingQuality> { RecordingQuality::hd4k, "4K" },
    };
};

QSizeF dimensions(RecordingQuality q);
double frameRate(RecordingQuality q);
int64_t targetVBR(RecordingQuality q); // bit/s
int64_t maxVBR(RecordingQuality q); // bit/s
double pixelBudget(RecordingQuality q);

// A source size scaled down, aspect kept, so that its area fits the quality's pixel budget: even
// sides, at least 2. Unchanged when it fits already or has no area.
QSizeF cappedOutputSize(RecordingQuality q, QSizeF size);

// The output canvas of the ratio: the budget's area, or the native capture's when smaller;
// even sides, at least 2.
QSizeF canvasSize(RecordingQuality q, CanvasAspectRatio r, const std::optional<QSizeF>& nativeCapture);

} // namespace orvel
