#include "onboarding/OnboardingWindow.h"

#include "FakeDesktop.h"
#include "auth/TavimoAuthManager.h"
#include "SettingsFixture.h"
#include "design/OrvelAppearance.h"
#include "design/OrvelButton.h"
#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/SymbolView.h"
#include "onboarding/BrandPreloadManager.h"
#include "onboarding/OnboardingManager.h"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QCoreApplication>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

namespace orvel {
namespace {

class OnboardingWindowTest : public test::SettingsFixture {
public:
    void SetUp() override
    {
        test::SettingsFixture::SetUp();
        desktop.nodes = {"/dev/video0"};
        desktop.nodeErrors["/dev/video0"] = EACCES;
        permissions = std::make_unique<PermissionsManager>(desktop.readers());
        OnboardingManager::Launch launch;
        launch.environment = QProcessEnvironment();
        onboarding = std::make_unique<OnboardingManager>(*permissions, open(), launch);
        BrandPreloadManager::Services s;
        s.onboarding = [this] { return onboarding.get(); };
        brand = std::make_unique<BrandPreloadManager>(s);
        OnboardingWindow::Parts parts;
        parts.onboarding = onboarding.get();
        parts.brand = brand.get();
        parts.settings = store.get();
        window = std::make_unique<OnboardingWindow>(parts);
    }
    QAbstractButton* button(const QString& text)
    {
        QCoreApplication::processEvents();
        for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
            if (b->text() == text && b->isVisibleTo(window.get()))
                return b;
        return nullptr;
    }

    test::FakeDesktop desktop;
    std::unique_ptr<PermissionsManager> permissions;
    std::unique_ptr<OnboardingManager> onboarding;
    std::unique_ptr<BrandPreloadManager> brand;
    std::unique_ptr<OnboardingWindow> window;
};

TEST(FlagsMark, FitsItsBoxScaledAndCentredOnWholePoints)
{
    const FlagsMarkFit welcome = FlagsMarkFit::in(72, 56);
    EXPECT_NEAR(welcome.scale, 2.0911, 1e-4);
    EXPECT_EQ(welcome.x0, 0);
    EXPECT_EQ(welcome.y0, 0);
    const FlagsMarkFit wide = FlagsMarkFit::in(200, 56);
    EXPECT_NEAR(wide.scale, 56 / 26.78, 1e-9);
    EXPECT_EQ(wide.x0, std::floor((200 - 34.4 * wide.scale) / 2));
}

TEST_F(OnboardingWindowTest, ContinueWaitsForCameraAndScreenThenTheLastStepFinishes)
{
    EXPECT_EQ(window->size(), QSize(520, 640));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    ASSERT_EQ(onboarding->currentStep(), OnboardingStep::permissions);  // microphone and more held
    EXPECT_EQ(button("Back"), nullptr);  // the flow started here: the welcome page was never shown

    QAbstractButton* next = button("Continue");
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->isEnabled());
    QAbstractButton* again = button("Check again");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->toolTip(), "/dev/video0: Permission denied");
    desktop.nodeErrors.clear();  // the user fixed the node's group
    again->click();
    QCoreApplication::processEvents();
    next = button("Continue");
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->isEnabled());
    next->click();
    EXPECT_EQ(onboarding->currentStep(), OnboardingStep::tavimo);
    EXPECT_FALSE(onboarding->isPollingPermissions());

    button("Skip for now")->click();
    EXPECT_EQ(onboarding->currentStep(), OnboardingStep::customize);
    button("Back")->click();
    EXPECT_EQ(onboarding->currentStep(), OnboardingStep::tavimo);
    onboarding->setCurrentStep(OnboardingStep::menuBar);
    QCoreApplication::processEvents();

    auto* toggle = window->findChild<QAbstractButton*>("launchAtLogin");
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(toggle->isChecked());
    toggle->setChecked(false);
    EXPECT_FALSE(store->launchAtLogin());
    toggle->setChecked(true);
    EXPECT_TRUE(store->launchAtLogin());

    button("Finish Setup")->click();
    EXPECT_TRUE(store->hasCompletedOnboarding());
}

// Signed in, the account page promises only the notification this program posts.
TEST_F(OnboardingWindowTest, ConnectedAccountPagePromisesOnlyUploadFailureNotices)
{
    TavimoAuthManager& auth = TavimoAuthManager::shared();
    auth.showAccountForPictures(QStringLiteral("Ada Example"));
    onboarding->setCurrentStep(OnboardingStep::tavimo);
    QCoreApplication::processEvents();
    QStringList texts;
    for (const QLabel* label : window->findChildren<QLabel*>())
        if (label->isVisibleTo(window.get()))
            texts << label->text();
    auth.showAccountForPictures(std::nullopt);
    const QString all = texts.join('\n');
    EXPECT_TRUE(all.contains("Ada Example")) << all.toStdString();
    EXPECT_TRUE(all.contains("If an upload fails, Tavimo tells you in a notification")) << all.toStdString();
    EXPECT_FALSE(all.contains("views or comments")) << all.toStdString();
}

// A failed sign-in shows on the account page and is dropped once the user goes on without an
// account, so the settings, the library and the editor do not bring it up again later.
TEST_F(OnboardingWindowTest, SignInErrorStaysWithTheAccountPage)
{
    TavimoAuthManager& auth = TavimoAuthManager::shared();
    onboarding->setCurrentStep(OnboardingStep::tavimo);
    auth.setAuthError(QStringLiteral("The browser sign-in was refused"));
    QCoreApplication::processEvents();
    bool shown = false;
    for (const QLabel* label : window->findChildren<QLabel*>())
        shown |= label->isVisibleTo(window.get()) && label->text() == "The browser sign-in was refused";
    EXPECT_TRUE(shown);
    button("Skip for now")->click();
    EXPECT_EQ(onboarding->currentStep(), OnboardingStep::customize);
    EXPECT_FALSE(auth.authError().has_value());
    auth.setAuthError(std::nullopt);
}

TEST_F(OnboardingWindowTest, PermissionRowsShowTheirSymbolsFromTheRegistry)
{
    QCoreApplication::processEvents();
    QStringList symbols;
    for (const QWidget* widget : window->findChildren<QWidget*>("permissionSymbol"))
        if (const auto* view = dynamic_cast<const SymbolView*>(widget); view && view->isVisibleTo(window.get())) {
            symbols << view->symbol();
            EXPECT_TRUE(OrvelIcons::isKnown(view->symbol())) << view->symbol().toStdString();
        }
    EXPECT_EQ(symbols, (QStringList{"camera.fill", "mic.fill", "waveform", "accessibility", "display"}));
}

double luminance(QColor c)
{
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(QColor a, QColor b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The login switch as painted on the window: its outer edge, left and right of its middle row,
// must stand out from the window at 3:1 in both schemes, on and off.
TEST_F(OnboardingWindowTest, LoginSwitchEdgeStandsOutFromTheWindow)
{
    onboarding->setCurrentStep(OnboardingStep::menuBar);
    QCoreApplication::processEvents();
    auto* toggle = window->findChild<QAbstractButton*>("launchAtLogin");
    ASSERT_TRUE(toggle);
    for (OrvelScheme scheme : {OrvelScheme::light, OrvelScheme::dark}) {
        OrvelAppearance::shared().setOverride(scheme);
        for (bool on : {false, true}) {
            toggle->setChecked(on);
            QCoreApplication::processEvents();
            const QImage shot = window->grab().toImage();
            const qreal dpr = shot.devicePixelRatio();
            const QRect box = QRect(toggle->mapTo(window.get(), QPoint(0, 0)), toggle->size());
            const QColor background = shot.pixelColor(QPoint(box.left() - 6, box.center().y()) * dpr);
            double edge = 0;
            for (int dx = 0; dx < 3; ++dx)
                for (int x : {box.left() + dx, box.right() - dx})
                    edge = std::max(edge, contrast(shot.pixelColor(QPoint(x, box.center().y()) * dpr), background));
            EXPECT_GE(edge, 3.0) << (scheme == OrvelScheme::dark ? "dark" : "light") << (on ? " on" : " off");
        }
    }
    OrvelAppearance::shared().setOverride(std::nullopt);
}

// The last page's "in your tray" picture shows more than a bare bar: below the panel line there is
// a picture (the panel that a click opens), not one flat colour.
TEST_F(OnboardingWindowTest, TrayPictureShowsWhatTheIconOpens)
{
    onboarding->setCurrentStep(OnboardingStep::menuBar);
    QCoreApplication::processEvents();
    QWidget* picture = nullptr;
    for (QWidget* w : window->findChildren<QWidget*>())
        if (w->isVisibleTo(window.get()) && w->size() == QSize(280, 120))
            picture = w;
    ASSERT_NE(picture, nullptr);
    const QImage shot = picture->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal dpr = shot.devicePixelRatio();
    // Below the 28-point bar, inside the rounded frame.
    const QRect below(QPointF(20 * dpr, 40 * dpr).toPoint(), QSizeF(240 * dpr, 60 * dpr).toSize());
    const QRgb ground = shot.pixel(below.topLeft());
    int differing = 0;
    for (int y = below.top(); y <= below.bottom(); ++y)
        for (int x = below.left(); x <= below.right(); ++x)
            differing += qAbs(qGray(shot.pixel(x, y)) - qGray(ground)) > 24 || qAbs(qRed(shot.pixel(x, y)) - qRed(ground)) > 40;
    EXPECT_GT(differing, below.width() * below.height() / 20) << "the picture is an empty box";
    // The panel hangs inside the screen: the screen's own colour shows between it and the screen's
    // right edge, as it does to its left, rather than the panel running over that edge.
    const auto at = [&](double x, double y) { return shot.pixel(QPointF(x * dpr, y * dpr).toPoint()); };
    const QRgb screen = at(140, 75), besideEdge = at(275, 75);
    EXPECT_LE(qAbs(qGray(besideEdge) - qGray(screen)), 4) << "the panel runs over the screen's right edge";
}

// A brand whose logo could not be used: the page says so and shows neither that logo nor its
// colour (as a swatch or as a raw "#5AE896"); a brand that was applied shows both. Read from the
// window's pixels and texts.
TEST_F(OnboardingWindowTest, ALogoThatCouldNotBeUsedIsNotShownAsIfItWere)
{
    const BrandPreload preset{QStringLiteral("#5AE896"), QUrl(QStringLiteral("https://cdn.example.com/logo.png")),
                              QStringLiteral("northwind.example")};
    QImage logo(180, 100, QImage::Format_RGB32);
    logo.fill(QColor(0xd0, 0x20, 0x90));
    onboarding->setCurrentStep(OnboardingStep::customize);
    window->show();
    auto page = [&](const QString& failure) {
        brand->showLogoPreview(logo);
        brand->showResolved(preset, failure);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        struct Seen {
            QStringList texts;
            bool logoPixels = false, swatchPixels = false;
        } seen;
        for (QLabel* l : window->findChildren<QLabel*>())
            if (l->isVisibleTo(window.get()))
                seen.texts << l->text();
        const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                seen.logoPixels |= qAbs(c.red() - 0xd0) < 6 && qAbs(c.green() - 0x20) < 6 && qAbs(c.blue() - 0x90) < 6;
                seen.swatchPixels |= qAbs(c.red() - 0x5a) < 6 && qAbs(c.green() - 0xe8) < 6 && qAbs(c.blue() - 0x96) < 6;
            }
        return seen;
    };

    const auto failed = page(QStringLiteral("the logo is not an image"));
    EXPECT_FALSE(failed.logoPixels) << "the logo that could not be used is shown";
    EXPECT_FALSE(failed.swatchPixels) << "the brand colour that was not kept is shown";
    for (const QString& text : failed.texts)
        EXPECT_FALSE(text.contains(QLatin1Char('#'))) << text.toStdString();
    EXPECT_TRUE(failed.texts.contains(QStringLiteral("Your logo couldn't be used")))
        << failed.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(failed.texts.contains(QStringLiteral("Tavimo keeps its standard look. Change any of this any time in Tavimo.")));
    EXPECT_FALSE(failed.texts.contains(QStringLiteral("We preloaded your brand")));

    const auto applied = page(QString());
    EXPECT_TRUE(applied.logoPixels);
    EXPECT_TRUE(applied.swatchPixels);
}

// The progress dots: a step not yet reached is fainter against the window than every step
// behind or at the current one, in both schemes, yet still plain to see (3:1).
TEST_F(OnboardingWindowTest, StepsAheadAreFainterThanStepsReached)
{
    for (OrvelScheme scheme : {OrvelScheme::light, OrvelScheme::dark}) {
        SCOPED_TRACE(scheme == OrvelScheme::dark ? "dark" : "light");
        OrvelAppearance::shared().setOverride(scheme);
        onboarding->setCurrentStep(OnboardingStep::permissions);
        onboarding->setCurrentStep(OnboardingStep::tavimo);  // the third of four dots
        QCoreApplication::processEvents();
        window->resize(window->size());
        const QImage shot = window->grab().toImage();
        const qreal dpr = shot.devicePixelRatio();
        std::vector<QWidget*> dots;
        for (QWidget* w : window->findChildren<QWidget*>())
            if (w->objectName() == "dot" || w->objectName() == "dotLit")
                dots.push_back(w);
        std::sort(dots.begin(), dots.end(), [&](QWidget* a, QWidget* b) {
            return a->mapTo(window.get(), QPoint()).x() < b->mapTo(window.get(), QPoint()).x();
        });
        ASSERT_EQ(dots.size(), 4u);
        std::vector<double> seen;
        for (QWidget* dot : dots) {
            const QPoint centre = dot->mapTo(window.get(), dot->rect().center());
            const QColor ground = shot.pixelColor(QPoint(centre.x(), centre.y() - 10) * dpr);
            seen.push_back(contrast(shot.pixelColor(centre * dpr), ground));
        }
        for (int reached = 0; reached < 3; ++reached)
            EXPECT_LT(seen[3], seen[size_t(reached)]) << "the fourth dot stands out more than dot " << reached + 1;
        EXPECT_GE(seen[3], 3.0);
    }
    OrvelAppearance::shared().setOverride(std::nullopt);
}

} // namespace
} // namespace orvel
