/*
 * Keeps the process-wide provider of the camera capture object behind a mutex.
 */
#include "core/CameraEffectSettingsTarget.h"

namespace orvel {

namespace {
std::mutex providerMutex;
CameraEffectSettingsTarget::Provider& provider()
{
    static CameraEffectSettingsTarget::Provider p;
    return p;
}
} // namespace

void CameraEffectSettingsTarget::setSharedProvider(Provider p)
{
    std::lock_guard lock(providerMutex);
    provider() = std::move(p);
}

CameraEffectSettingsTarget* CameraEffectSettingsTarget::shared()
{
    // Copied under the lock but called after its release, so a provider may call
    // setSharedProvider() without deadlocking.
    Provider p;
    {
        std::lock_guard lock(providerMutex);
        p = provider();
    }
    return p ? p() : nullptr;
}

} // namespace orvel
