#pragma once

#include "editor/BottomBarModel.h"
#include "editor/RecordingEditorState.h"
#include "editor/RecordingEditorView.h"

#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

class QScreen;

namespace orvel {

class EditorChipState;
class EditorGifExport;
class EditorPreviewBinding;
class EditorTitleState;
class EditorTitlebarTitleButton;

// The window in which one finished recording is edited. Its header row carries the recording's
// title (a button that renames it) and the upload's status chip; the rest is the editor view.
// A close (the window's close button, Escape) goes through requestClose(): without edits the
// editor closes at once; with edits it asks first, and a second request while it asks withdraws
// the question. The window never closes itself otherwise.
class RecordingEditorPanel : public QWidget {
    Q_OBJECT
public:
    struct Opening {
        QString videoURL;
        double videoDuration = 0;
        std::optional<QString> eventsURL;
        RectD canvasRect;
        std::optional<std::vector<EditIntent::Clip>> initialClips;
        double trimStart = 0;
        std::optional<double> trimEnd;
    };
    struct Callbacks {
        RecordingEditorState::ApplyEditsHandler onApplyEdits;
        std::function<void()> onDone;
        std::function<void()> onDiscard;
        // A new recording after this one is discarded (the bottom bar's re-record).
        std::function<void()> startRecording;
        // The panel went away (done, discarded): the host drops it from its open editors.
        std::function<void(RecordingEditorPanel*)> didClose;
        // Pushes a stored name to the recording's hosted media.
        std::function<void(const QString& recordingURL)> renameRemote;
        // The status chip's read-out of the streamed upload as it finishes (the session that
        // streams it is the host's); see EditorWindowLanes::Services. May be left empty.
        std::function<std::optional<EditorStatusTexts::Streaming>(const QString& recordingURL)> streamingProgress;
        std::function<void(QObject* context, std::function<void()> changed)> observeStreaming;
    };

    // The window size for a screen's available area: width between 960 and 1100, height between
    // 580 and 780 with 32 kept free; 1100 × 780 without a screen.
    static QSize panelSize(const std::optional<QRect>& availableGeometry);
    // The title a recording opens with: its stored name, else the name My Recordings gives it
    // ("Recording at" the time it started), else "Recording".
    static QString initialTitle(const QString& videoURL);
    // The clips the editor starts from: the given ones when there are any, else one clip over the
    // trim range (to the end without a trim end).
    static std::vector<EditIntent::Clip> startingClips(const Opening& opening);
    // "<stem>.name.json" beside the recording.
    static QString nameFileURL(const QString& videoURL);

    RecordingEditorPanel(Opening opening, Callbacks callbacks,
                         RecordingEditorState::Services stateServices = RecordingEditorState::Services::live(),
                         RecordingEditorView::Services viewServices = RecordingEditorView::Services::live(),
                         QWidget* parent = nullptr);
    ~RecordingEditorPanel() override;

    const QString& videoURL() const { return m_opening.videoURL; }
    EditorChipState* chipState() const { return m_chipState; }
    EditorTitleState* titleState() const { return m_titleState; }
    RecordingEditorState* state() const { return m_state; }
    RecordingEditorView* view() const { return m_view; }
    EditorTitlebarTitleButton* titleButton() const { return m_titleButton; }
    // The status chip's place in the header (240 × 28), filled by the bottom bar's chip.
    QWidget* statusChipSlot() const { return m_chipSlot; }

    // Plays the recording in the preview (the player with its sound); without it the preview
    // shows a placeholder. Closing the panel stops it.
    void attachPreview(bool audioOutput = true);
    EditorPreviewBinding* previewBinding() const { return m_preview; }
    // The GIF export the bottom bar's GIF controls drive.
    EditorGifExport* gifExport() const { return m_gifExport; }

    void showCentered(QScreen* screen = nullptr);
    void requestClose();
    void rename(const QString& name);
    bool isClosedByEditor() const { return m_closed; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void finish(const std::function<void()>& hostAction);

    Opening m_opening;
    Callbacks m_callbacks;
    EditorChipState* m_chipState;
    EditorTitleState* m_titleState;
    RecordingEditorState* m_state;
    RecordingEditorView* m_view;
    EditorTitlebarTitleButton* m_titleButton;
    QWidget* m_chipSlot;
    EditorPreviewBinding* m_preview = nullptr;
    EditorGifExport* m_gifExport = nullptr;
    bool m_closed = false;
};

} // namespace orvel
