#pragma once

#include "export/TranscriptSidecar.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace orvel {

// Whether a recording's transcript goes to its hosted media now, and under which fingerprint.
struct TranscriptDeliveryPlan {
    enum class SkipReason { noSidecar = 0, noRemoteMedia = 1, alreadyDelivered = 2 };

    std::optional<std::string> deliverFingerprint;  // set: deliver under this fingerprint
    SkipReason skipReason = SkipReason::noSidecar;

    bool delivers() const { return deliverFingerprint.has_value(); }
    bool operator==(const TranscriptDeliveryPlan&) const = default;

    // "<hashedId>|full", or "<hashedId>|<start ms>-<end ms>" for a trimmed recording: one
    // combination of hosted media and trim.
    static std::string fingerprint(const std::string& hashedId, std::optional<std::pair<int64_t, int64_t>> trimMs);

    static TranscriptDeliveryPlan decide(const std::optional<TranscriptSidecar>& sidecar,
                                         const std::optional<std::string>& hashedId,
                                         std::optional<std::pair<int64_t, int64_t>> trimMs);
};

} // namespace orvel
