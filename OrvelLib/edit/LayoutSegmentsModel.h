#pragma once

#include "edit/EditorLayoutSegment.h"

#include <QObject>

#include <optional>
#include <string>
#include <vector>

namespace orvel {

// The editor's layout list and selection, shared by the layout lane and the layout panel. Each
// view action reads the list, changes it and writes it back in one step on the main thread.
class LayoutSegmentsModel : public QObject {
    Q_OBJECT
public:
    explicit LayoutSegmentsModel(QObject* parent = nullptr);

    const std::vector<EditorLayoutSegment>& segments() const { return m_segments; }
    // Emits segmentsChanged only when the list differs.
    void setSegments(std::vector<EditorLayoutSegment> segments);

    const std::optional<std::string>& selectedID() const { return m_selectedID; }
    void setSelectedID(std::optional<std::string> id);

Q_SIGNALS:
    void segmentsChanged();
    void selectedIDChanged();

private:
    std::vector<EditorLayoutSegment> m_segments;
    std::optional<std::string> m_selectedID;
};

} // namespace orvel
