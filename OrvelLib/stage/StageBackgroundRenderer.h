#pragma once

#include "core/StageBackground.h"
#include "platform/image/ImagePool.h"

#include <QColor>
#include <QImage>

#include <cstdint>
#include <mutex>
#include <optional>

namespace orvel {

// Draws one stage background at a fixed pixel size as 32-bit BGRA frames, for a time in seconds.
// Patterns and images are drawn once at construction; gradients and the solid colour are drawn
// on demand, and a background that does not change with time is drawn only once and handed out
// again (the image is shared and copy-on-write, so no caller can spoil it for another). Animated
// gradients are drawn at a reduced size and scaled up: they hold no detail finer than that.
// Everything is deterministic: the grain is a fixed pseudo-random texture. Thread-safe.
class StageBackgroundRenderer {
public:
    StageBackgroundRenderer(StageBackground background, int64_t width, int64_t height);

    int64_t width() const { return m_width; }
    int64_t height() const { return m_height; }
    const StageBackground& background() const { return m_background; }
    bool usesAnimatedMesh() const { return m_usesAnimatedMesh; }
    bool isTimeDependent() const;

    // The frame at `time`; a null image when the size is unusable or memory runs out.
    QImage renderPixelBuffer(double time);

    // The colour of a "#RRGGBB" text (either case), or none.
    static std::optional<QColor> colorFromHex(const QString& hex);

private:
    QImage renderGradientCase(double time, double scale) const;
    QImage linearGradient(const QColor& c0, const QColor& c1, double angle, int w, int h) const;
    QImage radialGradient(const QString& from, std::optional<double> time, int w, int h) const;
    QImage animatedMesh(double time, int w, int h) const;
    static void applySpiral(QImage& image);
    void applyNoise(QImage& image, double amplitude) const;
    QImage makeImageBackground(const QString& filename, StageImageMode mode) const;
    QImage blackFrame() const;
    QImage upscaled(const QImage& small) const;

    int64_t m_width;
    int64_t m_height;
    StageBackground m_background;
    bool m_usesAnimatedMesh = false;
    QImage m_cachedStaticImage; // pattern or image background, made at construction
    std::once_flag m_staticOnce;
    QImage m_staticFrame; // time-independent gradients and solids, made at first use
    mutable ImagePool m_pool { 3 };
    // The fixed grain as two non-negative layers (added, then subtracted), made at first use.
    mutable std::once_flag m_grainOnce;
    mutable QImage m_grainPlus;
    mutable QImage m_grainMinus;
};

} // namespace orvel
