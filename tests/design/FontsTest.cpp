// The program's own faces: registered once for this process, from the resource folder, and
// preloaded off the main thread before the first window needs them.

#include "shell/FontPreloader.h"
#include "shell/FontRegistrar.h"

#include <QFileInfo>
#include <QFontDatabase>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace orvel;
using namespace std::chrono_literals;

TEST(Fonts, TheProgramsFacesRegisterOnceAndPreload)
{
    FontRegistrar::registerIfNeeded();
    const QStringList files = FontRegistrar::registeredFiles();
    ASSERT_FALSE(files.isEmpty()) << "no face in the resource folder";
    // .ttf files before .otf files, each kind by name, all from one folder.
    QStringList ttf, otf;
    for (const QString& file : files)
        (file.endsWith(QLatin1String(".ttf")) ? ttf : otf) << file;
    QStringList sortedTtf = ttf, sortedOtf = otf;
    sortedTtf.sort();
    sortedOtf.sort();
    EXPECT_EQ(files, sortedTtf + sortedOtf);
    for (const QString& file : files)
        EXPECT_EQ(QFileInfo(file).absolutePath(), QFileInfo(files.front()).absolutePath()) << file.toStdString();

    // A second call registers nothing again.
    const int families = int(QFontDatabase::families().size());
    FontRegistrar::registerIfNeeded();
    EXPECT_EQ(FontRegistrar::registeredFiles(), files);
    EXPECT_EQ(int(QFontDatabase::families().size()), families);
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Inter Display")));
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Inter")));

    // Once the preload is over, a wait returns at once, even one given no time at all.
    FontPreloader::start();
    FontPreloader::waitForFinished();
    EXPECT_TRUE(FontPreloader::isFinished());
    bool returned = false;
    auto wait = [&]() -> QCoro::Task<> {
        co_await FontPreloader::waitUntilReady(0ms);
        returned = true;
    };
    auto task = wait();
    EXPECT_TRUE(returned) << "the wait went through the event loop although the faces were ready";
    QCoro::waitFor(std::move(task));
}
