// The capture's last gate: a screen frame that shows one of the program's windows (as sampled from
// the window's own pixels) is held back, whatever part of the window shows and whichever of its
// last two pictures, and so is every frame while a window shown is not sampled yet; the desktop,
// also where it has the colour of the window, passes.

#include "capture/OwnWindowSampler.h"
#include "platform/capture/OwnWindowGate.h"
#include "telemetry/ProductionLog.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace orvel;
using namespace orvel::test;

namespace {

const QRect kScreen(0, 0, 1920, 1080);
const QRect kPanel(1400, 40, 360, 600);
const QRect kCamera(20, 60, 320, 180);  // inside the panel
const QRect kOutline(0, 0, 1920, 4);
constexpr QRgb kPanelBackground = 0xFF2B2B30;
constexpr QRgb kOutlineBlue = 0xFF2D6CF0;

// The desktop: blocks of two greys and a colour, as a wallpaper with windows shows.
QImage desktop()
{
    QImage img(kScreen.size(), QImage::Format_RGB32);
    QPainter p(&img);
    const QRgb colours[] = {0xFF6B7B8C, 0xFF404850, 0xFFC8A070};
    for (int y = 0; y < img.height(); y += 64)
        for (int x = 0; x < img.width(); x += 64)
            p.fillRect(x, y, 64, 64, QColor(colours[(x / 64 + y / 64) % 3]));
    return img;
}

void paintCamera(QImage& panel, unsigned seed)
{
    std::mt19937 noise(seed);
    for (int y = kCamera.top(); y <= kCamera.bottom(); ++y)
        for (int x = kCamera.left(); x <= kCamera.right(); ++x)
            panel.setPixel(x, y, 0xFF000000u | (noise() & 0xFFFFFFu));
}

// The panel's own pixels: a dark card with rows of controls, a label and a camera picture.
QImage panelPixels(const QString& label = QStringLiteral("A"), unsigned cameraSeed = 1)
{
    QImage img(kPanel.size(), QImage::Format_RGB32);
    img.fill(kPanelBackground);
    QPainter p(&img);
    for (int row = 0; row < 6; ++row) {
        const int y = 270 + row * 52;
        p.fillRect(16, y, 328, 40, QColor(0x3A3A42));
        p.fillRect(24, y + 10, 20, 20, QColor(0xE0E0E0));  // an icon
        for (int i = 0; i < 8; ++i)                         // a line of text, as bars
            p.fillRect(56 + i * 14, y + 16, 9, 8, QColor(0xD0D0D0));
    }
    // The label (its first letter's code sets its bars), repainted when it changes.
    const int code = label.isEmpty() ? 0 : label.at(0).unicode();
    for (int i = 0; i < 12; ++i)
        if ((code >> (i % 7)) & 1)
            p.fillRect(20 + i * 26, 20, 18, 24, QColor(0xF0F0F0));
    p.fillRect(16, 580, 328, 12, QColor(0x5577EE));
    p.end();
    paintCamera(img, cameraSeed);
    return img;
}

QImage outlinePixels()
{
    QImage img(kOutline.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(kOutlineBlue);
    return img;
}

// A BGRA frame of the screen holding image.
PixelBufferRef frameOf(const QImage& image)
{
    PixelBufferRef buffer = PixelBuffer::create(PixelFormat::BGRA, image.width(), image.height());
    QImage view = buffer->imageView();
    QPainter p(&view);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, image);
    return buffer;
}

void paste(QImage& frame, const QImage& window, const QRect& at, const QRect& part)
{
    QPainter p(&frame);
    p.drawImage(at.topLeft() + part.topLeft(), window, part);
}

}  // namespace

TEST(OwnWindowGate, HoldsEveryFrameShowingAPartOfTheProgramsWindowsAndPassesTheDesktop)
{
    OwnWindowGate gate;
    const QImage before = panelPixels(QStringLiteral("A"));
    const QImage now = panelPixels(QStringLiteral("Z"));
    // The panel repainted once (its label changed); the outline drawn once.
    gate.publish({OwnWindowGate::Picture::sample(1, "Tavimo", before, kPanel),
                  OwnWindowGate::Picture::sample(2, "Recording border", outlinePixels(), kOutline)});
    gate.publish({OwnWindowGate::Picture::sample(1, "Tavimo", now, kPanel),
                  OwnWindowGate::Picture::sample(2, "Recording border", outlinePixels(), kOutline)});

    struct Case {
        const char* what;
        std::function<void(QImage&)> paint;
        const char* heldFor;  // nullptr: passes
        bool pending = false;  // the camera bubble shown and not sampled yet when the frame is checked
    };
    const QRect whole(QPoint(0, 0), kPanel.size());
    const std::vector<Case> cases{
        {"the desktop", [](QImage&) {}, nullptr},
        {"the whole panel", [&](QImage& f) { paste(f, now, kPanel, whole); }, "Tavimo"},
        {"a 60 px strip of the panel", [&](QImage& f) { paste(f, now, kPanel, QRect(150, 0, 60, kPanel.height())); },
         "Tavimo"},
        {"the panel with a newer camera picture",
         [&](QImage& f) {
             QImage later = now;
             paintCamera(later, 99);
             paste(f, later, kPanel, whole);
         },
         "Tavimo"},
        // A new window of another program holds a copy of the screen taken a moment before.
        {"the panel as it was before its last repaint", [&](QImage& f) { paste(f, before, kPanel, whole); }, "Tavimo"},
        {"the outline along the top", [](QImage& f) { QPainter(&f).fillRect(kOutline, QColor(kOutlineBlue)); },
         "Recording border"},
        // A desktop that happens to have our colours is not our window.
        {"the panel's plain colour where the panel is",
         [](QImage& f) { QPainter(&f).fillRect(kPanel, QColor(kPanelBackground)); }, nullptr},
        {"the outline's colour along a fifth of the top",
         [](QImage& f) { QPainter(&f).fillRect(QRect(0, 0, 384, 4), QColor(kOutlineBlue)); }, nullptr},
        {"the panel's camera picture alone", [&](QImage& f) { paste(f, now, kPanel, kCamera); }, "Tavimo"},
        // A window shown may be on screen before it has painted and been sampled: whatever the
        // frame shows, it is held meanwhile.
        {"the desktop while the bubble is pending", [](QImage&) {}, "Tavimo Camera", true},
        {"the panel while the bubble is pending", [&](QImage& f) { paste(f, now, kPanel, whole); }, "Tavimo Camera",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QImage screen = desktop();
        c.paint(screen);
        if (c.pending)
            gate.setPending({{3, "Tavimo Camera"}});
        const std::optional<OwnWindowGate::Hit> hit = gate.check(*frameOf(screen), kScreen);
        gate.setPending({});
        if (!c.heldFor) {
            EXPECT_FALSE(hit) << "held for " << hit->name.toStdString();
            continue;
        }
        ASSERT_TRUE(hit);
        EXPECT_EQ(hit->name.toStdString(), c.heldFor);
        EXPECT_EQ(hit->unsampled, c.pending);
    }

    // As the sampler goes: the bubble shown (pending), then painted and sampled with the others.
    const QRect bubbleAt(100, 700, 240, 240);
    const QImage bubble = panelPixels(QStringLiteral("B"), 7).copy(0, 0, 240, 240);
    QImage withBubble = desktop();
    paste(withBubble, bubble, bubbleAt, QRect(0, 0, 240, 240));
    gate.setPending({{3, "Tavimo Camera"}});
    EXPECT_TRUE(gate.check(*frameOf(withBubble), kScreen)) << "shown, not sampled";
    const auto panelAndOutline = [&] {
        return std::vector<OwnWindowGate::Picture>{
            OwnWindowGate::Picture::sample(1, "Tavimo", now, kPanel),
            OwnWindowGate::Picture::sample(2, "Recording border", outlinePixels(), kOutline)};
    };
    // A sampling while it is still pending (not painted yet) keeps it so.
    gate.publish(panelAndOutline(), {{3, "Tavimo Camera"}});
    EXPECT_TRUE(gate.check(*frameOf(desktop()), kScreen)) << "sampled before it painted";
    std::vector<OwnWindowGate::Picture> all = panelAndOutline();
    all.push_back(OwnWindowGate::Picture::sample(3, "Tavimo Camera", bubble, bubbleAt));
    gate.publish(all);
    EXPECT_FALSE(gate.check(*frameOf(desktop()), kScreen)) << "sampled once painted: the desktop passes";
    const std::optional<OwnWindowGate::Hit> bubbleHit = gate.check(*frameOf(withBubble), kScreen);
    ASSERT_TRUE(bubbleHit) << "sampled once painted: the bubble is held by its pixels";
    EXPECT_EQ(bubbleHit->name.toStdString(), "Tavimo Camera");
    EXPECT_FALSE(bubbleHit->unsampled);

    // A frame of part of the screen (an area): the panel is found at its place in it.
    const QRect area(1200, 0, 720, 720);
    QImage screen = desktop();
    paste(screen, now, kPanel, whole);
    EXPECT_TRUE(gate.check(*frameOf(screen.copy(area)), area));
    EXPECT_FALSE(gate.check(*frameOf(desktop().copy(area)), area));

    // A window gone is not looked for.
    gate.publish({});
    screen = desktop();
    paste(screen, now, kPanel, whole);
    EXPECT_FALSE(gate.check(*frameOf(screen), kScreen));
}

// Only a window's opaque pixels are its own on screen; a translucent one's blend with what lies
// beneath, and parts outside its shape do not show at all.
TEST(OwnWindowGate, ComparesOnlyTheOpaquePixelsInsideTheWindowsShape)
{
    QImage badge(QSize(200, 200), QImage::Format_ARGB32_Premultiplied);
    badge.fill(0x80000000);  // half-transparent black veil
    {
        QPainter p(&badge);
        for (int i = 0; i < 10; ++i)
            p.fillRect(60 + (i % 5) * 18, 60 + (i / 5) * 40, 12, 30, QColor(i % 2 ? 0xFFFFFF : 0xE04040));
    }
    const QRect at(300, 300, 200, 200);
    OwnWindowGate gate;
    gate.publish({OwnWindowGate::Picture::sample(7, "Drawing hint", badge, at)});
    QImage screen = desktop();
    {
        QPainter p(&screen);
        p.drawImage(at.topLeft(), badge);  // blended: the veil darkens the desktop
    }
    EXPECT_TRUE(gate.check(*frameOf(screen), kScreen)) << "its opaque marks show";

    // A card shaped to a circle: its backing store's corners never reach the screen.
    QImage card(QSize(240, 240), QImage::Format_RGB32);
    card.fill(0xFFFF00FF);
    {
        QPainter p(&card);
        for (int y = 0; y < 240; y += 20)
            for (int x = 0; x < 240; x += 20)
                p.fillRect(x, y, 10, 10, QColor(((x + y) / 20) % 2 ? 0x102030 : 0xF0E0D0));
    }
    const QRect cardAt(800, 300, 240, 240);
    const QRegion circle(QRect(0, 0, 240, 240), QRegion::Ellipse);
    OwnWindowGate shaped;
    shaped.publish({OwnWindowGate::Picture::sample(8, "Tavimo Camera", card, cardAt, circle)});
    screen = desktop();
    {
        QPainter p(&screen);
        p.setClipRegion(circle.translated(cardAt.topLeft()));
        p.drawImage(cardAt.topLeft(), card);
    }
    EXPECT_TRUE(shaped.check(*frameOf(screen), kScreen));
    const OwnWindowGate::Picture sampled = OwnWindowGate::Picture::sample(8, "Tavimo Camera", card, cardAt, circle);
    for (const OwnWindowGate::Sample& s : sampled.samples)
        ASSERT_TRUE(circle.contains(QPoint(s.x, s.y))) << s.x << "," << s.y;
}

// With the toolkit's sampler in place, a stream's frames are held until it has said where the
// program's windows are: the first frame of a recording is never one the gate could not check.
TEST(OwnWindowGate, HoldsFramesUntilTheSamplerHasPublishedSinceTheStreamsBegan)
{
    OwnWindowGate gate;
    std::vector<bool> told;
    gate.setSampler([&](bool streaming) { told.push_back(streaming); });
    const PixelBufferRef frame = frameOf(desktop());
    EXPECT_FALSE(gate.check(*frame, kScreen)) << "no stream yet";  // nothing to sample for

    gate.streamBegan();
    gate.streamBegan();  // a second stream: the sampler is told once
    std::optional<OwnWindowGate::Hit> hit = gate.check(*frame, kScreen);
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit->unsampled);
    gate.publish({});
    EXPECT_FALSE(gate.check(*frame, kScreen));

    gate.streamEnded();
    gate.streamEnded();
    gate.streamBegan();  // a new recording: what was published for the last is out of date
    hit = gate.check(*frame, kScreen);
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit->unsampled);
    EXPECT_EQ(told, (std::vector<bool>{true, false, true}));

    // A sampler set while a stream runs is told at once.
    std::vector<bool> late;
    gate.setSampler([&](bool streaming) { late.push_back(streaming); });
    EXPECT_EQ(late, std::vector<bool>{true});

    int64_t heard = 0;
    gate.setHeldListener([&](const OwnWindowGate::Hit&, int64_t n) { heard = n; });
    gate.held(*hit);
    gate.held(*hit);
    EXPECT_EQ(gate.heldFrames(), 2);
    EXPECT_EQ(heard, 2);
    gate.setSampler(nullptr);
    gate.streamEnded();
}

namespace {

// A window of the program's own: a card of the panel's pixels.
class CardWindow : public QWidget {
public:
    explicit CardWindow(const QString& title)
    {
        setWindowTitle(title);
        setWindowFlags(Qt::FramelessWindowHint);
        setGeometry(QRect(QPoint(200, 200), QSize(240, 240)));
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, panelPixels(windowTitle())); }
};

}  // namespace

// The toolkit's side: a window is pending from its show (before it can reach the screen) until it
// has painted and been sampled, and every frame is held meanwhile. One that never paints is
// sampled as it is after a bounded number of ticks, and one hidden again holds nothing.
TEST(OwnWindowSampler, AWindowShownHoldsEveryFrameUntilItHasPaintedAndBeenSampled)
{
    OwnWindowGate gate;
    OwnWindowSampler sampler(gate);
    gate.streamBegan();
    const PixelBufferRef plain = frameOf(desktop());
    ASSERT_TRUE(waitUntil([&] { return !gate.check(*plain, kScreen); })) << "sampled since the stream began";

    {
        CardWindow card(QStringLiteral("Card"));
        card.show();
        // Before the loop turns: the window may be mapped by now, painted by nobody yet.
        std::optional<OwnWindowGate::Hit> hit = gate.check(*plain, kScreen);
        ASSERT_TRUE(hit) << "shown, not sampled";
        EXPECT_TRUE(hit->unsampled);
        EXPECT_EQ(hit->name.toStdString(), "Card");
        EXPECT_TRUE(waitUntil([&] { return sampler.pendingWindows().isEmpty(); })) << "painted and sampled";
        EXPECT_FALSE(gate.check(*plain, kScreen));
        QImage screen = desktop();
        paste(screen, panelPixels(QStringLiteral("Card")), QRect(card.geometry().topLeft(), kPanel.size()),
              QRect(0, 0, 240, 240));
        hit = gate.check(*frameOf(screen), kScreen);
        ASSERT_TRUE(hit) << "sampled from what it painted";
        EXPECT_FALSE(hit->unsampled);

        // Resized: pending again until it has painted at its new size.
        card.resize(260, 260);
        EXPECT_TRUE(gate.check(*plain, kScreen)) << "resized";
        EXPECT_TRUE(waitUntil([&] { return sampler.pendingWindows().isEmpty(); }));
        EXPECT_FALSE(gate.check(*plain, kScreen));
    }

    // A window that never paints. No events are handled between here and the ticks, so only the
    // ticks age it.
    CardWindow silent(QStringLiteral("Never painted"));
    silent.setUpdatesEnabled(false);
    silent.show();
    for (int i = 1; i < OwnWindowSampler::kPendingTicks; ++i) {
        sampler.tick();
        EXPECT_TRUE(gate.check(*plain, kScreen)) << "tick " << i;
    }
    sampler.tick();
    EXPECT_FALSE(gate.check(*plain, kScreen)) << "released after its ticks";
    EXPECT_TRUE(sampler.pendingWindows().isEmpty());
    ProductionLog::shared().flush();
    EXPECT_TRUE(ProductionLog::shared().tail(1 << 16).contains(
        QStringLiteral("The program's window \"Never painted\" was not painted within 500 ms")));

    // Hidden again before it painted: holds nothing more.
    silent.hide();
    silent.show();
    EXPECT_TRUE(gate.check(*plain, kScreen));
    silent.hide();
    EXPECT_FALSE(gate.check(*plain, kScreen)) << "hidden";
    EXPECT_TRUE(sampler.pendingWindows().isEmpty());
    gate.streamEnded();
}

// A window moved (the camera bubble dragged, the panel put back beside the tray) is looked for at
// its new place the moment the toolkit moves it, before the server has it there, and no frame is
// held for the move itself. A grab taken before may still have it where it was: the places it left
// are looked at too, until the sampler's ticks for them have passed.
TEST(OwnWindowSampler, AWindowMovedIsLookedForAtOnceAtItsNewPlaceAndForAWhileAtThoseItLeft)
{
    OwnWindowGate gate;
    OwnWindowSampler sampler(gate);
    gate.streamBegan();
    const PixelBufferRef plain = frameOf(desktop());
    CardWindow card(QStringLiteral("Card"));
    card.show();
    ASSERT_TRUE(waitUntil([&] { return sampler.pendingWindows().isEmpty() && !gate.check(*plain, kScreen); }));
    const QImage pixels = panelPixels(QStringLiteral("Card"));
    auto withCardAt = [&](const QPoint& place) {
        QImage screen = desktop();
        paste(screen, pixels, QRect(place, kPanel.size()), QRect(QPoint(0, 0), card.size()));
        return frameOf(screen);
    };

    // Moved twice before the loop turns: the server has it at none of these places yet.
    const QPoint from = card.geometry().topLeft();
    const QPoint between = from + QPoint(500, 40);
    const QPoint to = from + QPoint(900, 300);
    card.move(between);
    card.move(to);
    std::optional<OwnWindowGate::Hit> hit = gate.check(*withCardAt(to), kScreen);
    ASSERT_TRUE(hit) << "at its new place";
    EXPECT_EQ(hit->rect, QRect(to, card.size()));
    EXPECT_FALSE(hit->unsampled);
    for (const QPoint& left : {from, between})
        EXPECT_TRUE(gate.check(*withCardAt(left), kScreen)) << "where it was, " << left.x() << "," << left.y();
    EXPECT_FALSE(gate.check(*plain, kScreen)) << "a move holds no frame without the window in it";
    EXPECT_TRUE(sampler.pendingWindows().isEmpty());

    sampler.tick();
    EXPECT_TRUE(gate.check(*withCardAt(from), kScreen)) << "a tick on, a grab from before may still be checked";
    for (int i = 1; i < OwnWindowGate::kFormerPlaceTicks; ++i)
        sampler.tick();
    EXPECT_FALSE(gate.check(*withCardAt(from), kScreen)) << "the place it left first, once its ticks have passed";
    EXPECT_TRUE(gate.check(*withCardAt(to), kScreen));

    // Dragged, the loop turning between the steps as the pointer's motions come: at each step a
    // frame with the window where it is now is held, and one without it is not.
    for (int step = 1; step <= 40; ++step) {
        const QPoint place = to - QPoint(step * 17, step * 5);
        card.move(place);
        EXPECT_TRUE(gate.check(*withCardAt(place), kScreen)) << "step " << step;
        EXPECT_FALSE(gate.check(*plain, kScreen)) << "step " << step;
        processEvents(std::chrono::milliseconds(8));
        EXPECT_FALSE(gate.check(*plain, kScreen)) << "step " << step << ", the loop turned";
    }
    EXPECT_TRUE(sampler.pendingWindows().isEmpty());
    gate.streamEnded();
}

namespace {

// A window whose whole content is noise of a seed: two seeds share no pixel the gate could match.
class NoiseWindow : public QWidget {
public:
    NoiseWindow()
    {
        setWindowTitle(QStringLiteral("Noise"));
        setWindowFlags(Qt::FramelessWindowHint);
        setGeometry(QRect(QPoint(300, 200), QSize(200, 160)));
    }
    static QImage pixels(unsigned seed)
    {
        QImage img(200, 160, QImage::Format_RGB32);
        std::mt19937 noise(seed);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                img.setPixel(x, y, 0xFF000000u | (noise() & 0xFFFFFFu));
        return img;
    }
    unsigned seed = 1;
    std::function<void()> whilePainting;  // runs as the window paints, before the flush

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).drawImage(0, 0, pixels(seed));
        if (whilePainting)
            whilePainting();
    }
};

}  // namespace

// A window just shown still changes as a whole (a recording's start lays the panel out anew):
// a repaint flushes pixels the gate has no picture of before the sampling after it, so every
// frame is held from the repaint until then. The sampling comes the moment the repaint is
// flushed, not a turn of the loop later; a grab meanwhile (forced here from inside the paint) is
// held while the window settles. Once settled, a repaint holds nothing.
TEST(OwnWindowSampler, ARepaintOfAWindowStillSettlingHoldsFramesUntilItIsSampled)
{
    std::chrono::milliseconds now{0};
    OwnWindowGate gate;
    OwnWindowSampler sampler(gate, [&] { return now; });
    gate.streamBegan();
    const PixelBufferRef plain = frameOf(desktop());
    ASSERT_TRUE(waitUntil([&] { return !gate.check(*plain, kScreen); })) << "sampled since the stream began";

    NoiseWindow window;
    window.show();
    ASSERT_TRUE(waitUntil([&] { return sampler.pendingWindows().isEmpty() && !gate.check(*plain, kScreen); }));
    auto showing = [&](unsigned seed) {
        QImage screen = desktop();
        paste(screen, NoiseWindow::pixels(seed), window.geometry(), QRect(QPoint(0, 0), window.size()));
        return frameOf(screen);
    };
    ASSERT_TRUE(gate.check(*showing(1), kScreen));
    ASSERT_FALSE(gate.check(*showing(2), kScreen)) << "other pixels, not the window's";

    // A grab while the window paints anew: nothing of the new pixels is sampled yet.
    std::optional<OwnWindowGate::Hit> hit;
    bool plainHeld = false;
    window.whilePainting = [&] {
        hit = gate.check(*showing(2), kScreen);
        plainHeld = gate.check(*plain, kScreen).has_value();
    };
    window.seed = 2;
    window.repaint();
    window.whilePainting = nullptr;
    ASSERT_TRUE(hit) << "repainted while settling, not sampled";
    EXPECT_TRUE(hit->unsampled);
    EXPECT_EQ(hit->name.toStdString(), "Noise");
    EXPECT_TRUE(plainHeld) << "every frame is held while it settles";
    // Flushed and sampled before the repaint returns, with no turn of the loop.
    EXPECT_TRUE(sampler.pendingWindows().isEmpty()) << "released by the sampling after the repaint";
    hit = gate.check(*showing(2), kScreen);
    ASSERT_TRUE(hit);
    EXPECT_FALSE(hit->unsampled) << "its new pixels are known";
    EXPECT_FALSE(gate.check(*plain, kScreen));

    // Settled: a repaint holds no frame without the window in it, and its pixels are known once
    // it has been flushed.
    now += OwnWindowSampler::kSettling;
    window.whilePainting = [&] { plainHeld = gate.check(*plain, kScreen).has_value(); };
    window.seed = 3;
    window.repaint();
    window.whilePainting = nullptr;
    EXPECT_FALSE(plainHeld) << "a settled window's repaint holds nothing";
    EXPECT_TRUE(sampler.pendingWindows().isEmpty());
    EXPECT_TRUE(gate.check(*showing(3), kScreen)) << "sampled as the repaint was flushed";
    // A repaint the toolkit schedules (an update) is sampled as it is flushed too.
    window.seed = 4;
    window.update();
    ASSERT_TRUE(waitUntil([&] { return gate.check(*showing(4), kScreen).has_value(); })) << "sampled after the update";
    gate.streamEnded();
}
