#pragma once

#include <cstddef>

class QEvent;

namespace orvel {

// Work posted to the main thread (runOnMain) arrives as an event made on the posting thread. An
// application-wide event filter sees it before its receiver does: such a filter calls this first,
// so that a thread sanitizer takes its reading of the event as ordered after the posting. Nothing
// in other builds.
void takeOverPostedEvent(QEvent* event);

// Copies size bytes of a native event (an X event a native event filter is given) into into. The
// toolkit's X reader thread reads and allocates these events and hands them to the main thread
// under its own locks, in a library a thread sanitizer cannot see into and with no mark we could
// add; such a build leaves this one copy unchecked. A plain copy in other builds.
void readNativeEvent(const void* event, void* into, std::size_t size);

}  // namespace orvel
