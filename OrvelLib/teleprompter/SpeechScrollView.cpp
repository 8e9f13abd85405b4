/*
 * Wraps a script into rows of words and slides them so that the part being read stays at
 * mid-height. Setters store the owner's state and turn it into target offsets; two animations then
 * carry the drawn offsets there, and painting and hit tests use only the sum of the drawn pair.
 * Layout reruns when words, font or width change, and its row centres feed the scroll targets, the
 * wheel bounds and the words-per-row report. New progress in the current mode sends the manual
 * push back to zero. Automatic scrolling works with the height recorded on show and resize, which
 * is 0 until the first show.
 */
#include "teleprompter/SpeechScrollView.h"

#include "design/OrvelColors.h"
#include "design/OrvelTokens.h"
#include "teleprompter/SpokenWordAlignment.h"

#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>

namespace orvel {

namespace {
constexpr double rowSpacing = 8;

// The spring that brings an offset pulled past the ends back inside: response 0.3 s, damping
// fraction 0.7. It runs until its swing has died to a thousandth of the way.
constexpr double springBackResponse = 0.3;
constexpr double springBackDamping = 0.7;
double springBackSeconds()
{
    // The swing shrinks as exp(-damping * omega * t) with omega = 2π / response, so it reaches
    // 1/1000 at ln(1000) / (0.7 * 20.94), about 0.47 s.
    return std::log(1000.0) / (springBackDamping * 2 * std::numbers::pi / springBackResponse);
}
qreal springBackCurve(qreal progress)
{
    // The spring is still up to a thousandth off at the end of its time, so the last step returns
    // exactly 1 and the offset lands on its target.
    if (progress >= 1)
        return 1;
    return OrvelAnimations::springPosition(springBackResponse, springBackDamping, progress * springBackSeconds());
}
} // namespace

SpeechScrollView::SpeechScrollView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // The animations write only the drawn offsets; m_scrollOffset and m_manualOffset hold the
    // targets and change at once.
    m_scrollAnimation = new QVariantAnimation(this);
    connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_drawnScroll = v.toDouble();
        update();
    });
    m_manualAnimation = new QVariantAnimation(this);
    m_manualAnimation->setObjectName(QStringLiteral("manualOffsetMotion"));
    connect(m_manualAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_drawnManual = v.toDouble();
        update();
    });
}

void SpeechScrollView::setWords(const QStringList& words)
{
    if (words == m_words)
        return;
    m_words = words;
    m_items = WordFlowModel::makeWordItems(words);
    // No width equals -1, so relayout() can't take its early return even though the view's width
    // is unchanged.
    m_layoutWidth = -1;
    relayout();
}

void SpeechScrollView::setFont(const QFont& font)
{
    if (font == m_font)
        return;
    m_font = font;
    m_layoutWidth = -1;
    relayout();
}

void SpeechScrollView::setHighlightedCharCount(int64_t count)
{
    if (count == m_highlighted)
        return;
    m_highlighted = count;
    // In smooth mode the count changes only the shading; the position there follows
    // setSmoothWordProgress().
    if (!m_smooth) {
        setManualOffset(0, 150);
        updateScrollOffset(m_containerHeight);
    }
    update();
}

void SpeechScrollView::setSmoothScroll(bool smooth)
{
    if (smooth == m_smooth)
        return;
    m_smooth = smooth;
    // Only repaints: the text keeps its place until the next count, progress or layout moves it
    // under the new mode.
    update();
}

void SpeechScrollView::setSmoothWordProgress(double progress)
{
    if (progress == m_progress)
        return;
    m_progress = progress;
    if (m_smooth) {
        setManualOffset(0, 150);
        updateScrollOffset(m_containerHeight);
    }
}

void SpeechScrollView::setListening(bool listening)
{
    if (listening == m_listening)
        return;
    m_listening = listening;
    // In word mode the wheel is ignored while listening, so a push made beforehand is undone here;
    // the user could not scroll it back.
    if (listening && !m_smooth) {
        setManualOffset(0, 150);
        updateScrollOffset(m_containerHeight);
    }
}

int SpeechScrollView::scrollWordIndex(const QStringList& words, int64_t highlightedCharCount)
{
    int64_t sum = 0;
    for (int i = 0; i < words.size(); ++i) {
        const int64_t length = alignment::characterCount(words[i]);
        // The space after a word counts as one character and belongs to the next word. For "ab
        // cde", counts 0 to 2 give word 0 and 3 to 6 give word 1.
        if (sum + length >= highlightedCharCount)
            return i;
        sum += length + 1;
    }
    // A count past the end stays on the last word; an empty list gives 0, which callers must not
    // use as an index unchecked.
    return words.isEmpty() ? 0 : int(words.size()) - 1;
}

std::optional<double> SpeechScrollView::wordsPerRow(const std::map<int, double>& centres, int wordCount)
{
    // Words of one row share a centre, so distinct centres count the rows; rounding to half points
    // absorbs floating-point noise. Four words at 10, 10, 38 and 66 make 3 rows, hence 4 / 2 = 2
    // words per row.
    std::set<long long> rows;
    for (const auto& [index, y] : centres)
        rows.insert(std::llround(y * 2));
    // The timed scroll runs from the first row's centre to the last's over all the words, so a
    // step of words / (rows - 1) moves one row.
    if (wordCount <= 0 || rows.size() < 2)
        return std::nullopt;
    return double(wordCount) / double(rows.size() - 1);
}

double SpeechScrollView::readingLineY(double height, const QFont& font)
{
    // QFont reports a pixel size of -1 when its size was set in points, so the point size stands
    // in. A 20-pixel font in a view 200 high puts the line at 100 + 19 = 119.
    const double size = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
    return height * 0.5 + size * 0.95;
}

std::pair<double, double> SpeechScrollView::manualBounds(double maxY, double height)
{
    const double half = height * 0.5;
    // With the last centre at 300 and a height of 200 the range is -200 to 100. Text whose last
    // centre lies above the middle can't be pushed up at all: the lower bound stays at zero, which
    // also keeps lower <= upper for the clamp in handleWheelScrollEnd().
    return {maxY - half >= 0 ? -(maxY - half) : -0.0, half};
}

double SpeechScrollView::rubberBand(double manualOffset, double delta, double maxY, double height)
{
    const auto [lower, upper] = manualBounds(maxY, height);
    // With an upper bound of 100, an offset of 90 and a delta of 30 reach 120, and the 20 beyond
    // the bound shrink to 4, giving 104.
    double f = delta + manualOffset;
    if (f > upper)
        f = upper + (f - upper) * 0.2;
    else if (f < lower)
        f = lower - (lower - f) * 0.2;
    return f;
}

void SpeechScrollView::relayout()
{
    const double width = this->width();
    // Height plays no part in wrapping, so a change of height alone ends here and resizeEvent()
    // handles it.
    if (width == m_layoutWidth)
        return;
    m_layoutWidth = width;
    const QFontMetricsF metrics(m_font);
    QFont italic = m_font;
    italic.setItalic(true);
    const QFontMetricsF italicMetrics(italic);
    auto measure = [&](const QString& s) { return metrics.horizontalAdvance(s); };
    const auto rows = WordFlowModel::wrapIntoLines(m_items, width, measure);
    const double space = measure(QStringLiteral(" "));
    const double rowHeight = metrics.height();
    // Rectangles are indexed like m_items, which lets wordAt() and paintEvent() use one index for
    // both.
    m_rects.assign(m_items.size(), QRectF());
    m_wordY.clear();
    double y = 0;
    for (const auto& row : rows) {
        double x = 0;
        for (int i : row) {
            const WordItem& item = m_items[size_t(i)];
            // The trailing space is part of the rectangle, so a tap in the gap after a word still
            // hits that word.
            const double w = (item.isAnnotation ? italicMetrics.horizontalAdvance(item.word) : measure(item.word)) + space;
            m_rects[size_t(i)] = QRectF(x, y, w, rowHeight);
            m_wordY[int(item.id)] = y + rowHeight / 2;
            x += w;
        }
        y += rowHeight + rowSpacing;
    }
    reportLineMetrics();
    // Before the first show there is no recorded height to centre on, so layout leaves the scroll
    // alone.
    if (m_shown)
        updateScrollOffset(m_containerHeight);
    update();
}

void SpeechScrollView::reportLineMetrics()
{
    if (!onLineMetrics || m_words.isEmpty())
        return;
    if (const auto perRow = wordsPerRow(m_wordY, int(m_words.size())))
        onLineMetrics(*perRow);
}

void SpeechScrollView::updateScrollOffset(double height)
{
    const double line = height * 0.5;
    if (m_smooth) {
        if (m_words.isEmpty() || m_wordY.empty())
            return;
        // The map is ordered by word index, so its ends are the first and the last word.
        const double first = m_wordY.begin()->second, last = m_wordY.rbegin()->second;
        if (last - first > 0) {
            // Progress is a share of all words, mapped evenly onto the distance between the first
            // and last centres. With centres from 10 to 210, 40 words and progress 10, the
            // fraction is 0.25 and content y 60 goes to the middle; in a view 200 high the offset
            // is 40.
            const double fraction = std::min(m_progress / double(m_words.size()), 1.0);
            setScrollOffset(line - (first + (last - first) * fraction));
        }
        return;
    }
    const int index = scrollWordIndex(m_words, m_highlighted);
    const auto it = m_wordY.find(index);
    if (it == m_wordY.end())
        return;
    const double target = line - it->second;
    // Words of the same row give the same target, so reading along a row doesn't restart the
    // animation.
    if (std::abs(m_scrollOffset - target) > 1)
        setScrollOffset(target);
}

void SpeechScrollView::setScrollOffset(double value)
{
    m_scrollOffset = value;
    m_scrollAnimation->stop();
    // Starting from the drawn position rather than the old target lets a new target interrupt a
    // running motion without a jump.
    m_scrollAnimation->setStartValue(m_drawnScroll);
    m_scrollAnimation->setEndValue(value);
    m_scrollAnimation->setDuration(m_smooth ? 260 : 500);
    // Smooth mode gets a new target at each progress step; linear motion keeps an even speed from
    // one to the next, where an easing curve would slow down in each.
    m_scrollAnimation->setEasingCurve(m_smooth ? QEasingCurve::Linear : QEasingCurve::OutCubic);
    m_scrollAnimation->start();
}

void SpeechScrollView::setManualOffset(double value, int durationMs, const QEasingCurve& curve)
{
    // Matching the target is not enough: while the drawn offset is still on its way, the motion
    // restarts with the duration and curve asked for now.
    if (value == m_manualOffset && m_drawnManual == value)
        return;
    m_manualOffset = value;
    m_manualAnimation->stop();
    m_manualAnimation->setStartValue(m_drawnManual);
    m_manualAnimation->setEndValue(value);
    m_manualAnimation->setDuration(durationMs);
    m_manualAnimation->setEasingCurve(curve);
    m_manualAnimation->start();
}

void SpeechScrollView::handleWheelScroll(double delta)
{
    // The two modes are opposites here: smooth mode takes the wheel only while listening, word
    // mode only while not.
    if (m_smooth) {
        if (!m_listening)
            return;
        m_isUserScrolling = true;
    } else if (m_listening) {
        return;
    }
    double maxY = 0;
    for (const auto& [index, y] : m_wordY)
        maxY = std::max(maxY, y);
    setManualOffset(rubberBand(m_manualOffset, delta, maxY, height()), 150);
}

void SpeechScrollView::handleWheelScrollEnd()
{
    if (m_smooth && m_isUserScrolling) {
        // In smooth mode the push is temporary and ends with the gesture; in word mode it stays
        // unless it lies past the bounds.
        setManualOffset(0, 150);
        m_isUserScrolling = false;
        return;
    }
    double maxY = 0;
    for (const auto& [index, y] : m_wordY)
        maxY = std::max(maxY, y);
    const auto [lower, upper] = manualBounds(maxY, height());
    if (m_manualOffset > upper || m_manualOffset < lower) {
        QEasingCurve spring;
        spring.setCustomType(&springBackCurve);
        setManualOffset(std::clamp(m_manualOffset, lower, upper), int(std::lround(springBackSeconds() * 1000)), spring);
    }
}

void SpeechScrollView::handleWordTap(int64_t charOffset)
{
    setManualOffset(0, 150);
    if (onWordTap)
        onWordTap(charOffset);
    QPointer<SpeechScrollView> self(this);
    // The delayed call reads the count and progress as they are when it fires, so it centres on
    // what the owner set in response to the tap. It also covers a tap that leaves the count
    // unchanged, where setHighlightedCharCount() returns early.
    QTimer::singleShot(50, this, [self] {
        if (self)
            self->updateScrollOffset(self->m_containerHeight);
    });
}

QRectF SpeechScrollView::wordRect(int index) const
{
    if (index < 0 || index >= int(m_rects.size()))
        return {};
    return m_rects[size_t(index)].translated(0, m_drawnScroll + m_drawnManual);
}

int SpeechScrollView::wordAt(const QPointF& point) const
{
    // Undoes the shift of wordRect() with the drawn offsets, so a tap during an animation hits the
    // word seen there. At a drawn sum of -40, view y 100 is content y 140.
    const QPointF content = point - QPointF(0, m_drawnScroll + m_drawnManual);
    for (size_t i = 0; i < m_rects.size(); ++i)
        if (m_rects[i].contains(content))
            return int(i);
    return -1;
}

void SpeechScrollView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
    if (m_shown && height() != m_containerHeight) {
        m_containerHeight = height();
        // Smooth mode takes up the new height with its next progress step.
        if (!m_smooth)
            updateScrollOffset(m_containerHeight);
    }
}

void SpeechScrollView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_containerHeight = height();
    relayout();
    // Only the first show starts smooth mode from the top; m_shown stays set afterwards, so
    // showing the view again keeps its place.
    if (!m_shown && m_smooth) {
        m_scrollOffset = m_drawnScroll = 0;
    }
    m_shown = true;
}

void SpeechScrollView::wheelEvent(QWheelEvent* event)
{
    // Trackpads give points; a line-based wheel gives notches of 120, one line each, 10 points a line.
    const double delta = !event->pixelDelta().isNull() ? event->pixelDelta().y() : event->angleDelta().y() / 120.0 * 10;
    handleWheelScroll(delta);
    // The last delta has been applied by now, so the end handler judges the final offset. A
    // momentum event without movement counts as the end too.
    if (event->phase() == Qt::ScrollEnd || (event->phase() == Qt::ScrollMomentum && delta == 0))
        handleWheelScrollEnd();
    event->accept();
}

void SpeechScrollView::mousePressEvent(QMouseEvent* event)
{
    const int index = wordAt(event->position());
    if (index >= 0)
        handleWordTap(m_items[size_t(index)].charOffset);
    event->accept();
}

void SpeechScrollView::paintEvent(QPaintEvent*)
{
    const qreal dpr = devicePixelRatioF();
    // The words get their own layer because the fade below multiplies the alpha of everything
    // already painted on its target. The layer is sized in device pixels so that text stays sharp
    // on high-density screens.
    QImage layer(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.translate(0, m_drawnScroll + m_drawnManual);
        // The card is always dark: its words take the dark scheme's label colours.
        const OrvelScheme dark = OrvelScheme::dark;
        const int64_t active = WordFlowModel::activeWordID(m_items, m_highlighted);
        QFont italic = m_font;
        italic.setItalic(true);
        // The visible band in content coordinates: a drawn sum of -40 in a view 200 high shows 40
        // to 240, and words wholly outside it are skipped.
        const double top = -(m_drawnScroll + m_drawnManual), bottom = top + height();
        for (size_t i = 0; i < m_items.size(); ++i) {
            const QRectF& r = m_rects[i];
            if (r.bottom() < top || r.top() > bottom)
                continue;
            const WordItem& item = m_items[i];
            QColor color;
            switch (WordFlowModel::shade(item, m_highlighted, active, !m_smooth)) {
            // Cues are set apart by their italics; they still have to read.
            case WordShade::annotation: color = OrvelColors::textSecondary(dark); break;
            case WordShade::read: color = OrvelColors::textTertiary(dark); break;
            case WordShade::active: color = OrvelColors::textPrimary(dark); break;
            case WordShade::ahead: color = OrvelColors::textSecondary(dark); break;
            }
            p.setFont(item.isAnnotation ? italic : m_font);
            p.setPen(color);
            p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, item.word);
        }
        // The last 8 % fades out; the top does not.
        p.resetTransform();
        // DestinationIn keeps the words' colours and scales their alpha by the mask's. The mask is
        // in view coordinates, hence the reset transform: at a height of 200 the fade runs from
        // 184 to 200.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        QLinearGradient mask(0, 0, 0, height());
        mask.setColorAt(0, Qt::black);
        mask.setColorAt(0.92, Qt::black);
        mask.setColorAt(1, Qt::transparent);
        p.fillRect(rect(), mask);
    }
    // The layer's painter has ended with its block before the image is drawn. The reading line
    // goes straight onto the widget, so it neither scrolls nor fades.
    QPainter p(this);
    p.drawImage(QPointF(0, 0), layer);
    // The reading line: fixed just below the row whose centre sits on the middle.
    p.setRenderHint(QPainter::Antialiasing);
    const double y = readingLineY(height(), m_font);
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(0, y - 1, width(), 2), 1, 1);
    p.fillPath(capsule, QColor::fromRgbF(0.3f, 0.49f, 0.95f, 0.9f));
}

} // namespace orvel
