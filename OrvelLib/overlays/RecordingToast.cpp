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
constexpr double kIconSide = 16;
constexpr double kCloseSide = 20;

// The "xmark" in a 20 x 20 frame, clickable over the whole frame.
class ToastCloseButton : public QAbstractButton {
public:
    explicit ToastCloseButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setFixedSize(int(kCloseSide), int(kCloseSide));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setToolTip(QStringLiteral("Dismiss"));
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

// The notice's own action: its title as a link in the interactive colour.
class ToastActionButton : public QAbstractButton {
public:
    ToastActionButton(const QString& title, QWidget* parent)
        : QAbstractButton(parent)
    {
        setText(title);
        setFont(OrvelTypography::weighted(OrvelTypography::caption(), QFont::DemiBold));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        resize(sizeHint());
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return QSize(metrics.horizontalAdvance(text()) + 2, std::max(int(kCloseSide), metrics.height()));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(font());
        QColor color = OrvelColors::interactiveText();
        if (isDown())
            color.setAlphaF(0.7);
        p.setPen(color);
        p.drawText(rect(), Qt::AlignCenter, text());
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
    resize(sizeHint());
}

RecordingToast::~RecordingToast() = default;

void RecordingToast::setAction(const QString& title, std::function<void()> onAction)
{
    delete m_action;
    m_action = new ToastActionButton(title, this);
    connect(m_action, &QAbstractButton::clicked, this, [onAction = std::move(onAction)] {
        if (onAction)
            onAction();
    });
    m_action->show();
    resize(sizeHint());
}

QSize RecordingToast::sizeHint() const
{
    const QSizeF text = m_text->size();
    double width = kPaddingH + kIconSide + kSpacing + text.width() + kPaddingH;
    double rowHeight = std::max(kIconSide, text.height());
    if (m_action) {
        width += kSpacing + m_action->sizeHint().width();
        rowHeight = std::max(rowHeight, double(m_action->sizeHint().height()));
    }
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
    double right = width() - kPaddingH;
    if (m_close) {
        right -= kCloseSide;
        m_close->move(int(std::round(right)), int(std::round(height() / 2.0 - kCloseSide / 2)));
        right -= kSpacing;
    }
    if (m_action) {
        const QSize size = m_action->sizeHint();
        m_action->setGeometry(int(std::round(right - size.width())), int(std::round(height() / 2.0 - size.height() / 2.0)),
                              size.width(), size.height());
    }
}

} // namespace orvel
