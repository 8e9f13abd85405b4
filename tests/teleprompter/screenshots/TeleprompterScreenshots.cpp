// Writes a PNG of each teleprompter state, light and dark, into the folder given: editing empty
// (without and with the writer), editing with a script, the preview mid-script, the timed mode
// while recording, paused, the size dropdown, both speed menus, the writer's four states and the
// replace question.
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "design/OrvelAppearance.h"
#include "teleprompter/AIScriptGenerator.h"
#include "teleprompter/ScriptGenerationPanel.h"
#include "teleprompter/SpeechRecognizer.h"
#include "teleprompter/TeleprompterControlBar.h"
#include "teleprompter/TeleprompterPanel.h"
#include "teleprompter/TeleprompterPanelView.h"
#include "teleprompter/TeleprompterSpeechEngine.h"

#include "PeerProcess.h"
#include "ScreenshotSupport.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QWindow>

using namespace orvel;
using shots::settle;

namespace {

// The panel and whatever popup or dialog is open beside it.
void shoot(const QString& name, QWidget* panel)
{
    // Gives pending paints and animations time to finish before the grab.
    settle(400);
    // Menus and message boxes are top-level windows of their own, so a grab of the panel alone
    // would leave them out.
    QList<QWidget*> popups;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != panel && (qobject_cast<QMenu*>(top) || qobject_cast<QMessageBox*>(top)))
            popups << top;
    shots::save(shots::grabWindow(panel, 12, popups), name);
}

struct SilentTask : SpeechRecognitionTask {
    void appendAudio(const float*, int64_t, double) override {}
    void endAudio() override {}
    void cancel() override {}
};
// Reports itself available so that the engine listens and does not fall back to the timed mode,
// but drops the result handler. The reading position therefore moves only through jump(), which
// keeps the pictures repeatable.
struct SilentRecognizer : SpeechRecognizer {
    bool isAvailable() const override { return true; }
    std::shared_ptr<SpeechRecognitionTask> startTask(const QString&, ResultHandler) override
    {
        return std::make_shared<SilentTask>();
    }
};

// Read with fromUtf8 because of the long dash.
const char* script =
    "Welcome back, everyone. Today I want to walk you through the new release, what changed, and why "
    "we made those choices. [smile] First, recording is faster: the capture starts the moment you press "
    "the button, and the camera bubble follows you across displays. Second, sharing is simpler \u2014 one "
    "link, and your viewers can comment right away. Finally, the editor keeps every cut you make "
    "reversible, so you can try things without worrying. Let's dive in.";

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (!shots::takeFolder(argc, argv))
        return 2;
    // Without the variable the path is relative to the current folder, so the program then has to
    // start in the source root.
    const QString source = qEnvironmentVariable("ORVEL_SOURCE_DIR", QStringLiteral("."));
    orvel::test::PeerProcess server{QStringLiteral("/usr/bin/python3"),
                                    {source + QStringLiteral("/tests/servers/chat_stream_server.py")}};
    SettingsManager& settings = SettingsManager::shared();
    // The engine and the generator serve both rounds and outlive each round's panel; the view gets
    // plain pointers to them.
    TeleprompterSpeechEngine engine;
    engine.recognizerFactory = [](const QString&) { return std::make_shared<SilentRecognizer>(); };
    AIScriptGenerator generator;
    int recording = 0;

    for (OrvelScheme scheme : {OrvelScheme::light, OrvelScheme::dark}) {
        // Set before the widgets are built, so they are created in the scheme being photographed.
        OrvelAppearance::shared().setOverride(scheme);
        const QString suffix = scheme == OrvelScheme::light ? QStringLiteral("-light") : QStringLiteral("-dark");
        auto name = [&](const char* base) { return QString::fromLatin1(base) + suffix; };
        // The settings and the generator still hold what the light round left, such as the script
        // and the finished result. Without this reset the dark round's "empty" pictures would not
        // be empty.
        settings.setTeleprompterText(QString());
        settings.setTeleprompterListeningMode(TeleprompterListeningMode::wordTracking);
        settings.setTeleprompterScrollSpeed(3);
        settings.setTeleprompterFontSize(20);
        settings.setTeleprompterWindowFrame(QStringLiteral("{{80, 60}, {520, 420}}"));
        // Takes the server away again, since the first picture shows the panel without the writer.
        generator.setEndpointOverride(QString(), QString());
        generator.refreshAvailability();
        generator.discard();

        TeleprompterPanelView::Parts parts;
        parts.engine = &engine;
        parts.generator = &generator;
        auto* view = new TeleprompterPanelView(parts, nullptr);
        // Asked through a callback, so the counter has to change before the matching recording
        // message is posted, both at the start and at the stop.
        view->isRecording = [&recording] { return recording > 0; };
        auto* panel = new TeleprompterPanel(view);
        panel->showPanel();
        settle(800);
        shoot(name("01-editing-empty"), panel);

        generator.setEndpointOverride(QStringLiteral("http://") + server.hostAndPort() + QStringLiteral("/v1"), QString());
        generator.refreshAvailability();
        shots::waitUntil([&] { return generator.isAvailable(); }, 8000);
        shoot(name("02-editing-empty-writer"), panel);

        // Filled only now: the two pictures before need an empty script.
        settings.setTeleprompterText(QString::fromUtf8(script));
        shoot(name("03-editing-filled"), panel);

        // Preview following the voice, a third of the way in.
        view->startRehearsal();
        // The recognizer never reports words, so the position is set by hand. The wait after it is
        // longer than the 0.5 s the engine takes to restart recognition after a jump.
        engine.jump(int(QString::fromUtf8(script).size() / 3));
        settle(900);
        shoot(name("04-preview-mid"), panel);
        view->stopRehearsal();

        // A recording in the timed mode, some way in.
        settings.setTeleprompterListeningMode(TeleprompterListeningMode::classic);
        recording = 1;
        MessageCenter::defaultCenter().post(RecordingWillStart{});
        settle(500);
        // Scrolling is halted first so that the timer does not add to the fixed progress set next.
        view->stopAutoScroll();
        view->advanceTimerProgress(30);
        settle(600);
        // Scrolling again, as a recording's reading is: its button shows pause, unlike the paused
        // picture's play.
        view->startAutoScroll();
        settle(50);
        shoot(name("05-reading-classic"), panel);
        view->handlePauseChange(true);
        shoot(name("06-paused"), panel);
        recording = 0;
        MessageCenter::defaultCenter().post(RecordingDidStop{});
        settle(300);

        view->toggleTextSizeDropdown();
        shoot(name("07-size-dropdown"), panel);
        // Closed again so that it does not appear in the pictures that follow.
        view->closeDropdown();

        for (const auto mode : {TeleprompterListeningMode::wordTracking, TeleprompterListeningMode::classic}) {
            settings.setTeleprompterListeningMode(mode);
            view->controlBar()->showSpeedMenu();
            settle(300);
            // The menu is found as the active popup; if none is open, this picture is skipped.
            if (QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                // In word tracking the last entry opens a submenu. Making it the active action
                // shows that submenu, and shoot() then picks up both menus.
                if (mode == TeleprompterListeningMode::wordTracking)
                    if (QAction* language = menu->actions().constLast(); language && language->menu())
                        menu->setActiveAction(language);
                shoot(name(mode == TeleprompterListeningMode::classic ? "09-speed-menu-classic" : "08-speed-menu-auto"),
                      panel);
                // Closed before the next pass, which looks for the active popup again.
                menu->close();
            }
            settle(200);
        }
        // The loop ends in the timed mode; the writer is photographed in word tracking.
        settings.setTeleprompterListeningMode(TeleprompterListeningMode::wordTracking);

        // The writer: idle with a topic, generating, an error, a result, the replace question.
        view->toggleScriptWriter();
        view->writerPanel()->promptField()->setPlainText(QStringLiteral("A two-minute welcome for our new release"));
        shoot(name("10-writer-idle"), panel);
        // The topic steers the test server: "slow" leaves time to catch the text while it grows,
        // "fail" ends in an error, and the ordinary topic further down succeeds.
        generator.promptText = QStringLiteral("slow");
        generator.generate();
        // The first words must be there, or the picture would show a run without text.
        shots::waitUntil([&] { return !generator.generatedText().isEmpty(); }, 8000);
        shoot(name("11-writer-generating"), panel);
        generator.stop();
        generator.promptText = QStringLiteral("fail");
        generator.generate();
        shots::waitUntil([&] { return generator.state() == AIScriptGenerator::State::error; }, 8000);
        shoot(name("12-writer-error"), panel);
        generator.promptText = QStringLiteral("A welcome for our new release");
        generator.generate();
        shots::waitUntil([&] { return generator.state() == AIScriptGenerator::State::success; }, 8000);
        shoot(name("13-writer-result"), panel);
        // The panel already holds a script, so this brings up the question whether to replace it.
        // It returns with the question still open, which lets the picture be taken.
        view->writerPanel()->useScript();
        settle(400);
        shoot(name("14-replace-question"), panel);
        if (auto* question = view->writerPanel()->replaceQuestion())
            question->close();

        panel->hide();
        // Each round builds its own panel, so the old one goes before the scheme changes; the wait
        // lets its remaining events run.
        delete panel;
        settle(200);
    }
    return 0;
}
