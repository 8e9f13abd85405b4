#pragma once

#include "design/OrvelAppearance.h"

#include <QProxyStyle>

namespace orvel {

// The look of stock widgets (menus, combo boxes, text fields, spin boxes, sliders, check boxes,
// scroll bars, tool-tips, message boxes, the colour dialog): Fusion drawn from the scheme's
// palette, in the text face, with a control edge that reads at 3:1 in both schemes (Fusion's own
// edges are a shade of the window colour and all but vanish on dark).
class OrvelWidgetStyle : public QProxyStyle {
    Q_OBJECT
public:
    // Makes the application's style, palette, tool-tip palette and font those of `scheme`. Does
    // nothing without a widget application (command-line and headless runs).
    static void apply(OrvelScheme scheme, const QPalette& palette);

    // The edge of a text field, combo box, spin box, slider handle or check box on `palette`.
    static QColor controlEdge(const QPalette& palette, bool enabled = true);
    // The fill of a slider's knob: the control colour in light, a light knob in dark.
    static QColor knobFill(const QPalette& palette, bool enabled = true);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr, const QWidget* widget = nullptr) const override;
    QIcon standardIcon(StandardPixmap pixmap, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
    QPixmap standardPixmap(StandardPixmap pixmap, const QStyleOption* option = nullptr,
                           const QWidget* widget = nullptr) const override;
    void polish(QWidget* widget) override;
    void unpolish(QWidget* widget) override;
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;

    // The corner radius of menus and combo box lists (the window is cut to it).
    static constexpr double popupRadius = 8;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OrvelWidgetStyle();
    void drawArrow(PrimitiveElement element, const QStyleOption* option, QPainter* painter) const;
    void strokeEdge(QPainter* painter, const QRectF& rect, const QStyleOption* option, double radius,
                    double width = 1.0) const;
};

} // namespace orvel
