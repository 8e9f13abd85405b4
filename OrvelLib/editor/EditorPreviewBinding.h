#pragma once

#include <QObject>

namespace orvel {

class EditorPreview;
class RecordingEditorState;
class RecordingEditorView;

// Joins the editor's preview (player, compositions, transport) to its state and its window: the
// state drives rebuilds, mutes and teardown through its preview hooks; the preview feeds back the
// playhead, the play state, the mounted edit and the media's real length; the window shows its
// frames and stills, and its transport bar plays, pauses and sets the speed through it.
class EditorPreviewBinding : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool audioOutput = true;
    };
    EditorPreviewBinding(RecordingEditorState* state, RecordingEditorView* view, Options options, QObject* parent = nullptr);
    ~EditorPreviewBinding() override;

    EditorPreview* preview() const { return m_preview; }
    // Stops the audio and joins the decoders; nothing runs afterwards.
    void teardown();

private:
    // The preview's playhead, play state, mounted edit and frames into the state and the window.
    void feedBack(RecordingEditorState* state, RecordingEditorView* view);
    // The state's edits into the running preview.
    void followEdits(RecordingEditorState* state);

    RecordingEditorState* m_state;
    RecordingEditorView* m_view;
    EditorPreview* m_preview;
    bool m_tornDown = false;
};

} // namespace orvel
