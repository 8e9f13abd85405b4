#include "audio/MicLevelIndicator.h"
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/RecordingDurationTracker.h"
#include "core/SettingsManager.h"
#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelMotion.h"
#include "overlays/ClampedText.h"
#include "overlays/RecordingHUDView.h"
#include "overlays/RecordingTimerWindow.h"
#include "overlays/RecordingToast.h"
#include "overlays/RecordingToastManager.h"
#include "overlays/RecordingToastWindow.h"
#include "overlays/TimerView.h"
#include "overlays/WindowClosedBanner.h"
#include "overlays/HUDActionButton.h"
#include "overlays/HUDToggleButton.h"
#include "overlays/DrawingToolControls.h"
#include "overlays/DrawingActionButton.h"
#include "overlays/DrawingModeManager.h"
#include "overlays/DrawingStrokeManager.h"
#include "design/ConfirmationCard.h"
#include "design/DisabledFade.h"
#include "design/OrvelTypography.h"
#include "platform/input/DesktopGeometry.h"
#include "platform/screens/ScreenDisplayID.h"

#include "FakeMotionClock.h"
#include "HUDSessionStub.h"
#include "TestSupport.h"
#include "Xdotool.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>

#include <QEnterEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

// A left click in the middle of a widget, through its mouse events.
void click(QWidget* widget)
{
    ASSERT_NE(widget, nullptr);
    const QPointF local = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// Runs a pending timer's action now instead of waiting for it.
void fire(QTimer& timer)
{
    ASSERT_TRUE(timer.isActive());
    timer.stop();
    QMetaObject::invokeMethod(&timer, "timeout", Qt::DirectConnection);
}

// Ends a running fade as if its time had passed.
void finishFade(FloatingPanel& panel)
{
    QVariantAnimation& fade = panel.fadeAnimation();
    ASSERT_EQ(fade.state(), QAbstractAnimation::Running);
    fade.setCurrentTime(fade.totalDuration());
}

uint32_t primaryDisplay()
{
    return screenDisplayID(QGuiApplication::primaryScreen());
}

class ToastTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        toasts.setSession({[this] { return displayID; }, [this] { return cameraDropped; }});
    }
    void TearDown() override { toasts.stopObserving(); }

    RecordingToastWindow* window() const { return toasts.toastWindow(); }

    uint32_t displayID = primaryDisplay();
    bool cameraDropped = false;
    RecordingToastManager toasts;
};

TEST_F(ToastTest, ShowsAtTopRightOfTheRecordedDisplayFadingIn)
{
    toasts.show(QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("Hello"),
                RecordingToastManager::ToastTint::warning, true, std::nullopt);
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(window()->alpha(), 0.0);
    finishFade(*window());
    EXPECT_EQ(window()->alpha(), 1.0);

    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = window()->contentGeometry();
    EXPECT_EQ(frame.right() + 1, work.right() + 1 - 16);
    EXPECT_EQ(frame.top(), work.top() + 16);
    EXPECT_EQ(frame.size(), window()->hostingView()->sizeHint());
    EXPECT_FALSE(toasts.autoDismissTimer().isActive());

    // A display no screen shows: the primary screen's corner.
    displayID = 0xDEAD;
    toasts.show(QStringLiteral("xmark"), QStringLiteral("Elsewhere"), RecordingToastManager::ToastTint::info, false, 5);
    EXPECT_EQ(window()->contentGeometry().top(), work.top() + 16);
}

// The toast takes the corner of the recorded display's work area, 16 in from its right edge and
// 16 below its top, even with another window of ours (the panel) open there.
TEST_F(ToastTest, TakesTheCornerEvenWithThePanelOpenThere)
{
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    panel.setGeometry(work.right() + 1 - 16 - 340, work.top() + 16, 340, 430);
    panel.show();
    ASSERT_TRUE(test::waitUntil([&] { return panel.windowHandle() && panel.windowHandle()->isExposed(); }));
    toasts.show(QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("Microphone on but no sound detected"),
                RecordingToastManager::ToastTint::warning, true, std::nullopt);
    ASSERT_NE(window(), nullptr);
    const QRect at = window()->contentGeometry();
    EXPECT_EQ(at.topRight(), QPoint(work.right() - 16, work.top() + 16));
    EXPECT_EQ(at.size(), window()->hostingView()->sizeHint());

    // On another display's work area, the same corner of that area.
    struct Case {
        QRect work;
        QPoint topLeft;
    };
    for (const Case& c : {Case{QRect(0, 32, 1920, 1048), QPoint(1920 - 16 - 300, 48)},
                          Case{QRect(1920, 0, 1280, 1024), QPoint(1920 + 1280 - 16 - 300, 16)}})
        EXPECT_EQ(RecordingToastWindow::placement(QSize(300, 44), c.work), QRect(c.topLeft, QSize(300, 44)));
}

TEST_F(ToastTest, CloseButtonOnlyWhenDismissibleAndItDismisses)
{
    toasts.show(QStringLiteral("xmark"), QStringLiteral("Plain"), RecordingToastManager::ToastTint::info, false, 5);
    EXPECT_EQ(window()->hostingView()->closeButton(), nullptr);

    toasts.show(QStringLiteral("xmark"), QStringLiteral("Closable"), RecordingToastManager::ToastTint::info, true,
                std::nullopt);
    QAbstractButton* close = window()->hostingView()->closeButton();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->size(), QSize(20, 20));
    // At the end of the row.
    EXPECT_EQ(close->geometry().right() + 1, window()->hostingView()->width() - 12);
    click(close);
    EXPECT_FALSE(toasts.activeToast().has_value());
    RecordingToastWindow* fading = window();
    finishFade(*fading);
    EXPECT_EQ(window(), nullptr);
}

// The fade-out of one toast never removes a toast shown while it ran.
TEST_F(ToastTest, FadeOutRemovesOnlyTheToastItFaded)
{
    toasts.show(QStringLiteral("xmark"), QStringLiteral("First"), RecordingToastManager::ToastTint::info, false, 5);
    QPointer<RecordingToastWindow> first = window();
    toasts.dismiss();
    EXPECT_EQ(first->fadeAnimation().state(), QAbstractAnimation::Running);
    toasts.show(QStringLiteral("xmark"), QStringLiteral("Second"), RecordingToastManager::ToastTint::info, false, 5);
    QPointer<RecordingToastWindow> second = window();
    ASSERT_NE(first, second);
    EXPECT_TRUE(first.isNull() || !first->isVisible());
    // The first toast's fade ends after the second is up: the second stays.
    if (first)
        first->fadeAnimation().setCurrentTime(first->fadeAnimation().totalDuration());
    test::processEvents();
    EXPECT_EQ(window(), second);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isVisible());
    ASSERT_TRUE(toasts.activeToast());
    EXPECT_EQ(toasts.activeToast()->message, QStringLiteral("Second"));
}

TEST_F(ToastTest, BuiltInToastsFollowTheirMessages)
{
    MessageCenter& center = MessageCenter::defaultCenter();
    toasts.startObserving();
    EXPECT_EQ(window(), nullptr);

    center.post(MicDeviceChanged{QStringLiteral("USB Mic")});
    ASSERT_TRUE(toasts.activeToast());
    EXPECT_EQ(toasts.activeToast()->message, QStringLiteral("Audio switched to USB Mic"));
    EXPECT_EQ(toasts.activeToast()->icon, QStringLiteral("arrow.triangle.swap"));
    EXPECT_FALSE(toasts.activeToast()->isDismissible);
    EXPECT_EQ(toasts.autoDismissTimer().interval(), 5000);
    const QUuid first = toasts.activeToast()->id;

    // A second switch shows a new toast with a fresh delay.
    center.post(CameraDeviceChanged{QStringLiteral("Webcam")});
    ASSERT_TRUE(toasts.activeToast());
    EXPECT_NE(toasts.activeToast()->id, first);
    EXPECT_EQ(toasts.activeToast()->message, QStringLiteral("Camera changed to Webcam"));
    EXPECT_TRUE(toasts.autoDismissTimer().isActive());
    fire(toasts.autoDismissTimer());
    EXPECT_FALSE(toasts.activeToast());

    center.post(MicSilenceDetected{});
    ASSERT_TRUE(toasts.activeToast());
    EXPECT_EQ(toasts.activeToast()->message, QStringLiteral("Microphone on but no sound detected"));
    EXPECT_TRUE(toasts.activeToast()->isDismissible);
    EXPECT_EQ(toasts.activeToast()->tintColor, RecordingToastManager::ToastTint::warning);
    EXPECT_FALSE(toasts.autoDismissTimer().isActive());
    center.post(MicSilenceResolved{});
    EXPECT_FALSE(toasts.activeToast());

    center.post(MicSilenceDetected{});
    center.post(RecordingDidStop{});
    EXPECT_FALSE(toasts.activeToast());
    EXPECT_FALSE(toasts.isObserving());
    center.post(MicDeviceChanged{QStringLiteral("After the stop")});
    EXPECT_FALSE(toasts.activeToast());
}

TEST_F(ToastTest, CameraDroppedAtStartShowsItsToastWhenObservingStarts)
{
    toasts.startObserving();
    EXPECT_FALSE(toasts.activeToast());
    toasts.stopObserving();
    cameraDropped = true;
    toasts.startObserving();
    ASSERT_TRUE(toasts.activeToast());
    EXPECT_EQ(toasts.activeToast()->message, QStringLiteral("Camera unavailable \u2014 recording without camera"));
    EXPECT_EQ(toasts.activeToast()->icon, QStringLiteral("video.slash.fill"));
}

// Names from devices are shown as they are, never as markup, in at most two lines.
TEST_F(ToastTest, DeviceNamesArePlainTextInTwoLines)
{
    const QString name = QStringLiteral("<b>\"Stud\u00EDo\" \u30DE\u30A4\u30AF</b>\nsecond line\nthird line");
    toasts.startObserving();
    MessageCenter::defaultCenter().post(MicDeviceChanged{name});
    ASSERT_TRUE(toasts.activeToast());
    EXPECT_EQ(toasts.activeToast()->message, QStringLiteral("Audio switched to ") + name);
    const ClampedText& text = window()->hostingView()->messageText();
    ASSERT_EQ(text.lines().size(), 2);
    EXPECT_TRUE(text.lines()[0].contains(QStringLiteral("<b>\"Stud\u00EDo\" \u30DE\u30A4\u30AF</b>")))
        << text.lines()[0].toStdString();
    EXPECT_TRUE(text.isElided());
    EXPECT_TRUE(text.lines()[1].endsWith(QChar(0x2026))) << text.lines()[1].toStdString();
    EXPECT_LE(text.size().width(), RecordingToast::maxMessageWidth);
}

// A toast is its symbol, its message and, when it can be dismissed, the close button: no other
// control. Its border and the banner's are orvelBorder, 0.5 wide inside the edge.
TEST_F(ToastTest, SymbolMessageAndCloseOnAHalfPointBorder)
{
    toasts.show(QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("Couldn't access the screen \u2014 try again"),
                RecordingToastManager::ToastTint::warning, true, std::nullopt);
    finishFade(*window());
    RecordingToast* face = window()->hostingView();
    const QList<QAbstractButton*> controls = face->findChildren<QAbstractButton*>();
    ASSERT_EQ(controls.size(), 1);
    EXPECT_EQ(controls.front(), face->closeButton());
    // Padded 12 and 8, the symbol at 14 and 8 from the message.
    EXPECT_EQ(face->height(), int(std::ceil(std::max(20.0, face->messageText().size().height()) + 16)));

    WindowClosedBanner banner;
    banner.show(primaryDisplay());
    finishFade(banner);
    // Read on the dark scheme's surface, where the white hairline shows.
    for (const OrvelScheme scheme : {OrvelScheme::light, OrvelScheme::dark}) {
        OrvelAppearance::shared().setOverride(scheme);
        for (FloatingPanel* surface : std::initializer_list<FloatingPanel*>{window(), &banner}) {
            const QImage image = surface->grab().toImage().convertToFormat(QImage::Format_ARGB32);
            const int x = image.width() / 2;
            const QColor inner = image.pixelColor(x, 2);
            const QColor edge = image.pixelColor(x, 0);
            const double expected = inner.redF() + (1 - inner.redF()) * 0.15 * FloatingPanel::borderWidth;
            EXPECT_NEAR(edge.redF(), expected, 0.02) << (scheme == OrvelScheme::dark ? "dark " : "light ")
                                                     << surface->windowTitle().toStdString();
        }
    }
    OrvelAppearance::shared().setOverride(std::nullopt);
    EXPECT_EQ(FloatingPanel::borderWidth, 0.5);
}

TEST(ClampedTextTest, WrapsCutsAndKeepsShortTextWhole)
{
    const QFont font = OrvelTypography::caption();
    const ClampedText shortText(QStringLiteral("Audio switched to Mic"), font, 300, 2);
    EXPECT_EQ(shortText.lines(), QStringList{QStringLiteral("Audio switched to Mic")});
    EXPECT_FALSE(shortText.isElided());

    const QString words = QStringLiteral("word ").repeated(80).trimmed();
    const ClampedText longText(words, font, 120, 2);
    ASSERT_EQ(longText.lines().size(), 2);
    EXPECT_TRUE(longText.isElided());
    EXPECT_TRUE(longText.lines()[1].endsWith(QChar(0x2026)));
    EXPECT_LE(longText.size().width(), 120);

    // Two lines that fit are kept as they are.
    const ClampedText twoLines(QStringLiteral("one\ntwo"), font, 300, 2);
    EXPECT_EQ(twoLines.lines(), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    EXPECT_FALSE(twoLines.isElided());
}

TEST(WindowClosedBannerTest, CentredOnTheRecordedDisplayAndGoneAfterItsTime)
{
    WindowClosedBanner banner;
    banner.show(primaryDisplay());
    ASSERT_TRUE(banner.isVisible());
    // Sized by its content, not by the 400 x 80 of construction.
    EXPECT_EQ(banner.contentGeometry().size(), banner.sizeHint());
    EXPECT_NE(banner.contentGeometry().size(), QSize(400, 80));
    EXPECT_GT(banner.contentGeometry().width(), 200);
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_NEAR(banner.contentGeometry().center().x(), work.center().x(), 1);
    EXPECT_NEAR(banner.contentGeometry().center().y(), work.center().y(), 1);
    EXPECT_EQ(banner.alpha(), 0.0);
    EXPECT_EQ(banner.fadeAnimation().duration(), 250);
    finishFade(banner);
    EXPECT_EQ(banner.alpha(), 1.0);

    EXPECT_EQ(banner.dismissTask().interval(), 3000);
    fire(banner.dismissTask());
    EXPECT_TRUE(banner.isVisible());
    EXPECT_EQ(banner.fadeAnimation().duration(), 300);
    finishFade(banner);
    EXPECT_FALSE(banner.isVisible());

    // A display that has gone: the primary screen.
    WindowClosedBanner other;
    other.show(0xBEEF);
    EXPECT_NEAR(other.contentGeometry().center().x(), work.center().x(), 1);
}

// --- The HUD component ---

TEST(RecordingTimerWindowTest, GrowsDownFromItsTopEdgeOncePlaced)
{
    const QRect current(100, 500, 72, 280);
    struct Case {
        QRect requested;
        std::optional<QPoint> anchor;
        QRect expected;
    } cases[] = {
        // Before any placement the request passes.
        {QRect(0, 0, 72, 330), std::nullopt, QRect(0, 0, 72, 330)},
        // Taller: the top and left edges stay.
        {QRect(0, 0, 72, 330), QPoint(100, 500), QRect(100, 500, 72, 330)},
        {QRect(0, 0, 72, 200), QPoint(100, 500), QRect(100, 500, 72, 200)},
        // The anchor holds even where the current frame reads elsewhere.
        {QRect(0, 0, 72, 330), QPoint(40, 60), QRect(40, 60, 72, 330)},
        // Another width, or the same height, passes unchanged.
        {QRect(0, 0, 80, 330), QPoint(100, 500), QRect(0, 0, 80, 330)},
        {QRect(5, 6, 72, 280), QPoint(100, 500), QRect(5, 6, 72, 280)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecordingTimerWindow::anchoredFrame(c.requested, current, c.anchor), c.expected)
            << c.requested.x() << "," << c.requested.width() << "x" << c.requested.height();

    RecordingTimerWindow window;
    EXPECT_FALSE(window.anchoredOrigin());
    window.setFrameOrigin(QPoint(100, 500));
    EXPECT_EQ(window.anchoredOrigin(), QPoint(100, 500));
    window.setFrame(QRect(0, 0, window.contentGeometry().width(), window.contentGeometry().height() + 50));
    EXPECT_EQ(window.contentGeometry().topLeft(), QPoint(100, 500));
}

class HUDTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings.setHudCollapsed(false);
        RecordingHUDView::Actions actions;
        actions.cancelPendingStart = [this] { calls << QStringLiteral("cancelPendingStart"); };
        actions.stopRecording = [this] { calls << QStringLiteral("stop"); };
        actions.togglePause = [this] { calls << QStringLiteral("pause"); };
        actions.restartRecording = [this] { calls << QStringLiteral("restart"); };
        actions.cancelRecording = [this] { calls << QStringLiteral("discard"); };
        actions.toggleScreen = [this] { calls << QStringLiteral("screen"); };
        actions.confirm = [this](RecordingHUDView::Confirmation kind, std::function<void()> proceed) {
            calls << (kind == RecordingHUDView::Confirmation::restart ? QStringLiteral("ask restart")
                                                                      : QStringLiteral("ask discard"));
            if (answer)
                proceed();
        };
        hud().setActions(actions);
    }
    void TearDown() override
    {
        settings.setHudCollapsed(false);
    }

    RecordingHUDView& hud() { return *window.hostingView(); }

    SettingsManager& settings = SettingsManager::shared();
    // Before the window: the HUD subscribes to the session when it is made.
    test::HUDSessionStub session;
    RecordingTimerWindow window;
    QStringList calls;
    bool answer = false;
};

TEST_F(HUDTest, ClicksReachTheSession)
{
    window.setFrameOrigin(QPoint(40, 60));
    window.show();
    click(hud().stopButton());
    click(hud().pauseButton());
    click(hud().restartButton());  // answered "Keep Recording"
    answer = true;
    click(hud().discardButton());
    click(hud().screenSwitch());
    EXPECT_EQ(calls, (QStringList{"stop", "pause", "ask restart", "ask discard", "discard", "screen"}));

    const bool muted = settings.microphoneMuted();
    settings.setIncludeMicrophone(true);
    click(hud().microphoneButton());
    EXPECT_EQ(settings.microphoneMuted(), !muted);
    settings.setMicrophoneMuted(muted);

    // A stop during a start's countdown cancels the start.
    EXPECT_EQ(RecordingHUDView::stopActionFor(true, false), RecordingHUDView::StopAction::cancelPendingStart);
    EXPECT_EQ(RecordingHUDView::stopActionFor(true, true), RecordingHUDView::StopAction::stopRecording);
    EXPECT_EQ(RecordingHUDView::stopActionFor(false, false), RecordingHUDView::StopAction::stopRecording);
}

// The HUD's microphone: without the microphone in the recording its symbol is the secondary text
// of the HUD's scheme (not a fixed grey); under the pointer the indicator grows to 1.05, eased.
TEST_F(HUDTest, MicrophoneSymbolTakesTheSchemesSecondaryAndGrowsUnderThePointer)
{
    window.show();
    const bool included = settings.includeMicrophone();
    settings.setIncludeMicrophone(false);
    test::processEvents(std::chrono::milliseconds(50));
    for (const OrvelScheme scheme : {OrvelScheme::light, OrvelScheme::dark}) {
        OrvelAppearance::shared().setOverride(scheme);
        EXPECT_EQ(hud().microphoneIndicator()->symbolColor(), OrvelColors::textSecondary(scheme))
            << (scheme == OrvelScheme::dark ? "dark" : "light");
    }
    OrvelAppearance::shared().setOverride(std::nullopt);
    // Not in the recording: the whole button stands at 0.4 and takes no click.
    EXPECT_FALSE(hud().microphoneButton()->isEnabled());
    EXPECT_DOUBLE_EQ(DisabledFade::opacity(hud().microphoneButton()), 0.4);
    const bool muted = settings.microphoneMuted();
    click(hud().microphoneButton());
    EXPECT_EQ(settings.microphoneMuted(), muted);
    settings.setIncludeMicrophone(true);
    EXPECT_DOUBLE_EQ(DisabledFade::opacity(hud().microphoneButton()), 1);
    settings.setIncludeMicrophone(included);

    double now = 20;
    const auto saved = OrvelMotionClock::now();
    OrvelMotionClock::now() = [&now] { return now; };
    HoverMotion* hover = HoverMotion::of(hud().microphoneButton());
    ASSERT_NE(hover, nullptr);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(hud().microphoneButton(), &enter);
    const auto inked = [&] {
        const QImage img = hud().microphoneIndicator()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        int n = 0;
        for (int x = 0; x < img.width(); ++x)
            n += qAlpha(img.pixel(x, img.height() / 2)) > 8;
        return n;
    };
    const int still = inked();
    now += 0.15;
    EXPECT_DOUBLE_EQ(hover->value(), 1.0);
    EXPECT_GE(inked(), still + 1) << "the disc did not grow";
    OrvelMotionClock::now() = saved;
}

// Restart and discard ask on a card beside the HUD, answered by pointer and keyboard: only the
// destructive button goes on; Keep recording, Escape and Return (Keep recording is the default)
// leave the recording alone, and a recording that ends meanwhile takes the question away.
TEST_F(HUDTest, RestartAndDiscardAskOnACardBesideTheHUD)
{
    using namespace std::chrono_literals;
    RecordingHUDView::Actions actions;
    actions.restartRecording = [this] { calls << QStringLiteral("restart"); };
    actions.cancelRecording = [this] { calls << QStringLiteral("discard"); };
    hud().setActions(actions);  // no confirm: the HUD asks itself
    session.setRecording(true);
    window.setFrameOrigin(QPoint(40, 60));
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 10s));

    const auto xclick = [](QWidget* w) {
        const QPoint p = w->mapToGlobal(w->rect().center());
        test::xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
        ASSERT_TRUE(test::waitUntil([w] { return w->underMouse(); }, 5s)) << "pointer never reached the widget";
        test::xdotool({QStringLiteral("click"), QStringLiteral("1")});
    };
    struct Case {
        const char* name;
        bool restart;
        QString answer;  // a button's text or a key
        QStringList calls;
    };
    const Case cases[] = {
        {"restart, kept", true, QStringLiteral("Keep Recording"), {}},
        {"restart, Escape", true, QStringLiteral("Escape"), {}},
        {"restart, Return", true, QStringLiteral("Return"), {}},
        {"restart", true, QStringLiteral("Restart"), {QStringLiteral("restart")}},
        {"discard, kept", false, QStringLiteral("Keep Recording"), {}},
        {"discard", false, QStringLiteral("Discard"), {QStringLiteral("discard")}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        calls.clear();
        xclick(k.restart ? hud().restartButton() : hud().discardButton());
        ASSERT_TRUE(test::waitUntil([&] { return hud().confirmationCard() && hud().confirmationCard()->isVisible(); }, 5s));
        ConfirmationCard* card = hud().confirmationCard();
        EXPECT_EQ(card->text(), k.restart ? QStringLiteral("Restart recording?") : QStringLiteral("Discard recording?"));
        // Beside the HUD, not over it, and the whole card on the screen.
        QWidget* host = card->window();
        ASSERT_TRUE(test::waitUntil([&] { return host->windowHandle() && host->windowHandle()->isExposed(); }, 5s));
        test::processEvents(200ms);
        const QRect shown(card->mapToGlobal(card->cardGeometry().topLeft()), card->cardGeometry().size());
        EXPECT_FALSE(shown.intersects(window.contentGeometry())) << "the question covers the HUD";
        EXPECT_TRUE(window.screen()->geometry().contains(shown));
        if (k.answer == QStringLiteral("Escape") || k.answer == QStringLiteral("Return")) {
            ASSERT_TRUE(test::waitUntil([&] { return host->isActiveWindow(); }, 5s));
            test::xdotool({QStringLiteral("key"), k.answer});
        } else {
            QAbstractButton* button = test::buttonWithText(card->buttons(), k.answer);
            ASSERT_NE(button, nullptr);
            xclick(button);
        }
        ASSERT_TRUE(test::waitUntil([&] { return !hud().confirmationCard(); }, 5s));
        EXPECT_EQ(calls, k.calls);
    }

    // The recording ends while the question is up: it goes, and nothing is discarded.
    calls.clear();
    xclick(hud().discardButton());
    ASSERT_TRUE(test::waitUntil([&] { return hud().confirmationCard() && hud().confirmationCard()->isVisible(); }, 5s));
    // (From the event loop, as the session reports: a deferred deletion needs one.)
    QTimer::singleShot(0, &hud(), [this] { session.setRecording(false); });
    ASSERT_TRUE(test::waitUntil([&] { return !hud().confirmationCard(); }, 5s));
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(HUDTest, PauseExpandsACollapsedHUDDownwardsAndResumeCollapsesIt)
{
    settings.setHudCollapsed(true);
    window.setFrameOrigin(QPoint(40, 60));
    window.show();
    // Where the window really is on the display: under a reparenting window manager the toolkit
    // may report it at its frame's corner.
    auto onScreen = [&] {
        const std::optional<RectD> r = DesktopGeometry::viewableWindowBounds(uint32_t(window.winId()));
        return r ? QRectF(r->x, r->y, r->width, r->height).toRect() : QRect();
    };
    ASSERT_TRUE(test::waitUntil([&] { return onScreen().topLeft() == QPoint(40, 60); }));
    const QRect collapsed = onScreen();
    EXPECT_FALSE(hud().expandedSection()->isVisible());

    session.setPaused(true);
    test::processEvents();
    EXPECT_FALSE(settings.hudCollapsed());
    EXPECT_EQ(hud().pauseButton()->icon(), QStringLiteral("play.fill"));
    EXPECT_EQ(hud().pauseButton()->toolTip(), QStringLiteral("Resume"));
    EXPECT_TRUE(test::waitUntil([&] { return onScreen().height() > collapsed.height(); }));
    EXPECT_EQ(onScreen().topLeft(), collapsed.topLeft());

    session.setPaused(false);
    test::processEvents();
    EXPECT_TRUE(settings.hudCollapsed());
    EXPECT_TRUE(test::waitUntil([&] { return onScreen().height() == collapsed.height(); }));
    EXPECT_EQ(onScreen().topLeft(), collapsed.topLeft());

    // Chosen by hand while paused: kept after the resume.
    session.setPaused(true);
    click(hud().collapseHandle());
    EXPECT_TRUE(settings.hudCollapsed());
    click(hud().collapseHandle());
    session.setPaused(false);
    EXPECT_FALSE(settings.hudCollapsed());

    // An expanded HUD stays expanded through a pause.
    session.setPaused(true);
    session.setPaused(false);
    EXPECT_FALSE(settings.hudCollapsed());
}

TEST_F(HUDTest, SwitchesShowTheirStates)
{
    struct Case {
        bool cameraEnabled, overlayVisible;
        bool on, enabled;
        const char* icon;
        const char* tip;
    } cameraCases[] = {
        {true, true, true, true, "video.fill", "Turn off camera"},
        {true, false, false, true, "video.slash.fill", "Turn on camera"},
        // Off in the settings: disabled, never on, yet the symbol follows overlayVisible.
        {false, true, false, false, "video.fill", "Turn off camera"},
    };
    for (const Case& c : cameraCases) {
        settings.setCameraOverlayEnabled(c.cameraEnabled);
        settings.setOverlayVisible(c.overlayVisible);
        EXPECT_EQ(hud().cameraSwitch()->isOn(), c.on);
        EXPECT_EQ(hud().cameraSwitch()->isEnabled(), c.enabled);
        EXPECT_EQ(hud().cameraSwitch()->icon(), QString::fromLatin1(c.icon));
        EXPECT_EQ(hud().cameraSwitch()->toolTip(), QString::fromLatin1(c.tip));
    }

    session.setScreenActive(false);
    EXPECT_EQ(hud().screenSwitch()->icon(), QStringLiteral("display.trianglebadge.exclamationmark"));
    EXPECT_FALSE(hud().screenSwitch()->isOn());
    EXPECT_EQ(hud().screenSwitch()->toolTip(), QStringLiteral("Turn on screen"));
    EXPECT_FALSE(hud().drawingSwitch()->isEnabled());
    EXPECT_EQ(hud().drawingSwitch()->toolTip(), QStringLiteral("Requires screen capture"));
    session.setScreenActive(true);
    EXPECT_TRUE(hud().drawingSwitch()->isEnabled());
    EXPECT_EQ(hud().drawingSwitch()->toolTip(), QStringLiteral("Draw on screen"));

    session.setRecordingStopping(true);
    EXPECT_FALSE(hud().stopButton()->isEnabled());
    EXPECT_EQ(hud().stopButton()->toolTip(), QStringLiteral("Saving\u2026"));
    EXPECT_FALSE(hud().pauseButton()->isEnabled());
    // While the recording is saved, restart and discard stay as they are: they ask, and an answer
    // to go on reaches the session (which refuses either once its stop chain runs).
    EXPECT_TRUE(hud().restartButton()->isEnabled());
    EXPECT_TRUE(hud().discardButton()->isEnabled());
    EXPECT_EQ(hud().restartButton()->toolTip(), QStringLiteral("Restart recording"));
    EXPECT_EQ(hud().discardButton()->toolTip(), QStringLiteral("Discard recording"));
    calls.clear();
    answer = true;
    click(hud().restartButton());
    click(hud().discardButton());
    EXPECT_EQ(calls, (QStringList{"ask restart", "restart", "ask discard", "discard"}));
    session.setRecordingStopping(false);
    EXPECT_TRUE(hud().restartButton()->isEnabled());
    EXPECT_TRUE(hud().discardButton()->isEnabled());
}

// The warning shows from the first report until content resumes, fading in and out over the design
// system's fade (0.2 s); the recording's stop takes it away at once.
TEST_F(HUDTest, ContentWarningFromFirstReportUntilResumedOrStopped)
{
    test::FakeMotionClock clock;
    window.show();
    QWidget* row = hud().contentWarningRow();
    MessageCenter& center = MessageCenter::defaultCenter();
    center.post(ScreenContentUnavailable{1, 1});
    EXPECT_FALSE(row->isHidden());
    ScaleFadeEffect* fade = OrvelTransition::running(row);
    ASSERT_NE(fade, nullptr) << "the warning came without a fade";
    EXPECT_DOUBLE_EQ(fade->opacity(), 0);
    EXPECT_DOUBLE_EQ(fade->scale(), 1);
    clock.now += 0.1;
    // The frames are painted from the clock: half way at half time.
    EXPECT_TRUE(test::waitUntil([&] { return std::abs(fade->opacity() - 0.5) < 0.01; }, 2s)) << fade->opacity();
    center.post(ScreenContentUnavailable{2, 2});  // a second report changes nothing
    clock.now += 0.11;
    EXPECT_TRUE(test::waitUntil([&] { return OrvelTransition::running(row) == nullptr; }, 2s));
    EXPECT_FALSE(row->isHidden());

    center.post(ScreenContentResumed{});
    EXPECT_FALSE(row->isHidden()) << "the warning went without fading out";
    fade = OrvelTransition::running(row);
    ASSERT_NE(fade, nullptr);
    clock.now += 0.1;
    // The frames are painted from the clock: half way at half time.
    EXPECT_TRUE(test::waitUntil([&] { return std::abs(fade->opacity() - 0.5) < 0.01; }, 2s)) << fade->opacity();
    clock.now += 0.11;
    EXPECT_TRUE(test::waitUntil([&] { return row->isHidden(); }, 2s));

    center.post(ScreenContentUnavailable{1, 3});
    EXPECT_FALSE(row->isHidden());
    center.post(RecordingDidStop{});
    EXPECT_TRUE(row->isHidden()) << "the stop let the warning fade";
    window.hide();
    center.post(ScreenContentUnavailable{1, 4});
    EXPECT_TRUE(row->isHidden());
}

// The HUD's buttons ease their hover in and out over the design system's hover (0.15 s): the
// circle to the primary colour at 0.14 and the button to 1.05, half way at half time.
TEST_F(HUDTest, ButtonsEaseTheirHover)
{
    test::FakeMotionClock clock;
    window.show();
    HUDActionButton* restart = hud().restartButton();
    EXPECT_EQ(restart->size(), QSize(40, 40));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(restart, &enter);
    EXPECT_TRUE(restart->isHovered());
    EXPECT_DOUBLE_EQ(restart->hoverProgress(), 0);
    const double start = clock.now;
    clock.now = start + 0.075;
    EXPECT_NEAR(restart->hoverProgress(), 0.5, 1e-6);
    // The circle drawn half way: the wash over the HUD is half as strong as at the end.
    const auto circle = [&] {
        const QImage image = restart->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        return image.pixelColor(20, 3);  // inside the circle, above the symbol
    };
    const QColor half = circle();
    clock.now = start + 0.15;
    EXPECT_DOUBLE_EQ(restart->hoverProgress(), 1);
    const QColor full = circle();
    clock.now = start - 1;  // before the hover: the circle's place at rest
    const QColor rest = circle();
    clock.now = start + 0.15;
    const QColor primary = OrvelColors::textPrimary();
    const double expectedFull = rest.redF() + (primary.redF() - rest.redF()) * 0.14 * primary.alphaF();
    EXPECT_NEAR(full.redF(), expectedFull, 0.01);
    EXPECT_NEAR(half.redF(), rest.redF() + (full.redF() - rest.redF()) / 2, 0.01);
    EXPECT_GT(std::abs(full.redF() - rest.redF()), 0.03);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(restart, &leave);
    EXPECT_DOUBLE_EQ(restart->hoverProgress(), 1) << "the hover jumped away";
    clock.now += 0.15;
    EXPECT_DOUBLE_EQ(restart->hoverProgress(), 0);

    // A switch that is on stays blue under the pointer and away from it.
    HUDToggleButton* screen = hud().screenSwitch();
    session.setScreenActive(true);
    ASSERT_TRUE(screen->isOn());
    const auto centreColour = [&] {
        return screen->grab().toImage().pixelColor(20, 4);
    };
    const QColor still = centreColour();
    QApplication::sendEvent(screen, &enter);
    clock.now += 0.15;
    EXPECT_EQ(centreColour().name(), still.name());
    EXPECT_EQ(still.name(), OrvelColors::tavimoBlue().name());
}

// The timer's dot: red and pulsing while the recording runs, the platform's gray and still while
// paused, when the time dims to 0.6.
TEST_F(HUDTest, TheTimersDotPulsesRedAndRestsGrayWhenPaused)
{
    test::FakeMotionClock clock;
    TimerView timer(QStringLiteral("00:05"), false);
    timer.resize(timer.sizeHint());
    EXPECT_EQ(TimerView::dotColor(false), OrvelColors::recordRed());
    EXPECT_EQ(TimerView::dotColor(true), QColor(142, 142, 147));
    std::vector<double> opacities;
    for (int i = 0; i <= 12; ++i) {
        opacities.push_back(timer.dotOpacity());
        clock.now += 0.1;
    }
    EXPECT_DOUBLE_EQ(opacities.front(), 1);
    EXPECT_LT(*std::min_element(opacities.begin(), opacities.end()), 0.5) << "the dot does not pulse";
    EXPECT_NEAR(opacities.back(), 1, 1e-6) << "the pulse has no period of 1.2 s";
    // Drawn: the dot's middle in its colour.
    const auto dot = [&] {
        const QImage image = timer.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        return image.pixelColor(image.width() / 2, 6);
    };
    timer.setPaused(true);
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(timer.dotOpacity(), 1) << "the paused dot pulses";
        clock.now += 0.2;
    }
    const QColor paused = dot();
    EXPECT_EQ(paused.rgb(), QColor(142, 142, 147).rgb());
}

// The HUD's surface: its border is orvelBorder, 0.5 wide inside the edge, in both schemes.
TEST_F(HUDTest, TheBorderIsAHalfPointLineInsideTheEdge)
{
    for (const OrvelScheme scheme : {OrvelScheme::light, OrvelScheme::dark}) {
        SCOPED_TRACE(scheme == OrvelScheme::dark ? "dark" : "light");
        OrvelAppearance::shared().setOverride(scheme);
        const QImage image = hud().grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QColor inner = image.pixelColor(image.width() / 2, 2);
        const QColor edge = image.pixelColor(image.width() / 2, 0);
        // Half a pixel of white at 0.15 over the fill on the edge row.
        const double expected = inner.redF() + (1 - inner.redF()) * 0.15 * 0.5;
        EXPECT_NEAR(edge.redF(), expected, 0.02);
    }
    OrvelAppearance::shared().setOverride(std::nullopt);
}

TEST(DrawingToolControlsTest, ChoicesSetTheSettingAndCloseTheirFlyout)
{
    SettingsManager& settings = SettingsManager::shared();
    settings.setDrawingTool(DrawingTool::pen);
    settings.setDrawingColor(DrawingColor::blue);
    DrawingToolControls one(Qt::Vertical, settings);
    DrawingToolControls other(Qt::Horizontal, settings);
    one.show();
    EXPECT_EQ(one.toolSymbol(), QStringLiteral("pencil"));

    click(one.flyoutButton(DrawingToolControls::tool));
    ASSERT_TRUE(one.isFlyoutOpen(DrawingToolControls::tool));
    const auto tools = one.choiceButtons(DrawingToolControls::tool);
    ASSERT_EQ(tools.size(), 2u);
    click(tools[1]);
    EXPECT_EQ(settings.drawingTool(), DrawingTool::highlighter);
    EXPECT_FALSE(one.isFlyoutOpen(DrawingToolControls::tool));
    // Every instance follows.
    EXPECT_EQ(other.toolSymbol(), QStringLiteral("paintbrush.pointed.fill"));

    click(one.flyoutButton(DrawingToolControls::color));
    const auto colors = one.choiceButtons(DrawingToolControls::color);
    ASSERT_EQ(colors.size(), 5u);
    click(colors[3]);
    EXPECT_EQ(settings.drawingColor(), DrawingColor::green);

    // The clear button acts only while there are strokes, and clears the frames' strokes.
    DrawingModeManager& mode = DrawingModeManager::shared();
    mode.setHasStrokes(false);
    EXPECT_FALSE(one.clearButton()->isEnabled());
    DrawingStrokeManager& store = DrawingStrokeManager::shared();
    store.beginStroke(QPointF(10, 10));
    store.addPoint(QPointF(40, 40));
    store.endStroke();
    ASSERT_FALSE(store.visibleStrokes().empty());
    mode.setHasStrokes(true);
    ASSERT_TRUE(one.clearButton()->isEnabled());
    int posted = 0;
    const MessageObservation observation(MessageCenter::defaultCenter().observe<DrawingStrokesDidClear>(
        [&](const DrawingStrokesDidClear&) { ++posted; }));
    click(one.clearButton());
    EXPECT_TRUE(store.visibleStrokes().empty());
    EXPECT_EQ(posted, 1);
    mode.setHasStrokes(false);
    settings.setDrawingTool(DrawingTool::pen);
    settings.setDrawingColor(DrawingColor::blue);
}

// Controls against the screen's right edge, as the panel's drawing row sits: the colour flyout,
// opened with a real click, opens on the screen and clear of its button, and a colour in it takes
// the next click.
TEST(DrawingToolControlsTest, AFlyoutAtTheScreensRightEdgeOpensOnTheScreen)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display";
    SettingsManager& settings = SettingsManager::shared();
    settings.setDrawingColor(DrawingColor::blue);
    DrawingToolControls controls(Qt::Horizontal, settings);
    controls.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    controls.adjustSize();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    controls.move(screen.right() + 1 - controls.width() - 8, screen.top() + 200);
    controls.show();
    ASSERT_TRUE(test::waitUntil([&] { return controls.windowHandle() && controls.windowHandle()->isExposed(); }));
    test::processEvents(300ms);
    QAbstractButton* button = controls.flyoutButton(DrawingToolControls::color);
    const QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
    ASSERT_LT(screen.right() - at.right(), 120) << "the controls are not at the screen's edge";
    const auto clickAt = [](QPoint p) {
        test::xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())});
        test::processEvents(100ms);
        test::xdotool({"click", "1"});
    };
    clickAt(at.center());
    ASSERT_TRUE(test::waitUntil([&] { return controls.isFlyoutOpen(DrawingToolControls::color); }, 3s));
    test::processEvents(200ms);
    const QRect popover = controls.flyoutPopover(DrawingToolControls::color)->frameGeometry();
    EXPECT_TRUE(screen.contains(popover)) << "the flyout at " << popover.x() << "," << popover.y() << " " << popover.width()
                                          << "x" << popover.height() << " leaves the screen";
    EXPECT_FALSE(popover.intersects(at)) << "the flyout covers its button";
    const auto colors = controls.choiceButtons(DrawingToolControls::color);
    ASSERT_EQ(colors.size(), 5u);
    clickAt(colors[3]->mapToGlobal(colors[3]->rect().center()));
    EXPECT_TRUE(test::waitUntil([&] { return settings.drawingColor() == DrawingColor::green; }, 3s));
    EXPECT_FALSE(controls.isFlyoutOpen(DrawingToolControls::color));
    settings.setDrawingColor(DrawingColor::blue);
}

// The HUD's flyouts are rounded as the program's other popovers: the window's own shape leaves its
// corners out, whatever the flyout.
TEST(DrawingToolControlsTest, FlyoutsAreRounded)
{
    DrawingToolControls controls(Qt::Vertical, SettingsManager::shared());
    controls.show();
    for (auto flyout : {DrawingToolControls::tool, DrawingToolControls::thickness, DrawingToolControls::color}) {
        click(controls.flyoutButton(flyout));
        ASSERT_TRUE(controls.isFlyoutOpen(flyout)) << flyout;
        QWidget* popover = controls.flyoutPopover(flyout);
        ASSERT_NE(popover, nullptr);
        test::processEvents(std::chrono::milliseconds(50));
        const QRegion shape = popover->mask();
        const QRect r = popover->rect();
        EXPECT_FALSE(shape.isEmpty()) << flyout;
        EXPECT_TRUE(shape.contains(r.center())) << flyout;
        for (QPoint corner : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight(), r.topLeft() + QPoint(2, 2)})
            EXPECT_FALSE(shape.contains(corner)) << flyout << " corner " << corner.x() << "," << corner.y();
        // No edge drawn round it: just inside its sides is the window background.
        const QImage look = popover->grab().toImage();
        const QColor background = OrvelColors::windowBackground();
        for (QPoint inside : {QPoint(r.center().x(), 1), QPoint(1, r.center().y()), QPoint(r.right() - 1, r.center().y())}) {
            const QColor c = look.pixelColor(inside);
            EXPECT_LE(std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                          + std::abs(c.blue() - background.blue()), 6)
                << flyout << " an edge at " << inside.x() << "," << inside.y();
        }
        popover->hide();
        test::processEvents(std::chrono::milliseconds(50));
    }
}

// The tool and thickness flyouts' symbols are drawn in a 15 px box in the middle of their 32 px
// circle: their ink matches the symbol drawn alone in such a box, not in a larger one.
TEST(DrawingToolControlsTest, FlyoutSymbolsAreFifteenAcross)
{
    DrawingToolControls controls(Qt::Vertical, SettingsManager::shared());
    controls.show();
    test::processEvents(std::chrono::milliseconds(50));
    const auto inkOf = [](const QImage& img) {
        const QColor bg = img.pixelColor(0, 0);
        QRect ink;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                if (std::abs(c.red() - bg.red()) + std::abs(c.green() - bg.green()) + std::abs(c.blue() - bg.blue())
                        + std::abs(c.alpha() - bg.alpha()) > 60)
                    ink |= QRect(x, y, 1, 1);
            }
        return ink;
    };
    const auto alone = [&](const QString& symbol, double box) {
        QImage img(32, 32, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        OrvelIcons::paint(p, symbol, QRectF(16 - box / 2, 16 - box / 2, box, box), Qt::black);
        p.end();
        return inkOf(img);
    };
    SettingsManager::shared().setDrawingTool(DrawingTool::pen);
    test::processEvents(std::chrono::milliseconds(50));
    for (auto [flyout, symbol] : {std::pair{DrawingToolControls::tool, QStringLiteral("pencil")},
                                  std::pair{DrawingToolControls::thickness, QStringLiteral("lineweight")}}) {
        SCOPED_TRACE(symbol.toStdString());
        const QRect ink = inkOf(controls.flyoutButton(flyout)->grab().toImage());
        ASSERT_FALSE(ink.isEmpty());
        const QRect at15 = alone(symbol, 15), at17 = alone(symbol, 17);
        ASSERT_NE(at15.size(), at17.size());
        const auto off = [&](const QRect& r) {
            return std::abs(r.width() - ink.width()) + std::abs(r.height() - ink.height());
        };
        EXPECT_LT(off(at15), off(at17)) << "ink " << ink.width() << "x" << ink.height();
        EXPECT_LE(off(at15), 2);
    }
}

} // namespace
