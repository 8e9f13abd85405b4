#pragma once

namespace orvel {

// What keeps update work away from the user.
struct UpdateInstallPolicy {
    // One snapshot of the program's activity; busy when any field is true.
    struct Activity {
        bool recordingInProgress = false;
        bool uploadsInProgress = false;
        bool editorOpen = false;
        bool appWindowOpen = false;

        bool isBusy() const { return recordingInProgress || uploadsInProgress || editorOpen || appWindowOpen; }
        bool operator==(const Activity&) const = default;
    };
};

} // namespace orvel
