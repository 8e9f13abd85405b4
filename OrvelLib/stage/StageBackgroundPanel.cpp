/*
 * Edits one stage background through a Gradient tab and an Image tab, and holds the small
 * self-painted controls they use. A user's choice goes through an apply, select or import method
 * to write(), which stores the background, refreshes the controls on show and tells the owner.
 * rebuild() then replaces the body under the header and tab picker, and the builders register
 * previews and updater functions that later refreshes call. Remembered colours, image name and
 * image mode outlive each body, so switching tabs brings them back. Thumbnails of the built-in
 * images load one after another and are cancelled by a run counter.
 */
#include "stage/StageBackgroundPanel.h"

#include "design/OrvelColorPanel.h"

#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelShadows.h"
#include "design/OrvelTokens.h"
#include "design/OrvelTypography.h"
#include "stage/ArrowScrollRow.h"
#include "stage/StageBackgroundImageStore.h"
#include "stage/StageBackgroundPresets.h"
#include "stage/StageBackgroundSwatchFill.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace orvel {

namespace {

// An upload's remove button: a white cross on a black disc at 60 %, the disc casting a soft black
// shadow (33 %, radius 1, no offset), 3 points of padding around it; pressed, it dims as a plain
// button does.
class RemoveUploadButton : public QAbstractButton {
public:
    static constexpr double symbol = 13;
    static constexpr double padding = 3;
    explicit RemoveUploadButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        // 13 plus 3 on either side makes a 19-point square. The margin leaves the shadow room, as
        // painting outside the widget is cut off.
        setFixedSize(int(symbol + 2 * padding), int(symbol + 2 * padding));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isDown())
            p.setOpacity(0.7);
        const QRectF disc(padding, padding, symbol, symbol);
        QPainterPath shape;
        shape.addEllipse(disc);
        OrvelShadows::paint(p, shape, ShadowStyle{QColor::fromRgbF(0, 0, 0, 0.33f), 1, 0, 0});
        p.fillPath(shape, QColor::fromRgbF(0, 0, 0, 0.6f));
        // The cross, semibold: about a third of the disc across.
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = disc.center();
        // 13 * 0.17 is 2.21, so each stroke spans about 4.4 points in x and in y before its round
        // caps.
        const double arm = symbol * 0.17;
        p.drawLine(c + QPointF(-arm, -arm), c + QPointF(arm, arm));
        p.drawLine(c + QPointF(-arm, arm), c + QPointF(arm, -arm));
    }
};

// The colour goes into a copy of the label's palette under WindowText, the role QLabel draws its
// text with. It is fixed from then on, so a label made here needs building again to change colour.
QLabel* title(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QFont f = OrvelTypography::editor().caption;
    f.setWeight(QFont::DemiBold);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, OrvelColors::textPrimary());
    l->setPalette(pal);
    return l;
}

// Word wrap makes the height depend on the width the layout gives, so long text such as an import
// error grows downwards instead of widening the panel.
QLabel* note(const QString& text, const QColor& colour, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setFont(OrvelTypography::editor().captionSmall);
    l->setWordWrap(true);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    return l;
}

// A button drawn entirely by its owner.
class PaintedButton : public QAbstractButton {
public:
    using Painter = std::function<void(QPainter&, const QRect&, bool hovered, bool focused)>;
    PaintedButton(QSize size, Painter painter, QWidget* parent) : QAbstractButton(parent), m_painter(std::move(painter))
    {
        setFixedSize(size);
        setCursor(Qt::PointingHandCursor);
        // Focus comes by the Tab key and not by a click, so the focus ring a painter draws appears
        // for keyboard users alone.
        setFocusPolicy(Qt::TabFocus);
        // Makes Qt repaint the button when the pointer enters or leaves, without which the hovered
        // flag given to the painter would be out of date on screen.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        // Called without a check, and an empty std::function throws when called. A button with
        // nothing to draw must therefore pass a painter that does nothing, as the preset swatches
        // do.
        m_painter(p, rect(), underMouse(), hasFocus());
    }

private:
    Painter m_painter;
};

// The pill that opens a menu of options.
class Dropdown : public QToolButton {
public:
    // The title is taken once from the selected index, and value() gives an empty string for an
    // index out of range. Nothing changes it afterwards: the panel shows a new choice by building
    // a new dropdown.
    Dropdown(const QStringList& titles, int selected, std::function<void(int)> choose, QWidget* parent)
        : QToolButton(parent), m_title(titles.value(selected))
    {
        // The menu opens on the press itself. The button has no action of its own, so a choice is
        // reported by the menu's actions alone.
        setPopupMode(QToolButton::InstantPopup);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The title's line with 6 points above and below it.
        setFixedHeight(int(std::ceil(QFontMetricsF(OrvelTypography::editor().callout).height())) + 2 * 6);
        setCursor(Qt::PointingHandCursor);
        auto* menu = new QMenu(this);
        for (int i = 0; i < titles.size(); ++i) {
            QAction* a = menu->addAction(titles[i]);
            a->setCheckable(true);
            a->setChecked(i == selected);
            // Both callables are copied into the connection, which ends with the dropdown. The
            // number handed over is the position in titles, so callers that map 0 and 1 to a kind
            // or mode depend on the order they listed them in.
            connect(a, &QAction::triggered, this, [choose, i] { choose(i); });
        }
        setMenu(menu);
        setAccessibleName(m_title);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        if (!isEnabled())
            p.setOpacity(0.45);
        // Half a point in from the edge, so that a 1-point outline centred on this rectangle falls
        // wholly inside the widget instead of losing its outer half.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.12), 1));
        p.setBrush(OrvelColors::surfacePrimary());
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        p.setFont(OrvelTypography::editor().callout);
        p.setPen(OrvelColors::textPrimary());
        // The text stops 24 points before the right edge and the chevron starts 18 before it,
        // which leaves a gap of 6 between them.
        p.drawText(r.adjusted(8, 0, -24, 0), Qt::AlignVCenter | Qt::AlignLeft, m_title);
        OrvelIcons::paint(p, QStringLiteral("chevron.down"), QRectF(r.right() - 18, r.center().y() - 5, 10, 10),
                          OrvelColors::textSecondary());
        if (hasFocus()) {
            p.setPen(QPen(OrvelColors::tavimoBlue(), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        }
    }

private:
    QString m_title;
};

// The image tab's drop zone.
class DropZone : public QAbstractButton {
    // The measures are used both for the fixed height and for placing the drawing, so the two
    // cannot drift apart. With text lines of 17 and 14 points the height is 16 + 18 + 4 + 17 + 4 +
    // 14 + 16 = 89. The line heights are functions because font metrics need the running
    // application.
    struct Stack {
        static constexpr double padding = 16;
        static constexpr double spacing = 4;
        static constexpr double symbol = 18;
        static double titleLine() { return QFontMetricsF(OrvelTypography::editor().callout).height(); }
        static double formatsLine() { return QFontMetricsF(OrvelTypography::editor().captionSmall).height(); }
        static double height() { return padding + symbol + spacing + titleLine() + spacing + formatsLine() + padding; }
    };

public:
    // Returns whether the drop is taken; the event is accepted only on true. Without a handler the
    // drop stays unaccepted.
    std::function<bool(const QList<QUrl>&)> onDrop;
    // Called when the highlight changes, not on each drag event, since setTargeted() drops
    // repeated values.
    std::function<void(bool)> onTargeted;
    // Being a button, the zone also reports clicks and the Space key through clicked(), which the
    // panel connects to the file dialog.
    explicit DropZone(QWidget* parent) : QAbstractButton(parent)
    {
        setAcceptDrops(true);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(int(std::ceil(Stack::height())));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setToolTip(QStringLiteral("JPG, PNG, TIFF, or BMP up to 10 MB \u2014 copied into the app, so the original can move"));
        setAccessibleName(QStringLiteral("Upload or drag and drop"));
    }
    bool targeted = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        // The inset is half of the 1.5-point pen, which keeps the outline inside the widget.
        const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        p.setPen(Qt::NoPen);
        p.setBrush(targeted ? OrvelColors::withOpacity(OrvelColors::tavimoBlue(), 0.08) : OrvelColors::surfacePrimary());
        p.drawRoundedRect(r, 8, 8);
        QPen dash(targeted ? OrvelColors::tavimoBlue() : OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.25), 1.5);
        // Qt counts dash lengths in pen widths, so 5 and 4 points are divided by the pen's 1.5. A
        // change of the pen's width has to change the divisor with it.
        dash.setDashPattern({5 / 1.5, 4 / 1.5});
        dash.setMiterLimit(10);
        p.setPen(dash);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, 8, 8);
        const QPointF c = r.center();
        // The stack from the top of the zone: 16 points, the symbol, 4, the title's line, 4, the
        // formats' line, 16.
        double y = Stack::padding;
        OrvelIcons::paint(p, QStringLiteral("square.and.arrow.up"), QRectF(c.x() - 9, y, Stack::symbol, Stack::symbol),
                          OrvelColors::textSecondary());
        y += Stack::symbol + Stack::spacing;
        p.setFont(OrvelTypography::editor().callout);
        p.setPen(OrvelColors::textPrimary());
        p.drawText(QRectF(r.left(), y, r.width(), Stack::titleLine()), Qt::AlignHCenter | Qt::AlignVCenter,
                   QStringLiteral("Upload or drag and drop"));
        y += Stack::titleLine() + Stack::spacing;
        p.setFont(OrvelTypography::editor().captionSmall);
        p.setPen(OrvelColors::textSecondary());
        p.drawText(QRectF(r.left(), y, r.width(), Stack::formatsLine()), Qt::AlignHCenter | Qt::AlignVCenter,
                   QStringLiteral("(.JPG, .PNG, .TIFF, .BMP)"));
        // The brush is still off from the dashed outline, so the ring does not paint over the
        // symbol and text.
        if (hasFocus()) {
            p.setPen(QPen(OrvelColors::tavimoBlue(), 1.5));
            p.drawRoundedRect(r, 8, 8);
        }
    }
    void setTargeted(bool on)
    {
        if (targeted == on)
            return;
        targeted = on;
        update();
        if (onTargeted)
            onTargeted(on);
    }
    // Only files are taken: a dragged web address or other link is not a picture to copy in.
    static QList<QUrl> fileUrls(const QMimeData* mime)
    {
        // Keeps the order of the drag, from which acceptDrop() takes the first entry. Missing data
        // or data without addresses gives an empty list.
        QList<QUrl> files;
        if (mime && mime->hasUrls())
            for (const QUrl& url : mime->urls())
                if (url.isLocalFile())
                    files << url;
        return files;
    }
    void dragEnterEvent(QDragEnterEvent* e) override
    {
        // One local file among the dragged items is enough. A drag without any is left unaccepted,
        // so Qt sends this zone no drop for it.
        if (!fileUrls(e->mimeData()).isEmpty()) {
            setTargeted(true);
            e->acceptProposedAction();
        }
    }
    void dragLeaveEvent(QDragLeaveEvent*) override { setTargeted(false); }
    void dropEvent(QDropEvent* e) override
    {
        // Qt sends no leave event after a drop, so the highlight has to be cleared here as well.
        setTargeted(false);
        if (onDrop && onDrop(fileUrls(e->mimeData())))
            e->acceptProposedAction();
    }
};

// A 72 x 48 image cell with a selection ring and, for uploads, a remove button on hover.
class ImageCell : public QAbstractButton {
public:
    // The panel's updaters set the image and the selection directly and must then call update(). A
    // null image means the picture is not there yet and shows the spinner.
    QImage image;
    bool selected = false;
    std::function<void(bool)> onHover;
    explicit ImageCell(QWidget* parent) : QAbstractButton(parent)
    {
        setFixedSize(72, 48);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        m_spin.setInterval(80);
        // Twelve steps of 80 ms make one turn in just under a second, each step being 30 degrees.
        connect(&m_spin, &QTimer::timeout, this, [this] {
            m_phase = (m_phase + 1) % 12;
            update();
        });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 6, 6);
        // The saved state confines the rounded clip to the picture. Restored below, it lets the
        // ring and the focus outline be drawn without their edges being cut.
        p.save();
        p.setClipPath(clip);
        if (image.isNull()) {
            p.fillRect(rect(), OrvelColors::surfaceInactive());
            // A small spinner while the picture is missing; it turns only while it is shown.
            if (!m_spin.isActive())
                m_spin.start();
            p.setPen(QPen(OrvelColors::textSecondary(), 1.6, Qt::SolidLine, Qt::RoundCap));
            // Qt measures arcs in sixteenths of a degree, counter-clockwise. The falling start
            // angle therefore turns the 270-degree arc clockwise, and the 12-point box at 30, 18
            // sits in the middle of the 72 x 48 cell.
            p.drawArc(QRectF(30, 18, 12, 12), -m_phase * 30 * 16, 270 * 16);
        } else {
            // The first paint with a picture ends the animation; no other code has to stop it when
            // a thumbnail arrives.
            m_spin.stop();
            // The larger ratio makes the picture cover the cell, with the excess cut evenly on
            // both sides. For 1600 x 900 the ratios are 0.045 and 0.0533, so it is drawn about
            // 85.3 x 48 and loses some 6.7 points left and right. The null check above rules out a
            // division by zero.
            const double k = std::max(72.0 / image.width(), 48.0 / image.height());
            const QSizeF s(image.width() * k, image.height() * k);
            p.drawImage(QRectF(36 - s.width() / 2, 24 - s.height() / 2, s.width(), s.height()), image);
        }
        p.restore();
        // Insetting by half the pen's width keeps both the 1-point and the 2-point ring inside the
        // cell.
        const double w = selected ? 2 : 1;
        p.setPen(QPen(selected ? OrvelColors::tavimoBlue() : OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.12), w));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2), 6, 6);
        if (hasFocus()) {
            p.setPen(QPen(OrvelColors::tavimoBlue(), 1.5));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
        }
    }
    void enterEvent(QEnterEvent* e) override
    {
        QAbstractButton::enterEvent(e);
        if (onHover)
            onHover(true);
    }
    // Moving onto a child widget sends the parent no leave event, so an upload's remove button
    // stays visible while the pointer is on it.
    void leaveEvent(QEvent* e) override
    {
        QAbstractButton::leaveEvent(e);
        if (onHover)
            onHover(false);
    }
    // A hidden cell gets no paint event that could stop the timer, so it is stopped here. If the
    // picture is still missing when the cell is shown again, painting restarts it.
    void hideEvent(QHideEvent* e) override
    {
        QAbstractButton::hideEvent(e);
        m_spin.stop();
    }

private:
    QTimer m_spin;
    int m_phase = 0;
};

// The tab switch in the program's segmented look (the settings window's pickers): a grey track,
// the chosen segment filled blue with white bold text, the others plain, a hovered one lit.
class SegmentTrack : public QWidget {
public:
    explicit SegmentTrack(QWidget* parent) : QWidget(parent)
    {
        // The picker's layout has margins of 2, which leaves 22 points of height for the segments.
        setFixedHeight(26);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            p.setOpacity(OrvelHighlight::disabledOpacity);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(OrvelColors::cardBorder(), 1));
        p.setBrush(OrvelColors::surfaceInactive());
        p.drawRoundedRect(r, 7, 7);
    }
};

// A checkable button that draws itself without the style. That just one segment is checked comes
// from the QButtonGroup in buildTabPicker(), not from this class.
class TabSegment : public QPushButton {
public:
    TabSegment(const QString& title, QWidget* parent) : QPushButton(title, parent)
    {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setFont(OrvelTypography::caption());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            p.setOpacity(OrvelHighlight::disabledOpacity);
        const QRectF cell = QRectF(rect());
        if (isChecked()) {
            p.setPen(Qt::NoPen);
            p.setBrush(OrvelColors::tavimoBlue());
            p.drawRoundedRect(cell, 5, 5);
        } else if (underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(OrvelColors::cardHover());
            p.drawRoundedRect(cell, 5, 5);
        }
        // The weight changes on a copy of the font. Setting it on the widget would alter the size
        // hint and could shift the segments whenever the tab changes.
        QFont f = font();
        if (isChecked())
            f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(isChecked() ? QColor(Qt::white) : OrvelColors::textPrimary());
        p.drawText(cell, Qt::AlignCenter, text());
        if (hasFocus()) {
            // The keyboard's place: a ring just inside the segment, apart from its fill.
            p.setPen(QPen(isChecked() ? QColor(Qt::white) : OrvelColors::tavimoBlue(), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(cell.adjusted(1.5, 1.5, -1.5, -1.5), 4, 4);
        }
    }
};

// The layout is a QHBoxLayout, on which buildHeader() relies when it casts layout() back to add a
// stretch.
QWidget* rowOf(QWidget* parent, int spacing)
{
    auto* w = new QWidget(parent);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return w;
}

} // namespace

// ---- Shrinking label ------------------------------------------------------------------------------

ShrinkingLabel::ShrinkingLabel(const QString& text, const QFont& font, double minimumScale, QWidget* parent)
    : QWidget(parent), m_text(text), m_minimumScale(std::clamp(minimumScale, 0.01, 1.0))
{
    // The widget's own font is the full-size one, and fitted() reads it back through font(). The
    // clamp on the minimum scale above keeps shrunken sizes over zero and rules out enlarging.
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(text);
}

// The size hint follows the text, so a new text must also reach the layout through
// updateGeometry(). An equal text returns early, which makes repeated refreshes cheap.
void ShrinkingLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

// Finds the font and text to show at the current width: full size if it fits, else the largest
// tried scale that fits, else the smallest scale with the text cut by an ellipsis. Nothing is
// stored, so painting, shownScale() and shownText() agree at the same width.
ShrinkingLabel::Fit ShrinkingLabel::fitted() const
{
    const double available = contentsRect().width();
    const QFont base = font();
    // A font set in pixels reports a point size of -1, in which case the pixel size is scaled
    // instead. That one is a whole number, so it is rounded and held at 1 or more.
    const double size = base.pointSizeF() > 0 ? base.pointSizeF() : base.pixelSize();
    auto at = [&](double scale) {
        QFont f = base;
        if (base.pointSizeF() > 0)
            f.setPointSizeF(size * scale);
        else
            f.setPixelSize(std::max(1, int(std::lround(size * scale))));
        return f;
    };
    auto width = [&](const QFont& f) { return QFontMetricsF(f).horizontalAdvance(m_text); };
    const double natural = width(base);
    // A width of zero, as for an empty text, returns here too and so never becomes the divisor
    // below.
    if (natural <= available || natural <= 0)
        return {base, 1.0, m_text};
    // Glyph advances do not scale exactly with the size (hinting): step down from the proportional
    // guess until the text fits or the smallest size is reached.
    double scale = std::clamp(available / natural, m_minimumScale, 1.0);
    // With a natural width of 100, 80 available and a minimum of 0.7, the first guess is 0.8; if
    // that still measures 81, the loop tries 0.78. With 50 available the guess of 0.5 is raised to
    // 0.7, the loop does not run and the text is cut.
    QFont f = at(scale);
    while (width(f) > available && scale > m_minimumScale) {
        // The max() makes the last step land exactly on the minimum, so the loop ends even when no
        // size fits.
        scale = std::max(m_minimumScale, scale - 0.02);
        f = at(scale);
    }
    if (width(f) <= available)
        return {f, scale, m_text};
    return {f, scale, QFontMetricsF(f).elidedText(m_text, Qt::ElideRight, available)};
}

double ShrinkingLabel::shownScale() const
{
    return fitted().scale;
}

QString ShrinkingLabel::shownText() const
{
    return fitted().text;
}

// Asks for the width of the uncut text at full size, so the label shrinks only when the layout
// cannot give that much.
QSize ShrinkingLabel::sizeHint() const
{
    const QFontMetricsF fm(font());
    return QSize(int(std::ceil(fm.horizontalAdvance(m_text))), int(std::ceil(fm.height())));
}

// A minimum width of zero is what lets a layout squeeze the label below its natural width. The
// height stays that of the full-size font, so a row does not jump as the text shrinks.
QSize ShrinkingLabel::minimumSizeHint() const
{
    return QSize(0, sizeHint().height());
}

void ShrinkingLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const Fit fit = fitted();
    p.setFont(fit.font);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, fit.text);
}

// ---- Colour well ----------------------------------------------------------------------------------

EditorColorWell::EditorColorWell(QString hex, std::function<void(QString)> write, QWidget* parent)
    : QWidget(parent), m_hex(std::move(hex)), m_write(std::move(write))
{
    setFixedSize(22, 22);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Colour"));
    // The colour panel is shared, so each well hears each of its changes and sorts out its own by
    // isActive(). The connection ends with the well.
    connect(OrvelColorPanel::shared(), &OrvelColorPanel::currentColorChanged, this, &EditorColorWell::colorPanelColorDidChange);
}

// Compares the panel's current owner with this well's id, so opening the panel for another well
// makes this one ignore later changes.
bool EditorColorWell::isActive() const
{
    return OrvelColorPanel::shared()->owner() == m_wellID;
}

// Drops alpha and writes each channel as two lower-case hex digits: 0.5 gives 127.5, rounded to
// 128, which is "80". An invalid colour becomes "#000000".
QString EditorColorWell::sRGBColorValue(const QColor& colour)
{
    const QColor c = colour.isValid() ? colour.toRgb() : QColor(Qt::black);
    auto byte = [](float v) { return int(std::lround(std::clamp(double(v), 0.0, 1.0) * 255)); };
    return QString::asprintf("#%02x%02x%02x", byte(c.redF()), byte(c.greenF()), byte(c.blueF()));
}

// Changes what is shown without calling m_write, so the panel can push a colour in here without it
// coming back as an edit.
void EditorColorWell::setHex(const QString& hex)
{
    if (hex == m_hex)
        return;
    m_hex = hex;
    update();
}

void EditorColorWell::openColorPanel()
{
    OrvelColorPanel::shared()->openFor(m_wellID, StageBackgroundSwatchFill::colourOf(m_hex));
}

void EditorColorWell::colorPanelColorDidChange(const QColor& colour)
{
    if (!isActive())
        return;
    // m_hex is set before m_write runs. Writing leads through the panel's refresh back to setHex()
    // with the same upper-case text, which then returns early and ends the circle.
    const QString hex = sRGBColorValue(colour).toUpper();
    m_hex = hex;
    update();
    if (m_write)
        m_write(hex);
}

void EditorColorWell::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(StageBackgroundSwatchFill::colourOf(m_hex));
    p.setPen(QPen(OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.25), 1));
    p.drawEllipse(QRectF(0.5, 0.5, 21, 21));
    if (hasFocus()) {
        p.setPen(QPen(OrvelColors::tavimoBlue(), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(1, 1, 20, 20));
    }
}

// Opens on the press, not on the release, and hands the panel the present colour as its starting
// point.
void EditorColorWell::mousePressEvent(QMouseEvent*)
{
    openColorPanel();
}

// Keys other than Space and Return go to the base class, which leaves them to the parent widgets.
void EditorColorWell::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return)
        openColorPanel();
    else
        QWidget::keyPressEvent(event);
}

// ---- Panel ------------------------------------------------------------------------------------

QString StageBackgroundPanel::presetName(const QString& id)
{
    // Splits at capitals and lowers what follows: "yellowBlue" becomes "Yellow blue". The check
    // for an empty result avoids a leading space when the id starts with a capital.
    QString words;
    for (const QChar c : id) {
        if (c.isUpper() && !words.isEmpty())
            words += QLatin1Char(' ');
        words += words.isEmpty() ? c.toUpper() : c.toLower();
    }
    return words;
}

const std::vector<StageBackgroundPanel::LinearPreset>& StageBackgroundPanel::linearPresets()
{
    // Built on the first call and shared afterwards. The colours stand in upper case because
    // applyLinear() writes them so, and a swatch counts as chosen only when the backgrounds are
    // equal.
    static const std::vector<LinearPreset> presets{
        {QStringLiteral("yellowBlue"), QStringLiteral("#F2F085"), QStringLiteral("#8BB5FF")},
        {QStringLiteral("yellow"), QStringLiteral("#F8F7C1"), QStringLiteral("#BFC44B")},
        {QStringLiteral("blueBlack"), QStringLiteral("#A5B5FF"), QStringLiteral("#1A1F40")},
        {QStringLiteral("blueWhite"), QStringLiteral("#F5F3FF"), QStringLiteral("#8A7BD8")},
        {QStringLiteral("pink"), QStringLiteral("#F8D0E3"), QStringLiteral("#D678A5")},
    };
    return presets;
}

std::vector<std::pair<QString, StageBackground>> StageBackgroundPanel::meshPresets()
{
    // Picks the radial gradients out of the general preset list in their order there; presets of
    // other kinds are left out. The result is a new copy on each call.
    std::vector<std::pair<QString, StageBackground>> out;
    for (const StageBackgroundPreset& p : stageBackgroundPresets())
        if (p.background.as<StageBackground::RadialGradient>())
            out.emplace_back(p.id, p.background);
    return out;
}

StageBackgroundPanel::StageBackgroundPanel(StageBackground background, std::function<void()> onBack, QString mediaOrigin,
                                           QWidget* parent)
    : QWidget(parent), m_background(std::move(background)), m_onBack(std::move(onBack)),
      m_builtInURLs(StageBackgroundImageStore::builtInURLs(mediaOrigin))
{
    // Seeded from the background without writing to it.
    m_lastMeshHex = QStringLiteral("#2949E5");
    // Whatever the background is, its main colour becomes the mesh colour where it has one, so a
    // switch to Mesh continues from it. Only a linear gradient sets the kind to linear, and only
    // an image opens the Image tab; otherwise the members keep their defaults.
    if (const auto* s = m_background.as<StageBackground::Solid>()) {
        m_lastMeshHex = s->hex;
    } else if (const auto* l = m_background.as<StageBackground::LinearGradient>()) {
        m_kind = GradientKind::linear;
        m_lastLinearFrom = l->from;
        m_lastLinearTo = l->to;
        m_lastMeshHex = l->from;
    } else if (const auto* r = m_background.as<StageBackground::RadialGradient>()) {
        m_lastMeshHex = r->from;
    } else if (const auto* p = m_background.as<StageBackground::Pattern>()) {
        m_lastMeshHex = p->hex;
    } else if (const auto* i = m_background.as<StageBackground::Image>()) {
        m_tab = Tab::image;
        m_lastImageFilename = i->filename;
        m_lastImageMode = i->mode;
    }
    setAutoFillBackground(true);
    setFocusPolicy(Qt::ClickFocus);
    // Colours are read when the controls are built: a change of scheme builds them again.
    connect(&OrvelAppearance::shared(), &OrvelAppearance::schemeChanged, this, [this] {
        // rebuild() does not touch the header or the tab picker. The self-painted parts there read
        // their colours while painting, and the heading label inherits this palette, so it has to
        // be set here.
        setPalette(OrvelAppearance::palette(OrvelAppearance::current()));
        rebuild();
    });
    setPalette(OrvelAppearance::palette(OrvelAppearance::current()));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(12, 12, 12, 12);
    m_layout->setSpacing(12);
    // The header takes place 0 and the picker place 1; rebuild() relies on this when it inserts
    // the body at place 2.
    m_layout->addWidget(buildHeader());
    m_layout->addWidget(buildTabPicker());
    // Must come before rebuild(), since buildImageTab() lists the names held in memory and does
    // not read the folder itself.
    if (m_tab == Tab::image)
        reloadUploads();
    rebuild();
}

StageBackgroundPanel::~StageBackgroundPanel() = default;

void StageBackgroundPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
}

// The one way an edit leaves the panel. The own copy and the controls are brought up to date
// first, so a binding or slot that calls back finds the new state. There is no test for equality:
// writing the same background again still notifies.
void StageBackgroundPanel::write(const StageBackground& background)
{
    m_background = background;
    refreshSelections();
    if (binding)
        binding(m_background);
    Q_EMIT backgroundEdited(m_background);
}

// For a change coming from outside: it refreshes the controls but calls neither the binding nor
// the signal, so the owner gets no echo. The tab, the gradient kind and the remembered colours
// stay as they were.
void StageBackgroundPanel::setBackground(const StageBackground& background)
{
    m_background = background;
    refreshSelections();
}

// Updates the widgets in place, without building them again. The updaters run while their list is
// being walked, so an updater must not call rebuild() or register another one.
void StageBackgroundPanel::refreshSelections()
{
    for (const auto& preview : m_previews)
        if (preview)
            preview->setBackground(m_background);
    for (const auto& update : m_selectionUpdaters)
        update();
}

void StageBackgroundPanel::selectTab(Tab tab)
{
    m_tab = tab;
    if (tab == Tab::image) {
        // With no image remembered, opening the Image tab writes nothing and the gradient stays in
        // force until a picture is chosen. Going to Gradient, in contrast, writes the remembered
        // colours at once.
        if (m_lastImageFilename)
            write(StageBackground::image(*m_lastImageFilename, m_lastImageMode));
        reloadUploads();
    } else if (m_kind == GradientKind::mesh) {
        applyMesh(m_lastMeshHex);
    } else {
        applyLinear(m_lastLinearFrom, m_lastLinearTo);
    }
    rebuild();
}

void StageBackgroundPanel::selectGradientKind(GradientKind kind)
{
    // Set before rebuild(), which chooses the controls of the Gradient tab by it.
    m_kind = kind;
    if (kind == GradientKind::mesh)
        applyMesh(m_lastMeshHex);
    else
        applyLinear(m_lastLinearFrom, m_lastLinearTo);
    rebuild();
}

void StageBackgroundPanel::applyLinear(const QString& from, const QString& to)
{
    // The arguments may refer to these very members, as when a chip changes one end and passes the
    // other along. Passing them swapped would lose a colour, because m_lastLinearFrom is
    // overwritten before `to` is read.
    m_lastLinearFrom = from.toUpper();
    m_lastLinearTo = to.toUpper();
    const auto* current = m_background.as<StageBackground::LinearGradient>();
    // Changing a colour keeps the angle of a linear gradient, say 45; coming from any other kind
    // of background starts at 90.
    const double angle = current ? current->angle : 90;
    write(StageBackground::linearGradient(m_lastLinearFrom, m_lastLinearTo, angle,
                                          StageBackgroundEffects{StageBackgroundEffects::animated}));
}

void StageBackgroundPanel::applyMesh(const QString& hex)
{
    // The upper-case text is stored before write(), because the refresh inside it makes the colour
    // chip read this member.
    m_lastMeshHex = hex.toUpper();
    write(StageBackground::radialGradient(m_lastMeshHex, StageBackgroundEffects{StageBackgroundEffects::animated}));
}

void StageBackgroundPanel::importImageFile(const QString& path)
{
    const StageBackgroundImageStore::Result r = StageBackgroundImageStore::importImage(path);
    // On failure the background and the remembered image stay as they were. rebuild() is what
    // makes the message appear under the drop zone.
    if (!r.filename) {
        m_imageImportError = r.failure ? r.failure->text() : QStringLiteral("That image couldn't be read.");
        rebuild();
        return;
    }
    m_imageImportError.reset();
    m_lastImageFilename = *r.filename;
    write(StageBackground::image(*r.filename, m_lastImageMode));
    // Reads the folder again so that the new file has a thumbnail before rebuild() creates its
    // cell.
    reloadUploads();
    rebuild();
}

void StageBackgroundPanel::selectBuiltIn(const QUrl& url)
{
    // The answer may come after the panel has gone: the choice still reaches the editor's
    // background, in the mode the panel had then.
    QPointer<StageBackgroundPanel> self(this);
    StageBackgroundImageStore::downloadBuiltIn(url, [self, url, late = binding, mode = m_lastImageMode](StageBackgroundImageStore::Result r) {
        // With the panel gone, only the copied binding and mode can be used, and a failed download
        // is dropped as there is nowhere to show it. With the panel alive, its present mode
        // counts, which may have changed during the download.
        if (!self) {
            if (r.filename && late)
                late(StageBackground::image(*r.filename, mode));
            return;
        }
        if (!r.filename) {
            self->m_imageImportError = r.failure ? r.failure->text() : QStringLiteral("The background couldn't be downloaded.");
        } else {
            self->m_imageImportError.reset();
            self->m_lastImageFilename = *r.filename;
            self->write(StageBackground::image(*r.filename, self->m_lastImageMode));
        }
        // Needed after both outcomes: to show or clear the message, and after a success to enable
        // the mode dropdown and add the preview.
        self->rebuild();
    });
}

// Rebuilding is more than a refresh here: a first choice enables the mode dropdown and adds the
// preview, and an earlier error message goes away.
void StageBackgroundPanel::selectUpload(const QString& filename)
{
    m_imageImportError.reset();
    m_lastImageFilename = filename;
    write(StageBackground::image(filename, m_lastImageMode));
    rebuild();
}

void StageBackgroundPanel::removeUpload(const QString& filename)
{
    StageBackgroundImageStore::removeImage(filename);
    // reloadUploads() skips names that already have a thumbnail, so an entry left here would show
    // the old picture if a file of the same name came in later.
    m_uploadedThumbnails.remove(filename);
    // Forgetting the name keeps a later switch to the Image tab or a change of mode from writing
    // the removed file again.
    if (m_lastImageFilename == filename)
        m_lastImageFilename.reset();
    // The default background replaces the image only if it is the one in use; removing another
    // upload leaves the background alone and writes nothing.
    if (const auto* i = m_background.as<StageBackground::Image>(); i && i->filename == filename)
        write(StageBackground::defaultBackground());
    reloadUploads();
    rebuild();
}

// Writes the remembered image with the new mode, if there is one. The rebuild follows because a
// dropdown's title is fixed when it is made.
void StageBackgroundPanel::setImageMode(StageImageMode mode)
{
    m_lastImageMode = mode;
    if (m_lastImageFilename)
        write(StageBackground::image(*m_lastImageFilename, mode));
    rebuild();
}

void StageBackgroundPanel::reloadUploads()
{
    m_uploadedFilenames = StageBackgroundImageStore::uploadedFilenames();
    for (const QString& name : m_uploadedFilenames) {
        // Pictures decoded earlier are kept by name, so going back to the tab decodes just the new
        // ones.
        if (m_uploadedThumbnails.contains(name))
            continue;
        // thumbnail() refuses names that are not one plain file of the image folder.
        const QImage image = StageBackgroundImageStore::thumbnail(name);
        // A picture that did not load is not stored, so its cell keeps the placeholder and the
        // next reload asks the store again.
        if (!image.isNull())
            m_uploadedThumbnails.insert(name, image);
    }
}

bool StageBackgroundPanel::acceptDrop(const QList<QUrl>& urls)
{
    // The answer means that the drop was taken, not that the import worked; a failure appears
    // later as the message in the tab. Of several files just the first is imported.
    if (urls.isEmpty())
        return false;
    const QUrl first = urls.first();
    if (first.isLocalFile()) {
        QPointer<StageBackgroundPanel> self(this);
        // Queued so that the drop event finishes first: the import rebuilds the tab and discards
        // the very drop zone whose handler is still running.
        QMetaObject::invokeMethod(
            this, [self, path = first.toLocalFile()] {
                if (self)
                    self->importImageFile(path);
            },
            Qt::QueuedConnection);
    }
    return true;
}

void StageBackgroundPanel::chooseImageFile()
{
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                      QStringLiteral("Images (*.jpg *.jpeg *.png *.tif *.tiff *.bmp)"));
    // A cancelled dialog gives an empty path and leaves everything unchanged, including an earlier
    // error message.
    if (!path.isEmpty())
        importImageFile(path);
}

void StageBackgroundPanel::loadBuiltInThumbnails()
{
    // Each build of the Image tab calls this, so a loading under way must not be started twice. It
    // goes on across such rebuilds and fills whichever cells are registered when a picture
    // arrives.
    if (m_loadingBuiltIns)
        return;
    m_loadingBuiltIns = true;
    QPointer<StageBackgroundPanel> self(this);
    auto urls = std::make_shared<std::vector<QUrl>>(m_builtInURLs);
    // The function holds a shared pointer to itself so that it survives between downloads. That
    // cycle never frees itself, so each way out has to clear it.
    auto next = std::make_shared<std::function<void(size_t)>>();
    // If loading starts at run 3 and the tab is left, rebuild() raises the counter to 4. The old
    // chain still holds 3 and stops at its next check, while a new showing starts with 4.
    const quint64 run = m_builtInLoadRun;
    *next = [self, urls, next, run](size_t i) {
        // The row went away: this loading ends with it (a later showing starts a new one).
        if (!self || self->m_builtInLoadRun != run) {
            *next = nullptr;
            // Returning at once matters: clearing the function destroys this lambda with its
            // captures. m_loadingBuiltIns is left alone, since by now it may belong to a newer
            // loading.
            return;
        }
        // Passes over pictures fetched earlier, so a later showing asks only for those still
        // missing.
        while (i < urls->size() && self->m_tavimoThumbnails.contains((*urls)[i].toString()))
            ++i;
        if (i >= urls->size()) {
            self->m_loadingBuiltIns = false;
            *next = nullptr;  // breaks the cycle of the shared function
            return;
        }
        const QUrl url = (*urls)[i];
        // The next download starts from this one's answer, so the chain has a single request under
        // way at a time.
        StageBackgroundImageStore::downloadBuiltIn(url, [self, url, i, next, run](StageBackgroundImageStore::Result r) {
            // Cancelled while it ran: its answer counts as a failure and nothing is kept or shown.
            if (!self || self->m_builtInLoadRun != run) {
                *next = nullptr;
                return;
            }
            const QImage image = r.filename ? StageBackgroundImageStore::thumbnail(*r.filename) : QImage();
            // A failed download is silent: the cell keeps its placeholder until a later showing
            // of the row fetches it.
            if (!image.isNull())
                self->m_tavimoThumbnails.insert(url.toString(), image);
            // Puts the picture into its cell through the registered updaters, without a rebuild
            // that would reset the row.
            self->refreshSelections();
            // A failed picture also moves on to the next address, so one missing image does not
            // hold up the rest.
            if (*next)
                (*next)(i + 1);
        });
    };
    (*next)(0);
}

QWidget* StageBackgroundPanel::buildHeader()
{
    QWidget* header = rowOf(this, 8);
    // The painter takes its colours at each paint, which suits a header that is built once and
    // kept. The 12-point arrow at 7, 7 is centred in the 26-point disc.
    auto* back = new PaintedButton(QSize(26, 26), [](QPainter& p, const QRect& r, bool, bool focused) {
        p.setPen(Qt::NoPen);
        p.setBrush(OrvelColors::surfaceInactive());
        p.drawEllipse(QRectF(r));
        OrvelIcons::paint(p, QStringLiteral("chevron.left"), QRectF(7, 7, 12, 12), OrvelColors::textPrimary());
        if (focused) {
            p.setPen(QPen(OrvelColors::tavimoBlue(), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(r).adjusted(1, 1, -1, -1));
        }
    }, header);
    back->setToolTip(QStringLiteral("Back to editing"));
    back->setAccessibleName(QStringLiteral("Back"));
    connect(back, &QAbstractButton::clicked, this, [this] {
        if (m_onBack)
            m_onBack();
    });
    auto* label = new QLabel(QStringLiteral("Background"), header);
    label->setFont(OrvelTypography::editor().headline);
    header->layout()->addWidget(back);
    header->layout()->addWidget(label);
    static_cast<QHBoxLayout*>(header->layout())->addStretch(1);
    return header;
}

QWidget* StageBackgroundPanel::buildTabPicker()
{
    auto* picker = new SegmentTrack(this);
    auto* row = new QHBoxLayout(picker);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(0);
    auto* group = new QButtonGroup(picker);
    m_tabGroup = group;
    // The positions serve as button ids and are cast to and from Tab, so the order of the titles
    // must match the values of that enum.
    const QStringList titles{QStringLiteral("Gradient"), QStringLiteral("Image")};
    for (int i = 0; i < titles.size(); ++i) {
        auto* b = new TabSegment(titles[i], picker);
        b->setChecked(int(m_tab) == i);
        group->addButton(b, i);
        row->addWidget(b);
    }
    // idClicked comes from a user's click and not from setChecked(), so rebuild() can mark the
    // current tab without ending up in selectTab() again. A click on the tab already open does
    // nothing.
    connect(group, &QButtonGroup::idClicked, this, [this](int id) {
        if (Tab(id) != m_tab)
            selectTab(Tab(id));
    });
    return picker;
}

QWidget* StageBackgroundPanel::colorChip(std::function<QString()> readHex, std::function<void(QString)> writeHex)
{
    // Starts as a child of the panel and moves under the tab when it is added to a layout there,
    // so it is deleted with the body.
    auto* chip = new QWidget(this);
    chip->setObjectName(QStringLiteral("colorChip"));
    auto* l = new QHBoxLayout(chip);
    l->setContentsMargins(6, 4, 6, 4);
    l->setSpacing(4);
    const QString hex = readHex();
    QFont mono = OrvelTypography::editor().captionSmall;
    mono.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    mono.setStyleHint(QFont::Monospace);
    // A narrow sidebar first shrinks the hex text, down to 70 %, before it is cut.
    auto* text = new ShrinkingLabel(hex.toUpper(), mono, 0.7, chip);
    QPalette pal = text->palette();
    pal.setColor(QPalette::WindowText, OrvelColors::textSecondary());
    text->setPalette(pal);
    // A picked colour shows in the text at once and is then applied through writeHex. Both
    // controls are children of the chip, so the plain pointer to the text is used only while the
    // chip exists.
    auto* well = new EditorColorWell(hex, [text, writeHex](QString h) {
        text->setText(h.toUpper());
        writeHex(h);
    }, chip);
    // The chip shows the colour it is bound to, also when a preset or a kind switch sets it.
    m_selectionUpdaters.push_back([readHex, well = QPointer<EditorColorWell>(well), text = QPointer<ShrinkingLabel>(text)] {
        // The pointers turn null when the widgets are deleted, so an updater that outlives its
        // chip does nothing.
        if (!well || !text)
            return;
        const QString current = readHex();
        well->setHex(current);
        text->setText(current.toUpper());
    });
    l->addWidget(well);
    l->addWidget(text);
    l->addStretch(1);
    // The name selector keeps the border off the controls inside the chip. The border's colour is
    // written with its alpha, as plain name() would drop the 12 % opacity.
    chip->setStyleSheet(QStringLiteral("#colorChip { background: %1; border: 1px solid %2; border-radius: 15px; }")
                            .arg(OrvelColors::surfacePrimary().name(),
                                 OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.12).name(QColor::HexArgb)));
    chip->setAttribute(Qt::WA_StyledBackground, true);
    // Twice the style's corner radius of 15, which gives the chip fully round ends; the two
    // numbers belong together.
    chip->setFixedHeight(30);
    return chip;
}

QWidget* StageBackgroundPanel::buildPreview()
{
    auto* frame = new QWidget(this);
    auto* l = new QVBoxLayout(frame);
    l->setContentsMargins(0, 4, 0, 0);
    auto* fill = new StageBackgroundSwatchFill(m_background, true, frame);
    fill->setFixedHeight(96);
    fill->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Rounded corners: the preview is clipped by a mask and outlined by a thin border above it.
    fill->setObjectName(QStringLiteral("backgroundPreview"));
    l->addWidget(fill);
    // Registered so that refreshSelections() can give the preview each new background in place.
    m_previews.push_back(fill);
    auto* border = new QWidget(fill);
    // The border covers the whole preview and would otherwise take the mouse events meant for it.
    border->setAttribute(Qt::WA_TransparentForMouseEvents);
    border->setStyleSheet(QStringLiteral("border: 1px solid %1; border-radius: 8px; background: transparent;")
                              .arg(OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.10).name(QColor::HexArgb)));
    // A mask cuts whole pixels and leaves stepped corners, which the outline drawn with the same
    // radius of 8 softens.
    auto resize = [fill, border] {
        border->setGeometry(fill->rect());
        QPainterPath path;
        path.addRoundedRect(QRectF(fill->rect()), 8, 8);
        fill->setMask(QRegion(path.toFillPolygon().toPolygon()));
    };
    class ResizeWatcher : public QObject {
    public:
        std::function<void()> f;
        using QObject::QObject;
        bool eventFilter(QObject*, QEvent* e) override
        {
            // The width is known only once the layout has run and changes with the panel, so mask
            // and border are computed again on each resize. The preview already has its new size
            // when this event arrives, and returning false lets it handle the event too.
            if (e->type() == QEvent::Resize)
                f();
            return false;
        }
    };
    // A child of the preview, so it is deleted with it and the bare pointers in its function do
    // not outlast their widgets.
    auto* watcher = new ResizeWatcher(fill);
    watcher->f = resize;
    fill->installEventFilter(watcher);
    return frame;
}

QWidget* StageBackgroundPanel::buildGradientTab()
{
    auto* tab = new QWidget(this);
    auto* l = new QVBoxLayout(tab);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    l->addWidget(title(QStringLiteral("Gradient type"), tab));
    l->addWidget(new Dropdown({QStringLiteral("Linear"), QStringLiteral("Mesh")}, m_kind == GradientKind::linear ? 0 : 1,
                              [this](int i) {
                                  // The reverse of the index passed above, so both places must
                                  // keep 0 for Linear and 1 for Mesh.
                                  const GradientKind k = i == 0 ? GradientKind::linear : GradientKind::mesh;
                                  if (k != m_kind)
                                      selectGradientKind(k);
                              },
                              tab));
    if (m_kind == GradientKind::mesh) {
        auto* noteBox = new QWidget(tab);
        auto* nl = new QVBoxLayout(noteBox);
        nl->setContentsMargins(0, 0, 0, 0);
        nl->setSpacing(2);
        nl->addWidget(title(QStringLiteral("Primary color"), noteBox));
        nl->addWidget(note(QStringLiteral("We automatically create a dynamic gradient background based on your primary color."),
                           OrvelColors::textSecondary(), noteBox));
        l->addWidget(noteBox);
        l->addWidget(colorChip([this] { return m_lastMeshHex; }, [this](QString h) { applyMesh(h); }));
    } else {
        l->addWidget(title(QStringLiteral("Linear gradient"), tab));
        QWidget* pair = rowOf(tab, 8);
        // Each chip changes one end and passes the remembered other end along, so the pair is
        // written as a whole.
        pair->layout()->addWidget(colorChip([this] { return m_lastLinearFrom; }, [this](QString h) { applyLinear(h, m_lastLinearTo); }));
        pair->layout()->addWidget(colorChip([this] { return m_lastLinearTo; }, [this](QString h) { applyLinear(m_lastLinearFrom, h); }));
        l->addWidget(pair);
    }
    l->addWidget(buildPreview());
    l->addWidget(title(QStringLiteral("Presets"), tab));
    auto* row = new ArrowScrollRow(tab);
    // A preset is the chosen one only when the background is exactly its own: a mesh preset
    // applied writes its colour upper-cased and animated, and so no longer is.
    auto chosen = [this](const StageBackground& shown) { return m_background == shown; };
    auto addSwatch = [this, row, chosen](const QString& id, const StageBackground& shown, std::function<void()> apply) {
        // The button draws nothing itself; it provides the click, the focus and the spoken name,
        // while the swatch inside it shows the preset.
        auto* button = new PaintedButton(QSize(34, 34), [](QPainter&, const QRect&, bool, bool) {}, row);
        button->setAccessibleName(presetName(id));
        auto* swatch = new StageBackgroundCircleSwatch(shown, 34, chosen(shown), button);
        connect(button, &QAbstractButton::clicked, this, apply);
        // Tests the background anew on each refresh, so the ring goes away as soon as a colour is
        // edited by hand.
        m_selectionUpdaters.push_back([swatch = QPointer<StageBackgroundCircleSwatch>(swatch), shown, chosen] {
            if (swatch)
                swatch->setSelected(chosen(shown));
        });
        row->addCell(button);
    };
    if (m_kind == GradientKind::mesh) {
        for (const auto& [id, bg] : meshPresets()) {
            const auto* radial = bg.as<StageBackground::RadialGradient>();
            addSwatch(id, bg, [this, from = radial ? radial->from : QString()] {
                if (!from.isEmpty())
                    applyMesh(from);
            });
        }
    } else {
        for (const LinearPreset& p : linearPresets()) {
            // Uses 90 degrees, the angle applyLinear() gives when the background was not a linear
            // gradient before.
            const StageBackground bg =
                StageBackground::linearGradient(p.from, p.to, 90, StageBackgroundEffects{StageBackgroundEffects::animated});
            addSwatch(p.id, bg, [this, p] { applyLinear(p.from, p.to); });
        }
    }
    l->addWidget(row);
    return tab;
}

QWidget* StageBackgroundPanel::buildImageTab()
{
    auto* tab = new QWidget(this);
    auto* l = new QVBoxLayout(tab);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    auto* zone = new DropZone(tab);
    zone->setObjectName(QStringLiteral("dropZone"));
    zone->onDrop = [this](const QList<QUrl>& urls) { return acceptDrop(urls); };
    // Mirrors the zone's highlight for the panel. The zone may be discarded without a leave event,
    // which is why rebuild() resets the flag itself.
    zone->onTargeted = [this](bool on) { m_isDropTargeted = on; };
    connect(zone, &QAbstractButton::clicked, this, &StageBackgroundPanel::chooseImageFile);
    l->addWidget(zone);
    if (m_imageImportError)
        l->addWidget(note(*m_imageImportError, OrvelColors::error(), tab));
    l->addWidget(title(QStringLiteral("Image mode"), tab));
    auto* mode = new Dropdown({QStringLiteral("Fill"), QStringLiteral("Tile")}, m_lastImageMode == StageImageMode::fill ? 0 : 1,
                              [this](int i) { setImageMode(i == 0 ? StageImageMode::fill : StageImageMode::tile); }, tab);
    // The mode belongs to an image, so the choice is off until one is remembered.
    mode->setEnabled(m_lastImageFilename.has_value());
    l->addWidget(mode);
    l->addWidget(title(QStringLiteral("Tavimo backgrounds"), tab));
    auto* builtIns = new ArrowScrollRow(tab);
    int number = 0;
    for (const QUrl& url : m_builtInURLs) {
        auto* cell = new ImageCell(builtIns);
        // The files are named by hashes; a person hears their place in the row.
        cell->setAccessibleName(QStringLiteral("Tavimo background %1 of %2").arg(++number).arg(m_builtInURLs.size()));
        // The name the store caches the download under: the current background's, when chosen.
        const QString name = StageBackgroundImageStore::cacheName(url);
        auto update = [this, cell = QPointer<ImageCell>(cell), url, name] {
            if (!cell)
                return;
            // value() gives a null image for an address not loaded yet, and the cell then draws
            // its spinner.
            cell->image = m_tavimoThumbnails.value(url.toString());
            const auto* i = m_background.as<StageBackground::Image>();
            // Compares file names, so a built-in is marked as chosen even when its picture has not
            // loaded.
            cell->selected = i && i->filename == name;
            cell->update();
        };
        // Run once now to fill the new cell, then registered for later refreshes, so there is one
        // piece of code for both.
        update();
        m_selectionUpdaters.push_back(update);
        connect(cell, &QAbstractButton::clicked, this, [this, url] { selectBuiltIn(url); });
        builtIns->addCell(cell);
    }
    l->addWidget(builtIns);
    if (!m_uploadedFilenames.isEmpty()) {
        l->addWidget(title(QStringLiteral("Uploaded backgrounds"), tab));
        auto* uploads = new ArrowScrollRow(tab);
        for (const QString& name : m_uploadedFilenames) {
            auto* cell = new ImageCell(uploads);
            cell->setAccessibleName(name);
            auto* remove = new RemoveUploadButton(cell);
            remove->setToolTip(QStringLiteral("Remove this upload"));
            remove->setAccessibleName(QStringLiteral("Remove this upload"));
            // Over the cell's top-trailing corner.
            remove->move(72 - remove->width(), 0);
            // A rebuild can put a new cell under a resting pointer, so visibility starts from the
            // remembered name and does not wait for an enter event.
            remove->setVisible(m_hoveredUploadedFilename == name);
            connect(remove, &QAbstractButton::clicked, this, [this, name] {
                // Queued because the removal rebuilds the tab and discards this very button, whose
                // click is still being handled.
                QMetaObject::invokeMethod(this, [this, name] { removeUpload(name); }, Qt::QueuedConnection);
            });
            // Leaving clears the name only if it is still this cell's. If the pointer goes from A
            // to B and B reports first, A's leave then does not hide B's button.
            cell->onHover = [this, name, remove = QPointer<QAbstractButton>(remove)](bool inside) {
                if (inside)
                    m_hoveredUploadedFilename = name;
                else if (m_hoveredUploadedFilename == name)
                    m_hoveredUploadedFilename.reset();
                if (remove)
                    remove->setVisible(m_hoveredUploadedFilename == name);
            };
            auto update = [this, cell = QPointer<ImageCell>(cell), name] {
                if (!cell)
                    return;
                cell->image = m_uploadedThumbnails.value(name);
                const auto* i = m_background.as<StageBackground::Image>();
                cell->selected = i && i->filename == name;
                cell->update();
            };
            update();
            m_selectionUpdaters.push_back(update);
            connect(cell, &QAbstractButton::clicked, this, [this, name] { selectUpload(name); });
            uploads->addCell(cell);
        }
        l->addWidget(uploads);
    }
    if (m_lastImageFilename)
        l->addWidget(buildPreview());
    // Comes last so that the updaters of the whole row are registered: an answer that arrives at
    // once finds its cell.
    loadBuiltInThumbnails();
    return tab;
}

void StageBackgroundPanel::rebuild()
{
    // Brings the picker in line with m_tab; the group unchecks the other segment. No click is
    // reported, so this does not change the tab again.
    if (m_tabGroup && m_tabGroup->button(int(m_tab)))
        m_tabGroup->button(int(m_tab))->setChecked(true);
    // Must be emptied before the builders run, because they append to both lists and the old
    // entries belong to widgets about to go.
    m_previews.clear();
    m_selectionUpdaters.clear();
    m_isDropTargeted = false;  // the zone is built anew
    if (m_tab != Tab::image && m_loadingBuiltIns) {
        // The built-in row is gone with the image tab: its loading is cancelled.
        ++m_builtInLoadRun;
        m_loadingBuiltIns = false;
    }
    if (m_body) {
        // A rebuild often runs inside a signal of a control in the old body, so deleting it
        // directly would destroy the sender in the middle of its call. It is hidden now and
        // deleted when control returns to the event loop.
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = m_tab == Tab::image ? buildImageTab() : buildGradientTab();
    // The old body may still be in the layout and moves to place 3; being hidden, it takes no room
    // there.
    m_layout->insertWidget(2, m_body);
    // The first time there are three items, header, picker and body, so the stretch that holds
    // them at the top is added. Later the stretch is counted as well, which makes four or more,
    // and no second one is added.
    if (m_layout->count() < 4)
        m_layout->addStretch(1);
}

} // namespace orvel
