#pragma once

namespace orvel {

// Connects this process to the session bus on threads of its own, both through Qt's bus library
// and through gio's (which the keyring's client uses), so the main thread finds both connections
// made when it first needs them. Each connect is synchronous where it is first asked for, and
// without a bus address in the environment it starts one with `dbus-launch`, a child process
// waited for. After the application object exists; once per process.
void connectSessionBusesAhead();

} // namespace orvel
