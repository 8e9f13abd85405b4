#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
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
}
