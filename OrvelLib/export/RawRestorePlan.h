#pragma once

#include <QString>

#include <optional>

namespace orvel {

// How a recording's composite is brought back from its kept unedited file: refused while an
// upload of it is under way, nothing to do without the unedited file, on this machine only, or
// also on its hosted media.
struct RawRestorePlan {
    enum class Kind { refuseTaskInFlight, noRaw, localOnly, replaceRemote };

    Kind kind = Kind::noRaw;
    QString hashedId;  // with replaceRemote

    bool operator==(const RawRestorePlan&) const = default;

    // taskInFlight: an upload of the recording is pending, preparing, uploading or ready to share
    // (a failed or completed one, or none, is not). An empty hashed identifier names no media.
    static RawRestorePlan decide(bool taskInFlight, bool rawExists, const std::optional<QString>& remoteHashedId);
};

} // namespace orvel
