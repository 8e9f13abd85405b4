// Writes a PNG of each onboarding page and state, light and dark, into the folder given.
#include "auth/OAuthManager.h"
#include "auth/AuthErrors.h"
#include "auth/TavimoAuthManager.h"
#include "core/SettingsManager.h"
#include "design/OrvelAppearance.h"
#include "editor/TavimoConnectProgress.h"
#include "onboarding/BrandPreloadManager.h"
#include "onboarding/OnboardingManager.h"
#include "onboarding/OnboardingWindow.h"
#include "onboarding/PermissionsManager.h"
#include "shell/StatusIconPainter.h"

#include "ScreenshotSupport.h"

#include <QApplication>
#include <QPainter>
#include <QWindow>

#include <cerrno>

using namespace orvel;
using shots::settle;

namespace {

// A made-up company logo: a wide green mark with its name.
QImage pictureLogo()
{
    QImage image(360, 160, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before painting.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x2E, 0xA8, 0x6B));
    p.setPen(Qt::NoPen);
    // The mark is 120 pixels square with 20 free above and below in the 160 pixel height. The name
    // starts at 136, a gap of 16, and its 224 pixel box ends exactly at the image's width of 360.
    p.drawRoundedRect(QRectF(0, 20, 120, 120), 28, 28);
    // Text is drawn with the pen, which was switched off to keep an outline off the mark.
    p.setPen(QColor(0x2E, 0xA8, 0x6B));
    QFont font = p.font();
    font.setPixelSize(64);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(136, 20, 224, 120), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Acme"));
    return image;
}

// Waits before grabbing, so a caller can change the state and shoot straight away. The window must
// already be shown.
void shoot(const QString& name, QWidget* window)
{
    settle(400);
    shots::save(shots::grabWindow(window), name);
}

} // namespace

// Walks one window per colour scheme through the onboarding steps, forcing each state directly
// instead of signing in or loading a brand. The permissions and onboarding managers and the shared
// account objects outlive a pass, so whatever a pass sets on them has to be undone before the next
// picture that should not show it.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (!shots::takeFolder(argc, argv))
        return 2;

    // The camera's node refuses this user; no sound server answers.
    PermissionReaders readers = PermissionReaders::desktop();
    // Replaced before the manager is built, since it works from the readers it is given. The
    // remaining readers are the real desktop's, so those rows depend on the machine.
    readers.cameraNodes = [] { return QStringList{QStringLiteral("/dev/video0")}; };
    readers.openNode = [](const QString&) { return EACCES; };
    readers.microphone = [] { return PermissionStatus::notDetermined; };
    PermissionsManager permissions(readers);
    OnboardingManager::Launch launch;
    // An empty environment keeps variables of the calling shell out of the launch data.
    launch.environment = QProcessEnvironment();
    OnboardingManager onboarding(permissions, SettingsManager::shared(), launch);

    BrandPreloadManager::Services services;
    services.contactId = [] { return std::optional<qint64>(7); };
    services.lastAuthOutcome = [] { return std::optional<AuthOutcome>(AuthOutcome::login); };
    services.onboarding = [] { return nullptr; };  // pictures only: nothing advances
    const BrandPreload preset{QStringLiteral("#5AE896"), QUrl(QStringLiteral("https://cdn.example.com/logo.png")),
                              QStringLiteral("example.com")};

    for (OrvelScheme scheme : {OrvelScheme::light, OrvelScheme::dark}) {
        // Set before the window is created, so it is built in the scheme being pictured.
        OrvelAppearance::shared().setOverride(scheme);
        const QString suffix = scheme == OrvelScheme::light ? QStringLiteral("light") : QStringLiteral("dark");
        BrandPreloadManager brand(services);  // each pass starts undecided
        OnboardingWindow::Parts parts;
        parts.onboarding = &onboarding;
        parts.brand = &brand;
        parts.trayIcon = [](int size, QColor foreground) {
            StatusIconPainter::Look look;
            look.foreground = foreground;
            return StatusIconPainter::paint(StatusIconPainter::State::idle, size, look);
        };
        parts.connectProgress = [](OAuthManager& oauth, QWidget* parent) -> QWidget* {
            return new TavimoConnectProgress(false, oauth, parent);
        };
        // Uses the brand object of this pass, so it is deleted at the end of the loop body, before
        // that object goes out of scope.
        auto* window = new OnboardingWindow(parts);
        window->move(60, 40);
        onboarding.setCurrentStep(OnboardingStep::welcome);
        window->show();
        // The first appearance gets a longer wait, on top of the one in shoot.
        settle(800);
        shoot(QStringLiteral("01-welcome-") + suffix, window);

        onboarding.setCurrentStep(OnboardingStep::permissions);
        shoot(QStringLiteral("02-permissions-") + suffix, window);

        onboarding.setCurrentStep(OnboardingStep::tavimo);
        // The error lives in the shared account manager, so it is cleared explicitly for the
        // signed-out picture.
        TavimoAuthManager::shared().setAuthError(std::nullopt);
        shoot(QStringLiteral("03-account-signed-out-") + suffix, window);
        TavimoAuthManager::shared().setAuthError(QStringLiteral("The browser sign-in was cancelled."));
        shoot(QStringLiteral("04-account-error-") + suffix, window);
        // A long one, wrapped beside its sign.
        TavimoAuthManager::shared().setAuthError(OAuthError{OAuthError::Kind::browserOpenFailed, {}}.errorDescription());
        shoot(QStringLiteral("04a-account-error-long-") + suffix, window);
        // Cleared again so that the connecting picture does not carry the long error.
        TavimoAuthManager::shared().setAuthError(std::nullopt);
        OAuthManager::shared().setIsAuthenticating(true);
        shoot(QStringLiteral("04b-account-connecting-") + suffix, window);
        OAuthManager::shared().setIsAuthenticating(false);
        // Signed in away from the page, so the page does not move on by itself.
        onboarding.setCurrentStep(OnboardingStep::welcome);
        TavimoAuthManager::shared().showAccountForPictures(QStringLiteral("Northwind Studio"));
        onboarding.setCurrentStep(OnboardingStep::tavimo);
        shoot(QStringLiteral("04c-account-connected-") + suffix, window);
        onboarding.setCurrentStep(OnboardingStep::welcome);
        // Removes the account while the welcome page is showing. Without this the dark pass would
        // find the account still connected when it takes its signed-out picture.
        TavimoAuthManager::shared().showAccountForPictures(std::nullopt);

        onboarding.setCurrentStep(OnboardingStep::customize);
        brand.showPhase({BrandPreloadManager::PhaseKind::deciding, std::nullopt});
        shoot(QStringLiteral("05-customize-deciding-") + suffix, window);
        brand.showPhase({BrandPreloadManager::PhaseKind::ready, preset});
        // A null image stands for a logo that could not be fetched. The phase stays ready, so the
        // next picture needs only a new preview.
        brand.showLogoPreview(QImage());
        shoot(QStringLiteral("06a-customize-logo-unavailable-") + suffix, window);
        brand.showLogoPreview(pictureLogo());
        shoot(QStringLiteral("06-customize-ready-") + suffix, window);
        brand.showPhase({BrandPreloadManager::PhaseKind::applying, preset});
        shoot(QStringLiteral("07-customize-saving-") + suffix, window);
        // The second argument is the logo's failure text; the empty string in the later call gives
        // the plain finished state.
        brand.showResolved(preset, QStringLiteral("the logo is not an image"));
        shoot(QStringLiteral("07b-customize-logo-failed-") + suffix, window);
        brand.showResolved(preset, QString());
        shoot(QStringLiteral("07c-customize-done-") + suffix, window);

        onboarding.setCurrentStep(OnboardingStep::menuBar);
        shoot(QStringLiteral("08-tray-") + suffix, window);
        window->close();
        // Closing only hides the window here; deleting it ends its use of the shared managers
        // before the next pass builds another.
        delete window;
    }
    return 0;
}
