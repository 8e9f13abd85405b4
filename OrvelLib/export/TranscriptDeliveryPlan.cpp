/*
 * Decides whether a transcript is sent by building a fingerprint from the media id and trim and
 * comparing it with the one stored in the sidecar, so a new trim or id means another delivery.
 */
#include "export/TranscriptDeliveryPlan.h"

namespace orvel {

std::string TranscriptDeliveryPlan::fingerprint(const std::string& hashedId,
                                                std::optional<std::pair<int64_t, int64_t>> trimMs)
{
    if (!trimMs)
        return hashedId + "|full";
    return hashedId + "|" + std::to_string(trimMs->first) + "-" + std::to_string(trimMs->second);
}

TranscriptDeliveryPlan TranscriptDeliveryPlan::decide(const std::optional<TranscriptSidecar>& sidecar,
                                                      const std::optional<std::string>& hashedId,
                                                      std::optional<std::pair<int64_t, int64_t>> trimMs)
{
    if (!sidecar)
        return {std::nullopt, SkipReason::noSidecar};
    if (!hashedId)
        return {std::nullopt, SkipReason::noRemoteMedia};
    std::string print = fingerprint(*hashedId, trimMs);
    if (sidecar->deliveredFingerprint == print)
        return {std::nullopt, SkipReason::alreadyDelivered};
    // The skip reason is a filler here: delivers() looks at the fingerprint alone.
    return {std::move(print), SkipReason::noSidecar};
}

} // namespace orvel
