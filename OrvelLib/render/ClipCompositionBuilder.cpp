/*
 * Turns a list of clips of one movie into a composition that plays those ranges back to back, with
 * the volume mix and the time map that go with it. build checks the clips, probes the source,
 * places picture and sound clip by clip at a running output cursor, then derives the mix and the
 * map from the same list. A failed step returns at once with an error and its message, and the
 * result stays empty. The methods share no state: what passes between them is the clip list and
 * the audio track's ID.
 */
#include "render/ClipCompositionBuilder.h"

#include "platform/media/MediaAssetProbe.h"

#include <algorithm>
#include <cmath>

namespace orvel {

bool ClipCompositionBuilder::clipsAreValid(const std::vector<EditIntent::Clip>& clips, QString* message)
{
    for (size_t i = 0; i < clips.size(); ++i) {
        const EditIntent::Clip& c = clips[i];
        // The finite tests are needed besides the order test, because a comparison with NaN is
        // false and would let such a clip through. Equal ends pass: 4 s to 4 s is a valid, empty
        // clip. An empty list passes too.
        if (!std::isfinite(c.sourceStart) || !std::isfinite(c.sourceEnd) || c.sourceEnd < c.sourceStart
            || c.sourceStart < 0 || !std::isfinite(c.volume)) {
            if (message)
                *message = QStringLiteral("Clip %1 runs from %2 s to %3 s").arg(i + 1).arg(c.sourceStart).arg(c.sourceEnd);
            return false;
        }
    }
    return true;
}

PlaylistTimeMap ClipCompositionBuilder::timeMap(const std::vector<EditIntent::Clip>& clips)
{
    return PlaylistTimeMap(clips);
}

ClipCompositionBuilder::Outcome ClipCompositionBuilder::build(const QString& sourcePath,
                                                              const std::vector<EditIntent::Clip>& clips, bool omitAudio)
{
    Outcome out;
    QString why;
    if (!clipsAreValid(clips, &why)) {
        out.error = Error::invalidClip;
        out.message = why;
        return out;
    }
    const std::optional<MediaAssetProbe> asset = MediaAssetProbe::probe(sourcePath);
    if (!asset) {
        out.error = Error::assetLoadFailed;
        out.message = QStringLiteral("Cannot open %1").arg(sourcePath);
        return out;
    }
    // Both lists are kept for the whole build, because videoTracks() makes a new one for each call
    // and the first entries are read again for each clip.
    const auto video = asset->videoTracks();
    const auto audio = asset->audioTracks();
    if (video.empty()) {
        out.error = Error::trackLoadFailed;
        out.message = QStringLiteral("%1 has no video track").arg(sourcePath);
        return out;
    }
    Result result;
    result.videoTrackID = result.composition.addTrack(MediaType::Video);
    // A turned or mirrored source (a phone held upright) plays and exports the way it shows.
    result.composition.setPreferredTransform(result.videoTrackID, video.front().transform);
    // With nothing to hear, audioTrackID stays empty, and makeAudioMix then returns no mix.
    const bool anyUnmuted = std::any_of(clips.begin(), clips.end(), [](const EditIntent::Clip& c) { return !c.muted; });
    if (!omitAudio && anyUnmuted && !audio.empty())
        result.audioTrackID = result.composition.addTrack(MediaType::Audio);

    MediaTime cursor(0, kCompositionTimescale);
    for (const EditIntent::Clip& c : clips) {
        const MediaTime start = MediaTime::fromSeconds(c.sourceStart, kCompositionTimescale);
        const MediaTime end = MediaTime::fromSeconds(c.sourceEnd, kCompositionTimescale);
        // A clip too short for the timescale has equal ends after rounding; it places nothing and
        // moves the cursor by zero.
        if (end > start) {
            if (!result.composition.insertTimeRange(result.videoTrackID, sourcePath, video.front().streamIndex, start, end, cursor)) {
                out.error = Error::insertFailed;
                out.message = QStringLiteral("Cannot place %1 s to %2 s of %3").arg(c.sourceStart).arg(c.sourceEnd).arg(sourcePath);
                return out;
            }
            // A muted clip leaves its span of the audio track empty, yet the cursor still passes
            // it: with a muted clip of 0 to 2 s and then one of 5 to 8 s, the second clip's sound
            // and picture both start at 2 s.
            if (result.audioTrackID && !c.muted
                && !result.composition.insertTimeRange(*result.audioTrackID, sourcePath, audio.front().streamIndex, start, end,
                                                       cursor)) {
                out.error = Error::insertFailed;
                out.message = QStringLiteral("Cannot place the audio of %1 s to %2 s").arg(c.sourceStart).arg(c.sourceEnd);
                return out;
            }
        }
        cursor = cursor + (end - start);
    }
    result.audioMix = makeAudioMix(clips, result.audioTrackID);
    result.timeMap = timeMap(clips);
    out.result = std::move(result);
    return out;
}

std::optional<AudioMixInputParameters> ClipCompositionBuilder::audioMixInputParameters(
    const std::vector<EditIntent::Clip>& clips, int32_t trackID)
{
    if (clips.empty())
        return std::nullopt;
    // A muted clip needs a mix too: a composition that keeps the muted clip's audio (the dual
    // audio preview) must hear silence there.
    const bool needed = std::any_of(clips.begin(), clips.end(), [](const EditIntent::Clip& c) {
        return c.muted || std::abs(c.volume - 1) > 1e-4;
    });
    if (!needed)
        return std::nullopt;
    AudioMixInputParameters p;
    p.trackID = trackID;
    MediaTime cursor(0, kCompositionTimescale);
    for (const EditIntent::Clip& c : clips) {
        const double length = c.sourceEnd - c.sourceStart;
        const MediaTime d = MediaTime::fromSeconds(length, kCompositionTimescale);
        const MediaTime next = cursor + d;
        if (length > 0) {
            // Volumes are clamped before cubing: 0.5 gives a gain of 0.125, and 2 gives 1. The
            // finite test serves callers that have not run clipsAreValid.
            const double v = std::clamp(std::isfinite(c.volume) ? c.volume : 1.0, 0.0, 1.0);
            const float gain = c.muted ? 0.f : float(v * v * v);
            // Equal gains at both ends make the ramp a constant level over the clip's span.
            p.setVolumeRamp(gain, gain, MediaTimeRange{cursor, d});
        }
        cursor = next;
    }
    return p;
}

std::optional<AudioMix> ClipCompositionBuilder::makeAudioMix(const std::vector<EditIntent::Clip>& clips,
                                                             std::optional<int32_t> trackID)
{
    if (!trackID)
        return std::nullopt;
    std::optional<AudioMixInputParameters> p = audioMixInputParameters(clips, *trackID);
    if (!p)
        return std::nullopt;
    AudioMix mix;
    mix.inputParameters.push_back(std::move(*p));
    return mix;
}

} // namespace orvel
