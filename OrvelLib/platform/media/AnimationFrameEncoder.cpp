#include "platform/media/AnimationFrameEncoder.h"

#include <algorithm>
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

const uint32_t* row(const PixelBuffer& b, int y)
{
    return reinterpret_cast<const uint32_t*>(b.data(0) + size_t(y) * size_t(b.stride(0)));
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
    out.resize(4);  // the chunk's size, set at the end
    if (first == end) {
        // Nothing changed: a packet under 8 bytes repeats the picture before it.
        put16(out, 0);
    } else if (first == 0 && end == m_height) {
        put16(out, 0);  // every line follows
    } else {
        put16(out, 0x0008);
        put16(out, first);
        put16(out, 0);
        put16(out, end - first);
        put16(out, 0);
    }
    for (int y = first; y < end; ++y)
        encodeLine(row(frame, y), previous ? row(*previous, y) : nullptr, out);
    out.push_back(0);
    const uint32_t size = uint32_t(out.size());
    out[0] = uint8_t(size >> 24);
    out[1] = uint8_t(size >> 16);
    out[2] = uint8_t(size >> 8);
    out[3] = uint8_t(size);
}

void AnimationFrameEncoder::encodeLine(const uint32_t* line, const uint32_t* previousLine,
                                       std::vector<uint8_t>& out) const
{
    const int w = m_width;
    auto unchanged = [&](int at) { return previousLine && line[at] == previousLine[at]; };
    auto putLiteral = [&](int from, int to) {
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
    };
    int x = 0;
    bool first = true;
    for (;;) {
        // Pixels the picture before already has are skipped; a skip to the line's end is left
        // to the end code.
        int skip = 0;
        while (x + skip < w && unchanged(x + skip))
            ++skip;
        if (x + skip == w)
            break;
        x += skip;
        do {
            const int n = std::min(skip, kMaxSkip);
            if (!first)
                out.push_back(0);
            out.push_back(uint8_t(n + 1));
            first = false;
            skip -= n;
        } while (skip > 0);
        // The changed stretch: runs of one colour as repeats, the rest literally.
        int end = x + 1;
        while (end < w && !unchanged(end))
            ++end;
        int literal = x;
        while (x < end) {
            int run = 1;
            while (x + run < end && run < kMaxRepeat && line[x + run] == line[x])
                ++run;
            if (run < kMinRepeat) {
                x += run;
                continue;
            }
            putLiteral(literal, x);
            out.push_back(uint8_t(int8_t(-run)));
            putPixel(out, line[x]);
            x += run;
            literal = x;
        }
        putLiteral(literal, end);
    }
    if (first)
        out.push_back(1);  // no skip at the line's start
    out.push_back(0xFF);   // -1: the end of the line
}

} // namespace orvel
