#pragma once

#include "editor/ZoomBinding.h"
#include "editor/ZoomInspectorOperations.h"
#include "platform/Geometry.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QLabel;
class QLayout;
class QScrollArea;
class QSlider;
class QVBoxLayout;

namespace orvel {

class OrvelButton;
class ZoomLevelField;
class ZoomTargetPickerView;

// The sidebar page of the selected zoom: which zoom of how many and its span, the target picker
// over a still, "Reset to center", the zoom level as a slider and a field, the focus points as rows
// with their times, and "Add focus point at playhead" with the reason when it cannot. It owns no
// keyframes: it edits the editor's through bindings and asks the editor (closures) to select or
// delete a focus point, delete the zoom or go back. Main thread only.
class ZoomInspectorView : public QWidget, public ZoomInspectorOperations {
    Q_OBJECT
public:
    static inline const QString noRoomMessage =
        QStringLiteral("There isn't room for a focus point here. Move the playhead further from its neighbors.");

    struct Inputs {
        ZoomBinding<std::vector<ZoomKeyframe>> keyframes;
        ZoomBinding<std::optional<std::string>> activeStopID;
        ZoomBinding<bool> stopSelected;
        QString videoPath;
        SizeD canvasSize;
        std::optional<RectD> contentPlacement;
        double playbackPosition = 0;
        // The edited time shown for a recording time (the span and the focus points' times are
        // stored in recording time); the times are shown as they are without it.
        std::function<double(double)> editedTime;
        std::function<void()> onBack;
        std::function<void()> onDeleteChain;
        std::function<void(const std::string&)> onDeleteStop;
        std::function<void(const std::string&)> onSelectStop;
    };

    explicit ZoomInspectorView(Inputs inputs, QWidget* parent = nullptr);

    // The owner calls this after its keyframes or selection changed.
    void refresh();
    void setPlaybackPosition(double seconds);
    // Where the recorded content sits on the canvas: known once the event log is read.
    void setContentPlacement(std::optional<RectD> placement);
    const Inputs& inputs() const { return m_inputs; }
    ZoomContext context() const;

    // Edits of the active focus point through the keyframes binding (skipped without one).
    void setActiveTarget(NormalizedPoint target);
    void resetActiveTarget();
    void setZoomLevel(double level);
    double displayedZoomLevel() const { return zoomLevel(context()); }
    void addFocusPointAtPlayhead();

    std::optional<QString> insertRefusal() const { return m_insertRefusal; }
    ScrollCues scrollCues() const { return m_scrollCues; }
    // The header line's and the two cues' opacity as drawn: each eases out over 0.15 s to 1 while
    // its flag holds (the line and the top cue: scrolled from the top; the bottom cue: more below)
    // and to 0 otherwise.
    struct CueOpacities {
        double headerLine = 0, top = 0, bottom = 0;
    };
    CueOpacities shownCues() const;
    ZoomTargetPickerView* picker() const { return m_picker; }
    ZoomLevelField* levelField() const { return m_field; }
    QSlider* levelSlider() const { return m_slider; }
    QScrollArea* scrollArea() const { return m_scroll; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class ScrollCue;
    QWidget* buildHeader();
    QWidget* buildHeaderLine();
    QLayout* buildTargetGroup(QWidget* content);
    QLayout* buildLevelGroup(QWidget* content);
    QLayout* buildPointsGroup(QWidget* content);
    void rebuildRows(const ZoomContext& context);
    void updateScrollCues();
    void rowFocused(const std::string& id);

    Inputs m_inputs;
    std::optional<QString> m_insertRefusal;
    ScrollCues m_scrollCues;
    std::optional<std::string> m_lastActive;
    size_t m_lastCount = 0;
    std::vector<FocusRow> m_rows;
    bool m_rowsBuilt = false;
    bool m_stopsShown = false;

    QLabel* m_title = nullptr;
    QLabel* m_span = nullptr;
    QAbstractButton* m_delete = nullptr;
    ScrollCue* m_headerLine = nullptr;
    QScrollArea* m_scroll = nullptr;
    ZoomTargetPickerView* m_picker = nullptr;
    QLabel* m_caption = nullptr;
    OrvelButton* m_reset = nullptr;
    ZoomLevelField* m_field = nullptr;
    QSlider* m_slider = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    OrvelButton* m_add = nullptr;
    QLabel* m_refusal = nullptr;
    ScrollCue* m_topCue = nullptr;
    ScrollCue* m_bottomCue = nullptr;
};

} // namespace orvel
