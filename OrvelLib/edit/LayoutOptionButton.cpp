#include "edit/LayoutOptionButton.h"

#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/ReadableInk.h"
#include "edit/LayoutSlotGeometry.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

QRectF qrect(const RectD& r) { return { r.x, r.y, r.width, r.height }; }

// An inset screen or camera: 12 % of the tile's height in from every side.
constexpr double insetMargin = 0.12;

RectD insetFrame(SizeD tile)
{
    const double e = insetMargin * tile.height;
    return RectD { e, e, tile.width - 2 * e, tile.height - 2 * e };
}

// What assistive technology reads: one choice of a set (a radio button), checked while it is the
// layout in use; pressing it chooses it as a click does.
class LayoutOptionAccessible : public QAccessibleWidget {
public:
    explicit LayoutOptionAccessible(LayoutOptionButton* button)
        : QAccessibleWidget(button, QAccessible::RadioButton)
    {
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = static_cast<LayoutOptionButton*>(widget())->isSelected();
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction() && widget()->isEnabled())
            static_cast<LayoutOptionButton*>(widget())->click();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

QAccessibleInterface* layoutOptionAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("orvel::LayoutOptionButton") && object && object->isWidgetType())
        return new LayoutOptionAccessible(static_cast<LayoutOptionButton*>(object));
    return nullptr;
}

} // namespace

LayoutOptionButton::LayoutOptionButton(EditorLayoutType type, bool isSelected, double canvasAspect, QWidget* parent)
    : QAbstractButton(parent)
    , m_type(type)
    , m_selected(isSelected)
    , m_aspect(canvasAspect > 0 && std::isfinite(canvasAspect) ? canvasAspect : 16.0 / 9.0)
{
    // The interface comes from the factory, in place before the name below asks for it.
    static const bool installed = [] {
        QAccessible::installFactory(layoutOptionAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setCursor(Qt::PointingHandCursor);
    setToolTip(layouttype::displayName(type));
    setAccessibleName(layouttype::displayName(type));
    setFocusPolicy(Qt::TabFocus);
}

void LayoutOptionButton::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

std::optional<RectD> LayoutOptionButton::miniatureScreenFrame(EditorLayoutType type, SizeD tile)
{
    const double w = tile.width, h = tile.height;
    switch (type) {
    case EditorLayoutType::spotlightScreenInset:
    case EditorLayoutType::framedBottomLeft:
    case EditorLayoutType::framedBottomRight:
        return insetFrame(tile);
    case EditorLayoutType::gridCameraRight:
        return RectD { 0.07 * w, (h - 0.76 * h) / 2, 0.58 * w, 0.76 * h };
    case EditorLayoutType::gridCameraLeft:
        return RectD { w - 0.07 * w - 0.58 * w, (h - 0.76 * h) / 2, 0.58 * w, 0.76 * h };
    default:
        return layoutgeometry::screenSlotFrame(type, std::nullopt, tile);
    }
}

std::optional<RectD> LayoutOptionButton::miniatureCameraFrame(EditorLayoutType type, SizeD tile)
{
    const double w = tile.width, h = tile.height;
    const double s = 0.32 * h, m = 0.1 * h;
    switch (type) {
    case EditorLayoutType::spotlightCameraInset:
        return insetFrame(tile);
    case EditorLayoutType::gridCameraRight:
        return RectD { w - 0.08 * w - s, (h - s) / 2, s, s };
    case EditorLayoutType::gridCameraLeft:
        return RectD { 0.08 * w, (h - s) / 2, s, s };
    case EditorLayoutType::pipTopLeft:
        return RectD { m, m, s, s };
    case EditorLayoutType::pipTopRight:
        return RectD { w - m - s, m, s, s };
    case EditorLayoutType::pipBottomLeft:
    case EditorLayoutType::framedBottomLeft:
        return RectD { m, h - m - s, s, s };
    case EditorLayoutType::pipBottomRight:
    case EditorLayoutType::framedBottomRight:
        return RectD { w - m - s, h - m - s, s, s };
    default:
        return layoutgeometry::cameraSlotFrame(type, std::nullopt, tile);
    }
}

void LayoutOptionButton::paintFace(QPainter& p, const QRectF& rect, EditorLayoutType type, bool isSelected)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath face;
    face.addRoundedRect(rect, 5, 5);
    p.setClipPath(face);
    p.translate(rect.topLeft());
    const SizeD tile { rect.width(), rect.height() };
    const QRectF local(0, 0, rect.width(), rect.height());
    const QColor blue = OrvelColors::tavimoBlue();

    p.fillRect(local, OrvelColors::surfacePrimary());
    if (isSelected)
        p.fillRect(local, OrvelColors::withOpacity(blue, 0.05));
    // The selected marks (edge and camera figure) at 3:1 on what they sit on: in dark the plain
    // blue edge read at 2.1:1 on the section and its figure at 1.9:1 on the camera's grey.
    const QColor section = ReadableInk::over(OrvelColors::surfaceRaised(), OrvelColors::windowBackground(),
                                             OrvelColors::surfaceRaised().alphaF());
    const QColor screenFill = ReadableInk::over(blue, OrvelColors::surfacePrimary(), 0.22);
    const QColor cameraFill = ReadableInk::over(OrvelColors::textPrimary(), OrvelColors::surfacePrimary(),
                                                0.08 * OrvelColors::textPrimary().alphaF());
    const QColor selectedEdge = ReadableInk::on(screenFill, ReadableInk::on(section, blue, 3.0), 3.0);
    const QColor selectedFigure = ReadableInk::on(cameraFill, blue, 3.0);
    const std::optional<RectD> screenFrame = miniatureScreenFrame(type, tile);
    const std::optional<RectD> cameraFrame = miniatureCameraFrame(type, tile);
    if (const auto& screen = screenFrame) {
        const double r = std::min(0.08 * screen->height, 6.0);
        QPainterPath path;
        path.addRoundedRect(qrect(*screen), r, r);
        p.fillPath(path, OrvelColors::withOpacity(blue, 0.22));
    }
    if (const auto& camera = cameraFrame) {
        const double r = std::min(0.18 * std::min(camera->width, camera->height), 6.0);
        QPainterPath path;
        path.addRoundedRect(qrect(*camera), r, r);
        p.fillPath(path, OrvelColors::surfacePrimary());
        p.fillPath(path, OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.08));
        const double side = std::min(0.45 * camera->height, 12.0);
        const QRectF symbol(camera->x + (camera->width - side) / 2, camera->y + (camera->height - side) / 2, side, side);
        OrvelIcons::paint(p, QStringLiteral("person.fill"), symbol, isSelected ? selectedFigure : OrvelColors::textSecondary());
    }
    p.restore();

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double bw = isSelected ? 2 : 1;
    QPainterPath border;
    border.addRoundedRect(rect.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2), 5 - bw / 2, 5 - bw / 2);
    p.strokePath(border, QPen(isSelected ? selectedEdge : OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.15), bw));
    p.restore();
}

QSize LayoutOptionButton::sizeHint() const
{
    return { 64, int(std::round(64 / m_aspect)) };
}

int LayoutOptionButton::heightForWidth(int width) const
{
    return int(std::round(width / m_aspect));
}

void LayoutOptionButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Fit the canvas's proportions into the space offered.
    double w = width(), h = w / m_aspect;
    if (h > height()) {
        h = height();
        w = h * m_aspect;
    }
    if (w <= 0 || h <= 0)
        return;
    paintFace(p, QRectF((width() - w) / 2, (height() - h) / 2, w, h), m_type, m_selected);
    if (hasFocus()) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(OrvelColors::withOpacity(OrvelColors::tavimoBlue(), 0.6), 1, Qt::DotLine));
        p.drawRoundedRect(QRectF((width() - w) / 2 + 0.5, (height() - h) / 2 + 0.5, w - 1, h - 1), 5, 5);
    }
}

} // namespace orvel
