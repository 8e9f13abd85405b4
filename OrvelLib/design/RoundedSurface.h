#pragma once

#include <QColor>
#include <QPainterPath>
#include <QWidget>

#include <functional>

namespace orvel {

// A widget whose ground is a rounded rectangle of one colour, optionally edged with a 1 px line.
// Colours are asked for at each paint so they follow the colour scheme. A negative radius makes a
// capsule (half the height).
class RoundedSurface : public QWidget {
public:
    RoundedSurface(std::function<QColor()> fill, double radius, QWidget* parent = nullptr);

    // The edge line; inset draws it half a pixel inside so it lands on whole pixels.
    void setBorder(std::function<QColor()> border, bool inset = false);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<QColor()> m_fill;
    std::function<QColor()> m_border;
    double m_radius;
    bool m_inset = false;
};

// The capsule of a widget's rect inset half a pixel, so a 1 px edge drawn along it lands on whole
// pixels.
QPainterPath insetCapsule(const QWidget& widget);

} // namespace orvel
