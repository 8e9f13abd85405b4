/*
 * Picks the channel by marker, trailing dot included: "2.0.0-beta.3" gives beta, but "2.0.0-beta"
 * gives stable.
 */
#include "core/UpdateChannel.h"

namespace orvel {

UpdateChannel defaultChannel(const QString& version)
{
    if (version.contains(QLatin1String("-dev."), Qt::CaseSensitive))
        return UpdateChannel::dev;
    if (version.contains(QLatin1String("-beta."), Qt::CaseSensitive))
        return UpdateChannel::beta;
    return UpdateChannel::stable;
}

} // namespace orvel
