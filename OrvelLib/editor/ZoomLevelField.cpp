#include "editor/ZoomLevelField.h"

#include "design/OrvelColors.h"
#include "design/OrvelLabel.h"
#include "design/OrvelTypography.h"
#include "editor/ZoomTexts.h"

#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

namespace orvel {

ZoomLevelField::ZoomLevelField(QWidget* parent)
    : QLineEdit(parent)
{
    setPlaceholderText(QStringLiteral("Zoom level"));
    setAccessibleName(QStringLiteral("Zoom level"));
    setToolTip(QStringLiteral("Zoom level"));
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setFrame(false);
    setFont(OrvelTypography::editor().callout);
    setFixedSize(56 + 16, 34);
    setTextMargins(8, 0, 8, 0);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, OrvelColors::textPrimary());
    setPalette(palette);
    connect(this, &QLineEdit::returnPressed, this, &ZoomLevelField::commit);
}

void ZoomLevelField::showValue()
{
    const double v = value ? value() : 1.75;
    setText(formatZoomScale(v));
    setAccessibleDescription(QString::asprintf("%.2f times", v));
}

void ZoomLevelField::refresh(const std::optional<std::string>& owner)
{
    const bool ownerChanged = !m_owner || *m_owner != owner;
    m_owner = owner;
    if (ownerChanged || !hasFocus())
        showValue();
}

void ZoomLevelField::commit()
{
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
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The resting edge on whole pixels: a hairline between two pixels was greyed to 2.7:1 on
        // the light window.
        const double inset = hasFocus() ? 0.75 : 0.5;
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
            return;
        }
    }
    QLineEdit::paintEvent(event);
}

} // namespace orvel
