/*
 * Holds one process-wide identity behind a mutex and hands it out by value; a read while the
 * bundle identifier is still empty ends the program through qFatal.
 */
#include "platform/AppIdentity.h"

#include <QtGlobal>

#include <mutex>

namespace orvel {

namespace {

std::mutex identityMutex;

AppIdentity& installed()
{
    static AppIdentity identity;
    return identity;
}

} // namespace

void AppIdentity::install(AppIdentity identity)
{
    std::lock_guard lock(identityMutex);
    installed() = std::move(identity);
}

AppIdentity AppIdentity::current()
{
    std::lock_guard lock(identityMutex);
    if (installed().bundleIdentifier.isEmpty())
        qFatal("AppIdentity read before it was installed");
    return installed();
}

} // namespace orvel
