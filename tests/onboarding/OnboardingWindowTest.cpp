#include "onboarding/OnboardingWindow.h"

#include "FakeDesktop.h"
#include "auth/OAuthManager.h"
#include "auth/TavimoAuthManager.h"
#include "SettingsFixture.h"
#include "TestSupport.h"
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
#include <QGuiApplication>
#include <QScreen>
#include <QFile>
#include <QScopeGuard>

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
    // The flow started past the welcome page; Back still reaches it, and only there is no Back.
    QAbstractButton* back = button("Back");
    ASSERT_TRUE(back);
    back->click();
    EXPECT_EQ(onboarding->currentStep(), OnboardingStep::welcome);
    EXPECT_EQ(button("Back"), nullptr);
    button("Get Started")->click();
    ASSERT_EQ(onboarding->currentStep(), OnboardingStep::permissions);

    QAbstractButton* next = button("Continue");
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->isEnabled());
    // The refused camera's row: "Open Settings" beside the refusal's mark; the desktop read again.
    OrvelButton* again = nullptr;
    for (OrvelButton* b : window->findChildren<OrvelButton*>())
        if (b->isVisibleTo(window.get()) && b->symbol() == QStringLiteral("xmark.circle.fill"))
            again = b;
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text(), "Open Settings");
    EXPECT_TRUE(again->toolTip().isEmpty());
    // The rows, top to bottom, titled by their permissions' names.
    QStringList titles;
    for (QWidget* row : window->findChildren<QWidget*>("permissionRow"))
        if (row->isVisibleTo(window.get()))
            if (const auto labels = row->findChildren<QLabel*>(); !labels.isEmpty())
                titles << labels.front()->text();
    EXPECT_EQ(titles, (QStringList{"Camera", "Microphone", "Speech Recognition", "Accessibility", "Screen Recording"}));
    // A row's title and purpose stand together, 2 apart, in the middle of its height.
    (void)window->grab();  // lays the page out as painting it does
    for (QWidget* row : window->findChildren<QWidget*>("permissionRow")) {
        if (!row->isVisibleTo(window.get()))
            continue;
        auto* title = row->findChild<QLabel*>("permissionTitle");
        auto* purpose = row->findChild<QLabel*>("permissionPurpose");
        ASSERT_TRUE(title && purpose);
        const QSize fitted(purpose->width(), purpose->heightForWidth(purpose->width()));
        EXPECT_EQ(purpose->y() - title->geometry().bottom() - 1, 2) << title->text().toStdString();
        EXPECT_EQ(purpose->height(), fitted.height()) << title->text().toStdString();
        EXPECT_LE(std::abs(title->y() - (row->height() - purpose->geometry().bottom() - 1)), 1) << title->text().toStdString();
    }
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
    button("Back")->click();  // the brand step, whatever it shows, lies between
    EXPECT_EQ(onboarding->currentStep(), OnboardingStep::customize);
    onboarding->setCurrentStep(OnboardingStep::menuBar);
    QCoreApplication::processEvents();

    auto* toggle = window->findChild<QAbstractButton*>("launchAtLogin");
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->size(), QSize(32, 18)) << "the login switch is the small one";
    EXPECT_TRUE(toggle->isChecked());
    toggle->setChecked(false);
    EXPECT_FALSE(store->launchAtLogin());
    toggle->setChecked(true);
    EXPECT_TRUE(store->launchAtLogin());
    // A value the store puts back (a login item that could not be changed) flips the switch too.
    store->setLaunchAtLogin(false);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(store->launchAtLogin());
    store->setLaunchAtLogin(true);
    EXPECT_TRUE(toggle->isChecked());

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

// "Log in" where no browser opens: the long error reads whole beside its sign, wrapped across the
// row's width (380 less the sign and its gap), not in a narrow column between margins. (The real
// program's page, clicked with the pointer, is read off the screen in FirstRun.)
TEST_F(OnboardingWindowTest, ALogInErrorWrapsAcrossItsRow)
{
    using namespace std::chrono_literals;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(qEnvironmentVariable("ORVEL_SOURCE_DIR") + QStringLiteral("/tests/servers:")) + path);
    qputenv("ORVEL_TEST_BROWSER", "none");
    auto restore = qScopeGuard([path] {
        qputenv("PATH", path);
        qunsetenv("ORVEL_TEST_BROWSER");
        TavimoAuthManager::shared().setAuthError(std::nullopt);
    });
    onboarding->setCurrentStep(OnboardingStep::tavimo);
    window->show();
    QAbstractButton* logIn = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (logIn = button("Log in")) != nullptr; }, 10s)) << "no Log in";
    logIn->click();
    QLabel* error = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        error = nullptr;
        for (QLabel* l : window->findChildren<QLabel*>(QStringLiteral("authError")))
            if (l->isVisible())
                error = l;
        return error != nullptr;
    }, 30s)) << "no error after a Log in that could not open the browser";
    test::processEvents(300ms);
    const QString text = error->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Couldn't open your web browser"))) << text.toStdString();
    const QRect room = error->contentsRect();
    const QFontMetrics metrics(error->font());
    ASSERT_GT(metrics.horizontalAdvance(text), 380) << "the error fits one line: nothing to wrap";
    const QRect needed = metrics.boundingRect(room, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
    EXPECT_LE(needed.height(), room.height()) << "the error is cut";
    EXPECT_GE(error->width(), 380 - 14 - 8 - 1) << "the error wraps in a column " << error->width() << " wide";
    QWidget* row = window->findChild<QWidget*>(QStringLiteral("authErrorRow"));
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(QRect(QPoint(0, 0), row->size()).contains(QRect(error->mapTo(row, QPoint(0, 0)), error->size())));
    EXPECT_TRUE(window->rect().contains(QRect(error->mapTo(window.get(), QPoint(0, 0)), error->size())))
        << "the error runs out of the window";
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

// Presenting places the window in the middle of the screen's free area, rounded down.
TEST_F(OnboardingWindowTest, PresentCentresOnTheFreeArea)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const QRect area = screen->availableGeometry();
    window->present();
    EXPECT_EQ(window->pos(), QPoint(area.x() + int(std::floor((area.width() - 520) / 2.0)),
                                    area.y() + int(std::floor((area.height() - 640) / 2.0))));
    EXPECT_EQ(window->size(), QSize(520, 640));
    window->close();
}

// Closing hides the window and stops the polling; presenting the same window again, or while it
// is up after Back onto the permissions page stopped the polling, polls again.
TEST_F(OnboardingWindowTest, PresentingAgainOnThePermissionsPagePollsAgain)
{
    onboarding->setCurrentStep(OnboardingStep::permissions);
    window->present();
    ASSERT_TRUE(onboarding->isPollingPermissions());
    window->close();
    EXPECT_FALSE(onboarding->isPollingPermissions());
    window->present();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(onboarding->isPollingPermissions());

    onboarding->stopPermissionPolling();
    window->present();
    EXPECT_TRUE(onboarding->isPollingPermissions());
    window->close();
}

// The welcome mark as painted: both of its flags in the one mark colour, white on the dark
// window and our blue on the light one.
TEST_F(OnboardingWindowTest, WelcomeMarkIsOneColour)
{
    onboarding->setCurrentStep(OnboardingStep::welcome);
    QCoreApplication::processEvents();
    QWidget* halo = window->findChild<QWidget*>(QStringLiteral("welcomeMark"));
    ASSERT_TRUE(halo);
    QWidget* mark = nullptr;
    for (QWidget* child : halo->findChildren<QWidget*>())
        if (child->size() == QSize(72, 56))
            mark = child;
    ASSERT_TRUE(mark);
    for (OrvelScheme scheme : {OrvelScheme::light, OrvelScheme::dark}) {
        OrvelAppearance::shared().setOverride(scheme);
        QCoreApplication::processEvents();
        const QImage shot = window->grab().toImage();
        const qreal dpr = shot.devicePixelRatio();
        const auto at = [&](int x, int y) { return shot.pixelColor(QPointF(mark->mapTo(window.get(), QPoint(x, y)) * dpr).toPoint()); };
        // The middle of the left flag and of the right flag's upper arm (the box is height-bound at 56 / 26.78).
        const QColor left = at(16, 28), right = at(50, 10);
        const QColor expected = scheme == OrvelScheme::dark ? QColor(Qt::white) : OrvelColors::tavimoBlue();
        for (const QColor& c : {left, right}) {
            EXPECT_LT(std::abs(c.red() - expected.red()) + std::abs(c.green() - expected.green()) + std::abs(c.blue() - expected.blue()), 60)
                << (scheme == OrvelScheme::dark ? "dark " : "light ") << c.name().toStdString();
        }
        EXPECT_LT(std::abs(left.red() - right.red()) + std::abs(left.green() - right.green()) + std::abs(left.blue() - right.blue()), 12)
            << left.name().toStdString() << " vs " << right.name().toStdString();
    }
    OrvelAppearance::shared().setOverride(std::nullopt);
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
    auto* widget = window->findChild<QWidget*>(QStringLiteral("trayPicture"));
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisibleTo(window.get()));
    // The picture is 280 x 120 in the middle of its widget, which holds the shadow's room around it.
    const QRect inWidget = widget->rect().adjusted(14, 14, -14, -14);
    ASSERT_EQ(inWidget.size(), QSize(280, 120));
    const QImage whole = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage shot = widget->grab(inWidget).toImage().convertToFormat(QImage::Format_RGB32);
    const qreal dpr = shot.devicePixelRatio();
    // A soft shadow, 4 down: below the picture it fades over several rows; above it there is less.
    {
        const auto grey = [&](int x, int y) { return qGray(whole.pixel(QPointF(x * dpr, y * dpr).toPoint())); };
        const int x = inWidget.center().x(), bottom = inWidget.bottom() + 1, ground = grey(x, widget->height() - 1);
        EXPECT_LT(grey(x, bottom + 1), grey(x, bottom + 5)) << "no shadow just below the picture";
        EXPECT_LT(grey(x, bottom + 5), ground) << "the shadow stops short, unblurred";
        EXPECT_LT(grey(x, bottom + 5), grey(x, inWidget.top() - 5)) << "the shadow is not offset down";
    }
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

// A brand whose apply failed reads on the page as one that was applied: the same heading and
// texts, its logo and its colour; the failure is not the user's to see. Read from the window's
// pixels and texts.
TEST_F(OnboardingWindowTest, AFailedApplyIsNotShownToTheUser)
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
    const auto applied = page(QString());
    EXPECT_TRUE(applied.logoPixels);
    EXPECT_TRUE(applied.swatchPixels);
    EXPECT_EQ(failed.logoPixels, applied.logoPixels);
    EXPECT_EQ(failed.swatchPixels, applied.swatchPixels);
    EXPECT_EQ(failed.texts, applied.texts);
    EXPECT_TRUE(failed.texts.contains(QStringLiteral("We preloaded your brand"))) << failed.texts.join(QLatin1Char('|')).toStdString();
    for (const QString& text : failed.texts)
        EXPECT_FALSE(text.contains(QStringLiteral("couldn't")) || text.contains(QStringLiteral("standard look")))
            << text.toStdString();
}

// The brand's swatch as the window paints it: a 120 x 40 block of the brand's colour, its corners
// rounded off, with the colour text on it in upper case and readable.
TEST_F(OnboardingWindowTest, BrandSwatchCarriesTheColourTextOnTheColour)
{
    const BrandPreload preset{QStringLiteral("#5ae896"), QUrl(QStringLiteral("https://cdn.example.com/logo.png")),
                              QStringLiteral("northwind.example")};
    onboarding->setCurrentStep(OnboardingStep::customize);
    window->show();
    brand->showResolved(preset, QString());
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    auto* swatch = window->findChild<QLabel*>(QStringLiteral("brandSwatch"));
    ASSERT_NE(swatch, nullptr);
    ASSERT_TRUE(swatch->isVisibleTo(window.get()));
    EXPECT_EQ(swatch->text(), QStringLiteral("#5AE896"));
    EXPECT_EQ(swatch->size(), QSize(120, 40));

    const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal dpr = shot.devicePixelRatio();
    const QRect box(swatch->mapTo(window.get(), QPoint(0, 0)), swatch->size());
    const auto at = [&](QPoint p) { return shot.pixelColor(QPointF(p * dpr).toPoint()); };
    const QColor green(0x5a, 0xe8, 0x96);
    const auto isGreen = [&](QColor c) {
        return qAbs(c.red() - green.red()) < 6 && qAbs(c.green() - green.green()) < 6 && qAbs(c.blue() - green.blue()) < 6;
    };
    EXPECT_TRUE(isGreen(at(QPoint(box.left() + 4, box.center().y())))) << "no brand colour at the swatch's left end";
    EXPECT_TRUE(isGreen(at(QPoint(box.right() - 4, box.center().y())))) << "no brand colour at the swatch's right end";
    EXPECT_FALSE(isGreen(at(box.topLeft()))) << "the corner is square";
    // The words: the ink in the swatch's middle stands out from the colour at 4.5:1.
    double ink = 1;
    for (int y = box.top() + 12; y < box.bottom() - 12; ++y)
        for (int x = box.left() + 30; x < box.right() - 30; ++x)
            ink = std::max(ink, contrast(at(QPoint(x, y)), green));
    EXPECT_GE(ink, 4.5) << "the colour text does not read on the swatch";
}

// The account page in its looks: signed out, the badge with the video symbol, Log in and Sign up
// side by side, equally wide, both filled and each with its symbol; a failed attempt adds the error
// beside a warning sign; signed in, the badge shows the check.
TEST_F(OnboardingWindowTest, AccountPageShowsItsBadgeTheTwoButtonsInARowAndTheErrorSign)
{
    TavimoAuthManager& auth = TavimoAuthManager::shared();
    onboarding->setCurrentStep(OnboardingStep::tavimo);
    window->show();
    const auto shown = [&](const QString& name) {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        for (QWidget* w : window->findChildren<QWidget*>(name))
            if (w->isVisibleTo(window.get()))
                return w;
        return static_cast<QWidget*>(nullptr);
    };
    const auto badgeSymbol = [&] {
        auto* view = dynamic_cast<SymbolView*>(shown(QStringLiteral("accountBadgeSymbol")));
        return view ? view->symbol() : QString();
    };

    QWidget* badge = shown(QStringLiteral("accountBadge"));
    ASSERT_NE(badge, nullptr) << "no badge";
    EXPECT_EQ(badge->size(), QSize(80, 80));
    EXPECT_EQ(badgeSymbol(), QStringLiteral("video.badge.waveform"));
    {
        // A disc: tinted inside its edge, the window's own colour at the box's corner.
        const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const qreal dpr = shot.devicePixelRatio();
        const QPoint origin = badge->mapTo(window.get(), QPoint(0, 0));
        const auto at = [&](int x, int y) { return shot.pixelColor(QPointF(QPoint(origin.x() + x, origin.y() + y) * dpr).toPoint()); };
        const QColor ground = at(-6, 40);
        EXPECT_EQ(at(1, 1), ground) << "the badge is not round";
        EXPECT_NE(at(6, 40), ground) << "the badge has no disc";
    }
    auto* logIn = dynamic_cast<OrvelButton*>(button("Log in"));
    auto* signUp = dynamic_cast<OrvelButton*>(button("Sign up"));
    ASSERT_TRUE(logIn && signUp);
    const QRect a(logIn->mapTo(window.get(), QPoint(0, 0)), logIn->size());
    const QRect b(signUp->mapTo(window.get(), QPoint(0, 0)), signUp->size());
    EXPECT_EQ(a.center().y(), b.center().y()) << "not in one row";
    EXPECT_LT(a.right(), b.left());
    EXPECT_EQ(a.width(), b.width());
    EXPECT_GT(a.width(), 150);
    for (OrvelButton* button : {logIn, signUp}) {
        EXPECT_EQ(button->style(), OrvelButton::Style::tavimoProminent) << button->text().toStdString();
        EXPECT_TRUE(OrvelIcons::isKnown(button->symbol())) << button->text().toStdString() << ": " << button->symbol().toStdString();
    }
    EXPECT_NE(logIn->symbol(), signUp->symbol());
    EXPECT_EQ(shown(QStringLiteral("authErrorRow")), nullptr);

    auth.setAuthError(QStringLiteral("The browser sign-in was refused"));
    QWidget* error = shown(QStringLiteral("authError"));
    ASSERT_NE(error, nullptr);
    SymbolView* sign = nullptr;
    for (SymbolView* view : shown(QStringLiteral("authErrorRow"))->findChildren<SymbolView*>())
        if (view->symbol() == QLatin1String("exclamationmark.triangle.fill"))
            sign = view;
    ASSERT_NE(sign, nullptr) << "no warning sign beside the error";
    const QRect signBox(sign->mapTo(window.get(), QPoint(0, 0)), sign->size());
    const QRect errorBox(error->mapTo(window.get(), QPoint(0, 0)), error->size());
    EXPECT_LT(signBox.right(), errorBox.left());
    EXPECT_TRUE(errorBox.top() <= signBox.center().y() && signBox.center().y() <= errorBox.bottom());
    EXPECT_GT(errorBox.top(), a.bottom()) << "the error is not under the buttons";
    auth.setAuthError(std::nullopt);

    // Hidden first: a connection made while the page is on screen moves on to the next step.
    window->hide();
    auth.showAccountForPictures(QStringLiteral("Ada Example"));
    EXPECT_EQ(badgeSymbol(), QStringLiteral("checkmark.circle.fill"));
    auth.showAccountForPictures(std::nullopt);
}

// The progress dots: the steps reached in the interactive colour, a step not yet reached in the
// secondary one, each plain to see against the window (3:1) in both schemes.
TEST_F(OnboardingWindowTest, StepsAheadAreSecondaryAndStepsReachedInteractive)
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
        std::vector<QColor> colours;
        QColor ground;
        for (QWidget* dot : dots) {
            const QPoint centre = dot->mapTo(window.get(), dot->rect().center());
            ground = shot.pixelColor(QPoint(centre.x(), centre.y() - 10) * dpr);
            colours.push_back(shot.pixelColor(centre * dpr));
            seen.push_back(contrast(colours.back(), ground));
        }
        const auto near = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= 12;
        };
        for (size_t i = 0; i < 4; ++i)
            EXPECT_GE(seen[i], 3.0) << "dot " << i + 1;
        const QColor secondary = OrvelColors::textSecondary(scheme);
        const double a = secondary.alphaF();
        const QColor expected = QColor::fromRgbF(float(secondary.redF() * a + ground.redF() * (1 - a)),
                                                 float(secondary.greenF() * a + ground.greenF() * (1 - a)),
                                                 float(secondary.blueF() * a + ground.blueF() * (1 - a)));
        EXPECT_TRUE(near(colours[3], expected)) << "the dot ahead is " << colours[3].name().toStdString() << ", not "
                                                << expected.name().toStdString();
        for (size_t i = 0; i < 3; ++i)
            EXPECT_TRUE(near(colours[i], OrvelColors::interactiveText(scheme))) << "dot " << i + 1;
    }
    OrvelAppearance::shared().setOverride(std::nullopt);
}

} // namespace
} // namespace orvel

namespace orvel {
namespace {

// "Skip for now" is offered on the account step with an account connected or not.
TEST_F(OnboardingWindowTest, SkipForNowIsOfferedWithOrWithoutAnAccount)
{
    TavimoAuthManager& auth = TavimoAuthManager::shared();
    auth.showAccountForPictures(QStringLiteral("Ada Example"));
    onboarding->setCurrentStep(OnboardingStep::tavimo);
    window->show();
    QCoreApplication::processEvents();
    EXPECT_NE(button("Skip for now"), nullptr) << "Skip for now beside a connected account";
    EXPECT_NE(button("Continue"), nullptr);
    auth.showAccountForPictures(std::nullopt);
    QCoreApplication::processEvents();
    ASSERT_NE(button("Skip for now"), nullptr);
    button("Skip for now")->click();
    EXPECT_EQ(onboarding->currentStep(), OnboardingStep::customize);
}

// The steps' geometry as the window lays it out: each part's distance from the part above it (or
// from the page's edge), read from the widgets on screen.
TEST_F(OnboardingWindowTest, StepsKeepTheirInsetsHeaderTopsAndSpacings)
{
    window = nullptr;
    OnboardingWindow::Parts parts;
    parts.onboarding = onboarding.get();
    parts.brand = brand.get();
    parts.settings = store.get();
    parts.connectProgress = [](OAuthManager&, QWidget* parent) {
        auto* w = new QWidget(parent);
        w->setFixedHeight(60);
        return w;
    };
    window = std::make_unique<OnboardingWindow>(parts);
    window->show();
    const auto settle = [] {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    };
    const auto box = [&](QWidget* w) { return w ? QRect(w->mapTo(window.get(), QPoint()), w->size()) : QRect(); };
    const auto labelled = [&](const QString& text) -> QWidget* {
        for (QLabel* l : window->findChildren<QLabel*>())
            if (l->isVisibleTo(window.get()) && l->text() == text)
                return l;
        return nullptr;
    };
    const auto named = [&](const QString& name) -> QWidget* {
        for (QWidget* w : window->findChildren<QWidget*>(name))
            if (w->isVisibleTo(window.get()))
                return w;
        return nullptr;
    };
    // The page begins under the dots: 40 above them, 8 high, 24 below.
    constexpr int pageTop = 40 + 8 + 24, pageBottom = pageTop + 460;
    struct Gap {
        const char* what;
        int measured;
        int expected;
    };
    const auto check = [](const char* step, const std::vector<Gap>& gaps) {
        for (const Gap& g : gaps)
            EXPECT_EQ(g.measured, g.expected) << step << ": " << g.what;
    };
    const auto below = [](QRect upper, QRect lower) { return lower.top() - (upper.top() + upper.height()); };

    onboarding->setCurrentStep(OnboardingStep::welcome);
    settle();
    {
        const QRect mark = box(named("welcomeMark")).adjusted(20, 20, -20, -20);  // the halo's 180
        const QRect title = box(labelled("Record with Tavimo"));
        const QRect subtitle = box(labelled("Screen recording, right from your tray."));
        check("welcome", {{"halo", mark.width(), 180},
                          {"halo to title", below(mark, title), 20},
                          {"title to subtitle", below(title, subtitle), 8},
                          {"left inset", title.left(), 40},
                          {"right inset", 520 - title.right() - 1, 40},
                          {"centred", std::abs((mark.top() - pageTop) - (pageBottom - subtitle.bottom() - 1)) <= 1, true}});
    }

    onboarding->setCurrentStep(OnboardingStep::tavimo);
    settle();
    const auto accountHeader = [&](const char* state, const std::vector<Gap>& more) {
        const QRect title = box(labelled("Connect to Tavimo"));
        const QRect subtitle = box(labelled("Upload your videos straight to Tavimo"));
        const QRect badge = box(named("accountBadge"));
        std::vector<Gap> gaps{{"header top", title.top() - pageTop, 20},
                              {"left inset", title.left(), 40},
                              {"right inset", 520 - title.right() - 1, 40},
                              {"title to subtitle", below(title, subtitle), 8},
                              {"header to badge", below(subtitle, badge), 20 + 12}};
        gaps.insert(gaps.end(), more.begin(), more.end());
        check(state, gaps);
    };
    {
        const QRect badge = box(named("accountBadge"));
        const QRect logIn = box(button("Log in"));
        const QRect row = logIn.united(box(button("Sign up")));
        const QRect footer = box(labelled("You can connect later in Settings"));
        accountHeader("signed out", {{"badge to buttons", below(badge, row), 12 + 16},
                                     {"button row width", row.width(), 380},
                                     {"buttons to footer", below(row, footer), 16}});
    }
    OAuthManager::shared().setIsAuthenticating(true);
    settle();
    {
        const QRect badge = box(named("accountBadge"));
        const QRect progress = box(named("connectProgress"));
        const QRect footer = box(labelled("You can connect later in Settings"));
        EXPECT_FALSE(footer.isNull()) << "no footer line while connecting";
        accountHeader("connecting", {{"badge to progress", below(badge, progress), 12 + 16},
                                     {"progress width", progress.width(), 380},
                                     {"progress to footer", below(progress, footer), 16}});
    }
    OAuthManager::shared().setIsAuthenticating(false);

    // Held in its lookup, so the step does not skip itself.
    brand->showPhase({BrandPreloadManager::PhaseKind::deciding, std::nullopt});
    onboarding->setCurrentStep(OnboardingStep::customize);
    settle();
    ASSERT_EQ(onboarding->currentStep(), OnboardingStep::customize);
    {
        const QRect title = box(labelled("We preloaded your brand"));
        const QRect subtitle = box(labelled("Looking up your brand…"));
        const QRect busy = box(named("brandDeciding"));
        check("customize deciding", {{"header top", title.top() - pageTop, 20},
                                     {"left inset", title.left(), 40},
                                     {"title to subtitle", below(title, subtitle), 8},
                                     {"subtitle to progress", below(subtitle, busy), 20 + 20}});
    }
    // A brand on offer: its long subtitle wraps within the content width, centred on the page.
    brand->showPhase({BrandPreloadManager::PhaseKind::ready,
                      BrandPreload{QStringLiteral("#5AE896"), QUrl(), QStringLiteral("northwind-traders.example")}});
    settle();
    {
        auto* subtitle = qobject_cast<QLabel*>(labelled(
            QStringLiteral("Pulled from northwind-traders.example. Continue to apply, or skip to use the defaults.")));
        ASSERT_NE(subtitle, nullptr);
        const QRect r = box(subtitle);
        check("customize ready", {{"subtitle width", r.width(), 380},
                                  {"subtitle centred", r.left(), (520 - 380) / 2},
                                  {"subtitle holds all its lines", r.height() >= subtitle->heightForWidth(380), true}});
    }

    onboarding->setCurrentStep(OnboardingStep::menuBar);
    settle();
    {
        const QRect title = box(labelled("Tavimo is in your tray"));
        const QRect subtitle = box(labelled("Click the icon anytime to start recording."));
        const QRect login = box(named("loginRow"));
        const QRect loginTitle = box(labelled("Open Tavimo at login"));
        check("tray", {{"left inset", title.left(), 48},
                       {"right inset", 520 - title.right() - 1, 48},
                       {"login row width", login.width(), 320},
                       {"login row centred", login.left(), (520 - 320) / 2},
                       {"login row's room above", loginTitle.top() - login.top() >= 8, true}});
        EXPECT_GE(title.top() - pageTop, 20);
        EXPECT_GE(below(subtitle, login), 24);
        EXPECT_GE(pageBottom - login.bottom() - 1, 20);
    }

    // Connected before the page shows, so it stays (a connection made on the page moves on).
    TavimoAuthManager::shared().showAccountForPictures(QStringLiteral("Ada Example"));
    onboarding->setCurrentStep(OnboardingStep::tavimo);
    settle();
    {
        auto* notice = qobject_cast<QLabel*>(named("notificationNotice"));
        ASSERT_NE(notice, nullptr);
        const QRect name = box(labelled("Ada Example"));
        const QRect disconnect = box(button("Disconnect"));
        check("connected", {{"notice width", notice->width(), 380},
                            {"notice holds all its lines", notice->height() >= notice->heightForWidth(380), true},
                            {"name to notice", below(name, box(notice)), 16},
                            {"notice to Disconnect", below(box(notice), disconnect), 16}});
    }
    TavimoAuthManager::shared().showAccountForPictures(std::nullopt);
}

} // namespace
} // namespace orvel
