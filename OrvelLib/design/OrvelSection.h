#pragma once

#include <QWidget>

class QVBoxLayout;

namespace orvel {

// A grouped section: rows on the raised surface in a 12-radius rounded rectangle with a faint
// shadow and a hairline border.
class OrvelSection : public QWidget {
public:
    explicit OrvelSection(QWidget* parent = nullptr);
    QVBoxLayout* contentLayout() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_layout;
};

// One row of a section, with the standard divider line under it when asked.
class OrvelSectionRow : public QWidget {
public:
    OrvelSectionRow(bool showDivider, QWidget* content, QWidget* parent = nullptr);
    bool showsDivider() const { return m_showDivider; }
    void setShowDivider(bool show);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_showDivider;
};

} // namespace orvel
