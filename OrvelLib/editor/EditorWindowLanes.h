#pragma once

#include "edit/EditIntent.h"
#include "editor/BottomBarModel.h"
#include "upload/UploadTask.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvel {

class EditorGifExport;
class EditorPreview;
class EditorStatusChip;
class OAuthManager;
class RecordingEditorBottomBar;
class RecordingEditorPanel;
class RecordingEditorState;
class RecordingEditorView;
class RecordingTimelineView;
class TavimoAuthManager;
class TimelineZoomSlider;
class ZoomInspectorView;

// Where the editor window's controls meet its state and its preview. It fills the window's open
// areas (the timeline under the transport row, the bottom bar, the upload's status chip in the
// header, the timeline zoom slider, the undo toast, the selected zoom's inspector page) and
// connects each of them in one place, one connector per area:
//
//   connectTimeline        clip, zoom and layout lanes -> the state's clip, zoom and layout commands
//   connectZoomSlider      transport row's zoom slider <-> timelineZoom
//   connectZoomInspector   sidebar inspector page      -> zoom and focus point commands, seeks
//   connectToast           undo toast                  -> undoFromToast, dismissToast
//   connectBottomBar       Apply, Reset, Delete menu, GIF -> apply, reset, discard, GIF export
//   connectStatusChip      header chip                 <- upload queue, sign-in, edits
//   connectSelection       one timeline selection at a time (clip, zoom, layout section)
//   connectUploads         upload queue changes        -> bars, the GIF export's bake watch
//   connectPreviewFollows  (once a preview is attached) the filmstrip
//
// Gestures go to the state's commands; seeks go to the preview once one is attached (before that
// they only move the playhead).
class EditorWindowLanes : public QObject {
    Q_OBJECT
public:
    struct Services {
        std::function<std::optional<UploadTask>(const QString& recordingURL)> uploadTask;
        // Connects a change of the upload queue.
        std::function<void(QObject* context, std::function<void()> changed)> observeUploads;
        // The streamed upload's finishing bytes while the recording's upload finishes, and the
        // connection of their changes; empty unless the panel's host gives them.
        std::function<std::optional<EditorStatusTexts::Streaming>(const QString& recordingURL)> streamingProgress;
        std::function<void(QObject* context, std::function<void()> changed)> observeStreaming;
        TavimoAuthManager* session = nullptr;
        OAuthManager* oauth = nullptr;
        static Services live();
    };

    EditorWindowLanes(RecordingEditorPanel* panel, Services services = Services::live());

    // The preview the timeline's seeks, the layout selection and the filmstrip follow.
    void attachPreview(EditorPreview* preview);

    RecordingTimelineView* timeline() const { return m_timeline; }
    RecordingEditorBottomBar* bottomBar() const { return m_bottomBar; }
    EditorStatusChip* statusChip() const { return m_chip; }
    TimelineZoomSlider* zoomSlider() const { return m_zoomSlider; }
    ZoomInspectorView* inspector() const { return m_inspector; }

    // Output seconds of a GIF range through the clips (the parts of it the edit keeps).
    static double keptSeconds(const std::pair<double, double>& range, const std::vector<EditIntent::Clip>& clips);

private:
    void connectTimeline();
    void connectZoomSlider();
    void connectZoomInspector();
    void connectToast();
    void connectBottomBar();
    void connectStatusChip();
    void connectSelection();
    void connectUploads();
    void connectPreviewFollows();

    void seek(double sourceTime);
    void pausePreview();
    void refreshTimeline();
    void refreshBars();

    RecordingEditorPanel* m_panel;
    RecordingEditorState* m_state;
    RecordingEditorView* m_view;
    EditorGifExport* m_gifExport;
    Services m_services;
    QPointer<EditorPreview> m_preview;
    RecordingTimelineView* m_timeline = nullptr;
    RecordingEditorBottomBar* m_bottomBar = nullptr;
    EditorStatusChip* m_chip = nullptr;
    TimelineZoomSlider* m_zoomSlider = nullptr;
    ZoomInspectorView* m_inspector = nullptr;

    // The last values the followers saw: a follower acts on a change, not on every notice.
    struct Seen {
        std::optional<QUuid> clip;
        std::optional<std::string> keyframe;
        std::optional<std::string> layout;
        bool gifSelection = false;
    } m_seen;
};

} // namespace orvel
