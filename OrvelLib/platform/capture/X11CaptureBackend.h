#pragma once

#include "platform/capture/CaptureBackend.h"

namespace orvel {

// Capture from the X server of $DISPLAY: RandR outputs and EWMH windows for the content,
// MIT-SHM frames through ScreenCaptureStream.
class X11CaptureBackend final : public CaptureBackend {
public:
    Kind kind() const override { return Kind::x11; }
    std::optional<ShareableContent> shareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                                     ShareableContent::Error* error) override;
    std::vector<ShareableDisplay> displays() override;
    uint32_t mainDisplayID() override;
    QImage captureImage(const ContentFilter& filter, int width, int height, ShareableContent::Error* error) override;
    std::unique_ptr<ScreenStream> makeStream(const ContentFilter& filter, const ScreenCaptureConfiguration& configuration,
                                             Error* error) override;
};

}  // namespace orvel
