// Recordings of the tray program with what happens beside them: clicks on the program's own
// windows (its panel, its drawing overlay) are no input of another program and make no zoom
// trigger, while a click on another program's window does; the camera unplugged mid-recording is
// announced; the camera bubble's window closed by the window manager stops the camera.

#include "AtSpi.h"
#include "TestSupport.h"
#include "TrayProgram.h"
#include "X11TestWindow.h"
#include "Xdotool.h"

#include "library/RecordingsManager.h"
#include "platform/UserDefaults.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace orvel;
using namespace orvel::test::tray;
using namespace std::chrono_literals;
namespace atspi = orvel::test::atspi;

namespace {

QSet<QString> composites()
{
    QSet<QString> found;
    QDirIterator it(QDir::homePath() + "/Videos", {"*.mp4"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).completeBaseName().count('.') == 0)
            found << path;
    }
    return found;
}

QString shownWindowNamed(const QString& name)
{
    for (const ShownWindow& w : shownWindows())
        if (w.name == name)
            return w.id;
    return {};
}

// The frame of a shown window, as the X server has it.
QRect frameOf(const QString& id)
{
    QRect r;
    for (const QByteArray& line : test::runProgram("xdotool", {"getwindowgeometry", "--shell", id}).split('\n')) {
        const QList<QByteArray> kv = line.split('=');
        if (kv.size() != 2)
            continue;
        if (kv[0] == "X")
            r.moveLeft(kv[1].toInt());
        else if (kv[0] == "Y")
            r.moveTop(kv[1].toInt());
        else if (kv[0] == "WIDTH")
            r.setWidth(kv[1].toInt());
        else if (kv[0] == "HEIGHT")
            r.setHeight(kv[1].toInt());
    }
    return r;
}

// The names of the program's threads (/proc/<pid>/task/*/comm).
QStringList threadNames(qint64 pid)
{
    QStringList names;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        names << QString::fromUtf8(test::readFile(tasks + '/' + task + "/comm")).trimmed();
    return names;
}

// The tray program started on the test's settings (each key put back afterwards), its standard
// error kept in a file to read what it logged.
class TrayProgramRecording : public ::testing::Test {
protected:
    void start(const std::map<std::string, nlohmann::json>& settings, const QMap<QString, QString>& environment = {})
    {
        if (!QFileInfo(tavimo()).isExecutable())
            GTEST_SKIP() << "Tavimo not built";
        markFirstRunDone();
        UserDefaults defaults(UserDefaults::standard().filePath());
        for (const auto& [key, value] : settings) {
            defaults.set(key, value);
            m_keys.push_back(key);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            env.insert(it.key(), it.value());
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::SeparateChannels);
        m_app.setStandardOutputFile(QProcess::nullDevice());
        m_app.setStandardErrorFile(m_log);
        m_app.start(tavimo(), {});
        ASSERT_TRUE(m_app.waitForStarted());
        ASSERT_TRUE(test::waitUntil([] { return intent("GetRecordingStatus").startsWith("('idle'"); }, 30s));
    }
    void TearDown() override
    {
        quitProgram(m_app);
        UserDefaults defaults(UserDefaults::standard().filePath());
        for (const std::string& key : m_keys)
            defaults.remove(key);
    }
    bool waitForStatus(const char* value, std::chrono::milliseconds timeout = 60s)
    {
        return test::waitUntil([value] { return intent("GetRecordingStatus").startsWith(QString("('") + value); }, timeout);
    }
    QString logged() const { return QString::fromUtf8(test::readFile(m_log)); }

    QProcess m_app;
    const QString m_log = test::scratchDir() + QStringLiteral("/tray-%1.log").arg(::getpid());

private:
    std::vector<std::string> m_keys;
};

const std::map<std::string, nlohmann::json> quietRecording{
    {"countdownDuration", "off"},        {"includeMicrophone", false},  {"autoUploadEnabled", false},
    {"transcriptionEnabled", false},     {"showTrimAfterRecording", false},
};

std::map<std::string, nlohmann::json> with(std::map<std::string, nlohmann::json> settings)
{
    settings.insert(quietRecording.begin(), quietRecording.end());
    return settings;
}

} // namespace

// Three strokes drawn on the drawing overlay and the Stop pressed on the panel: none of those
// clicks is a zoom trigger (a Stop click used to zoom towards a button cut out of the video), and
// the click on another program's window between them is one, at its place.
TEST_F(TrayProgramRecording, ClicksOnTheProgramsOwnWindowsAreNoZoomTriggers)
{
    start(with({{"drawingAnnotationsEnabled", true}, {"cameraOverlayEnabled", false}}));
    // Another program's window, framed by the window manager, away from where the panel opens.
    test::X11TestWindow other(QRect(200, 200, 400, 300), 0x3C78F0, false);
    other.setClass("other", "Other");
    const QSet<QString> before = composites();

    int status = -1;
    intent("StartRecording", {"screenOnly", ""}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(waitForStatus("recording"));
    QString panel;
    ASSERT_TRUE(test::waitUntil([&] { return !(panel = shownPanel()).isEmpty(); }, 15s)) << "no panel during the recording";

    test::xdotool({"key", "shift+ctrl+6"});
    ASSERT_TRUE(test::waitUntil([] { return !shownWindowNamed("Drawing hint").isEmpty(); }, 15s)) << "drawing did not start";
    // The strokes on the overlay, clear of the panel and of the other window.
    const QRect strokes(700, 600, 300, 200);
    ASSERT_FALSE(frameOf(panel).intersects(strokes)) << QDebug::toString(frameOf(panel)).toStdString();
    for (int stroke = 0; stroke < 3; ++stroke) {
        const QString y = QString::number(strokes.top() + 80 * stroke);
        test::xdotool({"mousemove", "--sync", QString::number(strokes.left()), y, "mousedown", "1"});
        for (int x = strokes.left() + 50; x <= strokes.right(); x += 50)
            test::xdotool({"mousemove", "--sync", QString::number(x), y});
        test::xdotool({"mouseup", "1"});
    }
    test::xdotool({"key", "shift+ctrl+6"});
    ASSERT_TRUE(test::waitUntil([] { return shownWindowNamed("Drawing hint").isEmpty(); }, 15s)) << "drawing did not end";

    // The other program's window, at a quarter of the display across and a third down.
    // The pointer stays there a while: the press is judged by where it is when it is read.
    test::xdotool({"mousemove", "--sync", "480", "360", "click", "1"});
    test::processEvents(1s);

    std::optional<atspi::Bus> bus = atspi::Bus::connect();
    ASSERT_TRUE(bus) << "no accessibility bus";
    atspi::Node stop;
    ASSERT_TRUE(test::waitUntil([&] {
        const atspi::Node app = bus->application(m_app.processId());
        stop = app.isNull() ? atspi::Node{} : bus->find(app, "Stop", "push button");
        return !stop.isNull() && bus->isShowing(stop);
    }, 15s)) << "no Stop on the panel";
    const QRect at = bus->extents(stop);
    ASSERT_TRUE(at.isValid());
    test::xdotool({"mousemove", "--sync", QString::number(at.center().x()), QString::number(at.center().y()), "click", "1"});
    ASSERT_TRUE(waitForStatus("idle")) << "the panel's Stop did not stop";

    QSet<QString> made = composites() - before;
    ASSERT_EQ(made.size(), 1);
    const QString events = RecordingsManager::companionFileURL(*made.begin(), QStringLiteral("events.json"));
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(events); }, 30s));
    const nlohmann::json log = nlohmann::json::parse(test::readFile(events).toStdString(), nullptr, false);
    ASSERT_TRUE(log.is_object());
    std::vector<nlohmann::json> clicks;
    for (const nlohmann::json& trigger : log.value("zoom_triggers", nlohmann::json::array()))
        if (trigger.value("kind", "") != "cursorSample" && trigger.value("kind", "") != "keystroke")
            clicks.push_back(trigger);
    ASSERT_EQ(clicks.size(), 1u) << log["zoom_triggers"].dump();
    EXPECT_EQ(clicks[0]["kind"], "leftClick");
    EXPECT_NEAR(clicks[0]["pos"]["x"].get<double>(), 0.25, 0.01);
    EXPECT_NEAR(clicks[0]["pos"]["y"].get<double>(), 1.0 / 3, 0.01);
}

// The camera unplugged while a recording with it runs: the program notices (its device watch,
// "Camera changed to ..." on screen) and goes on recording.
TEST_F(TrayProgramRecording, ACameraUnpluggedMidRecordingIsAnnounced)
{
    const QString plug = test::scratchDir() + QStringLiteral("/camera-plugged");
    ASSERT_TRUE(test::writeFile(plug, "1"));
    start(with({{"cameraOverlayEnabled", true}, {"overlayVisible", true}}),
          {{"ORVEL_SYNTHETIC_CAMERA", "testsrc2=size=640x480:rate=30,realtime"}, {"ORVEL_SYNTHETIC_CAMERA_PLUG", plug}});

    int status = -1;
    intent("StartRecording", {"screenAndCamera", ""}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(waitForStatus("recording"));
    test::processEvents(1500ms);
    EXPECT_TRUE(shownWindowNamed("Tavimo notice").isEmpty()) << "a notice before the camera went";
    EXPECT_FALSE(logged().contains("Camera default/route changed to: "));

    ASSERT_TRUE(QFile::remove(plug));
    EXPECT_TRUE(test::waitUntil([&] { return logged().contains("Camera default/route changed to: Unknown Camera"); }, 15s))
        << "the unplugged camera went unnoticed";
    EXPECT_TRUE(test::waitUntil([] { return !shownWindowNamed("Tavimo notice").isEmpty(); }, 15s)) << "no notice shown";
    EXPECT_TRUE(intent("GetRecordingStatus").startsWith("('recording'"));

    intent("StopRecording", {}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(waitForStatus("idle"));
}

// The camera bubble's window closed through the window manager during a recording: the window
// goes, the camera is no longer read, and the next recording gets a bubble window of its own
// (the program let go of the closed one).
TEST_F(TrayProgramRecording, TheBubbleWindowClosedByTheWindowManagerStopsTheCamera)
{
    start(with({{"cameraOverlayEnabled", true}, {"overlayVisible", true}}),
          {{"ORVEL_SYNTHETIC_CAMERA", "testsrc2=size=640x480:rate=30,realtime"}});
    const qint64 pid = m_app.processId();
    int status = -1;
    intent("StartRecording", {"screenAndCamera", ""}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(waitForStatus("recording"));
    QString bubble;
    ASSERT_TRUE(test::waitUntil([&] { return !(bubble = shownWindowNamed("Tavimo Camera")).isEmpty(); }, 30s))
        << "no bubble window";
    ASSERT_TRUE(test::waitUntil([&] { return threadNames(pid).contains("orvel-camera"); }, 30s)) << "the camera is not read";

    test::runProgram("wmctrl", {"-i", "-c", bubble}, &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(test::waitUntil([] { return shownWindowNamed("Tavimo Camera").isEmpty(); }, 15s)) << "the bubble stayed";
    EXPECT_TRUE(test::waitUntil([&] { return !threadNames(pid).contains("orvel-camera"); }, 15s))
        << "the camera went on after its window closed";
    EXPECT_TRUE(intent("GetRecordingStatus").startsWith("('recording'"));
    intent("StopRecording", {}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(waitForStatus("idle"));

    intent("StartRecording", {"screenAndCamera", ""}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(waitForStatus("recording"));
    QString again;
    EXPECT_TRUE(test::waitUntil([&] { return !(again = shownWindowNamed("Tavimo Camera")).isEmpty(); }, 30s))
        << "no bubble window in the next recording";
    EXPECT_NE(again, bubble) << "the closed window came back";
    intent("StopRecording", {}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(waitForStatus("idle"));
}

// The tray menu open, Ctrl+, opens Settings as its "Settings…" item says.
TEST_F(TrayProgram, TheTrayMenusSettingsKeyOpensSettings)
{
    QString icon;
    ASSERT_TRUE(test::waitUntil([&] { return !(icon = trayIcon()).isEmpty(); }, 30s)) << "no tray icon";
    ASSERT_TRUE(shownWindowNamed("Tavimo Settings").isEmpty());
    const qsizetype before = shownWindows().size();
    test::xdotool({"mousemove", "--window", icon, "8", "8", "click", "3"});
    ASSERT_TRUE(test::waitUntil([&] { return shownWindows().size() > before; }, 30s)) << "the tray menu did not open";
    test::processEvents(300ms);  // its keyboard grab follows its mapping
    test::xdotool({"key", "ctrl+comma"});
    EXPECT_TRUE(test::waitUntil([] { return !shownWindowNamed("Tavimo Settings").isEmpty(); }, 30s))
        << "Ctrl+, in the open menu did nothing";
}
