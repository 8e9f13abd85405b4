/*
 * Hands every caller the same session object, built on first use.
 */
#include "overlays/RecordingHUDSession.h"

namespace orvel {

RecordingHUDSession& RecordingHUDSession::shared()
{
    static RecordingHUDSession session;
    return session;
}

} // namespace orvel
