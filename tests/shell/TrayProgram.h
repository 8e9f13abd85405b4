#pragma once

// The tray program started as a user starts it, and what the tests read of it on the display:
// its recording intents over D-Bus, its shown windows, their pixels.

#include "TestSupport.h"
#include "Xdotool.h"

#include "platform/UserDefaults.h"

#include <QFileInfo>
#include <QImage>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <unistd.h>

namespace orvel::test::tray {

using namespace std::chrono_literals;

inline QString tavimo()
{
    return qEnvironmentVariable("ORVEL_BINARY_DIR") + "/bin/Tavimo";
}

// gdbus's answer, or the error text; status 0 on success.
inline QString intent(const QString& method, const QStringList& args = {}, int* status = nullptr)
{
    QProcess p;
    // The program answers a start or a stop once it is done, which a loaded machine or a sanitizer
    // build can take longer than gdbus's default 25 s for: its wait, like ours, only bounds a hang.
    p.start("gdbus", QStringList{"call", "--session", "--timeout", "150", "-d", "com.tavimo.orvel", "-o",
                                 "/com/tavimo/orvel", "-m", "com.tavimo.orvel.Recording." + method}
                         + args);
    p.waitForFinished(160000);
    if (status)
        *status = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
}

struct ShownWindow {
    QString id;
    QString name;
    QSize size;
};

// The program's visible top-level windows with their titles.
inline QList<ShownWindow> shownWindows()
{
    QList<ShownWindow> shown;
    // xdotool's search fails as a whole, with nothing found, when a window it is looking at goes
    // away meanwhile, as the recording's own windows do at a stop (about one search in seven
    // while windows come and go): an empty answer is asked again before it is believed.
    QByteArray ids;
    for (int attempt = 0; attempt < 6 && ids.trimmed().isEmpty(); ++attempt) {
        if (attempt > 0)
            ::usleep(50 * 1000);
        ids = test::runProgram("xdotool", {"search", "--onlyvisible", "--class", "Tavimo"});
    }
    for (const QByteArray& raw : ids.split('\n')) {
        const QString id = QString::fromLatin1(raw.trimmed());
        if (id.isEmpty())
            continue;
        ShownWindow window{id, QString::fromUtf8(test::runProgram("xdotool", {"getwindowname", id})).trimmed(), {}};
        const QByteArray geometry = test::runProgram("xdotool", {"getwindowgeometry", "--shell", id});
        for (const QByteArray& line : geometry.split('\n')) {
            if (line.startsWith("WIDTH="))
                window.size.setWidth(line.mid(6).toInt());
            if (line.startsWith("HEIGHT="))
                window.size.setHeight(line.mid(7).toInt());
        }
        shown << window;
    }
    return shown;
}

// The menu-bar panel (titled after the program), when it is on screen.
inline QString shownPanel()
{
    for (const ShownWindow& w : shownWindows())
        if (w.name == "Tavimo" && w.size.width() > 200 && w.size.height() > 200)
            return w.id;
    return {};
}

// The tray icon (the program's small window embedded in the tray), or none.
inline QString trayIcon()
{
    for (const ShownWindow& w : shownWindows())
        if (w.size.width() < 64 && w.size.height() < 64)
            return w.id;
    return {};
}

// The client area of a shown window as on screen.
inline QImage onScreen(const QString& id)
{
    const QString info = QString::fromUtf8(test::runProgram("xwininfo", {"-id", id}));
    auto field = [&](const char* name) {
        return QRegularExpression(QString::fromLatin1(name) + QStringLiteral(":\\s*(-?\\d+)")).match(info).captured(1).toInt();
    };
    const int x = std::max(0, field("Absolute upper-left X")), y = std::max(0, field("Absolute upper-left Y"));
    const int w = std::min(field("Width"), 1920 - x), h = std::min(field("Height"), 1080 - y);
    if (w <= 0 || h <= 0)
        return {};
    int status = -1;
    const QByteArray rgb = test::runProgram(
        "ffmpeg", {"-v", "error", "-f", "x11grab", "-video_size", QStringLiteral("%1x%2").arg(w).arg(h), "-i",
                   QStringLiteral("%1+%2,%3").arg(qEnvironmentVariable("DISPLAY")).arg(x).arg(y), "-frames:v", "1",
                   "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
        &status);
    if (status != 0 || rgb.size() != w * h * 3)
        return {};
    return QImage(reinterpret_cast<const uchar*>(rgb.constData()), w, h, w * 3, QImage::Format_RGB888).copy();
}

// Opens the tray icon's menu and picks an item with the keyboard: Down n times from the top (2 is
// My Recordings), or, for n = 0, Up once (the last item, "Quit Tavimo").
inline void pickFromTrayMenu(int n)
{
    const QString icon = trayIcon();
    ASSERT_FALSE(icon.isEmpty()) << "no tray icon";
    test::xdotool({"mousemove", "--window", icon, "8", "8", "click", "3"});
    test::processEvents(700ms);
    // Off the menu, so that no item is under the pointer and the keys start from none.
    test::xdotool({"mousemove_relative", "--", "-400", "-400"});
    test::processEvents(200ms);
    if (n == 0)
        test::xdotool({"key", "Up"});
    for (int i = 0; i < n; ++i)
        test::xdotool({"key", "Down"});
    test::xdotool({"key", "Return"});
}

// Quits the program as Quit does (SIGTERM), killing it when it has not ended within a minute;
// whether it ended by itself.
inline bool quitProgram(QProcess& app)
{
    if (app.state() == QProcess::NotRunning)
        return true;
    ::kill(pid_t(app.processId()), SIGTERM);
    const bool finished = app.waitForFinished(60000);
    if (!finished) {
        app.kill();
        app.waitForFinished();
    }
    return finished;
}

// The program started on the tests' settings goes straight to the tray: the first run is done (its
// environment switch works in debug builds only).
inline void markFirstRunDone()
{
    UserDefaults(UserDefaults::standard().filePath()).setBool("hasCompletedOnboarding", true);
}

class TrayProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(tavimo()).isExecutable())
            GTEST_SKIP() << "Tavimo not built";
        markFirstRunDone();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        for (auto it = extraEnvironment.cbegin(); it != extraEnvironment.cend(); ++it)
            env.insert(it.key(), it.value());
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(tavimo(), {});
        ASSERT_TRUE(app.waitForStarted());
        ASSERT_TRUE(test::waitUntil([] { return intent("GetRecordingStatus").startsWith("('idle'"); }, 30s));
    }
    void TearDown() override
    {
        // SIGTERM quits, also with the editor that a finished recording opened.
        EXPECT_TRUE(quitProgram(app)) << "the tray program did not quit on SIGTERM";
    }
    bool waitForStatus(const char* value)
    {
        return test::waitUntil([value] { return intent("GetRecordingStatus").startsWith(QString("('") + value); }, 60s);
    }
    QProcess app;
    QMap<QString, QString> extraEnvironment;  // set before SetUp: what the program starts with
};

} // namespace orvel::test::tray
