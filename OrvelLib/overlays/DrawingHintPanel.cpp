/*
 * Shows a capsule-shaped hint in a top-level window that takes neither focus nor clicks.
 * hintLayout measures the texts, and sizeHint, placeOn and paintCapsule each call it, so the
 * window and what is painted in it agree. The compositing flag and the shadow margins change
 * together in useCompositing, which then moves the window and cuts its shape anew. The shape can
 * be set only once the native window exists, so applyShape does nothing before that and showEvent
 * calls it again.
 */
#include "overlays/DrawingHintPanel.h"

#include "core/SettingsManager.h"
#include "design/OrvelColors.h"
#include "design/OrvelShadows.h"
#include "design/OrvelTypography.h"
#include "design/ReadableInk.h"
#include "overlays/DrawingCursors.h"
#include "platform/x11/CompositingManager.h"
#include "platform/x11/X11WindowStack.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace orvel {

namespace {

constexpr double padX = 12;
constexpr double padY = 8;
constexpr double spacing = 8;
constexpr double symbolSide = 14;

QFont captionSemibold() { return OrvelTypography::weighted(OrvelTypography::caption(), QFont::DemiBold); }
QFont captionSmallMedium() { return OrvelTypography::weighted(OrvelTypography::captionSmall(), QFont::Medium); }

QString keyText()
{
    const SettingsManager& s = SettingsManager::shared();
    return SettingsManager::hotkeyDisplayString(s.drawingHotkeyKeyCode(), s.drawingHotkeyModifiers());
}

// Text widths are kept as fractions; the total width and height are rounded up to whole pixels.
struct Layout {
    double width = 0;
    double height = 0;
    double drawingWidth = 0;
    double dotWidth = 0;
    double keyWidth = 0;
    double exitWidth = 0;
};

Layout hintLayout()
{
    Layout l;
    const QFontMetricsF caption(captionSemibold());
    const QFontMetricsF small(captionSmallMedium());
    const QFontMetricsF smallRegular(OrvelTypography::captionSmall());
    l.drawingWidth = caption.horizontalAdvance(QStringLiteral("Drawing"));
    l.dotWidth = QFontMetricsF(OrvelTypography::caption()).horizontalAdvance(QStringLiteral("\u00b7"));
    // The 12 extra pixels are the key badge's padding, 6 on each side of the centred text.
    l.keyWidth = small.horizontalAdvance(keyText()) + 12;
    l.exitWidth = smallRegular.horizontalAdvance(QStringLiteral("to exit"));
    // The tallest item sets the row: the symbol, the title, or the key badge, which is 4 pixels
    // higher than its text.
    const double row = std::max({symbolSide, caption.height(), small.height() + 4});
    // The items and gaps in the order paintCapsule advances through them; a change to one must be
    // made in the other, or the last text runs out of the capsule.
    l.width = std::ceil(2 * padX + symbolSide + spacing + l.drawingWidth + spacing + l.dotWidth + spacing + l.keyWidth
                        + 4 + l.exitWidth);
    l.height = std::ceil(2 * padY + row);
    return l;
}

} // namespace

DrawingHintPanel::DrawingHintPanel()
    : QWidget(nullptr, Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                           | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput | Qt::Tool)
{
    // Set in the constructor because the alpha channel is chosen when the native window is
    // created.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QStringLiteral("Drawing hint"));
    // The symbol is picked while painting, so a repaint is enough to follow the tool.
    connect(&SettingsManager::shared(), &SettingsManager::drawingToolChanged, this, qOverload<>(&QWidget::update));
    // The flag starts false with empty margins, which is already the right state without a
    // compositing manager; the call then returns at once.
    useCompositing(CompositingManager::isRunning());
}

void DrawingHintPanel::useCompositing(bool compositing)
{
    if (compositing == m_translucent)
        return;
    // The window always has an alpha channel (it needs no new one); only its shape and the room
    // around the capsule change.
    const QRect capsule = contentGeometry();
    // The capsule's place was read above with the old margins, since contentGeometry subtracts
    // them. A capsule at x = 100 that gains a left margin of 10 gets a window at x = 90 and stays
    // at 100 itself.
    m_translucent = compositing;
    m_shadowMargins = compositing ? OrvelShadows::extent(OrvelShadows::orvelFloat()) : QMargins();
    setGeometry(capsule.marginsAdded(m_shadowMargins));
    applyShape();
    update();
}

void DrawingHintPanel::setVisible(bool visible)
{
    // A compositing manager may have started or stopped since the hint was last on screen.
    if (visible && !isVisible())
        useCompositing(CompositingManager::isRunning());
    // Comes after the switch, so the window is already the right size and shape when it appears.
    QWidget::setVisible(visible);
}

QSize DrawingHintPanel::sizeHint() const
{
    const Layout l = hintLayout();
    return QSize(int(l.width), int(l.height)).grownBy(m_shadowMargins);
}

// Centres the capsule without its shadow, then grows the window around it, so uneven shadow
// margins don't push it off centre. On an area 1920 wide from 0, center().x() is 959, and a
// capsule 200 wide starts at 859.
void DrawingHintPanel::placeOn(const QRect& available)
{
    const QSize capsule = sizeHint().shrunkBy(m_shadowMargins);
    setGeometry(QRect(QPoint(available.center().x() - capsule.width() / 2, available.top() + 16), capsule)
                    .marginsAdded(m_shadowMargins));
    applyShape();
}

void DrawingHintPanel::showEvent(QShowEvent*)
{
    applyShape();
}

void DrawingHintPanel::applyShape()
{
    // winId() would create the native window here, too early; showEvent applies the shape later.
    if (!testAttribute(Qt::WA_WState_Created))
        return;
    X11WindowStack::setInputPassThrough(winId(), true);
    if (m_translucent) {
        // The compositing manager blends the shadow and the fill with what lies below.
        X11WindowStack::setBoundingRegion(winId(), std::nullopt);
        return;
    }
    // Without a compositing manager transparent pixels would show black: only the capsule is drawn.
    QPainterPath capsule;
    const QRectF r = QRectF(rect());
    // rect() is the capsule itself here, as the margins are empty while the window isn't
    // translucent.
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    const QRegion region(capsule.toFillPolygon().toPolygon());
    std::vector<QRect> rects(region.begin(), region.end());
    X11WindowStack::setBoundingRegion(winId(), rects);
}

// Draws in logical coordinates onto a surface the caller has already cleared; both paintEvent and
// render go through it.
void DrawingHintPanel::paintCapsule(QPainter& p)
{
    const Layout l = hintLayout();
    p.setRenderHint(QPainter::Antialiasing);
    // Rounded up as in hintLayout, so the box and the margins together fill the window exactly.
    const QRectF box(m_shadowMargins.left(), m_shadowMargins.top(), std::ceil(l.width), std::ceil(l.height));
    QColor fill = OrvelColors::material(OrvelMaterial::regular);
    if (m_translucent) {
        QPainterPath outline;
        outline.addRoundedRect(box, box.height() / 2, box.height() / 2);
        OrvelShadows::paint(p, outline, OrvelShadows::orvelFloat());
        // Nothing blurs what lies behind: only as solid as its words need to read over any desktop.
        fill.setAlphaF(float(ReadableInk::fillOpacity(fill, OrvelColors::textPrimary())));
    } else {
        // Opaque: without a compositing manager a translucent fill would darken to black.
        fill.setAlphaF(1);
    }
    QPainterPath capsule;
    // Inset by half the border's width: the 0.5 pen is centred on the path, reaches 0.25 to each
    // side and so stays within the box.
    capsule.addRoundedRect(box.adjusted(0.25, 0.25, -0.25, -0.25), box.height() / 2, box.height() / 2);
    p.fillPath(capsule, fill);
    p.setPen(QPen(OrvelColors::orvelBorder(), 0.5));
    p.drawPath(capsule);

    const QColor primary = OrvelColors::textPrimary();
    // x runs along the row; after each item it moves on by that item's width and the gap counted
    // in hintLayout.
    double x = box.left() + padX;
    const double cy = box.center().y();
    const bool highlighter = SettingsManager::shared().drawingTool() == DrawingTool::highlighter;
    // The symbol in the text's ink: the cursor image's dark body vanished on the dark capsule.
    const QImage symbol = DrawingCursors::glyph(highlighter ? QStringLiteral("paintbrush.pointed.fill")
                                                            : QStringLiteral("pencil"),
                                                primary, int(symbolSide), p.device()->devicePixelRatioF());
    // The glyph was rasterised at the device's pixel ratio, so drawing it at its logical size
    // keeps it sharp on a scaled screen.
    p.drawImage(QRectF(x, cy - symbolSide / 2, symbolSide, symbolSide), symbol);
    x += symbolSide + spacing;

    p.setFont(captionSemibold());
    p.setPen(primary);
    // The pixel added to the measured width keeps rounding from clipping the last letter.
    p.drawText(QRectF(x, box.top(), l.drawingWidth + 1, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("Drawing"));
    x += l.drawingWidth + spacing;
    p.setFont(OrvelTypography::caption());
    p.setPen(OrvelColors::textTertiary());
    p.drawText(QRectF(x, box.top(), l.dotWidth + 1, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("\u00b7"));
    x += l.dotWidth + spacing;

    const QFontMetricsF small(captionSmallMedium());
    const QRectF key(x, cy - (small.height() + 4) / 2, l.keyWidth, small.height() + 4);
    // A faint tint of the text's own ink, so the badge follows the text colour.
    QColor keyFill = primary;
    keyFill.setAlphaF(0.08);
    p.setPen(Qt::NoPen);
    p.setBrush(keyFill);
    p.drawRoundedRect(key, 4, 4);
    p.setFont(captionSmallMedium());
    p.setPen(primary);
    p.drawText(key, Qt::AlignCenter, keyText());
    x += l.keyWidth + 4;
    // The primary ink: at this small size the secondary one's thin stems came near the 4.5:1 floor
    // (5.0:1 at twice the density, less on a scaled screen).
    p.setFont(OrvelTypography::captionSmall());
    p.setPen(OrvelColors::textPrimary());
    p.drawText(QRectF(x, box.top(), l.exitWidth + 2, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("to exit"));
}

void DrawingHintPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Source mode writes the transparent pixels over the old ones; a transparent fill in the
    // normal mode would change nothing, and the shadow would darken with each repaint.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    paintCapsule(p);
}

// Needs no window on screen: the image takes its size from sizeHint and uses the current
// compositing state, at a pixel ratio of 1.
QImage DrawingHintPanel::render()
{
    QImage out(sizeHint(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    paintCapsule(p);
    return out;
}

} // namespace orvel
