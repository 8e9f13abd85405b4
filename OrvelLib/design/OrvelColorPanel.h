#pragma once

#include <QColor>
#include <QDialog>

class QLineEdit;

namespace orvel {

class OrvelLabel;

// The program's colour window: a saturation and brightness field, a hue strip and a hex field,
// drawn in the program's own look in both schemes (no spin boxes, no screen picker). Non-modal;
// every change of the colour, by the pointer, the keys or a typed hex value, is announced with
// currentColorChanged, as is a colour set from outside that differs from the current one.
class OrvelColorPanel : public QDialog {
    Q_OBJECT
public:
    explicit OrvelColorPanel(QWidget* parent = nullptr);

    QColor currentColor() const { return QColor::fromHsvF(float(m_hue), float(m_saturation), float(m_value)); }
    void setCurrentColor(const QColor& colour);

    // The pieces, for tests and screenshots.
    QWidget* field() const { return m_field; }
    QWidget* hueStrip() const { return m_hueStrip; }
    QLineEdit* hexField() const { return m_hex; }

    // Hue, saturation and brightness, each 0 to 1 (what the field and strip show).
    double hue() const { return m_hue; }
    double saturation() const { return m_saturation; }
    double value() const { return m_value; }
    void setHsv(double hue, double saturation, double value);

Q_SIGNALS:
    void currentColorChanged(const QColor& colour);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyScheme();
    void refreshHex();

    double m_hue = 0;
    double m_saturation = 0;
    double m_value = 0;
    QWidget* m_field;
    QWidget* m_hueStrip;
    QWidget* m_preview;
    QLineEdit* m_hex;
    OrvelLabel* m_hexLabel;
};

} // namespace orvel
