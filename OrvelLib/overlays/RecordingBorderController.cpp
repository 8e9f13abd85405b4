/*
 * Keeps two possible outlines, one for the recording and one for the hover preview, and shows one
 * of them in a border window it owns. Both setters store their value and call update, which makes
 * the window on demand, moves it, or releases it when neither outline is set. outlineForSelection
 * turns a screen choice into such an outline and touches none of this state.
 */
#include "overlays/RecordingBorderController.h"

#include "capture/ScreenShareSelection.h"
#include "overlays/RecordingBorderWindow.h"
#include "platform/input/DesktopGeometry.h"

namespace orvel {

namespace {

std::optional<RecordingBorderController::Outline> displayOutline(uint32_t displayID)
{
    const std::optional<RectD> bounds = DesktopGeometry::displayBounds(displayID);
    if (!bounds || bounds->width <= 0 || bounds->height <= 0)
        return std::nullopt;
    return RecordingBorderController::Outline{QRectF(bounds->x, bounds->y, bounds->width, bounds->height), false, {}};
}

} // namespace

RecordingBorderController& RecordingBorderController::shared()
{
    // Never deleted, so the border window is not torn down during static destruction, when the
    // QApplication may already be gone.
    static RecordingBorderController* instance = new RecordingBorderController;
    return *instance;
}

RecordingBorderController::RecordingBorderController() = default;
RecordingBorderController::~RecordingBorderController() = default;

void RecordingBorderController::setRecordingOutline(std::optional<Outline> outline)
{
    m_recordingOutline = std::move(outline);
    update();
}

void RecordingBorderController::setHoverPreview(std::optional<Outline> outline)
{
    m_hoverPreview = std::move(outline);
    update();
}

void RecordingBorderController::update()
{
    // The preview stays stored while a recording hides it, so clearing the recording outline
    // brings it back.
    const std::optional<Outline> outline = m_recordingOutline ? m_recordingOutline : m_hoverPreview;
    if (!outline) {
        if (m_window)
            m_window->orderOut();
        m_window.reset();
        return;
    }
    // Outlines and Qt share the top-left global origin: no flip.
    if (!m_window)
        m_window = std::make_unique<RecordingBorderWindow>();
    // toAlignedRect rounds outwards: a rect from x 10.4 to 110.6 becomes 10 to 111, so no part of
    // the target is cut off.
    m_window->show(outline->isWindow, outline->windowID, outline->rect.toAlignedRect());
}

void RecordingBorderController::prepare()
{
    // An update with neither outline set releases this window again, so clearing the preview
    // before the recording outline is set undoes the preparation.
    if (!m_window)
        m_window = std::make_unique<RecordingBorderWindow>();
}

std::optional<RecordingBorderController::Outline>
RecordingBorderController::outlineForSelection(const ScreenShareSelection& selection)
{
    switch (selection.kind) {
    case ScreenShareSelection::Kind::display:
        return displayOutline(selection.displayID);
    case ScreenShareSelection::Kind::activeDisplay:
        return displayOutline(DesktopGeometry::mainDisplayID());
    case ScreenShareSelection::Kind::area:
        return Outline{selection.area.rect, false, {}};
    case ScreenShareSelection::Kind::window: {
        const DesktopGeometry::WindowLookup found = DesktopGeometry::lookUpWindow(selection.window.id);
        if (found.kind != DesktopGeometry::WindowLookup::Kind::bounds || found.rect.width <= 0)
            return std::nullopt;
        return Outline{QRectF(found.rect.x, found.rect.y, found.rect.width, found.rect.height), true, selection.window.id};
    }
    }
    return std::nullopt;
}

} // namespace orvel
