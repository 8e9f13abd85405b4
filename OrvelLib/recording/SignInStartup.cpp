/*
 * Puts the token source and the sign-in check in place before it awaits the session restore, which
 * may suspend it.
 */
#include "recording/SignInStartup.h"

#include "auth/TavimoAuthManager.h"
#include "recording/RecordingManager.h"

namespace orvel {

QCoro::Task<> installSignIn()
{
    TavimoAuthManager::installAsTokenSource();
    RecordingManager::shared().handOff().isAuthenticated = [] { return TavimoAuthManager::shared().isAuthenticated(); };
    co_await TavimoAuthManager::shared().restoreSession();
}

} // namespace orvel
