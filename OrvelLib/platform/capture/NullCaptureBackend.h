#pragma once

#include "platform/capture/CaptureBackend.h"

namespace orvel {

// The backend of a session that offers no screen capture: no content, no screenshots, and every
// stream request refused as not available.
class NullCaptureBackend final : public CaptureBackend {
public:
    Kind kind() const override { return Kind::none; }
    std::optional<ShareableContent> shareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                                     ShareableContent::Error* error) override;
    std::vector<ShareableDisplay> displays() override { return {}; }
    uint32_t mainDisplayID() override { return 0; }
    QImage captureImage(const ContentFilter& filter, int width, int height, ShareableContent::Error* error) override;
    std::unique_ptr<ScreenStream> makeStream(const ContentFilter& filter, const ScreenCaptureConfiguration& configuration,
                                             Error* error) override;
};

}  // namespace orvel
