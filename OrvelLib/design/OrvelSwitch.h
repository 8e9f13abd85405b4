#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace orvel {

// An on/off switch for settings rows. Its outer edge keeps 3:1 against the window in both schemes:
// off, a boundary line carries it; on, the accent fill. The row's text is its label; the switch
// carries it only for accessibility. Set from code it jumps; clicked it slides.
class OrvelSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit OrvelSwitch(const QString& accessibleName, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    QVariantAnimation* m_animation;
    double m_position = 0;
};

} // namespace orvel
