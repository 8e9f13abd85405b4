/*
 * Picks the restore plan by the first check that matches, so an upload in flight refuses even when
 * no raw file exists.
 */
#include "export/RawRestorePlan.h"

namespace orvel {

RawRestorePlan RawRestorePlan::decide(bool taskInFlight, bool rawExists, const std::optional<QString>& remoteHashedId)
{
    if (taskInFlight)
        return {Kind::refuseTaskInFlight, {}};
    if (!rawExists)
        return {Kind::noRaw, {}};
    if (!remoteHashedId || remoteHashedId->isEmpty())
        return {Kind::localOnly, {}};
    return {Kind::replaceRemote, *remoteHashedId};
}

} // namespace orvel
