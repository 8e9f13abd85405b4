#pragma once

namespace orvel {

// The toolkit's own connection to the X server, without its client types (kept apart from
// X11Connection.h so the areas above the platform need none).

// Notes it as one of this process's connections: every window it makes (panel, menus, tooltips,
// notices) is then the process's own to a screen grab even on a server that does not name its
// clients' processes. Main thread, once the application object exists; nothing without X11.
void noteToolkitX11Connection();
// Sends what the toolkit queued and waits until the server has done it. Main thread.
void syncToolkitX11Connection();

}  // namespace orvel
