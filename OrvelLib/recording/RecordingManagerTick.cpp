// The frame clock's tick asks the session for its scene: the live layout and camera bubble
// settings, read under their locks. The capture pipeline composites and feeds the writers.
//
// Runs on the frame clock's thread and waits for nothing on the main thread. The stage renderer
// is made before the frame clock starts and released only after it has stopped.
#include "recording/RecordingManager.h"

#include "capture/StreamOutput.h"

namespace orvel {

std::optional<CapturePipeline::Scene> RecordingManager::sceneForTick(double t)
{
    const std::shared_ptr<StreamOutput>& output = m_capture->streamOutput();
    if (!output)
        return std::nullopt;
    RecordingCapture::TickScene scene;
    scene.overlay = m_cameraBubble.settings();
    {
        std::lock_guard lock(m_transitionLock);
        scene.layout = m_transitionAnimator.stepForTick(t, m_transitionStartTime, m_isScreenActive.load());
    }
    scene.stage = m_gradientRenderer;
    return RecordingCapture::pipelineScene(scene, output->videoWidth(), output->videoHeight());
}

}  // namespace orvel
