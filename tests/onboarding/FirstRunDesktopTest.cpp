#include "AuthPeers.h"
#include "HostingFixture.h"
#include "TestSupport.h"
#include "TusPeers.h"
#include "core/BundleInfo.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QBuffer>
#include <QDebug>
#include <QImage>
#include <QRegularExpression>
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

// The window's client area as on screen (its layout is fixed at 520 x 640).
QImage clientArea(const QString& id)
{
    const QString info = QString::fromUtf8(test::runProgram("xwininfo", {"-id", id}));
    auto field = [&](const char* name) {
        return QRegularExpression(QString::fromLatin1(name) + QStringLiteral(":\\s*(-?\\d+)")).match(info).captured(1).toInt();
    };
    const int x = field("Absolute upper-left X"), y = field("Absolute upper-left Y");
    int status = -1;
    const QByteArray rgb = test::runProgram(
        "ffmpeg", {"-v", "error", "-f", "x11grab", "-video_size", "520x640", "-i",
                   QStringLiteral("%1+%2,%3").arg(qEnvironmentVariable("DISPLAY")).arg(x).arg(y), "-frames:v", "1",
                   "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
        &status);
    if (status != 0 || rgb.size() != 520 * 640 * 3)
        return {};
    return QImage(reinterpret_cast<const uchar*>(rgb.constData()), 520, 640, 520 * 3, QImage::Format_RGB888).copy();
}

// Pixels of a box that match a test.
int countIn(const QImage& image, QRect box, const std::function<bool(QColor)>& match)
{
    int n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            n += match(image.pixelColor(x, y));
    return n;
}

bool bluish(QColor c)
{
    return c.blue() - c.red() > 40;
}

// The step dots (centres 20 apart from x = 230, y = 44): which are lit, in the accent blue.
QList<bool> litDots(const QImage& image)
{
    QList<bool> lit;
    for (int k = 0; k < 4; ++k)
        lit << (countIn(image, QRect(224 + 20 * k, 38, 13, 13), bluish) >= 6);
    return lit;
}

// Permission rows (72 apart from y = 184) whose status badge shows the green check of "Granted".
int grantedRows(const QImage& image)
{
    int rows = 0;
    for (int k = 0; k < 5; ++k)
        rows += countIn(image, QRect(390, 184 + 72 * k - 10, 26, 21), [](QColor c) {
                    return c.green() - c.red() > 40 && c.green() - c.blue() > 20;
                }) >= 12;
    return rows;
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
constexpr int switchX = 400;
constexpr int switchY = 438;
constexpr int signUpX = 357;  // the right half of the row beside "Log in", under the badge
constexpr int signUpY = 309;
// The connect progress's buttons while the browser step is pending.
constexpr int reopenX = 218;
constexpr int cancelX = 331;
constexpr int progressButtonsY = 369;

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

// The program on a fresh home, first run not skipped. The skip switch is a developer's: a build
// other than a debug build runs the first run with it set.
class FirstRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(tavimo()).isExecutable())
            GTEST_SKIP() << "Tavimo not built";
        env = QProcessEnvironment::systemEnvironment();
        if (BundleInfo::isDebugBuild())
            env.remove("ORVEL_SKIP_ONBOARDING");
        else
            env.insert("ORVEL_SKIP_ONBOARDING", "1");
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

// Through the window with the pointer: the flow opens at the account step, Back reaches the
// permissions it started past and Continue comes back; it passes the brand step (a login does not offer one) to the last step, where nothing
// has been written for login yet; the login switch off and on, and "Finish Setup"; then the next
// launch has no window; "--reset-onboarding" opens at the welcome page, Back returns from the
// permissions to it, and a tray click on the last step finishes.
TEST_F(FirstRun, ClickThroughFinishesAndIsRemembered)
{
    launch();
    QString id;
    ASSERT_TRUE(test::waitUntil([&] { return !(id = onboardingWindow()).isEmpty(); }, 30s));
    test::runProgram("xdotool", {"windowactivate", "--sync", id});
    QImage shot;
    ASSERT_TRUE(test::waitUntil([&] { return litDots(shot = clientArea(id)) == QList<bool>{true, true, true, false}; }, 15s))
        << "lit dots at the first step: " << QDebug::toString(litDots(shot)).toStdString();
    // The pages the flow started past are still reached with Back, and left again with Continue.
    clickAt(id, backX, buttonRowY);
    EXPECT_TRUE(test::waitUntil([&] { return litDots(shot = clientArea(id)) == QList<bool>{true, true, false, false}; }, 15s))
        << "Back did not reach the permissions: " << QDebug::toString(litDots(shot)).toStdString();
    for (int attempt = 0; attempt < 3 && litDots(shot = clientArea(id)) != QList<bool>{true, true, true, false}; ++attempt) {
        test::runProgram("xdotool", {"windowactivate", "--sync", id});
        clickAt(id, primaryX, buttonRowY);  // "Continue": Linux grants every permission
        test::waitUntil([&] { return litDots(shot = clientArea(id)) == QList<bool>{true, true, true, false}; }, 10s);
    }
    ASSERT_EQ(litDots(shot), (QList<bool>{true, true, true, false}));
    // The launch brought the login item in line with the setting, which starts on.
    EXPECT_TRUE(autostartEntry());

    // (A press on the bare background starts a window move, which may take the next click.)
    for (int attempt = 0; attempt < 3 && !lastStepShown(id); ++attempt) {
        test::runProgram("xdotool", {"windowactivate", "--sync", id});
        clickAt(id, primaryX, buttonRowY);  // account → brand step, which skips itself → last step
        test::waitUntil([&] { return lastStepShown(id); }, 10s);
    }
    ASSERT_TRUE(lastStepShown(id));
    EXPECT_TRUE(autostartEntry());
    // The login switch (on, as the setting starts): off removes the entry, on writes it again.
    clickAt(id, switchX, switchY);
    EXPECT_TRUE(test::waitUntil([&] { return !autostartEntry(); }, 15s));
    clickAt(id, switchX, switchY);
    EXPECT_TRUE(test::waitUntil([&] { return autostartEntry(); }, 15s));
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
    EXPECT_TRUE(autostartEntry());

    // Finished: the next launch goes straight to the tray.
    quit();
    launch();
    ASSERT_TRUE(test::waitUntil([&] { return !trayIcon().isEmpty(); }, 30s));
    test::waitUntil([] { return false; }, 2s);  // time for a window that should not come
    EXPECT_TRUE(onboardingWindow().isEmpty());

    // Asked again, it opens at the welcome page; Back returns there from the permissions, which
    // Linux grants (five green checks); a tray click on the last step finishes.
    quit();
    launch({"--reset-onboarding"});
    ASSERT_TRUE(test::waitUntil([&] { return !(id = onboardingWindow()).isEmpty(); }, 30s));
    EXPECT_FALSE(onboardingStored());
    // The panel may be up beside it after a finished first run: put it away, then go on.
    for (const QSize& size : otherWindows(id))
        if (size.width() > 200 && size.height() > 200)
            test::runProgram("xdotool", {"key", "Escape"});
    test::runProgram("xdotool", {"windowactivate", "--sync", id});
    const auto dotsAre = [&](QList<bool> lit) {
        return test::waitUntil([&] { return litDots(shot = clientArea(id)) == lit; }, 15s);
    };
    ASSERT_TRUE(dotsAre({true, false, false, false})) << QDebug::toString(litDots(shot)).toStdString();
    clickAt(id, primaryX, buttonRowY);  // "Get Started"
    EXPECT_TRUE(test::waitUntil([&] { return grantedRows(shot = clientArea(id)) == 5; }, 15s)) << grantedRows(shot) << " rows granted";
    EXPECT_EQ(litDots(shot), (QList<bool>{true, true, false, false}));
    clickAt(id, backX, buttonRowY);  // permissions → welcome, which was shown
    EXPECT_TRUE(dotsAre({true, false, false, false})) << QDebug::toString(litDots(shot)).toStdString();
    for (int attempt = 0; attempt < 4 && !lastStepShown(id); ++attempt) {
        test::runProgram("xdotool", {"windowactivate", "--sync", id});
        clickAt(id, primaryX, buttonRowY);  // welcome → permissions → account → last step
        test::waitUntil([&] { return lastStepShown(id); }, 10s);
    }
    ASSERT_TRUE(lastStepShown(id));
    QString icon;
    ASSERT_TRUE(test::waitUntil([&] { return !(icon = trayIcon()).isEmpty(); }, 30s));
    clickAt(icon, 8, 8);
    EXPECT_TRUE(test::waitUntil([&] { return onboardingWindow().isEmpty(); }, 15s));
    EXPECT_TRUE(test::waitUntil([&] { return onboardingStored(); }, 15s));
}

// Before the last step the tray icon offers nothing of the running program: neither button opens
// the menu or the panel, and the onboarding window stays.
TEST_F(FirstRun, TrayClicksBeforeTheLastStepOpenNoMenuOrPanel)
{
    launch();
    QString id, icon;
    ASSERT_TRUE(test::waitUntil([&] { return !(id = onboardingWindow()).isEmpty(); }, 30s));
    ASSERT_TRUE(test::waitUntil([&] { return !(icon = trayIcon()).isEmpty(); }, 30s));
    for (const char* button : {"3", "1"}) {
        test::runProgram("xdotool", {"mousemove", "--window", icon, "8", "8", "click", button});
        test::waitUntil([] { return false; }, 2s);  // the time a menu or the panel would take to map
        for (const QSize& size : otherWindows(id))
            EXPECT_TRUE(size.width() <= 64 && size.height() <= 64)
                << "button " << button << " opened a " << size.width() << " x " << size.height() << " window";
        EXPECT_FALSE(onboardingWindow().isEmpty()) << "button " << button;
        test::runProgram("xdotool", {"key", "Escape"});
    }
    EXPECT_FALSE(onboardingStored());
}

QByteArray pngBytes()
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A new account through the browser sign-up: the program opens at the account step (three dots
// lit), "Sign up" goes through the authorization server, and the brand step shows the brand the
// service preloaded; Continue saves it and reaches the last step.
TEST_F(FirstRun, SignUpShowsTheBrandStepAndContinueSavesIt)
{
    test::HostingFixture api;
    test::AuthServerPeer auth(api);
    test::OwnTusServer tus;
    ASSERT_TRUE(api.isRunning() && auth.isRunning() && tus.isRunning());
    api.reply("GET", "/modern/brand_preload", 200,
              nlohmann::json{{"has_brand_kits", false},
                             {"brandfetch_brand",
                              {{"primary_color", "#5AE896"},
                               {"domain", "example.com"},
                               {"logo", QStringLiteral("http://%1/logo.png").arg(api.hostAndPort()).toStdString()}}}});
    // Twice: the step's preview, then the download that Continue uploads.
    const nlohmann::json logoReply{{"status", 200}, {"body_base64", pngBytes().toBase64().toStdString()},
                                   {"headers", {{"Content-Type", "image/png"}}}};
    api.script("GET", "/logo.png", nlohmann::json::array({logoReply, logoReply}));
    api.reply("PUT", "/modern/brand_preload", 200, nlohmann::json::object());
    {
        UserDefaults defaults(home.filePath("config") + QLatin1Char('/') + BundleInfo::bundleIdentifier()
                              + QStringLiteral("/defaults.json"));
        defaults.setString("serviceApiHost", api.hostAndPort());
        defaults.setString("serviceAppHost", auth.hostAndPort());
        defaults.setString("serviceUploadHost", tus.hostAndPort());
    }
    // The browser is the shim that follows the pages back to the program's listener.
    env.insert("PATH", qEnvironmentVariable("ORVEL_SOURCE_DIR") + "/tests/servers:" + env.value("PATH"));
    env.insert("ORVEL_TEST_BROWSER", "approve");
    launch();
    QString id;
    ASSERT_TRUE(test::waitUntil([&] { return !(id = onboardingWindow()).isEmpty(); }, 30s));
    test::runProgram("xdotool", {"windowactivate", "--sync", id});
    QImage shot;
    EXPECT_TRUE(test::waitUntil([&] { return litDots(shot = clientArea(id)) == QList<bool>{true, true, true, false}; }, 15s))
        << "lit dots at the account step: " << QDebug::toString(litDots(shot)).toStdString();


    clickAt(id, signUpX, signUpY);
    ASSERT_TRUE(test::waitUntil([&] { return auth.tokenRequests("authorization_code") == 1; }, 30s))
        << "the sign-up never reached the token endpoint";
    bool registered = false;
    for (const auto& entry : auth.log())
        registered |= entry["event"] == "authorize" && entry["path"] == "/registration/new";
    EXPECT_TRUE(registered) << "the browser went to the sign-in page, not the registration page";

    // Connected: the brand step, which asks the service and shows the brand's
    // colour and its logo (the green square, fitted into its 180 x 100 frame).
    const auto brandAsked = [&] {
        for (const auto& r : api.log())
            if (r["method"] == "GET" && r["path"] == "/modern/brand_preload")
                return true;
        return false;
    };
    const QRect page(0, 60, 520, 500);
    const auto swatchShown = [&] {
        return countIn(shot = clientArea(id), page, [](QColor c) {
                   return std::abs(c.red() - 0x5A) < 12 && std::abs(c.green() - 0xE8) < 12 && std::abs(c.blue() - 0x96) < 12;
               }) > 500;
    };
    const auto logoShown = [&] {
        return countIn(shot = clientArea(id), page, [](QColor c) {
                   return c.red() < 16 && c.green() > 240 && c.blue() < 16;
               }) > 90 * 90;
    };
    // Connected, the program goes on to the brand step by itself, which asks the service once it
    // shows. Continue is clicked only when that has not happened for a long while: on the brand
    // step the same button is Continue, and a click sent while the step still waited for the
    // service (on a busy machine the click reaches the window a good while after the test looked)
    // applied the brand and left the step before its colour could be read.
    if (!test::waitUntil(brandAsked, 45s)) {
        clickAt(id, primaryX, buttonRowY);  // account → customize
        ASSERT_TRUE(test::waitUntil(brandAsked, 30s)) << "the brand step never asked the service";
    }
    ASSERT_TRUE(test::waitUntil(swatchShown, 30s)) << "the brand step did not show the preloaded colour";
    EXPECT_TRUE(test::waitUntil(logoShown, 15s)) << "the brand step did not show the preloaded logo";
    EXPECT_TRUE(brandAsked());
    EXPECT_EQ(litDots(shot), (QList<bool>{true, true, true, false}));

    clickAt(id, primaryX, buttonRowY);  // Continue: the logo goes up, the brand is saved
    ASSERT_TRUE(test::waitUntil([&] { return lastStepShown(id); }, 30s));
    nlohmann::json put;
    for (const auto& r : api.log())
        if (r["method"] == "PUT" && r["path"] == "/modern/brand_preload")
            put = nlohmann::json::parse(r["body"]["text"].get<std::string>());
    EXPECT_EQ(put.value("selected_player_color", ""), "#5AE896");
    EXPECT_TRUE(put.contains("selected_logo_hashed_id") && put["selected_logo_hashed_id"].is_string()) << put.dump();
    EXPECT_EQ(tus.uploads().size(), 1u);
}

// While the browser sign-in is pending the account step offers "Reopen browser" (the browser gets
// the same page again) and "Cancel" (the buttons come back). Finished in the browser while another
// program had the focus, the sign-in brings the window back to the front.
TEST_F(FirstRun, PendingSignInReopensCancelsAndComesForward)
{
    test::HostingFixture api;
    test::AuthServerPeer auth(api);
    ASSERT_TRUE(api.isRunning() && auth.isRunning());
    {
        UserDefaults defaults(home.filePath("config") + QLatin1Char('/') + BundleInfo::bundleIdentifier()
                              + QStringLiteral("/defaults.json"));
        defaults.setString("serviceApiHost", api.hostAndPort());
        defaults.setString("serviceAppHost", auth.hostAndPort());
    }
    // The session's keyring outlives the earlier sign-up test's program: start signed out.
    const auto forgetSignIns = [] { test::runProgram("secret-tool", {"clear", "xdg:schema", "org.qt.keychain"}); };
    forgetSignIns();
    const QString browserLog = home.filePath("browser.log");
    env.insert("PATH", qEnvironmentVariable("ORVEL_SOURCE_DIR") + "/tests/servers:" + env.value("PATH"));
    env.insert("ORVEL_TEST_BROWSER", "never");
    env.insert("ORVEL_TEST_BROWSER_LOG", browserLog);
    const auto opened = [&] {
        QFile file(browserLog);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts) : QStringList();
    };
    launch();
    QString id;
    ASSERT_TRUE(test::waitUntil([&] { return !(id = onboardingWindow()).isEmpty(); }, 30s));
    test::runProgram("xdotool", {"windowactivate", "--sync", id});
    ASSERT_TRUE(test::waitUntil([&] { return litDots(clientArea(id))[2]; }, 15s));

    // The page may still be settling under the first click: click again until the browser opens.
    for (int attempt = 0; attempt < 3 && opened().isEmpty(); ++attempt) {
        test::runProgram("xdotool", {"windowactivate", "--sync", id});
        clickAt(id, signUpX, signUpY);
        test::waitUntil([&] { return !opened().isEmpty(); }, 10s);
    }
    ASSERT_EQ(opened().size(), 1) << "no browser for the sign-up";
    test::waitUntil([] { return false; }, 1s);  // the progress replaces the buttons
    clickAt(id, reopenX, progressButtonsY);
    ASSERT_TRUE(test::waitUntil([&] { return opened().size() == 2; }, 15s)) << "Reopen browser opened nothing";
    EXPECT_EQ(opened()[1], opened()[0]);
    clickAt(id, cancelX, progressButtonsY);
    test::waitUntil([] { return false; }, 1s);  // the buttons come back
    clickAt(id, signUpX, signUpY);
    ASSERT_TRUE(test::waitUntil([&] { return opened().size() == 3; }, 15s)) << "after Cancel, Sign up opened nothing";
    EXPECT_EQ(auth.tokenRequests("authorization_code"), 0);

    // Another program has the focus, as the browser would, and the user approves there.
    QProcess other;
    other.start("xlogo", {"-geometry", "300x200+10+10", "-name", "first-run-browser"});
    ASSERT_TRUE(other.waitForStarted());
    const auto active = [] { return QString::fromUtf8(test::runProgram("xdotool", {"getactivewindow"})).trimmed(); };
    QString browser;
    ASSERT_TRUE(test::waitUntil([&] {
        browser = QString::fromUtf8(test::runProgram("xdotool", {"search", "--onlyvisible", "--name", "first-run-browser"}))
                      .split('\n', Qt::SkipEmptyParts).value(0).trimmed();
        if (!browser.isEmpty())
            test::runProgram("xdotool", {"windowactivate", browser});
        return !browser.isEmpty() && active() == browser;
    }, 15s));
    int status = -1;
    test::runProgram("curl", {"-s", "-L", "--max-redirs", "3", "-o", "/dev/null", "-H", "X-Test-Decision: approve", "--", opened()[2]},
                     &status, 30000);
    EXPECT_TRUE(test::waitUntil([&] { return auth.tokenRequests("authorization_code") == 1; }, 30s));
    EXPECT_TRUE(test::waitUntil([&] { return active() == id; }, 15s)) << "the window stayed behind the browser";
    other.kill();
    other.waitForFinished();
    quit();
    forgetSignIns();
}

// A window's pixels as on screen.
QImage windowPixels(const QString& id)
{
    const QString info = QString::fromUtf8(test::runProgram("xwininfo", {"-id", id}));
    auto field = [&](const char* name) {
        return QRegularExpression(QString::fromLatin1(name) + QStringLiteral(":\\s*(-?\\d+)")).match(info).captured(1).toInt();
    };
    const int x = field("Absolute upper-left X"), y = field("Absolute upper-left Y");
    const int w = field("Width"), h = field("Height");
    int status = -1;
    const QByteArray rgb = test::runProgram(
        "ffmpeg", {"-v", "error", "-f", "x11grab", "-video_size", QStringLiteral("%1x%2").arg(w).arg(h), "-i",
                   QStringLiteral("%1+%2,%3").arg(qEnvironmentVariable("DISPLAY")).arg(x).arg(y), "-frames:v", "1",
                   "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
        &status);
    if (status != 0 || w <= 0 || h <= 0 || rgb.size() != w * h * 3)
        return {};
    return QImage(reinterpret_cast<const uchar*>(rgb.constData()), w, h, w * 3, QImage::Format_RGB888).copy();
}

// Pixels near the error text's dark red (light scheme), in a box of the image (all of it by default).
int errorRed(const QImage& image, QRect box = {})
{
    return image.isNull() ? -1 : countIn(image, box.isNull() ? image.rect() : box & image.rect(), [](QColor c) {
        return c.red() > 110 && c.red() < 200 && c.green() < 80 && c.blue() < 80;
    });
}

QString windowNamed(const QString& pattern)
{
    return QString::fromUtf8(test::runProgram("xdotool", {"search", "--onlyvisible", "--name", pattern}))
        .split('\n', Qt::SkipEmptyParts).value(0).trimmed();
}

// A sign-in that failed during the onboarding (no browser opens) is told on the account page
// only: once the user goes on, neither the settings' account page nor the library's connect
// banner shows it.
TEST_F(FirstRun, AFailedSignInStaysOnTheAccountPage)
{
    env.insert("PATH", qEnvironmentVariable("ORVEL_SOURCE_DIR") + "/tests/servers:" + env.value("PATH"));
    env.insert("ORVEL_TEST_BROWSER", "none");
    launch();
    QString id;
    ASSERT_TRUE(test::waitUntil([&] { return !(id = onboardingWindow()).isEmpty(); }, 30s));
    test::runProgram("xdotool", {"windowactivate", "--sync", id});
    ASSERT_TRUE(test::waitUntil([&] { return litDots(clientArea(id))[2]; }, 15s));
    for (int attempt = 0; attempt < 3 && errorRed(clientArea(id)) < 40; ++attempt) {
        test::runProgram("xdotool", {"windowactivate", "--sync", id});
        clickAt(id, signUpX, signUpY);
        test::waitUntil([&] { return errorRed(clientArea(id)) >= 40; }, 10s);
    }
    ASSERT_GE(errorRed(clientArea(id)), 40) << "the account page did not tell the failed sign-in";
    {
        // Its long text ("Couldn't open your web browser …") wraps across the 380-point row beside
        // the sign, in two lines, not down a narrow column.
        const QImage page = clientArea(id);
        QRect red;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                if (errorRed(page, QRect(x, y, 1, 1)) == 1)
                    red |= QRect(x, y, 1, 1);
        EXPECT_GE(red.width(), 330) << "the error is " << red.width() << " wide";
        EXPECT_LE(red.height(), 2 * 22) << "the error takes " << red.height() << " rows of pixels";
        EXPECT_GE(red.left(), 40);
        EXPECT_LE(red.right(), 520 - 40);
    }

    for (int attempt = 0; attempt < 3 && !lastStepShown(id); ++attempt) {
        test::runProgram("xdotool", {"windowactivate", "--sync", id});
        clickAt(id, primaryX, buttonRowY);  // account → last step
        test::waitUntil([&] { return lastStepShown(id); }, 10s);
    }
    ASSERT_TRUE(lastStepShown(id));
    clickAt(id, primaryX, buttonRowY);  // "Finish Setup"
    ASSERT_TRUE(test::waitUntil([&] { return onboardingWindow().isEmpty(); }, 15s));
    test::runProgram("xdotool", {"key", "Escape"});  // the panel that the finish showed

    QString icon;
    ASSERT_TRUE(test::waitUntil([&] { return !(icon = trayIcon()).isEmpty(); }, 30s));
    const auto fromMenu = [&](int downs) {
        test::runProgram("xdotool", {"mousemove", "--window", icon, "8", "8", "click", "3"});
        test::waitUntil([] { return false; }, 600ms);
        QStringList keys{"key"};
        for (int i = 0; i < downs; ++i)
            keys << "Down";
        test::runProgram("xdotool", keys << "Return");
    };
    // Settings, on its account page (the sidebar's eighth row).
    fromMenu(1);
    QString settings;
    ASSERT_TRUE(test::waitUntil([&] { return !(settings = windowNamed("^Tavimo Settings$")).isEmpty(); }, 15s));
    test::waitUntil([] { return false; }, 500ms);
    clickAt(settings, 100, 12 + 7 * 36 + 17);
    ASSERT_TRUE(test::waitUntil([&] {
        return QString::fromUtf8(test::runProgram("xprop", {"-id", settings, "WM_WINDOW_ROLE"})).contains("settings-tavimo");
    }, 10s));
    test::waitUntil([] { return false; }, 800ms);
    EXPECT_EQ(errorRed(windowPixels(settings), QRect(210, 0, 4000, 4000)), 0) << "the settings' account page shows the onboarding's sign-in error";

    // My Recordings, with its connect banner.
    fromMenu(2);
    QString library;
    ASSERT_TRUE(test::waitUntil([&] { return !(library = windowNamed("^My Recordings$")).isEmpty(); }, 15s));
    test::waitUntil([] { return false; }, 800ms);
    EXPECT_EQ(errorRed(windowPixels(library)), 0) << "the library's banner shows the onboarding's sign-in error";
}

} // namespace
} // namespace orvel
