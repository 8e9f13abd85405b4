#pragma once

#include <QWidget>

namespace orvel {

// A 1-pixel line in the subtle divider colour, indented on the leading side.
class OrvelDivider : public QWidget {
public:
    explicit OrvelDivider(double inset = 0, QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(int(m_inset) + 1, 1); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_inset;
};

} // namespace orvel
