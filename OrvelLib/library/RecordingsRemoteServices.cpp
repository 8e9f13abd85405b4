/*
 * Hands out one process-wide set of calls, allocated on first use and never destroyed, even at
 * exit.
 */
#include "library/RecordingsRemoteServices.h"

namespace orvel {

RecordingsRemoteServices& RecordingsRemoteServices::shared()
{
    static auto* services = new RecordingsRemoteServices;
    return *services;
}

RecordingsRemoteServices::RecordingsRemoteServices(QObject* parent)
    : QObject(parent)
{
}

} // namespace orvel
