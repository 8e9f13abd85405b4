#pragma once

#include <QImage>
#include <QRect>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace orvel {

enum class PixelFormat {
    BGRA,  // one plane, 4 bytes per pixel, B G R A in memory (QImage::Format_ARGB32_Premultiplied)
    NV12,  // Y plane, then interleaved CbCr at half width and height
    I420,  // Y, Cb, Cr planes, chroma at half width and height
};

class PixelBuffer;
using PixelBufferRef = std::shared_ptr<PixelBuffer>;

// A reference-counted frame in CPU memory. Shared through PixelBufferRef; the pixels are released
// (or handed back to their pool) when the last reference goes. Rows are 64-byte aligned.
class PixelBuffer {
public:
    using Release = std::function<void()>;

    // A new buffer with its own memory; nullptr for sizes outside 1..16384 (and odd sizes for the
    // chroma-subsampled formats). The pixels are not cleared.
    static PixelBufferRef create(PixelFormat format, int width, int height);
    // A buffer over memory owned elsewhere; release runs when the buffer is destroyed.
    static PixelBufferRef wrap(PixelFormat format, int width, int height,
                               const std::array<uint8_t*, 3>& planes, const std::array<int, 3>& strides,
                               Release release);
    // Bytes of one allocation holding the planes at the standard layout, and its plane offsets.
    static size_t allocationSize(PixelFormat format, int width, int height);
    static bool validSize(PixelFormat format, int width, int height);

    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    PixelFormat format() const { return m_format; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    QSize size() const { return QSize(m_width, m_height); }
    int planeCount() const;
    uint8_t* data(int plane = 0) const { return m_planes[plane]; }
    int stride(int plane = 0) const { return m_strides[plane]; }
    int planeHeight(int plane) const;
    int planeRowBytes(int plane) const;

    // BGRA only: a QImage over the pixels without a copy (valid while this buffer lives).
    QImage imageView() const;
    // BGRA only: every pixel set to the given 0xAARRGGBB value.
    void fill(uint32_t argb);
    // Copies the pixels of a buffer of the same format and size; false otherwise.
    bool copyPixels(const PixelBuffer& from);
    // A new buffer holding a copy of this one.
    PixelBufferRef clone() const;

    // Something made from these pixels (an encoder's converted picture, say), found through the
    // buffer so that every consumer of one frame shares it instead of making its own. The buffer
    // does not keep it: it lives while a consumer holds it (a frame waiting megabytes long in a
    // delay line would otherwise carry every picture once made from it). make runs at most once
    // per key while the pixels stay as they are and the picture is held somewhere; a caller asking
    // for a key being made waits for it (other keys are made beside it). A frame shared between
    // consumers is never written; whoever writes into a buffer it may have handed out before
    // calls pixelsChanged() (fill and copyPixels do so themselves).
    using Derived = std::shared_ptr<const void>;
    Derived derived(uint64_t key, const std::function<Derived()>& make) const;
    void pixelsChanged();

private:
    friend class PixelBufferPool;
    PixelBuffer(PixelFormat format, int width, int height);
    static void layout(PixelFormat format, int width, int height, std::array<int, 3>& strides,
                       std::array<size_t, 3>& offsets);

    PixelFormat m_format;
    int m_width;
    int m_height;
    std::array<uint8_t*, 3> m_planes{};
    std::array<int, 3> m_strides{};
    Release m_release;
    struct DerivedEntry {
        uint64_t key;
        std::weak_ptr<const void> value;
        bool making;
    };
    mutable std::mutex m_derivedLock;
    mutable std::condition_variable m_derivedMade;
    mutable std::vector<DerivedEntry> m_derived;
    uint64_t m_pixelsGeneration = 0;  // counts pixelsChanged: a picture made before one is not kept
};

// Pixel conversion between buffers of the same size: BGRA to and from NV12 and I420 (BT.601
// limited range, the camera and display convention), and BGRA scaling into a buffer of any size.
// False when the pair is not supported or the sizes do not fit.
bool convertPixels(const PixelBuffer& src, PixelBuffer& dst);
bool scaleBGRA(const PixelBuffer& src, const QRect& srcRect, PixelBuffer& dst);

}  // namespace orvel
