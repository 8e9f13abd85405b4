#pragma once

#include "camera/CameraOverlaySettings.h"
#include "recording/TransitionAnimator.h"

#include <mutex>
#include <optional>

namespace orvel {

// The camera bubble of a running recording as the overlay settings show or hide it: the settings
// the frame clock's tick composites the bubble with, and the fades between shown and hidden. The
// bubble keeps its settings while it fades out and loses them once the fade has ended, unless it
// was shown again meanwhile. The recording controller applies what a change asks for (a layout
// event, a transition, the end of a fade-out). Main thread, except the tick's read of the
// settings.
class CameraBubbleVisibility {
public:
    // A fade of the bubble's opacity, from and to layouts that differ in it alone.
    struct Fade {
        TransitionAnimator::LayoutState from;
        TransitionAnimator::LayoutState to;
        bool fadesIn = false;  // a fade-in starts from transparent, so the live layout starts there too
    };
    // What one change of the overlay settings asks of the recording.
    struct Change {
        bool logsTransition = false;  // the bubble was shown or hidden: a layout event with the fade
        std::optional<Fade> fade;
        bool endsFadeOutLater = false;  // call finishFadeOut once the fade has played
    };

    // The overlay settings now, whether the bubble is to show, whether the recording runs (only a
    // running one logs), the live layout (none yet: the camera-only layout stands in).
    Change apply(const CameraOverlaySettings& settings, bool visible, bool recording,
                 const std::optional<TransitionAnimator::LayoutState>& live,
                 const TransitionAnimator::LayoutState& cameraOnly);
    // The end of a fade-out: the bubble goes, unless a fade-in started meanwhile.
    void finishFadeOut();

    // The settings the tick composites the bubble with; none: no bubble.
    std::optional<CameraOverlaySettings> settings() const;
    void clearSettings();
    bool isFadingOut() const { return m_fadingOut; }
    // Whether the bubble was last shown or hidden; none before the first change.
    std::optional<bool> lastVisible() const { return m_lastVisible; }

private:
    void setSettings(std::optional<CameraOverlaySettings> settings);

    mutable std::mutex m_lock;  // guards m_settings only
    std::optional<CameraOverlaySettings> m_settings;
    bool m_fadingOut = false;
    std::optional<bool> m_lastVisible;
};

}  // namespace orvel
