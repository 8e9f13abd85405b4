#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMap>
#include <QSet>
#include <QPixmap>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvel;

namespace {

int opaquePixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 128;
    return count;
}

// The groups of a desktop entry and their keys (no locales, no escapes: the entry has none).
QMap<QString, QMap<QString, QString>> desktopEntryGroups(const QString& path)
{
    QMap<QString, QMap<QString, QString>> groups;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return groups;
    QString group;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')))
            group = line.mid(1, line.size() - 2);
        else if (const qsizetype eq = line.indexOf(QLatin1Char('=')); eq > 0 && !line.startsWith(QLatin1Char('#')))
            groups[group][line.left(eq)] = line.mid(eq + 1);
    }
    return groups;
}

} // namespace

// What the install step lays down is what a desktop needs to list the program: a valid entry whose
// icon name resolves to our own scalable icon in the hicolor theme, drawable at tray and menu sizes.
TEST(DesktopEntry, TheInstalledEntryNamesTheInstalledIcon)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    int status = -1;
    const QByteArray out = test::runProgram(QStringLiteral("cmake"),
                                            {QStringLiteral("--install"), qEnvironmentVariable("ORVEL_BINARY_DIR"),
                                             QStringLiteral("--prefix"), prefix.path()},
                                            &status, 120000);
    ASSERT_EQ(status, 0) << out.toStdString();

    const QString entry = prefix.path() + QStringLiteral("/share/applications/com.tavimo.orvel.desktop");
    ASSERT_TRUE(QFile::exists(entry));
    const QByteArray validation = test::runProgram(QStringLiteral("desktop-file-validate"), {entry}, &status);
    EXPECT_EQ(status, 0) << validation.toStdString();

    QSettings desktop(entry, QSettings::IniFormat);
    const QString iconName = desktop.value(QStringLiteral("Desktop Entry/Icon")).toString();
    ASSERT_FALSE(iconName.isEmpty());
    const QString icon = prefix.path() + QStringLiteral("/share/icons/hicolor/scalable/apps/") + iconName + QStringLiteral(".svg");
    ASSERT_TRUE(QFile::exists(icon)) << icon.toStdString();

    for (const int size : {22, 48, 256}) {
        const QImage drawn = QIcon(icon).pixmap(size, size).toImage();
        ASSERT_EQ(drawn.size(), QSize(size, size));
        // Most of the square is the icon's tile, not transparency.
        EXPECT_GT(opaquePixels(drawn), size * size / 2) << size;
    }

    // The launcher's menu: the tray menu's commands without Quit, then
    // the recording actions, each of these with an icon that was installed too.
    const QMap<QString, QMap<QString, QString>> groups = desktopEntryGroups(entry);
    const QStringList actions = groups.value(QStringLiteral("Desktop Entry"))
                                    .value(QStringLiteral("Actions")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    EXPECT_EQ(actions, (QStringList{"Settings", "MyRecordings", "ExportDiagnostics", "StartRecording", "StopRecording",
                                    "PauseResumeRecording", "RecordingStatus"}));
    const QStringList names{QStringLiteral("Settings\u2026"), "My Recordings", QStringLiteral("Export Diagnostics\u2026"),
                            "Start Recording", "Stop Recording", "Pause or Resume Recording", "Recording Status"};
    const QStringList commands{"--settings", "--recordings", "--export-diagnostics", "--start-recording",
                               "--stop-recording", "--pause-resume-recording", "--recording-status"};
    QSet<QString> iconNames;
    for (qsizetype i = 0; i < actions.size() && i < names.size(); ++i) {
        const QMap<QString, QString> action = groups.value(QStringLiteral("Desktop Action ") + actions[i]);
        EXPECT_EQ(action.value(QStringLiteral("Name")), names[i]);
        EXPECT_EQ(action.value(QStringLiteral("Exec")), QStringLiteral("Tavimo ") + commands[i]);
        if (i < 3) {
            EXPECT_FALSE(action.contains(QStringLiteral("Icon"))) << "the menu's commands have no pictures";
            continue;
        }
        const QString name = action.value(QStringLiteral("Icon"));
        ASSERT_FALSE(name.isEmpty()) << actions[i].toStdString();
        iconNames.insert(name);
        const QString file = prefix.path() + QStringLiteral("/share/icons/hicolor/scalable/apps/") + name + QStringLiteral(".svg");
        ASSERT_TRUE(QFile::exists(file)) << file.toStdString();
        EXPECT_GT(opaquePixels(QIcon(file).pixmap(22, 22).toImage()), 22 * 22 / 2) << name.toStdString();
    }
    EXPECT_EQ(iconNames.size(), 4);  // one picture per recording action
}

// The launcher's search finds the recording actions by their phrases: each is the fixed words
// around the program's own Name, in the order start, stop, pause or resume, status.
TEST(DesktopEntry, KeywordsHoldTheRecordingPhrasesAroundTheProgramsName)
{
    const QString entry = qEnvironmentVariable("ORVEL_BINARY_DIR") + QStringLiteral("/bin/com.tavimo.orvel.desktop");
    const QMap<QString, QString> main = desktopEntryGroups(entry).value(QStringLiteral("Desktop Entry"));
    const QString name = main.value(QStringLiteral("Name"));
    ASSERT_FALSE(name.isEmpty());
    const std::pair<const char*, const char*> phrases[] = {
        {"Start a ", " recording"}, {"Start recording with ", ""}, {"Record my screen with ", ""},
        {"Stop the ", " recording"}, {"Stop recording with ", ""},
        {"Pause the ", " recording"}, {"Resume the ", " recording"},
        {"Is ", " recording"}, {"Get the ", " recording status"},
    };
    QStringList expected;
    for (const auto& [before, after] : phrases)
        expected << QString::fromUtf8(before) + name + QString::fromUtf8(after);
    QStringList keywords = main.value(QStringLiteral("Keywords")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    keywords.removeIf([&](const QString& k) { return !k.contains(name); });
    EXPECT_EQ(keywords, expected);
}

// The recording switches are shown, in the program's help, by their intents' titles and
// descriptions, and their values by the names the pickers give them.
TEST(DesktopEntry, HelpShowsTheRecordingIntentsByTitleAndDescription)
{
    int status = -1;
    const QString help = QString::fromUtf8(test::runProgram(
        qEnvironmentVariable("ORVEL_BINARY_DIR") + QStringLiteral("/bin/Tavimo"), {QStringLiteral("--help")}, &status))
                             .simplified();
    EXPECT_EQ(status, 0) << help.toStdString();
    for (const char* text : {
             "--start-recording Start Recording: Starts a new recording. Optionally choose what to record; otherwise "
             "the current screen and camera toggles are used.",
             "--mode <mode> Mode (a Recording Mode), with --start-recording: screenAndCamera (Screen and Camera), "
             "screenOnly (Screen Only), cameraOnly (Camera Only) or audioOnly (Audio Only).",
             "--aspect-ratio <ratio> Aspect Ratio, with --start-recording: wide16x9 (16:9), tall9x16 (9:16) or "
             "square1x1 (1:1).",
             "--stop-recording Stop Recording: Stops the current recording. If a start countdown is underway, cancels "
             "it instead.",
             "--pause-resume-recording Pause or Resume Recording: Pauses the current recording, or resumes it if "
             "paused.",
             "--recording-status Get Recording Status: Returns the current recording state: idle, starting, "
             "recording, paused, or stopping. Prints its Recording Status, one of idle (Idle), starting (Starting), "
             "recording (Recording), paused (Paused) or stopping (Stopping), and the answer.",
         })
        EXPECT_TRUE(help.contains(QString::fromUtf8(text))) << text << "\n" << help.toStdString();
}
