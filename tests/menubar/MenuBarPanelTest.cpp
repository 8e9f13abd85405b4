// The real panel on the test display, driven with the pointer through xdotool, against the real
// recording session: record, pause, stop, restart, discard, a window chosen from the picker, the
// microphone switched off; the panel window's drag and close; alerts raised by the session's
// messages.

#include "ContrastMeasure.h"
#include "MediaProbe.h"
#include "MenuLook.h"
#include "SyntheticCamera.h"
#include "TestSupport.h"
#include "Xdotool.h"

#include "audio/MicPreviewMeter.h"
#include "camera/CameraDeviceManager.h"
#include "camera/CameraVideoCapture.h"
#include "capture/ContentPickerManager.h"
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"
#include "design/DisabledFade.h"
#include "design/OrvelLabel.h"
#include "design/OrvelTypography.h"
#include "menubar/CameraPreviewView.h"
#include "menubar/CameraSection.h"
#include "menubar/FooterButton.h"
#include "menubar/MenuBarContentView.h"
#include "menubar/MenuBarPanel.h"
#include "menubar/PanelPopover.h"
#include "menubar/PillSegmentButton.h"
#include "menubar/RecordButton.h"
#include "menubar/ScreenSourceTile.h"
#include "overlays/DrawingActionButton.h"
#include "overlays/DrawingModeManager.h"
#include "overlays/DrawingOverlayWindow.h"
#include "overlays/DrawingStrokeManager.h"
#include "overlays/DrawingToolControls.h"
#include "overlays/RecordingBorderController.h"
#include "onboarding/PermissionsManager.h"
#include "recording/RecordingManager.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>

#include <qcoro/qcorotask.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// What a part of the panel reads on the screen: its visible labels' texts in order, by spaces.
QString shownText(const QWidget* root)
{
    QStringList texts;
    for (const QLabel* label : root->findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty())
            texts << label->text();
    return texts.join(QLatin1Char(' '));
}

void clickOn(QWidget* w)
{
    ASSERT_TRUE(w && w->isVisible());
    // A window that has just appeared (another program's) may hold the focus: take it back
    // first, as a user's first click would.
    QWidget* top = w->window();
    if (!(top->windowFlags() & Qt::Popup) && !top->isActiveWindow()) {
        top->activateWindow();
        waitUntil([top] { return top->isActiveWindow(); }, 2s);
    }
    const QPoint c = w->mapToGlobal(w->rect().center());
    xdotool({"mousemove", QString::number(c.x()), QString::number(c.y())});
    // The widget must have seen the pointer arrive (nothing covers it) before the press.
    ASSERT_TRUE(waitUntil([w] { return w->underMouse(); }, 5s)) << "pointer never reached the widget";
    xdotool({"click", "1"});
}

// How far the placeholder's words stand from its fill: the largest difference in lightness over
// its middle row band.
double strongestInk(QWidget* section)
{
    const QImage image = section->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const int y0 = image.height() / 2;
    const QColor fill = image.pixelColor(8, y0);
    double strongest = 0;
    for (int y = y0 - 6; y <= y0 + 6; ++y)
        for (int x = 0; x < image.width(); ++x)
            strongest = std::max(strongest, double(std::abs(image.pixelColor(x, y).lightness() - fill.lightness())));
    return strongest;
}

// A button of the restart or discard card open in the panel.
QAbstractButton* alertButton(MenuBarContentView* content, const QString& text)
{
    ConfirmationCard* card = content->currentConfirmation();
    if (!card || !card->isVisible())
        return nullptr;
    for (QAbstractButton* b : card->buttons())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Records what the session announces.
struct SessionLog {
    std::vector<RecordingDidStart> starts;
    std::vector<RecordingDidStop> stops;
    MessageObservation a{MessageCenter::defaultCenter().observe<RecordingDidStart>([this](const auto& m) { starts.push_back(m); })};
    MessageObservation b{MessageCenter::defaultCenter().observe<RecordingDidStop>([this](const auto& m) { stops.push_back(m); })};
};

class PanelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        auto& s = SettingsManager::shared();
        s.setHasCompletedOnboarding(true);
        s.setCountdownDuration(CountdownDuration::off);
        s.setRecordingQuality(RecordingQuality::hd720);
        // The tests record the screen and microphone; the camera is the preview's business.
        s.setCameraOverlayEnabled(false);
        s.setIncludeMicrophone(true);
        s.setScreenEnabled(true);
        s.setAutoUploadEnabled(false);
        s.setTranscriptionEnabled(false);
        s.setShowTrimAfterRecording(false);
        // A window of another program to pick, there before the panel so it takes no focus later.
        logo = new QProcess;
        logo->start("xlogo", {"-geometry", "320x240+300+300", "-name", "panel-test-logo"});
        logo->waitForStarted();
        processEvents(500ms);
        panel = new MenuBarPanel;
    }
    static void TearDownTestSuite()
    {
        delete panel;
        panel = nullptr;
        logo->kill();
        logo->waitForFinished();
        delete logo;
    }
    void SetUp() override
    {
        SettingsManager::shared().setMenuBarPanelTopLeft(std::nullopt);
        ContentPickerManager::shared().setSelection(ScreenShareSelection::activeDisplay());
        panel->showPanel();
        ASSERT_TRUE(waitUntil([] {
            return panel->isVisible() && panel->windowHandle() && panel->windowHandle()->isExposed()
                && panel->content()->recordButton()->isVisible();
        }));
        processEvents(200ms); // the window manager has placed it
    }
    void TearDown() override
    {
        auto& r = RecordingManager::shared();
        if (r.isRecording())
            r.cancelRecording();
        waitUntil([&] { return !r.isRecording() && !r.isRecordingStarting() && !r.isRecordingStopping(); }, 300s);
        if (auto* box = panel->content()->currentAlert())
            box->close();
        panel->content()->closePopovers();
    }
    static bool recordingRuns() { return RecordingManager::shared().isRecording(); }

    static inline MenuBarPanel* panel = nullptr;
    static inline QProcess* logo = nullptr;
};

TEST_F(PanelTest, RecordPauseAndStopWriteAPlayableComposite)
{
    auto& r = RecordingManager::shared();
    auto* content = panel->content();
    SessionLog log;
    bool sawStarting = false;
    QString startingText;
    bool startingClickable = true;
    bool footerClickable = true;
    double footerOpacity = 1;
    auto watch = QObject::connect(&r, &RecordingManager::isRecordingStartingChanged, [&] {
        if (r.isRecordingStarting() && !r.isRecording() && !sawStarting) {
            sawStarting = true;
            QCoreApplication::processEvents();
            startingText = content->recordButton()->text();
            startingClickable = content->recordButton()->isEnabled();
            footerClickable = content->footer()->isEnabled();
            if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(content->footer()->graphicsEffect()); fade && fade->isEnabled())
                footerOpacity = fade->opacity();
        }
    });
    // A camera on the machine, not in the recording: before it the placeholder can be pressed.
    std::optional<ScopedSyntheticCamera> syntheticCamera;
    syntheticCamera.emplace(QStringLiteral("synthetic"), QStringLiteral("Synthetic Camera"),
                            QStringLiteral("testsrc2=size=320x240:rate=30,realtime"),
                            ScopedSyntheticCamera::DeviceList::refreshed);
    ASSERT_EQ(content->cameraSection()->mode(), CameraSection::Mode::placeholder);
    ASSERT_TRUE(waitUntil([&] { return content->cameraSection()->placeholderEnabled(); }));
    processEvents(100ms);
    const double idleInk = strongestInk(content->cameraSection());
    clickOn(content->recordButton());
    ASSERT_TRUE(waitUntil(recordingRuns, 300s));
    QObject::disconnect(watch);
    EXPECT_TRUE(sawStarting);
    // During the start the button still reads "Record" and takes no second click; the footer is
    // off and at half strength.
    EXPECT_EQ(startingText, "Record");
    EXPECT_FALSE(startingClickable);
    EXPECT_FALSE(footerClickable);
    EXPECT_DOUBLE_EQ(footerOpacity, 0.5);
    EXPECT_FALSE(content->recordButton()->isVisible());
    EXPECT_TRUE(content->stopButton()->isVisible());
    EXPECT_EQ(content->pauseButton()->toolTip(), "Pause");

    // The elapsed time's digits keep one advance as they count.
    EXPECT_TRUE(content->elapsedLabel()->tabularDigits());
    // The camera is not in this recording: its placeholder is a disabled button, drawn at the
    // disabled strength (its words fainter than before the recording, when it could be pressed).
    CameraSection* camera = content->cameraSection();
    ASSERT_EQ(camera->mode(), CameraSection::Mode::placeholder);
    EXPECT_FALSE(camera->placeholderEnabled());
    const double recordingInk = strongestInk(camera);
    EXPECT_LT(recordingInk, idleInk * 0.6) << "the disabled placeholder is drawn at full strength";

    // The badge hugs its word: the capsule (10 + dot 7 + 5 + word + 10 across, 6 above and below
    // the line) and 8 round it.
    const QFontMetricsF badgeFont(OrvelTypography::systemFont(11, QFont::Bold));
    const auto badgeSize = [&](const QString& word) {
        return QSize(int(std::ceil(8 + 10 + 7 + 5 + badgeFont.horizontalAdvance(word) + 10 + 8)),
                     int(std::ceil(8 + 6 + std::max(7.0, badgeFont.height()) + 6 + 8)));
    };
    EXPECT_EQ(camera->recordingBadge()->size(), badgeSize("REC"));

    clickOn(content->pauseButton());
    ASSERT_TRUE(waitUntil([&] { return r.isPaused(); }));
    EXPECT_EQ(content->pauseButton()->toolTip(), "Resume");
    EXPECT_EQ(camera->recordingBadge()->size(), badgeSize("PAUSED"));
    // The badge says PAUSED beside a 7 x 7 grey dot, not the recording's red one.
    processEvents(100ms);
    const QImage badge = camera->recordingBadge()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // (The capsule stands 8 in, its dot 10 further, 7 x 7 about the capsule's middle row.)
    int red = 0, greyInDot = 0;
    for (int y = 0; y < badge.height(); ++y)
        for (int x = 0; x < badge.width(); ++x) {
            const QColor c = badge.pixelColor(x, y);
            red += c.red() > 150 && c.green() < 90;
            const bool inDot = std::hypot(x + 0.5 - 21.5, y + 0.5 - badge.height() / 2.0) < 3;
            greyInDot += inDot && std::abs(c.red() - 142) <= 3 && std::abs(c.green() - 142) <= 3 && std::abs(c.blue() - 147) <= 3;
        }
    EXPECT_GE(greyInDot, 20) << "no grey dot";
    EXPECT_EQ(red, 0) << "the recording's red dot while paused";
    EXPECT_EQ(content->pauseButton()->symbol(), "play.fill");
    // The paused length is dimmed to 0.6, and still readable (4.5:1) in both schemes.
    EXPECT_TRUE(waitUntil([&] { return content->elapsedLabel()->opacity() == 0.6; }));
    for (const OrvelScheme scheme : {OrvelScheme::light, OrvelScheme::dark}) {
        OrvelAppearance::shared().setOverride(scheme);
        processEvents(400ms);
        const OrvelLabel* elapsed = content->elapsedLabel();
        const QImage shot = panel->grab(QRect(elapsed->mapTo(panel, QPoint(0, 0)), elapsed->size())).toImage();
        const double contrast = test::strongest(shot, shot.rect(), test::commonest(shot, shot.rect()));
        EXPECT_GE(contrast, 4.5) << (scheme == OrvelScheme::dark ? "dark" : "light");
    }
    OrvelAppearance::shared().setOverride(std::nullopt);
    processEvents(200ms);
    clickOn(content->pauseButton());
    ASSERT_TRUE(waitUntil([&] { return !r.isPaused(); }));
    processEvents(1000ms); // some recorded time after the pause

    // While the recording is being saved, restart and discard stay on; confirmed, each is refused
    // by the session instead of throwing the saved recording away.
    bool checkedStopping = false;
    auto stopping = QObject::connect(&r, &RecordingManager::isRecordingStoppingChanged, [&] {
        if (!r.isRecordingStopping() || checkedStopping)
            return;
        checkedStopping = true;
        QCoreApplication::processEvents();
        EXPECT_TRUE(content->restartButton()->isEnabled());
        EXPECT_TRUE(content->discardButton()->isEnabled());
        EXPECT_FALSE(content->stopButton()->isEnabled());
        EXPECT_EQ(content->stopButton()->text(), "Saving\u2026");
        // The footer says it too, and the REC badge stays until the recording has stopped.
        EXPECT_EQ(content->elapsedLabel()->text(), "Saving\u2026");
        EXPECT_TRUE(content->cameraSection()->recordingBadge()->isVisibleTo(content->cameraSection()));
        for (const char* asked : {"Restart", "Discard"}) {
            (QString(asked) == "Restart" ? static_cast<QAbstractButton*>(content->restartButton()) : content->discardButton())->click();
            QAbstractButton* confirm = alertButton(content, asked);
            ASSERT_TRUE(confirm) << asked;
            confirm->click();
            EXPECT_FALSE(r.isRestarting()) << asked;
            EXPECT_TRUE(r.isRecordingStopping()) << asked;
        }
    });
    // Gone with the test, whichever way it ends: a later test's stop must not reach it.
    const auto dropStopping = qScopeGuard([&] { QObject::disconnect(stopping); });
    clickOn(content->stopButton());
    ASSERT_TRUE(waitUntil([&] { return !log.stops.empty(); }, 300s));
    QObject::disconnect(stopping);
    EXPECT_TRUE(checkedStopping);
    processEvents(300ms);
    EXPECT_FALSE(r.isRecording());
    EXPECT_TRUE(log.starts.size() == 1) << "no restart after the stop";
    EXPECT_FALSE(log.stops.front().wasCancelled);
    ASSERT_TRUE(log.stops.front().outputURL.has_value());
    EXPECT_GT(decodableVideoFrames(*log.stops.front().outputURL), 0) << "ffprobe reads the composite";
    EXPECT_GT(ffprobeDuration(*log.stops.front().outputURL), 0.0);
    EXPECT_TRUE(content->recordButton()->isVisible());

    // No camera at all: "No camera detected", a disabled button drawn as one.
    syntheticCamera.reset();
    ASSERT_TRUE(waitUntil([&] { return content->cameraSection()->placeholderText() == "No camera detected"; }));
    EXPECT_FALSE(content->cameraSection()->placeholderEnabled());
    processEvents(100ms);
    EXPECT_LT(strongestInk(content->cameraSection()), idleInk * 0.6) << "\"No camera detected\" is drawn at full strength";
}

// The panel's drawing row during a recording: the toggle switches drawing on, the row's flyouts
// pick the highlighter and the pink, and a stroke dragged on screen lands in the composite in it.
TEST_F(PanelTest, DrawingRowPicksToolAndColourAndTheStrokeIsInTheComposite)
{
    auto& s = SettingsManager::shared();
    auto& r = RecordingManager::shared();
    auto* content = panel->content();
    s.setDrawingAnnotationsEnabled(true);
    s.setDrawingTool(DrawingTool::pen);
    s.setDrawingColor(DrawingColor::blue);
    DrawingStrokeManager::shared().clear();
    // The shell's part: an overlay on the recorded display while drawing is allowed.
    std::unique_ptr<DrawingOverlayWindow> overlay;
    r.drawingOverlayVisibility = [&](bool visible) {
        if (visible && !overlay) {
            overlay = std::make_unique<DrawingOverlayWindow>(QGuiApplication::primaryScreen());
            overlay->show();
        } else if (!visible && overlay) {
            overlay->tearDown();
            overlay.reset();
        }
    };
    SessionLog log;
    clickOn(content->recordButton());
    ASSERT_TRUE(waitUntil(recordingRuns, 300s));
    ASSERT_TRUE(waitUntil([&] { return overlay && overlay->isVisible(); }));
    ASSERT_TRUE(content->drawingToggle()->isVisible());
    EXPECT_EQ(content->drawingToggle()->toolTip(), "Draw on screen");
    EXPECT_FALSE(content->drawingRow()->isVisible());

    clickOn(content->drawingToggle());
    ASSERT_TRUE(waitUntil([] { return DrawingModeManager::shared().isActive(); }));
    ASSERT_TRUE(waitUntil([&] { return content->drawingRow()->isVisible(); }));
    EXPECT_EQ(content->drawingToggle()->toolTip(), "Stop drawing");
    processEvents(100ms);
    // The row is a section of its own, 16 above the Stop capsule (its glow aside).
    const int rowBottom = content->drawingRow()->mapTo(content, QPoint(0, content->drawingRow()->height())).y();
    const int stopTop = content->stopButton()->mapTo(content, QPoint(0, 0)).y() + RecordButton::glowReach;
    EXPECT_EQ(stopTop - rowBottom, 16);
    // Stop's glow reaches under the pause button's rounded edge; the pointer there is the pause's.
    EXPECT_EQ(QApplication::widgetAt(content->pauseButton()->mapToGlobal(QPoint(2, 24))), content->pauseButton());
    DrawingToolControls* controls = content->drawingControls();
    processEvents(200ms);

    // An open flyout lies inside the panel and the screen and covers none of the row's buttons.
    const auto placedClear = [&](DrawingToolControls::Flyout flyout, const char* name) {
        QWidget* popover = controls->flyoutPopover(flyout);
        ASSERT_TRUE(popover && popover->isVisible()) << name;
        const QRect box(popover->mapToGlobal(QPoint(0, 0)), popover->size());
        QWidget* panelWindow = controls->window();
        const QRect panelBox(panelWindow->mapToGlobal(QPoint(0, 0)), panelWindow->size());
        EXPECT_TRUE(panelBox.contains(box)) << name << " flyout " << box.x() << "," << box.y() << " " << box.width() << "x"
                                            << box.height() << " outside the panel " << panelBox.x() << "," << panelBox.y()
                                            << " " << panelBox.width() << "x" << panelBox.height();
        EXPECT_TRUE(controls->screen()->availableGeometry().contains(box)) << name << " flyout off the screen";
        std::vector<std::pair<const char*, QWidget*>> row{
            {"Drawing tool", controls->flyoutButton(DrawingToolControls::tool)},
            {"Thickness", controls->flyoutButton(DrawingToolControls::thickness)},
            {"Color", controls->flyoutButton(DrawingToolControls::color)},
            {"Clear drawings", static_cast<QWidget*>(controls->clearButton())}};
        for (const auto& [button, w] : row)
            EXPECT_FALSE(box.intersects(QRect(w->mapToGlobal(QPoint(0, 0)), w->size())))
                << name << " flyout covers the " << button << " button";
    };

    clickOn(controls->flyoutButton(DrawingToolControls::tool));
    ASSERT_TRUE(waitUntil([&] { return controls->choiceButtons(DrawingToolControls::tool).size() == 2; }));
    processEvents(200ms);
    placedClear(DrawingToolControls::tool, "tool");
    clickOn(controls->choiceButtons(DrawingToolControls::tool)[1]);
    ASSERT_TRUE(waitUntil([&] { return s.drawingTool() == DrawingTool::highlighter; }));
    ASSERT_TRUE(waitUntil([&] { return !controls->isFlyoutOpen(DrawingToolControls::tool); }));
    clickOn(controls->flyoutButton(DrawingToolControls::color));
    ASSERT_TRUE(waitUntil([&] { return controls->choiceButtons(DrawingToolControls::color).size() == 5; }));
    processEvents(200ms);
    placedClear(DrawingToolControls::color, "colour");
    clickOn(controls->choiceButtons(DrawingToolControls::color)[2]);
    ASSERT_TRUE(waitUntil([&] { return s.drawingColor() == DrawingColor::pink; }));
    ASSERT_TRUE(waitUntil([&] { return !controls->isFlyoutOpen(DrawingToolControls::color); }));

    // A stroke well away from the panel and the picked window.
    // The pointer leaves the panel first: the overlay takes it back for drawing.
    xdotool({"mousemove", "200", "800"});
    processEvents(300ms);
    QStringList drag{"mousedown", "1"};
    for (int x = 240; x <= 900; x += 60)
        drag << "mousemove" << QString::number(x) << "800";
    drag << "mouseup" << "1";
    xdotool(drag);
    ASSERT_TRUE(waitUntil([] { return DrawingModeManager::shared().hasStrokes(); }));
    processEvents(700ms);
    clickOn(content->stopButton());
    ASSERT_TRUE(waitUntil([&] { return !log.stops.empty(); }, 300s));
    r.drawingOverlayVisibility = nullptr;
    DrawingModeManager::shared().setIsActive(false);
    s.setDrawingAnnotationsEnabled(false);
    ASSERT_TRUE(log.stops.front().outputURL.has_value());

    // Frames of the composite, four a second: one shows the stroke in the highlighter's pink
    // (translucent over the dark desktop); a spot above it never does.
    QTemporaryDir frames;
    int status = -1;
    runProgram(QStringLiteral("ffmpeg"), {"-v", "error", "-i", *log.stops.front().outputURL, "-vf", "fps=4",
                                         frames.filePath(QStringLiteral("f%03d.png"))}, &status);
    ASSERT_EQ(status, 0);
    const auto pink = [](QRgb c) { return qRed(c) > qGreen(c) + 40 && qRed(c) > qBlue(c) + 15; };
    int stroked = 0, checked = 0;
    for (const QString& name : QDir(frames.path()).entryList({QStringLiteral("*.png")})) {
        const QImage f(frames.filePath(name));
        ASSERT_FALSE(f.isNull());
        const double k = f.width() / 1920.0;
        ++checked;
        stroked += pink(f.pixel(int(550 * k), int(800 * k)));
        EXPECT_FALSE(pink(f.pixel(int(550 * k), int(700 * k)))) << name.toStdString();
    }
    EXPECT_GT(checked, 4);
    EXPECT_GT(stroked, 0) << "no frame shows the stroke";
}

TEST_F(PanelTest, ConfirmedRestartRecordsAnewAndConfirmedDiscardCancels)
{
    auto& r = RecordingManager::shared();
    auto* content = panel->content();
    SessionLog log;
    clickOn(content->recordButton());
    ASSERT_TRUE(waitUntil([&] { return recordingRuns() && log.starts.size() == 1; }, 300s));

    clickOn(content->restartButton());
    ASSERT_TRUE(waitUntil([&] { return alertButton(content, "Restart") != nullptr; }));
    EXPECT_EQ(content->currentConfirmation()->text(), "Restart recording?");
    EXPECT_EQ(content->currentConfirmation()->window(), panel) << "asked inside the panel";
    clickOn(alertButton(content, "Restart"));
    ASSERT_TRUE(waitUntil([&] { return log.starts.size() == 2 && recordingRuns() && !r.isRestarting(); }, 300s));
    EXPECT_NE(log.starts[0].outputURL, log.starts[1].outputURL);
    EXPECT_FALSE(QFileInfo::exists(log.starts[0].outputURL)) << "the restarted recording's files are gone";

    clickOn(content->discardButton());
    ASSERT_TRUE(waitUntil([&] { return alertButton(content, "Cancel") != nullptr; }));
    // Cancel leaves the recording alone.
    clickOn(alertButton(content, "Cancel"));
    processEvents(200ms);
    EXPECT_TRUE(recordingRuns());
    clickOn(content->discardButton());
    ASSERT_TRUE(waitUntil([&] { return alertButton(content, "Discard") != nullptr; }));
    EXPECT_EQ(content->currentConfirmation()->text(), "Discard recording?");
    clickOn(alertButton(content, "Discard"));
    ASSERT_TRUE(waitUntil([&] { return !log.stops.empty(); }, 300s));
    EXPECT_TRUE(log.stops.back().wasCancelled);
    EXPECT_FALSE(QFileInfo::exists(log.starts[1].outputURL));
}

// Return on a restart or discard question takes Cancel; a question left open while the recording
// is stopped another way (the record hotkey toggles it) goes away with the recording.
TEST_F(PanelTest, ConfirmationsDefaultToCancelAndCloseWhenTheRecordingEnds)
{
    auto& r = RecordingManager::shared();
    auto* content = panel->content();
    SessionLog log;
    clickOn(content->recordButton());
    ASSERT_TRUE(waitUntil([&] { return recordingRuns() && log.starts.size() == 1; }, 300s));
    const auto alertShown = [&] { return content->currentConfirmation() && content->currentConfirmation()->isVisible(); };
    for (const char* asked : {"Restart", "Discard"}) {
        clickOn(QString(asked) == "Restart" ? static_cast<QWidget*>(content->restartButton()) : content->discardButton());
        ASSERT_TRUE(waitUntil([&] { return alertShown() && alertButton(content, asked) != nullptr; })) << asked;
        const QString id = QString::number(panel->winId());
        xdotool({"windowactivate", "--sync", id});
        EXPECT_EQ(content->currentConfirmation()->defaultButton()->text(), "Cancel") << asked;
        xdotool({"key", "Return"});
        EXPECT_TRUE(waitUntil([&] { return !alertShown(); }, 5s)) << asked;
        processEvents(1000ms);
        EXPECT_TRUE(recordingRuns()) << asked;
        EXPECT_EQ(log.starts.size(), 1u) << asked << ": Return restarted the take";
        EXPECT_TRUE(log.stops.empty()) << asked << ": Return discarded the take";
    }

    clickOn(content->discardButton());
    ASSERT_TRUE(waitUntil([&] { return alertShown(); }));
    QPointer<ConfirmationCard> box = content->currentConfirmation();
    QCoro::connect(r.toggleRecording(), &r, [] {});
    ASSERT_TRUE(waitUntil([&] { return !log.stops.empty(); }, 300s));
    EXPECT_FALSE(log.stops.back().wasCancelled);
    EXPECT_TRUE(waitUntil([&] { return !box || !box->isVisible(); }, 5s)) << "the question outlived its recording";
}

TEST_F(PanelTest, AWindowTileSelectsAndRecordsThatWindow)
{
    auto* content = panel->content();
    auto& picker = ContentPickerManager::shared();
    SettingsManager::shared().setScreenEnabled(false);

    clickOn(content->screenRowChevron());
    ASSERT_TRUE(waitUntil([&] { return content->openPopover() != nullptr; }));
    // The tiles are rebuilt as thumbnails arrive: pick one once they are all in.
    ASSERT_TRUE(waitUntil([&] { return !picker.isThumbnailTaskRunning(); }, 15s));
    processEvents(300ms);
    QPointer<ScreenSourceTile> tile;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (auto* t : content->openPopover()->findChildren<ScreenSourceTile*>())
                if (t->isVisible() && t->title().contains("xlogo", Qt::CaseInsensitive))
                    tile = t;
            return tile != nullptr;
        },
        10s));
    ASSERT_TRUE(tile) << "the tile stays while nothing it shows changes";
    // Inside the popup the click is given to the tile directly: the pointer's trip into a
    // freshly opened popup is not reliable under the test window manager.
    tile->click();
    ASSERT_TRUE(waitUntil([&] { return picker.selection().kind == ScreenShareSelection::Kind::window; }));
    const uint32_t windowID = picker.selection().window.id;
    EXPECT_TRUE(picker.selection().window.title.contains("xlogo", Qt::CaseInsensitive)
                || picker.selection().window.appName.contains("xlogo", Qt::CaseInsensitive));
    EXPECT_TRUE(SettingsManager::shared().screenEnabled()) << "choosing a tile turns the screen on";
    EXPECT_TRUE(waitUntil([&] { return content->openPopover() == nullptr; }));
    EXPECT_TRUE(shownText(content->screenRowToggle()).contains("xlogo", Qt::CaseInsensitive));

    SessionLog log;
    clickOn(content->recordButton());
    ASSERT_TRUE(waitUntil(recordingRuns, 300s));
    ASSERT_TRUE(waitUntil([] { return RecordingManager::shared().captureOutline().has_value(); }));
    const auto outline = *RecordingManager::shared().captureOutline();
    EXPECT_TRUE(outline.isWindow);
    EXPECT_EQ(outline.windowID, std::optional<uint32_t>(windowID));
    clickOn(content->stopButton());
    ASSERT_TRUE(waitUntil([&] { return !log.stops.empty(); }, 300s));
    ASSERT_TRUE(log.stops.front().outputURL);
    EXPECT_GT(decodableVideoFrames(*log.stops.front().outputURL), 0);
}

// The screen row asks for the current windows each time it comes on screen, not only when the
// picker opens: a window chosen and then closed while the panel was away no longer names the row.
TEST_F(PanelTest, TheScreenRowForgetsAWindowClosedWhileThePanelWasAway)
{
    auto* content = panel->content();
    auto& picker = ContentPickerManager::shared();
    QProcess window;
    window.start("xlogo", {"-geometry", "200x150+900+300", "-title", "row-test-window"});
    ASSERT_TRUE(window.waitForStarted());
    std::optional<ShareableWindowInfo> info;
    ASSERT_TRUE(waitUntil(
        [&] {
            bool listed = false;
            picker.refresh(false, [&] { listed = true; });
            waitUntil([&] { return listed; }, 5s);
            for (const ShareableWindowInfo& w : picker.availableWindows())
                if (w.title == "row-test-window")
                    info = w;
            return info.has_value();
        },
        15s));
    picker.setSelection(ScreenShareSelection::windowSelection(*info));
    ASSERT_TRUE(waitUntil([&] { return shownText(content->screenRowToggle()).contains("row-test-window"); }));

    panel->hidePanel();
    ASSERT_TRUE(waitUntil([] { return !panel->isVisible(); }));
    window.kill();
    window.waitForFinished();
    processEvents(300ms);  // the window is gone from the server
    panel->showPanel();
    EXPECT_TRUE(waitUntil([&] { return !shownText(content->screenRowToggle()).contains("row-test-window"); }, 10s))
        << shownText(content->screenRowToggle()).toStdString();
    EXPECT_EQ(picker.selection().kind, ScreenShareSelection::Kind::activeDisplay);
    EXPECT_EQ(shownText(content->screenRowToggle()), "On Entire screen");
}

TEST_F(PanelTest, MicrophoneRowOffReleasesTheMeterAndRecordsNoMicrophone)
{
    auto& meter = MicPreviewMeter::shared();
    auto* content = panel->content();
    SettingsManager::shared().setIncludeMicrophone(true);
    meter.acquire(MicPreviewMeter::Client::menuPanel, std::nullopt); // what the shell does on show
    ASSERT_TRUE(waitUntil([&] { return meter.isRunning(); }));

    clickOn(content->microphoneRowToggle());
    ASSERT_TRUE(waitUntil([] { return !SettingsManager::shared().includeMicrophone(); }));
    EXPECT_FALSE(meter.isRunning());
    EXPECT_FALSE(meter.clients().count(MicPreviewMeter::Client::menuPanel));
    EXPECT_EQ(content->microphoneRowToggle()->toolTip(), "Turn on microphone");

    SessionLog log;
    clickOn(content->recordButton());
    ASSERT_TRUE(waitUntil(recordingRuns, 300s));
    // During the recording the microphone's toggle is off: it says why, takes no click, and is drawn
    // at the disabled strength (0.4), its capsule with it, fainter than the teleprompter's pill.
    PillSegmentButton* micToggle = content->microphoneToggleButton();
    ASSERT_TRUE(waitUntil([&] { return micToggle->isVisible(); }));
    EXPECT_FALSE(micToggle->isEnabled());
    EXPECT_EQ(micToggle->toolTip(), "Mic not in this recording");
    EXPECT_DOUBLE_EQ(DisabledFade::opacity(content->microphoneToggleCapsule()), 0.4);
    processEvents(200ms);
    const auto capsuleFill = [&](QWidget* w) {
        const QImage shot = panel->grab(QRect(w->mapTo(panel, QPoint(0, 0)), w->size())).toImage();
        return shot.pixelColor(shot.width() / 2, 3);
    };
    const QColor window = panel->grab(QRect(2, panel->height() / 2, 1, 1)).toImage().pixelColor(0, 0);
    const int faded = std::abs(capsuleFill(content->microphoneToggleCapsule()).lightness() - window.lightness());
    const int full = std::abs(capsuleFill(content->teleprompterButton()).lightness() - window.lightness());
    EXPECT_GT(full, 0);
    EXPECT_NEAR(faded, full * 0.4, 3) << "the disabled toggle is drawn at full strength";
    const bool muted = SettingsManager::shared().microphoneMuted();
    const QPoint c = micToggle->mapToGlobal(micToggle->rect().center());
    xdotool({"mousemove", QString::number(c.x()), QString::number(c.y())});
    processEvents(200ms);
    xdotool({"click", "1"});
    processEvents(300ms);
    EXPECT_EQ(SettingsManager::shared().microphoneMuted(), muted) << "the disabled toggle took the click";
    processEvents(500ms);
    clickOn(content->stopButton());
    ASSERT_TRUE(waitUntil([&] { return !log.stops.empty(); }, 300s));
    ASSERT_TRUE(log.stops.front().outputURL);
    const QString composite = *log.stops.front().outputURL;
    const QString base = composite.left(composite.size() - 4);
    EXPECT_TRUE(QFileInfo::exists(composite));
    EXPECT_FALSE(QFileInfo::exists(base + ".mic.m4a"));
    SettingsManager::shared().setIncludeMicrophone(true);
}

// The screen row's outline of an area under the pointer, then the screen switched off from the
// row itself (the pointer never leaves it): the outline goes at once, and comes back with the
// screen; read back from the screen's pixels.
TEST_F(PanelTest, TheAreaOutlineGoesWhenTheScreenIsSwitchedOffFromItsRow)
{
    auto& s = SettingsManager::shared();
    auto* content = panel->content();
    const QRect area(60, 520, 360, 240);
    ContentPickerManager::shared().setSelection(ScreenShareSelection::areaSelection(AreaSelection{0, QRectF(area)}));
    auto outlineShown = [&] {
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), 3, area.height()).toImage();
        const QRgb c = shot.pixel(1, area.height() / 2);
        return qBlue(c) > 200 && qRed(c) < 80 && qGreen(c) < 170;
    };
    auto restore = qScopeGuard([&] {
        s.setScreenEnabled(true);
        ContentPickerManager::shared().setSelection(ScreenShareSelection::activeDisplay());
    });
    ASSERT_FALSE(panel->geometry().intersects(area)) << "the panel covers the area the test outlines";

    clickOn(content->screenRowToggle());  // Off
    ASSERT_TRUE(waitUntil([&] { return !s.screenEnabled(); }));
    EXPECT_TRUE(waitUntil([&] { return !outlineShown(); }, 3s)) << "an outline stayed with the screen off";
    clickOn(content->screenRowToggle());  // On again, the pointer still over the row
    ASSERT_TRUE(waitUntil([&] { return s.screenEnabled(); }));
    ASSERT_TRUE(waitUntil(outlineShown, 3s)) << "no outline of the area under the pointer";

    clickOn(content->screenRowToggle());  // Off
    ASSERT_TRUE(waitUntil([&] { return !s.screenEnabled(); }));
    EXPECT_TRUE(waitUntil([&] { return !outlineShown(); }, 3s)) << "the area's outline stayed with the screen off";
    EXPECT_FALSE(RecordingBorderController::shared().hoverPreview());
}

// The camera's and the microphone's option menus opened from their arrows, read from the screen:
// in the tray menu's family, a section heading without rules and the chosen device with a check
// mark rather than a box, and every word at 4.5:1, in both schemes.
TEST_F(PanelTest, OptionMenusHaveHeadingsAndCheckMarksNotStockBoxes)
{
    auto* content = panel->content();
    auto guard = qScopeGuard([] { OrvelAppearance::shared().setOverride(std::nullopt); });
    int menusRead = 0;
    for (OrvelScheme scheme : {OrvelScheme::light, OrvelScheme::dark}) {
        OrvelAppearance::shared().setOverride(scheme);
        processEvents(200ms);
        for (PillSegmentButton* chevron : {content->cameraRowChevron(), content->microphoneRowChevron()}) {
            SCOPED_TRACE(scheme == OrvelScheme::dark ? "dark" : "light");
            if (!chevron->isEnabled())
                continue;  // no camera on this machine
            clickOn(chevron);
            QMenu* menu = nullptr;
            ASSERT_TRUE(waitUntil([&] {
                menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                return menu && menu->isVisible() && menu->windowHandle() && menu->windowHandle()->isExposed();
            }, 5s));
            processEvents(300ms);
            const MenuLook look = readMenu(menu);
            if (!look.hasSection || !look.hasChosen) {
                menu->close();  // no device of that kind on this machine: nothing to choose
                ASSERT_TRUE(waitUntil([] { return !QApplication::activePopupWidget(); }, 3s));
                continue;
            }
            ++menusRead;
            EXPECT_LT(look.longestRuleBesideHeading, 30) << "a rule beside the section heading";
            EXPECT_GE(look.heading, 4.5) << "the section heading";
            EXPECT_GT(look.tallestMark, 0) << "no mark on the chosen device";
            EXPECT_LT(look.tallestMark, 8) << "a box beside the chosen device";
            EXPECT_GE(look.chosenName, 4.5) << "the device's name";
            menu->close();
            ASSERT_TRUE(waitUntil([] { return !QApplication::activePopupWidget(); }, 3s));
        }
    }
    EXPECT_GE(menusRead, 2) << "the microphone menu is there in both schemes";
}

// Drawing on while the recording's screen is switched off: the toggle cannot be pressed, yet it
// still shows that drawing is on.
TEST_F(PanelTest, TheDrawingToggleIsBlueWhileDrawingWhateverTheScreen)
{
    auto* content = panel->content();
    auto& mode = DrawingModeManager::shared();
    auto guard = qScopeGuard([&] { mode.setIsActive(false); });
    auto& r = RecordingManager::shared();
    clickOn(content->recordButton());
    ASSERT_TRUE(waitUntil(recordingRuns, 60s));
    mode.setIsActive(true);
    processEvents(50ms);
    EXPECT_EQ(content->drawingToggle()->fill(), OrvelColors::tavimoBlue());
    auto screenOff = r.toggleScreen();
    ASSERT_TRUE(waitUntil([&] { return !r.isScreenActive(); }, 10s));
    processEvents(50ms);
    EXPECT_FALSE(content->drawingToggle()->isEnabled());
    EXPECT_EQ(content->drawingToggle()->fill(), OrvelColors::tavimoBlue());
    mode.setIsActive(false);
    processEvents(50ms);
    EXPECT_EQ(content->drawingToggle()->fill(), OrvelColors::surfaceInactive());
}

// With no camera the switch is off and says why, while the options arrow still opens its menu,
// which says the same.
TEST_F(PanelTest, WithoutACameraOnlyTheSwitchIsOffAndTheMenuSaysSo)
{
    auto* content = panel->content();
    ASSERT_TRUE(waitUntil([] { return CameraDeviceManager::shared().noCamerasAvailable(); }));
    processEvents(100ms);
    EXPECT_FALSE(content->cameraRowToggle()->isEnabled());
    EXPECT_EQ(content->cameraRowToggle()->toolTip(), "No camera detected");
    PillSegmentButton* chevron = content->cameraRowChevron();
    EXPECT_TRUE(chevron->isEnabled());
    EXPECT_EQ(chevron->toolTip(), "Camera options");
    EXPECT_EQ(DisabledFade::opacity(chevron), 1.0);
    clickOn(chevron);
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu && menu->isVisible();
    }, 5s));
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions.front()->text(), "No camera detected");
    EXPECT_FALSE(actions.front()->isEnabled());
    menu->close();
    ASSERT_TRUE(waitUntil([] { return !QApplication::activePopupWidget(); }, 3s));
}

// The gear's quick settings: each row is its body text padded 4 above and below; a row clicked
// with the pointer switches its setting and shows the new value, and a value changed elsewhere
// (the settings window) shows at once in the open popover.
TEST_F(PanelTest, QuickSettingsRowsFollowTheStoreWhoeverChangesIt)
{
    auto& s = SettingsManager::shared();
    auto* content = panel->content();
    const RecordingQuality quality = s.recordingQuality();
    const CanvasAspectRatio aspect = s.canvasAspectRatio();
    auto restore = qScopeGuard([&] {
        s.setRecordingQuality(quality);
        s.setCanvasAspectRatio(aspect);
        s.setCountdownDuration(CountdownDuration::off);
    });
    s.setRecordingQuality(RecordingQuality::hd1080);
    clickOn(content->settingsButton());
    ASSERT_TRUE(waitUntil([&] { return content->quickSettingsPopover() && content->quickSettingsPopover()->isVisible(); }));
    processEvents(300ms);
    PanelPopover* popover = content->quickSettingsPopover();
    const auto rowNamed = [&](const QString& name) -> QAbstractButton* {
        for (QAbstractButton* b : popover->findChildren<QAbstractButton*>())
            if (b->accessibleName() == name)
                return b;
        return nullptr;
    };
    const auto valueOf = [&](QAbstractButton* row) {
        auto* label = row->findChild<QLabel*>(QStringLiteral("value"));
        return label ? label->text() : QString();
    };
    QAbstractButton* qualityRow = rowNamed(QStringLiteral("Quality"));
    QAbstractButton* aspectRow = rowNamed(QStringLiteral("Aspect"));
    QAbstractButton* countdownRow = rowNamed(QStringLiteral("Countdown"));
    ASSERT_TRUE(qualityRow && aspectRow && countdownRow);
    const int bodyLine = QFontMetrics(OrvelTypography::body()).height();
    for (QAbstractButton* row : {qualityRow, rowNamed(QStringLiteral("All settings\u2026")), rowNamed(QStringLiteral("Quit Tavimo"))}) {
        ASSERT_TRUE(row);
        EXPECT_NEAR(row->height(), bodyLine + 8, 1) << row->accessibleName().toStdString();
    }
    EXPECT_EQ(valueOf(qualityRow), "1080p");

    clickOn(qualityRow);
    ASSERT_TRUE(waitUntil([&] { return s.recordingQuality() == RecordingQuality::hd4k; }));
    EXPECT_EQ(valueOf(qualityRow), "4K");
    EXPECT_TRUE(popover->isVisible()) << "a cycling row closed the popover";

    // Changed elsewhere while the popover is open.
    s.setRecordingQuality(RecordingQuality::hd720);
    s.setCanvasAspectRatio(CanvasAspectRatio::square1x1);
    s.setCountdownDuration(CountdownDuration::fiveSeconds);
    processEvents(50ms);
    EXPECT_EQ(valueOf(qualityRow), "720p");
    EXPECT_EQ(valueOf(aspectRow), "1:1");
    EXPECT_EQ(valueOf(countdownRow), "5s");
    const QImage shot = popover->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    content->closePopovers();
}

TEST_F(PanelTest, AllSourcesOffDisablesRecord)
{
    auto& s = SettingsManager::shared();
    auto* content = panel->content();
    s.setScreenEnabled(false);
    s.setIncludeMicrophone(false);
    s.setCameraOverlayEnabled(false);
    EXPECT_FALSE(content->recordButton()->isEnabled());
    clickOn(content->microphoneRowToggle());
    ASSERT_TRUE(waitUntil([&] { return s.includeMicrophone(); }));
    EXPECT_TRUE(content->recordButton()->isEnabled());
    s.setScreenEnabled(true);
}

// The coral Record capsule is as wide as the rows above it and stands 16 below them; its glow
// reaches past it without pushing it in from the sides.
TEST_F(PanelTest, RecordSpansTheRowsWidthSixteenBelowThem)
{
    auto* content = panel->content();
    processEvents(300ms);  // the button eases to its resting look
    const QImage image = content->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const auto coral = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return c.red() > 150 && c.green() < 100 && c.blue() < 90;
    };
    const QPoint rowLeft = content->screenRowToggle()->mapTo(content, QPoint(0, 0));
    const QWidget* chevron = content->screenRowChevron();
    const int rowRight = chevron->mapTo(content, QPoint(chevron->width() - 1, 0)).x();
    const QWidget* lineBelow = content->microphoneRowToggle();
    const int linesBottom = lineBelow->mapTo(content, QPoint(0, lineBelow->height())).y();
    int top = -1;
    for (int y = linesBottom; y < image.height() && top < 0; ++y)
        if (coral(image.width() / 2, y))
            top = y;
    ASSERT_GE(top, 0) << "no coral capsule below the rows";
    EXPECT_NEAR(top - linesBottom, 16, 1);
    const int middle = top + 24;
    int left = -1, right = -1;
    for (int x = 0; x < image.width(); ++x)
        if (coral(x, middle)) {
            if (left < 0)
                left = x;
            right = x;
        }
    EXPECT_NEAR(left, rowLeft.x(), 1);
    EXPECT_NEAR(right, rowRight, 1);
}

TEST_F(PanelTest, DragIsRememberedOnceClampedAndCloseForgetsIt)
{
    auto& s = SettingsManager::shared();
    const QPoint start = panel->pos();
    // Moves by the program are not remembered.
    panel->move(start + QPoint(-40, 20));
    EXPECT_FALSE(panel->userMoveInProgress());
    processEvents(400ms);
    EXPECT_FALSE(s.menuBarPanelTopLeft().has_value());

    // Drag by the top strip far to the right: the panel stays where it was dropped, the
    // remembered point is pulled back onto the screen.
    int saves = 0;
    QPoint posAtSave;
    auto c = QObject::connect(&s, &SettingsManager::menuBarPanelTopLeftChanged, [&] {
        ++saves;
        posAtSave = panel->pos();
    });
    // The drag is fed to the strip as the window system would deliver it.
    QWidget* strip = panel->childAt(QPoint(200, 6));
    ASSERT_TRUE(strip);
    const QPointF grab = QPointF(panel->mapToGlobal(QPoint(200, 6)));
    auto send = [strip](QEvent::Type type, QPointF global, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(strip->mapFromGlobal(global.toPoint())), global,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(strip, &e);
    };
    send(QEvent::MouseButtonPress, grab, Qt::LeftButton);
    // Far enough right for part of the panel to leave the screen.
    for (int dx : {30, 80, 150, 250}) {
        send(QEvent::MouseMove, grab + QPointF(dx, 10), Qt::LeftButton);
        processEvents(20ms);
    }
    send(QEvent::MouseButtonRelease, grab + QPointF(250, 10), Qt::NoButton);
    ASSERT_TRUE(waitUntil([&] { return s.menuBarPanelTopLeft().has_value(); }));
    processEvents(500ms);
    QObject::disconnect(c);
    EXPECT_EQ(saves, 1);
    const QRect screen = panel->screen()->availableGeometry();
    EXPECT_EQ(*s.menuBarPanelTopLeft(),
              MenuBarPanelPlacement::clampToNearestScreen(QPointF(posAtSave), MenuBarPanel::screenInfos(), QSizeF(panel->size())));
    EXPECT_EQ(panel->pos(), posAtSave) << "the panel itself is not moved back";
    EXPECT_FALSE(panel->userMoveInProgress());

    clickOn(panel->closeButton());
    ASSERT_TRUE(waitUntil([] { return !panel->isVisible(); }));
    EXPECT_FALSE(s.menuBarPanelTopLeft().has_value());
    panel->showPanel();
    ASSERT_TRUE(waitUntil([] { return panel->isVisible(); }));
    EXPECT_EQ(panel->pos(), QPoint(screen.right() + 1 - panel->width() - 16, screen.top() + 16));
}

TEST_F(PanelTest, ContentGrowthKeepsTheTopEdgeUnlessTheBottomWouldLeaveTheScreen)
{
    MenuBarContentView* content = panel->content();
    const QRect screen = panel->screen()->availableGeometry();
    const int natural = panel->height();
    // A block 60 high at the foot of the content stands for a section that comes and goes.
    auto* extra = new QWidget(content);
    extra->setFixedHeight(60);
    extra->hide();
    auto* column = qobject_cast<QBoxLayout*>(content->layout());
    ASSERT_NE(column, nullptr);
    column->addWidget(extra);
    auto cleanup = qScopeGuard([&] {
        delete extra;
        panel->hidePanel();
    });
    auto grow = [&](bool on) {
        extra->setVisible(on);
        content->adjustSize();
        Q_EMIT content->contentSizeChanged();
    };
    // Opened at the top right: it grows downwards, the top edge stays.
    const QPoint top = panel->pos();
    grow(true);
    ASSERT_TRUE(waitUntil([&] { return panel->height() >= natural + 60; }));
    const int grown = panel->height();
    processEvents(200ms);
    EXPECT_EQ(panel->pos(), top);
    grow(false);
    ASSERT_TRUE(waitUntil([&] { return panel->height() == natural; }));
    processEvents(200ms);
    EXPECT_EQ(panel->pos(), top) << "shrinking moves the bottom edge only";

    // Put 20 px above the screen's bottom, growing would hide its lowest controls: it is lifted
    // by what brings the bottom back onto the screen, and no more.
    const QPoint low(top.x(), screen.y() + screen.height() - natural - 20);
    panel->move(low);
    ASSERT_TRUE(waitUntil([&] { return panel->pos() == low; }));
    grow(true);
    ASSERT_TRUE(waitUntil([&] { return panel->height() == grown; }));
    processEvents(200ms);
    const QPoint lifted = low - QPoint(0, grown - natural - 20);
    EXPECT_EQ(panel->pos(), lifted);
    EXPECT_EQ(panel->geometry().bottom(), screen.bottom());
    grow(false);
    ASSERT_TRUE(waitUntil([&] { return panel->height() == natural; }));
    processEvents(200ms);
    EXPECT_EQ(panel->pos(), lifted) << "shrinking back does not drop it again";
}

TEST_F(PanelTest, StartFailuresBecomeAlertsOnlyWhileShownAndOnlyOnce)
{
    auto* content = panel->content();
    // Shown twice: the observations are replaced, not doubled.
    panel->hide();
    panel->showPanel();
    int alerts = 0;
    auto count = [&] {
        if (content->currentAlert())
            ++alerts;
    };
    MessageCenter::defaultCenter().post(RecordingStartCaptureFailed{"<b>reason</b>"});
    ASSERT_TRUE(waitUntil([&] { return content->currentAlert() != nullptr; }));
    QMessageBox* box = content->currentAlert();
    count();
    EXPECT_EQ(box->text(), "Couldn't access the screen");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_FALSE(box->informativeText().contains("reason")) << "the reason is not shown";
    box->close();
    processEvents(100ms);

    panel->hide();
    MessageCenter::defaultCenter().post(RecordingStartCaptureFailed{"again"});
    processEvents(200ms);
    EXPECT_EQ(content->currentAlert(), nullptr) << "no alert while the panel is hidden";
    EXPECT_EQ(alerts, 1);
}

TEST(ProcessedPreview, ClosingAnOlderPreviewLeavesTheNewerOneItsFrames)
{
    CameraPreviewView older(CameraPreviewView::Kind::processed, 16);
    CameraPreviewView newer(CameraPreviewView::Kind::processed, 16);
    older.show();
    EXPECT_TRUE(older.ownsProcessedHandler());
    newer.show();
    EXPECT_TRUE(newer.ownsProcessedHandler());
    EXPECT_FALSE(older.ownsProcessedHandler());
    older.hide();
    EXPECT_TRUE(newer.ownsProcessedHandler()) << "the older preview must not clear the newer one's handler";
    newer.hide();
    EXPECT_FALSE(newer.ownsProcessedHandler());
}

// Before the onboarding is done, a camera this user may not open puts the permissions card in the
// panel. "Open Settings" reads the statuses again, then hands the desktop's privacy pane to
// xdg-open (a stand-in that logs what it was given); when nothing opens it, the card says so.
TEST(PermissionsCard, OpenSettingsHandsThePrivacyPaneToTheDesktopOrSaysNothingOpened)
{
    auto& settings = SettingsManager::shared();
    const bool completed = settings.hasCompletedOnboarding();
    settings.setHasCompletedOnboarding(false);
    PermissionReaders readers;
    readers.screenReadable = [] { return true; };
    readers.shareableContent = [] { return true; };
    readers.cameraNodes = [] { return QStringList{QStringLiteral("/dev/video0")}; };
    readers.openNode = [](const QString&) { return EACCES; };
    PermissionsManager permissions(readers);
    MenuBarContentView view({}, nullptr, &permissions);
    view.move(200, 200);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }));
    processEvents(300ms);  // the window manager has placed it
    ASSERT_TRUE(view.permissionsCard()->isVisible());
    // The card's words, and its shield on a faint blue circle that spreads past the icon's frame.
    EXPECT_TRUE(shownText(view.permissionsCard()).contains(
        QStringLiteral("To record your screen, Tavimo needs access in your desktop's settings.")))
        << shownText(view.permissionsCard()).toStdString();
    {
        const QImage card = view.permissionsCard()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const int cx = card.width() / 2, cy = 24 + 28;  // the icon's middle: 24 below the top, 56 high
        const auto blueness = [&](int x, int y) {
            const QColor c = card.pixelColor(x, y);
            return c.blue() - c.red();
        };
        const int background = blueness(6, cy);
        EXPECT_GT(blueness(cx - 24, cy), background + 4) << "no blue circle under the shield";
        EXPECT_GT(blueness(cx - 30, cy), background) << "the circle is not blurred past its frame";
        EXPECT_GT(blueness(cx - 24, cy), blueness(cx - 30, cy));
    }

    QTemporaryDir scratch;
    const QString log = scratch.filePath(QStringLiteral("opened.log"));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(sourceDir() + QStringLiteral("/tests/servers:")) + path);
    qputenv("ORVEL_TEST_BROWSER_LOG", QFile::encodeName(log));
    const struct {
        const char* opener;  // the stand-in's behaviour: "never" opens and exits 0, "none" exits 3
        bool opened;
    } cases[] = {{"never", true}, {"none", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opener);
        qputenv("ORVEL_TEST_BROWSER", c.opener);
        QFile::remove(log);
        clickOn(view.permissionsSettingsButton());
        ASSERT_TRUE(waitUntil([&] { return QFileInfo(log).size() > 0; }, 15s)) << "xdg-open was not run";
        EXPECT_EQ(QString::fromUtf8(readFile(log)).trimmed(), QStringLiteral("settings://security/privacy"));
        if (c.opened) {
            processEvents(500ms);
            EXPECT_FALSE(shownText(view.permissionsCard()).contains(QStringLiteral("No settings program opened")));
        } else {
            EXPECT_TRUE(waitUntil([&] { return shownText(view.permissionsCard()).contains(QStringLiteral("No settings program opened")); }, 15s));
            EXPECT_TRUE(shownText(view.permissionsCard()).contains(QStringLiteral("/dev/video0: Permission denied")))
                << shownText(view.permissionsCard()).toStdString();
        }
    }
    qputenv("PATH", path);
    qunsetenv("ORVEL_TEST_BROWSER");
    qunsetenv("ORVEL_TEST_BROWSER_LOG");
    settings.setHasCompletedOnboarding(completed);
}

// The main content checks for a camera each time it comes on screen, also when it takes the
// permissions card's place in a panel that is already open: on this machine, which has none, the
// camera switch goes off there, as it does when the panel opens on the main content.
TEST(PermissionsCard, TheMainContentChecksForACameraWhenItReplacesTheCard)
{
    auto& settings = SettingsManager::shared();
    const bool completed = settings.hasCompletedOnboarding();
    const bool camera = settings.cameraOverlayEnabled();
    settings.setHasCompletedOnboarding(false);
    settings.setCameraOverlayEnabled(true);
    PermissionReaders readers;
    readers.screenReadable = [] { return true; };
    readers.shareableContent = [] { return true; };
    readers.cameraNodes = [] { return QStringList{QStringLiteral("/dev/video0")}; };
    readers.openNode = [](const QString&) { return EACCES; };
    PermissionsManager permissions(readers);
    MenuBarContentView view({}, nullptr, &permissions);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }));
    ASSERT_TRUE(waitUntil([&] { return view.permissionsCard()->isVisible(); }));
    processEvents(500ms);
    EXPECT_TRUE(settings.cameraOverlayEnabled()) << "checked for a camera behind the card";

    settings.setHasCompletedOnboarding(true);
    ASSERT_TRUE(waitUntil([&] { return view.recordButton()->isVisible(); }));
    EXPECT_TRUE(waitUntil([&] { return !settings.cameraOverlayEnabled(); }, 10s))
        << "the main content came on screen without its camera check";
    settings.setCameraOverlayEnabled(camera);
    settings.setHasCompletedOnboarding(completed);
}

} // namespace
