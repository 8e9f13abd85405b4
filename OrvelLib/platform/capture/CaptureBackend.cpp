/*
 * Maps a capture error to its English message; a value outside the enumeration yields a null
 * string.
 */
#include "platform/capture/CaptureBackend.h"

namespace orvel {

QString CaptureBackend::errorText(Error error)
{
    switch (error) {
    case Error::notAvailable:
        return QStringLiteral("Screen capture is not available in this desktop session.");
    }
    return {};
}

}  // namespace orvel
