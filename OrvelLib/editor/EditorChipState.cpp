#include "editor/EditorChipState.h"

namespace orvel {

void EditorChipState::setHasEdits(bool value)
{
    if (m_hasEdits == value)
        return;
    m_hasEdits = value;
    Q_EMIT hasEditsChanged(value);
}

void EditorChipState::setCloseConfirmationRequested(bool value)
{
    if (m_closeConfirmationRequested == value)
        return;
    m_closeConfirmationRequested = value;
    Q_EMIT closeConfirmationRequestedChanged(value);
}

void EditorTitleState::setTitle(const QString& title)
{
    if (m_title == title)
        return;
    m_title = title;
    Q_EMIT titleChanged(title);
}

} // namespace orvel
