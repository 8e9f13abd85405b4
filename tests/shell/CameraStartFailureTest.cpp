// A recording with a camera the program lists but cannot open: the recording goes on without it,
// and the camera bubble's window says so ("Camera unavailable" under the camera-off sign) for the
// rest of the recording instead of waiting for a picture with a spinner.

#include "TestSupport.h"
#include "TrayProgram.h"

#include "platform/UserDefaults.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test::tray;
using namespace std::chrono_literals;

namespace {

// The bubble's window, when it is on screen.
QString shownBubble()
{
    for (const ShownWindow& w : shownWindows())
        if (w.name == "Tavimo Camera")
            return w.id;
    return {};
}

// Light pixels (the text's) in the band of rows from `from` to `to` pixels below the picture's
// centre: below the camera-off sign, where the text goes, and beyond the spinner's reach.
int lightPixelsBelowCentre(const QImage& picture, int from, int to)
{
    int light = 0;
    const int cy = picture.height() / 2;
    for (int y = cy + from; y <= cy + to && y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qGray(picture.pixel(x, y)) > 90)
                ++light;
    return light;
}

class CameraThatFailsToStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(tavimo()).isExecutable())
            GTEST_SKIP() << "Tavimo not built";
        UserDefaults defaults(UserDefaults::standard().filePath());
        defaults.setBool("cameraOverlayEnabled", true);
        defaults.setBool("overlayVisible", true);
        defaults.setBool("showTrimAfterRecording", false);
        markFirstRunDone();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        // Listed as a camera; opening it fails every time.
        env.insert("ORVEL_SYNTHETIC_CAMERA", "movie=/nonexistent/camera.mp4,realtime");
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The panel stays closed, so no preview tried the camera before the recording does.
        app.start(tavimo(), {"--launched-at-login"});
        ASSERT_TRUE(app.waitForStarted());
        ASSERT_TRUE(test::waitUntil([] { return intent("GetRecordingStatus").startsWith("('idle'"); }, 30s));
    }
    void TearDown() override
    {
        quitProgram(app);
        UserDefaults defaults(UserDefaults::standard().filePath());
        defaults.remove("showTrimAfterRecording");
    }
    QProcess app;
};

} // namespace

TEST_F(CameraThatFailsToStart, TheBubbleSaysTheCameraIsUnavailableForTheWholeRecording)
{
    int status = -1;
    intent("StartRecording", {"screenAndCamera", ""}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(test::waitUntil([] { return intent("GetRecordingStatus").startsWith("('recording'"); }, 60s));
    QString bubble;
    ASSERT_TRUE(test::waitUntil([&] { return !(bubble = shownBubble()).isEmpty(); }, 30s)) << "no bubble window";

    // Three starts and their waits (0.6 s) and the window's next paint: then the picture stands
    // still (a spinner turns) and has text beneath the sign.
    const auto saysUnavailable = [&] {
        const QImage first = onScreen(bubble);
        test::processEvents(300ms);
        const QImage second = onScreen(bubble);
        return !first.isNull() && first == second && lightPixelsBelowCentre(first, 17, 30) > 20;
    };
    EXPECT_TRUE(test::waitUntil(saysUnavailable, 20s)) << "the bubble kept waiting for a picture";
    const QImage shown = onScreen(bubble);
    ASSERT_FALSE(shown.isNull());
    // The sign above the centre, lit as the text is.
    EXPECT_GT(lightPixelsBelowCentre(shown, -24, -4), 20);
    // And so it stays while the recording runs.
    test::processEvents(2s);
    EXPECT_EQ(intent("GetRecordingStatus").left(12), QStringLiteral("('recording'"));
    EXPECT_EQ(onScreen(bubble), shown) << "the bubble's picture changed during the recording";

    intent("StopRecording", {}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(test::waitUntil([] { return intent("GetRecordingStatus").startsWith("('idle'"); }, 60s));
}
