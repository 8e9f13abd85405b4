#pragma once

#include "core/CameraBackgroundSelection.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace orvel {

// What the settings store needs of the camera capture object: the four background-effect values
// the camera frame path reads on its own queues, and the lock that guards them. The store takes
// blurStateLock() around each setter call; the setters run with it held and must not take it.
// The frame path takes the same lock while it reads the four values.
class CameraEffectSettingsTarget {
public:
    virtual ~CameraEffectSettingsTarget() = default;

    virtual std::mutex& blurStateLock() = 0;

    // Each stores the value; observers are told only when it differs (NaN always differs).
    virtual void setBackgroundBlurEnabled(bool enabled) = 0;
    virtual void setBackgroundBlurSigma(double sigma) = 0;
    virtual void setVirtualBackground(const CameraBackgroundSelection& selection) = 0;
    virtual void setBrandColorHex(std::optional<uint32_t> rgb) = 0;

    // The shared camera capture object, created on first use by the provider the camera subsystem
    // installs; null while none is installed (the store then pushes nothing).
    using Provider = std::function<CameraEffectSettingsTarget*()>;
    static void setSharedProvider(Provider provider);
    static CameraEffectSettingsTarget* shared();
};

} // namespace orvel
