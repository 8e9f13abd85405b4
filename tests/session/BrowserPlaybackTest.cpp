// A finished composite, and one a kill left for the next launch to repair, played in a real browser
// as a viewer gets them: served over HTTP (whole, and with range requests), the page's <video> must
// know the whole length and seek to its middle.

#include "SessionStage.h"
#include "TavimoProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/types.h>

using namespace orvel;
using namespace orvel::test;

namespace {

constexpr double frame = 1.0 / 30;

bool haveBrowser()
{
    return !QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty()
        || !QStandardPaths::findExecutable(QStringLiteral("chromium-browser")).isEmpty();
}

// What headless Chromium's <video> made of the file (see browser_media_check.py).
nlohmann::json playInBrowser(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("python3"), {sourceDir() + QStringLiteral("/tests/support/browser_media_check.py"), path});
    if (!p.waitForFinished(150000)) {
        p.kill();
        p.waitForFinished();
        return nlohmann::json{{"error", "the browser check did not end"}};
    }
    const QByteArray out = p.readAllStandardOutput();
    const auto j = nlohmann::json::parse(out.toStdString(), nullptr, false);
    return j.is_object() ? j : nlohmann::json{{"error", out.toStdString() + p.readAllStandardError().toStdString()}};
}

void expectPlaysWholeInBrowser(const QString& composite)
{
    // ffprobe walks every fragment: the length the browser must show without doing so.
    const double probed = ffprobeDuration(composite);
    ASSERT_GT(probed, 0.5);
    const nlohmann::json seen = playInBrowser(composite);
    ASSERT_FALSE(seen.contains("error")) << seen.dump();
    // Read from its start only, the player has the header's word for the length.
    EXPECT_NEAR(seen.value("plainDuration", 0.0), probed, frame) << seen.dump();
    EXPECT_NEAR(seen.value("duration", 0.0), probed, frame) << seen.dump();
    EXPECT_NEAR(seen.value("seekedTo", 0.0), probed / 2, frame) << seen.dump();
    EXPECT_NEAR(seen.value("seekableEnd", 0.0), probed, frame) << seen.dump();
    EXPECT_GE(seen.value("readyState", 0), 2) << "a picture at the middle: " << seen.dump();
}

QString onlyComposite(const QString& folder)
{
    const QStringList names = QDir(folder).entryList({QStringLiteral("Tavimo_Recording_*")}, QDir::Files)
                                  .filter(QRegularExpression(QStringLiteral("^Tavimo_Recording_[^.]*\\.mp4$")));
    return names.size() == 1 ? folder + QLatin1Char('/') + names.front() : QString();
}

const std::map<std::string, nlohmann::json> quickRecording{{"countdownDuration", "off"},
                                                           {"cameraOverlayEnabled", false},
                                                           {"includeMicrophone", false},
                                                           {"includeAudio", true},
                                                           {"recordingQuality", "720p"}};

}  // namespace

TEST(BrowserPlayback, AFinishedCompositeShowsItsWholeLengthAndSeeksToTheMiddle)
{
    if (!haveBrowser())
        GTEST_SKIP() << "chromium is not installed (scripts/install-test-peers.sh installs it)";
    const SessionStage stage;
    const User user;
    user.saveSettings(quickRecording);
    const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("4")}, user.environment());
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QString composite = run.out.trimmed().split(QLatin1Char('\n')).last();
    ASSERT_TRUE(QFileInfo(composite).isFile()) << run.out.toStdString();
    EXPECT_GT(ffprobeDuration(composite), 3.5);
    expectPlaysWholeInBrowser(composite);
}

TEST(BrowserPlayback, ACompositeRepairedAfterAKillShowsItsWholeLengthAndSeeksToTheMiddle)
{
    if (!haveBrowser())
        GTEST_SKIP() << "chromium is not installed (scripts/install-test-peers.sh installs it)";
    const SessionStage stage;
    const User user;
    user.saveSettings(quickRecording);
    bool killed = false;
    const Outcome run = runTavimo({QStringLiteral("--record-for"), QStringLiteral("60")}, user.environment(),
                                  [&](QProcess& p) {
                                      const QString composite = onlyComposite(user.recordings());
                                      // A few fragments on disk, then killed as a crash would.
                                      if (killed || composite.isEmpty() || readFile(composite).count("moof") < 7)
                                          return;
                                      ::kill(pid_t(p.processId()), SIGKILL);
                                      killed = true;
                                  });
    ASSERT_TRUE(killed) << run.err.toStdString();
    const Outcome next = runTavimo({QStringLiteral("--quit-after-launch")}, user.environment());
    ASSERT_EQ(next.status, 0) << next.err.toStdString();
    const QString composite = onlyComposite(user.recordings());
    ASSERT_FALSE(composite.isEmpty());
    EXPECT_GT(ffprobeDuration(composite), 2.0);
    expectPlaysWholeInBrowser(composite);
}
