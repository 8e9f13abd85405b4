// Cost of the capture's last gate on a 1920x1080 frame: the program's windows as a recording has
// them open (the panel with its camera picture, the camera bubble, a toast and the four strips of
// the outline), each in its last two pictures. "pass" checks a frame of the desktop alone (every
// cell of every picture is compared: the cost of every frame that goes on); "held" one with the
// panel in it (found at its first cells). "sample" is the main thread's side: sampling those
// windows' pixels once (the panel shaped to its rounded corners). Plain CPU work, no display needed:
//   build/bench/bench_OwnWindowGateBench --benchmark_repetitions=5

#include "platform/capture/OwnWindowGate.h"

#include <QPainter>
#include <QPainterPath>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using orvel::OwnWindowGate;

struct Window {
    QString name;
    QRect rect;
    QImage pixels;
    QRegion shape = {};  // empty: all of it
};

// A card with rounded corners, as the panel is shaped.
QRegion rounded(QSize size, double radius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

QImage textured(QSize size, QRgb base, unsigned seed)
{
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(base);
    QPainter p(&img);
    std::mt19937 noise(seed);
    for (int y = 8; y + 24 < size.height(); y += 40)
        for (int x = 8; x + 40 < size.width(); x += 56)
            p.fillRect(x, y, 40, 20, QColor::fromRgb(noise() | 0xFF000000u));
    return img;
}

std::vector<Window> windows()
{
    QImage strip(QSize(1920, 4), QImage::Format_ARGB32_Premultiplied);
    strip.fill(0xFF2D6CF0);
    QImage side(QSize(4, 1072), QImage::Format_ARGB32_Premultiplied);
    side.fill(0xFF2D6CF0);
    return {{"Tavimo", QRect(1520, 40, 360, 640), textured({360, 640}, 0xFF2B2B30, 1), rounded({360, 640}, 14)},
            {"Tavimo Camera", QRect(60, 760, 260, 260), textured({260, 260}, 0xFF101010, 2)},
            {"Toast", QRect(750, 60, 420, 64), textured({420, 64}, 0xFF303036, 3)},
            {"Recording border", QRect(0, 0, 1920, 4), strip},
            {"Recording border", QRect(0, 1076, 1920, 4), strip},
            {"Recording border", QRect(0, 4, 4, 1072), side},
            {"Recording border", QRect(1916, 4, 4, 1072), side}};
}

std::vector<OwnWindowGate::Picture> pictures(const std::vector<Window>& ws, unsigned version)
{
    std::vector<OwnWindowGate::Picture> out;
    uint64_t id = 1;
    for (const Window& w : ws) {
        QImage pixels = w.pixels;
        if (version > 0)  // a repaint: the camera picture and the level meter changed
            QPainter(&pixels).fillRect(QRect(0, 0, pixels.width(), std::min(pixels.height(), 40)),
                                       QColor::fromRgb(0xFF000000u | (version * 0x101010u)));
        out.push_back(OwnWindowGate::Picture::sample(id++, w.name, pixels, w.rect, w.shape));
    }
    return out;
}

orvel::PixelBufferRef frame(const std::vector<Window>& ws, bool withPanel)
{
    orvel::PixelBufferRef buffer = orvel::PixelBuffer::create(orvel::PixelFormat::BGRA, 1920, 1080);
    QImage view = buffer->imageView();
    QPainter p(&view);
    for (int y = 0; y < 1080; y += 64)
        for (int x = 0; x < 1920; x += 64)
            p.fillRect(x, y, 64, 64, QColor(((x + y) / 64) % 2 ? 0x6B7B8C : 0x404850));
    if (withPanel)
        p.drawImage(ws.front().rect.topLeft(), ws.front().pixels);
    return buffer;
}

void check(benchmark::State& state, bool withPanel)
{
    const std::vector<Window> ws = windows();
    OwnWindowGate gate;
    gate.publish(pictures(ws, 0));
    gate.publish(pictures(ws, 1));
    const orvel::PixelBufferRef f = frame(ws, withPanel);
    const QRect screen(0, 0, 1920, 1080);
    for (auto _ : state) {
        auto hit = gate.check(*f, screen);
        benchmark::DoNotOptimize(hit);
        if (hit.has_value() != withPanel)
            state.SkipWithError("wrong verdict");
    }
}

void BM_GatePass(benchmark::State& state) { check(state, false); }
void BM_GateHeld(benchmark::State& state) { check(state, true); }

void BM_Sample(benchmark::State& state)
{
    const std::vector<Window> ws = windows();
    for (auto _ : state) {
        auto p = pictures(ws, 0);
        benchmark::DoNotOptimize(p);
    }
}

}  // namespace

BENCHMARK(BM_GatePass)->Name("gate/pass")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GateHeld)->Name("gate/held")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sample)->Name("gate/sample")->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
