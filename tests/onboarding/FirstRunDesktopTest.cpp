#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace orvel {
namespace {

using namespace std::chrono_literals;

QString tavimo()
{
    return qEnvironmentVariable("ORVEL_BINARY_DIR") + "/bin/Tavimo";
}

QString onboardingWindow()
{
    int status = -1;
    const QString out = QString::fromUtf8(
        test::runProgram("xdotool", {"search", "--onlyvisible", "--name", "^Set Up Tavimo$"}, &status));
    return status == 0 ? out.split('\n', Qt::SkipEmptyParts).value(0).trimmed() : QString();
}

// The program's visible windows other than the onboarding window, by size (the tray icon, the panel).
QList<QSize> otherWindows(const QString& onboarding)
{
    QList<QSize> sizes;
    const QString ids = QString::fromUtf8(test::runProgram("xdotool", {"search", "--onlyvisible", "--class", "Tavimo"}));
    for (const QString& id : ids.split('\n', Qt::SkipEmptyParts)) {
        if (id.trimmed() == onboarding)
            continue;
        const QString out = QString::fromUtf8(test::runProgram("xdotool", {"getwindowgeometry", "--shell", id.trimmed()}));
        int w = 0, h = 0;
        for (const QString& line : out.split('\n')) {
            if (line.startsWith("WIDTH="))
                w = line.mid(6).toInt();
            if (line.startsWith("HEIGHT="))
                h = line.mid(7).toInt();
        }
        sizes << QSize(w, h);
    }
    return sizes;
}

QString trayIcon()
{
    const QString ids = QString::fromUtf8(test::runProgram("xdotool", {"search", "--onlyvisible", "--class", "Tavimo"}));
    for (const QString& id : ids.split('\n', Qt::SkipEmptyParts)) {
        const QString out = QString::fromUtf8(test::runProgram("xdotool", {"getwindowgeometry", "--shell", id.trimmed()}));
        if (out.contains("WIDTH=") && !out.contains("WIDTH=520"))
            for (const QString& line : out.split('\n'))
                if (line.startsWith("WIDTH=") && line.mid(6).toInt() <= 64)
                    return id.trimmed();
    }
    return {};
}

// The fourth step dot is lit only on the last step: read a few pixels around it off the screen.
bool lastStepShown(const QString& id)
{
    const QString out = QString::fromUtf8(test::runProgram("xdotool", {"getwindowgeometry", "--shell", id}));
    int x = -1, y = -1;
    for (const QString& line : out.split('\n')) {
        if (line.startsWith("X="))
            x = line.mid(2).toInt();
        if (line.startsWith("Y="))
            y = line.mid(2).toInt();
    }
    if (x < 0 || y < 0)
        return false;
    int status = -1;
    const QByteArray rgb = test::runProgram(
        "ffmpeg", {"-v", "error", "-f", "x11grab", "-video_size", "7x7", "-i",
                   QStringLiteral("%1+%2,%3").arg(qEnvironmentVariable("DISPLAY")).arg(x + 285).arg(y + 19), "-frames:v",
                   "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
        &status);
    if (status != 0 || rgb.size() < 7 * 7 * 3)
        return false;
    for (int i = 0; i + 2 < 7 * 7 * 3; i += 3)
        if (int(uchar(rgb[i + 2])) - int(uchar(rgb[i])) > 40)  // blue, not grey
            return true;
    return false;
}

// A click at a point of the window's client area (the layout is fixed: the window cannot resize).
void clickAt(const QString& id, int x, int y)
{
    test::runProgram("xdotool", {"mousemove", "--window", id, QString::number(x), QString::number(y), "click", "1"});
}

// Where the fixed 520 x 640 layout puts the controls the test uses.
constexpr int buttonRowY = 578;
constexpr int backX = 80;
constexpr int primaryX = 440;
constexpr int switchX = 452;
constexpr int switchY = 344;

QSize windowSize(const QString& id)
{
    const QString out = QString::fromUtf8(test::runProgram("xdotool", {"getwindowgeometry", "--shell", id}));
    int w = 0, h = 0;
    for (const QString& line : out.split('\n')) {
        if (line.startsWith("WIDTH="))
            w = line.mid(6).toInt();
        if (line.startsWith("HEIGHT="))
            h = line.mid(7).toInt();
    }
    return {w, h};
}

// The program on a fresh home, first run not skipped.
class FirstRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(tavimo()).isExecutable())
            GTEST_SKIP() << "Tavimo not built";
        env = QProcessEnvironment::systemEnvironment();
        env.remove("ORVEL_SKIP_ONBOARDING");
        env.insert("QT_QPA_PLATFORM", "xcb");
        for (const char* dir : {"home", "config", "data", "cache"})
            QDir().mkpath(home.filePath(dir));
        env.insert("HOME", home.filePath("home"));
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    }
    void launch(const QStringList& args = {})
    {
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(tavimo(), args);
        ASSERT_TRUE(app.waitForStarted());
    }
    void quit()
    {
        if (app.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(app.processId()), SIGTERM);
        if (!app.waitForFinished(60000))
            app.kill();
        app.waitForFinished();
    }
    void TearDown() override { quit(); }

    bool autostartEntry() const
    {
        return !QDir(home.filePath("config/autostart")).entryList({"*.desktop"}, QDir::Files).isEmpty();
    }
    // The stored settings mention the finished onboarding.
    bool onboardingStored() const
    {
        QDirIterator it(home.filePath("config"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains("\"hasCompletedOnboarding\": true"))
                return true;
        }
        return false;
    }

    QTemporaryDir home;
    QProcessEnvironment env;
    QProcess app;
};

TEST_F(FirstRun, FixedWindowOnAFreshHomeAndAgainUntilFinished)
{
    launch();
    QString id;
    ASSERT_TRUE(test::waitUntil([&] { return !(id = onboardingWindow()).isEmpty(); }, 30s));
    EXPECT_EQ(windowSize(id), QSize(520, 640));
    // The window refuses another size.
    test::runProgram("xdotool", {"windowsize", id, "700", "800"});
    test::runProgram("xdotool", {"sync"});
    EXPECT_TRUE(test::waitUntil([&] { return windowSize(id) == QSize(520, 640); }, 5s));

    // Not finished: the next launch shows it again.
    quit();
    launch();
    EXPECT_TRUE(test::waitUntil([&] { return !onboardingWindow().isEmpty(); }, 30s));
}

// Through the window with the pointer: from the account step back to the permissions, on past
// the brand step (a login does not offer one) to the last step, the login switch off and on, and
// "Finish Setup"; then the next launch has no window, "--reset-onboarding" brings it back, and a
// tray click on the last step finishes it.
TEST_F(FirstRun, ClickThroughFinishesAndIsRemembered)
{
    launch();
    QString id;
    ASSERT_TRUE(test::waitUntil([&] { return !(id = onboardingWindow()).isEmpty(); }, 30s));
    test::runProgram("xdotool", {"windowactivate", "--sync", id});
    clickAt(id, backX, buttonRowY);     // account → permissions
    clickAt(id, primaryX, buttonRowY);  // permissions → account (screen and camera are granted here)
    clickAt(id, primaryX, buttonRowY);  // account → brand step, which skips itself → last step
    ASSERT_TRUE(test::waitUntil([&] { return lastStepShown(id); }, 15s));
    // The login switch: off removes the autostart entry, on writes it again.
    // (The switch starts on: a fresh home opens at login.)
    ASSERT_TRUE(test::waitUntil([&] { return autostartEntry(); }, 15s));
    clickAt(id, switchX, switchY);
    EXPECT_TRUE(test::waitUntil([&] { return !autostartEntry(); }, 15s));
    clickAt(id, switchX, switchY);
    EXPECT_TRUE(test::waitUntil([&] { return autostartEntry(); }, 15s));

    clickAt(id, primaryX, buttonRowY);  // "Finish Setup"
    EXPECT_TRUE(test::waitUntil([&] { return onboardingWindow().isEmpty(); }, 15s));
    EXPECT_TRUE(test::waitUntil([&] {
        for (const QSize& size : otherWindows(id))
            if (size.width() > 200 && size.height() > 200)
                return true;
        return false;
    }, 15s)) << "the panel did not show";
    EXPECT_TRUE(test::waitUntil([&] { return onboardingStored(); }, 15s));

    // Finished: the next launch goes straight to the tray.
    quit();
    launch();
    ASSERT_TRUE(test::waitUntil([&] { return !trayIcon().isEmpty(); }, 30s));
    test::waitUntil([] { return false; }, 2s);  // time for a window that should not come
    EXPECT_TRUE(onboardingWindow().isEmpty());

    // Asked again, it shows; a tray click on its last step finishes it.
    quit();
    launch({"--reset-onboarding"});
    ASSERT_TRUE(test::waitUntil([&] { return !(id = onboardingWindow()).isEmpty(); }, 30s));
    EXPECT_FALSE(onboardingStored());
    // The panel may be up beside it after a finished first run: put it away, then go on.
    for (const QSize& size : otherWindows(id))
        if (size.width() > 200 && size.height() > 200)
            test::runProgram("xdotool", {"key", "Escape"});
    for (int attempt = 0; attempt < 3 && !lastStepShown(id); ++attempt) {
        test::runProgram("xdotool", {"windowactivate", "--sync", id});
        clickAt(id, primaryX, buttonRowY);  // account → last step
        test::waitUntil([&] { return lastStepShown(id); }, 10s);
    }
    ASSERT_TRUE(lastStepShown(id));
    QString icon;
    ASSERT_TRUE(test::waitUntil([&] { return !(icon = trayIcon()).isEmpty(); }, 30s));
    clickAt(icon, 8, 8);
    EXPECT_TRUE(test::waitUntil([&] { return onboardingWindow().isEmpty(); }, 15s));
    EXPECT_TRUE(test::waitUntil([&] { return onboardingStored(); }, 15s));
}

} // namespace
} // namespace orvel
