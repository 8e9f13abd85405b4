#pragma once

#include <QWidget>

class QVBoxLayout;

namespace orvel {

class OrvelSection;

// One section of the editor's sidebar: its header (padded 4 at the sides) over a raised section
// card holding the rows, 8 apart.
class SidebarSection : public QWidget {
public:
    SidebarSection(QWidget* header, QWidget* parent = nullptr);

    // Adds a row to the card.
    void addContent(QWidget* content);
    QWidget* header() const { return m_header; }

    // The standard header: an upper-cased section-header label after a symbol.
    static QWidget* makeHeader(const QString& title, const QString& symbol, QWidget* trailing = nullptr);

private:
    QWidget* m_header;
    OrvelSection* m_section;
};

} // namespace orvel
