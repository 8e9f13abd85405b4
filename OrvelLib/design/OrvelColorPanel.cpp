/*
 * Lets the user choose a colour by dragging, with the arrow keys or by typing hex, and holds it as
 * hue, saturation and brightness. The painted controls keep no value of their own: callbacks set
 * in the constructor read the panel's three numbers to draw and pass input back to setHsv. That
 * method alone changes the numbers, then repaints the pieces, refreshes the hex text and announces
 * a changed colour. One shared panel can serve many controls in turn, so openFor records the
 * current owner and closing clears it.
 */
#include "design/OrvelColorPanel.h"

#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"
#include "design/OrvelLabel.h"
#include "design/OrvelTypography.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace orvel {

namespace {

constexpr int fieldWidth = 240;
constexpr int fieldHeight = 160;
constexpr int stripHeight = 14;
constexpr double knobRadius = 7;

// A ring that stands out on any colour: white over a dark outline.
void paintKnob(QPainter& p, const QPointF& centre)
{
    p.setBrush(Qt::NoBrush);
    // The 4-wide dark stroke goes first; the 2-wide white one on the same radius covers its
    // middle, leaving a dark edge 1 wide on either side.
    p.setPen(QPen(QColor(0, 0, 0, 200), 4));
    p.drawEllipse(centre, knobRadius, knobRadius);
    p.setPen(QPen(Qt::white, 2));
    p.drawEllipse(centre, knobRadius, knobRadius);
}

// A painted control of the panel: the pointer drags its value, arrows step it, Tab reaches it.
class PickArea : public QWidget {
public:
    std::function<void(QPainter&, const QRectF&)> paint;
    std::function<void(QPointF)> pick;       // a position inside the (inset) rectangle, 0 to 1 each
    std::function<void(int dx, int dy)> step; // arrow keys

    PickArea(const QString& name, QSize size, QWidget* parent) : QWidget(parent)
    {
        setAccessibleName(name);
        setFixedSize(size);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::CrossCursor);
    }
    // Inset by the knob's radius so that its centre can sit at 0 and 1 near the widget's edge: the
    // 240 by 160 field leaves 226 by 146. Painting and picking share this rectangle, which keeps
    // the knob under the pointer.
    QRectF inner() const { return QRectF(rect()).adjusted(knobRadius, knobRadius, -knobRadius, -knobRadius); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (paint)
            paint(p, inner());
        if (hasFocus()) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(OrvelColors::tavimoBlue(), 2));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
        }
    }
    void mousePressEvent(QMouseEvent* e) override { pickAt(e->position()); }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (e->buttons() & Qt::LeftButton)
            pickAt(e->position());
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        const int dx = e->key() == Qt::Key_Left ? -1 : e->key() == Qt::Key_Right ? 1 : 0;
        const int dy = e->key() == Qt::Key_Up ? -1 : e->key() == Qt::Key_Down ? 1 : 0;
        // Other keys go to the base class, which ignores them so that they reach the dialog; that
        // is how Escape still closes the panel.
        if ((dx || dy) && step)
            step(dx, dy);
        else
            QWidget::keyPressEvent(e);
    }

private:
    void pickAt(QPointF at)
    {
        // A drag goes on delivering positions after the pointer leaves the widget, hence the
        // clamp. In the field, x = 120 gives (120 - 7) / 226 = 0.5, and x = 300 is held at 1.
        const QRectF r = inner();
        if (pick)
            pick(QPointF(std::clamp((at.x() - r.left()) / r.width(), 0.0, 1.0),
                         std::clamp((at.y() - r.top()) / r.height(), 0.0, 1.0)));
    }
};

// The chosen colour as a rounded block with an edge that stands out from the window.
class Preview : public QWidget {
public:
    std::function<QColor()> colour;
    explicit Preview(QWidget* parent) : QWidget(parent) { setFixedSize(44, 28); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
        p.fillPath(path, colour ? colour() : QColor());
        p.setPen(QPen(OrvelColors::controlBoundary(), 1.5));
        p.drawPath(path);
    }
};

} // namespace

OrvelColorPanel::OrvelColorPanel(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Colors"));
    setModal(false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* field = new PickArea(QStringLiteral("Saturation and brightness"), QSize(fieldWidth, fieldHeight), this);
    field->paint = [this](QPainter& p, const QRectF& r) {
        QPainterPath shape;
        shape.addRoundedRect(r, 6, 6);
        p.fillPath(shape, QColor::fromHsvF(float(m_hue), 1, 1));
        // White fading out to the right, then black fading in downwards, reproduces the HSV mix;
        // black must come last or the bottom edge would not be black. For red at saturation 0.5
        // and brightness 0.5, white gives (1, 0.5, 0.5) and black then (0.5, 0.25, 0.25).
        QLinearGradient white(r.topLeft(), r.topRight());
        white.setColorAt(0, Qt::white);
        white.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillPath(shape, white);
        QLinearGradient black(r.topLeft(), r.bottomLeft());
        black.setColorAt(0, QColor(0, 0, 0, 0));
        black.setColorAt(1, Qt::black);
        p.fillPath(shape, black);
        p.setPen(QPen(OrvelColors::controlBoundary(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
        paintKnob(p, QPointF(r.left() + m_saturation * r.width(), r.top() + (1 - m_value) * r.height()));
    };
    // Brightness grows upwards while y grows downwards, hence 1 - y. Likewise Up steps with dy =
    // -1, and subtracting it raises brightness from 0.5 to 0.52.
    field->pick = [this](QPointF at) { setHsv(m_hue, at.x(), 1 - at.y()); };
    field->step = [this](int dx, int dy) {
        setHsv(m_hue, std::clamp(m_saturation + dx * 0.02, 0.0, 1.0), std::clamp(m_value - dy * 0.02, 0.0, 1.0));
    };
    m_field = field;
    column->addWidget(field);

    auto* strip = new PickArea(QStringLiteral("Hue"), QSize(fieldWidth, stripHeight + 2 * int(knobRadius) - 4), this);
    strip->paint = [this](QPainter& p, const QRectF& r) {
        const QRectF bar(r.left(), r.center().y() - stripHeight / 2.0, r.width(), stripHeight);
        QLinearGradient hues(bar.topLeft(), bar.topRight());
        // Seven stops, 60 degrees apart, run from red round to red. The last is held at 0.9999,
        // the same cap setHsv puts on the hue.
        for (int i = 0; i <= 6; ++i)
            hues.setColorAt(i / 6.0, QColor::fromHsvF(float(std::min(i / 6.0, 0.9999)), 1, 1));
        QPainterPath shape;
        shape.addRoundedRect(bar, stripHeight / 2.0, stripHeight / 2.0);
        p.fillPath(shape, hues);
        paintKnob(p, QPointF(bar.left() + m_hue * bar.width(), bar.center().y()));
    };
    strip->pick = [this](QPointF at) { setHsv(std::min(at.x(), 0.9999), m_saturation, m_value); };
    // Right and Down add one degree, Left and Up take one off. The ends do not wrap: Left at 0
    // stays at 0.
    strip->step = [this](int dx, int dy) { setHsv(std::clamp(m_hue + (dx + dy) / 360.0, 0.0, 0.9999), m_saturation, m_value); };
    m_hueStrip = strip;
    column->addWidget(strip);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* preview = new Preview(this);
    preview->colour = [this] { return currentColor(); };
    m_preview = preview;
    row->addWidget(preview);
    m_hexLabel = new OrvelLabel(QStringLiteral("Hex"), OrvelTypography::callout(), [] { return OrvelColors::textSecondary(); }, this);
    row->addWidget(m_hexLabel);
    m_hex = new QLineEdit(this);
    m_hex->setAccessibleName(QStringLiteral("Hex colour"));
    m_hex->setFont(OrvelTypography::callout());
    m_hex->setMaxLength(7);
    m_hex->setFixedWidth(96);
    m_hexLabel->setBuddy(m_hex);
    // A typed value applies once it is a whole colour; anything else is put back on leaving.
    connect(m_hex, &QLineEdit::textEdited, this, [this](const QString& text) {
        static const QRegularExpression whole(QStringLiteral("^#?[0-9A-Fa-f]{6}$"));
        if (!whole.match(text.trimmed()).hasMatch())
            return;
        const QString hex = text.trimmed().startsWith(QLatin1Char('#')) ? text.trimmed() : QLatin1Char('#') + text.trimmed();
        const QColor typed = QColor::fromString(hex);
        float h = 0, s = 0, v = 0;
        typed.getHsvF(&h, &s, &v);
        // refreshHex returns early while this field's signals are blocked, so setHsv cannot
        // rewrite the text under the cursor. Once editing finishes, refreshHex puts it in full
        // form: 1a2b3c becomes #1A2B3C.
        const QSignalBlocker keepText(m_hex);
        setHsv(h < 0 ? m_hue : h, s, v);
    });
    connect(m_hex, &QLineEdit::editingFinished, this, &OrvelColorPanel::refreshHex);
    row->addWidget(m_hex);
    row->addStretch(1);
    column->addLayout(row);
    column->setSizeConstraint(QLayout::SetFixedSize);

    applyScheme();
    connect(&OrvelAppearance::shared(), &OrvelAppearance::schemeChanged, this, &OrvelColorPanel::applyScheme);
    refreshHex();
}

OrvelColorPanel* OrvelColorPanel::shared()
{
    // Becomes null when the panel is destroyed, so a later call builds a new one instead of
    // returning a dangling pointer.
    static QPointer<OrvelColorPanel> panel;
    if (!panel) {
        panel = new OrvelColorPanel();
        panel->setAttribute(Qt::WA_QuitOnClose, false);
        QObject::connect(panel, &QDialog::finished, panel, [p = panel.data()] { p->m_owner.reset(); });
        // The panel has no parent to delete it, so it is deleted here, while the application
        // object still exists.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { delete panel.data(); });
    }
    return panel;
}

void OrvelColorPanel::openFor(const QUuid& owner, const QColor& colour)
{
    m_owner = owner;
    {
        // Silences the panel's own currentColorChanged; the repaints and the hex text still follow
        // in setHsv. An invalid colour leaves the previous one showing.
        const QSignalBlocker block(this);
        setCurrentColor(colour);
    }
    show();
    raise();
    activateWindow();
}

void OrvelColorPanel::setCurrentColor(const QColor& colour)
{
    if (!colour.isValid())
        return;
    float h = 0, s = 0, v = 0;
    // Greys come out with a hue of -1: #808080 gives h = -1, s = 0 and v of about 0.5.
    colour.toHsv().getHsvF(&h, &s, &v);
    // A grey has no hue of its own: the strip stays where it was.
    setHsv(h < 0 ? m_hue : h, s, v);
}

void OrvelColorPanel::setHsv(double hue, double saturation, double value)
{
    const QColor before = currentColor();
    m_hue = std::clamp(hue, 0.0, 0.9999);
    m_saturation = std::clamp(saturation, 0.0, 1.0);
    m_value = std::clamp(value, 0.0, 1.0);
    m_field->update();
    m_hueStrip->update();
    m_preview->update();
    refreshHex();
    // Compared as 8-bit RGB: moving the hue of a grey shifts the strip's knob but alters no
    // channel, so nothing is announced. The signal comes last, so that a receiver reading the
    // panel finds the new values and hex text in place.
    const QColor after = currentColor();
    if (after.rgb() != before.rgb())
        Q_EMIT currentColorChanged(after);
}

void OrvelColorPanel::refreshHex()
{
    // While the field is being typed in, its text is the user's.
    if (m_hex->signalsBlocked())
        return;
    const QColor c = currentColor();
    m_hex->setText(QString::asprintf("#%02X%02X%02X", c.red(), c.green(), c.blue()));
}

void OrvelColorPanel::applyScheme()
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, OrvelColors::windowBackground());
    pal.setColor(QPalette::WindowText, OrvelColors::textPrimary());
    setPalette(pal);
    setAutoFillBackground(true);
    update();
}

void OrvelColorPanel::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Reacting to PaletteChange instead would lead back here, since the setPalette call in
    // applyScheme sends that event to this widget.
    if (event->type() == QEvent::ApplicationPaletteChange)
        applyScheme();
}

} // namespace orvel
