/*
 * Draws and lays out the small parts a settings page is built from: labels, a spinner, toggle and
 * picker rows, a segmented choice, a link, a colour swatch and a wrapping layout. Values set from
 * code go in without a signal, while a user's choice comes out as one, so a page can load its
 * state without hearing its own writes back. Colours are mostly asked for at the moment of
 * painting; labels instead keep theirs in the palette and refresh it when the scheme changes. The
 * segmented choice paints its items itself, so it also supplies the accessibility objects that
 * stand for them. The colour swatches share one colour panel and tell by its owner whose change it
 * reports.
 */
#include "settings/SettingsRows.h"

#include "design/OrvelAppearance.h"
#include "design/OrvelChoiceMenu.h"
#include "design/OrvelColorPanel.h"
#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelTokens.h"
#include "design/OrvelTypography.h"
#include "menubar/ToggleSwitch.h"
#include "settings/SettingsRules.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace orvel {

// MARK: text

SettingsText::SettingsText(const QString& text, const QFont& font, std::function<QColor()> color, QWidget* parent)
    : QLabel(parent), m_color(std::move(color))
{
    // Markup in the text is shown as typed, not interpreted.
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(font);
    applyColor();
    connect(&OrvelAppearance::shared(), &OrvelAppearance::schemeChanged, this, [this] { applyColor(); });
}

// Takes a function, not a colour, so that the label can ask again after a scheme change.
void SettingsText::setColor(std::function<QColor()> color)
{
    m_color = std::move(color);
    applyColor();
}

// A wrapping label ignores its preferred width, so the layout may make it narrower than its text.
// Its height is fixed to the size hint, which resizeEvent renews whenever the width changes the
// number of lines.
void SettingsText::setWrapping(bool wrap)
{
    m_wrapping = wrap;
    setWordWrap(wrap);
    // Set after setWordWrap, which turns height-for-width on in the policy by itself.
    QSizePolicy policy(wrap ? QSizePolicy::Ignored : QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(false);
    setSizePolicy(policy);
    updateGeometry();
}

// Zero or a negative number means no cap. The cap counts only while the label wraps.
void SettingsText::setMaxLines(int lines)
{
    m_maxLines = std::max(0, lines);
    updateGeometry();
    update();
}

// Breaks the text at the given width and returns the lines to draw, at most m_maxLines. capped
// tells whether text was left over; with no cap or no width the list is empty and capped is false.
// With a cap of 2 and text that breaks into 3 lines, the first is returned whole and the second
// holds the rest of the text, elided.
QStringList SettingsText::cappedLines(int width, bool* capped) const
{
    *capped = false;
    QStringList lines;
    if (m_maxLines <= 0 || width <= 0)
        return lines;
    const QString content = text();
    QTextLayout layout(content, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QTextLine> laid;
    // Each new line starts where the one before it ended, so a line needs its width before the
    // next is created.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        laid << line;
    }
    layout.endLayout();
    *capped = laid.size() > m_maxLines;
    const QFontMetrics metrics(font());
    for (int i = 0; i < std::min<int>(laid.size(), m_maxLines); ++i) {
        const QTextLine& line = laid[i];
        // The last visible line takes everything from its start to the end of the text, not just
        // its own words; otherwise it would fit the width and show no ellipsis.
        if (*capped && i == m_maxLines - 1)
            lines << metrics.elidedText(content.mid(line.textStart()).simplified(), Qt::ElideRight, width);
        else
            lines << content.mid(line.textStart(), line.textLength()).trimmed();
    }
    return lines;
}

// The cap is counted in whole lines: with a line spacing of 16, no margins and a cap of 2, a text
// 48 high reports 32. A negative answer from QLabel, meaning no such height, is passed on
// unchanged.
int SettingsText::heightForWidth(int width) const
{
    const int full = QLabel::heightForWidth(width);
    if (m_maxLines <= 0 || !m_wrapping)
        return full;
    const QMargins m = contentsMargins();
    const int cap = m.top() + m.bottom() + m_maxLines * QFontMetrics(font()).lineSpacing();
    return full < 0 ? full : std::min(full, cap);
}

// QLabel draws the text unless it is cut off; only then are the lines drawn here, one line spacing
// apart, which matches the height heightForWidth reports.
void SettingsText::paintEvent(QPaintEvent* event)
{
    bool capped = false;
    const QRect area = contentsRect();
    const QStringList lines = m_wrapping ? cappedLines(area.width(), &capped) : QStringList();
    if (!capped) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QFontMetrics metrics(font());
    int y = area.top();
    const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
    for (const QString& line : lines) {
        p.drawText(QRect(area.left(), y, area.width(), metrics.lineSpacing()), int(horizontal | Qt::AlignVCenter), line);
        y += metrics.lineSpacing();
    }
}

// For a wrapping label the hint is at most 300 wide, but its height is measured at the present
// width. A width of 20 or less would give a uselessly tall column, so 300 stands in for it.
QSize SettingsText::sizeHint() const
{
    if (!m_wrapping)
        return QLabel::sizeHint();
    const int w = width() > 20 ? width() : 300;
    return QSize(std::min(QLabel::sizeHint().width(), 300), heightForWidth(w));
}

// The width may shrink to 40, but the height stays that of the hint, so the layout does not
// squeeze lines away.
QSize SettingsText::minimumSizeHint() const
{
    if (!m_wrapping)
        return QLabel::minimumSizeHint();
    return QSize(40, sizeHint().height());
}

void SettingsText::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    if (!m_wrapping)
        return;
    const int h = heightForWidth(width());
    // Asking for a new layout only when the height differs lets the exchange with the layout
    // settle; asking on each resize could keep it going.
    if (h != m_lastHeight) {
        m_lastHeight = h;
        updateGeometry();
    }
}

void SettingsText::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // The colour function may answer differently once the label is disabled. applyColor changes
    // only the palette, so it does not lead back into this branch.
    if (event->type() == QEvent::EnabledChange)
        applyColor();
}

// The disabled state gets the same colour as the enabled one, so a disabled label does not turn to
// the palette's grey; fading is left to setDimmed. Without a colour function the palette is left
// alone.
void SettingsText::applyColor()
{
    if (!m_color)
        return;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, m_color());
    p.setColor(QPalette::Disabled, QPalette::WindowText, m_color());
    setPalette(p);
}

namespace {

// Painted, not a label: the glyph shows that a row refines the one above, which assistive
// technology already tells by the order; read out it is only noise.
class NestedRowGlyph : public QWidget {
public:
    NestedRowGlyph(const QFont& font, QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("nestedRowGlyph"));
        setFont(font);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return QSize(metrics.horizontalAdvance(glyph()), metrics.height());
    }
    // No smaller than the hint, so a tight row cannot cut the glyph off.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(font());
        p.setPen(OrvelColors::textSecondary());
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, glyph());
    }

private:
    // A box-drawing corner, joining up and right.
    static QString glyph() { return QStringLiteral("\u2514"); }
};

} // namespace

// With a null parent the caller owns the result until a layout or parent takes it.
QWidget* nestedRowGlyph(const QFont& font, QWidget* parent)
{
    return new NestedRowGlyph(font, parent);
}

// Disables the widget and fades it with an opacity effect, which exists only while the widget is
// disabled. The widget owns the effect: setting null deletes it, and setting a new one replaces
// any other kind of effect. Repeated calls while disabled reuse the effect and just change its
// opacity.
void setDimmed(QWidget* widget, bool enabled, double disabledOpacity)
{
    widget->setEnabled(enabled);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (enabled) {
        if (effect)
            widget->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(disabledOpacity);
}

// MARK: spinner

SpinnerView::SpinnerView(int side, QWidget* parent) : QWidget(parent)
{
    setFixedSize(side, side);
}

void SpinnerView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 2 wide pen reaches 1 to each side of the circle, so an inset of 1.5 keeps it inside the
    // widget.
    const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    p.setPen(QPen(OrvelColors::withOpacity(OrvelColors::textSecondary(), 0.25), 2));
    p.drawEllipse(r);
    p.setPen(QPen(OrvelColors::textSecondary(), 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise when positive, so the negated
    // start makes the arc turn clockwise. At an angle of 30 it starts at -480 and spans 1600,
    // which is 100 degrees.
    p.drawArc(r, -m_angle * 16, 100 * 16);
}

void SpinnerView::timerEvent(QTimerEvent*)
{
    // Twelve steps of 30 degrees make a turn; at 80 ms a step that is about a second.
    m_angle = (m_angle + 30) % 360;
    update();
}

// The timer runs only between show and hide, so a hidden spinner causes no wakeups. Zero means no
// timer, and the check keeps a second show event from starting another whose id would replace the
// first.
void SpinnerView::showEvent(QShowEvent*)
{
    if (!m_timer)
        m_timer = startTimer(80);
}

void SpinnerView::hideEvent(QHideEvent*)
{
    if (m_timer)
        killTimer(m_timer);
    m_timer = 0;
}

// The spinner and the text are made without a parent; adding them to the box's layout gives them
// to the box.
QWidget* progressLabel(const QString& text, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new SpinnerView(12));
    row->addWidget(new SettingsText(text, OrvelTypography::caption(), [] { return OrvelColors::textSecondary(); }));
    return box;
}

// MARK: toggle row

SettingsToggleRow::SettingsToggleRow(const QString& title, const std::optional<QString>& subtitle, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_title = new SettingsText(title, OrvelTypography::callout(), [] { return OrvelColors::textPrimary(); });
    m_title->setWrapping(true);
    m_title->setMaxLines(2);
    texts->addWidget(m_title);
    // No value means no second line at all; an empty string would still add a label.
    if (subtitle) {
        auto* sub = new SettingsText(*subtitle, OrvelTypography::captionSmall(), [] { return OrvelColors::textSecondary(); });
        sub->setWrapping(true);
        texts->addWidget(sub);
    }
    // The texts take all the spare width, which holds the switch at the row's far edge.
    row->addLayout(texts, 1);
    m_toggle = new ToggleSwitch;
    m_toggle->setAccessibleName(title);
    row->addWidget(m_toggle, 0, Qt::AlignVCenter);
    connect(m_toggle, &QAbstractButton::toggled, this, &SettingsToggleRow::toggled);
}

// Blocks the switch's signals, so the row's toggled does not fire for a value set from code.
void SettingsToggleRow::setValue(bool on)
{
    const QSignalBlocker block(m_toggle);
    m_toggle->setChecked(on);
}

bool SettingsToggleRow::value() const
{
    return m_toggle->isChecked();
}

QString SettingsToggleRow::title() const
{
    return m_title->text();
}

void SettingsToggleRow::setTitleColor(std::function<QColor()> color)
{
    m_title->setColor(std::move(color));
}

// MARK: picker row

SettingsPickerRow::SettingsPickerRow(const QString& title, std::vector<std::pair<QString, QString>> options, QWidget* parent)
    : QWidget(parent), m_options(std::move(options))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new SettingsText(title, OrvelTypography::callout(), [] { return OrvelColors::textPrimary(); });
    label->setWrapping(true);
    label->setMaxLines(2);
    row->addWidget(label, 1);
    auto* menu = new OrvelComboBox;
    menu->setHeadingHidden(true);  // the row's title names the choice
    m_menu = menu;
    m_menu->setAccessibleName(title);
    // The value travels as the item's data; setSelection and selection work with it, not with the
    // shown text.
    for (const auto& [value, text] : m_options)
        m_menu->addItem(text, value);
    // The same height as the loading label below, so swapping the two does not move the row.
    m_menu->setFixedHeight(22);
    row->addWidget(m_menu);
    m_loading = progressLabel(QStringLiteral("Loading..."));
    m_loading->setFixedHeight(22);
    m_loading->hide();
    row->addWidget(m_loading);
    // activated comes only from a user's choice, and also when the current entry is picked again.
    // The index leads back into m_options, which holds the entries in the same order.
    connect(m_menu, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && size_t(index) < m_options.size())
            Q_EMIT selected(m_options[size_t(index)].first);
    });
}

// An unknown value makes findData return -1, which leaves the menu with nothing chosen; selection
// then returns an empty string.
void SettingsPickerRow::setSelection(const QString& value)
{
    const QSignalBlocker block(m_menu);
    m_menu->setCurrentIndex(m_menu->findData(value));
}

QString SettingsPickerRow::selection() const
{
    return m_menu->currentData().toString();
}

void SettingsPickerRow::setLoading(bool loading)
{
    m_menu->setVisible(!loading);
    m_loading->setVisible(loading);
}

// MARK: segmented picker

namespace {

// What a screen reader finds of a segmented choice: a group named as the picker, of one radio
// button per item, the chosen one checked, each pressed to choose it.
class SegmentAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    SegmentAccessible(SegmentedPicker* picker, int index) : m_picker(picker), m_index(index) {}
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters: the pointer leaves as void*, and the action interface is a second base
        // at an address of its own.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    // An interface can outlast its picker, and a shorter item list can leave its index behind, so
    // both are checked before use.
    bool isValid() const override { return m_picker && m_index < m_picker->count(); }
    // An item is painted, with no QObject behind it, so its interface is found by a registered id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_picker ? m_picker->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return m_picker ? QAccessible::queryAccessibleInterface(m_picker) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && isValid() ? m_picker->label(m_index) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect r = m_picker->itemRect(m_index);
        // Assistive technology expects screen coordinates, while itemRect is relative to the
        // picker.
        return QRect(m_picker->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::RadioButton; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid())
            return s;
        s.checkable = true;
        s.checked = isChosen();
        s.disabled = !m_picker->isEnabled();
        s.invisible = !m_picker->isVisible();
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    // Goes through choose, so pressing here emits the same signal as a click.
    void doAction(const QString& name) override
    {
        if (name == pressAction() && isValid() && m_picker->isEnabled())
            m_picker->choose(m_index);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    bool isChosen() const { return isValid() && m_picker->selection() == m_picker->itemValue(m_index); }
    QPointer<SegmentedPicker> m_picker;
    int m_index;
};

// Makes the item interfaces on demand and keeps their ids, with the position in m_segments equal
// to the item's index. They read label and state from the picker at each query, so they stay
// usable when the items are replaced.
class SegmentedPickerAccessible : public QAccessibleWidget {
public:
    explicit SegmentedPickerAccessible(SegmentedPicker* picker) : QAccessibleWidget(picker, QAccessible::Grouping) {}
    // Registered interfaces belong to Qt's accessibility cache and are deleted through their id;
    // ids it no longer knows are skipped.
    ~SegmentedPickerAccessible() override
    {
        for (QAccessible::Id id : m_segments)
            if (QAccessible::accessibleInterface(id))
                QAccessible::deleteAccessibleInterface(id);
    }
    int childCount() const override { return picker()->count(); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= picker()->count())
            return nullptr;
        // Fills the list up to the index asked for, so no position is skipped: a first request for
        // item 2 also makes items 0 and 1.
        while (int(m_segments.size()) <= index) {
            auto* segment = new SegmentAccessible(picker(), int(m_segments.size()));
            m_segments.push_back(QAccessible::registerAccessibleInterface(segment));
        }
        return QAccessible::accessibleInterface(m_segments[size_t(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (size_t i = 0; i < m_segments.size(); ++i)
            if (QAccessible::accessibleInterface(m_segments[i]) == child)
                return int(i) < picker()->count() ? int(i) : -1;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QPoint local = picker()->mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < picker()->count(); ++i)
            if (picker()->itemRect(i).contains(local))
                return child(i);
        return nullptr;
    }

private:
    SegmentedPicker* picker() const { return static_cast<SegmentedPicker*>(widget()); }
    mutable std::vector<QAccessible::Id> m_segments;
};

// Qt asks with the class name from the meta-object, namespace included. Renaming the class or its
// namespace without this string would leave a plain widget interface with no items.
QAccessibleInterface* segmentedPickerFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("orvel::SegmentedPicker") && object && object->isWidgetType())
        return new SegmentedPickerAccessible(static_cast<SegmentedPicker*>(object));
    return nullptr;
}

} // namespace

SegmentedPicker::SegmentedPicker(std::vector<std::pair<QString, QString>> items, QWidget* parent)
    : QWidget(parent), m_items(std::move(items))
{
    // In place before anything asks for the picker's interface (its name, set by the caller).
    static const bool installed = [] {
        // Runs once per process, however many pickers are made.
        QAccessible::installFactory(segmentedPickerFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // Without tracking, move events come only while a button is held, and hovering would not show.
    setMouseTracking(true);
    setFont(OrvelTypography::caption());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The selection is kept as a value, not an index: it follows its item to a new position, and if no
// item has it, none is drawn as chosen.
void SegmentedPicker::setItems(std::vector<std::pair<QString, QString>> items)
{
    m_items = std::move(items);
    updateGeometry();
    update();
}

// Emits no chosen signal; that is left to choose. An unchanged value does nothing.
void SegmentedPicker::setSelection(const QString& value)
{
    if (value == m_selection)
        return;
    m_selection = value;
    update();
    if (QAccessible::isActive()) {
        // The checked item changed: tell a screen reader which items read differently now.
        QAccessibleInterface* self = QAccessible::queryAccessibleInterface(this);
        // In this event the bit names which state changed, not its new value; the reader then asks
        // each item for its state.
        QAccessible::State checked;
        checked.checked = true;
        for (int i = 0; self && i < self->childCount(); ++i) {
            QAccessibleStateChangeEvent changed(self->child(i), checked);
            QAccessible::updateAccessibility(&changed);
        }
    }
}

QString SegmentedPicker::label(int index) const
{
    return index >= 0 && index < count() ? m_items[size_t(index)].second : QString();
}

// The shared path for the mouse and assistive technology. The selection is set before the signal,
// so a receiver already reads the new value. Choosing the chosen item again emits once more.
void SegmentedPicker::choose(int index)
{
    if (index < 0 || index >= count())
        return;
    const QString value = m_items[size_t(index)].first;
    setSelection(value);
    Q_EMIT chosen(value);
}

// Measured in the bold font of the chosen item, so the widths stay put when the selection moves. A
// label 15 wide gives 39 and is raised to 44; one 40 wide gives 64.
std::vector<int> SegmentedPicker::itemWidths() const
{
    std::vector<int> widths;
    QFont bold = font();
    bold.setWeight(QFont::DemiBold);
    const QFontMetrics fm(bold);
    for (const auto& item : m_items)
        widths.push_back(std::max(44, fm.horizontalAdvance(item.second) + 24));
    return widths;
}

QSize SegmentedPicker::sizeHint() const
{
    int w = 4;
    for (int x : itemWidths())
        w += x;
    return {w, 26};
}

// Items stand side by side inside a 2 pixel edge, which sizeHint counts twice. With widths 44 and
// 64 the picker is 112 by 26, and item 1 lies at x 46, 64 wide and 22 high. An index out of range
// gives a rectangle of no width, which contains no point.
QRect SegmentedPicker::itemRect(int index) const
{
    const auto widths = itemWidths();
    int x = 2;
    for (int i = 0; i < index && size_t(i) < widths.size(); ++i)
        x += widths[size_t(i)];
    return QRect(x, 2, index >= 0 && size_t(index) < widths.size() ? widths[size_t(index)] : 0, height() - 4);
}

int SegmentedPicker::indexAt(const QPoint& point) const
{
    for (int i = 0; i < int(m_items.size()); ++i)
        if (itemRect(i).contains(point))
            return i;
    return -1;
}

void SegmentedPicker::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(OrvelHighlight::disabledOpacity);
    // The half pixel inset puts the 1 wide outline on whole pixels, so it stays sharp and inside
    // the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(OrvelColors::cardBorder(), 1));
    p.setBrush(OrvelColors::surfaceInactive());
    p.drawRoundedRect(r, 7, 7);
    QFont bold = font();
    bold.setWeight(QFont::DemiBold);
    for (int i = 0; i < int(m_items.size()); ++i) {
        const QRectF cell = itemRect(i);
        const bool selected = m_items[size_t(i)].first == m_selection;
        if (selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(OrvelColors::tavimoBlue());
            p.drawRoundedRect(cell, 5, 5);
        } else if (i == m_hovered) {
            p.setPen(Qt::NoPen);
            p.setBrush(OrvelColors::cardHover());
            p.drawRoundedRect(cell, 5, 5);
        }
        p.setFont(selected ? bold : font());
        p.setPen(selected ? QColor(Qt::white) : OrvelColors::textPrimary());
        p.drawText(cell, Qt::AlignCenter, m_items[size_t(i)].second);
    }
}

// Chooses on press, without waiting for the release. Presses on the edge or with another button do
// nothing.
void SegmentedPicker::mousePressEvent(QMouseEvent* event)
{
    const int index = indexAt(event->position().toPoint());
    if (index < 0 || event->button() != Qt::LeftButton)
        return;
    choose(index);
}

void SegmentedPicker::mouseMoveEvent(QMouseEvent* event)
{
    const int index = indexAt(event->position().toPoint());
    // Repaints only when the pointer crosses into another item, not on each move.
    if (index != m_hovered) {
        m_hovered = index;
        update();
    }
}

void SegmentedPicker::leaveEvent(QEvent*)
{
    // No move event arrives once the pointer is outside, so the highlight has to be dropped here.
    m_hovered = -1;
    update();
}

// MARK: link

LinkButton::LinkButton(const QString& text, const QString& trailingSymbol, const QFont& font, QWidget* parent)
    : QAbstractButton(parent), m_symbol(trailingSymbol), m_font(font), m_color([] { return OrvelColors::interactiveText(); })
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// One pixel is left free on each side, and a symbol adds a gap of 3 and its side, rounded up. Text
// 50 wide with a symbol of 10 gives 65. paintEvent places text and symbol by the same numbers, so
// change both together.
QSize LinkButton::sizeHint() const
{
    const QFontMetrics fm(m_font);
    int w = fm.horizontalAdvance(text());
    if (!m_symbol.isEmpty())
        w += 3 + int(std::ceil(m_symbolSide));
    return {w + 2, fm.height() + 4};
}

void LinkButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(OrvelHighlight::disabledOpacity);
    QColor color = m_color();
    if (isDown())
        color = color.darker(120);
    p.setFont(m_font);
    p.setPen(color);
    const QFontMetrics fm(m_font);
    const int tw = fm.horizontalAdvance(text());
    p.drawText(QRect(1, 0, tw, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (!m_symbol.isEmpty())
        OrvelIcons::paint(p, m_symbol, QRectF(1 + tw + 3, (height() - m_symbolSide) / 2.0, m_symbolSide, m_symbolSide),
                          color);
}

// MARK: stripes

void DiagonalStripes::paint(QPainter& p, const QRectF& r)
{
    p.fillRect(r, OrvelColors::surfaceInactive());
    QPainterPath path;
    const double w = r.width(), h = r.height();
    // Each line runs down and right at 45 degrees, so starting at -h is what covers the lower left
    // corner. For 30 by 20 the starts are -20, -11, -2, 7, 16 and 25. The lines run past the sides
    // of r and are not clipped here; a caller that needs them inside sets a clip.
    for (double x = -h; x < w; x += 9) {
        path.moveTo(r.left() + x, r.top());
        path.lineTo(r.left() + x + h, r.top() + h);
    }
    // Starts 9 apart along the top are about 6.4 apart across the stripes, so a 4 wide pen leaves
    // gaps of about 2.4.
    QPen pen(OrvelColors::withOpacity(OrvelColors::textSecondary(), 0.45), 4, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    p.strokePath(path, pen);
}

// MARK: colour swatch

CircleColorSwatch::CircleColorSwatch(std::function<QColor()> color, std::function<void(const QColor&)> setColor,
                                     const QString& label, QWidget* parent)
    : QAbstractButton(parent), m_color(std::move(color)), m_setColor(std::move(setColor))
{
    setToolTip(label);
    setAccessibleName(label);
    setFixedSize(24, 24);
    // Opening under m_id makes this swatch the panel's owner, which follow checks.
    connect(this, &QAbstractButton::clicked, this, [this] { OrvelColorPanel::shared()->openFor(m_id, m_color()); });
    connect(OrvelColorPanel::shared(), &OrvelColorPanel::currentColorChanged, this, [this](const QColor& c) { follow(c); });
}

CircleColorSwatch::~CircleColorSwatch() = default;

// Each swatch hears each change of the shared panel, so one that does not own it must ignore the
// change or it would take on another's colour. The new colour is handed to the setter and not
// kept; painting asks m_color again. The setter may be empty, the colour function may not.
void CircleColorSwatch::follow(const QColor& color)
{
    if (OrvelColorPanel::shared()->owner() != m_id || !color.isValid())
        return;
    if (m_setColor)
        m_setColor(color);
    update();
}

void CircleColorSwatch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.2), 1));
    p.setBrush(m_color());
    p.drawEllipse(r);
}

// MARK: flow layout

FlowLayout::FlowLayout(int spacing, QWidget* parent) : QLayout(parent), m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

// Deletes the layout items, not the widgets they hold, which belong to their parent widget.
FlowLayout::~FlowLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

// The layout owns the item from here until takeAt hands it out.
void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.push_back(item);
}

// Null past the end is part of the QLayout contract: Qt walks the items until it gets it.
QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && size_t(index) < m_items.size() ? m_items[size_t(index)] : nullptr;
}

// The caller owns the returned item. Later items move down by one, which is why the destructor
// keeps taking index 0.
QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || size_t(index) >= m_items.size())
        return nullptr;
    QLayoutItem* item = m_items[size_t(index)];
    m_items.erase(m_items.begin() + index);
    return item;
}

std::vector<QSize> FlowLayout::sizes() const
{
    std::vector<QSize> out;
    for (QLayoutItem* item : m_items)
        out.push_back(item->sizeHint());
    return out;
}

// Measured with no width limit.
QSize FlowLayout::sizeHint() const
{
    return SettingsRules::flowMeasure(sizes(), m_spacing, std::nullopt);
}

// Large enough for the largest single item, but an item counts for at most 120 in width: items of
// 200 by 22 and 80 by 30 give 120 by 30.
QSize FlowLayout::minimumSize() const
{
    QSize s(0, 0);
    for (const QSize& item : sizes())
        s = s.expandedTo(QSize(std::min(item.width(), 120), item.height()));
    return s;
}

// Uses the same sizes and spacing as setGeometry; if they differed, the height reserved would not
// match the rows placed.
int FlowLayout::heightForWidth(int width) const
{
    return SettingsRules::flowMeasure(sizes(), m_spacing, width).height();
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    // The rectangles are matched to the items by position, so there must be one for each item, in
    // the same order.
    const auto placed = SettingsRules::flowPlace(sizes(), m_spacing, rect);
    for (size_t i = 0; i < m_items.size(); ++i)
        m_items[i]->setGeometry(placed[i]);
}

} // namespace orvel
