#include "design/OrvelWidgetStyle.h"

#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelTypography.h"
#include "platform/UserDefaults.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QDateTime>
#include <QFontMetrics>
#include <QEvent>
#include <QFontDatabase>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolTip>

#include <array>
#include <cmath>
#include <limits>

namespace orvel {

namespace {

// Where a menu section's heading starts, from the item's left edge.
constexpr double menuTextInset = 10;

QColor over(const QColor& ink, const QColor& ground, double alpha)
{
    return QColor::fromRgbF(float(ink.redF() * alpha + ground.redF() * (1 - alpha)),
                            float(ink.greenF() * alpha + ground.greenF() * (1 - alpha)),
                            float(ink.blueF() * alpha + ground.blueF() * (1 - alpha)));
}

// A capsule (or a rounded rectangle of `radius`) filling `r`.
QPainterPath roundedPath(const QRectF& r, double radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// A window cut to a rounded rectangle: without a compositor a translucent corner would show black,
// a shaped window shows what lies beneath.
void cutToRoundedRect(QWidget* w, double radius)
{
    if (w->width() <= 0 || w->height() <= 0)
        return;
    w->setMask(QRegion(roundedPath(QRectF(w->rect()), radius).toFillPolygon().toPolygon()));
}

bool isRoundedPopup(const QWidget* w)
{
    return qobject_cast<const QMenu*>(w) || w->inherits("QComboBoxPrivateContainer");
}

// The colours a stock message box's icon takes: the program's own symbols in its own colours.
std::optional<std::pair<QString, QColor>> messageSymbol(QStyle::StandardPixmap pixmap)
{
    switch (pixmap) {
    case QStyle::SP_MessageBoxWarning:
        return std::pair{QStringLiteral("exclamationmark.triangle.fill"), OrvelColors::warning()};
    case QStyle::SP_MessageBoxCritical:
        return std::pair{QStringLiteral("exclamationmark.triangle.fill"), OrvelColors::error()};
    default:
        return std::nullopt;
    }
}

// The file dialog's tool buttons in the program's symbols.
std::optional<QString> toolSymbol(QStyle::StandardPixmap pixmap)
{
    switch (pixmap) {
    case QStyle::SP_FileDialogBack:
    case QStyle::SP_ArrowBack:
    case QStyle::SP_ArrowLeft:
        return QStringLiteral("chevron.left");
    case QStyle::SP_ArrowForward:
    case QStyle::SP_ArrowRight:
        // The mirror of back's chevron ("chevron.right" is the filled disclosure triangle).
        return QStringLiteral("chevron.forward");
    case QStyle::SP_FileDialogToParent:
    case QStyle::SP_ArrowUp:
        return QStringLiteral("arrow.up");
    case QStyle::SP_FileDialogNewFolder:
        return QStringLiteral("plus");
    // The two view buttons sit side by side and switch between each other: they need telling apart.
    case QStyle::SP_FileDialogDetailedView:
        return QStringLiteral("list.bullet");
    case QStyle::SP_FileDialogListView:
        return QStringLiteral("square.grid.2x2");
    case QStyle::SP_ComputerIcon:
    case QStyle::SP_DriveHDIcon:
        return QStringLiteral("externaldrive.fill");
    case QStyle::SP_DirIcon:
    case QStyle::SP_DirClosedIcon:
    case QStyle::SP_DirOpenIcon:
    case QStyle::SP_DirHomeIcon:
        return QStringLiteral("folder.fill");
    default:
        return std::nullopt;
    }
}

// The colour dialog's custom colours start white: in dark that is a row of glaring white wells. A
// well nobody filled (still the first white, or the ground given to it before) takes the window's
// ground, so it reads as empty in either scheme; asked again when the dialog shows or its scheme
// changes.
void fillEmptyColourWells(const QWidget* dialog)
{
    static std::array<QRgb, 16> given{};
    const QColor ground = dialog->palette().color(QPalette::Active, QPalette::Base);
    for (int i = 0; i < QColorDialog::customCount() && i < int(given.size()); ++i) {
        const QRgb now = QColorDialog::customColor(i).rgb();
        if (now == qRgb(255, 255, 255) || (given[size_t(i)] != 0 && now == given[size_t(i)])) {
            QColorDialog::setCustomColor(i, ground);
            given[size_t(i)] = ground.rgb();
        }
    }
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
                                  double radius, double width) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    const bool enabled = option->state & State_Enabled;
    const bool focused = enabled && (option->state & State_HasFocus);
    QPen pen(focused ? option->palette.color(QPalette::Active, QPalette::Highlight)
                     : controlEdge(option->palette, enabled),
             focused ? std::max(1.5, width) : width);
    painter->setPen(pen);
    const double inset = pen.widthF() / 2;
    painter->drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius, radius);
    painter->restore();
}

void OrvelWidgetStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                     const QWidget* widget) const
{
    switch (element) {
    case PE_PanelMenu:
    case PE_FrameMenu: {
        // Menus and combo box lists: rounded (the window is cut to the same shape) with a
        // visible edge, on the scheme's ground.
        const QRectF r = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        const QColor ground = option->palette.color(QPalette::Active, QPalette::Window);
        if (element == PE_PanelMenu)
            painter->fillRect(option->rect, ground);
        // Fusion gives a menu no frame width, so a menu never asks for its frame: its edge is
        // drawn with its ground.
        if (element == PE_FrameMenu || qobject_cast<const QMenu*>(widget)) {
            painter->setPen(QPen(over(option->palette.color(QPalette::Active, QPalette::WindowText), ground, 0.3), 1.5));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(r, popupRadius, popupRadius);
        }
        painter->restore();
        return;
    }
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
        // No arrow buttons and no bevelled groove: a quiet track and a pill thumb in a grey that
        // reads at 3:1 on it in both schemes (Fusion's thumb is the groove's own colour, 1.7:1).
        const QColor ground = option->palette.color(QPalette::Active, QPalette::Window);
        const QColor text = option->palette.color(QPalette::Active, QPalette::WindowText);
        painter->save();
        painter->fillRect(option->rect, ground);
        painter->restore();
        if (bar->subControls & SC_ScrollBarSlider && bar->maximum > bar->minimum) {
            const QRectF thumb = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
            const bool horizontal = bar->orientation == Qt::Horizontal;
            const QRectF pill = horizontal ? thumb.adjusted(1, 3, -1, -3) : thumb.adjusted(3, 1, -3, -1);
            const bool enabled = option->state & State_Enabled;
            const bool active = enabled && (bar->activeSubControls & SC_ScrollBarSlider)
                && (option->state & (State_MouseOver | State_Sunken));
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
    if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        control == CC_ComboBox && combo && !combo->editable) {
        // A pill like the program's own pickers: a soft fill, a 3:1 edge, the chevron at the end.
        const QRectF r = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = r.height() / 2;
        const bool enabled = option->state & State_Enabled;
        const QColor ground = option->palette.color(QPalette::Active, QPalette::Window);
        const QColor text = option->palette.color(QPalette::Active, QPalette::WindowText);
        const bool hovered = enabled && (option->state & (State_MouseOver | State_On | State_Sunken));
        QColor fill = over(text, ground, hovered ? 0.12 : 0.07);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->fillPath(roundedPath(r, radius), fill);
        painter->restore();
        // A curved edge antialiases lighter than a straight one: drawn a little heavier, it
        // keeps its 3:1 all round.
        if (combo->frame)
            strokeEdge(painter, option->rect, option, radius, 1.5);
        if (combo->subControls & SC_ComboBoxArrow) {
            QStyleOption arrow(*option);
            arrow.rect = subControlRect(CC_ComboBox, combo, SC_ComboBoxArrow, widget);
            drawArrow(PE_IndicatorArrowDown, &arrow, painter);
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

QRect OrvelWidgetStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                       const QWidget* widget) const
{
    if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option); control == CC_ScrollBar && bar) {
        // The whole length is the track: no arrow buttons at the ends.
        const QRect r = bar->rect;
        const bool horizontal = bar->orientation == Qt::Horizontal;
        const int length = horizontal ? r.width() : r.height();
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        int thumb = length;
        if (range > 0) {
            thumb = int(qint64(bar->pageStep) * length / (range + bar->pageStep));
            thumb = std::clamp(thumb, std::min(length, proxy()->pixelMetric(PM_ScrollBarSliderMin, bar, widget)), length);
        }
        const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - thumb,
                                                  bar->upsideDown);
        auto span = [&](int from, int size) {
            return horizontal ? QRect(r.x() + from, r.y(), size, r.height()) : QRect(r.x(), r.y() + from, r.width(), size);
        };
        QRect out;
        switch (sub) {
        case SC_ScrollBarAddLine:
        case SC_ScrollBarSubLine:
            return {};
        case SC_ScrollBarGroove:
            out = r;
            break;
        case SC_ScrollBarSlider:
            out = span(start, thumb);
            break;
        case SC_ScrollBarSubPage:
            out = span(0, start);
            break;
        case SC_ScrollBarAddPage:
            out = span(start + thumb, length - start - thumb);
            break;
        default:
            return QProxyStyle::subControlRect(control, option, sub, widget);
        }
        return horizontal ? visualRect(bar->direction, r, out) : out;
    }
    if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        control == CC_ComboBox && combo && !combo->editable) {
        // The text starts clear of the pill's rounded end; the chevron sits inside the other.
        const QRect r = combo->rect;
        const int end = std::max(r.height() / 2, 10);
        switch (sub) {
        case SC_ComboBoxArrow:
            return visualRect(combo->direction, r, QRect(r.right() - end - 8, r.y(), 16, r.height()));
        case SC_ComboBoxEditField:
            return visualRect(combo->direction, r, QRect(r.x() + end, r.y() + 2, r.width() - 2 * end - 16, r.height() - 4));
        default:
            break;
        }
    }
    return QProxyStyle::subControlRect(control, option, sub, widget);
}

void OrvelWidgetStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const
{
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    const bool prominent = button && (button->features & (QStyleOptionButton::DefaultButton | QStyleOptionButton::AutoDefaultButton))
        && (button->features & QStyleOptionButton::DefaultButton);
    if (element == CE_PushButtonBevel && button && !(button->features & QStyleOptionButton::Flat)) {
        // The stock dialogs' buttons as the program's: a capsule, the default one in the brand blue.
        const QRectF r = QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
        const double radius = std::min(r.height(), r.width()) / 2;
        const bool enabled = option->state & State_Enabled;
        const bool pressed = option->state & (State_Sunken | State_On);
        const bool hovered = enabled && (option->state & State_MouseOver);
        const QColor ground = option->palette.color(QPalette::Active, QPalette::Window);
        const QColor text = option->palette.color(QPalette::Active, QPalette::WindowText);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        if (!enabled)
            painter->setOpacity(0.45);
        if (prominent) {
            QColor blue = OrvelColors::tavimoBlue();
            if (hovered || pressed)
                blue = over(blue, ground, 0.85);
            painter->fillPath(roundedPath(r, radius), blue);
            painter->restore();
        } else {
            painter->fillPath(roundedPath(r, radius), over(text, ground, pressed ? 0.16 : hovered ? 0.11 : 0.07));
            painter->restore();
            QStyleOption edge(*option);
            edge.rect = option->rect.adjusted(1, 1, -1, -1);
            strokeEdge(painter, edge.rect, &edge, radius);
        }
        if ((option->state & State_HasFocus) && enabled) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->setPen(QPen(option->palette.color(QPalette::Active, QPalette::Highlight), 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(roundedPath(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), radius + 1));
            painter->restore();
        }
        return;
    }
    if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option); element == CE_MenuItem && item) {
        // Menus and combo lists in the tray menu's family: a section is a small heading in the
        // secondary ink without rules, and the chosen item carries a check mark, not a box or a
        // radio button.
        const QColor ground = option->palette.color(QPalette::Active, QPalette::Window);
        const QColor text = option->palette.color(QPalette::Active, QPalette::WindowText);
        if (item->menuItemType == QStyleOptionMenuItem::Separator && !item->text.isEmpty()) {
            painter->save();
            QFont font = OrvelTypography::weighted(OrvelTypography::caption(), QFont::DemiBold);
            painter->setFont(font);
            // 0.68 of the text over the menu's ground: 4.5:1 and more in both schemes.
            painter->setPen(over(text, ground, 0.7));
            painter->drawText(QRectF(item->rect).adjusted(menuTextInset, 0, -menuTextInset, 0),
                              Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, item->text);
            painter->restore();
            return;
        }
        if (item->checkType != QStyleOptionMenuItem::NotCheckable
            && item->menuItemType != QStyleOptionMenuItem::Separator) {
            QStyleOptionMenuItem plain(*item);
            plain.checkType = QStyleOptionMenuItem::NotCheckable;
            plain.checked = false;
            plain.menuHasCheckableItems = true;  // the text keeps its place after the mark's column
            QProxyStyle::drawControl(element, &plain, painter, widget);
            if (item->checked) {
                const bool selected = (item->state & State_Selected) && (item->state & State_Enabled);
                const QColor ink = selected ? option->palette.color(QPalette::Active, QPalette::HighlightedText)
                                            : (item->state & State_Enabled ? text : over(text, ground, 0.45));
                const int side = 12;
                const QRectF mark(item->rect.left() + 7, item->rect.center().y() - side / 2.0 + 0.5, side, side);
                OrvelIcons::paint(*painter, QStringLiteral("checkmark"), mark, ink);
            }
            return;
        }
    }
    if (const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
        element == CE_ProgressBar && bar && (bar->state & State_Horizontal) && !bar->textVisible) {
        // The program's thin bar, as the upload card draws it: a faint accent track with an accent
        // edge and the accent fill. Fusion's busy bar is drawn full and outlined, which reads as done;
        // ours runs a short segment along the track instead.
        const QRectF r = QRectF(option->rect);
        const double radius = std::min(r.height(), r.width()) / 2;
        const bool enabled = option->state & State_Enabled;
        const QColor accent = OrvelColors::interactiveText();
        QPainterPath track;
        track.addRoundedRect(r, radius, radius);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        if (!enabled)
            painter->setOpacity(0.45);
        painter->fillPath(track, OrvelColors::withOpacity(accent, 0.18));
        painter->setPen(QPen(accent, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), std::max(0.0, radius - 0.5), std::max(0.0, radius - 0.5));
        painter->setPen(Qt::NoPen);
        const bool busy = bar->minimum == 0 && bar->maximum == 0;
        if (busy) {
            // Fusion's own busy animation keeps asking the bar to repaint; it draws where no one sees.
            QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
            QPainter offscreen(&scratch);
            QProxyStyle::drawControl(CE_ProgressBarContents, option, &offscreen, widget);
            const double segment = std::max(r.height(), r.width() * 0.35);
            const double period = 1400;
            const double phase = double(QDateTime::currentMSecsSinceEpoch() % qint64(period)) / period;
            QPainterPath run;
            run.addRoundedRect(QRectF(r.left() - segment + phase * (r.width() + segment), r.top(), segment, r.height()),
                               radius, radius);
            painter->setClipPath(track);
            painter->fillPath(run, accent);
        } else if (bar->maximum > bar->minimum && bar->progress > bar->minimum) {
            const double done = std::clamp(double(bar->progress - bar->minimum) / double(bar->maximum - bar->minimum), 0.0, 1.0);
            const double width = std::max(r.height(), r.width() * done);
            const QRectF filled = bar->invertedAppearance != (bar->direction == Qt::RightToLeft)
                ? QRectF(r.right() - width, r.top(), width, r.height())
                : QRectF(r.left(), r.top(), width, r.height());
            QPainterPath fill;
            fill.addRoundedRect(filled, radius, radius);
            painter->fillPath(fill, accent);
        }
        painter->restore();
        return;
    }
    if (element == CE_PushButtonLabel && button && prominent) {
        // White on the blue, whatever the scheme's text colour.
        QStyleOptionButton white(*button);
        white.palette.setColor(QPalette::ButtonText, Qt::white);
        QProxyStyle::drawControl(element, &white, painter, widget);
        return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

int OrvelWidgetStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                QStyleHintReturn* returnData) const
{
    switch (hint) {
    case SH_DialogButtonBox_ButtonsHaveIcons:
        return 0;  // words only: no ticks and crosses on OK and Cancel
    case SH_ScrollBar_Transient:
        return 0;
    case SH_ToolTip_WakeUpDelay:
        // Tool-tips wait the delay that the start-up stores for the whole program, read at each
        // hover so it holds from the first window on.
        if (const auto delay = UserDefaults::standard().integerValue("NSInitialToolTipDelay");
            delay && *delay > 0 && *delay <= std::numeric_limits<int>::max())
            return int(*delay);
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

QSize OrvelWidgetStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                         const QWidget* widget) const
{
    QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
    if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        type == CT_ComboBox && combo && !combo->editable) {
        // The pill's rounded ends take more room than the stock frame: the words keep theirs.
        size.rwidth() += std::max(size.height() / 2, 10);
    }
    if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option); type == CT_MenuItem && item
        && item->menuItemType == QStyleOptionMenuItem::Separator && !item->text.isEmpty()) {
        // A section's heading is drawn in words (see drawControl): the menu is as wide as they are.
        const QFontMetrics heading(OrvelTypography::weighted(OrvelTypography::caption(), QFont::DemiBold));
        size.setWidth(std::max(size.width(), int(std::ceil(heading.horizontalAdvance(item->text) + 2 * menuTextInset)) + 4));
    }
    return size;
}

int OrvelWidgetStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    switch (metric) {
    case PM_ButtonMargin:
        return 16;  // room for the capsule's rounded ends
    case PM_ScrollBarExtent:
        return 12;
    case PM_ScrollBarSliderMin:
        return 28;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QPixmap OrvelWidgetStyle::standardPixmap(StandardPixmap pixmap, const QStyleOption* option, const QWidget* widget) const
{
    if (pixmap == SP_MessageBoxInformation || pixmap == SP_MessageBoxQuestion)
        return {};
    // Only our own symbols here: the stock icons for the rest come back to this function.
    if (messageSymbol(pixmap) || toolSymbol(pixmap))
        return standardIcon(pixmap, option, widget).pixmap(32, 32);
    return QProxyStyle::standardPixmap(pixmap, option, widget);
}

QIcon OrvelWidgetStyle::standardIcon(StandardPixmap pixmap, const QStyleOption* option, const QWidget* widget) const
{
    const qreal dpr = widget ? widget->devicePixelRatioF() : qApp ? qApp->devicePixelRatio() : 1.0;
    if (pixmap == SP_MessageBoxInformation || pixmap == SP_MessageBoxQuestion)
        return {};  // as on the program's own cards: a plain message carries no picture
    if (const auto symbol = messageSymbol(pixmap)) {
        QIcon icon;
        for (int side : {32, 48, 64})
            icon.addPixmap(OrvelIcons::pixmap(symbol->first, side, symbol->second, dpr));
        return icon;
    }
    if (const auto symbol = toolSymbol(pixmap)) {
        const QPalette palette = option ? option->palette : QApplication::palette();
        const QColor ink = pixmap == SP_DirIcon || pixmap == SP_DirClosedIcon || pixmap == SP_DirOpenIcon || pixmap == SP_DirHomeIcon
            ? OrvelColors::interactiveText()
            : palette.color(QPalette::Active, QPalette::WindowText);
        QIcon icon;
        for (int side : {16, 24, 32})
            icon.addPixmap(OrvelIcons::pixmap(*symbol, side, ink, dpr));
        return icon;
    }
    switch (pixmap) {
    case SP_DialogOkButton:
    case SP_DialogCancelButton:
    case SP_DialogSaveButton:
    case SP_DialogOpenButton:
    case SP_DialogCloseButton:
    case SP_DialogApplyButton:
    case SP_DialogResetButton:
    case SP_DialogDiscardButton:
    case SP_DialogYesButton:
    case SP_DialogNoButton:
    case SP_DialogHelpButton:
        return {};  // the program's buttons carry words, not floppies and crosses
    default:
        return QProxyStyle::standardIcon(pixmap, option, widget);
    }
}

void OrvelWidgetStyle::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    if (isRoundedPopup(widget)) {
        widget->installEventFilter(this);
        cutToRoundedRect(widget, popupRadius);
    }
    if (qobject_cast<QComboBox*>(widget) || qobject_cast<QPushButton*>(widget))
        widget->setAttribute(Qt::WA_Hover, true);
    if (auto* dialog = qobject_cast<QColorDialog*>(widget)) {
        dialog->installEventFilter(this);
        fillEmptyColourWells(dialog);
    }
}

void OrvelWidgetStyle::unpolish(QWidget* widget)
{
    if (isRoundedPopup(widget)) {
        widget->removeEventFilter(this);
        widget->clearMask();
    }
    if (qobject_cast<QColorDialog*>(widget))
        widget->removeEventFilter(this);
    QProxyStyle::unpolish(widget);
}

bool OrvelWidgetStyle::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
        if (auto* w = qobject_cast<QWidget*>(watched); w && isRoundedPopup(w))
            cutToRoundedRect(w, popupRadius);
    if (event->type() == QEvent::Show || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::ApplicationPaletteChange)
        if (auto* dialog = qobject_cast<QColorDialog*>(watched)) {
            fillEmptyColourWells(dialog);
            dialog->update();
        }
    return QProxyStyle::eventFilter(watched, event);
}

} // namespace orvel
