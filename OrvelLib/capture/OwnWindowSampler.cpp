#include "capture/OwnWindowSampler.h"

#include "platform/Logger.h"
#include "platform/x11/ToolkitConnection.h"
#include "telemetry/ProductionLog.h"

#include <QApplication>
#include <QBackingStore>
#include <QEvent>
#include <QImage>
#include <QTransform>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>

namespace orvel {

namespace {

QRect toPixels(const QRect& r, qreal dpr)
{
    if (dpr == 1.0)
        return r;
    return QRect(QPoint(int(std::lround(r.x() * dpr)), int(std::lround(r.y() * dpr))),
                 QSize(int(std::lround(r.width() * dpr)), int(std::lround(r.height() * dpr))));
}

QString nameOf(const QWidget* w)
{
    return w->windowTitle().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->windowTitle();
}

// A top-level widget the gate knows: the tray icon's window is embedded in the tray's, which the
// capture keeps, so it is not ours to hide; one never shown on screen is not looked for.
bool isOwnWindow(const QWidget* w)
{
    return w->isWindow() && !w->testAttribute(Qt::WA_DontShowOnScreen) && !w->inherits("QSystemTrayIconSys");
}

// The pixels the toolkit painted the window with, if it has them.
const QImage* storeImage(const QWidget* w)
{
    QBackingStore* store = w->backingStore();
    QPaintDevice* device = store ? store->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return nullptr;
    const auto* image = static_cast<const QImage*>(device);
    return image->isNull() ? nullptr : image;
}

const Logger& samplerLogger()
{
    static const Logger logger = makeLogger(QStringLiteral("OwnWindowGate"));
    return logger;
}

}  // namespace

void OwnWindowSampler::install()
{
    // Lives as long as the process: the gate may call it from a stream's thread at any time.
    static OwnWindowSampler* const sampler = new OwnWindowSampler(OwnWindowGate::shared());
    Q_UNUSED(sampler);
    // The toolkit's windows are the process's own to the screen grabs from their first moment,
    // whatever the server says of its clients.
    noteToolkitX11Connection();
    if (qEnvironmentVariableIsSet("ORVEL_REPAINT_BEFORE_GRAB")) {
        // A test's race: every window of ours on screen repaints right before each screen grab
        // (the toolkit's drawing done by the server by then), as a preview repainting at 30 Hz
        // does at the worst moment. The grab waits a tenth of a second at most.
        OwnWindowGate::shared().setBeforeGrab([] {
            auto done = std::make_shared<std::promise<void>>();
            std::future<void> repainted = done->get_future();
            QMetaObject::invokeMethod(
                qApp,
                [done] {
                    for (QWidget* w : QApplication::topLevelWidgets())
                        if (isOwnWindow(w) && w->isVisible())
                            w->repaint();
                    syncToolkitX11Connection();
                    done->set_value();
                },
                Qt::QueuedConnection);
            repainted.wait_for(std::chrono::milliseconds(100));
        });
    }
    OwnWindowGate::shared().setHeldListener([](const OwnWindowGate::Hit& hit, int64_t heldSoFar) {
        // The first held frame, then the 2nd, 4th, 8th...: a leak that lasts shows, without a
        // line per frame.
        if ((heldSoFar & (heldSoFar - 1)) != 0)
            return;
        const QString line =
            hit.unsampled && hit.name.isEmpty()
                ? QStringLiteral("Screen frame held back: the program's windows not sampled yet (%1 held so far)")
                      .arg(heldSoFar)
            : hit.unsampled
                ? QStringLiteral("Screen frame held back: the program's window \"%1\" shown and not sampled yet "
                                 "(%2 held so far)")
                      .arg(hit.name)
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
        samplerLogger().notice(line);
    });
}

OwnWindowSampler::OwnWindowSampler(OwnWindowGate& gate, Clock clock) : m_gate(gate), m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
        };
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &OwnWindowSampler::tick);
    // Watched all the time, not only while a stream runs: a window shown a moment before a stream
    // begins and not painted yet is pending at its start.
    qApp->installEventFilter(this);
    m_gate.setSampler([this](bool streaming) {
        QMetaObject::invokeMethod(this, [this, streaming] { setStreaming(streaming); }, Qt::QueuedConnection);
    });
}

OwnWindowSampler::~OwnWindowSampler()
{
    m_gate.setSampler(nullptr);
    qApp->removeEventFilter(this);
    m_gate.setPending({});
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
        m_timer.start();
        sampleNow();
    } else {
        m_timer.stop();
    }
}

bool OwnWindowSampler::eventFilter(QObject* watched, QEvent* event)
{
    if (watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::Show:  // sent before the window is mapped
            if (isOwnWindow(w)) {
                markPending(w);
                std::erase_if(m_shown, [&](const Shown& s) { return !s.widget || s.widget == w; });
                m_shown.push_back({w, m_clock()});
            }
            break;
        case QEvent::UpdateRequest:
            // The toolkit paints a window's changes and flushes them to the server while it handles
            // this (sent to the top-level widget, not to its native window): the gate's pictures of
            // it are out of date from here until the sampling after. So the event is handled here
            // and the window sampled the moment it returns, not a turn of the loop later, when a
            // busy loop would leave the new pixels unknown to the grabs meanwhile.
            if (m_streaming && isOwnWindow(w) && w->isVisible()) {
                repainting(w);
                if (m_delivering) {
                    sampleSoon();
                    break;
                }
                m_delivering = true;
                static_cast<QObject*>(w)->event(event);
                m_delivering = false;
                sampleNow();
                return true;
            }
            break;
        case QEvent::Resize:
            if (isOwnWindow(w) && w->isVisible())
                markPending(w);
            break;
        case QEvent::Hide:
            if (isOwnWindow(w)) {
                dropPending(w);
                std::erase_if(m_shown, [&](const Shown& s) { return !s.widget || s.widget == w; });
            }
            break;
        case QEvent::Move:
            // Sent as the toolkit asks the server to move it (or once the server says the window
            // manager did), before the server has it there. Its pixels are as they were, so the gate
            // has it at the new place at once without holding a frame (a drag would freeze the
            // video), and at the old one too for grabs taken before.
            if (m_streaming && isOwnWindow(w) && w->isVisible() && w->internalWinId())
                if (const QImage* image = storeImage(w))
                    m_gate.moved(uint64_t(w->internalWinId()),
                                 toPixels(w->geometry(), image->devicePixelRatio()).topLeft());
            break;
        case QEvent::Paint:
            // Painted while the event is handled, and flushed before the loop turns: sampled after.
            if (!m_pendingWindows.empty()) {
                const QWidget* top = w->window();
                for (PendingWindow& p : m_pendingWindows)
                    if (p.widget == top)
                        p.painted = true;
                if (m_streaming)
                    sampleSoon();
            }
            break;
        default:
            break;
        }
        return false;
    }
    if (m_streaming && watched->isWindowType()) {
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
    if (m_sampleQueued)
        return;
    m_sampleQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_sampleQueued = false;
        if (m_streaming)
            sampleNow();
    });
}

void OwnWindowSampler::markPending(QWidget* window)
{
    const auto known = std::find_if(m_pendingWindows.begin(), m_pendingWindows.end(),
                                    [&](const PendingWindow& p) { return p.widget == window; });
    if (known != m_pendingWindows.end()) {
        known->painted = false;
        known->ticks = 0;
        return;  // the gate holds frames for it already
    }
    m_pendingWindows.push_back({window, nameOf(window), uint64_t(window->internalWinId()), false, 0});
    tellGatePending();
}

void OwnWindowSampler::repainting(QWidget* window)
{
    const auto shown = std::find_if(m_shown.begin(), m_shown.end(), [&](const Shown& s) { return s.widget == window; });
    if (shown == m_shown.end() || m_clock() - shown->at >= kSettling)
        return;
    const auto known = std::find_if(m_pendingWindows.begin(), m_pendingWindows.end(),
                                    [&](const PendingWindow& p) { return p.widget == window; });
    if (known != m_pendingWindows.end())
        return;  // pending already, released once it has painted
    // Painted now: released by the sampling after this event.
    m_pendingWindows.push_back({window, nameOf(window), uint64_t(window->internalWinId()), true, 0});
    tellGatePending();
}

void OwnWindowSampler::dropPending(QWidget* window)
{
    const auto gone = std::remove_if(m_pendingWindows.begin(), m_pendingWindows.end(),
                                     [&](const PendingWindow& p) { return !p.widget || p.widget == window; });
    if (gone == m_pendingWindows.end())
        return;
    m_pendingWindows.erase(gone, m_pendingWindows.end());
    tellGatePending();
}

void OwnWindowSampler::tellGatePending()
{
    std::vector<OwnWindowGate::Pending> pending;
    for (const PendingWindow& p : m_pendingWindows)
        if (p.widget)
            pending.push_back({p.window, p.name});
    m_gate.setPending(std::move(pending));
}

QStringList OwnWindowSampler::pendingWindows() const
{
    QStringList names;
    for (const PendingWindow& p : m_pendingWindows)
        if (p.widget)
            names << p.name;
    return names;
}

void OwnWindowSampler::tick()
{
    for (PendingWindow& p : m_pendingWindows) {
        if (!p.widget || p.painted || ++p.ticks < kPendingTicks)
            continue;
        const QString line = QStringLiteral("The program's window \"%1\" was not painted within %2 ms of being shown or "
                                            "resized: screen frames are checked against it as it is")
                                 .arg(p.name)
                                 .arg(kPendingTicks * kIntervalMs);
        ProductionLog::shared().log(QStringLiteral("Recording"), line);
        samplerLogger().notice(line);
        p.painted = true;  // released by the sampling below
    }
    m_gate.tick();
    sampleNow();
}

void OwnWindowSampler::sampleNow()
{
    // The pictures first: a window painted since it became pending is in them, and only then
    // leaves the pending ones.
    const std::vector<OwnWindowGate::Picture> now = pictures();
    std::erase_if(m_pendingWindows, [](const PendingWindow& p) { return !p.widget || p.painted; });
    std::vector<OwnWindowGate::Pending> pending;
    for (const PendingWindow& p : m_pendingWindows)
        pending.push_back({p.window, p.name});
    m_gate.publish(now, std::move(pending));
}

std::vector<OwnWindowGate::Picture> OwnWindowSampler::pictures()
{
    std::vector<OwnWindowGate::Picture> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // The tray icon's window is embedded in the tray's, which the capture keeps: not ours to hide.
        if (!w->isVisible() || w->isMinimized() || !w->internalWinId() || !isOwnWindow(w))
            continue;
        const QImage* stored = storeImage(w);
        if (!stored)
            continue;
        const QImage& image = *stored;
        const qreal dpr = image.devicePixelRatio();
        QRegion shape = w->mask();
        if (!shape.isEmpty() && dpr != 1.0)
            shape = QTransform::fromScale(dpr, dpr).map(shape);
        const QString name = nameOf(w);
        OwnWindowGate::Picture p =
            OwnWindowGate::Picture::sample(uint64_t(w->internalWinId()), name, image, toPixels(w->geometry(), dpr), shape);
        if (!p.cells.empty())
            out.push_back(std::move(p));
    }
    return out;
}

}  // namespace orvel
