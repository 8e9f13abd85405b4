#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

namespace orvel {

// One symbol of the icon registry as a fixed-size widget. Its colour is read at paint time from
// a function so it follows the light or dark scheme.
class SymbolView : public QWidget {
public:
    SymbolView(const QString& symbol, double side, std::function<QColor()> color, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    QString symbol() const { return m_symbol; }
    void setColor(std::function<QColor()> color);
    // Blurs the drawn symbol with the given radius (points; the Gaussian's deviation is half of
    // it, as for the shadows); 0 draws it sharp.
    void setBlurRadius(double radius);
    double blurRadius() const { return m_blurRadius; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    double m_side;
    std::function<QColor()> m_color;
    double m_blurRadius = 0;
};

} // namespace orvel
