/*
 * Builds a row or column of three flyout buttons (tool, thickness, colour) and a clear button. A
 * click on a flyout button builds a popover of choices, places it with flyoutPlace() and shows it;
 * a click on a choice writes the setting and hides the popover. The settings store holds the only
 * lasting state: button labels read it each time they paint, so its change signals need only
 * trigger a repaint through refresh(). Choices take their selected mark when the popover is built,
 * which is why each opening builds a new one.
 */
#include "overlays/DrawingToolControls.h"

#include "design/PopoverAnchorAccessibility.h"

#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelMotion.h"
#include "design/OrvelTypography.h"
#include "overlays/DrawingActionButton.h"
#include "overlays/DrawingModeManager.h"
#include "overlays/DrawingStrokeManager.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QResizeEvent>
#include <QRegion>
#include <QScreen>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <functional>

namespace orvel {

namespace {

// Looked up on each call, so a label follows a change of appearance at its next paint.
QColor primaryByAppearance()
{
    return OrvelAppearance::current() == OrvelScheme::dark ? QColor(Qt::white) : QColor(Qt::black);
}

// Shared by the flyout's label, its choices and toolSymbol(), so they agree on the icon. Every
// tool but the highlighter gets the pencil.
QString toolSymbolFor(DrawingTool tool)
{
    return tool == DrawingTool::highlighter ? QStringLiteral("paintbrush.pointed.fill") : QStringLiteral("pencil");
}

// A button whose hover look eases in and out with the design system's hover (0.15 s).
class HoverButton : public QAbstractButton {
public:
    explicit HoverButton(QWidget* parent) : QAbstractButton(parent), m_hover(new HoverMotion(this)) {}

protected:
    // 0 away from the pointer … 1 under it.
    double hover() const { return m_hover->value(); }

private:
    HoverMotion* m_hover;
};

// One choice of a flyout: a tool, a thickness or a colour, drawn as its Part of the look.
class ChoiceButton : public HoverButton {
public:
    using Painter = std::function<void(QPainter&, const QRectF&, bool selected)>;
    // hoverScale: how far the choice grows about its centre under the pointer.
    ChoiceButton(QSize size, bool selected, double hoverScale, Painter painter, QWidget* parent)
        : HoverButton(parent)
        , m_selected(selected)
        , m_hoverScale(hoverScale)
        , m_painter(std::move(painter))
    {
        setFixedSize(size);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        // Read as a choice that is checked while it is the setting's.
        setCheckable(true);
        // Sets only the checked state that is reported to assistive technology. Painting uses
        // m_selected, which stays as constructed, so the toggle a click causes does not change the
        // look while the popover closes.
        setChecked(selected);
    }
    bool isSelected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        // Hovered choices grow a little about their centre.
        const double k = 1.0 + (m_hoverScale - 1.0) * hover();
        // Moving the centre to the origin before scaling and back afterwards keeps the centre
        // fixed. The drawing has to stay within the widget, which clips it: the 24 px colour dot
        // at 1.1 becomes 26.4 px and still fits its 28 px button.
        p.translate(r.center());
        p.scale(k, k);
        p.translate(-r.center());
        m_painter(p, r.adjusted(1, 1, -1, -1), m_selected);
    }

private:
    bool m_selected;
    double m_hoverScale;
    Painter m_painter;
};

void paintCapsule(QPainter& p, const QRectF& r, bool selected)
{
    p.setPen(Qt::NoPen);
    p.setBrush(selected ? OrvelColors::tavimoBlue() : OrvelColors::surfaceInactive());
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

// The bar must fit the thickness choice's capsule, 22 px high after the 1 px margins; the thick
// bar of 12 leaves 5 px above and below. The return after the switch covers a value outside the
// enumerators.
double barHeight(DrawingThickness t)
{
    switch (t) {
    case DrawingThickness::thin: return 4;
    case DrawingThickness::medium: return 8;
    case DrawingThickness::thick: return 12;
    }
    return 4;
}

// Only the first letter changes: "pen" becomes "Pen", and an empty string comes back as it is.
QString capitalised(const QString& raw)
{
    return raw.isEmpty() ? raw : raw.left(1).toUpper() + raw.mid(1);
}

// The popover of a flyout: a row of choices on the window background, beside its button.
class FlyoutPopover : public QWidget {
public:
    // The anchor is the parent, so the popover is destroyed with its button. Qt::Popup makes it
    // close by itself on a click outside, without going through setPresented().
    explicit FlyoutPopover(QWidget* anchor)
        : QWidget(anchor, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(8);
    }
    // The cast holds because the constructor installs a QHBoxLayout; another kind of layout there
    // would make it invalid.
    QHBoxLayout* row() const { return static_cast<QHBoxLayout*>(layout()); }
    static constexpr double radius = 12;

protected:
    // Rounded like every other popover of the program: the window is cut to the shape (no
    // compositor is needed for that).
    QPainterPath outline() const
    {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius, radius);
        return path;
    }
    void resizeEvent(QResizeEvent* e) override
    {
        QWidget::resizeEvent(e);
        // The outline is computed from the current size, so the mask has to be set again on each
        // resize. A mask kept from an earlier size would cut off choices or leave square corners.
        setMask(QRegion(outline().toFillPolygon().toPolygon()));
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPainterPath path = outline();
        p.fillPath(path, OrvelColors::windowBackground());
    }
};

// A control that opens a popover of choices: the label on a 32 x 32 circle, darker while open.
class DrawingFlyoutButton : public HoverButton {
public:
    using Label = std::function<void(QPainter&, const QRectF&)>;
    // content(dismiss) fills the popover's row.
    using Content = std::function<void(QHBoxLayout* row, std::function<void()> dismiss)>;

    DrawingFlyoutButton(QString help, Label label, Content content, Qt::Orientation axis, QWidget* parent)
        : HoverButton(parent)
        , m_axis(axis)
        , m_label(std::move(label))
        , m_content(std::move(content))
    {
        setToolTip(help);
        setAccessibleName(help);
        setFixedSize(32, 32);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        // The popover is a window of its own, which assistive technology does not list: it is
        // reached through this button.
        exposeOpenPopover(this, QAccessible::Button);
        connect(this, &QAbstractButton::clicked, this, [this] { setPresented(!isPresented()); });
    }

    // Derived from the window's visibility instead of a flag, because the popup can close on its
    // own and a flag would then be out of date.
    bool isPresented() const { return m_popover && m_popover->isVisible(); }
    FlyoutPopover* popover() const { return m_popover; }

    void setPresented(bool presented)
    {
        if (presented == isPresented())
            return;
        if (!presented) {
            // Hidden, not deleted: dismiss is called from the click handler of a choice inside
            // this popover, and deleting it here would destroy the button whose signal is still
            // running. The hidden popover stays until the next opening.
            if (m_popover)
                m_popover->hide();
            update();
            return;
        }
        // Drops the popover of the previous opening; on the first one the pointer is null and
        // delete does nothing. Building the row again is what marks the choice that is the
        // setting's now.
        delete m_popover.data();
        m_popover = new FlyoutPopover(this);
        // The choices keep copies of the dismiss callback, so it holds a guarded pointer that
        // turns null if this button is destroyed.
        QPointer<DrawingFlyoutButton> self(this);
        m_content(m_popover->row(), [self] {
            if (self)
                self->setPresented(false);
        });
        // The size must be settled after the row is filled and before the move, since
        // flyoutPlace() centres and clamps with it.
        m_popover->adjustSize();
        const QScreen* on = screen();
        m_popover->move(DrawingToolControls::flyoutPlace(QRect(mapToGlobal(QPoint(0, 0)), size()), m_popover->size(),
                                                         on ? on->availableGeometry() : QRect(), m_axis,
                                                         window()->frameGeometry()));
        m_popover->show();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Open takes precedence over hover, so the circle stays at 0.2 wherever the pointer is.
        // While closed it follows the hover value: halfway through the easing it is 0.14 * 0.5 =
        // 0.07.
        const double opacity = isPresented() ? 0.2 : 0.14 * hover();
        if (opacity > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(OrvelColors::withOpacity(OrvelColors::textPrimary(), opacity));
            p.drawEllipse(QRectF(rect()));
        }
        m_label(p, QRectF(rect()));
    }

private:
    Qt::Orientation m_axis;
    Label m_label;
    Content m_content;
    QPointer<FlyoutPopover> m_popover;
};

// Centres a square of the given size in r: a 15 px symbol on a 32 px button starts at 16 - 7.5 =
// 8.5 on both axes.
void paintSymbol(QPainter& p, const QRectF& r, const QString& symbol, double size, const QColor& color)
{
    const QPointF c = r.center();
    OrvelIcons::paint(p, symbol, QRectF(c.x() - size / 2, c.y() - size / 2, size, size), color);
}

} // namespace

// All rectangles are in global coordinates. An invalid screen returns the preferred place without
// any flip or clamp. QRect's right() and bottom() name the last pixel inside, hence the + 1
// wherever an outer edge is meant.
QPoint DrawingToolControls::flyoutPlace(const QRect& button, const QSize& size, const QRect& screen,
                                        Qt::Orientation axis, const QRect& window)
{
    constexpr int gap = 6;
    if (axis == Qt::Horizontal) {
        // In a row (the panel's), beside the button would lie over its neighbours or out of the
        // window: under the button instead (over it when the screen ends first), centred on it and
        // kept across the window holding the row, so the row stays in sight.
        int x = button.center().x() - size.width() / 2;
        int y = button.bottom() + 1 + gap;
        if (!screen.isValid())
            return {x, y};
        // With a screen 1080 high, a button at y 1000 (32 high) and a flyout 48 high, y starts at
        // 1031 + 1 + 6 = 1038. It would end at 1086, so it moves above the button, to 1000 - 6 -
        // 48 = 946.
        if (y + size.height() > screen.bottom() + 1)
            y = button.top() - gap - size.height();
        // Across the window when it is wide enough to hold the flyout, else across the screen.
        const QRect inWindow = window.isValid() ? window.intersected(screen) : QRect();
        // A missing window, or one that lies off this screen, gives width 0 here and so falls back
        // to the screen.
        const QRect across = inWindow.width() >= size.width() ? inWindow : screen;
        // For a window from x 80, 300 wide, and a flyout 200 wide, x may run from 80 to 180, so a
        // centred x of 15 becomes 80. The max keeps the upper bound from dropping below the lower
        // one, which std::clamp does not allow; a flyout that is too wide is then held at the left
        // edge.
        x = std::clamp(x, across.left(), std::max(across.left(), across.right() + 1 - size.width()));
        y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
        return {x, y};
    }
    // In a column (the HUD's): beside the button on its trailing side, centred on it; on its
    // leading side when the screen ends first (the bar may sit against the screen's right edge).
    int x = button.right() + 1 + gap;
    int y = button.center().y() - size.height() / 2;
    if (!screen.isValid())
        return {x, y};
    // On a screen 1920 wide, a button at x 1880 (32 wide) puts a 200 px flyout at 1918, past the
    // edge, so it goes to 1880 - 6 - 200 = 1674. The clamps below still apply after the switch,
    // for a screen with room on neither side.
    if (x + size.width() > screen.right() + 1)
        x = button.left() - gap - size.width();
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    return {x, y};
}

DrawingToolControls::DrawingToolControls(Qt::Orientation axis, SettingsManager& settingsManager, QWidget* parent)
    : QWidget(parent)
    , m_settings(settingsManager)
{
    auto* box = new QBoxLayout(axis == Qt::Vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(12);
    const Qt::Alignment align = axis == Qt::Vertical ? Qt::AlignHCenter : Qt::AlignVCenter;
    // The callbacks below run long after this constructor and keep this pointer, so the settings
    // store must outlive the controls.
    SettingsManager* settings = &m_settings;

    auto* toolFlyout = new DrawingFlyoutButton(
        QStringLiteral("Drawing tool"),
        [settings](QPainter& p, const QRectF& r) {
            paintSymbol(p, r, toolSymbolFor(settings->drawingTool()), 15, primaryByAppearance());
        },
        [settings](QHBoxLayout* row, std::function<void()> dismiss) {
            for (DrawingTool tool : allCases<DrawingTool>()) {
                const QString title = capitalised(rawValue(tool));
                const QFont font = OrvelTypography::captionSmall();
                // Title, 14 icon, 4 gap, 8 padding at each end and the 1 px margin ChoiceButton
                // leaves on each side. A title 40.6 wide gives 40 + 36 = 76: the icon starts at 9,
                // the text at 27 and ends near 68, inside a capsule that ends at 75. A change to
                // the offsets in the painter below needs the same change here.
                const int width = int(QFontMetricsF(font).horizontalAdvance(title)) + 14 + 4 + 16 + 2;
                // The painter captures its values by copy because it is called at each paint,
                // after the loop variables are gone. The parent is the popover, so the choices go
                // away with it.
                auto* b = new ChoiceButton(QSize(width, 24), tool == settings->drawingTool(), 1.03,
                    [tool, title, font](QPainter& p, const QRectF& r, bool selected) {
                        paintCapsule(p, r, selected);
                        const QColor fg = selected ? QColor(Qt::white) : OrvelColors::textPrimary();
                        OrvelIcons::paint(p, toolSymbolFor(tool), QRectF(r.left() + 8, r.center().y() - 7, 14, 14), fg);
                        p.setFont(font);
                        p.setPen(fg);
                        p.drawText(QRectF(r.left() + 8 + 14 + 4, r.top(), r.width(), r.height()),
                                   Qt::AlignLeft | Qt::AlignVCenter, title);
                    },
                    row->parentWidget());
                b->setAccessibleName(title);
                QObject::connect(b, &QAbstractButton::clicked, b, [settings, tool, dismiss] {
                    settings->setDrawingTool(tool);
                    dismiss();
                });
                row->addWidget(b);
            }
        },
        axis, this);

    auto* thicknessFlyout = new DrawingFlyoutButton(
        QStringLiteral("Thickness"),
        [](QPainter& p, const QRectF& r) { paintSymbol(p, r, QStringLiteral("lineweight"), 15, primaryByAppearance()); },
        [settings](QHBoxLayout* row, std::function<void()> dismiss) {
            for (DrawingThickness thickness : allCases<DrawingThickness>()) {
                auto* b = new ChoiceButton(QSize(44, 24), thickness == settings->drawingThickness(), 1.03,
                    [thickness](QPainter& p, const QRectF& r, bool selected) {
                        paintCapsule(p, r, selected);
                        const double h = barHeight(thickness);
                        p.setPen(Qt::NoPen);
                        p.setBrush(selected ? QColor(Qt::white) : OrvelColors::textPrimary());
                        // The bar is 28 px wide and centred in the 44 px choice; only its height
                        // differs between thicknesses. The thin one runs from y 10 to 14.
                        p.drawRoundedRect(QRectF(r.center().x() - 14, r.center().y() - h / 2, 28, h), 2, 2);
                    },
                    row->parentWidget());
                b->setAccessibleName(capitalised(rawValue(thickness)));
                QObject::connect(b, &QAbstractButton::clicked, b, [settings, thickness, dismiss] {
                    settings->setDrawingThickness(thickness);
                    dismiss();
                });
                row->addWidget(b);
            }
        },
        axis, this);

    auto* colorFlyout = new DrawingFlyoutButton(
        QStringLiteral("Color"),
        [settings](QPainter& p, const QRectF& r) {
            const QRectF dot(r.center().x() - 9, r.center().y() - 9, 18, 18);
            p.setPen(Qt::NoPen);
            p.setBrush(orvel::color(settings->drawingColor()));
            p.drawEllipse(dot);
            p.setPen(QPen(QColor(255, 255, 255, int(0.7 * 255)), 1.5));
            p.setBrush(Qt::NoBrush);
            // A pen is centred on its outline, so insetting by half its 1.5 px width puts the
            // ring's outer edge exactly on the edge of the dot. The selected ring in the choices
            // does the same with a 2 px pen and an inset of 1.
            p.drawEllipse(dot.adjusted(0.75, 0.75, -0.75, -0.75));
        },
        [settings](QHBoxLayout* row, std::function<void()> dismiss) {
            for (DrawingColor c : allCases<DrawingColor>()) {
                auto* b = new ChoiceButton(QSize(28, 28), c == settings->drawingColor(), 1.1,
                    [c](QPainter& p, const QRectF& r, bool selected) {
                        const QRectF dot(r.center().x() - 12, r.center().y() - 12, 24, 24);
                        p.setPen(Qt::NoPen);
                        p.setBrush(orvel::color(c));
                        p.drawEllipse(dot);
                        if (selected) {
                            p.setPen(QPen(Qt::white, 2));
                            p.setBrush(Qt::NoBrush);
                            p.drawEllipse(dot.adjusted(1, 1, -1, -1));
                            OrvelIcons::paint(p, QStringLiteral("checkmark"),
                                              QRectF(dot.center().x() - 6, dot.center().y() - 6, 12, 12), Qt::white);
                        }
                    },
                    row->parentWidget());
                b->setAccessibleName(capitalised(rawValue(c)));
                QObject::connect(b, &QAbstractButton::clicked, b, [settings, c, dismiss] {
                    settings->setDrawingColor(c);
                    dismiss();
                });
                row->addWidget(b);
            }
        },
        axis, this);

    m_clear = new DrawingActionButton(QStringLiteral("Clear drawings"), QStringLiteral("eraser"), 15, QFont::Medium,
        [] {
            // The frames' strokes, then the overlay's.
            DrawingStrokeManager::shared().clear();
            // Posted after the clear, so a receiver that reads the shared store does not find the
            // old strokes there.
            MessageCenter::defaultCenter().post(DrawingStrokesDidClear{});
        },
        this);

    // The accessors below index this list with the Flyout value, so its order must match that
    // enum. They also cast the entries to DrawingFlyoutButton, so no other kind of button may be
    // added.
    m_flyouts = {toolFlyout, thicknessFlyout, colorFlyout};
    for (QAbstractButton* b : m_flyouts)
        box->addWidget(b, 0, align);
    box->addWidget(m_clear, 0, align);

    // Looping over the signals in one list works only while they all have the same signature.
    for (auto signal : {&SettingsManager::drawingToolChanged, &SettingsManager::drawingThicknessChanged,
                        &SettingsManager::drawingColorChanged})
        connect(&m_settings, signal, this, &DrawingToolControls::refresh);
    connect(&DrawingModeManager::shared(), &DrawingModeManager::hasStrokesChanged, this, &DrawingToolControls::refresh);
    // Sets the clear button's enabled state at once; otherwise it would be wrong until the first
    // signal arrives.
    refresh();
}

DrawingToolControls::~DrawingToolControls() = default;

// Repaints the labels but leaves an open popover alone: its choices keep the mark they were built
// with until the next opening.
void DrawingToolControls::refresh()
{
    m_clear->setEnabled(DrawingModeManager::shared().hasStrokes());
    for (QAbstractButton* b : m_flyouts)
        b->update();
}

QAbstractButton* DrawingToolControls::flyoutButton(Flyout flyout) const
{
    return m_flyouts.at(size_t(flyout));
}

bool DrawingToolControls::isFlyoutOpen(Flyout flyout) const
{
    return static_cast<DrawingFlyoutButton*>(m_flyouts.at(size_t(flyout)))->isPresented();
}

// Null before the first opening. After closing it still returns the hidden popover, so use
// isFlyoutOpen() to tell whether it shows.
QWidget* DrawingToolControls::flyoutPopover(Flyout flyout) const
{
    return static_cast<DrawingFlyoutButton*>(m_flyouts.at(size_t(flyout)))->popover();
}

// Empty while the flyout is closed, even though the hidden popover still has its buttons. The
// pointers are valid only until the next opening deletes that popover, so callers should not keep
// them.
std::vector<QAbstractButton*> DrawingToolControls::choiceButtons(Flyout flyout) const
{
    std::vector<QAbstractButton*> buttons;
    auto* b = static_cast<DrawingFlyoutButton*>(m_flyouts.at(size_t(flyout)));
    if (!b->isPresented())
        return buttons;
    const QHBoxLayout* row = b->popover()->row();
    for (int i = 0; i < row->count(); ++i)
        if (auto* choice = qobject_cast<QAbstractButton*>(row->itemAt(i)->widget()))
            buttons.push_back(choice);
    return buttons;
}

QString DrawingToolControls::toolSymbol() const
{
    return toolSymbolFor(m_settings.drawingTool());
}

} // namespace orvel
