#pragma once

#include <QWidget>

#include <functional>

namespace orvel {

class AccentSegmentButton;
class OrvelLabel;

// Shown over the editor when it is closed with edits that are not applied. Worded for a recording
// whose apply will update its hosted link ("linked") or for one that stays on this computer.
// Close anyway loses the edits; Keep editing, Escape and a click beside the card return to them;
// the apply button and Return apply them.
class EditorCloseDialog : public QWidget {
    Q_OBJECT
public:
    struct Texts {
        QString title, body, closeButton, cancelButton, applyButton;
    };
    static Texts texts(bool linked);

    explicit EditorCloseDialog(QWidget* parent = nullptr);

    void setLinked(bool linked);
    bool isLinked() const { return m_linked; }
    std::function<void()> onCloseAnyway;
    std::function<void()> onKeepEditing;
    std::function<void()> onApply;

    QRect cardGeometry() const;
    AccentSegmentButton* applyButton() const { return m_apply; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void placeCard();
    bool m_linked = false;
    QWidget* m_card;
    OrvelLabel* m_body;
    AccentSegmentButton* m_apply;
};

} // namespace orvel
