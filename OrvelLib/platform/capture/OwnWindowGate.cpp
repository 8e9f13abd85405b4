#include "platform/capture/OwnWindowGate.h"

#include <algorithm>
#include <cstdlib>

namespace orvel {

namespace {

// Channels within this of each other are the same pixel: a window's pixels reach the screen
// unchanged, and this leaves room for a dithered gradient or a colour read through another depth.
constexpr int kClose = 24;
// A cell whose samples span more than this in some channel is textured (an edge, text, an icon).
constexpr int kTexture = 40;
// Of a cell's samples in the frame, the share that must match (in tenths), and the fewest that count.
constexpr int kMatchTenths = 9;
constexpr uint32_t kFewestInCell = 3;
// Textured cells matched that show a window whatever its size (a strip of it is enough).
constexpr int kTexturedShown = 3;

bool close(uint32_t a, uint32_t b)
{
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > kClose)
            return false;
    return true;
}

// The spread of colours, channel by channel.
struct Spread {
    int lo[3] = {255, 255, 255};
    int hi[3] = {0, 0, 0};
    void add(uint32_t colour)
    {
        for (int c = 0; c < 3; ++c) {
            const int v = int((colour >> (8 * c)) & 0xFF);
            lo[c] = std::min(lo[c], v);
            hi[c] = std::max(hi[c], v);
        }
    }
    bool textured() const
    {
        for (int c = 0; c < 3; ++c)
            if (hi[c] - lo[c] > kTexture)
                return true;
        return false;
    }
};

bool textured(const OwnWindowGate::Sample* samples, uint32_t count)
{
    Spread spread;
    for (uint32_t i = 0; i < count; ++i)
        spread.add(samples[i].colour);
    return spread.textured();
}

}  // namespace

OwnWindowGate& OwnWindowGate::shared()
{
    static OwnWindowGate gate;
    return gate;
}

OwnWindowGate::Picture OwnWindowGate::Picture::sample(uint64_t window, const QString& name, const QImage& image,
                                                      const QRect& rect, const QRegion& shape)
{
    Picture p;
    p.window = window;
    p.name = name;
    p.rect = rect;
    QImage pixels = image;
    if (pixels.format() != QImage::Format_RGB32 && pixels.format() != QImage::Format_ARGB32
        && pixels.format() != QImage::Format_ARGB32_Premultiplied)
        pixels = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = std::min(pixels.width(), rect.width());
    const int h = std::min(pixels.height(), rect.height());
    if (w <= 0 || h <= 0)
        return p;
    // A thin window (an outline's strip) is sampled more densely across, so it has cells too.
    const int stepX = std::clamp(w / kCellSamples, 1, kStep);
    const int stepY = std::clamp(h / kCellSamples, 1, kStep);
    const int cellW = stepX * kCellSamples, cellH = stepY * kCellSamples;
    const bool shaped = !shape.isEmpty();
    // The shape's spans on each sampled row, looked up once a row rather than once a sample (a
    // rounded outline is a band of rectangles per corner row).
    std::vector<std::vector<std::pair<int, int>>> spans;
    if (shaped) {
        spans.resize(size_t(h));
        for (const QRect& r : shape)
            for (int y = std::max(0, r.top()); y <= std::min(h - 1, r.bottom()); ++y)
                if ((y % stepY) == stepY / 2)
                    spans[size_t(y)].emplace_back(r.left(), r.right());
    }
    auto inShape = [&](int x, int y) {
        if (!shaped)
            return true;
        for (const auto& [left, right] : spans[size_t(y)])
            if (x >= left && x <= right)
                return true;
        return false;
    };
    for (int cy = 0; cy * cellH < h; ++cy)
        for (int cx = 0; cx * cellW < w; ++cx) {
            Cell cell;
            cell.first = uint32_t(p.samples.size());
            for (int sy = 0; sy < kCellSamples; ++sy) {
                const int y = cy * cellH + sy * stepY + stepY / 2;
                if (y >= h)
                    break;
                const auto* row = reinterpret_cast<const uint32_t*>(pixels.constScanLine(y));
                for (int sx = 0; sx < kCellSamples; ++sx) {
                    const int x = cx * cellW + sx * stepX + stepX / 2;
                    if (x >= w)
                        break;
                    uint32_t px = row[x];
                    if (pixels.format() == QImage::Format_RGB32)
                        px |= 0xFF000000u;
                    // Only opaque pixels show as they are; translucent ones blend with what lies beneath.
                    if ((px >> 24) != 0xFF || !inShape(x, y))
                        continue;
                    p.samples.push_back({int16_t(x), int16_t(y), px});
                }
            }
            cell.count = uint32_t(p.samples.size()) - cell.first;
            if (cell.count == 0)
                continue;
            cell.textured = textured(p.samples.data() + cell.first, cell.count);
            p.cells.push_back(cell);
        }
    return p;
}

bool OwnWindowGate::Picture::sameSamplesAs(const Picture& other) const
{
    return rect == other.rect && samples.size() == other.samples.size()
           && std::equal(samples.begin(), samples.end(), other.samples.begin(), [](const Sample& a, const Sample& b) {
                  return a.x == b.x && a.y == b.y && a.colour == b.colour;
              });
}

bool OwnWindowGate::shows(const Picture& picture, const PixelBuffer& frame, const QRect& frameRect)
{
    return showsAt(picture, picture.rect.topLeft(), frame, frameRect);
}

bool OwnWindowGate::showsAt(const Picture& picture, const QPoint& topLeft, const PixelBuffer& frame,
                            const QRect& frameRect)
{
    if (frame.format() != PixelFormat::BGRA || !QRect(topLeft, picture.rect.size()).intersects(frameRect))
        return false;
    const QPoint offset = topLeft - frameRect.topLeft();
    const int fw = std::min(frame.width(), frameRect.width()), fh = std::min(frame.height(), frameRect.height());
    const uint8_t* base = frame.data(0);
    const size_t stride = size_t(frame.stride(0));
    int texturedIn = 0, texturedShown = 0, plainIn = 0, plainShown = 0;
    for (const Cell& cell : picture.cells) {
        uint32_t inside = 0, matched = 0;
        Spread spread;  // of the samples matched: the texture must be what matched
        for (uint32_t i = cell.first; i < cell.first + cell.count; ++i) {
            const Sample& s = picture.samples[i];
            const int x = offset.x() + s.x, y = offset.y() + s.y;
            if (x < 0 || y < 0 || x >= fw || y >= fh)
                continue;
            ++inside;
            if (close(reinterpret_cast<const uint32_t*>(base + size_t(y) * stride)[x], s.colour)) {
                ++matched;
                if (cell.textured)
                    spread.add(s.colour);
            }
        }
        if (inside < std::min(kFewestInCell, cell.count))
            continue;
        const bool shown = matched * 10 >= inside * kMatchTenths;
        if (cell.textured) {
            // Its detail must be among what matched, not only its plain part.
            ++texturedIn;
            texturedShown += shown && spread.textured();
            if (texturedShown >= kTexturedShown)
                return true;
        } else {
            ++plainIn;
            plainShown += shown;
        }
    }
    // A small window with few textured cells: half of those in view. A plain window (an outline's
    // strip): most of it.
    if (texturedIn > 0)
        return texturedShown > 0 && texturedShown * 2 >= texturedIn;
    return plainIn >= 4 && plainShown * 5 >= plainIn * 4;
}

void OwnWindowGate::publish(const std::vector<Picture>& pictures, std::vector<Pending> pending)
{
    std::lock_guard lock(m_lock);
    auto next = std::make_shared<State>();
    next->published = true;
    next->pending = std::move(pending);
    next->windows.reserve(pictures.size());
    for (const Picture& p : pictures) {
        const auto old = std::find_if(m_state->windows.begin(), m_state->windows.end(),
                                      [&](const Window& w) { return w.current.window == p.window; });
        if (old == m_state->windows.end())
            next->windows.push_back({p, std::nullopt, {}});
        else if (old->current.sameSamplesAs(p))
            next->windows.push_back({p, old->previous, old->former});
        else
            next->windows.push_back({p, old->current, old->former});
    }
    m_state = std::move(next);
}

void OwnWindowGate::setPending(std::vector<Pending> pending)
{
    std::lock_guard lock(m_lock);
    auto next = std::make_shared<State>(*m_state);
    next->pending = std::move(pending);
    m_state = std::move(next);
}

void OwnWindowGate::moved(uint64_t window, const QPoint& topLeft)
{
    std::lock_guard lock(m_lock);
    const auto known = std::find_if(m_state->windows.begin(), m_state->windows.end(),
                                    [&](const Window& w) { return w.current.window == window; });
    if (known == m_state->windows.end() || known->current.rect.topLeft() == topLeft)
        return;
    auto next = std::make_shared<State>(*m_state);
    Window& w = next->windows[size_t(known - m_state->windows.begin())];
    const QPoint left = w.current.rect.topLeft();
    // Back and forth in a drag: a place left again is looked at afresh, and the one it is at now is
    // no former one.
    std::erase_if(w.former, [&](const FormerPlace& f) { return f.topLeft == left || f.topLeft == topLeft; });
    w.former.push_back({left, 0});
    if (w.former.size() > kMostFormerPlaces)
        w.former.erase(w.former.begin());
    // As a sampling at the new place would have it: what it was is its previous picture.
    w.previous = w.current;
    w.current.rect.moveTopLeft(topLeft);
    m_state = std::move(next);
}

void OwnWindowGate::tick()
{
    std::lock_guard lock(m_lock);
    if (std::none_of(m_state->windows.begin(), m_state->windows.end(),
                     [](const Window& w) { return !w.former.empty(); }))
        return;
    auto next = std::make_shared<State>(*m_state);
    for (Window& w : next->windows)
        std::erase_if(w.former, [](FormerPlace& f) { return ++f.ticks >= kFormerPlaceTicks; });
    m_state = std::move(next);
}

void OwnWindowGate::setBeforeGrab(std::function<void()> hook)
{
    std::lock_guard lock(m_lock);
    m_beforeGrab = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
}

void OwnWindowGate::beforeGrab()
{
    std::shared_ptr<const std::function<void()>> hook;
    {
        std::lock_guard lock(m_lock);
        hook = m_beforeGrab;
    }
    if (hook)
        (*hook)();
}

void OwnWindowGate::setSampler(std::function<void(bool)> demand)
{
    bool streaming = false;
    {
        std::lock_guard lock(m_lock);
        m_demand = demand;
        streaming = m_streams > 0;
    }
    if (demand && streaming)
        demand(true);
}

void OwnWindowGate::streamBegan()
{
    std::function<void(bool)> demand;
    {
        std::lock_guard lock(m_lock);
        if (m_streams++ > 0)
            return;
        // What was published while no stream ran may be long out of date.
        auto next = std::make_shared<State>(*m_state);
        next->published = false;
        m_state = std::move(next);
        demand = m_demand;
    }
    if (demand)
        demand(true);
}

void OwnWindowGate::streamEnded()
{
    std::function<void(bool)> demand;
    {
        std::lock_guard lock(m_lock);
        if (m_streams == 0 || --m_streams > 0)
            return;
        demand = m_demand;
    }
    if (demand)
        demand(false);
}

std::optional<OwnWindowGate::Hit> OwnWindowGate::check(const PixelBuffer& frame, const QRect& frameRect) const
{
    std::shared_ptr<const State> state;
    bool sampled = true;
    {
        std::lock_guard lock(m_lock);
        state = m_state;
        sampled = !m_demand || m_streams == 0 || state->published;
    }
    if (!sampled)
        return Hit{{}, {}, true};
    // Fails closed: a window that may be on screen unsampled holds the frame, whatever it shows.
    if (!state->pending.empty())
        return Hit{state->pending.front().name, {}, true};
    for (const Window& w : state->windows) {
        if (shows(w.current, frame, frameRect))
            return Hit{w.current.name, w.current.rect, false};
        if (w.previous && shows(*w.previous, frame, frameRect))
            return Hit{w.previous->name, w.previous->rect, false};
        // Newest first: a frame more likely has it where it was last. Either picture may be the one
        // there, as each was when the window left.
        for (auto f = w.former.rbegin(); f != w.former.rend(); ++f)
            for (const Picture* p : {&w.current, w.previous ? &*w.previous : nullptr})
                if (p && p->rect.topLeft() != f->topLeft && showsAt(*p, f->topLeft, frame, frameRect))
                    return Hit{p->name, QRect(f->topLeft, p->rect.size()), false};
    }
    return std::nullopt;
}

void OwnWindowGate::held(const Hit& hit)
{
    const int64_t count = ++m_held;
    std::function<void(const Hit&, int64_t)> listener;
    {
        std::lock_guard lock(m_lock);
        listener = m_heldListener;
    }
    if (listener)
        listener(hit, count);
}

void OwnWindowGate::setHeldListener(std::function<void(const Hit&, int64_t)> listener)
{
    std::lock_guard lock(m_lock);
    m_heldListener = std::move(listener);
}

}  // namespace orvel
