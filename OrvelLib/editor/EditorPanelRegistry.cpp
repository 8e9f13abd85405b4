#include "editor/EditorPanelRegistry.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>

namespace orvel {

EditorPanelRegistry& EditorPanelRegistry::shared()
{
    static EditorPanelRegistry registry;
    return registry;
}

QString EditorPanelRegistry::normalized(const QString& path)
{
    const QString url = path.startsWith(QLatin1String("file://")) ? QUrl(path).toLocalFile() : path;
    return QFileInfo(url).absoluteFilePath();
}

void EditorPanelRegistry::add(QWidget* panel, const QString& recordingPath)
{
    remove(panel);
    m_entries.push_back({panel, normalized(recordingPath)});
}

void EditorPanelRegistry::remove(QWidget* panel)
{
    std::erase_if(m_entries, [panel](const Entry& e) { return e.panel == panel || e.panel.isNull(); });
}

bool EditorPanelRegistry::isOpen(const QString& recordingPath) const
{
    const QString path = normalized(recordingPath);
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const Entry& e) { return !e.panel.isNull() && e.path == path; });
}

int EditorPanelRegistry::count() const
{
    return int(std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return !e.panel.isNull(); }));
}

} // namespace orvel
