#include "platform/capture/CaptureStream.h"

#include "platform/capture/OwnWindowGate.h"
#include "platform/capture/X11FrameGrabber.h"
#include "platform/capture/XFixesCursor.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/x11/X11Connection.h"

#include <QPainter>

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <utility>

namespace orvel {

namespace {

// Makes `pool` hold buffers of `size`, anew when the size changed. Only a first pool is
// prefilled (with `prefilled` buffers): a window resized mid-recording must not stall a frame.
// True when a first pool was made.
bool ensurePool(std::unique_ptr<PixelBufferPool>& pool, QSize size, int keptIdle, int prefilled,
                PixelBufferPool::Memory memory = {})
{
    if (pool && pool->width() == size.width() && pool->height() == size.height())
        return false;
    const bool prefill = !pool;
    pool = std::make_unique<PixelBufferPool>(PixelFormat::BGRA, size.width(), size.height(), 2, keptIdle,
                                             std::move(memory));
    if (prefill && prefilled > 0)
        pool->prefill(prefilled);
    return prefill;
}

// Buffers in the pool before the first frame (two of them the pool's own, not yet resident); the
// rest of the prefill follows one a frame while the consumer holds frames.
// Making all of them resident first (90 MB at 1080p) held the recording's first picture, which
// the start waits for, by a quarter to half a second on a busy machine.
constexpr int kResidentBeforeFirstFrame = 4;
// Idle resident buffers the warm-up keeps ready while the consumer holds more frames.
constexpr int kSpareResident = 2;

// A fault forced for the last gate's test: every Nth screen grab leaves nothing out, as a grab
// whose exclusion failed would hand out the screen with the program's windows in it.
int uncutGrabEvery()
{
    static const int every = std::max(0, qEnvironmentVariableIntValue("ORVEL_UNCUT_GRAB_EVERY"));
    return every;
}

// The last gate left out (a test's switch, ORVEL_OWN_WINDOW_GATE=off): the grab alone keeps the
// program's windows out of the frames.
bool ownWindowGateOff()
{
    static const bool off = qEnvironmentVariable("ORVEL_OWN_WINDOW_GATE") == QLatin1String("off");
    return off;
}

int keptIdleFrames(const CaptureStreamConfiguration& config)
{
    return std::max(8, config.prefilledFrames);
}

int firstFillFrames(const CaptureStreamConfiguration& config)
{
    return std::min(kResidentBeforeFirstFrame, config.prefilledFrames);
}

QSize outputSizeOf(QSize source, const CaptureStreamConfiguration& config)
{
    return config.outputSize.isEmpty() ? source : config.outputSize;
}

QRect destinationOf(QSize outSize, const CaptureStreamConfiguration& config)
{
    return config.destinationRect.isEmpty() ? QRect(QPoint(0, 0), outSize)
                                            : config.destinationRect.intersected(QRect(QPoint(0, 0), outSize));
}

struct Fit {
    QRect content;       // where the picture lands in the output
    double cursorScale;  // how the pointer scales with it
};

// The source fitted into the destination, centred, keeping its shape (or stretched over it).
Fit fitInto(QSize source, const QRect& destination, bool preservesAspectRatio)
{
    const double kx = double(destination.width()) / source.width();
    const double ky = double(destination.height()) / source.height();
    const double k = preservesAspectRatio ? std::min(kx, ky) : 1.0;
    const int w = preservesAspectRatio ? std::clamp(int(std::lround(source.width() * k)), 1, destination.width())
                                       : destination.width();
    const int h = preservesAspectRatio ? std::clamp(int(std::lround(source.height() * k)), 1, destination.height())
                                       : destination.height();
    const QRect content(destination.x() + (destination.width() - w) / 2, destination.y() + (destination.height() - h) / 2,
                        w, h);
    return Fit{content, preservesAspectRatio ? k : std::min(kx, ky)};
}

// The pointer as it is now, over the frame; `origin` is the screen point at the content's corner.
void drawCursor(XFixesCursor& cursor, PixelBuffer& out, QPoint origin, double scale, QPoint contentTopLeft)
{
    const auto image = cursor.current();
    if (!image || image->image.isNull())
        return;
    const QPointF at = QPointF(image->position - image->hotspot - origin) * scale + QPointF(contentTopLeft);
    QImage view = out.imageView();
    QPainter p(&view);
    if (scale != 1.0) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(at, QSizeF(image->image.size()) * scale), image->image);
    } else {
        p.drawImage(at, image->image);
    }
}

bool validConfiguration(const CaptureStreamConfiguration& c)
{
    return c.frameRate > 0 && c.frameRate <= 240 && c.queueDepth >= 1
        && (c.outputSize.isEmpty() || (c.outputSize.width() <= 16384 && c.outputSize.height() <= 16384));
}

bool validSource(const CaptureStreamSource& s)
{
    if (!(s.scale > 0))
        return false;
    if (s.window == 0)
        return !s.rect.isEmpty() && s.rect.width() <= 16384 && s.rect.height() <= 16384;
    return s.rect.isNull() || !s.rect.isEmpty();
}

// A view of a rectangle of a BGRA buffer that keeps the buffer alive.
PixelBufferRef subView(const PixelBufferRef& parent, const QRect& r)
{
    uint8_t* origin = parent->data(0) + size_t(r.y()) * parent->stride(0) + size_t(r.x()) * 4;
    return PixelBuffer::wrap(PixelFormat::BGRA, r.width(), r.height(), {origin, nullptr, nullptr},
                             {parent->stride(0), 0, 0}, [parent] {});
}

}  // namespace

QString CaptureStream::errorText(Error error)
{
    switch (error) {
    case Error::noDisplay: return QStringLiteral("No X display could be reached.");
    case Error::invalidSource: return QStringLiteral("The capture source or configuration is not valid.");
    case Error::windowUnavailable: return QStringLiteral("The captured window is no longer available.");
    case Error::notRunning: return QStringLiteral("The capture stream is not running.");
    }
    return QString();
}

CaptureStream::CaptureStream(CaptureStreamSource source, CaptureStreamConfiguration configuration)
    : m_source(std::move(source)), m_config(configuration)
{
}

CaptureStream::~CaptureStream()
{
    stop();
}

CaptureStreamConfiguration CaptureStream::configuration() const
{
    std::lock_guard lock(m_mutex);
    return m_config;
}

ScreenGrabTimes CaptureStream::screenGrabTimes() const
{
    std::lock_guard lock(m_mutex);
    return m_grabTimes;
}

CaptureStreamSource CaptureStream::source() const
{
    std::lock_guard lock(m_mutex);
    return m_source;
}

void CaptureStream::prepare()
{
    if (m_running.load() || m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        if (!validSource(m_source) || !validConfiguration(m_config))
            return;
        m_prepared = true;
        m_startRequested = false;
    }
    if (!X11Connection::shared())
        return;
    m_stopRequested = false;
    m_thread = std::thread([this] { run(); });
}

bool CaptureStream::isPrepared() const
{
    std::lock_guard lock(m_mutex);
    return m_prepared && !m_startRequested && m_thread.joinable() && !m_stopRequested.load();
}

std::optional<CaptureStream::Error> CaptureStream::start()
{
    if (isPrepared()) {
        m_running = true;
        std::lock_guard lock(m_mutex);
        m_startRequested = true;
        m_startChanged.notify_all();
        return std::nullopt;
    }
    if (m_running.load() || m_thread.joinable())
        return std::nullopt;
    {
        std::lock_guard lock(m_mutex);
        if (!validSource(m_source) || !validConfiguration(m_config))
            return Error::invalidSource;
    }
    if (!X11Connection::shared())
        return Error::noDisplay;
    m_stopRequested = false;
    m_running = true;
    m_thread = std::thread([this] { run(); });
    return std::nullopt;
}

void CaptureStream::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
        m_startChanged.notify_all();
    }
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
    m_running = false;
}

std::optional<CaptureStream::Error> CaptureStream::updateConfiguration(const CaptureStreamConfiguration& configuration)
{
    if (!validConfiguration(configuration))
        return Error::invalidSource;
    std::lock_guard lock(m_mutex);
    m_config = configuration;
    return std::nullopt;
}

std::optional<CaptureStream::Error> CaptureStream::updateSource(const CaptureStreamSource& source)
{
    if (!validSource(source))
        return Error::invalidSource;
    std::lock_guard lock(m_mutex);
    m_source = source;
    return std::nullopt;
}

// What one capture thread keeps between frames.
struct CaptureStream::Loop {
    X11FrameGrabber& grabber;
    XFixesCursor& cursor;
    PixelBufferPool::Memory sourceMemory;  // the grabber's: frames are grabbed straight into it
    std::unique_ptr<PixelBufferPool> sourcePool;
    std::unique_ptr<PixelBufferPool> outputPool;
    int warmTarget = 0;  // buffers the delivering pool is still to be filled to
    bool sourcePoolFromWarmUp = false;  // made before the start as the first frame would have
    int64_t screenGrabs = 0;
    // The captured window when it was last found gone, and since when.
    uint32_t goneWindow = 0;
    std::chrono::steady_clock::time_point goneSince;
};

// A prepared stream reads its source once into a buffer of the pool its frames will come from
// (the first read into shared memory faults its pages in the X server and here, most of a first
// frame's time) and waits for start(). False when it was stopped instead; true at once for a
// stream started without preparing.
bool CaptureStream::warmUpAndWaitForStart(Loop* loop)
{
    CaptureStreamSource source;
    CaptureStreamConfiguration config;
    {
        std::lock_guard lock(m_mutex);
        if (!m_prepared || m_startRequested)
            return !m_stopRequested.load();
        source = m_source;
        config = m_config;
    }
    if (loop && source.window == 0 && !source.rect.isEmpty()) {
        // The pool as the first frame would make it.
        const QSize outSize = outputSizeOf(source.rect.size(), config);
        const bool scaled = outSize != source.rect.size() || destinationOf(outSize, config).size() != outSize;
        loop->sourcePoolFromWarmUp = ensurePool(loop->sourcePool, source.rect.size(), keptIdleFrames(config),
                                                scaled ? 0 : firstFillFrames(config), loop->sourceMemory);
        if (const PixelBufferRef scratch = loop->sourcePool->makeBuffer())
            loop->grabber.grabScreen(source.rect, {}, *scratch);
    }
    std::unique_lock lock(m_mutex);
    m_startChanged.wait(lock, [this] { return m_startRequested || m_stopRequested.load(); });
    return !m_stopRequested.load();
}

void CaptureStream::run()
{
    pthread_setname_np(pthread_self(), "capture-stream");
    // A private connection: frame reads never queue behind other users of the shared one.
    std::unique_ptr<X11Connection> conn = X11Connection::open();
    if (!conn) {
        // A prepared stream says so once started (its onStop is set only before start()).
        if (!warmUpAndWaitForStart(nullptr)) {
            m_running = false;
            return;
        }
        m_running = false;
        if (onStop && !m_stopRequested.load())
            onStop(Error::noDisplay);
        return;
    }
    // The program's windows are sampled for the last gate while any stream runs.
    struct GateDemand {
        GateDemand() { OwnWindowGate::shared().streamBegan(); }
        ~GateDemand() { OwnWindowGate::shared().streamEnded(); }
    } gateDemand;
    X11FrameGrabber grabber(*conn);
    XFixesCursor cursor(*conn);
    Loop loop{grabber, cursor, grabber.sharedFrameMemory(), nullptr, nullptr, 0, false};
    if (!warmUpAndWaitForStart(&loop)) {
        m_running = false;
        return;
    }

    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now();
    bool first = true;
    while (!m_stopRequested.load()) {
        CaptureStreamSource source;
        CaptureStreamConfiguration config;
        {
            std::lock_guard lock(m_mutex);
            source = m_source;
            config = m_config;
        }
        const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / config.frameRate));
        if (!first) {
            deadline += interval;
            const auto now = Clock::now();
            if (deadline < now - interval)  // fell behind: skip the missed ticks instead of bursting
                deadline = now;
            std::this_thread::sleep_until(deadline);
            if (m_stopRequested.load())
                break;
        }
        first = false;
        if (!captureFrame(loop, source, config))
            return;
    }
    m_running = false;
}

std::optional<CaptureStream::ContentSource> CaptureStream::locateContent(Loop& loop, const CaptureStreamSource& source,
                                                                         CapturedFrame& frame, bool& keepRunning)
{
    keepRunning = true;
    if (source.window == 0)
        return ContentSource{source.rect, source.rect.topLeft()};
    auto state = loop.grabber.windowState(source.window);
    if (!state) {
        {
            // The source moved to another window while this frame waited: the window that went is
            // no longer the one captured.
            std::lock_guard lock(m_mutex);
            if (m_source.window != source.window)
                return std::nullopt;
        }
        // A window that went is waited for a while, with frames without content: a recording
        // moves the stream onto its replacement meanwhile (an application's full-screen window
        // destroyed as it leaves full screen, followed by its normal window again), or stops
        // once the window stayed away (2 s). Only a stream left alone longer ends by itself.
        const auto now = std::chrono::steady_clock::now();
        if (loop.goneWindow != source.window) {
            loop.goneWindow = source.window;
            loop.goneSince = now;
        }
        if (now - loop.goneSince < goneWindowGrace) {
            frame.status = CaptureFrameStatus::Idle;
            if (onFrame)
                onFrame(frame);
            return std::nullopt;
        }
        keepRunning = false;
        m_running = false;
        if (onStop && !m_stopRequested.load())
            onStop(Error::windowUnavailable);
        return std::nullopt;
    }
    loop.goneWindow = 0;
    if (!state->viewable) {
        frame.status = CaptureFrameStatus::Idle;
        if (onFrame)
            onFrame(frame);
        return std::nullopt;
    }
    const QRect whole(QPoint(0, 0), state->rect.size());
    // A part of the window never reaches past it (the window may have shrunk since).
    const QRect rect = source.rect.isNull() ? whole : source.rect.intersected(whole);
    return ContentSource{rect, state->rect.topLeft() + rect.topLeft()};
}

bool CaptureStream::captureFrame(Loop& loop, const CaptureStreamSource& source, const CaptureStreamConfiguration& config)
{
    CapturedFrame frame;
    frame.scaleFactor = source.scale;
    frame.presentationTime = MediaTime::hostNow();

    bool keepRunning = true;
    const std::optional<ContentSource> located = locateContent(loop, source, frame, keepRunning);
    if (!located)
        return keepRunning;
    const QRect sourceRect = located->rect;
    if (sourceRect.isEmpty())
        return true;
    const QSize outSize = outputSizeOf(sourceRect.size(), config);
    const QRect destination = destinationOf(outSize, config);
    if (destination.isEmpty())
        return true;

    const bool scaled = outSize != sourceRect.size() || destination.size() != outSize;
    const int keptIdle = keptIdleFrames(config);
    const int firstFill = firstFillFrames(config);
    const bool fromWarmUp = std::exchange(loop.sourcePoolFromWarmUp, false);
    bool madeFirstPool =
        (ensurePool(loop.sourcePool, sourceRect.size(), keptIdle, scaled ? 0 : firstFill, loop.sourceMemory) || fromWarmUp)
        && !scaled;
    if (scaled)
        madeFirstPool = ensurePool(loop.outputPool, outSize, keptIdle, firstFill);
    PixelBufferPool& deliverPool = scaled ? *loop.outputPool : *loop.sourcePool;
    if (madeFirstPool)
        loop.warmTarget = config.prefilledFrames;
    if (deliverPool.outstandingCount() >= config.queueDepth) {
        ++m_dropped;  // the consumer holds every frame it may: this one is not made
        return true;
    }

    PixelBufferRef grabbed = loop.sourcePool->makeBuffer();
    bool ok = false;
    if (grabbed && source.window != 0) {
        ok = loop.grabber.grabWindow(source.window, sourceRect, *grabbed);
    } else if (grabbed) {
        const bool uncut = uncutGrabEvery() > 0 && ++loop.screenGrabs % uncutGrabEvery() == 0;
        OwnWindowGate::shared().beforeGrab();
        ok = uncut ? loop.grabber.grabScreen(sourceRect, {}, *grabbed)
                   : loop.grabber.grabScreen(sourceRect, source.excludedWindows, *grabbed, source.excludedProcesses);
        std::lock_guard lock(m_mutex);
        m_grabTimes = loop.grabber.grabTimes();
    }
    if (!ok) {
        ++m_dropped;
        return true;
    }
    // The last gate: whatever the grab made of the window listing, a frame that shows one of the
    // program's own windows (as the toolkit knows them) goes no further; the consumer keeps its
    // last good frame.
    if (source.window == 0 && !ownWindowGateOff()) {
        if (const std::optional<OwnWindowGate::Hit> hit = OwnWindowGate::shared().check(*grabbed, sourceRect)) {
            ++m_dropped;
            ++m_ownWindowsHeld;
            OwnWindowGate::shared().held(*hit);
            return true;
        }
    }

    PixelBufferRef out = grabbed;
    QRect content(QPoint(0, 0), outSize);
    double cursorScale = 1.0;
    if (scaled) {
        out = loop.outputPool->makeBuffer();
        if (!out) {
            ++m_dropped;
            return true;
        }
        const Fit fit = fitInto(sourceRect.size(), destination, config.preservesAspectRatio);
        content = fit.content;
        if (content.size() != outSize)
            out->fill(0xFF000000);
        PixelBufferRef target = subView(out, content);
        scaleBGRA(*grabbed, QRect(QPoint(0, 0), sourceRect.size()), *target);
        grabbed.reset();
        cursorScale = fit.cursorScale;
    }

    if (config.showsCursor)
        drawCursor(loop.cursor, *out, located->cursorOrigin, cursorScale, content.topLeft());

    frame.buffer = std::move(out);
    frame.contentRect = content;
    frame.status = CaptureFrameStatus::Complete;
    ++m_delivered;
    if (onFrame)
        onFrame(frame);
    // Up to the prefill, one more buffer is made resident whenever the consumer holds all but
    // kSpareResident of those made (idle ones are those made and not out): a consumer that keeps
    // frames (a delay line of full frames) finds one ready each tick, one that hands them back at
    // once never has the rest made, 8 MB each at 1080p kept resident for nothing.
    const int made = deliverPool.allocationCount();
    if (made >= loop.warmTarget)
        loop.warmTarget = 0;
    else if (made - deliverPool.outstandingCount() < kSpareResident)
        deliverPool.prefill(kSpareResident);
    return true;
}

}  // namespace orvel
