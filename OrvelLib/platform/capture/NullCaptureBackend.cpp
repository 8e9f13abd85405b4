/*
 * Each call here fails at once with the empty value of its return type, and writes the reason
 * through the error pointer only when the caller passed one.
 */
#include "platform/capture/NullCaptureBackend.h"

namespace orvel {

std::optional<ShareableContent> NullCaptureBackend::shareableContent(bool, bool, ShareableContent::Error* error)
{
    if (error)
        *error = ShareableContent::Error::noDisplay;
    return std::nullopt;
}

QImage NullCaptureBackend::captureImage(const ContentFilter&, int, int, ShareableContent::Error* error)
{
    if (error)
        *error = ShareableContent::Error::noDisplay;
    // A default-constructed QImage is null, so isNull() tells this from a real picture.
    return {};
}

std::unique_ptr<ScreenStream> NullCaptureBackend::makeStream(const ContentFilter&, const ScreenCaptureConfiguration&,
                                                             Error* error)
{
    if (error)
        *error = Error::notAvailable;
    return nullptr;
}

}  // namespace orvel
