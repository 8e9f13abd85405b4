#pragma once

#include <QColor>
#include <QDialog>
#include <QUuid>

#include <optional>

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

    // The one panel every colour control of the program shares (made on first use, gone at quit).
    static OrvelColorPanel* shared();
    // Shows the panel on `colour` for the control `owner`, raised: from then on that control alone
    // follows its changes, until another control opens it or it closes. Showing a colour is no
    // choice: nothing is announced for it.
    void openFor(const QUuid& owner, const QColor& colour);
    // The control the panel serves now; none once it has closed.
    std::optional<QUuid> owner() const { return m_owner; }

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

    std::optional<QUuid> m_owner;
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
