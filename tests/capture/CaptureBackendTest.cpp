/*
 * Checks which capture backend is chosen for a display name and what a backend then offers. The
 * loader must give an X11 backend where a server answers and otherwise one of kind none, not a
 * null pointer. The shared backend is asked for displays, content and a stream; the null backend
 * must refuse the same requests and name the error. The loader tests need a running X server named
 * by DISPLAY.
 */
#include "platform/capture/CaptureBackendLoader.h"
#include "platform/capture/NullCaptureBackend.h"

#include <gtest/gtest.h>

using namespace orvel;

namespace {

ContentFilter displayFilter(const ShareableDisplay& display)
{
    ContentFilter filter;
    filter.style = ContentFilter::Style::display;
    filter.displayID = display.displayID;
    filter.contentRect = display.frame;
    return filter;
}

}  // namespace

TEST(CaptureBackendLoader, PicksTheXServerOnlyWhenOneAnswersAtTheDisplay)
{
    const QByteArray display = qgetenv("DISPLAY");
    ASSERT_FALSE(display.isEmpty()) << "runs under the test X server";
    const struct {
        QByteArray name;
        CaptureBackend::Kind expected;
    } cases[] = {
        {display, CaptureBackend::Kind::x11},
        {"", CaptureBackend::Kind::none},                 // no display set
        {":65534", CaptureBackend::Kind::none},           // no server listens there
        {"not a display", CaptureBackend::Kind::none},    // not a display name
    };
    for (const auto& c : cases) {
        // Each name gets a backend of its own, apart from the shared one checked after the loop.
        const std::unique_ptr<CaptureBackend> backend = CaptureBackendLoader::load(c.name);
        ASSERT_TRUE(backend);
        EXPECT_EQ(backend->kind(), c.expected) << c.name.constData();
    }
    EXPECT_EQ(CaptureBackendLoader::shared().kind(), CaptureBackend::Kind::x11);
}

TEST(CaptureBackendLoader, TheXBackendOffersTheDisplaysAndMakesStreams)
{
    CaptureBackend& backend = CaptureBackendLoader::shared();
    const std::vector<ShareableDisplay> displays = backend.displays();
    ASSERT_FALSE(displays.empty());
    EXPECT_EQ(backend.mainDisplayID(), displays.front().displayID);
    ASSERT_TRUE(backend.shareableContent(true, true));

    CaptureBackend::Error error{};
    const std::unique_ptr<ScreenStream> stream =
        backend.makeStream(displayFilter(displays.front()), ScreenCaptureConfiguration{}, &error);
    ASSERT_TRUE(stream);
    // Making a stream does not start it.
    EXPECT_FALSE(stream->isRunning());
}

TEST(NullCaptureBackend, OffersNothingAndRefusesStreamsAsNotAvailable)
{
    NullCaptureBackend backend;
    EXPECT_FALSE(backend.isAvailable());
    EXPECT_TRUE(backend.displays().empty());
    EXPECT_EQ(backend.mainDisplayID(), 0u);

    // Starts as a different error from the expected one, so the check fails if the call leaves it
    // untouched.
    ShareableContent::Error contentError = ShareableContent::Error::queryFailed;
    EXPECT_FALSE(backend.shareableContent(true, true, &contentError));
    EXPECT_EQ(contentError, ShareableContent::Error::noDisplay);

    // Reset because the previous call left noDisplay here, which would let the next check pass by
    // itself.
    contentError = ShareableContent::Error::queryFailed;
    EXPECT_TRUE(backend.captureImage(displayFilter({}), 64, 64, &contentError).isNull());
    EXPECT_EQ(contentError, ShareableContent::Error::noDisplay);

    CaptureBackend::Error error{};
    EXPECT_FALSE(backend.makeStream(displayFilter({}), ScreenCaptureConfiguration{}, &error));
    EXPECT_EQ(error, CaptureBackend::Error::notAvailable);
    EXPECT_FALSE(CaptureBackend::errorText(error).isEmpty());
}
