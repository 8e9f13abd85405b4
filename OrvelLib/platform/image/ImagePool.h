#pragma once

#include <QImage>

#include <memory>

namespace orvel {

// A pool of same-sized 32-bit BGRA images (QImage::Format_ARGB32_Premultiplied, which is B, G, R,
// A in memory). The images handed out wrap pooled memory: writing into one does not copy it, and
// its memory returns to the pool when the last copy of the image is gone, even after the pool
// itself was destroyed. Thread-safe.
class ImagePool {
public:
    explicit ImagePool(int minimumBufferCount = 3);
    ~ImagePool();

    ImagePool(const ImagePool&) = delete;
    ImagePool& operator=(const ImagePool&) = delete;

    // A buffer of w x h, recreating the pool when the size changed. A null image when w or h is
    // not positive or memory runs out. The content is whatever the buffer held last.
    QImage take(int w, int h);

    int width() const;
    int height() const;
    void clear();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace orvel
