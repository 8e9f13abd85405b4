/*
 * Shows and edits a zoom level as text in a line edit and describes it to screen readers. The
 * level itself stays outside: it is read through the value closure and written through setValue,
 * while the field keeps the typed text and the owner it last showed. Return and loss of focus both
 * end in commit, which parses, clamps, writes and then redraws the current level through
 * showValue. Edits made through the accessible interface change the text alone, so they reach
 * setValue only by way of a commit.
 */
#include "editor/ZoomLevelField.h"

#include "design/OrvelColors.h"
#include "design/OrvelLabel.h"
#include "design/OrvelTypography.h"
#include "editor/ZoomTexts.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

namespace orvel {

namespace {

// The field as a screen reader reads it: "Zoom level", its value the level in words ("2.50
// times"), and its text read and edited as any line edit's.
class ZoomLevelFieldAccessible : public QAccessibleWidget,
                                 public QAccessibleTextInterface,
                                 public QAccessibleEditableTextInterface {
public:
    explicit ZoomLevelFieldAccessible(ZoomLevelField* field)
        : QAccessibleWidget(field, QAccessible::EditableText)
    {
    }
    ZoomLevelField* field() const { return static_cast<ZoomLevelField*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return field()->accessibleValue();
        return QAccessibleWidget::text(t);
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The two text interfaces are separate bases, each at its own address inside this object,
        // so the cast must come before the conversion to void*; a bare this would point at the
        // wrong base.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.focusable = true;
        return s;
    }

    // Text.
    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        // A line edit has at most one selection, so any index but 0 reports the empty range 0 to
        // 0.
        if (index == 0 && field()->hasSelectedText()) {
            *start = field()->selectionStart();
            *end = *start + int(field()->selectedText().size());
        }
    }
    int selectionCount() const override { return field()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { field()->deselect(); }
    // The interface gives an end offset where QLineEdit wants a length.
    void setSelection(int, int start, int end) override { field()->setSelection(start, end - start); }
    int cursorPosition() const override { return field()->cursorPosition(); }
    void setCursorPosition(int position) override { field()->setCursorPosition(position); }
    QString text(int start, int end) const override
    {
        const QString all = field()->text();
        start = std::clamp(start, 0, int(all.size()));
        // A negative end means the end of the text. Start is clamped first because it is the lower
        // bound here: on "2.50×" (3, -1) becomes 3 to 5 and gives "0×".
        end = std::clamp(end < 0 ? int(all.size()) : end, start, int(all.size()));
        return all.mid(start, end - start);
    }
    int characterCount() const override { return int(field()->text().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = *end = offset;
        return {};
    }

    // Editing.
    void deleteText(int start, int end) override { replaceText(start, end, QString()); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    void replaceText(int start, int end, const QString& text) override
    {
        QString all = field()->text();
        start = std::clamp(start, 0, int(all.size()));
        end = std::clamp(end, start, int(all.size()));
        // Deleting and inserting come through here too, as an empty replacement and an empty
        // range. An end before start is raised to start, so it inserts. Example: (2, 4, "75") on
        // "2.50×" gives "2.75×".
        field()->setText(all.replace(start, end - start, text));
    }
};

QAccessibleInterface* zoomLevelFieldFactory(const QString& className, QObject* object)
{
    // Qt passes the meta-object's class name, namespace included, so renaming or moving the class
    // must change this string too. A null result leaves other objects to other factories.
    if (className == QLatin1String("orvel::ZoomLevelField") && object && object->isWidgetType())
        return new ZoomLevelFieldAccessible(static_cast<ZoomLevelField*>(object));
    return nullptr;
}

} // namespace

ZoomLevelField::ZoomLevelField(QWidget* parent)
    : QLineEdit(parent)
{
    // The static's initialiser runs once, so the factory is installed a single time however many
    // fields are built.
    static const bool installed = [] {
        QAccessible::installFactory(zoomLevelFieldFactory);
        return true;
    }();
    (void)installed;
    setPlaceholderText(QStringLiteral("Zoom level"));
    setAccessibleName(QStringLiteral("Zoom level"));
    setToolTip(QStringLiteral("Zoom level"));
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setFrame(false);
    setFont(OrvelTypography::editor().callout);
    // The 16 is the two side text margins of 8 set next, which leaves 56 for the text.
    setFixedSize(56 + 16, 34);
    setTextMargins(8, 0, 8, 0);
    QPalette palette = this->palette();
    // The rounded box is drawn in paintEvent; an opaque base would be painted over it by
    // QLineEdit.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, OrvelColors::textPrimary());
    setPalette(palette);
    connect(this, &QLineEdit::returnPressed, this, &ZoomLevelField::commit);
}

void ZoomLevelField::showValue()
{
    // Without a value closure the field shows 1.75, the same fallback accessibleValue uses; keep
    // the two equal.
    const double v = value ? value() : 1.75;
    setText(formatZoomScale(v));
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent changed(this, accessibleValue());
        QAccessible::updateAccessibility(&changed);
    }
}

QString ZoomLevelField::accessibleValue() const
{
    return QString::asprintf("%.2f times", value ? value() : 1.75);
}

void ZoomLevelField::refresh(const std::optional<std::string>& owner)
{
    // The outer optional is empty until the first call, so a first refresh with no owner still
    // counts as a change and fills the field. A second such call while the field has focus leaves
    // the typed text alone.
    const bool ownerChanged = !m_owner || *m_owner != owner;
    m_owner = owner;
    if (ownerChanged || !hasFocus())
        showValue();
}

void ZoomLevelField::commit()
{
    // With the default range "9" is written as 3. Text that does not parse writes nothing, and
    // showValue below then reads the level back from value, so it replaces the typed text either
    // way.
    if (const auto parsed = parseZoomLevel(text())) {
        const double v = std::min(std::max(*parsed, minimum), maximum);
        if (setValue && (!value || v != value()))
            setValue(v);
    }
    showValue();
}

bool ZoomLevelField::event(QEvent* event)
{
    // Return commits the typed level; the window's Return shortcut (Apply) must not take it first.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt send the key on as an ordinary press, from which
        // QLineEdit emits returnPressed and so runs commit. The keypad's Enter carries
        // KeypadModifier, hence the mask; with any other modifier the key is left to the base
        // class.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void ZoomLevelField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    commit();
}

void ZoomLevelField::paintEvent(QPaintEvent* event)
{
    {
        // The enclosing braces end this painter before QLineEdit::paintEvent opens its own on the
        // same widget.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The resting edge on whole pixels: a hairline between two pixels was greyed to 2.7:1 on
        // the light window.
        const double inset = hasFocus() ? 0.75 : 0.5;
        // A stroke straddles its path, so the inset is half the pen's width, 0.75 for 1.5 and 0.5
        // for 1, and the border stays inside the widget.
        p.setPen(hasFocus() ? QPen(OrvelColors::zoomAccent(), 1.5) : QPen(OrvelColors::controlBoundary(), 1));
        p.setBrush(OrvelColors::surfaceInactive());
        p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 6, 6);
        // At rest the level is drawn here with its digits at one advance (Qt 6.4 cannot ask the
        // face for tabular figures), so 1.85× and 2.00× line up; typing shows the editor's text.
        if (!hasFocus() && !text().isEmpty()) {
            const QMargins m = textMargins();
            p.setFont(font());
            p.setPen(palette().color(QPalette::Text));
            OrvelLabel::drawTabular(p, QRectF(contentsRect()).adjusted(m.left(), m.top(), -m.right() - 2, -m.bottom()),
                                    Qt::AlignRight | Qt::AlignVCenter, text());
            // Going on to QLineEdit would draw the text a second time. An empty field does go on,
            // which is how its placeholder appears.
            return;
        }
    }
    QLineEdit::paintEvent(event);
}

} // namespace orvel
