#pragma once

#include <QObject>

namespace orvel {

// What the editor panel shares with its view and its header's status chip: whether the view holds
// edits that are not applied, and whether a close was asked for while it did (the view then shows
// its close-without-applying dialog). Writing the value a flag already holds notifies nobody.
class EditorChipState : public QObject {
    Q_OBJECT
public:
    explicit EditorChipState(QObject* parent = nullptr) : QObject(parent) {}

    bool hasEdits() const { return m_hasEdits; }
    void setHasEdits(bool value);
    bool closeConfirmationRequested() const { return m_closeConfirmationRequested; }
    void setCloseConfirmationRequested(bool value);

Q_SIGNALS:
    void hasEditsChanged(bool hasEdits);
    void closeConfirmationRequestedChanged(bool requested);

private:
    bool m_hasEdits = false;
    bool m_closeConfirmationRequested = false;
};

// The title the editor's header shows; set to the recording's title when the panel is made and
// changed by a rename.
class EditorTitleState : public QObject {
    Q_OBJECT
public:
    explicit EditorTitleState(QObject* parent = nullptr) : QObject(parent) {}

    QString title() const { return m_title; }
    void setTitle(const QString& title);

Q_SIGNALS:
    void titleChanged(const QString& title);

private:
    QString m_title;
};

} // namespace orvel
