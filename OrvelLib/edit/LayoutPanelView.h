#pragma once

#include "core/StageBackground.h"
#include "design/OrvelAppearance.h"
#include "edit/LayoutOptionButton.h"
#include "edit/LayoutSegmentsModel.h"
#include "platform/Geometry.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QFrame;
class QPushButton;
class QVBoxLayout;

namespace orvel {

class LayoutAllLayoutsPopover;

// The editor sidebar's layout section: choose the layout of the edited segment (the selected
// one, else the one at the playhead), start a new section at the playhead, pick the camera's
// shape and open the background editor. Every choice rewrites the model's list through the layout
// operations; the panel holds no layout data of its own.
class LayoutPanelView : public QWidget {
    Q_OBJECT
public:
    explicit LayoutPanelView(LayoutSegmentsModel* model, QWidget* parent = nullptr);
    ~LayoutPanelView() override;

    void setDuration(double duration);
    void setPlaybackPosition(double seconds);
    void setHasCamera(bool hasCamera);
    // Whether the recording holds the bubble its recorder drew over the screen: an unstyled corner
    // camera is drawn as that bubble.
    void setHasRecordedCameraBubble(bool hasBubble);
    void setCanvasSize(SizeD size);
    void setBackground(StageBackground background);
    // Empty: the background row is not shown.
    void setOnOpenBackground(std::function<void()> action);

    // Derived values.
    static double canvasAspect(SizeD canvas);
    static std::optional<size_t> editedSegmentIndex(const std::vector<EditorLayoutSegment>& segments,
        const std::optional<std::string>& selectedID, double playbackPosition);
    static std::array<EditorLayoutType, 3> quickRowTypes(EditorLayoutType edited);
    static bool gridLayoutsFit(SizeD canvas);
    // Tiles of the quick row for a row width: three tiles, the "All layouts" button 0.72 h square
    // and three gaps of 4.
    static SizeD quickTileSize(double rowWidth, double aspect);
    static bool hasCameraShapeRow(EditorLayoutType type);
    // The shape the camera is drawn with: its style's, else what an unstyled camera is drawn as.
    static LayoutCameraShape shownCameraShape(const EditorLayoutSegment& segment, bool recordedBubble);
    // The popover's groups in order, titles with their types.
    static std::vector<std::pair<QString, std::vector<EditorLayoutType>>> popoverGroups(SizeD canvas,
        std::optional<EditorLayoutType> edited);

    // Actions, each one read-change-write of the model.
    void addLayoutAtPlayhead();
    void chooseLayoutType(const std::string& segmentID, EditorLayoutType type, bool fromPopover);
    void chooseCameraShape(LayoutCameraShape shape);
    void setShowAllLayouts(bool show);
    bool showAllLayouts() const { return m_showAllLayouts; }

    // Parts, for tests and the host.
    QPushButton* addLayoutButton() const { return m_addButton; }
    QWidget* allLayoutsButton() const;
    QWidget* allLayoutsPopover() const;
    QComboBox* cameraShapeMenu() const { return m_shapeMenu; }
    QWidget* backgroundRow() const { return m_backgroundRow; }
    std::vector<LayoutOptionButton*> quickRowButtons() const;
    std::optional<size_t> editedIndex() const;

Q_SIGNALS:
    void showAllLayoutsChanged(bool shown);
    // The user chose a layout or a camera shape for the section with this id.
    void layoutChosen(const QString& segmentID);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    QWidget* buildOptionArea(const EditorLayoutSegment& edited);
    QWidget* buildGroup(const QString& title, const std::vector<EditorLayoutType>& types, EditorLayoutType edited,
        const std::string& id, bool fromPopover, QWidget* parent);

    QPointer<LayoutSegmentsModel> m_model;
    double m_duration = 0;
    double m_playbackPosition = 0;
    bool m_hasCamera = true;
    bool m_hasRecordedCameraBubble = false;
    SizeD m_canvas;
    StageBackground m_background = StageBackground::defaultBackground();
    std::function<void()> m_onOpenBackground;
    bool m_showAllLayouts = false;

    QPushButton* m_addButton = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_quickRow = nullptr;
    QComboBox* m_shapeMenu = nullptr;
    QWidget* m_backgroundRow = nullptr;
    QPointer<LayoutAllLayoutsPopover> m_popover;

    // What the rows were last built from.
    struct BuiltState {
        std::optional<EditorLayoutSegment> edited;
        bool hasCamera = true;
        bool hasRecordedCameraBubble = false;
        SizeD canvas;
        bool hasBackgroundRow = false;
        StageBackground background;  // the row's swatch
        OrvelScheme scheme = OrvelScheme::light;
        bool operator==(const BuiltState&) const = default;
    };
    std::optional<BuiltState> m_built;
};

} // namespace orvel
