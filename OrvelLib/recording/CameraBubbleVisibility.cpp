/*
 * Turns each overlay change into a fade request and keeps the bubble's settings alive for as long
 * as something is drawn. After a fade-out has played, the caller must call finishFadeOut, which
 * drops the settings unless apply has shown the bubble again.
 */
#include "recording/CameraBubbleVisibility.h"

#include <utility>

namespace orvel {

CameraBubbleVisibility::Change CameraBubbleVisibility::apply(const CameraOverlaySettings& settings, bool visible,
                                                             bool recording,
                                                             const std::optional<TransitionAnimator::LayoutState>& live,
                                                             const TransitionAnimator::LayoutState& cameraOnly)
{
    Change change;
    // Compared before m_lastVisible is overwritten; the first call has nothing to compare with and
    // logs nothing.
    change.logsTransition = recording && m_lastVisible && *m_lastVisible != visible;
    m_lastVisible = visible;
    // Kept while hidden too, so the bubble keeps its geometry while it fades out.
    setSettings(settings);

    if (visible) {
        // During a fade-out the live opacity may still be 1, so that alone does not prove the
        // bubble is staying.
        if (!m_fadingOut && (!live || live->cameraOpacity >= 1))
            return change;  // already shown
        Fade fade;
        fade.from = live ? *live : cameraOnly;
        fade.from.cameraOpacity = 0;
        fade.to = fade.from;
        fade.to.cameraOpacity = 1;
        fade.fadesIn = true;
        change.fade = fade;
        // Turns the pending finishFadeOut into a no-op.
        m_fadingOut = false;
        return change;
    }

    if (live && live->cameraOpacity > 0) {
        Fade fade;
        // Starts at the current opacity: hiding at 0.4 fades from 0.4 to 0.
        fade.from = *live;
        fade.to = *live;
        fade.to.cameraOpacity = 0;
        change.fade = fade;
        change.endsFadeOutLater = true;
        m_fadingOut = true;
    } else {
        setSettings(std::nullopt);  // nothing to fade: gone at once
    }
    return change;
}

void CameraBubbleVisibility::finishFadeOut()
{
    if (!m_fadingOut)
        return;
    setSettings(std::nullopt);
    m_fadingOut = false;
}

std::optional<CameraOverlaySettings> CameraBubbleVisibility::settings() const
{
    std::lock_guard lock(m_lock);
    // Returns a copy made under the lock, so later changes cannot touch it.
    return m_settings;
}

void CameraBubbleVisibility::clearSettings()
{
    setSettings(std::nullopt);
}

void CameraBubbleVisibility::setSettings(std::optional<CameraOverlaySettings> settings)
{
    std::lock_guard lock(m_lock);
    m_settings = std::move(settings);
}

}  // namespace orvel
