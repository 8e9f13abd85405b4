#pragma once

#include "platform/media/PixelBuffer.h"

#include <QSize>
#include <QString>

#include <memory>

namespace orvel {

// Writes BGRA frames as a looping animated GIF in two passes over the same frames: the first
// makes one palette of at most 256 colours from all of them, the second maps each frame onto it
// (error-diffusion dithered, only the rectangle that changed) and writes it through FFmpeg's GIF
// encoder, every frame shown for 1/rate s. Blocking; one thread at a time.
class GifEncoder {
public:
    GifEncoder(QSize size, int rate);
    ~GifEncoder();
    GifEncoder(const GifEncoder&) = delete;
    GifEncoder& operator=(const GifEncoder&) = delete;

    // First pass: frames of the encoder's size, in order. False on an error.
    bool addPaletteFrame(const PixelBufferRef& frame);
    // Ends the first pass and creates the file (the file protocol only, so a name is never read
    // as another protocol's URL). False when no palette was made or the file cannot be written.
    bool open(const QString& path);
    // Second pass: the same frames again, in order.
    bool writeFrame(const PixelBufferRef& frame);
    // Flushes and closes the file; false when nothing was written or writing failed.
    bool finish();
    int framesWritten() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace orvel
