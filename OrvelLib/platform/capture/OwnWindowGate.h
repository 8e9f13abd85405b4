#pragma once

#include "platform/media/PixelBuffer.h"

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orvel {

// The last gate a screen frame passes before a capture stream hands it on. The grab leaves the
// program's windows out by what the X server lists; this gate does not trust that listing. It
// knows the program's windows from the toolkit (their places and a sparse grid of their own
// opaque pixels, from their backing stores) and compares those pixels with the frame at their
// places: a frame that shows one of them is not handed on, the consumer keeps the last good one.
//
// The toolkit's side (a sampler on the main thread) publishes pictures whenever the windows
// change; the streams check frames on their own threads. Every window is kept in its last two
// pictures: a copy of the screen another program's new window holds may show ours as it was a
// moment before. A window that moves is checked at its new place at once and at the places it
// left for a while after: a grab taken before the server moved it still has it there. Thread-safe.
class OwnWindowGate {
public:
    // One of a picture's pixels, from the window's top left (pixels), as 0xFFRRGGBB.
    struct Sample {
        int16_t x = 0;
        int16_t y = 0;
        uint32_t colour = 0;
    };
    // A block of a picture's samples (kCellSamples across and down). A textured one (not all of
    // one colour) matched by the frame cannot be chance; a plain one only counts with most of a
    // plain window.
    struct Cell {
        uint32_t first = 0;
        uint32_t count = 0;
        bool textured = false;
    };
    // The sampler's ticks a place a window left is still looked at (a tick is a tenth of a
    // second): long enough for the server to have moved it and for a grab taken before to be
    // checked, short enough that a drag does not pile places up.
    static constexpr int kFormerPlaceTicks = 2;
    // The most places left kept for one window (a fast drag moves it every few milliseconds): the
    // oldest go first.
    static constexpr size_t kMostFormerPlaces = 64;
    static constexpr int kStep = 8;         // grid spacing of the samples, pixels (less in thin windows)
    static constexpr int kCellSamples = 4;  // samples along each side of a cell

    // What one of the program's windows shows, sampled.
    struct Picture {
        uint64_t window = 0;  // the toolkit's native id of it
        QString name;         // for the log
        QRect rect;           // where it is, root coordinates, pixels
        std::vector<Sample> samples;  // by cell
        std::vector<Cell> cells;

        // The opaque pixels of image (the window's own, top left at rect's) inside shape (from
        // the window's top left; empty: all of it), on the grid.
        static Picture sample(uint64_t window, const QString& name, const QImage& image, const QRect& rect,
                              const QRegion& shape = {});
        bool sameSamplesAs(const Picture& other) const;
    };
    // A window of ours shown (or resized) and not sampled since it painted: what it shows on
    // screen is not known yet.
    struct Pending {
        uint64_t window = 0;
        QString name;
    };
    // A frame's window of ours.
    struct Hit {
        QString name;  // empty with unsampled: none of the windows sampled yet
        QRect rect;
        bool unsampled = false;  // not sampled yet (none of them, or the named one): held all the same
    };

    OwnWindowGate() = default;
    OwnWindowGate(const OwnWindowGate&) = delete;
    OwnWindowGate& operator=(const OwnWindowGate&) = delete;

    // The one the capture streams check with.
    static OwnWindowGate& shared();

    // The program's windows as they are now, all of them (a window not named is gone), and those
    // still pending after this sampling.
    void publish(const std::vector<Picture>& pictures, std::vector<Pending> pending = {});
    // The windows pending now. While any is, every frame is held: one of them may be on screen
    // with pixels the gate has no picture of.
    void setPending(std::vector<Pending> pending);
    // The window moved to topLeft (root coordinates, pixels). A move leaves its pixels as they
    // were: its picture is the same at the new place, and its previous one the picture at the
    // place it left, as a sampling would have them. Both its pictures are looked for at each place
    // it left, until kFormerPlaceTicks ticks have passed. Not a window of the last published:
    // nothing.
    void moved(uint64_t window, const QPoint& topLeft);
    // The sampler's tick: the places windows left age by one, and those old enough go.
    void tick();
    // The toolkit's sampler, told (on a stream's thread) when the first screen stream begins and
    // the last ends; told at once when streams already run. With a sampler set, frames are held
    // from a stream's start until it has published. Null: none.
    void setSampler(std::function<void(bool streaming)> demand);
    void streamBegan();
    void streamEnded();

    // A test's hook, called on a stream's thread right before each screen grab (one of the
    // program's windows repainted then, at the worst moment for the grab). Null: none.
    void setBeforeGrab(std::function<void()> hook);
    void beforeGrab();

    // The window of ours frame (a BGRA grab of frameRect, root coordinates) shows, if any.
    std::optional<Hit> check(const PixelBuffer& frame, const QRect& frameRect) const;
    // A frame held back for it: counted, and the listener told (on the stream's thread).
    void held(const Hit& hit);
    void setHeldListener(std::function<void(const Hit& hit, int64_t heldSoFar)> listener);
    int64_t heldFrames() const { return m_held.load(); }

    // Whether the frame shows picture at its place (frame: a BGRA grab of frameRect).
    static bool shows(const Picture& picture, const PixelBuffer& frame, const QRect& frameRect);

private:
    // Whether the frame shows picture with its top left at topLeft.
    static bool showsAt(const Picture& picture, const QPoint& topLeft, const PixelBuffer& frame, const QRect& frameRect);

    struct FormerPlace {
        QPoint topLeft;  // of the window, when it left
        int ticks = 0;   // seen since
    };
    struct Window {
        Picture current;
        std::optional<Picture> previous;
        std::vector<FormerPlace> former;  // oldest first
    };
    struct State {
        std::vector<Window> windows;
        std::vector<Pending> pending;
        bool published = false;  // since the streams began
    };

    mutable std::mutex m_lock;
    std::shared_ptr<const State> m_state = std::make_shared<State>();
    std::function<void(bool)> m_demand;
    std::shared_ptr<const std::function<void()>> m_beforeGrab;
    std::function<void(const Hit&, int64_t)> m_heldListener;
    int m_streams = 0;
    std::atomic<int64_t> m_held{0};
};

}  // namespace orvel
