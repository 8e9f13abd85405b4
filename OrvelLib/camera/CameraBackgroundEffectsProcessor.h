#pragma once

#include "camera/CameraBackgroundEffectConfig.h"
#include "camera/CameraBackgroundSpec.h"

#include <QImage>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvel {

class PersonSegmenter;

// Blurs or replaces what lies behind the person in a camera frame: segments the frame, builds a
// background (the blurred frame, a drawn preset or brand gradient, or an imported picture) and
// blends the frame over it through the person mask. Returns nothing when any step fails, and the
// caller keeps the unprocessed frame. Not thread-safe: one caller (the camera's reader thread).
class CameraBackgroundEffectsProcessor {
public:
    using Renderer = std::function<std::optional<QImage>(const CameraBackgroundSpec&, int, int)>;

    // Without a segmenter every frame gives nothing. The renderer draws presets and brand
    // gradients (the program's own renderer unless a caller wants to watch it).
    explicit CameraBackgroundEffectsProcessor(std::shared_ptr<PersonSegmenter> segmenter, Renderer renderer = {});
    ~CameraBackgroundEffectsProcessor();

    // A new ARGB32-premultiplied frame of the input's size, or nothing.
    std::optional<QImage> process(const QImage& frame, const CameraBackgroundEffectConfig& config);

    // Pictures larger than this many pixels are refused before decoding.
    static constexpr qint64 kMaxImagePixels = 40'000'000;
    // Decodes an imported picture with its size checked first; nothing when it is not a picture.
    static std::optional<QImage> decodePicture(const QString& path);
    // Scales an image to cover W × H and takes the centred W × H part of it.
    static QImage coverCrop(const QImage& image, int W, int H);

    // What the last frames did, for tests and measurements.
    QSizeF lastMaskScale() const { return m_lastMaskScale; }
    int backgroundsMade() const { return m_backgroundsMade; }

private:
    struct Key {
        CameraBackgroundEffectConfig config;
        int width = 0;
        int height = 0;
        bool operator==(const Key&) const = default;
    };

    std::optional<QImage> background(const CameraBackgroundEffectConfig& config, const QImage& frame);
    std::optional<QImage> makeBackground(const CameraBackgroundEffectConfig& config, int W, int H);

    std::shared_ptr<PersonSegmenter> m_segmenter;
    Renderer m_renderer;
    std::optional<QImage> m_cachedBackground;
    std::optional<Key> m_cachedKey;
    QImage m_small; // the frame shrunk for the blur, reused
    QImage m_blurred;
    QImage m_mask;
    QSizeF m_lastMaskScale;
    int m_backgroundsMade = 0;
};

} // namespace orvel
