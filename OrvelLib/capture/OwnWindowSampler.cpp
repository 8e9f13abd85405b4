#include "capture/OwnWindowSampler.h"

#include "platform/Logger.h"
#include "telemetry/ProductionLog.h"

#include <QApplication>
#include <QBackingStore>
#include <QEvent>
#include <QImage>
#include <QTransform>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace orvel {

namespace {

QRect toPixels(const QRect& r, qreal dpr)
{
    if (dpr == 1.0)
        return r;
    return QRect(QPoint(int(std::lround(r.x() * dpr)), int(std::lround(r.y() * dpr))),
                 QSize(int(std::lround(r.width() * dpr)), int(std::lround(r.height() * dpr))));
}

}  // namespace

void OwnWindowSampler::install()
{
    // Lives as long as the process: the gate may call it from a stream's thread at any time.
    static OwnWindowSampler* const sampler = new OwnWindowSampler(OwnWindowGate::shared());
    Q_UNUSED(sampler);
    OwnWindowGate::shared().setHeldListener([](const OwnWindowGate::Hit& hit, int64_t heldSoFar) {
        // The first held frame, then the 2nd, 4th, 8th...: a leak that lasts shows, without a
        // line per frame.
        if ((heldSoFar & (heldSoFar - 1)) != 0)
            return;
        const QString line =
            hit.unsampled
                ? QStringLiteral("Screen frame held back: the program's windows not sampled yet (%1 held so far)")
                      .arg(heldSoFar)
                : QStringLiteral("Screen frame held back: it showed the program's window \"%1\" at %2,%3 %4x%5 "
                                 "(%6 held so far)")
                      .arg(hit.name)
                      .arg(hit.rect.x())
                      .arg(hit.rect.y())
                      .arg(hit.rect.width())
                      .arg(hit.rect.height())
                      .arg(heldSoFar);
        ProductionLog::shared().log(QStringLiteral("Recording"), line);
        static const Logger logger = makeLogger(QStringLiteral("OwnWindowGate"));
        logger.notice(line);
    });
}

OwnWindowSampler::OwnWindowSampler(OwnWindowGate& gate) : m_gate(gate)
{
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &OwnWindowSampler::sampleNow);
    m_gate.setSampler([this](bool streaming) {
        QMetaObject::invokeMethod(this, [this, streaming] { setStreaming(streaming); }, Qt::QueuedConnection);
    });
}

OwnWindowSampler::~OwnWindowSampler()
{
    m_gate.setSampler(nullptr);
    if (m_streaming)
        qApp->removeEventFilter(this);
}

void OwnWindowSampler::setStreaming(bool streaming)
{
    if (streaming == m_streaming) {
        if (streaming)
            sampleNow();  // a stream began anew: what was published before is out of date
        return;
    }
    m_streaming = streaming;
    if (streaming) {
        qApp->installEventFilter(this);
        m_timer.start();
        sampleNow();
    } else {
        qApp->removeEventFilter(this);
        m_timer.stop();
    }
}

bool OwnWindowSampler::eventFilter(QObject* watched, QEvent* event)
{
    if (watched->isWindowType()) {
        switch (event->type()) {
        case QEvent::UpdateRequest:  // painted and flushed while the event is handled
        case QEvent::Expose:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
            sampleSoon();
            break;
        default:
            break;
        }
    }
    return false;
}

void OwnWindowSampler::sampleSoon()
{
    // Once the event that changed a window is handled, and once for several of them.
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, [this] {
        m_pending = false;
        sampleNow();
    });
}

void OwnWindowSampler::sampleNow()
{
    m_gate.publish(pictures());
}

std::vector<OwnWindowGate::Picture> OwnWindowSampler::pictures()
{
    std::vector<OwnWindowGate::Picture> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // The tray icon's window is embedded in the tray's, which the capture keeps: not ours to hide.
        if (!w->isVisible() || w->isMinimized() || !w->internalWinId() || w->inherits("QSystemTrayIconSys"))
            continue;
        QBackingStore* store = w->backingStore();
        QPaintDevice* device = store ? store->paintDevice() : nullptr;
        if (!device || device->devType() != QInternal::Image)
            continue;
        const QImage& image = *static_cast<const QImage*>(device);
        if (image.isNull())
            continue;
        const qreal dpr = image.devicePixelRatio();
        QRegion shape = w->mask();
        if (!shape.isEmpty() && dpr != 1.0)
            shape = QTransform::fromScale(dpr, dpr).map(shape);
        const QString name = w->windowTitle().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                        : w->windowTitle();
        OwnWindowGate::Picture p =
            OwnWindowGate::Picture::sample(uint64_t(w->internalWinId()), name, image, toPixels(w->geometry(), dpr), shape);
        if (!p.cells.empty())
            out.push_back(std::move(p));
    }
    return out;
}

}  // namespace orvel
