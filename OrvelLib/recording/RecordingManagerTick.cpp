// The frame clock's tick: the live layout and camera bubble settings, read under their locks, go
// with the tick to the recording's capture objects, which composite and feed the writers.
//
// Runs on the frame clock's thread and waits for nothing on the main thread. The stage renderer
// is made before the frame clock starts and released only after it has stopped.
#include "recording/RecordingManager.h"

namespace orvel {

void RecordingManager::handleFrameClockTick(double t)
{
    if (!m_capture->streamOutput())
        return;
    RecordingCapture::TickScene scene;
    scene.overlay = m_cameraBubble.settings();
    {
        std::lock_guard lock(m_transitionLock);
        scene.layout = m_transitionAnimator.stepForTick(t, m_transitionStartTime, m_isScreenActive.load());
    }
    scene.stage = m_gradientRenderer;
    m_capture->compositeTick(t, scene);
}

}  // namespace orvel
