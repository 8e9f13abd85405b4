#pragma once

#include "platform/media/MediaComposition.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"

#include <QSize>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace orvel {

// What a compositor is told about one span of the output: which source tracks it needs. Compositors
// subclass it to carry their own configuration.
class VideoCompositionInstruction {
public:
    VideoCompositionInstruction(MediaTimeRange range, std::optional<std::vector<int32_t>> requiredSourceTrackIDs)
        : m_timeRange(range), m_requiredSourceTrackIDs(std::move(requiredSourceTrackIDs)) {}
    virtual ~VideoCompositionInstruction() = default;

    MediaTimeRange timeRange() const { return m_timeRange; }
    // None: every video track of the composition.
    const std::optional<std::vector<int32_t>>& requiredSourceTrackIDs() const { return m_requiredSourceTrackIDs; }

private:
    MediaTimeRange m_timeRange;
    std::optional<std::vector<int32_t>> m_requiredSourceTrackIDs;
};

// One output frame to compose: its time, size, the source frames by track and a pool for the
// result. Finished exactly once, with a frame or as cancelled (the frame is then left out).
class VideoCompositionRequest {
public:
    VideoCompositionRequest(MediaTime compositionTime, QSize renderSize,
                            std::shared_ptr<const VideoCompositionInstruction> instruction, std::vector<int32_t> sourceTrackIDs,
                            std::map<int32_t, PixelBufferRef> sourceFrames, std::shared_ptr<PixelBufferPool> outputPool);

    MediaTime compositionTime() const { return m_time; }
    QSize renderSize() const { return m_size; }
    const VideoCompositionInstruction* instruction() const { return m_instruction.get(); }
    // The tracks with a segment at this time, in the instruction's (or the composition's) order.
    const std::vector<int32_t>& sourceTrackIDs() const { return m_trackIDs; }
    // The source frame of a track at this time, or nullptr (a gap, a failed decode).
    PixelBufferRef sourceFrame(int32_t trackID) const;
    // Which moment of its source a track's frame was asked for, and when the frame handed out
    // starts there: a frame that starts well before it stands in for frames its file lacks.
    struct SourceTiming {
        double asked = 0;       // seconds of the source
        double frameStart = 0;  // seconds of the source
    };
    void setSourceTiming(int32_t trackID, SourceTiming timing) { m_timings[trackID] = timing; }
    std::optional<SourceTiming> sourceTiming(int32_t trackID) const
    {
        auto it = m_timings.find(trackID);
        return it == m_timings.end() ? std::nullopt : std::optional<SourceTiming>(it->second);
    }
    // A BGRA buffer of the render size from the output pool; nullptr when none can be made. Its
    // pixels are whatever the last user left.
    PixelBufferRef newPixelBuffer();

    void finish(PixelBufferRef frame);
    void finishCancelled();
    bool isFinished() const { return m_finished; }
    bool isCancelled() const { return m_finished && !m_result; }
    PixelBufferRef result() const { return m_result; }

private:
    MediaTime m_time;
    QSize m_size;
    std::shared_ptr<const VideoCompositionInstruction> m_instruction;
    std::vector<int32_t> m_trackIDs;
    std::map<int32_t, PixelBufferRef> m_frames;
    std::map<int32_t, SourceTiming> m_timings;
    std::shared_ptr<PixelBufferPool> m_pool;
    PixelBufferRef m_result;
    bool m_finished = false;
};

// Composes output frames. The render loop calls startRequest on several threads at once, so an
// implementation is thread-safe; each call finishes its request before it returns.
class VideoCompositing {
public:
    virtual ~VideoCompositing() = default;
    virtual void startRequest(VideoCompositionRequest& request) = 0;
};

// How a composition's video becomes output frames.
struct VideoComposition {
    QSize renderSize;
    MediaTime frameDuration = MediaTime(1, 30);
    std::vector<std::shared_ptr<const VideoCompositionInstruction>> instructions;  // in time order
    // Makes the compositor for one render; none passes the first source track through (scaled
    // to the render size when it differs).
    std::function<std::shared_ptr<VideoCompositing>()> makeCompositor;
    // The recording's own clock, for a composition of its feeds: for a time of the source, when
    // the picture the recording shows there starts. Every video track is asked for that tick, so
    // a tick the recording dropped shows the tick before it, as the recording does, and no track
    // shows a tick the recording does not. None: source times are asked for as they are.
    std::function<double(double sourceSeconds)> shownSourceTime;

    std::shared_ptr<const VideoCompositionInstruction> instructionAt(MediaTime t) const;
    // One instruction over the whole composition naming every video track, the render size of
    // the first video track's first source and the given frame duration.
    static VideoComposition covering(const MediaComposition& composition, QSize renderSize, MediaTime frameDuration);
};

} // namespace orvel
