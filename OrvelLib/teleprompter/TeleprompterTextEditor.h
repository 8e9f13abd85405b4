#pragma once

#include <QPlainTextEdit>

#include <functional>

namespace orvel {

// The plain-text script editor: no smart substitutions, a transparent background on the dark
// script card, and a cap on the length in characters (grapheme clusters) that cuts what goes
// past it from the end. Main thread only.
class TeleprompterTextEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TeleprompterTextEditor(int characterLimit, QWidget* parent = nullptr);

    // Replaces the text from outside; no textEdited follows.
    void setScript(const QString& text);
    QString script() const { return toPlainText(); }
    void setScriptFont(const QFont& font);
    int characterLimit() const { return m_limit; }

    // The first count characters of text, never splitting one.
    static QString cutToCharacters(const QString& text, int count);

    std::function<void()> onBeginEditing;

Q_SIGNALS:
    // The user changed the text (already cut to the limit).
    void textEdited(const QString& text);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void onContentsChanged();

    int m_limit;
    bool m_isUpdating = false;
};

} // namespace orvel
