// The floating notices' shadow and see-through fill, painted when a compositing manager can blend
// them: the window grows by the shadow's room while its content stays where it was, the shadow
// fades out within that room, the rounded corners are smoothed and the fill keeps its opacity.
// The test services run no compositing manager, so each panel is drawn opaque first, as it is
// shown there, and then switched.

#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"
#include "design/OrvelShadows.h"
#include "design/ReadableInk.h"
#include "overlays/DrawingHintPanel.h"
#include "overlays/RecordingHUDView.h"
#include "overlays/RecordingTimerWindow.h"
#include "overlays/RecordingToast.h"
#include "overlays/RecordingToastWindow.h"
#include "overlays/WindowClosedBanner.h"
#include "platform/screens/ScreenDisplayID.h"
#include "platform/x11/CompositingManager.h"

#include "HUDSessionStub.h"
#include "TestSupport.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace orvel;

namespace {

uint32_t primaryDisplay() { return screenDisplayID(QGuiApplication::primaryScreen()); }

// What the window paints, alpha included, at its own size.
QImage paintedImage(QWidget& window)
{
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    window.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

int alphaAt(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)); }

// The toast's and banner's ultra-thin fill, made as solid as their secondary text needs.
double surfaceAlpha()
{
    return ReadableInk::fillOpacity(OrvelColors::material(OrvelMaterial::ultraThin), OrvelColors::textSecondary());
}

// The checks every panel's translucent image meets. content: the content in window coordinates;
// fillAlpha: the fill's own opacity, read in the content's padding at `fillPoint`.
void expectShadowAndSmoothCorners(const QImage& image, const QRect& content, double radius, double fillAlpha,
                                  QPoint fillPoint, const std::string& name)
{
    SCOPED_TRACE(name);
    ASSERT_FALSE(image.isNull());
    // Beyond the blur's reach, at the window's edge, nothing at all.
    for (int x = 0; x < image.width(); ++x) {
        EXPECT_EQ(alphaAt(image, x, 0), 0) << "top edge x " << x;
        EXPECT_EQ(alphaAt(image, x, image.height() - 1), 0) << "bottom edge x " << x;
    }
    for (int y = 0; y < image.height(); ++y) {
        EXPECT_EQ(alphaAt(image, 0, y), 0) << "left edge y " << y;
        EXPECT_EQ(alphaAt(image, image.width() - 1, y), 0) << "right edge y " << y;
    }
    // Under the content (the shadow falls 6 down), fading outwards to nothing.
    const int cx = content.center().x();
    int previous = alphaAt(image, cx, content.bottom() + 1);
    EXPECT_GE(previous, 10) << "a shadow just below the content";
    for (int y = content.bottom() + 2; y < image.height(); ++y) {
        const int a = alphaAt(image, cx, y);
        EXPECT_LE(a, previous) << "fading outwards at y " << y;
        previous = a;
    }
    // Beside it too, more faintly.
    EXPECT_GT(alphaAt(image, content.left() - 1, content.center().y()), 0);
    EXPECT_GT(alphaAt(image, content.right() + 1, content.center().y()), 0);

    // The fill is see-through at its own opacity (over the shadow's little below it).
    const int fill = alphaAt(image, fillPoint.x(), fillPoint.y());
    EXPECT_GE(fill, int(fillAlpha * 255) - 2) << "fill";
    EXPECT_LE(fill, int(fillAlpha * 255) + 0.1 * 255) << "fill";

    // The top-left corner: outside the curve only the faint shadow, inside the fill, and between
    // them pixels partly covered, as a smooth edge has.
    const int outside = alphaAt(image, content.left(), content.top());
    EXPECT_LT(outside, 20) << "the corner is cut off";
    int partial = 0;
    for (int y = content.top(); y < content.top() + int(radius); ++y)
        for (int x = content.left(); x < content.left() + int(radius); ++x) {
            const int a = alphaAt(image, x, y);
            if (a > outside + 8 && a < fill - 8)
                ++partial;
        }
    EXPECT_GE(partial, 3) << "antialiased corner pixels";
}

struct PanelCase {
    std::string name;
    double radius;
    double fillAlpha; // in the dark scheme
    // Makes and places the panel.
    std::function<std::unique_ptr<FloatingPanel>()> make;
    // The view the content is drawn in, if it has one.
    std::function<QWidget*(FloatingPanel&)> hostingView;
};

class FloatingShadowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A compositing manager another case started may still be leaving.
        ASSERT_TRUE(test::waitUntil([] { return !CompositingManager::isRunning(); }))
            << "these cases start from the opaque drawing";
        OrvelAppearance::shared().setOverride(OrvelScheme::dark);
    }
    void TearDown() override { OrvelAppearance::shared().setOverride(std::nullopt); }
    test::HUDSessionStub session;
};

TEST_F(FloatingShadowTest, PanelsGrowByTheShadowAndKeepTheirContentInPlace)
{
    const uint32_t display = primaryDisplay();
    const PanelCase cases[] = {
        {"toast", 12, surfaceAlpha(),
         [display] {
             auto toast = std::make_unique<RecordingToastWindow>(
                 QUuid::createUuid(), QStringLiteral("exclamationmark.triangle.fill"),
                 QStringLiteral("Microphone on but no sound detected"), QColor(Qt::yellow), true, [] {});
             toast->placeOnDisplay(display);
             return std::unique_ptr<FloatingPanel>(std::move(toast));
         },
         [](FloatingPanel& p) -> QWidget* { return static_cast<RecordingToastWindow&>(p).hostingView(); }},
        {"banner", 20, surfaceAlpha(),
         [] {
             auto banner = std::make_unique<WindowClosedBanner>();
             banner->show(primaryDisplay());
             return std::unique_ptr<FloatingPanel>(std::move(banner));
         },
         [](FloatingPanel&) -> QWidget* { return nullptr; }},
        {"HUD", 16, 0.75,
         [] {
             auto hud = std::make_unique<RecordingTimerWindow>();
             hud->hostingView()->setActions({});
             hud->setFrameOrigin(QPoint(200, 80));
             return std::unique_ptr<FloatingPanel>(std::move(hud));
         },
         [](FloatingPanel& p) -> QWidget* { return static_cast<RecordingTimerWindow&>(p).hostingView(); }},
    };
    const QMargins room = OrvelShadows::extent(OrvelShadows::orvelFloat());
    for (const PanelCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<FloatingPanel> panel = c.make();
        ASSERT_NE(panel, nullptr);
        panel->setAlpha(1);
        EXPECT_FALSE(panel->paintsShadow());
        EXPECT_EQ(panel->shadowMargins(), QMargins());
        const QRect content = panel->contentGeometry();
        EXPECT_EQ(content, panel->geometry());
        QWidget* hosting = c.hostingView(*panel);
        const QPoint hostingLocal = hosting ? hosting->pos() : QPoint();
        // Opaque as today: no see-through pixel in the fill.
        const QImage opaque = paintedImage(*panel);
        EXPECT_EQ(alphaAt(opaque, 4, opaque.height() / 2), 255);
        panel->hide();

        panel->useCompositing(true);
        EXPECT_TRUE(panel->paintsShadow());
        EXPECT_TRUE(panel->testAttribute(Qt::WA_TranslucentBackground));
        EXPECT_EQ(panel->contentGeometry(), content) << "the content stays where it was";
        EXPECT_EQ(panel->geometry(), content.marginsAdded(room));
        EXPECT_EQ(panel->contentRect(), QRect(QPoint(room.left(), room.top()), content.size()));
        if (hosting) {
            EXPECT_EQ(hosting->pos(), hostingLocal + QPoint(room.left(), room.top()));
        }
        EXPECT_TRUE(panel->mask().isEmpty()) << "no shape cuts the shadow off";

        const QRect local = panel->contentRect();
        expectShadowAndSmoothCorners(paintedImage(*panel), local, c.radius, c.fillAlpha,
                                     QPoint(local.left() + 4, local.center().y()), c.name);

        // And back: today's window, the content again where it was.
        panel->useCompositing(false);
        EXPECT_EQ(panel->geometry(), content);
        if (hosting) {
            EXPECT_EQ(hosting->pos(), hostingLocal);
        }
        EXPECT_EQ(alphaAt(paintedImage(*panel), 4, content.height() / 2), 255);
    }
}

// A see-through fill is only as solid as its text needs to read at 4.5:1 over the blackest and
// the whitest desktop; the design's opacity where that already holds.
TEST(SeeThroughFillTest, IsSolidEnoughForItsTextOverAnyDesktop)
{
    struct Case {
        QColor fill;
        QColor ink;
        double designed;
        bool raised;
    };
    for (const OrvelScheme scheme : {OrvelScheme::light, OrvelScheme::dark}) {
        const bool dark = scheme == OrvelScheme::dark;
        const Case cases[] = {
            // The HUD's own fills already hold.
            {dark ? QColor::fromRgbF(0, 0, 0, 0.75f) : QColor::fromRgbF(1, 1, 1, 0.9f),
             OrvelColors::textSecondary(scheme), dark ? 0.75 : 0.9, false},
            // The ultra-thin material at 0.35 lets secondary text fall to about 1.6:1 (dark, over
            // white) and 3:1 (light, over black).
            {OrvelColors::material(OrvelMaterial::ultraThin, scheme), OrvelColors::textSecondary(scheme), 0.35,
             true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(dark ? "dark " : "light ") + std::to_string(c.designed));
            const double alpha = ReadableInk::fillOpacity(c.fill, c.ink);
            if (c.raised)
                EXPECT_GT(alpha, c.designed + 0.1);
            else
                EXPECT_NEAR(alpha, c.designed, 1e-4);
            for (const QColor& behind : {QColor(Qt::black), QColor(Qt::white), QColor(128, 128, 128)}) {
                const QColor solid = QColor::fromRgbF(c.fill.redF(), c.fill.greenF(), c.fill.blueF());
                const QColor ground = ReadableInk::over(solid, behind, alpha);
                EXPECT_GE(ReadableInk::ratio(ReadableInk::over(c.ink, ground, c.ink.alphaF()), ground), 4.5)
                    << behind.name().toStdString();
            }
        }
    }
}

// The HUD keeps growing downwards from its top edge, which is its own, not the shadow's.
TEST_F(FloatingShadowTest, HUDAnchorsItsOwnTopEdgeWithTheShadowAround)
{
    RecordingTimerWindow hud;
    hud.hostingView()->setActions({});
    hud.useCompositing(true);
    hud.setFrameOrigin(QPoint(200, 80));
    EXPECT_EQ(hud.contentGeometry().topLeft(), QPoint(200, 80));
    hud.setFrame(QRect(0, 0, hud.contentGeometry().width(), hud.contentGeometry().height() + 50));
    EXPECT_EQ(hud.contentGeometry().topLeft(), QPoint(200, 80));
    EXPECT_EQ(hud.geometry().topLeft(), QPoint(200 - hud.shadowMargins().left(), 80 - hud.shadowMargins().top()));
    EXPECT_EQ(hud.hostingView()->pos(), hud.contentRect().topLeft());
}

TEST_F(FloatingShadowTest, DrawingHintCapsuleCastsTheShadowInPlace)
{
    DrawingHintPanel hint;
    EXPECT_FALSE(hint.paintsShadow());
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    hint.placeOn(available);
    const QRect capsule = hint.contentGeometry();
    EXPECT_EQ(capsule, hint.geometry());
    EXPECT_EQ(capsule.top(), available.top() + 16);
    const QImage opaque = hint.render();
    EXPECT_EQ(alphaAt(opaque, 4, opaque.height() / 2), 255);

    hint.useCompositing(true);
    const QMargins room = OrvelShadows::extent(OrvelShadows::orvelFloat());
    EXPECT_EQ(hint.contentGeometry(), capsule);
    EXPECT_EQ(hint.geometry(), capsule.marginsAdded(room));
    EXPECT_EQ(hint.sizeHint(), capsule.size().grownBy(room));
    // Placed again, the capsule lands where it did.
    hint.placeOn(available);
    EXPECT_EQ(hint.contentGeometry(), capsule);

    const QRect local(QPoint(room.left(), room.top()), capsule.size());
    // The regular material's opacity; the capsule's ends are half circles.
    expectShadowAndSmoothCorners(hint.render(), local, capsule.height() / 2.0,
                                 ReadableInk::fillOpacity(OrvelColors::material(OrvelMaterial::regular),
                                                          OrvelColors::textPrimary()),
                                 QPoint(local.left() + 4, local.center().y()), "drawing hint");
}

} // namespace
