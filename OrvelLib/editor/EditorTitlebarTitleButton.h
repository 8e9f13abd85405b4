#pragma once

#include <QAbstractButton>
#include <QFrame>

#include <functional>


class QLineEdit;

namespace orvel {

class EditorTitleState;

// The recording's title in the editor's header, centred, with a chevron: a click opens a small
// popup to rename it. Return and a click outside commit; Escape restores the title and commits
// nothing. A name that is empty after trimming, or equal to the title, renames nothing.
class EditorTitlebarTitleButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int maxWidth = 380;

    EditorTitlebarTitleButton(EditorTitleState* titleState, std::function<void(const QString&)> onRename,
                              QWidget* parent = nullptr);

    // The name a closing popup commits, or none: trims white space and line breaks; none when
    // empty or equal to the title.
    static std::optional<QString> committedName(const QString& draft, const QString& currentTitle);

    void openRename();
    bool isPresentingRename() const;
    QLineEdit* nameField() const { return m_field; }
    QWidget* popup() const { return m_popup; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void popupClosed();
    QFont titleFont() const;

    EditorTitleState* m_titleState;
    std::function<void(const QString&)> m_onRename;
    QFrame* m_popup;
    QLineEdit* m_field;
    bool m_restoreOnClose = false;
    bool m_hovered = false;
};

} // namespace orvel
