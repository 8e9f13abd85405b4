#pragma once

#include <QWidget>

#include <functional>

class QHBoxLayout;
class QToolButton;

namespace orvel {

class OrvelButton;
class OrvelLabel;
class RecordingEditorState;

// The row under the editor's preview: play and pause, the time readout, the speed menu, Undo and
// Redo, the edit controls (Split, Delete Clip, Add layout, the contextual delete) and, at the end,
// the timeline zoom slider's place (zoomSliderSlot(), filled by the timeline's owner).
//
// The transport itself (playing, seeking, speed) belongs to the preview player's controller; the
// bar reaches it through Transport. The readout and every enablement follow the editor state.
class EditorTransportBar : public QWidget {
    Q_OBJECT
public:
    struct Transport {
        std::function<void()> togglePlayback;
        std::function<void(double speed)> setPlaybackSpeed;
    };
    static const std::vector<double>& speeds();
    // "%g" of the speed followed by "x": 0.5x, 1x, 1.25x.
    static QString speedLabel(double speed);
    // The readout's current time: the playhead's output time in the clips being edited (a playhead
    // in removed time reads the start of the next kept clip, past the last one the total).
    static double currentOutputTime(const RecordingEditorState& state);
    static double zoomSliderMaxZoom(double duration);

    EditorTransportBar(RecordingEditorState* state, QWidget* parent = nullptr);
    void setTransport(Transport transport) { m_transport = std::move(transport); }
    const Transport& transport() const { return m_transport; }

    QWidget* zoomSliderSlot() const { return m_zoomSlot; }
    OrvelButton* playButton() const { return m_play; }
    OrvelButton* undoButton() const { return m_undo; }
    OrvelButton* redoButton() const { return m_redo; }
    OrvelButton* splitButton() const { return m_split; }
    OrvelButton* deleteClipButton() const { return m_deleteClip; }
    OrvelButton* addLayoutButton() const { return m_addLayout; }
    OrvelButton* contextualDeleteButton() const { return m_contextualDelete; }
    QString currentTimeText() const;
    QString totalTimeText() const;
    QString speedText() const;

private:
    void refresh();
    QWidget* separator();

    RecordingEditorState* m_state;
    Transport m_transport;
    OrvelButton* m_play;
    OrvelLabel* m_current;
    OrvelLabel* m_total;
    QToolButton* m_speed;
    QWidget* m_editGroup;
    OrvelButton* m_undo;
    OrvelButton* m_redo;
    OrvelButton* m_split;
    OrvelButton* m_deleteClip;
    OrvelButton* m_addLayout;
    OrvelButton* m_contextualDelete;
    QWidget* m_zoomSlot;
};

} // namespace orvel
