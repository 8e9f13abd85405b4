#pragma once

#include <qcoro/qcorotask.h>

namespace orvel {

// Connects the signed-in session to the program at start-up, once, on the main thread: the
// hosting-service client takes its bearer tokens from the session, the recording session asks it
// whether someone is signed in (auto-upload), and the stored tokens are restored from the keyring.
// The returned task ends when the restore has; start-up need not wait for it.
QCoro::Task<> installSignIn();

} // namespace orvel
