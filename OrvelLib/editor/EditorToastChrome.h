#pragma once

#include "editor/RecordingEditorState.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace orvel {

// Shows the editor's pending toast near the top of the editor, 60 below its top edge
// (EditorMotions::capsuleTop). The toast view itself comes from makeToast (the bottom bar's
// toast); without one a plain capsule with the message and, for an undoable deletion, an Undo
// button stands in. onUndo runs the toast's undo;
// onDismiss clears the pending toast (its timeout, or after the undo).
class EditorToastChrome : public QWidget {
    Q_OBJECT
public:
    using ToastFactory = std::function<QWidget*(const EditorToastItem& item, std::function<void()> onUndo,
                                                std::function<void()> onDismiss, QWidget* parent)>;
    static constexpr int fallbackLifetimeMs = 6000;

    explicit EditorToastChrome(QWidget* parent = nullptr);

    void setMakeToast(ToastFactory factory) { m_makeToast = std::move(factory); }
    void setItem(const std::optional<EditorToastItem>& item);
    const std::optional<EditorToastItem>& item() const { return m_item; }
    QWidget* toastWidget() const { return m_toast; }
    // A toast comes in from the top edge and goes back out to it, fading, over 0.2 s ease-out; a
    // toast that takes another's place fades in over it. At once when the desktop asks for less
    // motion.

    std::function<void()> onUndo;
    std::function<void()> onDismiss;

private:
    std::optional<EditorToastItem> m_item;
    QWidget* m_toast = nullptr;
    ToastFactory m_makeToast;
};

} // namespace orvel
