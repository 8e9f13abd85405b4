/*
 * Draws a push button in several styles and eases between looks as its state changes. look() turns
 * style, state, fill, tint and scheme into a Look; refreshLook() makes that the new target and
 * restarts a 0-to-1 animation; paintEvent() draws the blend of m_from and m_to at m_progress.
 * Pointer, press and enabled changes, and new fills or tints, go through refreshLook(), while a
 * scheme change jumps straight to its end. sizeHint() and paintEvent() each work out symbol size,
 * gaps and paddings, so a change to one needs the same change in the other.
 */
#include "design/OrvelButton.h"

#include "design/DisabledFade.h"
#include "design/InteractiveHighlight.h"
#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelTypography.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace orvel {

namespace {
QColor lerp(const QColor& a, const QColor& b, double t)
{
    // An invalid colour reads as black, so mixing with it would darken the result; the valid one
    // is taken whole instead.
    if (!a.isValid())
        return b;
    if (!b.isValid())
        return a;
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}
// Keeps the colour channels and drops only the alpha, so a fade from or to nothing never passes
// through another hue.
QColor clearOf(const QColor& c)
{
    QColor r = c;
    r.setAlphaF(0);
    return r;
}
std::optional<QColor> lerpOptional(const std::optional<QColor>& a, const std::optional<QColor>& b, double t)
{
    if (!a && !b)
        return std::nullopt;
    // A missing side stands in as the other side's colour at zero alpha: from none to opaque blue,
    // t = 0.25 gives the same blue at alpha 0.25.
    const QColor from = a ? *a : clearOf(*b);
    const QColor to = b ? *b : clearOf(*a);
    return lerp(from, to, t);
}
} // namespace

// No look is worked out here: currentLook() is virtual, and a call from this constructor would
// miss a subclass's override such as BackButton's. The first refreshLook() or paintEvent() does it
// instead.
OrvelButton::OrvelButton(Style style, const QString& text, QWidget* parent)
    : QAbstractButton(parent), m_style(style)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // Clicking the button leaves the keyboard focus where it was, for instance in a text field.
    setFocusPolicy(Qt::NoFocus);
    if (style == Style::icon)
        m_shape = Shape::circle;
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_progress = v.toDouble();
        update();
    });
    // Colours inside m_to belong to the old scheme, so it is rebuilt. m_from may stay stale,
    // because blend() returns m_to alone once the progress is 1.
    connect(&OrvelAppearance::shared(), &OrvelAppearance::schemeChanged, this, [this] {
        m_to = currentLook();
        m_progress = 1;
        update();
    });
    // QAbstractButton changes isDown() before it emits these, so state() already reads the new
    // value. They also fire when a held pointer is dragged off the button and back.
    connect(this, &QAbstractButton::pressed, this, &OrvelButton::refreshLook);
    connect(this, &QAbstractButton::released, this, &OrvelButton::refreshLook);
}

void OrvelButton::setTrailingSymbol(const QString& symbol, double pointSize, double opacity)
{
    m_trailingSymbol = symbol;
    m_trailingSize = pointSize;
    // This multiplies the label's alpha at paint time, so the trailing symbol still follows the
    // label's colour.
    m_trailingOpacity = opacity;
    updateGeometry();
    update();
}

// The size hint depends on the symbol, so a real change needs a new layout pass as well as a
// repaint; an equal call costs neither.
void OrvelButton::setSymbol(const QString& symbol, double pointSize)
{
    if (symbol == m_symbol && pointSize == m_symbolSize)
        return;
    m_symbol = symbol;
    m_symbolSize = pointSize;
    updateGeometry();
    update();
}

void OrvelButton::setSymbolColor(std::function<QColor()> color)
{
    m_symbolColor = std::move(color);
    update();
}

// Only the pill and icon styles take their measurements from this size; the tavimo styles use
// setControlSize() instead.
void OrvelButton::setButtonSize(OrvelButtonSize size)
{
    m_size = size;
    updateGeometry();
}

void OrvelButton::setControlSize(ControlSize size)
{
    m_controlSize = size;
    updateGeometry();
}

// Goes through refreshLook(), so a new fill can ease in. Only pill, icon and plain read it; the
// other styles choose their own fill in look().
void OrvelButton::setFill(std::optional<QColor> fill)
{
    if (fill == m_fill)
        return;
    m_fill = fill;
    refreshLook();
}

void OrvelButton::setTint(std::optional<QColor> tint)
{
    if (tint == m_tint)
        return;
    m_tint = tint;
    refreshLook();
}

// Only the pill style reads this; passing none returns it to the padding that belongs to its
// button size.
void OrvelButton::setHorizontalPadding(std::optional<double> padding)
{
    m_horizontalPadding = padding;
    updateGeometry();
}

void OrvelButton::setLabelFont(const QFont& font)
{
    m_font = font;
    updateGeometry();
}

// The corner radius matters only for Shape::roundedRect; a capsule derives its own from the body's
// size.
void OrvelButton::setShape(Shape shape, double cornerRadius)
{
    m_shape = shape;
    m_cornerRadius = cornerRadius;
    update();
}

void OrvelButton::setContentAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

const OrvelAnimation& OrvelButton::animation(Style style)
{
    return style == Style::softPrimary || style == Style::softSecondary ? OrvelAnimations::hover()
                                                                         : OrvelHighlight::transition();
}

OrvelButton::BrandMetrics OrvelButton::brandMetrics(ControlSize size)
{
    switch (size) {
    case ControlSize::mini: return {11, 8, 4};
    case ControlSize::small: return {12, 12, 6};
    case ControlSize::regular: return {13, 16, 8};
    case ControlSize::large: return {14, 20, 10};
    case ControlSize::extraLarge: return {15, 20, 10};
    }
    // Reached only by a value outside the enumerators, which is then measured as regular.
    return {13, 16, 8};
}

// Depends on its arguments alone, apart from the shared colour and shadow tables, so any state can
// be worked out without a live button. Fields that a style does not set keep the defaults of Look.
OrvelButton::Look OrvelButton::look(Style style, const State& s, const std::optional<QColor>& fill,
                                    const std::optional<QColor>& tint, OrvelScheme scheme)
{
    // Hover counts only while enabled, so a stale hover flag cannot light up a disabled button.
    // Pressed is passed on as it is.
    const bool hovered = s.hovered && s.enabled;
    const double enabledOpacity = s.enabled ? 1.0 : OrvelHighlight::disabledOpacity;
    Look l;
    switch (style) {
    case Style::softPrimary:
        // No hover look; a disabled button keeps its label and only its fill fades.
        l.fill = s.enabled ? OrvelColors::tavimoBlue() : OrvelColors::withOpacity(OrvelColors::tavimoBlue(), 0.5);
        l.label = Qt::white;
        l.shadow = s.pressed ? OrvelShadows::inner() : OrvelShadows::elevated();
        l.scale = s.pressed ? 0.98 : 1.0;
        break;
    case Style::softSecondary:
        l.label = s.enabled ? OrvelColors::interactiveText(scheme) : OrvelColors::textTertiary(scheme);
        l.fill = OrvelColors::withOpacity(OrvelColors::surfacePrimary(scheme), s.pressed ? 0.8 : 1.0);
        // The outline copies the label chosen above, so a disabled button's border turns tertiary
        // along with its text. The label must be set first.
        l.outline = l.label;
        l.outlineWidth = 1.5;
        l.scale = s.pressed ? 0.98 : 1.0;
        break;
    case Style::tavimoProminent:
        l.fill = hovered || s.pressed ? OrvelColors::withOpacity(OrvelColors::tavimoBlue(), 0.85) : OrvelColors::tavimoBlue();
        l.label = Qt::white;
        l.opacity = enabledOpacity;
        l.scale = s.pressed ? 0.98 : 1.0;
        break;
    case Style::tavimoBordered:
        l.fill = OrvelColors::surfaceSecondary(scheme);
        // Hover and press share one strength here, unlike pill and icon, so pressing a hovered
        // button shows only in its scale.
        l.highlight = hovered || s.pressed ? 0.08 : 0.0;
        l.label = s.enabled ? OrvelColors::textPrimary(scheme) : OrvelColors::textTertiary(scheme);
        l.opacity = enabledOpacity;
        l.scale = s.pressed ? 0.98 : 1.0;
        break;
    case Style::pill:
        l.fill = fill;
        l.highlight = InteractiveHighlight::opacity(s.pressed, hovered);
        l.label = tint ? *tint : OrvelColors::textPrimary(scheme);
        l.opacity = enabledOpacity;
        break;
    case Style::icon:
        l.fill = fill;
        l.highlight = InteractiveHighlight::opacity(s.pressed, hovered);
        l.label = tint ? *tint : OrvelColors::textPrimary(scheme);
        l.opacity = enabledOpacity;
        break;
    case Style::plain:
        // The platform's plain button: the label alone, dimmed while pressed, over whatever is
        // set to lie behind it.
        l.fill = fill;
        l.label = tint ? *tint : OrvelColors::textPrimary(scheme);
        l.opacity = s.enabled ? (s.pressed ? 0.7 : 1.0) : OrvelHighlight::disabledOpacity;
        break;
    }
    return l;
}

OrvelButton::State OrvelButton::state() const
{
    // A button disabled inside a fading ancestor reports itself enabled, since the ancestor
    // already dims it; applying the disabled look too would fade it twice.
    return {isEnabled() || DisabledFade::fadedByAncestor(this), m_hovered, isDown()};
}

OrvelButton::Look OrvelButton::currentLook() const
{
    return look(m_style, state(), m_fill, m_tint, OrvelAppearance::current());
}

OrvelButton::Look OrvelButton::blend(const Look& a, const Look& b, double t)
{
    // Returning the target itself ends the transition exactly: a fill that fades to none becomes
    // none, not a colour with zero alpha.
    if (t >= 1)
        return b;
    Look l = b;
    l.fill = lerpOptional(a.fill, b.fill, t);
    l.highlight = a.highlight + (b.highlight - a.highlight) * t;
    l.label = lerp(a.label, b.label, t);
    l.outline = lerpOptional(a.outline, b.outline, t);
    l.outlineWidth = a.outlineWidth + (b.outlineWidth - a.outlineWidth) * t;
    l.opacity = a.opacity + (b.opacity - a.opacity) * t;
    l.scale = a.scale + (b.scale - a.scale) * t;
    // Shadows mix only when both looks have one. Otherwise the target's shadow, or its absence,
    // applies from the first frame, because l began as a copy of b.
    if (a.shadow && b.shadow) {
        ShadowStyle s = *b.shadow;
        s.color = lerp(a.shadow->color, b.shadow->color, t);
        s.radius = a.shadow->radius + (b.shadow->radius - a.shadow->radius) * t;
        s.y = a.shadow->y + (b.shadow->y - a.shadow->y) * t;
        l.shadow = s;
    }
    return l;
}

void OrvelButton::refreshLook()
{
    const Look target = currentLook();
    // The first look is taken without a transition, as there is nothing on screen to ease from.
    if (!m_lookReady) {
        m_from = m_to = target;
        m_lookReady = true;
        update();
        return;
    }
    // The look now on screen becomes the new start, so this must run before m_to and m_progress
    // are overwritten. If the pointer leaves when a highlight is halfway from 0 to 0.08, the fade
    // back begins at 0.04 and does not jump.
    m_from = blend(m_from, m_to, m_progress);
    m_to = target;
    const OrvelAnimation& a = currentAnimation();
    m_animation->stop();
    // A look that changes without a transition takes its new state at once.
    if (a.durationMs <= 0) {
        m_from = m_to;
        m_progress = 1;
        update();
        return;
    }
    m_animation->setDuration(a.durationMs);
    m_animation->setEasingCurve(a.curve);
    m_progress = 0;
    m_animation->start();
    update();
}

void OrvelButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    // A pointer entering a disabled button is not recorded as hover; changeEvent() picks it up if
    // the button is enabled later.
    const bool hovered = isEnabled();
    if (hovered != m_hovered) {
        m_hovered = hovered;
        refreshLook();
    }
}

void OrvelButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    if (m_hovered) {
        m_hovered = false;
        refreshLook();
    }
}

void OrvelButton::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    // Qt also sends this when an ancestor is enabled or disabled, so the look follows that too. On
    // enabling, underMouse() finds a pointer that came in while the button was disabled.
    if (event->type() == QEvent::EnabledChange) {
        if (!isEnabled())
            m_hovered = false;
        else
            m_hovered = underMouse();
        refreshLook();
    }
}

QFont OrvelButton::labelFont() const
{
    // An explicit font wins over the style's own. sizeHint() and paintEvent() both measure with
    // this method, so the text fits the width reserved for it.
    if (m_font)
        return *m_font;
    switch (m_style) {
    case Style::softPrimary:
    case Style::softSecondary:
        return OrvelTypography::weighted(OrvelTypography::body(), QFont::Medium);
    case Style::tavimoProminent:
    case Style::tavimoBordered: {
        const BrandMetrics m = brandMetrics(m_controlSize);
        return OrvelTypography::textFont(m.fontSize, m_style == Style::tavimoProminent ? QFont::DemiBold : QFont::Medium,
                                         OrvelTypography::installedFonts());
    }
    case Style::pill:
    case Style::icon:
    case Style::plain:
        return OrvelTypography::weighted(OrvelTypography::caption(), QFont::Medium);
    }
    return OrvelTypography::body();
}

double OrvelButton::shadowMargin() const
{
    const Look l = currentLook();
    // Room for the blur plus its vertical shift, rounded up and kept equal on all sides: radius 10
    // with y 4 reserves 14. The size hint, hit test and painting all inset by it.
    return l.shadow ? std::ceil(l.shadow->radius + std::abs(l.shadow->y)) : 0.0;
}

QPainterPath OrvelButton::shapePath(const QRectF& r) const
{
    QPainterPath path;
    switch (m_shape) {
    case Shape::capsule: {
        // Half the shorter side makes fully round ends: a 120 by 32 body gets a radius of 16.
        const double radius = std::min(r.width(), r.height()) / 2;
        path.addRoundedRect(r, radius, radius);
        break;
    }
    // The ellipse fills the rectangle, so it is a true circle only in a square body, which the
    // icon style's size hint asks for.
    case Shape::circle: path.addEllipse(r); break;
    case Shape::rectangle: path.addRect(r); break;
    case Shape::roundedRect: path.addRoundedRect(r, m_cornerRadius, m_cornerRadius); break;
    }
    return path;
}

QSize OrvelButton::sizeHint() const
{
    const QFontMetricsF fm(labelFont());
    // With no explicit size, the symbol scales with the font: a line height of 20 gives a side of
    // 19.
    const double symbolSide = m_symbol.isEmpty() ? 0 : (m_symbolSize > 0 ? m_symbolSize : fm.height() * 0.95);
    const double textWidth = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
    double content = symbolSide + textWidth + (symbolSide > 0 && textWidth > 0 ? m_spacing : 0);
    if (!m_trailingSymbol.isEmpty())
        content += m_spacing + m_trailingSize;
    // The minimum covers symbols and gaps as well as text, despite its name, and is applied before
    // the paddings.
    content = std::max(content, m_minimumLabelWidth);
    const double margin = shadowMargin();
    double w = 0, h = 0;
    switch (m_style) {
    case Style::softPrimary:
    case Style::softSecondary:
        // 32 is the 16 that paintEvent() pads on each side. The height never drops below 44: a
        // line height of 18 gives 18 + 24 = 42, which is raised to 44.
        w = content + 32;
        h = std::max(44.0, std::max(fm.height(), symbolSide) + 24);
        break;
    case Style::tavimoProminent:
    case Style::tavimoBordered: {
        const BrandMetrics m = brandMetrics(m_controlSize);
        w = content + 2 * m.horizontalPadding;
        h = std::max(fm.height(), symbolSide) + 2 * m.verticalPadding;
        break;
    }
    case Style::pill:
        w = content + 2 * m_horizontalPadding.value_or(m_size.horizontalPadding());
        h = m_size.height();
        break;
    case Style::icon:
        w = h = m_size.height();
        break;
    case Style::plain:
        w = content;
        h = std::max(fm.height(), symbolSide);
        break;
    }
    return QSize(int(std::ceil(w + 2 * margin)), int(std::ceil(h + 2 * margin)));
}

bool OrvelButton::hitButton(const QPoint& pos) const
{
    const double m = shadowMargin();
    // Clicks count only inside the drawn shape, not in the shadow band or beyond the rounded
    // corners. The press scale is ignored, so the target does not shrink under the pointer.
    return shapePath(QRectF(rect()).adjusted(m, m, -m, -m)).contains(pos);
}

void OrvelButton::paintEvent(QPaintEvent*)
{
    if (!m_lookReady) {
        m_from = m_to = currentLook();
        m_lookReady = true;
    }
    const Look l = blend(m_from, m_to, m_progress);
    const OrvelScheme scheme = OrvelAppearance::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(l.opacity);
    const double m = shadowMargin();
    const QRectF r = QRectF(rect()).adjusted(m, m, -m, -m);
    // Moving the origin to the centre and back shrinks the body evenly: at 0.98, a 100-wide body
    // draws in by 1 on each side. Everything painted afterwards scales with it.
    if (l.scale != 1.0) {
        p.translate(r.center());
        p.scale(l.scale, l.scale);
        p.translate(-r.center());
    }
    const QPainterPath shape = shapePath(r);
    if (l.shadow)
        OrvelShadows::paint(p, shape, *l.shadow);
    InteractiveHighlight::paint(p, shape, l.fill, l.highlight, scheme);
    if (l.outline && l.outlineWidth > 0) {
        p.setPen(QPen(*l.outline, l.outlineWidth));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
    }

    // Content: symbol, then text.
    const QFont font = labelFont();
    const QFontMetricsF fm(font);
    double symbolSide = 0;
    if (!m_symbol.isEmpty())
        symbolSide = m_symbolSize > 0 ? m_symbolSize
            : m_style == Style::icon  ? m_size.iconSize() * 1.25
                                      : fm.height() * 0.95;
    // The icon style shows its symbol alone, even if text or a trailing symbol has been set.
    const bool showText = m_style != Style::icon && !text().isEmpty();
    const double textWidth = showText ? fm.horizontalAdvance(text()) : 0;
    const bool trailing = !m_trailingSymbol.isEmpty() && m_style != Style::icon;
    // The minimum label width is left out here, so shorter content is aligned by its real width
    // inside the wider body.
    double content = symbolSide + textWidth + (symbolSide > 0 && textWidth > 0 ? m_spacing : 0);
    if (trailing)
        content += m_spacing + m_trailingSize;
    double pad = 0;
    switch (m_style) {
    case Style::softPrimary:
    case Style::softSecondary: pad = 16; break;
    case Style::tavimoProminent:
    case Style::tavimoBordered: pad = brandMetrics(m_controlSize).horizontalPadding; break;
    case Style::pill: pad = m_horizontalPadding.value_or(m_size.horizontalPadding()); break;
    case Style::icon:
    case Style::plain: pad = 0; break;
    }
    double x = r.left() + pad;
    // Centring ignores the padding: content 60 wide in a 120-wide body starts 30 from its left
    // edge. The icon style centres whatever the alignment.
    if (m_alignment & Qt::AlignHCenter || m_style == Style::icon)
        x = r.center().x() - content / 2;
    else if (m_alignment & Qt::AlignRight)
        x = r.right() - pad - content;
    if (symbolSide > 0) {
        // symbolColor() is virtual and receives the blended look, so a subclass can colour the
        // symbol apart from the label, as BackButton does.
        OrvelIcons::paint(p, m_symbol, QRectF(x, r.center().y() - symbolSide / 2, symbolSide, symbolSide), symbolColor(l));
        x += symbolSide + (textWidth > 0 ? m_spacing : 0);
    }
    if (showText) {
        p.setFont(font);
        p.setPen(l.label);
        // The extra unit of width keeps a fractional text width from cutting off the last glyph.
        p.drawText(QRectF(x, r.top(), textWidth + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        x += textWidth;
    }
    if (trailing) {
        x += m_spacing;
        QColor c = l.label;
        c.setAlphaF(c.alphaF() * m_trailingOpacity);
        OrvelIcons::paint(p, m_trailingSymbol,
                          QRectF(x, r.center().y() - m_trailingSize / 2, m_trailingSize, m_trailingSize), c);
    }
}

} // namespace orvel
