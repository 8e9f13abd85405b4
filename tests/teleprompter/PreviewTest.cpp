// A word-tracking preview end to end: the script spoken by the speech synthesiser is played into
// the sound server's test sink, whose monitor is the default microphone; the preview meter's
// capture feeds the real recogniser, and the read position follows to the end.
#include "audio/MicPreviewMeter.h"
#include "core/SettingsManager.h"
#include "teleprompter/AIScriptGenerator.h"
#include "teleprompter/SpokenWordAlignment.h"
#include "teleprompter/TeleprompterPanelView.h"
#include "teleprompter/TeleprompterSpeechEngine.h"

#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

TEST(TeleprompterPreview, FollowsSpeechFromTheMicrophone)
{
    if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("paplay")).isEmpty() || qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        GTEST_SKIP() << "needs espeak-ng and the test sound server";
    QFile file(QString::fromUtf8(qgetenv("ORVEL_SOURCE_DIR")) + QStringLiteral("/tests/teleprompter/script.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString script = QString::fromUtf8(file.readAll()).trimmed();
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("script.wav"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("espeak-ng"),
                                {QStringLiteral("-v"), QStringLiteral("en-us+f2"), QStringLiteral("-s"), QStringLiteral("150"),
                                 QStringLiteral("-w"), wav, script}),
              0);

    SettingsManager& settings = SettingsManager::shared();
    settings.setTeleprompterText(script);
    settings.setTeleprompterListeningMode(TeleprompterListeningMode::wordTracking);
    settings.setTeleprompterSpeechLocale(QStringLiteral("en_US"));
    settings.setSelectedMicrophoneID(std::nullopt);
    AIScriptGenerator generator;
    TeleprompterPanelView::Parts parts;
    parts.generator = &generator;
    TeleprompterSpeechEngine& engine = TeleprompterSpeechEngine::shared();
    {
        TeleprompterPanelView view(parts, nullptr);
        view.startRehearsal();
        ASSERT_EQ(view.state(), TeleprompterState::rehearsing);
        ASSERT_TRUE(engine.isListening());
        ASSERT_TRUE(test::waitUntil([] { return MicPreviewMeter::shared().isRunning(); }));
        test::processEvents(500ms);  // the capture is open before the first word

        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("--device=test_sink"), wav});
        ASSERT_TRUE(player.waitForStarted());
        const int length = alignment::characterCount(alignment::normalizeScript(script));
        // Played in real time (about 50 s); judged by the position reached, not by the clock.
        test::waitUntil([&] { return player.state() == QProcess::NotRunning; }, 120s);
        test::waitUntil([&] { return engine.recognizedCharCount() >= 0.9 * length; }, 30s);
        EXPECT_GE(engine.recognizedCharCount(), 0.9 * length)
            << engine.recognizedCharCount() << " of " << length;
        view.stopRehearsal();
    }
    EXPECT_FALSE(engine.isListening());
    EXPECT_TRUE(MicPreviewMeter::shared().clients().empty());
    EXPECT_FALSE(MicPreviewMeter::shared().isRunning());
}

} // namespace
