/*
 * Keeps the script text within a character limit and reports what the user typed. Document changes
 * arrive at onContentsChanged, which trims the overflow and then emits textEdited with the text
 * that stayed. While m_isUpdating is set that handler returns at once, so changes made by this
 * class itself, in setScript and in the trimming, are not reported as edits.
 */
#include "teleprompter/TeleprompterTextEditor.h"

#include "design/OrvelColors.h"
#include "teleprompter/SpokenWordAlignment.h"

#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QScrollBar>

namespace orvel {

TeleprompterTextEditor::TeleprompterTextEditor(int characterLimit, QWidget* parent)
    : QPlainTextEdit(parent), m_limit(characterLimit)
{
    setFrameShape(QFrame::NoFrame);
    setUndoRedoEnabled(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    document()->setDocumentMargin(16);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    // Drawn on the dark script card whatever the window's scheme.
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Window, Qt::transparent);
    pal.setColor(QPalette::Text, OrvelColors::textPrimary(OrvelScheme::dark));
    pal.setColor(QPalette::Highlight, OrvelColors::withOpacity(OrvelColors::tavimoBlue(), 0.6));
    pal.setColor(QPalette::HighlightedText, Qt::white);
    setPalette(pal);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }"));
    connect(document(), &QTextDocument::contentsChanged, this, &TeleprompterTextEditor::onContentsChanged);
}

QString TeleprompterTextEditor::cutToCharacters(const QString& text, int count)
{
    if (count <= 0)
        return {};
    if (text.size() <= count)
        return text;  // a character is at least one code unit
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    // Boundaries are counted in clusters but the position is in code units: for an e with a
    // combining accent followed by x, a count of 1 stops at position 2 and keeps the accent.
    while (finder.toNextBoundary() != -1) {
        if (++seen == count)
            return text.left(finder.position());
    }
    // Reached when the text has more code units than count but fewer clusters, so nothing needs
    // cutting.
    return text;
}

void TeleprompterTextEditor::setScript(const QString& text)
{
    // setPlainText resets the caret and the undo history, so identical text must not reach it.
    if (text == toPlainText())
        return;
    m_isUpdating = true;
    setPlainText(text);
    m_isUpdating = false;
}

void TeleprompterTextEditor::setScriptFont(const QFont& font)
{
    if (font == this->font())
        return;
    setFont(font);
    document()->setDefaultFont(font);
}

void TeleprompterTextEditor::onContentsChanged()
{
    if (m_isUpdating)
        return;
    QString text = toPlainText();
    // The cheap size test comes first: a character takes at least one code unit, so clusters need
    // counting only when the size already exceeds the limit.
    if (text.size() > m_limit && alignment::characterCount(text) > m_limit) {
        text = cutToCharacters(text, m_limit);
        // Removing text fires contentsChanged again from inside this handler; the flag stops that
        // nested call from emitting a second textEdited.
        m_isUpdating = true;
        QTextCursor cursor(document());
        // The kept text is a prefix of the document, so its length in code units is the position
        // where the removal starts.
        cursor.setPosition(int(text.size()));
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        m_isUpdating = false;
        QTextCursor caret = textCursor();
        caret.movePosition(QTextCursor::End);
        setTextCursor(caret);
    }
    Q_EMIT textEdited(text);
}

void TeleprompterTextEditor::mousePressEvent(QMouseEvent* event)
{
    // Runs before the base class handles the press, so the callback acts before the caret moves.
    if (onBeginEditing)
        onBeginEditing();
    QPlainTextEdit::mousePressEvent(event);
}

} // namespace orvel
