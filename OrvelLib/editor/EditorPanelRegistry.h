#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

namespace orvel {

// The editor windows that are open, by the recording each edits. The application shell adds a
// panel when it shows one and removes it when it closes; the upload queue and the storage
// clean-up ask whether a recording is open in an editor before they delete it. Main thread.
class EditorPanelRegistry {
public:
    static EditorPanelRegistry& shared();

    void add(QWidget* panel, const QString& recordingPath);
    void remove(QWidget* panel);
    bool isOpen(const QString& recordingPath) const;
    int count() const;

private:
    struct Entry {
        QPointer<QWidget> panel;
        QString path;
    };
    static QString normalized(const QString& path);
    std::vector<Entry> m_entries;
};

} // namespace orvel
