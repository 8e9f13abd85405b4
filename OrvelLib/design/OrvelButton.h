#pragma once

#include "design/OrvelAppearance.h"
#include "design/OrvelButtonSize.h"
#include "design/OrvelShadows.h"
#include "design/OrvelTokens.h"

#include <QAbstractButton>
#include <QFont>

#include <functional>

#include <optional>

class QVariantAnimation;

namespace orvel {

// A painted button in one of the design system's styles:
//   softPrimary / softSecondary  the large blue capsule and its outlined partner (44 high)
//   tavimoProminent / tavimoBordered  the brand capsules, measured by the control size
//   pill   a capsule of the button size's height with the interactive highlight
//   icon   a circle of the button size's height showing only its symbol
//   plain  the label alone (symbol and text in the tint), no fill, no highlight, dimmed while pressed
// Hover counts only while the button is enabled; look changes animate with the style's timing.
class OrvelButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { softPrimary, softSecondary, tavimoProminent, tavimoBordered, pill, icon, plain };
    enum class ControlSize { mini, small, regular, large, extraLarge };
    enum class Shape { capsule, circle, rectangle, roundedRect };

    struct State {
        bool enabled = true;
        bool hovered = false;
        bool pressed = false;
    };
    // What one frame of the button draws.
    struct Look {
        std::optional<QColor> fill;
        double highlight = 0; // opacity of the primary-label tint over the fill
        QColor label;
        std::optional<QColor> outline;
        double outlineWidth = 0;
        double opacity = 1;
        double scale = 1;
        std::optional<ShadowStyle> shadow;
    };
    struct BrandMetrics {
        double fontSize, horizontalPadding, verticalPadding;
    };

    explicit OrvelButton(Style style, const QString& text = {}, QWidget* parent = nullptr);

    Style style() const { return m_style; }
    void setSymbol(const QString& symbol, double pointSize = 0);
    // The leading symbol in a colour of its own (a status mark beside the label), for the scheme
    // in force when it paints; unset, it takes the label's colour.
    void setSymbolColor(std::function<QColor()> color);
    QString symbol() const { return m_symbol; }
    // A symbol after the text (a menu's chevron), drawn in the label colour at `opacity`.
    void setTrailingSymbol(const QString& symbol, double pointSize, double opacity = 1);
    QString trailingSymbol() const { return m_trailingSymbol; }
    void setButtonSize(OrvelButtonSize size);
    void setControlSize(ControlSize size);
    void setFill(std::optional<QColor> fill);
    std::optional<QColor> fill() const { return m_fill; }
    void setTint(std::optional<QColor> tint);
    void setHorizontalPadding(std::optional<double> padding);
    void setLabelFont(const QFont& font);
    void setShape(Shape shape, double cornerRadius = 0);
    void setContentAlignment(Qt::Alignment alignment);
    void setIconSpacing(double spacing) { m_spacing = spacing; updateGeometry(); }
    // The label (symbol and text) takes at least this width; the style's padding comes around it.
    void setMinimumLabelWidth(double width) { m_minimumLabelWidth = width; updateGeometry(); }
    // Hover as the button sees it (false while disabled).
    bool isHovered() const { return m_hovered; }
    // Enabled as drawn: a disabled button inside a container that fades as a whole keeps its
    // enabled look under that fade.
    State state() const;

    static Look look(Style style, const State& state, const std::optional<QColor>& fill,
                     const std::optional<QColor>& tint, OrvelScheme scheme);
    static BrandMetrics brandMetrics(ControlSize size);
    static const OrvelAnimation& animation(Style style);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // The look for the current state; subclasses with looks of their own override it.
    virtual Look currentLook() const;
    virtual const OrvelAnimation& currentAnimation() const { return animation(m_style); }
    // The colour of the leading symbol in a frame of the given look (the label's unless a subclass
    // colours it apart).
    virtual QColor symbolColor(const Look& look) const { return m_symbolColor ? m_symbolColor() : look.label; }
    QPainterPath shapePath(const QRectF& rect) const;
    QFont labelFont() const;

    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void refreshLook();

private:
    static Look blend(const Look& a, const Look& b, double t);
    double shadowMargin() const;

    Style m_style;
    QString m_symbol;
    double m_symbolSize = 0;
    std::function<QColor()> m_symbolColor;
    QString m_trailingSymbol;
    double m_trailingSize = 0;
    double m_trailingOpacity = 1;
    OrvelButtonSize m_size = OrvelButtonSize::md;
    ControlSize m_controlSize = ControlSize::regular;
    std::optional<QColor> m_fill;
    std::optional<QColor> m_tint;
    std::optional<double> m_horizontalPadding;
    std::optional<QFont> m_font;
    Shape m_shape = Shape::capsule;
    double m_cornerRadius = 0;
    Qt::Alignment m_alignment = Qt::AlignCenter;
    double m_spacing = 8;
    double m_minimumLabelWidth = 0;
    bool m_hovered = false;
    Look m_from, m_to;
    double m_progress = 1;
    bool m_lookReady = false; // a subclass's look is known only after construction
    QVariantAnimation* m_animation = nullptr;
};

} // namespace orvel
