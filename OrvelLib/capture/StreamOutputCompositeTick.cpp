// The composite side of StreamOutput's frame-clock tick: the stage decided and the frame
// composed by the compositor (CompositeFrameBuilder), and the warm-up of the frame path.

#include "capture/LetterboxFillCompositor.h"
#include "capture/StreamOutput.h"
#include "platform/PoolTask.h"

#include <algorithm>
#include <vector>

namespace orvel {

void StreamOutput::warmUpFramePath(bool stageShows, bool cameraBubble)
{
    // A display covering the canvas with the stage hidden waits in the delay line as the
    // encoders' I420 pictures, the bubble drawn on them when they leave: no ring copy and no
    // canvas is drawn on, and warmed ones would stay resident for nothing.
    if (m_cursor.isActive() && m_cursor.ringIsCanvas() && !stageShows) {
        m_cursor.warmUpCompactFrames();
        return;
    }
    const bool composes = stageShows || cameraBubble;
    // What steady state uses, no more: a canvas per frame being composed and encoded, and the few
    // ring copies made when the cursor is drawn into a frame someone else still holds (a frame
    // that a feed has not encoded yet, or one the clock ticked twice). Untouched idle buffers
    // would be resident for the whole recording.
    constexpr int kCanvases = 3;
    constexpr int kRingFrames = 2;
    std::vector<PixelBufferRef> buffers;
    auto take = [&buffers](PixelBufferRef buffer) {
        if (buffer)
            buffers.push_back(std::move(buffer));
    };
    const bool ring = m_cursor.isActive();
    if (ring)
        for (int i = 0; i < kRingFrames; ++i)
            take(m_cursor.makeRingBuffer());
    // A canvas-sized ring shares the canvas pool, already taken from above.
    const bool ringIsCanvas = ring && m_cursor.ringIsCanvas();
    if (composes)
        for (int i = ringIsCanvas ? kRingFrames : 0; i < kCanvases; ++i)
            take(m_compositor.makeCanvas());
    // Fresh pages cost a fault each, slow on a loaded machine: the buffers are written on a few
    // threads at once. They go back to their pools when released here.
    std::vector<PoolTask<void>> fills;
    fills.reserve(buffers.size());
    for (PixelBufferRef& buffer : buffers)
        fills.push_back(runInPool([&buffer] { buffer->fill(0xFF000000); }));
    for (const PoolTask<void>& fill : fills)
        fill.waitForFinished();
    buffers.clear();
    if (composes)
        m_compositor.warmUpComposer(kCanvases);
}

bool StreamOutput::processFrameClockTick(MediaTime hostTime, PixelBufferRef screenFrame,
    const QImage& cameraFrame, PixelBufferRef stageFrame, const CompositeLayoutState& layout,
    const std::optional<CameraOverlaySettings>& overlaySettings, std::optional<QRect> contentRect)
{
    if (!stageFrame)
        return processFrameClockTick(hostTime, std::move(screenFrame), contentRect);
    if (!beginTick(hostTime))
        return false;
    return composeTick(hostTime, std::move(screenFrame), cameraFrame, std::move(stageFrame), layout, overlaySettings,
                       contentRect);
}

bool StreamOutput::processFrameClockTick(MediaTime hostTime, PixelBufferRef screenFrame,
    const QImage& cameraFrame, const StageSource& stage, const CompositeLayoutState& layout,
    const std::optional<CameraOverlaySettings>& overlaySettings, std::optional<QRect> contentRect)
{
    if (!beginTick(hostTime))
        return false;
    if (m_cursor.isActive()) {
        // The delay line decides once it has the screen's ring copy.
        m_cursor.enqueueDelayedFrame(hostTime, std::move(screenFrame), cameraFrame, stage, layout, overlaySettings, contentRect);
        return true;
    }
    PixelBufferRef stageFrame;
    {
        const ScopedPipelinePhase phase(&m_phaseTimes, PipelinePhase::stage);
        stageFrame = m_compositor.screenHidesStage(screenFrame, layout, contentRect) ? m_compositor.hiddenStage() : stage.renderStage();
    }
    if (!stageFrame)
        return screenOnlyTick(hostTime, std::move(screenFrame), contentRect);
    return composeTick(hostTime, std::move(screenFrame), cameraFrame, std::move(stageFrame), layout, overlaySettings,
                       contentRect);
}

bool StreamOutput::composeTick(MediaTime hostTime, PixelBufferRef screenFrame, const QImage& cameraFrame,
    PixelBufferRef stageFrame, const CompositeLayoutState& layout,
    const std::optional<CameraOverlaySettings>& overlaySettings, std::optional<QRect> contentRect)
{
    if (m_cursor.isActive()) {
        m_cursor.enqueueDelayedFrame(hostTime, std::move(screenFrame), cameraFrame, DrawnStage(stageFrame), layout,
                            overlaySettings, contentRect);
        return true;
    }
    if (!videoInputReadyForTick())
        return false;
    if (screenFrame)
        screenFrame = annotateScreenFrame(std::move(screenFrame), contentRect, hostTime);
    PixelBufferRef frame;
    {
        const ScopedPipelinePhase phase(&m_phaseTimes, PipelinePhase::compose);
        frame = m_compositor.composeLayoutFrame(screenFrame, cameraFrame, stageFrame, layout, overlaySettings, contentRect, 1.0);
    }
    appendComposedFrame(frame, hostTime);
    return false;
}

} // namespace orvel
