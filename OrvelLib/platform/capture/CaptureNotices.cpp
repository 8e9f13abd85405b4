/*
 * Passes each notice to one process-wide handler, kept with its mutex in statics built on first
 * use.
 */
#include "platform/capture/CaptureNotices.h"

#include <mutex>

namespace orvel {

namespace {

std::mutex& handlerMutex()
{
    static std::mutex m;
    return m;
}

std::function<void(const QString&)>& handler()
{
    static std::function<void(const QString&)> h;
    return h;
}

} // namespace

void CaptureNotices::setHandler(std::function<void(const QString&)> h)
{
    std::lock_guard lock(handlerMutex());
    handler() = std::move(h);
}

void CaptureNotices::tell(const QString& text)
{
    // Copied under the lock but called after its release, so the handler may itself call
    // setHandler or tell without deadlocking.
    std::function<void(const QString&)> h;
    {
        std::lock_guard lock(handlerMutex());
        h = handler();
    }
    if (h)
        h(text);
}

} // namespace orvel
