#pragma once

#include "capture/CompositeRoutes.h"

#include <functional>

namespace orvel::test {

// Routes of a composite writer that hand each event to a handler the test sets (none: ignored).
// Declare it before the writer it is given to, so it outlives the writer's last hand-off.
struct RoutesProbe final : CompositeRoutes {
    std::function<void(MediaTime)> onSessionStarted;
    std::function<void(PixelBufferRef, MediaTime)> onPostAnnotationFrame;
    std::function<void(PixelBufferRef, MediaTime)> onPreCursorFrame;
    std::function<void(const std::vector<float>&, int64_t)> onSystemAudio;
    std::function<void(MediaTime)> onTickPosition;

    void startFeedSessions(MediaTime sessionStart) const override
    {
        if (onSessionStarted)
            onSessionStarted(sessionStart);
    }
    void routePostAnnotationFrame(PixelBufferRef frame, MediaTime time) const override
    {
        if (onPostAnnotationFrame)
            onPostAnnotationFrame(std::move(frame), time);
    }
    void routePreCursorFrame(PixelBufferRef frame, MediaTime time) const override
    {
        if (onPreCursorFrame)
            onPreCursorFrame(std::move(frame), time);
    }
    void forwardSystemAudioToFeed(const std::vector<float>& samples, int64_t startFrame) const override
    {
        if (onSystemAudio)
            onSystemAudio(samples, startFrame);
    }
    void keepSoundFeedsUpWith(MediaTime position) const override
    {
        if (onTickPosition)
            onTickPosition(position);
    }
};

}  // namespace orvel::test
