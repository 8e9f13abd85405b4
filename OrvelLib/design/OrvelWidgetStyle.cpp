#include "design/OrvelWidgetStyle.h"

#include "design/OrvelTypography.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolTip>

namespace orvel {

namespace {

QColor over(const QColor& ink, const QColor& ground, double alpha)
{
    return QColor::fromRgbF(float(ink.redF() * alpha + ground.redF() * (1 - alpha)),
                            float(ink.greenF() * alpha + ground.greenF() * (1 - alpha)),
                            float(ink.blueF() * alpha + ground.blueF() * (1 - alpha)));
}

} // namespace

OrvelWidgetStyle::OrvelWidgetStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

void OrvelWidgetStyle::apply(OrvelScheme, const QPalette& palette)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    if (!qobject_cast<OrvelWidgetStyle*>(QApplication::style())) {
        // The application owns the style from here on.
        QApplication::setStyle(new OrvelWidgetStyle);
        // Stock widgets in the text face at the desktop's size; ours set their own sizes.
        if (QFontDatabase::families().contains(OrvelTypography::textFamily, Qt::CaseInsensitive)) {
            QFont font = QApplication::font();
            font.setFamily(OrvelTypography::textFamily);
            QApplication::setFont(font);
        }
    }
    QApplication::setPalette(palette);
    QToolTip::setPalette(palette);
}

QColor OrvelWidgetStyle::controlEdge(const QPalette& palette, bool enabled)
{
    const QColor ground = palette.color(QPalette::Active, QPalette::Window);
    const bool dark = ground.lightness() < 128;
    const QColor edge = over(palette.color(QPalette::Active, QPalette::WindowText), ground, dark ? 0.45 : 0.55);
    // A disabled control fades as a whole, its edge with it.
    return enabled ? edge : over(edge, ground, 0.45);
}

QColor OrvelWidgetStyle::knobFill(const QPalette& palette, bool enabled)
{
    const QColor ground = palette.color(QPalette::Active, QPalette::Window);
    const bool dark = ground.lightness() < 128;
    const QColor fill = dark ? palette.color(QPalette::Active, QPalette::WindowText) : palette.color(QPalette::Active, QPalette::Button);
    return enabled ? fill : over(fill, ground, 0.45);
}

void OrvelWidgetStyle::drawArrow(PrimitiveElement element, const QStyleOption* option, QPainter* painter) const
{
    const QRectF r = option->rect;
    const double side = std::min({8.0, r.width(), r.height() * 2});
    if (side < 2)
        return;
    const double half = side / 2, depth = side / 2;
    const QPointF c = r.center();
    QPolygonF tip;
    switch (element) {
    case PE_IndicatorArrowDown: tip << QPointF(c.x() - half, c.y() - depth / 2) << QPointF(c.x() + half, c.y() - depth / 2) << QPointF(c.x(), c.y() + depth / 2); break;
    case PE_IndicatorArrowUp: tip << QPointF(c.x() - half, c.y() + depth / 2) << QPointF(c.x() + half, c.y() + depth / 2) << QPointF(c.x(), c.y() - depth / 2); break;
    case PE_IndicatorArrowLeft: tip << QPointF(c.x() + depth / 2, c.y() - half) << QPointF(c.x() + depth / 2, c.y() + half) << QPointF(c.x() - depth / 2, c.y()); break;
    default: tip << QPointF(c.x() - depth / 2, c.y() - half) << QPointF(c.x() - depth / 2, c.y() + half) << QPointF(c.x() + depth / 2, c.y()); break;
    }
    const bool enabled = option->state & State_Enabled;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setBrush(option->palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter->drawPolygon(tip);
    painter->restore();
}

void OrvelWidgetStyle::strokeEdge(QPainter* painter, const QRectF& rect, const QStyleOption* option,
                                  double radius) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    const bool enabled = option->state & State_Enabled;
    const bool focused = enabled && (option->state & State_HasFocus);
    QPen pen(focused ? option->palette.color(QPalette::Active, QPalette::Highlight)
                     : controlEdge(option->palette, enabled),
             focused ? 1.5 : 1.0);
    painter->setPen(pen);
    painter->drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter->restore();
}

void OrvelWidgetStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                     const QWidget* widget) const
{
    switch (element) {
    case PE_IndicatorArrowDown:
    case PE_IndicatorArrowUp:
    case PE_IndicatorArrowLeft:
    case PE_IndicatorArrowRight:
        // Fusion draws its arrows at 60 % of the text colour (under 2:1 in secondary text); the
        // arrow is what says a button opens a menu, so it takes the full colour.
        drawArrow(element, option, painter);
        return;
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    switch (element) {
    case PE_FrameLineEdit:
        strokeEdge(painter, option->rect, option, 2);
        break;
    case PE_IndicatorCheckBox:
        strokeEdge(painter, QRectF(option->rect).adjusted(0, 0, -1, -1), option, 1.5);
        break;
    case PE_IndicatorRadioButton: {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(controlEdge(option->palette, option->state & State_Enabled), 1.0));
        painter->drawEllipse(QRectF(option->rect).adjusted(1, 1, -1.5, -1.5));
        painter->restore();
        break;
    }
    default:
        break;
    }
}

void OrvelWidgetStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                          QPainter* painter, const QWidget* widget) const
{
    if (const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option); control == CC_Slider && slider) {
        // The groove first, edged so its empty part reads at 3:1 (Fusion's is a shade of the
        // window), then the handle over it.
        QStyleOptionSlider under(*slider);
        under.subControls = slider->subControls & ~SC_SliderHandle;
        QProxyStyle::drawComplexControl(control, &under, painter, widget);
        if (slider->subControls & SC_SliderGroove) {
            const QRectF groove = subControlRect(CC_Slider, slider, SC_SliderGroove, widget);
            const bool horizontal = slider->orientation == Qt::Horizontal;
            const QRectF track = horizontal ? QRectF(groove.left(), groove.center().y() - 2.5, groove.width(), 5)
                                            : QRectF(groove.center().x() - 2.5, groove.top(), 5, groove.height());
            strokeEdge(painter, track, option, 2.5);
        }
        if (slider->subControls & SC_SliderHandle) {
            // A knob of our own: in dark a light one, which still shows when its row is dimmed
            // (Fusion's is a shade of the window and all but vanished there).
            const QRectF knob = QRectF(subControlRect(CC_Slider, slider, SC_SliderHandle, widget)).adjusted(0, 0, -1, -1);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->setPen(Qt::NoPen);
            painter->setBrush(knobFill(option->palette, option->state & State_Enabled));
            painter->drawRoundedRect(knob.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
            painter->restore();
            strokeEdge(painter, knob, option, 3);
        }
        return;
    }
    if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option); control == CC_ScrollBar && bar) {
        // Fusion's thumb is a bevel in the groove's own colour (1.7:1 in light); ours is a pill in
        // a grey that reads at 3:1 on the groove in both schemes.
        QStyleOptionSlider under(*bar);
        under.subControls = bar->subControls & ~SC_ScrollBarSlider;
        QProxyStyle::drawComplexControl(control, &under, painter, widget);
        if (bar->subControls & SC_ScrollBarSlider) {
            const QRectF thumb = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
            const bool horizontal = bar->orientation == Qt::Horizontal;
            const QRectF pill = horizontal ? thumb.adjusted(1, 3, -1, -3) : thumb.adjusted(3, 1, -3, -1);
            const bool enabled = option->state & State_Enabled;
            const bool active = enabled && (bar->activeSubControls & SC_ScrollBarSlider)
                && (option->state & (State_MouseOver | State_Sunken));
            // The groove is a shade lighter than the window in dark, so the thumb is too.
            const QColor ground = option->palette.color(QPalette::Active, QPalette::Window);
            const QColor text = option->palette.color(QPalette::Active, QPalette::WindowText);
            const double strength = active ? 0.75 : ground.lightness() < 128 ? 0.6 : 0.55;
            QColor ink = over(text, ground, strength);
            if (!enabled)
                ink = over(ink, ground, 0.45);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->setPen(Qt::NoPen);
            painter->setBrush(ink);
            const double radius = std::min(pill.width(), pill.height()) / 2;
            painter->drawRoundedRect(pill, radius, radius);
            painter->restore();
        }
        return;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    switch (control) {
    case CC_ComboBox:
        if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option); combo && combo->frame)
            strokeEdge(painter, option->rect, option, 2);
        break;
    case CC_SpinBox:
        if (const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option); spin && spin->frame)
            strokeEdge(painter, option->rect, option, 2);
        break;
    default:
        break;
    }
}

} // namespace orvel
