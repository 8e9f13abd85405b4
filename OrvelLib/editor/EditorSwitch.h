#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace orvel {

// The small switch of the editor's sidebar rows. Its label is the row's text; the switch carries
// it only for accessibility. Set from code it jumps; clicked it slides.
class EditorSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit EditorSwitch(const QString& accessibleName, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {32, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    QVariantAnimation* m_animation;
    double m_position = 0;
};

} // namespace orvel
