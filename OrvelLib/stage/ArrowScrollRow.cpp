/*
 * Builds a sideways row of cells in a scroll area with hidden bars, moved by two round arrow
 * buttons. An arrow's target offset comes from an invisible anchor at that end of the row, is
 * clamped to the scroll bar's range and goes to an eased value. A 16 ms timer copies that value
 * into the scroll bar until it settles. The layout order is leading anchor, cells, trailing
 * anchor, stretch, and addCell depends on it.
 */
#include "stage/ArrowScrollRow.h"

#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// Paints the disc, the symbol and the focus ring itself; the base class's painting isn't called,
// so no style frame appears.
class CircleArrow : public QToolButton {
public:
    CircleArrow(QString symbol, QWidget* parent) : QToolButton(parent), m_symbol(std::move(symbol))
    {
        setFixedSize(22, 22);
        setCursor(Qt::PointingHandCursor);
        // Focus comes by the Tab key and not by a click, so clicking an arrow doesn't leave the
        // ring on it.
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(OrvelColors::surfaceInactive());
        p.drawEllipse(QRectF(0, 0, 22, 22));
        // The 10-point symbol sits centred in the 22-point disc: 6 + 10 + 6.
        OrvelIcons::paint(p, m_symbol, QRectF(6, 6, 10, 10), OrvelColors::textSecondary());
        if (hasFocus()) {
            p.setPen(QPen(OrvelColors::tavimoBlue(), 1.5));
            p.setBrush(Qt::NoBrush);
            // Inset by 1 so the pen stays inside the widget: half of 1.5 reaches out to 0.25.
            p.drawEllipse(QRectF(1, 1, 20, 20));
        }
    }

private:
    QString m_symbol;
};

} // namespace

QToolButton* ArrowScrollRow::arrowButton(const QString& symbol, const QString& label, QWidget* parent)
{
    auto* b = new CircleArrow(symbol, parent);
    // The button has no text, so assistive tools need this name.
    b->setAccessibleName(label);
    return b;
}

ArrowScrollRow::ArrowScrollRow(QWidget* parent) : QWidget(parent), m_scrollValue(OrvelAnimations::standard())
{
    m_scrollFrames.setInterval(16);
    connect(&m_scrollFrames, &QTimer::timeout, this, &ArrowScrollRow::followScroll);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_back = arrowButton(QStringLiteral("chevron.left"), QStringLiteral("Scroll backward"), this);
    m_forward = arrowButton(QStringLiteral("chevron.right"), QStringLiteral("Scroll forward"), this);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_scroll->setMinimumHeight(0);
    m_row = new QWidget(m_scroll);
    m_row->setAutoFillBackground(false);
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setContentsMargins(0, 2, 0, 2);
    m_rowLayout->setSpacing(8);
    // Clear 1-point ends of the row: the cells sit one spacing in from them, and the arrows
    // scroll to them.
    m_leading = new QWidget(m_row);
    m_leading->setObjectName(QStringLiteral("carousel-leading"));
    m_trailing = new QWidget(m_row);
    m_trailing->setObjectName(QStringLiteral("carousel-trailing"));
    for (QWidget* anchor : {m_leading, m_trailing}) {
        anchor->setFixedSize(1, 1);
        anchor->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_rowLayout->addWidget(anchor, 0, Qt::AlignVCenter);
    }
    // Takes the spare width, so a few cells stay together at the leading end.
    m_rowLayout->addStretch(1);
    m_scroll->setWidget(m_row);
    m_scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_back, 0, Qt::AlignVCenter);
    layout->addWidget(m_scroll, 1);
    layout->addWidget(m_forward, 0, Qt::AlignVCenter);
    connect(m_back, &QToolButton::clicked, this, &ArrowScrollRow::scrollToStart);
    connect(m_forward, &QToolButton::clicked, this, &ArrowScrollRow::scrollToEnd);
}

void ArrowScrollRow::addCell(QWidget* cell)
{
    cell->setParent(m_row);
    // Before the trailing anchor and the stretch after it.
    m_rowLayout->insertWidget(m_rowLayout->count() - 2, cell, 0, Qt::AlignVCenter);
    const int cellHeight = std::max(cell->minimumHeight(), cell->sizeHint().height());
    // The height only grows: a fixed height is also the new minimum, which the next cell is
    // compared with. The 4 is the row's top and bottom margins, so a 60-point cell gives 64.
    // Clearing the row doesn't lower it.
    m_scroll->setFixedHeight(std::max(m_scroll->minimumHeight(), cellHeight + 4));
}

void ArrowScrollRow::clear()
{
    // cells returns a separate list, so the loop isn't disturbed as each deleted widget leaves the
    // layout. Pointers to cells held elsewhere are dead after this.
    for (QWidget* w : cells())
        delete w;
}

QList<QWidget*> ArrowScrollRow::cells() const
{
    QList<QWidget*> out;
    // The stretch is a layout item without a widget and gives null here.
    for (int i = 0; i < m_rowLayout->count(); ++i)
        if (QWidget* w = m_rowLayout->itemAt(i)->widget(); w && w != m_leading && w != m_trailing)
            out << w;
    return out;
}

void ArrowScrollRow::scrollToStart()
{
    // The leading anchor at the view's leading edge.
    QScrollBar* bar = m_scroll->horizontalScrollBar();
    scrollTo(std::clamp(m_leading->x(), bar->minimum(), bar->maximum()));
}

void ArrowScrollRow::scrollToEnd()
{
    // The trailing anchor at the view's trailing edge.
    QScrollBar* bar = m_scroll->horizontalScrollBar();
    // QRect's right() is the last pixel inside, hence the 1. With the anchor at x 899 and a view
    // 300 wide, 900 - 300 scrolls to 600.
    const int end = m_trailing->geometry().right() + 1 - m_scroll->viewport()->width();
    scrollTo(std::clamp(end, bar->minimum(), bar->maximum()));
}

bool ArrowScrollRow::isScrolling() const
{
    return m_scrollFrames.isActive();
}

void ArrowScrollRow::scrollTo(int value)
{
    QScrollBar* bar = m_scroll->horizontalScrollBar();
    // A scroll still on its way starts the next one from where it has got to.
    m_scrollValue.reset(bar->value());
    m_scrollValue.setTarget(value);
    // Applies the first value at once; when the eased value doesn't move, this is the whole jump
    // and the timer isn't started.
    followScroll();
    if (m_scrollValue.isMoving())
        m_scrollFrames.start();
}

void ArrowScrollRow::followScroll()
{
    m_scroll->horizontalScrollBar()->setValue(int(std::lround(m_scrollValue.value())));
    // isScrolling reports this timer, so stopping it also marks the scroll as over.
    if (!m_scrollValue.isMoving())
        m_scrollFrames.stop();
}

} // namespace orvel
