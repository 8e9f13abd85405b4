#pragma once

#include <QWidget>

#include <optional>
#include <string>

class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace orvel {

class EditorAudioSection;
class EditorCursorSection;
class LayoutPanelView;
class RecordingEditorState;
class SidebarSection;
class StageBackgroundPanel;
class SuggestedEditsCard;

// The editor's sidebar, 276 wide: the inspector of the selected zoom, the stage background panel,
// or the scrolling column of sections (suggested edits, audio, layout, zoom, cursor). Which one
// shows, and which sections, follows the editor state on every change.
//
// Two areas are filled by their owners: the zoom inspector page (inspectorSlot(), shown while a
// zoom is selected) and the body of the Zoom section under its header (zoomSectionSlot()).
class EditorSidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 276;
    enum class Page { inspector, background, sections };

    EditorSidebar(RecordingEditorState* state, QWidget* parent = nullptr);

    Page page() const;
    QWidget* inspectorSlot() const { return m_inspectorSlot; }
    QWidget* zoomSectionSlot() const { return m_zoomSlot; }

    SuggestedEditsCard* suggestedEditsCard() const { return m_suggested; }
    EditorAudioSection* audioSection() const { return m_audio; }
    EditorCursorSection* cursorSection() const { return m_cursor; }
    LayoutPanelView* layoutPanel() const { return m_layoutPanel; }
    QScrollArea* sectionsScrollArea() const { return m_sectionsScroll; }
    QWidget* layoutSection() const { return m_layoutSection; }

private:
    void refresh();
    void onSelectionChanged();
    void scrollToLayoutSection();

    RecordingEditorState* m_state;
    QStackedWidget* m_stack;
    QWidget* m_inspectorSlot;
    QScrollArea* m_backgroundScroll;
    StageBackgroundPanel* m_backgroundPanel = nullptr;
    QScrollArea* m_sectionsScroll;
    SuggestedEditsCard* m_suggested;
    SidebarSection* m_audioSection;
    EditorAudioSection* m_audio;
    QWidget* m_layoutSection;
    LayoutPanelView* m_layoutPanel;
    SidebarSection* m_zoomSection;
    QWidget* m_zoomSlot;
    SidebarSection* m_cursorSection;
    EditorCursorSection* m_cursor;
    std::optional<std::string> m_lastLayoutSelection;
};

} // namespace orvel
