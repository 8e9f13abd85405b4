/*
 * Shows a fixed notice card in the centre of a display and takes it away again by timer. show
 * places the window, fades it in and starts the single-shot timer, whose timeout calls dismiss;
 * that fades out and then hides the window without deleting it. The icon, title and subtitle are
 * painted directly, with the same constants and fonts that sizeHint measures, so the two must be
 * changed together.
 */
#include "overlays/WindowClosedBanner.h"

#include "design/OrvelColors.h"
#include "design/OrvelIcons.h"
#include "design/OrvelTypography.h"
#include "platform/screens/ScreenDisplayID.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

const QString kTitle = QStringLiteral("Recorded window was closed");
const QString kSubtitle = QStringLiteral("Your recording has been saved");
constexpr double kIconSide = 28;
constexpr double kSpacing = 8;
constexpr double kPaddingH = 20;
constexpr double kPaddingV = 16;

} // namespace

WindowClosedBanner::WindowClosedBanner()
    : FloatingPanel(20)
{
    setWindowTitle(QStringLiteral("Tavimo notice"));
    m_dismissTask.setSingleShot(true);
    m_dismissTask.setInterval(visibleMs);
    connect(&m_dismissTask, &QTimer::timeout, this, &WindowClosedBanner::dismiss);
    resize(sizeHint().grownBy(shadowMargins()));
}

QSize WindowClosedBanner::sizeHint() const
{
    const QFontMetricsF title(OrvelTypography::headline());
    const QFontMetricsF body(OrvelTypography::body());
    // The widest of the three parts decides: a title of 200 and a subtitle of 180 give 200 + 2 *
    // 20 = 240.
    const double width = std::max({kIconSide, title.horizontalAdvance(kTitle), body.horizontalAdvance(kSubtitle)});
    const double height = kIconSide + kSpacing + title.height() + kSpacing + body.height();
    return QSize(int(std::ceil(width + 2 * kPaddingH)), int(std::ceil(height + 2 * kPaddingV)));
}

void WindowClosedBanner::show(uint32_t displayID)
{
    QScreen* screen = screenForDisplayIDOrPrimary(displayID);
    if (!screen)
        return;
    const QSize size = sizeHint();
    const QRect visible = screen->availableGeometry();
    // Taken as QRectF because QRect::center() rounds down: a 1920 x 1080 area at (0, 0) has its
    // centre at (960, 540), not (959, 539). A 300 x 120 card then starts at (810, 480).
    const QPointF centre = QRectF(visible).center();
    setContentGeometry(QRect(int(std::round(centre.x() - size.width() / 2.0)),
                             int(std::round(centre.y() - size.height() / 2.0)), size.width(), size.height()));
    setAlpha(0);
    orderFront();
    fadeTo(1, fadeInMs, easeOut());
    // Counted from the start of the fade-in, so about 2750 of the 3000 ms are at full opacity.
    // Calling show again restarts the count.
    m_dismissTask.start();
}

void WindowClosedBanner::dismiss()
{
    // An early dismissal must cancel the timer, or its timeout would start a second fade.
    m_dismissTask.stop();
    QPointer<WindowClosedBanner> self(this);
    fadeTo(0, fadeOutMs, easeIn(), [self] {
        if (self)
            self->orderOut();
    });
}

void WindowClosedBanner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintSurface(p, OrvelColors::material(OrvelMaterial::ultraThin), OrvelColors::orvelBorder());

    const QFontMetricsF title(OrvelTypography::headline());
    const QFontMetricsF body(OrvelTypography::body());
    // From here on coordinates are relative to the card, leaving out the shadow margins.
    p.translate(contentRect().topLeft());
    const double midX = contentRect().width() / 2.0;
    double y = kPaddingV;
    OrvelIcons::paint(p, QStringLiteral("exclamationmark.triangle.fill"),
                      QRectF(midX - kIconSide / 2, y, kIconSide, kIconSide), OrvelColors::warning());
    // The icon's top is at 16, so the title's is at 16 + 28 + 8 = 52; a title 20 high puts the
    // subtitle's at 80.
    y += kIconSide + kSpacing;
    p.setFont(OrvelTypography::headline());
    p.setPen(OrvelColors::textPrimary());
    p.drawText(QPointF(midX - title.horizontalAdvance(kTitle) / 2, y + title.ascent()), kTitle);
    y += title.height() + kSpacing;
    p.setFont(OrvelTypography::body());
    p.setPen(OrvelColors::textSecondary());
    p.drawText(QPointF(midX - body.horizontalAdvance(kSubtitle) / 2, y + body.ascent()), kSubtitle);
}

} // namespace orvel
