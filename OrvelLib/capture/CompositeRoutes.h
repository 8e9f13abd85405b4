#pragma once

#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

#include <cstdint>
#include <vector>

namespace orvel {

// Where the composite writer hands on what its ticks produce for the feeds beside it: the
// recording's pipeline, which owns both. Called on the writer's writing queue (the system audio
// on the thread that processes it), never with a writer lock held.
class CompositeRoutes {
public:
    // The composite's session start: every feed starts with it.
    virtual void startFeedSessions(MediaTime sessionStart) const = 0;
    // The finished screen frame of a tick (none: a delayed tick without one), and the frame
    // before the smooth cursor was drawn into it.
    virtual void routePostAnnotationFrame(PixelBufferRef frame, MediaTime time) const = 0;
    virtual void routePreCursorFrame(PixelBufferRef frame, MediaTime time) const = 0;
    // System audio as the composite's mix placed it: stereo 48 kHz at a frame from the session start.
    virtual void forwardSystemAudioToFeed(const std::vector<float>& samples, int64_t startFrame) const = 0;
    // A tick's place on the composite's timeline: the sound feeds keep up with it.
    virtual void keepSoundFeedsUpWith(MediaTime position) const = 0;

protected:
    ~CompositeRoutes() = default;
};

}  // namespace orvel
