#pragma once

#include "core/RawValueEnum.h"

#include <QRectF>

#include <optional>

namespace orvel {

// The shape of the output canvas.
enum class CanvasAspectRatio { wide16x9, tall9x16, square1x1 };

template <>
struct RawValues<CanvasAspectRatio> {
    static constexpr std::array table{
        RawValue<CanvasAspectRatio>{CanvasAspectRatio::wide16x9, "16:9"},
        RawValue<CanvasAspectRatio>{CanvasAspectRatio::tall9x16, "9:16"},
        RawValue<CanvasAspectRatio>{CanvasAspectRatio::square1x1, "1:1"},
    };
};

constexpr CanvasAspectRatio defaultCanvasAspectRatio = CanvasAspectRatio::wide16x9;

// Width divided by height.
double ratio(CanvasAspectRatio r);

// The smallest rectangle of the ratio, centred on rect, that contains it; none for an empty rect.
std::optional<QRectF> frameRect(CanvasAspectRatio r, const QRectF& rect);

// The canvas ratio stored in a companion file, where "auto" stands for no ratio. The text is
// passed on unchecked.
std::optional<QString> importWireValue(const std::optional<QString>& sidecarRatio);

} // namespace orvel
