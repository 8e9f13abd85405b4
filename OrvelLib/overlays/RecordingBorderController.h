#pragma once

#include <QRectF>

#include <cstdint>
#include <memory>
#include <optional>

namespace orvel {

class RecordingBorderWindow;
struct ScreenShareSelection;

// Decides what the recording border outlines: the running recording's target, else the panel's
// hover preview, else nothing (the window is released). Main thread, one for the process.
class RecordingBorderController {
public:
    struct Outline {
        QRectF rect;  // global coordinates, top-left origin
        bool isWindow = false;
        std::optional<uint32_t> windowID;
        friend bool operator==(const Outline&, const Outline&) = default;
    };

    static RecordingBorderController& shared();
    RecordingBorderController();
    ~RecordingBorderController();

    void setRecordingOutline(std::optional<Outline> outline);
    void setHoverPreview(std::optional<Outline> outline);
    std::optional<Outline> recordingOutline() const { return m_recordingOutline; }
    std::optional<Outline> hoverPreview() const { return m_hoverPreview; }
    void update();
    // Makes the outline's windows ahead of a recording's capture (they show with its outline).
    void prepare();

    // The outline of a screen choice: a display's bounds, a window's current frame, an area.
    static std::optional<Outline> outlineForSelection(const ScreenShareSelection& selection);

    RecordingBorderWindow* window() const { return m_window.get(); }

private:
    std::unique_ptr<RecordingBorderWindow> m_window;
    std::optional<Outline> m_recordingOutline;
    std::optional<Outline> m_hoverPreview;
};

} // namespace orvel
