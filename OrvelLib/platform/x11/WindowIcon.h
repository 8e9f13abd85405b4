#pragma once

#include <QImage>

#include <cstdint>
#include <vector>

namespace orvel {

// A window's icon as its program published it in _NET_WM_ICON: a list of images, each a width,
// a height and width × height ARGB pixels, packed in 32-bit cards.
struct WindowIcon {
    // The largest image no bigger than maxSide (else the smallest one), or a null image. The
    // property is another program's data: every image's size is checked against what is left
    // before its pixels are read, and sides beyond 1024 are refused.
    static QImage parse(const std::vector<uint32_t>& cards, int maxSide);
    // Reads the property of an X11 window; a null image when there is none or it is malformed.
    static QImage read(uint32_t window, int maxSide);
    static constexpr uint32_t largestAcceptedSide = 1024;
};

} // namespace orvel
