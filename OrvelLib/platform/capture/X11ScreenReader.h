#pragma once

#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"

#include <QPoint>
#include <QRect>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvel {

class X11Connection;

// Reads pixels from the X server into BGRA buffers: through MIT-SHM (plain GetImage when the
// server has no shared memory for us), straight into frame memory of its own where a read fills
// a whole buffer of it. Used from one thread at a time; the frame memory is released anywhere.
class X11ScreenReader {
public:
    explicit X11ScreenReader(X11Connection& connection);
    ~X11ScreenReader();

    X11ScreenReader(const X11ScreenReader&) = delete;
    X11ScreenReader& operator=(const X11ScreenReader&) = delete;

    // r of a drawable of that depth into dst at `at`; a depth-32 drawable's pixels blended over
    // dst's when blend (a translucent window over what lies beneath it).
    bool read(xcb_drawable_t drawable, const QRect& r, int depth, PixelBuffer& dst, const QPoint& at, bool blend);
    // The same in two halves: the request sent (among others, e.g. inside a server grab), and its
    // reply taken later. Every read asked is taken, once; no other read of this reader in between.
    struct PendingRead {
        enum class Kind { none, frameSegment, segment, plain } kind = Kind::none;
        unsigned int sequence = 0;
        QRect rect;
        int depth = 24;
        PixelBuffer* dst = nullptr;
        QPoint at;
        bool blend = false;
    };
    PendingRead askRead(xcb_drawable_t drawable, const QRect& r, int depth, PixelBuffer& dst, const QPoint& at,
                        bool blend);
    bool takeRead(PendingRead& pending);
    // Parts of a redirected window's contents (from its outer corner), each into dst at its
    // place plus offset, naming the window's pixmap once; false once the window has gone.
    bool readWindow(xcb_window_t window, const std::vector<QRect>& parts, int depth, PixelBuffer& dst,
                    const QPoint& offset, bool blend);
    // The sequence of the last read's request: notices carrying it or a later one came after it.
    uint32_t lastReadAt() const { return m_readAt; }
    bool usesSharedMemory() const { return m_shmAvailable; }
    // Frame memory the X server writes into itself: a read filling a whole BGRA buffer of it
    // (rows without padding) goes straight into its pixels instead of through a segment of the
    // reader's and a copy. Allocated on the reader's thread; released anywhere, also after the
    // reader is gone. Without shared memory it is ordinary frame memory.
    PixelBufferPool::Memory sharedFrameMemory();

private:
    bool ensureSegment(size_t bytes);
    void releaseSegment();
    // The segment dst's pixels are, when the server can write a read of its whole size into it.
    std::optional<xcb_shm_seg_t> frameSegment(const PixelBuffer& dst, const QPoint& at, int width, int height) const;

    X11Connection& m_conn;
    bool m_shmAvailable = false;
    xcb_shm_seg_t m_seg = 0;
    int m_shmId = -1;
    uint8_t* m_shmAddr = nullptr;
    size_t m_shmSize = 0;
    struct FrameSegments;
    std::shared_ptr<FrameSegments> m_frameSegments;
    uint32_t m_readAt = 0;
};

}  // namespace orvel
