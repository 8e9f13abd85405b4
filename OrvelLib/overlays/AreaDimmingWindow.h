#pragma once

#include <QImage>
#include <QWidget>

class QScreen;

namespace orvel {

// Dims a screen other than the one an area is being picked on; clicks on it do nothing.
class AreaDimmingWindow : public QWidget {
    Q_OBJECT
public:
    explicit AreaDimmingWindow(QScreen* screen);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_backdrop;
};

} // namespace orvel
