// The tray program's windows as a user and a screen reader meet them: one Quit with several
// windows open, the panel's camera picture after a recording, a notice beside the open panel, and
// what the accessibility bus says of the panel and of Settings.

#include "AtSpi.h"
#include "NotificationDaemon.h"
#include "SineMicrophone.h"
#include "TestSupport.h"
#include "TrayProgram.h"
#include "Xdotool.h"

#include "camera/PersonSegmenter.h"
#include "platform/UserDefaults.h"

#include <QColor>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSet>

#include <gtest/gtest.h>

#include <climits>
#include <thread>

using namespace orvel;
using namespace orvel::test::tray;
using namespace std::chrono_literals;
namespace atspi = orvel::test::atspi;

namespace {

// The frame of a shown window of ours, as the X server has it.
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

QString shownWindowNamed(const QString& name)
{
    for (const ShownWindow& w : shownWindows())
        if (w.name == name)
            return w.id;
    return {};
}

QStringList shownNames()
{
    QStringList names;
    for (const ShownWindow& w : shownWindows())
        names << w.name;
    return names;
}

// The program as the accessibility bus shows it.
struct Accessible {
    atspi::Bus bus;
    atspi::Node app;

    static std::optional<Accessible> find(const QProcess& program)
    {
        std::optional<atspi::Bus> bus = atspi::Bus::connect();
        if (!bus)
            return std::nullopt;
        atspi::Node app;
        test::waitUntil([&] { return !(app = bus->application(program.processId())).isNull(); }, 15s);
        if (app.isNull())
            return std::nullopt;
        return Accessible{*bus, app};
    }
    // The top-level window of that title.
    atspi::Node window(const QString& title) const
    {
        for (const atspi::Node& w : bus.children(app))
            if (bus.name(w) == title)
                return w;
        return {};
    }
    // A push button on screen whose tooltip (its description) or, without one, its name is that text.
    atspi::Node buttonDescribed(const atspi::Node& root, const QString& text) const
    {
        return bus
            .findAll(root, [&](const atspi::Node& n) {
                return (bus.description(n) == text || bus.name(n) == text)
                       && bus.role(n) == QLatin1String("push button") && bus.isShowing(n);
            })
            .value(0);
    }
    void click(const atspi::Node& node) const
    {
        const QRect at = bus.extents(node);
        ASSERT_TRUE(at.isValid()) << "no place on screen for " << bus.name(node).toStdString();
        test::xdotool({"mousemove", QString::number(at.center().x()), QString::number(at.center().y()), "click", "1"});
    }
};

} // namespace

// Settings, My Recordings, the teleprompter and the panel open, then the tray menu's Quit: the
// program ends at once. The windows close in an order that changes from run to run, and a Quit
// used to stop at the teleprompter (which only hides) and leave the windows after it, and the
// program, running: several runs meet that order.
TEST_F(TrayProgram, OneQuitFromTheTrayMenuEndsTheProgramWhateverIsOpen)
{
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        if (run > 0) {
            app.start(tavimo(), {});
            ASSERT_TRUE(app.waitForStarted());
            ASSERT_TRUE(test::waitUntil([] { return intent("GetRecordingStatus").startsWith("('idle'"); }, 30s));
        }
        ASSERT_TRUE(test::waitUntil([] { return !shownPanel().isEmpty(); }, 30s));
        std::optional<Accessible> seen = Accessible::find(app);
        ASSERT_TRUE(seen) << "the program is not on the accessibility bus";
        atspi::Node teleprompter;
        ASSERT_TRUE(test::waitUntil([&] {
            return !(teleprompter = seen->buttonDescribed(seen->window("Tavimo"), "Open teleprompter")).isNull();
        }, 15s));
        seen->click(teleprompter);
        ASSERT_TRUE(test::waitUntil([] { return !shownWindowNamed("Teleprompter").isEmpty(); }, 15s));
        pickFromTrayMenu(1);
        ASSERT_TRUE(test::waitUntil([] { return !shownWindowNamed("Tavimo Settings").isEmpty(); }, 15s));
        pickFromTrayMenu(2);
        ASSERT_TRUE(test::waitUntil([] { return !shownWindowNamed("My Recordings").isEmpty(); }, 15s));

        pickFromTrayMenu(0);
        const bool ended = app.waitForFinished(20000);
        ASSERT_TRUE(ended) << "one Quit left the program running with: " << shownNames().join(", ").toStdString();
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
    }
}

namespace {

// Whether the top of the panel (where its camera picture is) shows the synthetic camera's colour
// bars rather than black with a spinner: most of it saturated colour.
bool panelShowsTheCamera()
{
    const QString panel = shownPanel();
    if (panel.isEmpty())
        return false;
    const QImage shot = onScreen(panel);
    if (shot.isNull())
        return false;
    const QRect picture(30, 30, shot.width() - 60, 140);
    int coloured = 0, all = 0;
    for (int y = picture.top(); y < picture.bottom(); y += 3)
        for (int x = picture.left(); x < picture.right(); x += 3) {
            const QColor c = shot.pixelColor(x, y);
            coloured += c.hsvSaturation() > 150 && c.value() > 120;
            ++all;
        }
    return all > 0 && coloured * 2 > all;
}

// The tray program with a camera (a moving test picture) switched on: an earlier program without
// one switched the setting off in the shared settings file.
class TrayProgramWithCameraAndEditor : public TrayProgram {
protected:
    void SetUp() override
    {
        UserDefaults defaults(UserDefaults::standard().filePath());
        defaults.setBool("cameraOverlayEnabled", true);
        defaults.setBool("overlayVisible", true);
        defaults.setBool("showTrimAfterRecording", openEditorAfterStop);
        extraEnvironment["ORVEL_SYNTHETIC_CAMERA"] = "testsrc2=size=640x480:rate=30,realtime";
        TrayProgram::SetUp();
    }
    void TearDown() override
    {
        TrayProgram::TearDown();
        UserDefaults defaults(UserDefaults::standard().filePath());
        defaults.remove("showTrimAfterRecording");
    }
    bool openEditorAfterStop = true;

    // A recording with the camera, then another of its editor's quick layouts chosen: an edit not
    // applied. The accessibility bus it was found through is kept in seen.
    void recordAndChooseAnotherLayout(std::optional<Accessible>& seen)
    {
        int status = -1;
        intent("StartRecording", {"screenAndCamera", ""}, &status);
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(waitForStatus("recording"));
        test::processEvents(2s);
        intent("StopRecording", {}, &status);
        ASSERT_EQ(status, 0);
        seen = Accessible::find(app);
        ASSERT_TRUE(seen) << "the program is not on the accessibility bus";
        const atspi::Bus& bus = seen->bus;
        atspi::Node all;
        ASSERT_TRUE(test::waitUntil([&] {
            all = bus.find(seen->app, "All layouts");
            return !all.isNull() && bus.isShowing(all);
        }, 90s)) << "no editor with its layouts";
        atspi::Node other;
        for (const atspi::Node& tile : bus.findAll(bus.parent(all), [&](const atspi::Node& n) {
                 return bus.role(n) == QLatin1String("radio button") && bus.isShowing(n);
             }))
            if (!bus.states(tile).contains(atspi::Bus::stateChecked))
                other = tile;
        ASSERT_FALSE(other.isNull());
        const QString chosen = bus.name(other);
        ASSERT_TRUE(bus.doAction(other, "Press"));
        // The tiles are made anew when the choice changes: looked up again by name.
        ASSERT_TRUE(test::waitUntil([&] {
            const atspi::Node tile = bus.find(bus.parent(bus.find(seen->app, "All layouts")), chosen, "radio button");
            return !tile.isNull() && bus.states(tile).contains(atspi::Bus::stateChecked);
        }, 10s)) << "the layout " << chosen.toStdString() << " was not chosen";
    }
};

// The same with the editor not opened after a stop, so the panel stays on screen through it.
class TrayProgramWithCamera : public TrayProgramWithCameraAndEditor {
protected:
    void SetUp() override
    {
        openEditorAfterStop = false;
        TrayProgramWithCameraAndEditor::SetUp();
    }
};

} // namespace

// A recording with the camera ends while the panel is open: its camera picture comes back, and
// stays, instead of black with a spinner until the panel is reopened.
TEST_F(TrayProgramWithCamera, ThePanelsCameraPictureComesBackAfterAStop)
{
    ASSERT_TRUE(test::waitUntil([] { return !shownPanel().isEmpty(); }, 30s));
    ASSERT_TRUE(test::waitUntil(panelShowsTheCamera, 30s)) << "no camera picture before the recording";
    int status = -1;
    intent("StartRecording", {"screenAndCamera", ""}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(waitForStatus("recording"));
    test::processEvents(2s);
    intent("StopRecording", {}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(waitForStatus("idle"));
    ASSERT_FALSE(shownPanel().isEmpty()) << "the panel went with the stop";
    EXPECT_TRUE(test::waitUntil(panelShowsTheCamera, 10s)) << "the camera picture stayed dark after the stop";
    test::processEvents(3s);
    EXPECT_TRUE(panelShowsTheCamera()) << "the camera picture went dark again";
}

// The panel moved to the corner where notices appear, then a recording with a silent microphone:
// its notice ("Microphone on but no sound detected") keeps its own corner of the screen, as every notice does.
TEST_F(TrayProgram, ANoticeShownWithThePanelOpenKeepsItsCorner)
{
    QString panel;
    ASSERT_TRUE(test::waitUntil([&] { return !(panel = shownPanel()).isEmpty(); }, 30s));
    const QRect screen(0, 0, 1920, 1080);  // the test display; the tray sits at its bottom
    // Dragged by its top strip, as a user moves it, into the top-right corner.
    const QRect from = frameOf(panel);
    const QPoint grab(from.center().x(), from.top() + 10);
    const QPoint to(screen.right() + 1 - 16 - from.width() + (grab.x() - from.left()), 16 + 10);
    const QPoint half = (grab + to) / 2;
    test::xdotool({"mousemove", QString::number(grab.x()), QString::number(grab.y()), "mousedown", "1"});
    test::processEvents(100ms);
    test::xdotool({"mousemove", QString::number(half.x()), QString::number(half.y())});
    test::processEvents(100ms);
    test::xdotool({"mousemove", QString::number(to.x()), QString::number(to.y())});
    test::processEvents(100ms);
    test::xdotool({"mouseup", "1"});
    ASSERT_TRUE(test::waitUntil([&] { return frameOf(panel).top() == 16; }, 10s))
        << "the panel is at " << QDebug::toString(frameOf(panel)).toStdString();
    int status = -1;
    intent("StartRecording", {"screenOnly", ""}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(waitForStatus("recording"));
    QString notice;
    ASSERT_TRUE(test::waitUntil([&] { return !(notice = shownWindowNamed("Tavimo notice")).isEmpty(); }, 30s))
        << "no notice of the silent microphone";
    test::processEvents(500ms);  // the fade-in
    const QRect noticeFrame = frameOf(notice), panelFrame = frameOf(shownPanel());
    // The notice keeps its corner, 16 in from the right edge, whether or not the panel is there.
    EXPECT_LE(std::abs(noticeFrame.right() - (screen.right() - 16)), 2)
        << "notice at " << QDebug::toString(noticeFrame).toStdString() << ", panel at "
        << QDebug::toString(panelFrame).toStdString();
    EXPECT_TRUE(screen.contains(noticeFrame)) << QDebug::toString(noticeFrame).toStdString();
    intent("StopRecording", {}, &status);
}

// What a screen reader finds: the panel's buttons that show only a symbol are named after what
// they do, and Settings' sidebar is a list of its pages with the shown one selected, with no
// "└" among the words read out.
TEST_F(TrayProgram, ThePanelAndSettingsReadAsTheyShow)
{
    ASSERT_TRUE(test::waitUntil([] { return !shownPanel().isEmpty(); }, 30s));
    std::optional<Accessible> seen = Accessible::find(app);
    ASSERT_TRUE(seen) << "the program is not on the accessibility bus";
    const atspi::Bus& bus = seen->bus;

    const atspi::Node panel = seen->window("Tavimo");
    ASSERT_FALSE(panel.isNull());
    QStringList nameless, named;
    for (const atspi::Node& button : bus.findAll(panel, [&](const atspi::Node& n) {
             const QString role = bus.role(n);
             return (role == QLatin1String("push button") || role == QLatin1String("button menu")) && bus.isShowing(n);
         })) {
        const QString name = bus.name(button);
        (name.isEmpty() ? nameless : named) << (name.isEmpty() ? bus.description(button) : name);
    }
    EXPECT_TRUE(nameless.isEmpty()) << "buttons without a name (their tooltips): " << nameless.join(", ").toStdString();
    for (const char* expected : {"Settings", "Open teleprompter", "Microphone options", "Close"})
        EXPECT_TRUE(named.contains(QLatin1String(expected))) << expected << " not among " << named.join(", ").toStdString();

    pickFromTrayMenu(1);
    atspi::Node settings;
    ASSERT_TRUE(test::waitUntil([&] { return !(settings = seen->window("Tavimo Settings")).isNull(); }, 15s));
    const atspi::Node pages = bus.find(settings, "Settings pages");
    ASSERT_FALSE(pages.isNull());
    EXPECT_EQ(bus.role(pages), "list");
    const QList<atspi::Node> items = bus.children(pages);
    QStringList titles, selected;
    for (const atspi::Node& item : items) {
        EXPECT_EQ(bus.role(item), "list item");
        titles << bus.name(item);
        if (bus.states(item).contains(atspi::Bus::stateSelected))
            selected << bus.name(item);
    }
    EXPECT_GE(titles.size(), 5) << titles.join(", ").toStdString();
    EXPECT_EQ(titles.value(0), "General");
    EXPECT_EQ(selected, QStringList{"General"});

    // Pressing an item as a screen reader does shows its page, which then reads as selected.
    const qsizetype storage = titles.indexOf("Storage");
    ASSERT_GE(storage, 0) << titles.join(", ").toStdString();
    EXPECT_TRUE(bus.doAction(items[storage], "Press"));
    EXPECT_TRUE(test::waitUntil([&] { return bus.states(items[storage]).contains(atspi::Bus::stateSelected); }, 5s));

    // Every page: no word read out is the tree glyph.
    for (const atspi::Node& item : items) {
        bus.doAction(item, "Press");
        test::processEvents(300ms);
        const QList<atspi::Node> glyphs =
            bus.findAll(settings, [&](const atspi::Node& n) { return bus.name(n).contains(QChar(0x2514)); });
        EXPECT_TRUE(glyphs.isEmpty()) << "\u2514 read out on " << bus.name(item).toStdString();
    }
}

// The editor's layouts as a screen reader meets them: the tiles are a set of named choices with the
// layout in use checked, and "All layouts" opens a popover whose layouts are reachable from the
// button and choose when pressed.
TEST_F(TrayProgramWithCameraAndEditor, TheEditorsLayoutsReadAsChoices)
{
    int status = -1;
    intent("StartRecording", {"screenAndCamera", ""}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(waitForStatus("recording"));
    test::processEvents(2s);
    intent("StopRecording", {}, &status);
    ASSERT_EQ(status, 0);
    std::optional<Accessible> seen = Accessible::find(app);
    ASSERT_TRUE(seen) << "the program is not on the accessibility bus";
    const atspi::Bus& bus = seen->bus;
    atspi::Node all;
    ASSERT_TRUE(test::waitUntil([&] {
        all = bus.find(seen->app, "All layouts");
        return !all.isNull() && bus.isShowing(all);
    }, 90s)) << "no editor with its layouts";

    const auto choices = [&](const atspi::Node& root, QStringList* checked) {
        QStringList names;
        checked->clear();
        for (const atspi::Node& tile : bus.findAll(root, [&](const atspi::Node& n) {
                 return bus.role(n) == QLatin1String("radio button") && bus.isShowing(n);
             })) {
            names << bus.name(tile);
            if (bus.states(tile).contains(atspi::Bus::stateChecked))
                *checked << bus.name(tile);
        }
        return names;
    };
    QStringList checked;
    const QStringList quick = choices(bus.parent(all), &checked);
    EXPECT_EQ(quick.size(), 3) << quick.join(", ").toStdString();
    EXPECT_FALSE(quick.contains(QString())) << quick.join(", ").toStdString();
    ASSERT_EQ(checked.size(), 1) << checked.join(", ").toStdString();

    EXPECT_EQ(bus.childCount(all), 0);
    ASSERT_TRUE(bus.doAction(all, "Press"));
    ASSERT_TRUE(test::waitUntil([&] { return bus.childCount(all) == 1; }, 10s)) << "the popover is not reachable";
    const atspi::Node popover = bus.children(all).value(0);
    QStringList inPopover;
    // Its tiles reach the accessibility bus one by one: on a loaded machine that takes seconds.
    ASSERT_TRUE(test::waitUntil([&] { return choices(popover, &inPopover).size() > 3; }, 45s));
    const QStringList every = choices(popover, &inPopover);
    EXPECT_FALSE(every.contains(QString())) << every.join(", ").toStdString();
    EXPECT_EQ(inPopover, checked);

    // Choosing another layout there: the popover closes and the choice reads as checked.
    QString other;
    for (const QString& name : every)
        if (name != checked.value(0) && quick.contains(name) == false)
            other = name;
    ASSERT_FALSE(other.isEmpty());
    const atspi::Node pick = bus.find(popover, other, "radio button");
    ASSERT_TRUE(bus.doAction(pick, "Press"));
    ASSERT_TRUE(test::waitUntil([&] { return bus.childCount(all) == 0; }, 10s)) << "the popover stayed open";
    EXPECT_TRUE(test::waitUntil([&] {
        atspi::Node button = bus.find(seen->app, "All layouts");
        QStringList now;
        choices(bus.parent(button), &now);
        return now == QStringList{other};
    }, 10s)) << "the chosen layout does not read as checked";
}

// Drawing on the screen during a recording, then the panel closed with its ×: drawing ends with
// it (its hint goes), so the next click reaches what lies under the overlay, here the tray icon,
// which opens the panel again. Drawing left on took that click and every other one.
TEST_F(TrayProgram, ClosingThePanelWhileDrawingGivesTheClicksBack)
{
    ASSERT_TRUE(test::waitUntil([] { return !shownPanel().isEmpty(); }, 30s));
    int status = -1;
    intent("StartRecording", {"screenOnly", ""}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(waitForStatus("recording"));
    ASSERT_TRUE(test::waitUntil([] { return !shownPanel().isEmpty(); }, 15s));
    test::xdotool({"key", "shift+ctrl+6"});
    ASSERT_TRUE(test::waitUntil([] { return !shownWindowNamed("Drawing hint").isEmpty(); }, 15s)) << "drawing did not start";

    std::optional<Accessible> seen = Accessible::find(app);
    ASSERT_TRUE(seen) << "the program is not on the accessibility bus";
    const atspi::Node close = seen->bus.find(seen->window("Tavimo"), "Close", "push button");
    ASSERT_FALSE(close.isNull());
    seen->click(close);
    ASSERT_TRUE(test::waitUntil([] { return shownPanel().isEmpty(); }, 15s)) << "the × left the panel open";
    EXPECT_TRUE(test::waitUntil([] { return shownWindowNamed("Drawing hint").isEmpty(); }, 15s))
        << "drawing went on without the panel";

    const QString icon = trayIcon();
    ASSERT_FALSE(icon.isEmpty()) << "no tray icon";
    test::xdotool({"mousemove", "--window", icon, "8", "8", "click", "1"});
    EXPECT_TRUE(test::waitUntil([] { return !shownPanel().isEmpty(); }, 15s))
        << "the click on the tray icon did not get through";
    intent("StopRecording", {}, &status);
    EXPECT_EQ(status, 0);
}

namespace {

// The teleprompter on with a script of spaces and line breaks, recording without the microphone.
class TrayProgramWithBlankScript : public TrayProgram {
protected:
    void SetUp() override
    {
        UserDefaults defaults(UserDefaults::standard().filePath());
        defaults.setBool("teleprompterEnabled", true);
        defaults.setString("teleprompterText", " \n\t \n ");
        defaults.setString("teleprompterListeningMode", "wordTracking");
        defaults.setBool("includeMicrophone", false);
        TrayProgram::SetUp();
    }
    void TearDown() override
    {
        TrayProgram::TearDown();
        UserDefaults defaults(UserDefaults::standard().filePath());
        for (const char* key : {"teleprompterEnabled", "teleprompterText", "teleprompterListeningMode",
                                "teleprompterModeBeforeAutoFallback", "includeMicrophone"})
            defaults.remove(key);
    }
};

} // namespace

// A blank script has nothing to read: a recording without the microphone leaves the listening
// mode the user chose, instead of switching it to the timer for the recording.
TEST_F(TrayProgramWithBlankScript, ABlankScriptKeepsTheListeningMode)
{
    int status = -1;
    intent("StartRecording", {"screenOnly", ""}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(waitForStatus("recording"));
    test::processEvents(1s);
    const UserDefaults during(UserDefaults::standard().filePath());
    EXPECT_EQ(during.stringValue("teleprompterListeningMode").value_or("wordTracking"), "wordTracking");
    EXPECT_FALSE(during.contains("teleprompterModeBeforeAutoFallback"));
    intent("StopRecording", {}, &status);
    EXPECT_EQ(status, 0);
}

// An edit not applied, My Recordings open beside the editor, then Quit from the tray menu: the
// editor asks once, and keeps asking (a second round of closes withdrew the question in the same
// Quit); "Close anyway" then ends the program without another Quit.
TEST_F(TrayProgramWithCameraAndEditor, OneQuitAsksOnceAndCloseAnywayEndsTheProgram)
{
    std::optional<Accessible> seen;
    ASSERT_NO_FATAL_FAILURE(recordAndChooseAnotherLayout(seen));
    const atspi::Bus& bus = seen->bus;

    pickFromTrayMenu(2);
    ASSERT_TRUE(test::waitUntil([] { return !shownWindowNamed("My Recordings").isEmpty(); }, 15s));
    pickFromTrayMenu(0);

    const auto question = [&] {
        const atspi::Node q = bus.find(seen->app, "Close without applying your edits?");
        return !q.isNull() && bus.isShowing(q);
    };
    ASSERT_TRUE(test::waitUntil(question, 15s)) << "the Quit did not ask; on screen: " << shownNames().join(", ").toStdString();
    test::processEvents(2s);
    ASSERT_TRUE(question()) << "the question was withdrawn";
    EXPECT_TRUE(shownWindowNamed("My Recordings").isEmpty()) << "the windows without a question stayed open";
    ASSERT_EQ(app.state(), QProcess::Running);

    const atspi::Node closeAnyway = bus.find(seen->app, "Close anyway", "push button");
    ASSERT_FALSE(closeAnyway.isNull());
    seen->click(closeAnyway);
    const bool ended = app.waitForFinished(30000);
    ASSERT_TRUE(ended) << "\"Close anyway\" left the program running with: " << shownNames().join(", ").toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

namespace {

// A rectangle of the screen as shown.
QImage screenArea(const QRect& r)
{
    int status = -1;
    const QByteArray rgb = test::runProgram(
        "ffmpeg", {"-v", "error", "-f", "x11grab", "-video_size", QStringLiteral("%1x%2").arg(r.width()).arg(r.height()),
                   "-i", QStringLiteral("%1+%2,%3").arg(qEnvironmentVariable("DISPLAY")).arg(r.x()).arg(r.y()),
                   "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
        &status);
    if (status != 0 || rgb.size() != r.width() * r.height() * 3)
        return {};
    return QImage(reinterpret_cast<const uchar*>(rgb.constData()), r.width(), r.height(), r.width() * 3,
                  QImage::Format_RGB888)
        .copy();
}

// A recording from the tray with the microphone on and no editor after its stop, on the
// microphone the fixture makes the default source.
class TrayRecordingWithMicrophone : public TrayProgram {
protected:
    void SetUp() override
    {
        UserDefaults defaults(UserDefaults::standard().filePath());
        defaults.setBool("includeMicrophone", true);
        defaults.setBool("showTrimAfterRecording", false);
        defaults.setString("countdownDuration", "off");
        TrayProgram::SetUp();
    }
    void TearDown() override
    {
        TrayProgram::TearDown();
        UserDefaults defaults(UserDefaults::standard().filePath());
        for (const char* key : {"includeMicrophone", "showTrimAfterRecording", "countdownDuration"})
            defaults.remove(key);
    }

    // Opens the panel from the tray icon and closes it again while the recording runs.
    void openAndCloseThePanel()
    {
        const QString icon = trayIcon();
        ASSERT_FALSE(icon.isEmpty()) << "no tray icon";
        std::optional<Accessible> seen = Accessible::find(app);
        ASSERT_TRUE(seen) << "the program is not on the accessibility bus";
        // A click on the icon opens the panel; its close button closes it.
        const auto close = [&] {
            atspi::Node button;
            if (!test::waitUntil([&] { return !(button = seen->buttonDescribed(seen->window("Tavimo"), "Close")).isNull(); }, 15s))
                return false;
            seen->click(button);
            return test::waitUntil([] { return shownPanel().isEmpty(); }, 15s);
        };
        if (!shownPanel().isEmpty())
            ASSERT_TRUE(close()) << "the panel stayed";
        test::xdotool({"mousemove", "--window", icon, "8", "8", "click", "1"});
        ASSERT_TRUE(test::waitUntil([] { return !shownPanel().isEmpty(); }, 15s)) << "the panel did not map";
        test::processEvents(500ms);
        ASSERT_TRUE(close()) << "the panel stayed";
        test::processEvents(500ms);  // the panel's previews stop a turn after it went
    }
};

// The same on a microphone that always hears its tone, unless it is muted at the sound server.
class TrayRecordingWithSineMicrophone : public TrayRecordingWithMicrophone {
protected:
    test::SineMicrophone microphone;
};

// Pixels of the microphone button's level fill (its green) on screen.
int levelFillPixels(const QImage& shot)
{
    int green = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            green += c.green() > 90 && c.green() > c.red() + 50 && c.green() > c.blue() + 50;
        }
    return green;
}

} // namespace

// How many streams the process records from the named sound source.
int recordingStreamsOf(qint64 pid, const QString& source)
{
    QString index;
    for (const QString& line : QString::fromUtf8(test::runProgram("pactl", {"list", "short", "sources"})).split('\n')) {
        const QStringList fields = line.split('\t');
        if (fields.size() > 1 && fields[1] == source)
            index = fields[0];
    }
    int streams = 0;
    const QString listing = QString::fromUtf8(test::runProgram("pactl", {"list", "source-outputs"}));
    for (const QString& output : listing.split(QStringLiteral("Source Output #")))
        streams += output.contains(QStringLiteral("\tSource: %1\n").arg(index))
            && output.contains(QStringLiteral("application.process.id = \"%1\"").arg(pid));
    return streams;
}

// The panel opened and closed during a recording leaves the microphone to the recording: no
// level preview of its own starts beside it (whose stop ended the recording's level tracking, and
// whose writer stepped the level controller the recording's writer steps), and the panel's
// microphone level, opened again, follows what the recording hears.
TEST_F(TrayRecordingWithSineMicrophone, ThePanelDuringARecordingShowsTheRecordingsOwnLevel)
{
    int status = -1;
    intent("StartRecording", {"screenOnly", ""}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(waitForStatus("recording"));
    openAndCloseThePanel();
    if (HasFatalFailure())
        return;
    test::xdotool({"mousemove", "--window", trayIcon(), "8", "8", "click", "1"});
    ASSERT_TRUE(test::waitUntil([] { return !shownPanel().isEmpty(); }, 15s)) << "the panel did not map";
    test::processEvents(1s);
    EXPECT_EQ(recordingStreamsOf(app.processId(), microphone.name()), 1) << "the recording's microphone alone";

    std::optional<Accessible> seen = Accessible::find(app);
    ASSERT_TRUE(seen) << "the program is not on the accessibility bus";
    QRect button;
    ASSERT_TRUE(test::waitUntil([&] {
        const atspi::Node mic = seen->buttonDescribed(seen->window("Tavimo"), "Mute mic");
        button = mic.isNull() ? QRect() : seen->bus.extents(mic);
        return button.isValid();
    }, 15s)) << "no microphone button in the panel";
    const auto fill = [&] { return levelFillPixels(screenArea(button)); };
    EXPECT_TRUE(test::waitUntil([&] { return fill() > 20; }, 15s)) << "no level for the tone: " << fill();
    microphone.setMuted(true);
    EXPECT_TRUE(test::waitUntil([&] { return fill() < 3; }, 15s)) << "the level stayed with the microphone silent";
    microphone.setMuted(false);
    EXPECT_TRUE(test::waitUntil([&] { return fill() > 20; }, 15s)) << "the level did not come back with the tone";

    intent("StopRecording", {}, &status);
    EXPECT_TRUE(waitForStatus("idle"));
}

// A recording whose microphone hears nothing, the panel opened and closed in its first seconds:
// the no-signal notice still comes (the panel's preview used to end the recording's watch).
TEST_F(TrayRecordingWithMicrophone, TheSilenceNoticeComesAfterThePanelWasOpenedAndClosed)
{
    // The default source is the sink's monitor, and nothing plays.
    int status = -1;
    intent("StartRecording", {"screenOnly", ""}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(waitForStatus("recording"));
    openAndCloseThePanel();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(test::waitUntil([] { return !shownWindowNamed("Tavimo notice").isEmpty(); }, 30s))
        << "no notice of the silent microphone";
    intent("StopRecording", {}, &status);
    EXPECT_TRUE(waitForStatus("idle"));
}

namespace {

// The composites (not their companion files) in the videos folder.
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

} // namespace

// A recording started and stopped from the command line through the tray program hears its
// microphone from the first tenth of a second of the composite and of the microphone's file, as
// a one-shot recording does.
TEST_F(TrayRecordingWithSineMicrophone, TheMicrophoneIsHeardFromTheFirstTenthOfASecond)
{
    const QSet<QString> before = composites();
    int status = -1;
    test::runProgram(tavimo(), {"--start-recording", "--mode", "screenOnly"}, &status, 150000);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(waitForStatus("recording"));
    test::processEvents(3s);
    test::runProgram(tavimo(), {"--stop-recording"}, &status, 150000);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(waitForStatus("idle"));
    QSet<QString> added;
    ASSERT_TRUE(test::waitUntil([&] { return !(added = composites() - before).isEmpty(); }, 30s));
    const QString composite = *added.begin();
    const QString base = composite.left(composite.size() - 4);
    for (const QString& file : {composite, base + ".mic.m4a"}) {
        SCOPED_TRACE(file.toStdString());
        const double length = test::ffprobeDuration(file);
        ASSERT_GT(length, 1.0);
        // The last tenths may hold the end's fade.
        EXPECT_EQ(test::SineMicrophone::tenthsWithoutTone(file, 0, length - 0.3), std::vector<double>{})
            << "tenths of a second (by their start) without the microphone's tone";
    }
}

// The editor's close asked its question before any Quit (its x, with an edit not applied), then a
// second recording opened an editor of its own: every Quit keeps that one question on screen and
// the program running, where the first used to withdraw it and the later ones to do nothing at all;
// "Close anyway" then ends the program.
TEST_F(TrayProgramWithCameraAndEditor, EveryQuitKeepsTheQuestionAskedBeforeIt)
{
    std::optional<Accessible> seen;
    ASSERT_NO_FATAL_FAILURE(recordAndChooseAnotherLayout(seen));
    const atspi::Bus& bus = seen->bus;
    const auto question = [&] {
        const atspi::Node q = bus.find(seen->app, "Close without applying your edits?");
        return !q.isNull() && bus.isShowing(q);
    };
    const auto editors = [] {
        QStringList ids;
        for (const ShownWindow& w : shownWindows())
            if (w.name != "Tavimo" && !w.name.isEmpty() && w.size.width() > 500 && w.size.height() > 300)
                ids << w.id;
        return ids;
    };
    ASSERT_EQ(editors().size(), 1) << "on screen: " << shownNames().join(", ").toStdString();
    const QString first = editors().value(0);
    // The window manager's close, asked again until the window manager has taken the window in.
    for (int attempt = 0; attempt < 6 && !question(); ++attempt) {
        test::runProgram("wmctrl", {"-i", "-c", first});
        test::waitUntil(question, 5s);
    }
    ASSERT_TRUE(question()) << "the editor's close did not ask";

    int status = -1;
    intent("StartRecording", {"screenOnly", ""}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(waitForStatus("recording"));
    test::processEvents(1s);
    intent("StopRecording", {}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(test::waitUntil([&] { return editors().size() == 2; }, 90s))
        << "no second editor; on screen: " << shownNames().join(", ").toStdString();
    ASSERT_TRUE(question()) << "the second recording withdrew the question";

    for (int quit = 1; quit <= 4; ++quit) {
        SCOPED_TRACE(testing::Message() << "Quit " << quit);
        pickFromTrayMenu(0);
        test::processEvents(2s);
        ASSERT_EQ(app.state(), QProcess::Running) << "a Quit ended the program over an edit not applied";
        ASSERT_TRUE(question()) << "the Quit left no question on screen; on screen: "
                                << shownNames().join(", ").toStdString();
        EXPECT_EQ(editors(), QStringList{first}) << "the editor without edits stayed open";
    }

    const atspi::Node closeAnyway = bus.find(seen->app, "Close anyway", "push button");
    ASSERT_FALSE(closeAnyway.isNull());
    seen->click(closeAnyway);
    const bool ended = app.waitForFinished(30000);
    ASSERT_TRUE(ended) << "\"Close anyway\" left the program running with: " << shownNames().join(", ").toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

namespace {

// The newest recording in the videos folder, by its name's date.
QString newestComposite()
{
    QStringList all = composites().values();
    std::sort(all.begin(), all.end());
    return all.value(all.size() - 1);
}

// The program's own log (its production log), for a failure to show what the program did.
QString programLog()
{
    QDirIterator it(qEnvironmentVariable("XDG_DATA_HOME"), {"tavimo-desktop.log"}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? QString::fromUtf8(test::readFile(it.next())) : QString();
}

// The Quit's question from the editor, and one of its answers pressed.
void answerTheQuitsQuestion(const Accessible& seen, const QString& answer)
{
    const atspi::Bus& bus = seen.bus;
    const auto question = [&] {
        const atspi::Node q = bus.find(seen.app, "Close without applying your edits?");
        return !q.isNull() && bus.isShowing(q);
    };
    ASSERT_TRUE(test::waitUntil(question, 15s)) << "the Quit did not ask; on screen: " << shownNames().join(", ").toStdString();
    // The question's own button, on its card just below the question (the bottom bar has an
    // "Apply edits" of its own, under the card's shade).
    const QRect asked = bus.extents(bus.find(seen.app, "Close without applying your edits?"));
    atspi::Node button;
    int nearest = INT_MAX;
    for (const atspi::Node& b : bus.findAll(seen.app, [&](const atspi::Node& n) {
             return bus.name(n) == answer && bus.role(n) == QLatin1String("push button") && bus.isShowing(n);
         })) {
        const int distance = std::abs(bus.extents(b).center().y() - asked.center().y());
        if (distance < nearest) {
            nearest = distance;
            button = b;
        }
    }
    ASSERT_FALSE(button.isNull()) << "no " << answer.toStdString() << " beside the question";
    seen.click(button);
}

} // namespace

// An edit not applied, Quit from the tray menu, and "Apply edits" chosen in the question it asks:
// the edit goes into the recording and the program then ends, as the question promised, where it
// applied the edit and stayed, opening its panel.
TEST_F(TrayProgramWithCameraAndEditor, QuitThenApplyEditsAppliesTheEditAndEndsTheProgram)
{
    std::optional<Accessible> seen;
    ASSERT_NO_FATAL_FAILURE(recordAndChooseAnotherLayout(seen));
    const QString recording = newestComposite();
    ASSERT_FALSE(recording.isEmpty());
    const QString stem = recording.chopped(4);
    ASSERT_FALSE(QFileInfo::exists(stem + ".raw.mp4")) << "the recording was edited before";

    pickFromTrayMenu(0);
    ASSERT_NO_FATAL_FAILURE(answerTheQuitsQuestion(*seen, "Apply edits"));
    const bool ended = app.waitForFinished(120000);
    ASSERT_TRUE(ended) << "\"Apply edits\" left the program running with: " << shownNames().join(", ").toStdString()
                       << "\n" << programLog().right(3000).toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    // The edit is in: the unedited recording kept beside it, the log of what was applied.
    EXPECT_TRUE(QFileInfo::exists(stem + ".raw.mp4")) << "the edit was not applied";
    EXPECT_TRUE(test::readFile(stem + ".events.json").contains("\"recorded_edit_state\"")) << "the edit was not applied";
    EXPECT_GT(test::ffprobeDuration(recording), 1.0);
}

namespace {

// The same on a disk that fills at a moment the test chooses (a preloaded library makes the
// program's writes in its recordings folder fail once a file is there).
class TrayProgramOnAFillingDisk : public TrayProgramWithCameraAndEditor {
protected:
    void SetUp() override
    {
#ifndef ORVEL_FAULT_SHIM
        GTEST_SKIP() << "a sanitized program cannot take the preloaded disk";
#else
        const QString recordings = QDir::homePath() + "/Videos/Tavimo Recordings";
        ASSERT_TRUE(QDir().mkpath(recordings));
        extraEnvironment["LD_PRELOAD"] = ORVEL_FAULT_SHIM;
        extraEnvironment["ORVEL_FAULT_UNDER"] = QFileInfo(recordings).canonicalFilePath();
        extraEnvironment["ORVEL_FAULT_NOSPACE_WHEN"] = filled;
        extraEnvironment["ORVEL_FAULT_NOSPACE_FOR"] = "100000";
        QFile::remove(filled);
        TrayProgramWithCameraAndEditor::SetUp();
#endif
    }
    void TearDown() override
    {
        TrayProgramWithCameraAndEditor::TearDown();
        QFile::remove(filled);
    }
    const QString filled = QDir::homePath() + "/the-disk-is-full";
};

// The titles of the notices the program posted.
QStringList noticeTitles()
{
    QStringList titles;
    for (const QVariantList& call : test::notifyCalls())
        titles << call.value(3).toString();
    return titles;
}

} // namespace

// The same Quit and "Apply edits" with a disk that is full by then: the apply fails, the program
// says so and stays open (where it would have quit as if the edit were in), and the recording and
// its folder are as they were.
TEST_F(TrayProgramOnAFillingDisk, QuitThenApplyEditsThatFailsSaysSoAndStaysOpen)
{
    std::optional<Accessible> seen;
    ASSERT_NO_FATAL_FAILURE(recordAndChooseAnotherLayout(seen));
    const QString recording = newestComposite();
    ASSERT_FALSE(recording.isEmpty());
    const QString folder = QFileInfo(recording).absolutePath();
    const QByteArray before = test::readFile(recording);
    const QStringList filesBefore = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    const int noticesBefore = int(noticeTitles().count("Edit not applied"));
    ASSERT_TRUE(test::writeFile(filled, "full"));

    pickFromTrayMenu(0);
    ASSERT_NO_FATAL_FAILURE(answerTheQuitsQuestion(*seen, "Apply edits"));
    ASSERT_TRUE(test::waitUntil([&] { return noticeTitles().count("Edit not applied") > noticesBefore || app.state() != QProcess::Running; },
                                120s))
        << "no notice of the failed apply; notices: " << noticeTitles().join(", ").toStdString();
    ASSERT_EQ(app.state(), QProcess::Running) << "the program quit over a failed apply\n"
                                              << programLog().right(3000).toStdString();
    test::processEvents(5s);
    EXPECT_EQ(app.state(), QProcess::Running) << "the program quit over a failed apply\n"
                                              << programLog().right(3000).toStdString();
    EXPECT_TRUE(test::readFile(recording) == before) << "the recording changed";
    // Nothing of the failed apply is left beside the recording.
    QFile::remove(filled);
    EXPECT_TRUE(test::waitUntil([&] {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name) == filesBefore;
    }, 10s)) << QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name).join(", ").toStdString();
}

namespace {

// A camera that shows a portrait on grey, and the "Blue & black" background chosen for it.
class TrayRecordingWithAVirtualBackground : public TrayProgram {
protected:
    void SetUp() override
    {
        if (!OnnxPersonSegmenter::shared())
            GTEST_SKIP() << OnnxPersonSegmenter::unavailableReason().toStdString();
        const QString astronaut = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
        if (!QFileInfo::exists(astronaut))
            GTEST_SKIP() << "python3-skimage's astronaut portrait is not installed";
        QImage source(1280, 720, QImage::Format_RGB32);
        source.fill(grey);
        {
            QPainter p(&source);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(QRect((1280 - 720) / 2, 0, 720, 720), QImage(astronaut));
        }
        const QString picture = QDir::homePath() + "/camera-portrait.png";
        ASSERT_TRUE(source.save(picture));
        UserDefaults defaults(UserDefaults::standard().filePath());
        defaults.setBool("cameraOverlayEnabled", true);
        defaults.setBool("overlayVisible", true);
        defaults.setBool("showTrimAfterRecording", false);
        defaults.setString("countdownDuration", "off");
        defaults.setString("cameraVirtualBackground", "preset:blueBlack");
        extraEnvironment["ORVEL_SYNTHETIC_CAMERA"] = QStringLiteral("movie=%1:loop=0,setpts=N/30/TB,realtime").arg(picture);
        TrayProgram::SetUp();
    }
    void TearDown() override
    {
        TrayProgram::TearDown();
        UserDefaults defaults(UserDefaults::standard().filePath());
        for (const char* key : {"showTrimAfterRecording", "countdownDuration", "cameraVirtualBackground"})
            defaults.remove(key);
    }
    const QColor grey{128, 128, 128};
};

} // namespace

// During a recording the camera bubble on screen shows the camera's own picture, as outside one:
// the grey beside the portrait stays grey though the recording puts the chosen background there.
TEST_F(TrayRecordingWithAVirtualBackground, TheBubbleOnScreenShowsTheCamerasOwnPicture)
{
    int status = -1;
    intent("StartRecording", {"screenAndCamera", ""}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(waitForStatus("recording"));
    QString bubble;
    ASSERT_TRUE(test::waitUntil([&] { return !(bubble = shownWindowNamed("Tavimo Camera")).isEmpty(); }, 30s))
        << "no camera bubble; on screen: " << shownNames().join(", ").toStdString();
    // The sides of the bubble, beside the portrait (in whichever orientation the bubble shows it).
    // The farther of its two sides from the camera's grey; false without a shot.
    const auto sidesDistanceFromGrey = [&](int* farthest) {
        *farthest = INT_MAX;
        const QImage shot = onScreen(bubble);
        if (shot.isNull())
            return false;
        const int w = shot.width(), h = shot.height();
        *farthest = 0;
        for (const QRect side : {QRect(int(w * 0.02), h / 3, int(w * 0.06), h / 3), QRect(int(w * 0.92), h / 3, int(w * 0.06), h / 3)}) {
            double r = 0, g = 0, b = 0;
            for (int y = side.top(); y <= side.bottom(); ++y)
                for (int x = side.left(); x <= side.right(); ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    r += c.red();
                    g += c.green();
                    b += c.blue();
                }
            const double n = double(side.width()) * side.height();
            const int d = std::max({std::abs(int(r / n) - grey.red()), std::abs(int(g / n) - grey.green()),
                                    std::abs(int(b / n) - grey.blue())});
            *farthest = std::max(*farthest, d);
        }
        return true;
    };
    int farthest = INT_MAX;
    EXPECT_TRUE(test::waitUntil([&] { return sidesDistanceFromGrey(&farthest) && farthest < 20; }, 30s))
        << "the bubble never showed the camera's grey beside the portrait (farthest " << farthest << ")";
    // And keeps showing it while the recording's camera frames carry the background (the effect
    // reaches the recorded frames within the first seconds).
    const auto until = std::chrono::steady_clock::now() + 4s;
    int shots = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (sidesDistanceFromGrey(&farthest)) {
            ++shots;
            EXPECT_LT(farthest, 20) << "the bubble showed the chosen background, not the camera's picture";
            if (farthest >= 20)
                break;
        }
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_GT(shots, 0);
    intent("StopRecording", {}, &status);
    EXPECT_TRUE(waitForStatus("idle"));
}

// The panel's camera effects: Blur on, then a background picture picked in the same popover: the
// Blur switch reads off, as the effect in force is the picture, where it went on reading on.
TEST_F(TrayProgramWithCamera, PickingABackgroundShowsBlurAsOff)
{
    if (!OnnxPersonSegmenter::shared())
        GTEST_SKIP() << OnnxPersonSegmenter::unavailableReason().toStdString();
    std::optional<Accessible> seen = Accessible::find(app);
    ASSERT_TRUE(seen) << "the program is not on the accessibility bus";
    const atspi::Bus& bus = seen->bus;
    ASSERT_TRUE(test::waitUntil([] { return !shownPanel().isEmpty(); }, 30s)) << "no panel";
    atspi::Node effects;
    ASSERT_TRUE(test::waitUntil([&] { return !(effects = seen->buttonDescribed(seen->window("Tavimo"), "Camera effects")).isNull(); }, 30s));
    ASSERT_TRUE(test::waitUntil([&] {
        if (bus.childCount(effects) == 0)
            bus.doAction(effects, "Press");
        return bus.childCount(effects) > 0;
    }, 10s)) << "the effects popover is not reachable";
    const atspi::Node popover = bus.children(effects).value(0);
    // The switch, not its title beside it.
    const auto blurSwitch = [&] {
        return bus.findAll(popover, [&](const atspi::Node& n) {
                      return bus.name(n) == QLatin1String("Blur my background") && bus.role(n) != QLatin1String("label");
                  }).value(0);
    };
    atspi::Node blur;
    ASSERT_TRUE(test::waitUntil([&] { return !(blur = blurSwitch()).isNull(); }, 10s));
    const auto blurOn = [&] { return bus.states(blurSwitch()).contains(atspi::Bus::stateChecked); };
    if (!blurOn())
        seen->click(blur);
    ASSERT_TRUE(test::waitUntil(blurOn, 10s)) << "Blur did not switch on";

    // A preset of the grid: a tile that is neither "No background", the brand colour nor the add tile.
    atspi::Node preset;
    for (const atspi::Node& n : bus.findAll(popover, [&](const atspi::Node& n) {
             return bus.role(n) == QLatin1String("push button") && bus.isShowing(n) && !bus.name(n).isEmpty();
         })) {
        const QString name = bus.name(n);
        if (name != "No background" && name != "Your brand color" && name != "Blur my background" && name != "Mirror camera"
            && name != "Camera effects"
            && !name.startsWith("Add") && preset.isNull())
            preset = n;
    }
    ASSERT_FALSE(preset.isNull()) << "no background picture in the popover";
    seen->click(preset);
    EXPECT_TRUE(test::waitUntil([&] { return !blurOn(); }, 10s)) << "the Blur switch still reads on after a picture was picked";
    UserDefaults defaults(UserDefaults::standard().filePath());
    defaults.remove("cameraVirtualBackground");
    defaults.remove("cameraBackgroundBlurEnabled");
}

// Drawing during a recording as a screen reader meets it: the panel's drawing button is named for
// what pressing it does now ("Stop drawing"), and the colour swatches are in the accessibility
// tree, each named and the one in use checked, reached through the colour button.
TEST_F(TrayProgram, TheDrawingControlsReadAsWhatTheyDo)
{
    ASSERT_TRUE(test::waitUntil([] { return !shownPanel().isEmpty(); }, 30s));
    int status = -1;
    intent("StartRecording", {"screenOnly", ""}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(waitForStatus("recording"));
    ASSERT_TRUE(test::waitUntil([] { return !shownPanel().isEmpty(); }, 15s));
    test::xdotool({"key", "shift+ctrl+6"});
    ASSERT_TRUE(test::waitUntil([] { return !shownWindowNamed("Drawing hint").isEmpty(); }, 15s)) << "drawing did not start";

    std::optional<Accessible> seen = Accessible::find(app);
    ASSERT_TRUE(seen) << "the program is not on the accessibility bus";
    const atspi::Bus& bus = seen->bus;
    const atspi::Node panel = seen->window("Tavimo");
    const auto showing = [&](const QString& name) {
        return bus.findAll(panel, [&](const atspi::Node& n) { return bus.name(n) == name && bus.isShowing(n); }).value(0);
    };
    EXPECT_TRUE(test::waitUntil([&] { return !showing("Stop drawing").isNull() && showing("Draw on screen").isNull(); }, 10s))
        << "the drawing button is not named for what it does while drawing";

    atspi::Node colour;
    ASSERT_TRUE(test::waitUntil([&] { return !(colour = showing("Color")).isNull(); }, 10s)) << "no colour control";
    ASSERT_TRUE(test::waitUntil([&] {
        if (bus.childCount(colour) == 0)
            bus.doAction(colour, "Press");
        return bus.childCount(colour) > 0;
    }, 10s)) << "the swatches are not reachable";
    const atspi::Node swatches = bus.children(colour).value(0);
    QStringList names, checked;
    ASSERT_TRUE(test::waitUntil([&] {
        names.clear();
        checked.clear();
        // Each swatch a control that can be pressed (a checkable button reads as a check box or a
        // toggle button, by the toolkit's choice).
        for (const atspi::Node& n : bus.findAll(swatches, [&](const atspi::Node& n) { return !bus.actions(n).isEmpty(); })) {
            names << bus.name(n);
            if (bus.states(n).contains(atspi::Bus::stateChecked))
                checked << bus.name(n);
        }
        return names.size() > 1;
    }, 10s)) << "no swatches under the colour control";
    EXPECT_FALSE(names.contains(QString())) << names.join(", ").toStdString();
    EXPECT_EQ(checked.size(), 1) << "checked: " << checked.join(", ").toStdString();
    intent("StopRecording", {}, &status);
    EXPECT_EQ(status, 0);
}
