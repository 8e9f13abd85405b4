#pragma once

#include <QWidget>

namespace orvel {

// A 1-pixel line in the subtle divider colour, indented on the leading side; the plain kind is the
// desktop's standard separator.
class OrvelDivider : public QWidget {
public:
    enum class Kind { subtle, plain };
    explicit OrvelDivider(double inset = 0, QWidget* parent = nullptr, Kind kind = Kind::subtle);
    Kind kind() const { return m_kind; }
    QSize sizeHint() const override { return QSize(int(m_inset) + 1, 1); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_inset;
    Kind m_kind;
};

} // namespace orvel
