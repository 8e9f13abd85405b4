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
