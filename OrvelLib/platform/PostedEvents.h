#pragma once

class QEvent;

namespace orvel {

// Work posted to the main thread (runOnMain) arrives as an event made on the posting thread. An
// application-wide event filter sees it before its receiver does: such a filter calls this first,
// so that a thread sanitizer takes its reading of the event as ordered after the posting. Nothing
// in other builds.
void takeOverPostedEvent(QEvent* event);

}  // namespace orvel
