#pragma once

#include "platform/media/MediaComposition.h"
#include "platform/media/VideoCompositing.h"

#include <QString>

#include <memory>
#include <optional>

namespace orvel {

// What the preview plays: a composition, how its video becomes frames (the compositor the export
// renders with) and how its audio tracks are mixed. Immutable once handed to the player; the
// audio mix of the mounted item can be replaced through the player.
struct PreviewItem {
    MediaComposition composition;
    // None: the first video track's picture as decoded.
    std::optional<VideoComposition> videoComposition;
    std::optional<AudioMix> audioMix;
    QString label;  // for logs
};
using PreviewItemRef = std::shared_ptr<const PreviewItem>;

} // namespace orvel
