/*
 * Lays out and paints one row: a symbol, a text block of clamped width and an optional close
 * button. sizeHint adds up the same paddings and spacings that paintEvent and resizeEvent use to
 * place the parts, so a change to one must be made in all three. The button exists only when a
 * dismiss callback was given, and m_close being null is how the other methods know there is none.
 */
#include "overlays/RecordingToast.h"

#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelTypography.h"
#include "overlays/ClampedText.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

constexpr double kPaddingH = 12;
constexpr double kPaddingV = 8;
constexpr double kSpacing = 8;
constexpr double kIconSide = 14; // the symbol at 14 pt
constexpr double kCloseSide = 20;

// The "xmark" in a 20 x 20 frame, clickable over the whole frame.
class ToastCloseButton : public QAbstractButton {
public:
    explicit ToastCloseButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setFixedSize(int(kCloseSide), int(kCloseSide));
        setCursor(Qt::PointingHandCursor);
        // Clicking the button leaves the keyboard focus where it was.
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(QStringLiteral("Dismiss"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const double side = 10;
        OrvelIcons::paint(p, QStringLiteral("xmark"),
                          QRectF((width() - side) / 2, (height() - side) / 2, side, side),
                          OrvelColors::textSecondary());
    }
};

} // namespace

RecordingToast::RecordingToast(QString icon, QString message, QColor tintColor, std::function<void()> onDismiss,
                               QWidget* parent)
    : QWidget(parent)
    , m_icon(std::move(icon))
    , m_tint(std::move(tintColor))
    , m_text(std::make_unique<ClampedText>(message, OrvelTypography::caption(), maxMessageWidth, 2))
{
    if (onDismiss) {
        m_close = new ToastCloseButton(this);
        connect(m_close, &QAbstractButton::clicked, this, [onDismiss = std::move(onDismiss)] { onDismiss(); });
    }
    // Must come after the button is created, because sizeHint makes room for it only when m_close
    // is set.
    resize(sizeHint());
}

// Defined here because the unique_ptr needs the complete ClampedText to delete it, and the header
// only declares that class.
RecordingToast::~RecordingToast() = default;

QSize RecordingToast::sizeHint() const
{
    const QSizeF text = m_text->size();
    // A text of 100 x 30 gives 12 + 14 + 8 + 100 + 12 = 146 wide, or 174 with the button's 8 + 20;
    // the height is 30 + 2 * 8 = 46.
    double width = kPaddingH + kIconSide + kSpacing + text.width() + kPaddingH;
    double rowHeight = std::max(kIconSide, text.height());
    if (m_close) {
        width += kSpacing + kCloseSide;
        rowHeight = std::max(rowHeight, kCloseSide);
    }
    return QSize(int(std::ceil(width)), int(std::ceil(rowHeight + 2 * kPaddingV)));
}

void RecordingToast::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double midY = height() / 2.0;
    double x = kPaddingH;
    OrvelIcons::paint(p, m_icon, QRectF(x, midY - kIconSide / 2, kIconSide, kIconSide), m_tint);
    x += kIconSide + kSpacing;
    const QSizeF text = m_text->size();
    m_text->paint(p, QRectF(x, midY - text.height() / 2, text.width(), text.height()), OrvelColors::textPrimary());
}

void RecordingToast::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // In a 174 x 46 row the button lands at (142, 13): 8 past the end of a 100 wide text and 12
    // short of the right edge.
    if (m_close)
        m_close->move(int(std::round(width() - kPaddingH - kCloseSide)), int(std::round(height() / 2.0 - kCloseSide / 2)));
}

} // namespace orvel
