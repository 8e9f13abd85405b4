// Shared main of every test executable: a private home for the program's files, a Qt
// application for the main-thread event loop, then GoogleTest.

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // Point every per-user folder into a scratch folder before anything reads them, so tests
    // never touch the real user's settings, logs or recordings.
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/orvel-test-XXXXXX"));
    const QByteArray root = scratch.path().toLocal8Bit();
    auto setDir = [&](const char* name, const char* sub) {
        const QByteArray path = root + "/" + sub;
        QDir().mkpath(QString::fromLocal8Bit(path));
        setenv(name, path.constData(), 1);
    };
    setenv("ORVEL_TEST_SCRATCH", root.constData(), 1);
    setDir("XDG_CONFIG_HOME", "config");
    setDir("XDG_DATA_HOME", "data");
    setDir("XDG_CACHE_HOME", "cache");
    setDir("XDG_VIDEOS_DIR", "videos");
    setDir("HOME", "home");
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
