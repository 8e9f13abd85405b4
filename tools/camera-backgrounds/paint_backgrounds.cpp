// Paints the four built-in camera background pictures ("live-background-1" to "-4") into a
// folder. Deterministic: the same build gives the same pictures, so they can be redone at will.
// Build and run: cmake --build build --target paint_camera_backgrounds &&
//   build/tools/camera-backgrounds/paint_camera_backgrounds resources
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdint>
#include <cstdio>

namespace {

// Each of the four scene functions makes its own 1280 by 720 image, paints it from back to front
// and returns it, and main saves the results one after another. Three scenes start from the shared
// wall and floor backdrop and add furniture or plants on top, while the bubble scene has its own
// backdrop. Whatever looks random comes from a Sequence created inside the scene with a fixed
// seed, so scenes do not affect each other.
constexpr int W = 1280;
constexpr int H = 720;

// A fixed linear congruential sequence in place of a random generator.
struct Sequence {
    // The starting value is the seed, and every call to next() replaces it, so adding, removing or
    // reordering calls changes everything drawn afterwards.
    uint32_t state;
    double next()
    {
        state = state * 1664525u + 1013904223u;
        // Dropping the low 8 bits, the least random ones in such a sequence, leaves 24 bits, so
        // the result runs from 0 up to but not including 1.
        return (state >> 8) / double(1u << 24);
    }
};

// The backdrop must go first: a new QImage holds uninitialised pixels, and these two rectangles
// meet at the horizon and cover them all. The far floor colour lies at the horizon, the near one
// at the bottom edge.
void wallAndFloor(QPainter& p, QColor wallTop, QColor wallBottom, QColor floorNear, QColor floorFar, double horizon)
{
    QLinearGradient wall(0, 0, 0, horizon);
    wall.setColorAt(0, wallTop);
    wall.setColorAt(1, wallBottom);
    p.fillRect(QRectF(0, 0, W, horizon), wall);
    QLinearGradient floor(0, horizon, 0, H);
    floor.setColorAt(0, floorFar);
    floor.setColorAt(1, floorNear);
    p.fillRect(QRectF(0, horizon, W, H - horizon), floor);
}

void plant(QPainter& p, double x, double baseY, double scale, Sequence& seq)
{
    // Pot.
    QPainterPath pot;
    pot.moveTo(x - 40 * scale, baseY - 90 * scale);
    pot.lineTo(x + 40 * scale, baseY - 90 * scale);
    pot.lineTo(x + 30 * scale, baseY);
    pot.lineTo(x - 30 * scale, baseY);
    pot.closeSubpath();
    p.fillPath(pot, QColor(196, 120, 84));
    // Leaves: long ellipses fanned out from the pot.
    for (int i = 0; i < 11; ++i) {
        p.save();
        p.translate(x, baseY - 90 * scale);
        // The 11 leaves step from -75 to 75 degrees, each shifted by up to 5. Moving the origin to
        // the pot's rim first makes them turn about their base, and save and restore stop the
        // turns adding up.
        p.rotate(-75 + i * 15 + (seq.next() - 0.5) * 10);
        const double len = (110 + seq.next() * 80) * scale;
        QColor leaf = QColor::fromHsvF(0.30 + seq.next() * 0.06, 0.55 + seq.next() * 0.2, 0.35 + seq.next() * 0.25);
        p.setBrush(leaf);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(-14 * scale, -len, 28 * scale, len));
        p.restore();
    }
}

// x is the chair's centre and floorY the foot of its legs. The seat reaches 6 units below the leg
// tops, which hides the join.
void chair(QPainter& p, double x, double floorY, double scale, QColor colour)
{
    p.setPen(Qt::NoPen);
    const QColor leg = colour.darker(160);
    p.setBrush(leg);
    p.drawRect(QRectF(x - 55 * scale, floorY - 110 * scale, 8 * scale, 110 * scale));
    p.drawRect(QRectF(x + 47 * scale, floorY - 110 * scale, 8 * scale, 110 * scale));
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(x - 65 * scale, floorY - 130 * scale, 130 * scale, 26 * scale), 10 * scale, 10 * scale);
    p.setBrush(colour.lighter(108));
    p.drawRoundedRect(QRectF(x - 60 * scale, floorY - 280 * scale, 120 * scale, 150 * scale), 24 * scale, 24 * scale);
}

void table(QPainter& p, double x, double floorY, double scale)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(92, 64, 44));
    p.drawRect(QRectF(x - 8 * scale, floorY - 150 * scale, 16 * scale, 150 * scale));
    p.drawEllipse(QRectF(x - 60 * scale, floorY - 12 * scale, 120 * scale, 20 * scale));
    p.setBrush(QColor(150, 108, 74));
    p.drawEllipse(QRectF(x - 120 * scale, floorY - 175 * scale, 240 * scale, 44 * scale));
    // A cup on it.
    p.setBrush(QColor(245, 242, 236));
    p.drawRoundedRect(QRectF(x - 20 * scale, floorY - 205 * scale, 36 * scale, 40 * scale), 6 * scale, 6 * scale);
}

QImage interior()
{
    QImage img(W, H, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    wallAndFloor(p, QColor(236, 230, 220), QColor(222, 214, 202), QColor(170, 136, 104), QColor(196, 162, 128), 500);
    // A window with daylight.
    QLinearGradient sky(0, 80, 0, 380);
    sky.setColorAt(0, QColor(170, 204, 232));
    sky.setColorAt(1, QColor(222, 236, 246));
    p.fillRect(QRectF(760, 80, 360, 300), QColor(250, 250, 248));
    p.fillRect(QRectF(775, 95, 330, 270), sky);
    p.fillRect(QRectF(935, 95, 10, 270), QColor(250, 250, 248));
    // A shelf.
    p.fillRect(QRectF(120, 260, 300, 14), QColor(140, 100, 70));
    p.fillRect(QRectF(150, 200, 40, 60), QColor(86, 120, 160));
    p.fillRect(QRectF(195, 215, 30, 45), QColor(210, 170, 90));
    // One sequence serves all three plants, so each gets different leaves; restarting it would
    // repeat the same fan at another size.
    Sequence seq {41};
    plant(p, 120, 640, 1.3, seq);
    plant(p, 1160, 660, 1.1, seq);
    plant(p, 520, 560, 0.7, seq);
    return img;
}

QImage bubbles()
{
    QImage img(W, H, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient bg(0, 0, W, H);
    bg.setColorAt(0, QColor(24, 60, 140));
    bg.setColorAt(1, QColor(40, 120, 200));
    p.fillRect(img.rect(), bg);
    Sequence seq {7};
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 60; ++i) {
        const double r = 20 + seq.next() * 110;
        const QPointF c(seq.next() * W, seq.next() * H);
        // The highlight sits up and to the left of the bubble's centre. The colours are
        // translucent, so overlapping bubbles show through each other.
        QRadialGradient g(c - QPointF(r * 0.35, r * 0.35), r * 1.4);
        g.setColorAt(0, QColor(255, 255, 255, 150));
        g.setColorAt(0.5, QColor(120, 190, 255, 70));
        g.setColorAt(1, QColor(60, 140, 230, 20));
        p.setBrush(g);
        p.drawEllipse(c, r, r);
    }
    return img;
}

QImage cafe()
{
    QImage img(W, H, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    wallAndFloor(p, QColor(214, 196, 170), QColor(196, 176, 150), QColor(120, 90, 66), QColor(150, 116, 88), 470);
    // Hanging lamps.
    for (int i = 0; i < 3; ++i) {
        const double x = 300 + i * 340;
        p.fillRect(QRectF(x - 1, 0, 2, 120), QColor(60, 50, 40));
        p.setBrush(QColor(250, 214, 140));
        // Angles are in sixteenths of a degree, so this is the upper half of the ellipse, from y
        // 100 to 140, covering the cord's end at 120. The default pen still outlines it, because
        // table() turns the pen off only later.
        p.drawChord(QRectF(x - 50, 100, 100, 80), 0, 180 * 16);
    }
    table(p, 640, 620, 1.4);
    chair(p, 380, 640, 1.2, QColor(70, 80, 90));
    chair(p, 900, 640, 1.2, QColor(70, 80, 90));
    return img;
}

QImage orangeChairs()
{
    QImage img(W, H, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    wallAndFloor(p, QColor(238, 238, 234), QColor(226, 226, 220), QColor(176, 176, 170), QColor(200, 200, 194), 480);
    for (int i = 0; i < 4; ++i)
        chair(p, 220 + i * 280, 650 - (i % 2) * 20, 1.1, QColor(236, 120, 40));
    return img;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // QGuiApplication has already removed the options it recognises, such as -platform, from argc,
    // so only the folder should remain.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    // The first failed save stops the chain: later pictures are not even painted, earlier ones
    // stay on disk, and the exit code is 1.
    const bool ok = interior().save(dir + "/live-background-1.png") && bubbles().save(dir + "/live-background-2.png")
        && cafe().save(dir + "/live-background-3.jpg", "JPEG", 88)
        && orangeChairs().save(dir + "/live-background-4.png");
    return ok ? 0 : 1;
}
