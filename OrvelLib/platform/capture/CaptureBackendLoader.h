#pragma once

#include "platform/capture/CaptureBackend.h"

#include <QByteArray>

#include <memory>

namespace orvel {

// Picks the capture backend for the desktop session: the X server when one answers at the
// session's display, else the null backend.
class CaptureBackendLoader {
public:
    // The session's backend, chosen once for $DISPLAY on first use.
    static CaptureBackend& shared();

    // The backend for an X display name (empty: none set).
    static std::unique_ptr<CaptureBackend> load(const QByteArray& displayName);
};

}  // namespace orvel
