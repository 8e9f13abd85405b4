#include "TestSupport.h"

#include <QDir>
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

} // namespace
} // namespace orvel
