/*
 * Holds the layout list and the selected id as two independent values, signalling each change
 * after it is stored; setting an equal value stays silent, and replacing the list does not touch
 * the selection.
 */
#include "edit/LayoutSegmentsModel.h"

namespace orvel {

LayoutSegmentsModel::LayoutSegmentsModel(QObject* parent)
    : QObject(parent)
{
}

void LayoutSegmentsModel::setSegments(std::vector<EditorLayoutSegment> segments)
{
    if (segments == m_segments)
        return;
    m_segments = std::move(segments);
    Q_EMIT segmentsChanged();
}

void LayoutSegmentsModel::setSelectedID(std::optional<std::string> id)
{
    if (id == m_selectedID)
        return;
    m_selectedID = std::move(id);
    Q_EMIT selectedIDChanged();
}

} // namespace orvel
