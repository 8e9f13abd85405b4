#include "platform/media/AnimationFrameEncoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace orvel {

namespace {

// Codes of a line: a first byte of skip + 1, then signed codes: 0 and another skip + 1 byte, n > 0
// literal pixels, -n one pixel n times, -1 the end of the line.
constexpr int kMaxSkip = 254;
constexpr int kMaxLiteral = 127;
constexpr int kMaxRepeat = 128;
constexpr int kMinRepeat = 3;  // two equal pixels cost no more literally than as a run

void put16(std::vector<uint8_t>& out, int v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// A BGRA pixel read as a little-endian word is 0xAARRGGBB; the stream stores A, R, G, B.
void putPixel(std::vector<uint8_t>& out, uint32_t bgra)
{
    out.push_back(uint8_t(bgra >> 24));
    out.push_back(uint8_t(bgra >> 16));
    out.push_back(uint8_t(bgra >> 8));
    out.push_back(uint8_t(bgra));
}

// Literal pixels from..to, in chunks of a count and that many A, R, G, B pixels.
void putLiterals(std::vector<uint8_t>& out, const uint32_t* line, int from, int to)
{
    while (from < to) {
        const int n = std::min(to - from, kMaxLiteral);
        const size_t at = out.size();
        out.resize(at + 1 + size_t(n) * 4);
        uint8_t* p = out.data() + at;
        *p++ = uint8_t(n);
        for (int i = 0; i < n; ++i, p += 4) {
            const uint32_t argb = __builtin_bswap32(line[from + i]);
            std::memcpy(p, &argb, 4);
        }
        from += n;
    }
}

// A skip of unchanged pixels, in codes of at most kMaxSkip; every code but a line's first follows
// an empty literal.
void putSkip(std::vector<uint8_t>& out, int skip, bool& first)
{
    do {
        const int n = std::min(skip, kMaxSkip);
        if (!first)
            out.push_back(0);
        out.push_back(uint8_t(n + 1));
        first = false;
        skip -= n;
    } while (skip > 0);
}

// Equal alpha and every colour channel within tolerance.
inline bool near(uint32_t a, uint32_t b, int tolerance)
{
    if (a == b)
        return true;
    if (tolerance == 0 || ((a ^ b) >> 24) != 0)
        return false;
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        if (d > tolerance || d < -tolerance)
            return false;
    }
    return true;
}

// Pixels compared at once where a stretch can be told unchanged without looking at each.
constexpr int kBlock = 16;

// The bits that differ anywhere in a block of pixels at a and b, folded into one word pair: in the
// compiler's generic vectors (which -O2 does not make of the plain loop), where a call to memcmp
// for every 64 bytes cost more than the comparison.
uint64_t blockDiffer(const uint32_t* a, const uint32_t* b)
{
    using Pixels = uint32_t __attribute__((vector_size(16), aligned(4), may_alias));
    constexpr int kLanes = int(sizeof(Pixels) / sizeof(uint32_t));
    Pixels differ = *reinterpret_cast<const Pixels*>(a) ^ *reinterpret_cast<const Pixels*>(b);
    for (int i = kLanes; i < kBlock; i += kLanes)
        differ |= *reinterpret_cast<const Pixels*>(a + i) ^ *reinterpret_cast<const Pixels*>(b + i);
    uint64_t halves[2];
    std::memcpy(halves, &differ, sizeof halves);
    return halves[0] | halves[1];
}

// Whether the kBlock pixels at a and b are equal / have the same alpha each.
bool sameBlock(const uint32_t* a, const uint32_t* b)
{
    return blockDiffer(a, b) == 0;
}

bool sameBlockAlpha(const uint32_t* a, const uint32_t* b)
{
    return (blockDiffer(a, b) & 0xFF000000FF000000ull) == 0;
}

// Whether the n pixels at a and b have the same alpha each, a block at a time.
bool sameAlpha(const uint32_t* a, const uint32_t* b, int n)
{
    int x = 0;
    for (; x + kBlock <= n; x += kBlock)
        if (!sameBlockAlpha(a + x, b + x))
            return false;
    for (; x < n; ++x)
        if ((a[x] ^ b[x]) >> 24)
            return false;
    return true;
}

const uint32_t* row(const PixelBuffer& b, int y)
{
    return reinterpret_cast<const uint32_t*>(b.data(0) + size_t(y) * size_t(b.stride(0)));
}

// One line of a frame: pixels unchanged() reports are skipped (a skip to the line's end is left
// to the end code); the changed stretches are runs of pixels same() as the run's first, written as
// repeats, and the rest literally. literalWritten(from, to) and runWritten(x, length) are told what
// was written. blockUnchanged(at) may say that all kBlock pixels from at are unchanged (false
// when it cannot tell at once): most of a screen stays as it was, and pixel by pixel its skips
// cost more than the changes.
template <typename Unchanged, typename BlockUnchanged, typename Same, typename LiteralWritten, typename RunWritten>
void encodeLineWith(std::vector<uint8_t>& out, const uint32_t* line, int w, Unchanged unchanged,
                    BlockUnchanged blockUnchanged, Same same, LiteralWritten literalWritten, RunWritten runWritten)
{
    auto putLiteral = [&](int from, int to) {
        putLiterals(out, line, from, to);
        if (from < to)
            literalWritten(from, to);
    };
    int x = 0;
    bool first = true;
    for (;;) {
        int skip = 0;
        for (;;) {
            while (x + skip + kBlock <= w && blockUnchanged(x + skip))
                skip += kBlock;
            // Then pixel by pixel, up to the first changed one or the next block.
            const int stop = std::min(w, x + skip + kBlock);
            while (x + skip < stop && unchanged(x + skip))
                ++skip;
            if (x + skip < stop || x + skip == w)
                break;
        }
        if (x + skip == w)
            break;
        x += skip;
        putSkip(out, skip, first);
        int end = x + 1;
        while (end < w && !unchanged(end))
            ++end;
        int literal = x;
        while (x < end) {
            int run = 1;
            while (x + run < end && run < kMaxRepeat && same(line[x + run], line[x]))
                ++run;
            if (run < kMinRepeat) {
                x += run;
                continue;
            }
            putLiteral(literal, x);
            out.push_back(uint8_t(int8_t(-run)));
            putPixel(out, line[x]);
            runWritten(x, run);
            x += run;
            literal = x;
        }
        putLiteral(literal, end);
    }
    if (first)
        out.push_back(1);  // no skip at the line's start
    out.push_back(0xFF);   // -1: the end of the line
}

}  // namespace

AnimationFrameEncoder::AnimationFrameEncoder(int width, int height) : m_width(width), m_height(height) {}

void AnimationFrameEncoder::encode(const PixelBuffer& frame, const PixelBuffer* previous,
                                   std::vector<uint8_t>& out) const
{
    out.clear();
    if (previous
        && (previous->format() != PixelFormat::BGRA || previous->width() < m_width || previous->height() < m_height))
        previous = nullptr;
    const size_t lineBytes = size_t(m_width) * 4;
    int first = 0, end = m_height;
    if (previous) {
        while (first < m_height && std::memcmp(row(frame, first), row(*previous, first), lineBytes) == 0)
            ++first;
        while (end > first && std::memcmp(row(frame, end - 1), row(*previous, end - 1), lineBytes) == 0)
            --end;
    }
    out.reserve(previous ? 64 : lineBytes * size_t(m_height) / 4);
    putHeader(out, first, end, m_height);
    for (int y = first; y < end; ++y)
        encodeLine(row(frame, y), previous ? row(*previous, y) : nullptr, out);
    putEnd(out);
}

void AnimationFrameEncoder::putHeader(std::vector<uint8_t>& out, int first, int end, int height)
{
    out.resize(4);  // the chunk's size, set at the end
    if (first == end) {
        // Nothing changed: a packet under 8 bytes repeats the picture before it.
        put16(out, 0);
    } else if (first == 0 && end == height) {
        put16(out, 0);  // every line follows
    } else {
        put16(out, 0x0008);
        put16(out, first);
        put16(out, 0);
        put16(out, end - first);
        put16(out, 0);
    }
}

void AnimationFrameEncoder::putEnd(std::vector<uint8_t>& out)
{
    out.push_back(0);
    const uint32_t size = uint32_t(out.size());
    out[0] = uint8_t(size >> 24);
    out[1] = uint8_t(size >> 16);
    out[2] = uint8_t(size >> 8);
    out[3] = uint8_t(size);
}

void AnimationFrameEncoder::encodeNear(const PixelBuffer& frame, bool key, int tolerance, std::vector<uint8_t>& out)
{
    encodeNear(frame, key, tolerance, false, SIZE_MAX, out);
}

void AnimationFrameEncoder::setRateCap(double bytesPerFrame, int window)
{
    m_capBytesPerFrame = std::max(0.0, bytesPerFrame);
    m_capWindow = m_capBytesPerFrame * double(std::max(1, window));
    m_level = std::min(m_level, m_capWindow);
}

// A leaky bucket: each frame adds its bytes and drains the cap's share, so over any stretch the
// file takes at most the cap plus the window. The tolerance follows how full the bucket is; it
// only comes down on frames that cost well under the cap, so it does not walk down to where grain
// makes every pixel a literal again. Frames are held only while the bucket is nearly full.
void AnimationFrameEncoder::encodeCapped(const PixelBuffer& frame, bool key, std::vector<uint8_t>& out,
                                         double intervals)
{
    const double perFrame = m_capBytesPerFrame;
    m_level = std::max(0.0, m_level - perFrame * (std::max(0.0, intervals) - 1.0));
    if (perFrame <= 0) {
        m_lastHeld = false;
        encodeNear(frame, key, 0, false, SIZE_MAX, out);
        return;
    }
    const double window = m_capWindow;
    const bool hold = !key && !m_picture.empty() && m_level > 0.75 * window;
    const size_t limit = size_t(std::max(perFrame, window - m_level));
    encodeNear(frame, key, m_tolerance, hold, limit, out);
    m_lastHeld = hold;
    const double bytes = double(out.size());
    m_level = std::max(0.0, m_level + bytes - perFrame);
    if (m_level > 0.5 * window)
        m_tolerance = std::min(kMaxTolerance, m_tolerance + 4);
    else if (!hold && m_level < 0.25 * window && bytes < 0.5 * perFrame)
        m_tolerance = std::max(0, m_tolerance - 1);
}

void AnimationFrameEncoder::encodeNear(const PixelBuffer& frame, bool key, int tolerance, bool hold,
                                       size_t byteLimit, std::vector<uint8_t>& out)
{
    out.clear();
    const size_t pixels = size_t(m_width) * size_t(m_height);
    if (m_picture.size() != pixels) {
        m_picture.assign(pixels, 0);
        key = true;
    }
    hold = hold && !key;
    tolerance = std::max(0, tolerance);
    const size_t lineBytes = size_t(m_width) * 4;
    auto picture = [&](int y) { return m_picture.data() + size_t(y) * size_t(m_width); };
    auto lineKept = [&](int y) {
        const uint32_t* line = row(frame, y);
        const uint32_t* shown = picture(y);
        if (std::memcmp(line, shown, lineBytes) == 0)
            return true;
        if (hold)
            return sameAlpha(line, shown, m_width);
        if (tolerance == 0)
            return false;
        for (int x = 0; x < m_width; ++x)
            if (!near(line[x], shown[x], tolerance))
                return false;
        return true;
    };
    int first = 0, end = m_height;
    if (!key) {
        while (first < m_height && lineKept(first))
            ++first;
        while (end > first && lineKept(end - 1))
            --end;
    }
    out.reserve(key ? lineBytes * size_t(m_height) / 4 : 64);
    putHeader(out, first, end, m_height);
    for (int y = first; y < end; ++y) {
        // Past the frame's share of the cap: the rest of it as loosely as allowed.
        if (out.size() > byteLimit)
            tolerance = std::max(tolerance, kMaxTolerance);
        encodeLineNear(row(frame, y), picture(y), key, tolerance, hold, out);
    }
    putEnd(out);
}

void AnimationFrameEncoder::encodeLineNear(const uint32_t* line, uint32_t* picture, bool key, int tolerance,
                                           bool hold, std::vector<uint8_t>& out) const
{
    // A run takes the colour of its first pixel; those near it join. What is written is what the
    // next frame is compared with. Held: a pixel is coded only when its alpha changed.
    encodeLineWith(
        out, line, m_width,
        [&](int at) {
            return !key && (hold ? ((line[at] ^ picture[at]) >> 24) == 0 : near(line[at], picture[at], tolerance));
        },
        [&](int at) {
            if (key)
                return false;
            return hold ? sameBlockAlpha(line + at, picture + at) : sameBlock(line + at, picture + at);  // equal is near
        },
        [&](uint32_t a, uint32_t b) { return near(a, b, tolerance); },
        [&](int from, int to) { std::memcpy(picture + from, line + from, size_t(to - from) * 4); },
        [&](int x, int run) { std::fill(picture + x, picture + x + run, line[x]); });
}

void AnimationFrameEncoder::encodeLine(const uint32_t* line, const uint32_t* previousLine,
                                       std::vector<uint8_t>& out) const
{
    encodeLineWith(
        out, line, m_width, [&](int at) { return previousLine && line[at] == previousLine[at]; },
        [&](int at) { return previousLine && sameBlock(line + at, previousLine + at); },
        [](uint32_t a, uint32_t b) { return a == b; }, [](int, int) {}, [](int, int) {});
}

} // namespace orvel
