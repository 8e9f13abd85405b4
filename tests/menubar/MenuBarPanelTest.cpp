// The real panel on the test display, driven with the pointer through xdotool, against the real
// recording session: record, pause, stop, restart, discard, a window chosen from the picker, the
// microphone switched off; the panel window's drag and close; alerts raised by the session's
// messages.

#include "MediaProbe.h"
#include "TestSupport.h"
#include "Xdotool.h"

#include "audio/MicPreviewMeter.h"
#include "camera/CameraVideoCapture.h"
#include "capture/ContentPickerManager.h"
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "menubar/CameraPreviewView.h"
#include "menubar/FooterButton.h"
#include "menubar/MenuBarContentView.h"
#include "menubar/MenuBarPanel.h"
#include "menubar/PanelPopover.h"
#include "menubar/PillSegmentButton.h"
#include "menubar/RecordButton.h"
#include "menubar/ScreenSourceTile.h"
#include "recording/RecordingManager.h"

#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

void clickOn(QWidget* w)
{
    ASSERT_TRUE(w && w->isVisible());
    const QPoint c = w->mapToGlobal(w->rect().center());
    xdotool({"mousemove", QString::number(c.x()), QString::number(c.y())});
    // The window must have seen the pointer arrive before the press.
    processEvents(50ms);
    xdotool({"click", "1"});
}

QPushButton* alertButton(MenuBarContentView* content, const QString& text)
{
    QMessageBox* box = content->currentAlert();
    if (!box)
        return nullptr;
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text)
            return qobject_cast<QPushButton*>(b);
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
        panel = new MenuBarPanel;
    }
    static void TearDownTestSuite()
    {
        delete panel;
        panel = nullptr;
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
        waitUntil([&] { return !r.isRecording() && !r.isRecordingStarting() && !r.isRecordingStopping(); }, 30s);
        if (auto* box = panel->content()->currentAlert())
            box->close();
        panel->content()->closePopovers();
    }
    static bool recordingRuns() { return RecordingManager::shared().isRecording(); }

    static inline MenuBarPanel* panel = nullptr;
};

TEST_F(PanelTest, RecordPauseAndStopWriteAPlayableComposite)
{
    auto& r = RecordingManager::shared();
    auto* content = panel->content();
    SessionLog log;
    bool sawStarting = false;
    auto watch = QObject::connect(&r, &RecordingManager::isRecordingStartingChanged, [&] {
        if (r.isRecordingStarting() && !r.isRecording())
            sawStarting = true;
    });
    clickOn(content->recordButton());
    ASSERT_TRUE(waitUntil(recordingRuns, 30s));
    QObject::disconnect(watch);
    EXPECT_TRUE(sawStarting);
    EXPECT_FALSE(content->recordButton()->isVisible());
    EXPECT_TRUE(content->stopButton()->isVisible());
    EXPECT_EQ(content->pauseButton()->toolTip(), "Pause");

    clickOn(content->pauseButton());
    ASSERT_TRUE(waitUntil([&] { return r.isPaused(); }));
    EXPECT_EQ(content->pauseButton()->toolTip(), "Resume");
    EXPECT_EQ(content->pauseButton()->symbol(), "play.fill");
    clickOn(content->pauseButton());
    ASSERT_TRUE(waitUntil([&] { return !r.isPaused(); }));
    processEvents(1000ms); // some recorded time after the pause

    // While the recording is being saved, restart and discard are off, and a restart asked
    // for anyway is refused instead of throwing the saved recording away.
    bool checkedStopping = false;
    auto stopping = QObject::connect(&r, &RecordingManager::isRecordingStoppingChanged, [&] {
        if (!r.isRecordingStopping() || checkedStopping)
            return;
        checkedStopping = true;
        QCoreApplication::processEvents();
        EXPECT_FALSE(content->restartButton()->isEnabled());
        EXPECT_FALSE(content->discardButton()->isEnabled());
        EXPECT_FALSE(content->stopButton()->isEnabled());
        EXPECT_EQ(content->stopButton()->text(), "Saving\u2026");
        r.restartRecording();
        EXPECT_FALSE(r.isRestarting());
    });
    clickOn(content->stopButton());
    ASSERT_TRUE(waitUntil([&] { return !log.stops.empty(); }, 60s));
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
}

TEST_F(PanelTest, ConfirmedRestartRecordsAnewAndConfirmedDiscardCancels)
{
    auto& r = RecordingManager::shared();
    auto* content = panel->content();
    SessionLog log;
    clickOn(content->recordButton());
    ASSERT_TRUE(waitUntil([&] { return recordingRuns() && log.starts.size() == 1; }, 30s));

    clickOn(content->restartButton());
    ASSERT_TRUE(waitUntil([&] { return alertButton(content, "Restart") != nullptr; }));
    EXPECT_EQ(content->currentAlert()->text(), "Restart recording?");
    alertButton(content, "Restart")->click();
    ASSERT_TRUE(waitUntil([&] { return log.starts.size() == 2 && recordingRuns() && !r.isRestarting(); }, 30s));
    EXPECT_NE(log.starts[0].outputURL, log.starts[1].outputURL);
    EXPECT_FALSE(QFileInfo::exists(log.starts[0].outputURL)) << "the restarted recording's files are gone";

    clickOn(content->discardButton());
    ASSERT_TRUE(waitUntil([&] { return alertButton(content, "Cancel") != nullptr; }));
    // Cancel leaves the recording alone.
    alertButton(content, "Cancel")->click();
    processEvents(200ms);
    EXPECT_TRUE(recordingRuns());
    clickOn(content->discardButton());
    ASSERT_TRUE(waitUntil([&] { return alertButton(content, "Discard") != nullptr; }));
    EXPECT_EQ(content->currentAlert()->text(), "Discard recording?");
    alertButton(content, "Discard")->click();
    ASSERT_TRUE(waitUntil([&] { return !log.stops.empty(); }, 30s));
    EXPECT_TRUE(log.stops.back().wasCancelled);
    EXPECT_FALSE(QFileInfo::exists(log.starts[1].outputURL));
}

TEST_F(PanelTest, AWindowTileSelectsAndRecordsThatWindow)
{
    QProcess logo;
    logo.start("xlogo", {"-geometry", "320x240+300+300", "-name", "panel-test-logo"});
    ASSERT_TRUE(logo.waitForStarted());
    auto* content = panel->content();
    auto& picker = ContentPickerManager::shared();
    SettingsManager::shared().setScreenEnabled(false);

    clickOn(content->screenRowChevron());
    ASSERT_TRUE(waitUntil([&] { return content->openPopover() != nullptr; }));
    // The tiles are rebuilt as thumbnails arrive: pick one once they are all in.
    ASSERT_TRUE(waitUntil([&] { return !picker.isThumbnailTaskRunning(); }, 15s));
    processEvents(300ms);
    ScreenSourceTile* tile = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (auto* t : content->openPopover()->findChildren<ScreenSourceTile*>())
                if (t->isVisible() && t->title().contains("xlogo", Qt::CaseInsensitive))
                    tile = t;
            return tile != nullptr;
        },
        10s));
    clickOn(tile);
    ASSERT_TRUE(waitUntil([&] { return picker.selection().kind == ScreenShareSelection::Kind::window; }));
    const uint32_t windowID = picker.selection().window.id;
    EXPECT_TRUE(picker.selection().window.title.contains("xlogo", Qt::CaseInsensitive)
                || picker.selection().window.appName.contains("xlogo", Qt::CaseInsensitive));
    EXPECT_TRUE(SettingsManager::shared().screenEnabled()) << "choosing a tile turns the screen on";
    EXPECT_TRUE(waitUntil([&] { return content->openPopover() == nullptr; }));
    EXPECT_TRUE(content->screenRowText().contains("xlogo", Qt::CaseInsensitive));

    SessionLog log;
    clickOn(content->recordButton());
    ASSERT_TRUE(waitUntil(recordingRuns, 30s));
    ASSERT_TRUE(waitUntil([] { return RecordingManager::shared().captureOutline().has_value(); }));
    const auto outline = *RecordingManager::shared().captureOutline();
    EXPECT_TRUE(outline.isWindow);
    EXPECT_EQ(outline.windowID, std::optional<uint32_t>(windowID));
    clickOn(content->stopButton());
    ASSERT_TRUE(waitUntil([&] { return !log.stops.empty(); }, 60s));
    ASSERT_TRUE(log.stops.front().outputURL);
    EXPECT_GT(decodableVideoFrames(*log.stops.front().outputURL), 0);
    logo.kill();
    logo.waitForFinished();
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
    ASSERT_TRUE(waitUntil(recordingRuns, 30s));
    processEvents(800ms);
    clickOn(content->stopButton());
    ASSERT_TRUE(waitUntil([&] { return !log.stops.empty(); }, 60s));
    ASSERT_TRUE(log.stops.front().outputURL);
    const QString composite = *log.stops.front().outputURL;
    const QString base = composite.left(composite.size() - 4);
    EXPECT_TRUE(QFileInfo::exists(composite));
    EXPECT_FALSE(QFileInfo::exists(base + ".mic.m4a"));
    SettingsManager::shared().setIncludeMicrophone(true);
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
    auto c = QObject::connect(&s, &SettingsManager::menuBarPanelTopLeftChanged, [&] { ++saves; });
    const QPoint grab = panel->mapToGlobal(QPoint(200, 6));
    xdotool({"mousemove", QString::number(grab.x()), QString::number(grab.y())});
    processEvents(50ms);
    xdotool({"mousedown", "1"});
    for (int dx : {40, 120, 260, 400})
        xdotool({"mousemove", QString::number(grab.x() + dx), QString::number(grab.y() + 10)});
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(waitUntil([&] { return s.menuBarPanelTopLeft().has_value(); }));
    processEvents(500ms);
    QObject::disconnect(c);
    EXPECT_EQ(saves, 1);
    const QRect screen = panel->screen()->availableGeometry();
    EXPECT_EQ(s.menuBarPanelTopLeft()->x(), screen.right() + 1 - panel->width());
    EXPECT_GT(panel->frameGeometry().right(), screen.right()) << "the panel itself is not moved back";

    clickOn(panel->closeButton());
    ASSERT_TRUE(waitUntil([] { return !panel->isVisible(); }));
    EXPECT_FALSE(s.menuBarPanelTopLeft().has_value());
    panel->showPanel();
    ASSERT_TRUE(waitUntil([] { return panel->isVisible(); }));
    EXPECT_EQ(panel->pos(), QPoint(screen.right() + 1 - panel->width() - 16, screen.top() + 16));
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

} // namespace
