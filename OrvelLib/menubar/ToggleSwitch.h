#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace orvel {

// A small on/off switch tinted with the brand blue, for the panel's popovers.
class ToggleSwitch : public QAbstractButton {
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(32, 18); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void animate();
    double m_position = 0;
    QVariantAnimation* m_animation;
};

} // namespace orvel
