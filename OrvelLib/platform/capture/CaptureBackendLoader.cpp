#include "platform/capture/CaptureBackendLoader.h"

#include "platform/capture/NullCaptureBackend.h"
#include "platform/capture/X11CaptureBackend.h"
#include "platform/x11/X11Connection.h"

#include <QtGlobal>

namespace orvel {

CaptureBackend& CaptureBackendLoader::shared()
{
    static const std::unique_ptr<CaptureBackend> backend = load(qgetenv("DISPLAY"));
    return *backend;
}

std::unique_ptr<CaptureBackend> CaptureBackendLoader::load(const QByteArray& displayName)
{
    // An empty name would make xcb fall back to its own default; unset means no X session.
    if (!displayName.isEmpty() && X11Connection::open(displayName.constData()))
        return std::make_unique<X11CaptureBackend>();
    return std::make_unique<NullCaptureBackend>();
}

}  // namespace orvel
