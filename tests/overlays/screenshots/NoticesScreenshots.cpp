// Writes PNGs of the recording notices, for a person to look at:
//   notices_screenshots <output folder>
// Each shot is grabbed from the X screen itself, so it shows what a viewer sees (no compositing
// manager runs under scripts/screenshots.sh notices; one does under notices-composited).

#include "../HUDSessionStub.h"

#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "design/ConfirmationCard.h"
#include "design/OrvelAppearance.h"
#include "overlays/AreaSelectionController.h"
#include "overlays/AreaSelectionWindow.h"
#include "overlays/DrawingModeManager.h"
#include "overlays/DrawingToolControls.h"
#include "overlays/HUDActionButton.h"
#include "overlays/RecordingHUDView.h"
#include "overlays/RecordingTimerWindow.h"
#include "overlays/RecordingToastManager.h"
#include "overlays/RecordingToastWindow.h"
#include "overlays/WindowClosedBanner.h"
#include "platform/screens/ScreenDisplayID.h"

#include "ScreenshotSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>

using namespace orvel;
using shots::settle;

namespace {

// Jumps a running fade to its end, so the shot doesn't catch a half-transparent panel. A null
// panel, or one whose fade isn't running, is left alone.
void finishFade(FloatingPanel* panel)
{
    if (panel && panel->fadeAnimation().state() == QAbstractAnimation::Running)
        panel->fadeAnimation().setCurrentTime(panel->fadeAnimation().totalDuration());
}

// The screen area around the given rectangle, with a margin of desktop.
void shoot(const QString& name, QRect area, int margin = 16)
{
    // Waits first so that pending drawing reaches the screen, as the pixels come from there and
    // not from the widget.
    settle(300);
    // Clipped to the primary screen after growing: a left edge at 10 with margin 16 becomes -6 and
    // is cut back to 0.
    area = area.adjusted(-margin, -margin, margin, margin).intersected(QGuiApplication::primaryScreen()->geometry());
    shots::save(shots::grabScreen(area), name);
}

// Shows one toast through the shared manager and saves it. The fade is finished before the
// window's geometry is read for the shot.
void toast(RecordingToastManager& toasts, const QString& name, const QString& icon, const QString& message,
           RecordingToastManager::ToastTint tint, bool dismissible)
{
    toasts.show(icon, message, tint, dismissible, std::nullopt);
    finishFade(toasts.toastWindow());
    shoot(name, toasts.toastWindow()->geometry(), 24);
}

} // namespace

int main(int argc, char** argv)
{
    // Built before the arguments are read, because QApplication takes its own options out of argv,
    // and before the primary screen is asked for.
    QApplication app(argc, argv);
    if (!shots::takeFolder(argc, argv))
        return 2;
    const uint32_t display = screenDisplayID(QGuiApplication::primaryScreen());

    // One full pass per scheme. The dark pass adds its suffix to each name, so toast-permission
    // becomes toast-permission-dark and doesn't overwrite the light shot.
    for (const auto& [scheme, suffix] : {std::pair{OrvelScheme::light, QString()},
                                         std::pair{OrvelScheme::dark, QStringLiteral("-dark")}}) {
        // Set before the toasts, banner and HUD are made. They are local to the pass, so each
        // scheme gets new ones.
        OrvelAppearance::shared().setOverride(scheme);
        // The init-capture makes an ordinary copy of the structured binding, which a lambda can't
        // capture by name before C++20.
        const auto suffixed = [suffix = suffix](const QString& name) { return name + suffix; };
        // Toasts.
        RecordingToastManager toasts;
        toasts.setSession({[display] { return display; }, [] { return false; }});
        using Tint = RecordingToastManager::ToastTint;
        struct Toast {
            const char* name;
            const char* icon;
            QString text;
            Tint tint;
            // Passed on as the toast's dismissible argument. In the table it is true just for the
            // rows with the warning tint.
            bool warning;
        };
        // The last row puts markup, quotes, non-ASCII letters and line breaks into a device name,
        // to show how the toast lays out text it has no control over.
        for (const Toast& t : std::initializer_list<Toast>{
                 {"toast-mic-silence", "exclamationmark.triangle.fill",
                  QStringLiteral("Microphone on but no sound detected"), Tint::warning, true},
                 {"toast-audio-switched", "arrow.triangle.swap",
                  QStringLiteral("Audio switched to USB Audio Device"), Tint::info, false},
                 {"toast-camera-changed", "arrow.triangle.swap",
                  QStringLiteral("Camera changed to Integrated Webcam"), Tint::info, false},
                 {"toast-camera-unavailable", "video.slash.fill",
                  QStringLiteral("Camera unavailable \u2014 recording without camera"), Tint::warning, true},
                 {"toast-screen-failed", "exclamationmark.triangle.fill",
                  QStringLiteral("Couldn't access the screen \u2014 try again"), Tint::warning, true},
                 {"toast-permission", "exclamationmark.triangle.fill",
                  QStringLiteral("Screen capture stopped working \u2014 see the tray panel"), Tint::warning, true},
                 {"toast-odd-device-name", "arrow.triangle.swap",
                  QStringLiteral("Audio switched to <b>\"Stud\u00EDo\" \u30DE\u30A4\u30AF</b>\nsecond line\nthird line of a "
                             "very long device name"), Tint::info, false},
             })
            toast(toasts, suffixed(QLatin1String(t.name)), QLatin1String(t.icon), t.text, t.tint, t.warning);
        // The manager lives until the pass ends, so it stops observing here, ahead of the HUD
        // section that posts messages and changes settings.
        toasts.stopObserving();
        settle();

        // The window-closed banner.
        {
            WindowClosedBanner banner;
            banner.show(display);
            finishFade(&banner);
            shoot(suffixed(QStringLiteral("banner-window-closed")), banner.geometry(), 32);
            banner.hide();
        }

        // The HUD in its states.
        {
            // Declared before the HUD, so it is destroyed after it.
            test::HUDSessionStub session;
            SettingsManager& settings = SettingsManager::shared();
            // The settings object is shared by both passes, so each starts from the same three
            // values whatever the last one left.
            settings.setCameraOverlayEnabled(true);
            settings.setIncludeMicrophone(true);
            settings.setHudCollapsed(false);
            RecordingTimerWindow hud;
            hud.hostingView()->setActions({});
            hud.setFrameOrigin(QPoint(200, 80));
            hud.show();
            // Settles before reading the geometry, because a state change can resize the HUD. The
            // wait inside shoot comes too late for that, as the rectangle has been passed by then.
            auto shootHUD = [&](const QString& name) {
                settle();
                shoot(name, hud.geometry(), 24);
            };
            shootHUD(suffixed(QStringLiteral("hud-expanded")));
            settings.setHudCollapsed(true);
            shootHUD(suffixed(QStringLiteral("hud-collapsed")));
            // The collapsed setting is still on, so this shot shows what pausing does to a
            // collapsed HUD.
            session.setPaused(true);
            shootHUD(suffixed(QStringLiteral("hud-paused-expands")));
            session.setPaused(false);
            settings.setHudCollapsed(false);
            // The inactive screen and the content warning share one shot. Both are undone after
            // it, so that neither shows in the drawing shots.
            session.setScreenActive(false);
            MessageCenter::defaultCenter().post(ScreenContentUnavailable{3, 3});
            shootHUD(suffixed(QStringLiteral("hud-screen-off-content-warning")));
            session.setScreenActive(true);
            MessageCenter::defaultCenter().post(ScreenContentResumed{});

            // Drawing mode with its tools and the colour flyout open.
            DrawingModeManager::shared().setIsActive(true);
            DrawingModeManager::shared().setHasStrokes(true);
            settle();
            DrawingToolControls* tools = hud.hostingView()->drawingTools();
            tools->flyoutButton(DrawingToolControls::color)->click();
            settle();
            QRect area = hud.geometry();
            // The flyout can reach outside the HUD, so the area is widened to hold both: a HUD at
            // y 80 to 140 and a popover at y 150 to 230 give a shot from 80 to 230, plus the
            // margin.
            if (QWidget* popover = tools->flyoutPopover(DrawingToolControls::color))
                area = area.united(popover->frameGeometry());
            shoot(suffixed(QStringLiteral("hud-drawing-color-flyout")), area, 24);
            tools->flyoutButton(DrawingToolControls::color)->click();
            tools->flyoutButton(DrawingToolControls::thickness)->click();
            settle();
            // Starts again from the HUD alone, or the colour flyout's area would stay in the
            // union.
            area = hud.geometry();
            if (QWidget* popover = tools->flyoutPopover(DrawingToolControls::thickness))
                area = area.united(popover->frameGeometry());
            shoot(suffixed(QStringLiteral("hud-drawing-thickness-flyout")), area, 24);
            if (QWidget* popover = tools->flyoutPopover(DrawingToolControls::thickness))
                popover->hide();
            // The drawing manager is shared, so its state is put back before the next shots and
            // the next pass.
            DrawingModeManager::shared().setIsActive(false);
            DrawingModeManager::shared().setHasStrokes(false);

            // The microphone muted, then the restart question beside the HUD.
            settings.setMicrophoneMuted(true);
            shootHUD(suffixed(QStringLiteral("hud-mic-muted")));
            settings.setMicrophoneMuted(false);
            // The session counts as recording while the restart button is clicked, and until the
            // card is closed.
            session.setRecording(true);
            hud.hostingView()->restartButton()->click();
            settle();
            // The shot is taken only if the click brought up a card. Its window is closed
            // afterwards to keep it out of the hud-stopping shot.
            if (ConfirmationCard* card = hud.hostingView()->confirmationCard()) {
                shoot(suffixed(QStringLiteral("hud-restart-question")), hud.geometry().united(card->window()->frameGeometry()), 24);
                card->window()->close();
            }
            session.setRecording(false);

            session.setRecordingStopping(true);
            shootHUD(suffixed(QStringLiteral("hud-stopping")));
            session.setRecordingStopping(false);
            hud.hide();
        }
    }
    // Lifts the override, so the area pick is shot once, outside the two scheme passes and without
    // a suffix.
    OrvelAppearance::shared().setOverride(std::nullopt);

    // An area pick.
    {
        // The task is held and not awaited, so main can take its shot while the pick is still
        // pending.
        QCoro::Task<std::optional<AreaSelection>> pick = AreaSelectionController::shared().pickArea();
        settle(600);
        shoot(QStringLiteral("area-selection"), QGuiApplication::primaryScreen()->geometry(), 0);
        // Ends the pending pick with no area. The settle that follows gives it time to wind up
        // before the task leaves scope.
        AreaSelectionController::shared().complete(std::nullopt);
        settle(100);
    }
    return 0;
}
