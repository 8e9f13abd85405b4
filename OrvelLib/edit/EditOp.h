#pragma once

#include <QUuid>

#include <set>
#include <variant>
#include <vector>

namespace orvel {

// The clip commands of the editor, applied by EditIntentOps::apply.
namespace editop {

struct TrimClipStart {
    QUuid clipID;
    double newSourceStart = 0;
    bool operator==(const TrimClipStart&) const = default;
};
struct TrimClipEnd {
    QUuid clipID;
    double newSourceEnd = 0;
    bool operator==(const TrimClipEnd&) const = default;
};
struct SplitAtSource {
    double sourceTime = 0;
    bool operator==(const SplitAtSource&) const = default;
};
struct DeleteRange {
    double sourceStart = 0;
    double sourceEnd = 0;
    bool operator==(const DeleteRange&) const = default;
};
struct DeleteClips {
    std::set<QUuid> ids;
    bool operator==(const DeleteClips&) const = default;
};
struct ReorderClips {
    std::vector<QUuid> order;
    bool operator==(const ReorderClips&) const = default;
};
struct ToggleClipMute {
    QUuid clipID;
    bool operator==(const ToggleClipMute&) const = default;
};
struct SetClipVolume {
    QUuid clipID;
    double volume = 1;
    bool operator==(const SetClipVolume&) const = default;
};
struct ToggleMute {
    bool operator==(const ToggleMute&) const = default;
};

} // namespace editop

using EditOp = std::variant<editop::TrimClipStart, editop::TrimClipEnd, editop::SplitAtSource, editop::DeleteRange,
    editop::DeleteClips, editop::ReorderClips, editop::ToggleClipMute, editop::SetClipVolume, editop::ToggleMute>;

} // namespace orvel
