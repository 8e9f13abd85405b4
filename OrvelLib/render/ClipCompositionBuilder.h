#pragma once

#include "edit/EditIntent.h"
#include "edit/PlaylistTimeMap.h"
#include "platform/media/MediaComposition.h"

#include <QString>

#include <optional>
#include <vector>

namespace orvel {

// The single-track edited version of a recording: the clips of one movie back to back, an audio
// mix applying each clip's volume, and the time map between output and source time. Blocking:
// call from a worker thread.
class ClipCompositionBuilder {
public:
    ClipCompositionBuilder() = delete;

    enum class Error {
        insertFailed,     // a clip's range could not be placed
        assetLoadFailed,  // the source does not open
        trackLoadFailed,  // the source has no video track
        invalidClip,      // a clip runs backwards or has a time that is not a number
    };
    struct Result {
        MediaComposition composition;
        std::optional<AudioMix> audioMix;
        PlaylistTimeMap timeMap;
        int32_t videoTrackID = 0;
        std::optional<int32_t> audioTrackID;
    };
    struct Outcome {
        std::optional<Result> result;
        Error error = Error::insertFailed;
        QString message;  // for logs
    };

    static Outcome build(const QString& sourcePath, const std::vector<EditIntent::Clip>& clips, bool omitAudio);

    // A constant gain per clip (volume cubed, clamped to [0, 1]; 0 when muted) over its output span;
    // none when every unmuted clip plays within 1e-4 of unchanged and no clip is muted.
    static std::optional<AudioMixInputParameters> audioMixInputParameters(const std::vector<EditIntent::Clip>& clips,
                                                                          int32_t trackID);
    static std::optional<AudioMix> makeAudioMix(const std::vector<EditIntent::Clip>& clips, std::optional<int32_t> trackID);

    // Clips with both ends finite and the end not before the start; the message names the first
    // that is not.
    static bool clipsAreValid(const std::vector<EditIntent::Clip>& clips, QString* message = nullptr);
    // Output slots of the clips, back to back in list order.
    static PlaylistTimeMap timeMap(const std::vector<EditIntent::Clip>& clips);
};

} // namespace orvel
