/*
 * Shows live camera frames in a rounded widget that can mirror them. Frames reach a shared Slot by
 * one of two paths: a timer polls the capture for raw frames, or a callback receives processed
 * ones. Showing the widget starts its path, and hiding or destroying it ends it. paintEvent takes
 * the newest frame out under the slot's lock and draws it.
 */
#include "menubar/CameraPreviewView.h"

#include "camera/CameraVideoCapture.h"
#include "platform/MainThread.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <atomic>

namespace orvel {

// Shared between the capture thread (writes) and the main thread (reads, repaints).
struct CameraPreviewView::Slot {
    std::mutex mutex;
    QImage frame;
    std::atomic<bool> repaintPending{false};
    QPointer<CameraPreviewView> view; // main thread only
};

namespace {
// The processed preview that installed the capture's handler last.
const CameraPreviewView* processedOwner = nullptr;
} // namespace

CameraPreviewView::CameraPreviewView(Kind kind, double cornerRadius, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_radius(cornerRadius), m_slot(std::make_shared<Slot>())
{
    m_slot->view = this;
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

CameraPreviewView::~CameraPreviewView()
{
    // A preview destroyed while visible cannot count on hideEvent: once the base destructor runs,
    // this class's override is no longer called.
    releaseHandler();
}

void CameraPreviewView::setMirrored(bool mirrored)
{
    m_mirrored = mirrored;
    update();
}

bool CameraPreviewView::ownsProcessedHandler() const
{
    return processedOwner == this;
}

QImage CameraPreviewView::currentFrame() const
{
    std::lock_guard lock(m_slot->mutex);
    return m_slot->frame;
}

void CameraPreviewView::installHandler()
{
    if (m_kind == Kind::raw) {
        if (!m_timer)
            m_timer = startTimer(33);
        return;
    }
    processedOwner = this;
    // The callback holds the slot weakly and not the widget, so the capture neither keeps a
    // destroyed preview's slot alive nor touches the widget from its own thread.
    std::weak_ptr<Slot> weak = m_slot;
    CameraVideoCapture::shared().setOnPreviewProcessedFrame([weak](const QImage& frame) {
        auto slot = weak.lock();
        if (!slot)
            return;
        {
            std::lock_guard lock(slot->mutex);
            slot->frame = frame;
        }
        // One repaint in flight at a time; the painter takes whatever is newest then.
        if (!slot->repaintPending.exchange(true))
            runOnMain([slot] {
                // Cleared before the repaint, so a frame stored from now on can queue the next
                // one. The view reads null if the widget was destroyed while this call waited.
                slot->repaintPending = false;
                if (slot->view)
                    slot->view->update();
            });
    });
}

void CameraPreviewView::releaseHandler()
{
    if (m_timer) {
        killTimer(m_timer);
        m_timer = 0;
    }
    // Another processed preview may have installed its callback since; clearing it without the
    // owner check would stop that one's frames.
    if (m_kind == Kind::processed && processedOwner == this) {
        processedOwner = nullptr;
        CameraVideoCapture::shared().setOnPreviewProcessedFrame(nullptr);
    }
}

void CameraPreviewView::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    installHandler();
}

void CameraPreviewView::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    releaseHandler();
}

void CameraPreviewView::timerEvent(QTimerEvent*)
{
    QImage frame = CameraVideoCapture::shared().previewFrame();
    {
        std::lock_guard lock(m_slot->mutex);
        // An equal cache key means the same image as at the last tick, so no repaint is needed.
        if (frame.cacheKey() == m_slot->frame.cacheKey())
            return;
        m_slot->frame = std::move(frame);
    }
    update();
}

QRectF CameraPreviewView::aspectFillSource(const QSize& frame, const QSizeF& target)
{
    if (frame.isEmpty() || target.isEmpty())
        return {};
    // The larger ratio is the one that leaves no gap. For a 640 x 480 frame in 360 x 180 the
    // ratios are 0.5625 and 0.375; dividing the target by 0.5625 gives a 640 x 320 source that
    // starts 80 px down.
    const double scale = std::max(target.width() / frame.width(), target.height() / frame.height());
    const QSizeF shown(target.width() / scale, target.height() / scale);
    return QRectF((frame.width() - shown.width()) / 2, (frame.height() - shown.height()) / 2, shown.width(), shown.height());
}

void CameraPreviewView::paintEvent(QPaintEvent*)
{
    const QImage frame = currentFrame();
    if (frame.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    p.setClipPath(clip);
    if (m_mirrored) {
        p.translate(width(), 0);
        p.scale(-1, 1);
    }
    p.drawImage(QRectF(rect()), frame, aspectFillSource(frame.size(), size()));
}

} // namespace orvel
