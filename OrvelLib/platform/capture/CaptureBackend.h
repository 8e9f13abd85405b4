#pragma once

#include "platform/capture/ContentFilter.h"
#include "platform/capture/ScreenStream.h"
#include "platform/capture/ShareableContent.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvel {

// What one desktop session's screen capture offers: the content that can be shared, screenshots
// of it, and streams of a display, window or area. The X server is the one real backend today;
// a session without one gets the null backend, which offers nothing and says why.
class CaptureBackend {
public:
    enum class Kind { x11, none };
    // Why a stream could not be made.
    enum class Error { notAvailable };
    static QString errorText(Error error);

    virtual ~CaptureBackend() = default;

    virtual Kind kind() const = 0;
    bool isAvailable() const { return kind() != Kind::none; }

    // Windows front to back; desktop windows and windows not on screen can be left out.
    virtual std::optional<ShareableContent> shareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                                             ShareableContent::Error* error = nullptr) = 0;
    // The displays alone, primary first.
    virtual std::vector<ShareableDisplay> displays() = 0;
    // The primary display, else the first one; 0 without a display.
    virtual uint32_t mainDisplayID() = 0;
    // A screenshot of what the filter captures, scaled to width x height; null on failure.
    virtual QImage captureImage(const ContentFilter& filter, int width, int height,
                                ShareableContent::Error* error = nullptr) = 0;
    // A stream of the filter's content, not yet started; none (and the reason) when this session
    // cannot capture.
    virtual std::unique_ptr<ScreenStream> makeStream(const ContentFilter& filter,
                                                     const ScreenCaptureConfiguration& configuration,
                                                     Error* error = nullptr) = 0;
};

}  // namespace orvel
