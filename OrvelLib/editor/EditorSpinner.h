#pragma once

#include <QWidget>

namespace orvel {

// An indeterminate progress indicator: a ring of twelve fading spokes that turns while shown.
class EditorSpinner : public QWidget {
public:
    explicit EditorSpinner(int side, QWidget* parent = nullptr);
    void setColor(QColor color) { m_color = color; update(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor m_color;
    int m_step = 0;
    int m_timer = 0;
};

} // namespace orvel
