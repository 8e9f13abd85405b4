/*
 * Forwards content queries and still images to ShareableContent's static functions and builds a
 * ScreenCaptureStream for live capture, adding no state of its own to the base class.
 */
#include "platform/capture/X11CaptureBackend.h"

#include "platform/capture/ScreenCaptureStream.h"

namespace orvel {

// Both filter flags and the error pointer pass through unchanged, so an empty result and its
// reason come straight from ShareableContent.
std::optional<ShareableContent> X11CaptureBackend::shareableContent(bool excludeDesktopWindows,
                                                                    bool onScreenWindowsOnly,
                                                                    ShareableContent::Error* error)
{
    return ShareableContent::current(excludeDesktopWindows, onScreenWindowsOnly, error);
}

// Nothing is held between this call and mainDisplayID(), so an ID fetched later may be missing
// from an earlier list.
std::vector<ShareableDisplay> X11CaptureBackend::displays() { return ShareableContent::displays(); }

uint32_t X11CaptureBackend::mainDisplayID() { return ShareableContent::mainDisplayID(); }

QImage X11CaptureBackend::captureImage(const ContentFilter& filter, int width, int height,
                                       ShareableContent::Error* error)
{
    return ShareableContent::captureImage(filter, width, height, error);
}

// The error argument is never written, so callers must not read a result from it; the returned
// pointer is never null.
std::unique_ptr<ScreenStream> X11CaptureBackend::makeStream(const ContentFilter& filter,
                                                           const ScreenCaptureConfiguration& configuration,
                                                           Error*)
{
    // Making the stream cannot fail here: a display that went away shows at start.
    return std::make_unique<ScreenCaptureStream>(filter, configuration);
}

}  // namespace orvel
