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
    // The small form of denser rows (the editor's sidebar, the first run's login row): smaller,
    // finer lines, and a click leaves the focus where it was.
    enum class ControlSize { regular, small };
    OrvelSwitch(const QString& accessibleName, ControlSize size, QWidget* parent);
    QSize sizeHint() const override { return m_compact ? QSize(32, 18) : QSize(40, 22); }

protected:
    OrvelSwitch(const QString& accessibleName, bool compact, QWidget* parent);
    void paintEvent(QPaintEvent* event) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    bool m_compact = false;
    QVariantAnimation* m_animation;
    double m_position = 0;
};

} // namespace orvel
