#pragma once

#include "edit/EditIntent.h"
#include "edit/EditOp.h"

#include <functional>
#include <vector>

namespace orvel {

// The edit operations as one pure function, and the comparison of two clip lists by how they
// play. No operation fails: one that cannot apply returns the intent unchanged, and none makes
// or trims a clip shorter than minimumClipLength.
namespace EditIntentOps {

inline constexpr double minimumClipLength = 0.5;

using IDSource = std::function<QUuid()>;

// Applies op to intent. newID is drawn only when a clip is created (random UUIDs by default).
EditIntent apply(const EditOp& op, const EditIntent& intent, const IDSource& newID = {});

// One uninterrupted stretch of playback with one treatment.
struct ClipRun {
    double sourceStart = 0;
    double sourceEnd = 0;
    bool muted = false;
    double volume = 1;
    bool operator==(const ClipRun&) const = default;
};

// Folds touching clips (in list order) with equal mute and volume into runs.
std::vector<ClipRun> mergeRuns(const std::vector<EditIntent::Clip>& clips);

// Whether two clip lists sound and look the same, ids aside.
bool playsSame(const std::vector<EditIntent::Clip>& a, const std::vector<EditIntent::Clip>& b);

} // namespace EditIntentOps

} // namespace orvel
