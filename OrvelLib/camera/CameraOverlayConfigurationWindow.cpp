/*
 * Shows the live camera bubble in a floating window of its own. While the preview view is shown, a
 * timer repaints it about 30 times a second, and the paint asks the shared CameraVideoCapture for
 * its state and picture, so the view needs no signal from the capture. The window around it starts
 * and stops that capture, takes its size, corners and margin from SettingsManager, and renews its
 * shape when the size or radius changes. The shadow margins must be set before the bubble is sized
 * or placed, because both calculations include them.
 */
#include "camera/CameraOverlayConfigurationWindow.h"

#include "core/CameraPictureCrop.h"
#include "camera/CameraVideoCapture.h"
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "design/OrvelIcons.h"
#include "design/OrvelShadows.h"
#include "design/OrvelTokens.h"
#include "design/OrvelTypography.h"
#include "platform/screens/ScreenDisplayID.h"
#include "platform/x11/CompositingManager.h"
#include "platform/x11/FloatingWindowState.h"
#include "platform/x11/X11WindowStack.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <cmath>

namespace orvel {

// MARK: preview view

CameraOverlayPreviewView::CameraOverlayPreviewView(std::function<bool()> isRecording, QWidget* parent)
    : QWidget(parent)
    , m_isRecording(std::move(isRecording))
{
    setMouseTracking(true);
    setAccessibleName(QStringLiteral("Camera preview"));
    // The picture is pulled from the capture at the camera's rate while the view is shown.
    m_tick.setInterval(33);
    // Repainting on the timer is also what makes a change of mode visible, since paintEvent calls
    // mode() afresh.
    connect(&m_tick, &QTimer::timeout, this, [this] {
        ++m_spinStep;
        update();
    });
    m_closeFade.setDuration(OrvelAnimations::fade().durationMs);
    m_closeFade.setEasingCurve(OrvelAnimations::fade().curve);
    connect(&m_closeFade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_closeOpacity = value.toDouble();
        update();
    });
    SettingsManager& s = SettingsManager::shared();
    for (auto signal : {&SettingsManager::overlayMirroredChanged, &SettingsManager::overlayCornerRadiusChanged})
        connect(&s, signal, this, qOverload<>(&QWidget::update));
    // A newly chosen camera moves a running preview (never a recording's camera).
    connect(&s, &SettingsManager::selectedCameraIDChanged, this, [this] {
        CameraVideoCapture& capture = CameraVideoCapture::shared();
        // With no capture running there is nothing to move: the window's show() reads the selected
        // camera when it starts the preview.
        if (m_isRecording() || !capture.isCapturing())
            return;
        capture.switchCamera(SettingsManager::shared().selectedCameraID());
    });
}

CameraOverlayPreviewView::Mode CameraOverlayPreviewView::mode() const
{
    const CameraVideoCapture& capture = CameraVideoCapture::shared();
    // A running session wins over an error message, so an old error does not hide a live picture.
    // With neither, the camera counts as still starting.
    if (capture.isCapturing() && capture.hasSession())
        return Mode::live;
    if (capture.errorMessage())
        return Mode::error;
    return Mode::loading;
}

void CameraOverlayPreviewView::showEvent(QShowEvent* event)
{
    m_tick.start();
    QWidget::showEvent(event);
}

void CameraOverlayPreviewView::hideEvent(QHideEvent* event)
{
    m_tick.stop();
    // No leave event comes for a hidden window.
    m_hovering = false;
    m_closeFade.stop();
    m_closeOpacity = 0;
    QWidget::hideEvent(event);
}

void CameraOverlayPreviewView::setHovering(bool hovering)
{
    m_hovering = hovering;
    // The fade starts from the opacity reached so far, so a pointer that leaves at 0.4 fades from
    // 0.4 to 0 without a jump.
    m_closeFade.stop();
    m_closeFade.setStartValue(m_closeOpacity);
    m_closeFade.setEndValue(hovering ? 1.0 : 0.0);
    m_closeFade.start();
    update();
}

void CameraOverlayPreviewView::enterEvent(QEnterEvent* event)
{
    setHovering(true);
    QWidget::enterEvent(event);
}

void CameraOverlayPreviewView::leaveEvent(QEvent* event)
{
    setHovering(false);
    QWidget::leaveEvent(event);
}

void CameraOverlayPreviewView::mousePressEvent(QMouseEvent* event)
{
    // The button acts on the press, not the release. showsCloseButton is false during a recording,
    // so a press there goes to the base class like one beside the button.
    if (event->button() == Qt::LeftButton && showsCloseButton() && closeButtonRect().contains(event->position().toPoint())) {
        Q_EMIT closeClicked();
        return;
    }
    QWidget::mousePressEvent(event);
}

void CameraOverlayPreviewView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds = rect();
    // Limits the radius to half the shorter side: a setting of 150 on a 200 x 200 bubble becomes
    // 100, a full circle.
    const double radius = std::min(SettingsManager::shared().overlayCornerRadius(), std::min(bounds.width(), bounds.height()) / 2);
    QPainterPath clip;
    clip.addRoundedRect(bounds, radius, radius);
    p.setClipPath(clip);
    p.fillRect(bounds, Qt::black);
    const QPointF c = bounds.center();
    switch (mode()) {
    case Mode::live: {
        // The camera's own picture, filling the bubble (its centred window of the bubble's aspect).
        const QImage frame = CameraVideoCapture::shared().previewFrame();
        // Until the first picture arrives the bubble stays black from the fill above.
        if (frame.isNull())
            break;
        const QRectF crop = cameracrop::coverRect(QRectF(QPointF(0, 0), QSizeF(frame.size())), bounds.width(), bounds.height());
        p.save();
        if (SettingsManager::shared().overlayMirrored()) {
            // Maps x to width - x, so in a bubble 200 wide a point at 50 lands at 150. The saved
            // state is restored afterwards so that the close button is not mirrored too.
            p.translate(bounds.width(), 0);
            p.scale(-1, 1);
        }
        p.drawImage(bounds, frame, crop);
        p.restore();
        break;
    }
    case Mode::error: {
        const QColor dim = QColor::fromRgbF(1, 1, 1, 0.6f);
        QFont f = OrvelTypography::caption();
        f.setPixelSize(11);
        p.setFont(f);
        const QString text = CameraVideoCapture::shared().errorMessage().value_or(QString());
        const QRectF textRect(16, 0, bounds.width() - 32, bounds.height());
        // The wrapped text is measured first so that the icon and text can be centred as one
        // block. In a bubble 200 high with 28 of text, the block is 24 + 8 + 28 = 60 high, the
        // icon starts at 70 and the text at 102.
        const QRectF needed = p.boundingRect(textRect, Qt::AlignHCenter | Qt::TextWordWrap, text);
        const double top = c.y() - (24 + 8 + needed.height()) / 2;
        OrvelIcons::paint(p, QStringLiteral("video.slash"), QRectF(c.x() - 12, top, 24, 24), dim);
        p.setPen(dim);
        p.drawText(QRectF(16, top + 32, bounds.width() - 32, needed.height() + 2), Qt::AlignHCenter | Qt::TextWordWrap, text);
        break;
    }
    case Mode::loading:
        for (int i = 0; i < 12; ++i) {
            // Twelve spokes stand 30 degrees apart, their opacity rising from 0.15 to 0.9. The
            // integer division moves them one place every three ticks, so a full turn takes 36
            // ticks, about 1.2 s.
            const double angle = (i + m_spinStep / 3) * M_PI / 6;
            p.setPen(QPen(QColor::fromRgbF(1, 1, 1, float(0.15 + 0.75 * i / 11.0)), 2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(c + QPointF(std::cos(angle) * 8, std::sin(angle) * 8), c + QPointF(std::cos(angle) * 15, std::sin(angle) * 15));
        }
        break;
    }
    // Tests the fade's opacity and not the hover state, so the button can still fade out after the
    // pointer has left.
    if (!m_isRecording() && m_closeOpacity > 0) {
        p.setOpacity(m_closeOpacity);
        const QRectF button = closeButtonRect();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(0, 0, 0, 0.5f));
        p.drawEllipse(button);
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        const QPointF m = button.center();
        p.drawLine(m + QPointF(-4, -4), m + QPointF(4, 4));
        p.drawLine(m + QPointF(4, -4), m + QPointF(-4, 4));
    }
}

// MARK: window

CameraOverlayConfigurationWindow::CameraOverlayConfigurationWindow(std::function<bool()> isRecording)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
    , m_isRecording(isRecording ? std::move(isRecording) : std::function<bool()>([] { return false; }))
{
    setWindowTitle(QStringLiteral("Tavimo Camera"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    m_targetDisplayID = screenDisplayID(QGuiApplication::primaryScreen());
    // Comes before resizeBubble because it sets the margins that the window's size includes.
    // Without a compositing manager it changes nothing, and the margins stay zero.
    useCompositing(CompositingManager::isRunning());
    resizeBubble(SettingsManager::shared().overlaySize());
    m_preview = new CameraOverlayPreviewView(m_isRecording, this);
    m_preview->setGeometry(rect().marginsRemoved(m_shadowMargins));
    QPointer<CameraOverlayConfigurationWindow> self(this);
    connect(m_preview, &CameraOverlayPreviewView::closeClicked, this, [self] {
        if (self)
            self->hideAction();
    });
    connect(&SettingsManager::shared(), &SettingsManager::overlayCornerRadiusChanged, this,
            &CameraOverlayConfigurationWindow::applyShape);
    // The content follows the bubble size at once; the window's place waits for the next show.
    connect(&SettingsManager::shared(), &SettingsManager::overlayRelativeSizeChanged, this,
            [this] { resizeBubble(SettingsManager::shared().overlaySize()); });
    placeOnTargetDisplay();
}

// For a 1920 x 1080 frame at the origin, a 200 x 200 bubble and a margin of 20, bottomLeft gives
// (20, 860) and any other anchor (1700, 860). The frame's own origin is added, so the result is
// right on a second screen as well.
QPoint CameraOverlayConfigurationWindow::placement(const QRect& frame, QSizeF size, double margin, OverlayAnchor anchor)
{
    const int w = int(std::lround(size.width())), h = int(std::lround(size.height()));
    const int m = int(std::lround(margin));
    const int x = anchor == OverlayAnchor::bottomLeft ? frame.x() + m : frame.x() + frame.width() - w - m;
    return {x, frame.y() + frame.height() - m - h};
}

void CameraOverlayConfigurationWindow::placeOnTargetDisplay()
{
    // A display that is gone falls back to the primary screen; with no screen at all the window
    // stays where it is.
    QScreen* screen = screenForDisplayIDOrPrimary(m_targetDisplayID);
    if (!screen)
        return;
    const SettingsManager& s = SettingsManager::shared();
    // The bubble goes to the corner; the shadow's room lies around it.
    const QPoint bubble = placement(screen->geometry(), QSizeF(bubbleGeometry().size()), s.overlayMargin(), s.overlayAnchor());
    move(bubble - QPoint(m_shadowMargins.left(), m_shadowMargins.top()));
}

// QWidget::show is not virtual, so this version runs only when called through this class. A call
// through a QWidget pointer would skip the sizing, the placing and the preview start.
void CameraOverlayConfigurationWindow::show()
{
    // A compositing manager may have started or stopped since the window was last on screen.
    if (!isVisible())
        useCompositing(CompositingManager::isRunning());
    resizeBubble(SettingsManager::shared().overlaySize());
    placeOnTargetDisplay();
    QWidget::show();
    raise();
    if (!m_isRecording())
        CameraVideoCapture::shared().startPreview(SettingsManager::shared().selectedCameraID());
}

void CameraOverlayConfigurationWindow::hideAction()
{
    if (m_isRecording())
        SettingsManager::shared().setOverlayVisible(false);
    CameraVideoCapture::shared().stopCapture();
    hide();
    // Posted last, so receivers find the window already hidden.
    MessageCenter::defaultCenter().post(CameraOverlayConfigWindowDidHide {});
}

void CameraOverlayConfigurationWindow::closeWindow()
{
    // The close event runs the close's steps; should none come (a window never shown), they run
    // here.
    m_closed = false;
    // finishClose sets m_closed, so the steps do not run twice when the close event has already
    // run them. A refused close returns false and runs none.
    if (close() && !m_closed)
        finishClose();
}

void CameraOverlayConfigurationWindow::closeEvent(QCloseEvent* event)
{
    // Also the window manager's close (its close button, a keyboard shortcut, a taskbar's menu).
    QWidget::closeEvent(event);
    // Runs the steps only for an accepted close, so a refused one leaves the camera running.
    if (event->isAccepted())
        finishClose();
}

void CameraOverlayConfigurationWindow::finishClose()
{
    m_closed = true;
    CameraVideoCapture::shared().stopCapture();
    MessageCenter::defaultCenter().post(CameraOverlayConfigWindowDidClose {});
}

void CameraOverlayConfigurationWindow::useCompositing(bool compositing)
{
    if (compositing == m_translucent)
        return;
    // Must be read before the margins change, because bubbleGeometry takes the current margins off
    // the window's geometry.
    const QRect bubble = bubbleGeometry();
    // An X window's visual, and with it the alpha channel, is fixed when the window is created.
    // The native window is therefore destroyed here, and Qt makes a new one when it is next
    // needed.
    if (testAttribute(Qt::WA_WState_Created))
        destroy();
    m_translucent = compositing;
    m_shadowMargins = OrvelShadows::useCompositing(*this, compositing);
    m_shadow = QImage();
    // The bubble keeps its place and size on screen.
    setGeometry(bubble.marginsAdded(m_shadowMargins));
    applyShape();
}

void CameraOverlayConfigurationWindow::resizeBubble(QSizeF size)
{
    // Rounds the same way as placement, so the size used to find the corner matches the bubble's
    // real size.
    resize(QSize(int(std::lround(size.width())), int(std::lround(size.height()))).grownBy(m_shadowMargins));
}

void CameraOverlayConfigurationWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // m_preview is null until the constructor has created it, and the constructor sizes the window
    // before that.
    if (m_preview)
        m_preview->setGeometry(rect().marginsRemoved(m_shadowMargins));
    applyShape();
}

void CameraOverlayConfigurationWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Repeated at each show, since useCompositing may have destroyed the native window and the new
    // one has another ID.
    FloatingWindowState::apply(uint32_t(winId())); // every desktop, no taskbar entry, above
    applyShape(); // a new X window has no input region of its own yet
}

void CameraOverlayConfigurationWindow::paintEvent(QPaintEvent*)
{
    if (!m_translucent)
        return;
    const qreal dpr = devicePixelRatioF();
    // The image is kept in device pixels: a 260 x 260 window at a ratio of 1.5 needs 390 x 390.
    // The ratio set on it lets the painting below use logical coordinates.
    if (m_shadow.isNull() || m_shadow.size() != (QSizeF(size()) * dpr).toSize()) {
        // Made once per bubble size and radius: the picture above it repaints at the camera's rate.
        m_shadow = QImage((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        m_shadow.setDevicePixelRatio(dpr);
        m_shadow.fill(Qt::transparent);
        const QRectF bubble = QRectF(rect().marginsRemoved(m_shadowMargins));
        // The lower bound of 0 covers a window smaller than its margins, whose inner rectangle has
        // a negative size.
        const double radius = std::max(0.0, std::min(SettingsManager::shared().overlayCornerRadius(),
                                                     std::min(bubble.width(), bubble.height()) / 2));
        QPainterPath path;
        path.addRoundedRect(bubble, radius, radius);
        QPainter sp(&m_shadow);
        OrvelShadows::paint(sp, path, OrvelShadows::orvelFloat());
    }
    // The preview is a child widget and is drawn on top, so only the shadow around the bubble
    // shows.
    QPainter(this).drawImage(QPointF(0, 0), m_shadow);
}

void CameraOverlayConfigurationWindow::applyShape()
{
    if (m_translucent) {
        // The preview rounds its own corners with smooth edges; the window stays whole so its
        // shadow shows. Clicks on the shadow reach what lies below, as they would without one.
        m_shadow = QImage();
        // The image was dropped because paintEvent compares only its size and would keep an old
        // shadow after a change of radius.
        update();
        // winId() would create a native window if there were none yet. In that case nothing is set
        // here, and showEvent calls applyShape again once the window exists.
        if (testAttribute(Qt::WA_WState_Created)) {
            const qreal dpr = devicePixelRatioF(); // the X window counts device pixels
            const QRectF bubble = QRectF(rect().marginsRemoved(m_shadowMargins));
            X11WindowStack::setInputRegion(winId(), {QRectF(bubble.topLeft() * dpr, bubble.size() * dpr).toRect()});
        }
        return;
    }
    // Without alpha there are no margins, so the window's own width and height are the bubble's.
    const double radius = std::min(SettingsManager::shared().overlayCornerRadius(), std::min(width(), height()) / 2.0);
    if (radius <= 0) {
        // Square corners need no mask, and one left from an earlier radius would go on cutting
        // them.
        clearMask();
        return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius, radius);
    // A mask either shows or hides a whole pixel, so the curve is turned into a polygon with
    // integer points and its edge is not smoothed.
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

} // namespace orvel
