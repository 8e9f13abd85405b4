#pragma once

#include "teleprompter/WordFlowModel.h"

#include <QEasingCurve>
#include <QFont>
#include <QHash>
#include <QRectF>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>

class QVariantAnimation;

namespace orvel {

// The script while it is read: words wrapped into rows and shaded by progress, the part being read
// held on a reading line across the middle, the wheel pushing the text up or down with a rubber
// band at the ends. It knows nothing of speech or timers: the owner feeds the read count (word
// mode) or a fractional word progress (smooth mode) and receives word taps and words per row.
// The reading line's marker is drawn over the text. Main thread only.
class SpeechScrollView : public QWidget {
    Q_OBJECT
public:
    explicit SpeechScrollView(QWidget* parent = nullptr);

    void setWords(const QStringList& words);
    void setFont(const QFont& font);
    const QFont& scriptFont() const { return m_font; }
    void setHighlightedCharCount(int64_t count);
    void setSmoothScroll(bool smooth);
    void setSmoothWordProgress(double progress);
    void setListening(bool listening);
    std::function<void(int64_t charOffset)> onWordTap;
    std::function<void(double wordsPerRow)> onLineMetrics;

    const QStringList& words() const { return m_words; }
    // Vertical centre of each word in content coordinates, by word index.
    const std::map<int, double>& wordYPositions() const { return m_wordY; }
    // Where the automatic and the manual offsets are heading (the drawn ones animate towards them).
    double scrollOffset() const { return m_scrollOffset; }
    double manualOffset() const { return m_manualOffset; }
    bool isUserScrolling() const { return m_isUserScrolling; }
    // The word drawn at a point of the view, or -1.
    int wordAt(const QPointF& point) const;
    // The rectangle of a word in view coordinates at the current offsets.
    QRectF wordRect(int index) const;

    // The word whose characters contain the read count (every character counts).
    static int scrollWordIndex(const QStringList& words, int64_t highlightedCharCount);
    // Rows counted from word centres at half-point resolution; words per row, or none below 2 rows.
    static std::optional<double> wordsPerRow(const std::map<int, double>& centres, int wordCount);
    // The manual offset after a wheel delta, with a fifth of the movement past the bounds.
    static double rubberBand(double manualOffset, double delta, double maxY, double height);
    static std::pair<double, double> manualBounds(double maxY, double height);
    // Where the reading line is drawn in a view of that height: half-way down plus 0.95 of the
    // script font's size, just below the row centred on the middle.
    static double readingLineY(double height, const QFont& font);

    // Wheel input as the view takes it: delta in points, ended for the last event of a gesture.
    void handleWheelScroll(double delta);
    void handleWheelScrollEnd();
    void handleWordTap(int64_t charOffset);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void relayout();
    void reportLineMetrics();
    void updateScrollOffset(double height);
    void setScrollOffset(double value);
    void setManualOffset(double value, int durationMs, const QEasingCurve& curve = QEasingCurve::OutCubic);

    QStringList m_words;
    std::vector<WordItem> m_items;
    QFont m_font;
    int64_t m_highlighted = 0;
    bool m_smooth = false;
    double m_progress = 0;
    bool m_listening = false;
    std::vector<QRectF> m_rects;  // content coordinates
    std::map<int, double> m_wordY;
    double m_layoutWidth = -1;
    double m_scrollOffset = 0, m_manualOffset = 0;
    double m_drawnScroll = 0, m_drawnManual = 0;
    double m_containerHeight = 0;
    bool m_isUserScrolling = false;
    bool m_shown = false;
    QVariantAnimation* m_scrollAnimation = nullptr;
    QVariantAnimation* m_manualAnimation = nullptr;
};

} // namespace orvel
