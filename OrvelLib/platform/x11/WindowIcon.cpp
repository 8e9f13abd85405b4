/*
 * Fetches a window's icon property and turns one of its images into a QImage. read copies the
 * cards out of the reply, and parse works on that copy alone: it indexes the images, chooses one
 * and only then copies pixels.
 */
#include "platform/x11/WindowIcon.h"

#include "platform/x11/X11Connection.h"

#include <cstdlib>

namespace orvel {

QImage WindowIcon::parse(const std::vector<uint32_t>& cards, int maxSide)
{
    struct Entry {
        size_t offset;
        uint32_t w, h;
    };
    std::vector<Entry> entries;
    size_t i = 0;
    while (i + 2 <= cards.size()) {
        const uint32_t w = cards[i], h = cards[i + 1];
        if (w == 0 || h == 0 || w > largestAcceptedSide || h > largestAcceptedSide)
            break;
        const size_t count = size_t(w) * size_t(h);
        // The subtraction cannot wrap, since the loop condition keeps i + 2 within the size.
        // Images indexed before a bad one stay usable.
        if (count > cards.size() - i - 2)
            break; // claims more pixels than the property holds
        entries.push_back({i + 2, w, h});
        // A 16×16 image at 0 takes 2 + 256 cards, so the next header is looked for at 258.
        i += 2 + count;
    }
    if (entries.empty())
        return {};
    auto side = [](const Entry& e) { return std::max(e.w, e.h); };
    const Entry* best = nullptr;
    // With sides 16, 48 and 64, maxSide 50 picks 48; with maxSide 8 nothing fits and the fallback
    // below takes 16. Of equal sides the first wins.
    for (const Entry& e : entries)
        if (int(side(e)) <= maxSide && (!best || side(e) > side(*best)))
            best = &e;
    if (!best) {
        best = &entries.front();
        for (const Entry& e : entries)
            if (side(e) < side(*best))
                best = &e;
    }
    QImage image(int(best->w), int(best->h), QImage::Format_ARGB32);
    for (uint32_t y = 0; y < best->h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        for (uint32_t x = 0; x < best->w; ++x)
            line[x] = cards[best->offset + size_t(y) * best->w + x];
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage WindowIcon::read(uint32_t window, int maxSide)
{
    X11Connection* x = X11Connection::shared();
    if (!x || !window)
        return {};
    // At most 4 MiB of cards: a few icon sizes fit well within it.
    constexpr uint32_t maxCards = 1024 * 1024;
    // The length is counted in 32-bit units. A longer property arrives cut off, and parse then
    // drops the image that lost pixels.
    auto cookie = xcb_get_property(x->connection(), 0, window, x->atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL, 0, maxCards);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(x->connection(), cookie, nullptr);
    if (!reply)
        return {};
    QImage image;
    if (reply->format == 32) {
        const int length = xcb_get_property_value_length(reply) / 4;
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        image = parse(std::vector<uint32_t>(data, data + std::max(0, length)), maxSide);
    }
    std::free(reply);
    return image;
}

} // namespace orvel
