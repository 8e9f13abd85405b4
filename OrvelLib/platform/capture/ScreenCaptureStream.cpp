#include "platform/capture/ScreenCaptureStream.h"

#include "platform/Logger.h"
#include "platform/capture/ShareableContent.h"
#include "platform/capture/SystemAudioCapture.h"
#include "platform/x11/X11Connection.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace orvel {

namespace {

// How often the windows of excluded processes are listed again when the X server reports no
// change of its top-level windows.
constexpr int kLeftOutRefreshMs = 500;
// How often lost system audio is tried again: a sound server that restarts is back within a
// second, and each try that finds none costs one failed connection.
constexpr std::chrono::milliseconds kAudioRetryInterval{250};

QString alreadyAddedText() { return QStringLiteral("The stream output is already added."); }

QRect pointsRect(const QRect& pixels, double scale)
{
    if (!(scale > 1))
        return pixels;
    return QRectF(pixels.x() / scale, pixels.y() / scale, pixels.width() / scale, pixels.height() / scale).toRect();
}

}  // namespace

// Everything the capture threads touch, kept alive by whoever still needs it (the stream and an
// asynchronous stop).
struct ScreenCaptureStream::State {
    // Serialises start, stop and updates.
    std::mutex control;
    // Guards filter, configuration and leftOut, and applying them to the running stream.
    mutable std::mutex mutex;
    ContentFilter filter;
    ScreenCaptureConfiguration configuration;
    std::vector<uint32_t> leftOut;  // windows of the filter's excluded processes

    bool wantsScreen = false;
    bool wantsAudio = false;
    bool started = false;
    std::atomic<double> pointScale{1.0};

    // Copies taken at start; read by the capture threads.
    std::function<void(const CapturedFrame&)> onScreenFrame;
    std::function<void(const SampleBuffer&)> onAudioSample;
    std::function<void(CaptureStream::Error)> onStop;
    std::function<void(const QString&)> onSystemAudioLost;
    std::function<void()> onSystemAudioRestored;
    std::function<void(const QRect&)> onDisplayChanged;
    std::atomic<bool> systemAudioLost{false};
    // The running system-audio capture's stream failed; it is replaced by the retry.
    std::atomic<bool> audioFailed{false};

    std::unique_ptr<CaptureStream> video;
    std::unique_ptr<SystemAudioCapture> audio;
    int64_t deliveredBefore = 0;
    int64_t heldBefore = 0;
    ScreenGrabTimes grabTimesBefore;

    std::thread watcher;
    std::atomic<bool> watcherStop{false};

    // Tries lost system audio again while the stream runs.
    std::thread audioRetry;
    std::mutex retryMutex;
    std::condition_variable retryWake;
    bool retryEnding = false;  // under retryMutex
    int wakePipe[2] = {-1, -1};

    Logger logger = makeLogger(QStringLiteral("ScreenCaptureStream"));

    ~State()
    {
        stop();
        for (int fd : wakePipe)
            if (fd >= 0)
                ::close(fd);
    }

    void deliverFrame(const CapturedFrame& frame)
    {
        if (!wantsScreen || !onScreenFrame)
            return;
        const double scale = pointScale.load();
        if (frame.contentRect && scale > 1) {
            CapturedFrame copy = frame;
            copy.contentRect = pointsRect(*frame.contentRect, scale);
            onScreenFrame(copy);
            return;
        }
        onScreenFrame(frame);
    }

    // With `mutex` held.
    bool watchesProcesses() const
    {
        return filter.style != ContentFilter::Style::window && !filter.excludedProcessIDs.empty();
    }

    // Lists the windows of the excluded processes and applies a change to the running stream.
    void refreshLeftOut(X11Connection& connection)
    {
        std::vector<int32_t> pids;
        {
            std::lock_guard lock(mutex);
            if (!watchesProcesses()) {
                if (leftOut.empty())
                    return;
            } else {
                pids = filter.excludedProcessIDs;
            }
        }
        std::vector<uint32_t> windows = pids.empty() ? std::vector<uint32_t>{} : windowsOfProcesses(connection, pids);
        std::sort(windows.begin(), windows.end());
        std::lock_guard lock(mutex);
        if (windows == leftOut)
            return;
        leftOut = std::move(windows);
        if (video)
            video->updateSource(sourceFor(filter, configuration, leftOut));
    }

    // With `control` held. True when the capture runs; a failure is said once per loss.
    bool startAudio()
    {
        if (audio)
            return true;
        auto capture = std::make_unique<SystemAudioCapture>();
        capture->onSamples = [this](const SampleBuffer& buffer) {
            if (onAudioSample)
                onAudioSample(buffer);
        };
        capture->onFailure = [this] {
            logger.error(QStringLiteral("System audio capture failed while recording; trying it again"));
            audioFailed = true;
            loseSystemAudio(QStringLiteral("system audio capture failed while recording"));
        };
        audioFailed = false;
        if (auto error = capture->start()) {
            if (!systemAudioLost.load())
                logger.error(QStringLiteral("System audio unavailable, recording without it until it can be captured: %1")
                                 .arg(SystemAudioCapture::errorText(*error)));
            loseSystemAudio(SystemAudioCapture::errorText(*error));
            return false;
        }
        audio = std::move(capture);
        return true;
    }

    // The retry's round: lost system audio (a failed capture, or one that could not start) is
    // started again. A start, stop or update under way leaves it to the next round.
    void retryAudio()
    {
        std::unique_lock lock(control, std::try_to_lock);
        // A capture that failed just as it was started again is not lost yet: it is replaced all
        // the same.
        if (!lock.owns_lock() || !started || (!systemAudioLost.load() && !audioFailed.load()))
            return;
        {
            std::lock_guard stateLock(mutex);
            if (!wantsAudio || !configuration.capturesAudio)
                return;
        }
        if (audioFailed.load())
            stopAudio();
        if (!startAudio() || !systemAudioLost.exchange(false))
            return;
        logger.info(QStringLiteral("System audio captured again"));
        if (onSystemAudioRestored)
            onSystemAudioRestored();
    }

    void startAudioRetry()
    {
        if (audioRetry.joinable())
            return;
        {
            std::lock_guard lock(retryMutex);
            retryEnding = false;
        }
        audioRetry = std::thread([this] {
            pthread_setname_np(pthread_self(), "audio-retry");
            std::unique_lock lock(retryMutex);
            while (!retryWake.wait_for(lock, kAudioRetryInterval, [this] { return retryEnding; })) {
                lock.unlock();
                retryAudio();
                lock.lock();
            }
        });
    }

    // With `control` held: the retry never waits for it.
    void stopAudioRetry()
    {
        if (!audioRetry.joinable())
            return;
        {
            std::lock_guard lock(retryMutex);
            retryEnding = true;
        }
        retryWake.notify_all();
        audioRetry.join();
    }

    void loseSystemAudio(const QString& reason)
    {
        if (!systemAudioLost.exchange(true) && onSystemAudioLost)
            onSystemAudioLost(reason);
    }

    void stopAudio()
    {
        if (audio) {
            audio->stop();
            audio.reset();
        }
        audioFailed = false;
    }

    // A display resized or moved (RandR) is followed: the capture reads the display's new
    // rectangle, scaled into the same output size, instead of the rectangle it had at the start.
    void followDisplay()
    {
        uint32_t display = 0;
        {
            std::lock_guard lock(mutex);
            if (filter.style != ContentFilter::Style::display || filter.displayID == 0)
                return;
            display = filter.displayID;
        }
        std::optional<QRect> frame;
        for (const ShareableDisplay& d : ShareableContent::displays())
            if (d.displayID == display)
                frame = d.frame;
        std::unique_lock lock(mutex);
        // A display switched off keeps its last rectangle: there is nothing newer to read.
        if (!frame || frame->isEmpty() || *frame == filter.contentRect)
            return;
        logger.info(QStringLiteral("The display changed from %1x%2+%3+%4 to %5x%6+%7+%8: following it")
                        .arg(filter.contentRect.width())
                        .arg(filter.contentRect.height())
                        .arg(filter.contentRect.x())
                        .arg(filter.contentRect.y())
                        .arg(frame->width())
                        .arg(frame->height())
                        .arg(frame->x())
                        .arg(frame->y()));
        filter.contentRect = *frame;
        if (video)
            video->updateSource(sourceFor(filter, configuration, leftOut));
        lock.unlock();
        if (onDisplayChanged)
            onDisplayChanged(*frame);
    }

    // Follows the X server's top-level windows for the windows of the excluded processes: every
    // creation, map or reparenting of a top-level window lists them again, and so does a quiet
    // half second. Screen changes (RandR) make the capture follow its display.
    void startWatcher()
    {
        if (watcher.joinable())
            return;
        if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            wakePipe[0] = wakePipe[1] = -1;
            return;
        }
        watcherStop = false;
        watcher = std::thread([this] { watch(); });
    }

    void stopWatcher()
    {
        if (!watcher.joinable())
            return;
        watcherStop = true;
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(wakePipe[1], &byte, 1);
        watcher.join();
        char drain[16];
        while (::read(wakePipe[0], drain, sizeof drain) > 0) {
        }
    }

    void watch()
    {
        pthread_setname_np(pthread_self(), "capture-exclude");
        std::unique_ptr<X11Connection> conn = X11Connection::open();
        if (!conn)
            return;
        xcb_connection_t* c = conn->connection();
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, conn->root(), XCB_CW_EVENT_MASK, &mask);
        const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
        const bool hasRandr = randr && randr->present;
        if (hasRandr)
            xcb_randr_select_input(c, conn->root(),
                                   XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE);
        xcb_flush(c);
        // Windows made (or a display changed) between the start's listing and this selection
        // send no event to us.
        refreshLeftOut(*conn);
        followDisplay();
        while (!watcherStop.load()) {
            bool changed = false;
            bool displayChanged = false;
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                const uint8_t type = event->response_type & 0x7F;
                if (hasRandr
                    && (type == randr->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY
                        || type == randr->first_event + XCB_RANDR_NOTIFY))
                    displayChanged = true;
                switch (type) {
                case XCB_CREATE_NOTIFY:
                case XCB_MAP_NOTIFY:
                case XCB_REPARENT_NOTIFY:
                case XCB_DESTROY_NOTIFY:
                    changed = true;
                    break;
                default:
                    break;
                }
                std::free(event);
            }
            if (xcb_connection_has_error(c))
                return;
            if (displayChanged)
                followDisplay();
            if (changed) {
                refreshLeftOut(*conn);
                continue;
            }
            pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            const int ready = ::poll(fds, 2, kLeftOutRefreshMs);
            if (watcherStop.load())
                return;
            if (ready == 0)
                refreshLeftOut(*conn);
        }
    }

    std::optional<QString> stop()
    {
        std::lock_guard lock(control);
        stopWatcher();
        stopAudioRetry();
        if (!started)
            return CaptureStream::errorText(CaptureStream::Error::notRunning);
        if (video)
            video->stop();
        stopAudio();
        return std::nullopt;
    }
};

ScreenCaptureStream::ScreenCaptureStream(ContentFilter filter, ScreenCaptureConfiguration configuration)
    : m_state(std::make_shared<State>())
{
    m_state->filter = std::move(filter);
    m_state->configuration = configuration;
    m_state->pointScale = m_state->filter.pointPixelScale;
}

ScreenCaptureStream::~ScreenCaptureStream()
{
    m_state->stop();
}

std::optional<QString> ScreenCaptureStream::addStreamOutput(OutputType type)
{
    State& s = *m_state;
    std::lock_guard lock(s.control);
    bool& wanted = type == OutputType::screen ? s.wantsScreen : s.wantsAudio;
    if (wanted)
        return alreadyAddedText();
    wanted = true;
    // The screen's reader is made now and prepared beside the rest of the recording's set-up, so
    // that the first frame after startCapture comes at once.
    if (type == OutputType::screen && X11Connection::shared()) {
        std::lock_guard stateLock(s.mutex);
        if (!s.video) {
            s.video = std::make_unique<CaptureStream>(sourceFor(s.filter, s.configuration, s.leftOut),
                                                      streamConfigurationFor(s.configuration));
            s.video->prepare();
        }
    }
    return std::nullopt;
}

std::optional<QString> ScreenCaptureStream::startCapture()
{
    State& s = *m_state;
    std::lock_guard lock(s.control);
    if (s.video && s.video->isRunning())
        return std::nullopt;
    X11Connection* x = X11Connection::shared();
    if (!x)
        return CaptureStream::errorText(CaptureStream::Error::noDisplay);

    s.onScreenFrame = onScreenFrame;
    s.onAudioSample = onAudioSample;
    s.onStop = onStop;
    s.onSystemAudioLost = onSystemAudioLost;
    s.onSystemAudioRestored = onSystemAudioRestored;
    s.onDisplayChanged = onDisplayChanged;
    s.systemAudioLost = false;
    // The first frame already leaves the excluded processes' windows out.
    s.refreshLeftOut(*x);

    ScreenCaptureConfiguration configuration;
    {
        std::lock_guard stateLock(s.mutex);
        configuration = s.configuration;
        if (s.video && s.video->isPrepared()) {
            // Made at the set-up: brought up to the source and configuration of now.
            s.video->updateConfiguration(streamConfigurationFor(s.configuration));
            s.video->updateSource(sourceFor(s.filter, s.configuration, s.leftOut));
        } else {
            if (s.video) {
                s.deliveredBefore += s.video->deliveredFrames();
                s.heldBefore += s.video->ownWindowFramesHeld();
                s.grabTimesBefore += s.video->screenGrabTimes();
            }
            s.video = std::make_unique<CaptureStream>(sourceFor(s.filter, s.configuration, s.leftOut),
                                                      streamConfigurationFor(s.configuration));
        }
    }
    State* state = &s;
    s.video->onFrame = [state](const CapturedFrame& frame) { state->deliverFrame(frame); };
    s.video->onStop = [state](CaptureStream::Error error) {
        if (state->onStop)
            state->onStop(error);
    };
    // The computer's sound is captured before the first frame arrives: the recording starts with
    // that frame, and a monitor stream connected after it (a slow server round trip on a busy
    // machine) would leave the first moments silent. Sound before the first frame is left out.
    if (s.wantsAudio && configuration.capturesAudio)
        s.startAudio();
    if (auto error = s.video->start()) {
        s.stopAudio();
        return CaptureStream::errorText(*error);
    }
    s.started = true;
    s.startWatcher();
    if (s.wantsAudio)
        s.startAudioRetry();
    return std::nullopt;
}

std::optional<QString> ScreenCaptureStream::stopCapture()
{
    return m_state->stop();
}

void ScreenCaptureStream::stopCapture(std::function<void(std::optional<QString>)> completion)
{
    std::thread([state = m_state, completion = std::move(completion)] {
        pthread_setname_np(pthread_self(), "capture-stop");
        const std::optional<QString> result = state->stop();
        if (completion)
            completion(result);
    }).detach();
}

bool ScreenCaptureStream::isRunning() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->video && m_state->video->isRunning();
}

bool ScreenCaptureStream::isCapturingSystemAudio() const
{
    std::lock_guard lock(m_state->control);
    return m_state->audio && m_state->audio->isRunning() && !m_state->audioFailed.load();
}

bool ScreenCaptureStream::hasLostSystemAudio() const
{
    return m_state->systemAudioLost.load();
}

int64_t ScreenCaptureStream::deliveredFrames() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->deliveredBefore + (m_state->video ? m_state->video->deliveredFrames() : 0);
}

int64_t ScreenCaptureStream::ownWindowFramesHeld() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->heldBefore + (m_state->video ? m_state->video->ownWindowFramesHeld() : 0);
}

std::optional<ScreenGrabTimes> ScreenCaptureStream::screenGrabTimes() const
{
    std::lock_guard lock(m_state->mutex);
    ScreenGrabTimes times = m_state->grabTimesBefore;
    if (m_state->video)
        times += m_state->video->screenGrabTimes();
    return times;
}

std::optional<QString> ScreenCaptureStream::updateConfiguration(const ScreenCaptureConfiguration& configuration)
{
    State& s = *m_state;
    std::lock_guard lock(s.control);
    {
        std::lock_guard stateLock(s.mutex);
        if (s.video && s.video->isRunning()) {
            if (auto error = s.video->updateConfiguration(streamConfigurationFor(configuration)))
                return CaptureStream::errorText(*error);
            if (auto error = s.video->updateSource(sourceFor(s.filter, configuration, s.leftOut)))
                return CaptureStream::errorText(*error);
        }
        s.configuration = configuration;
    }
    if (s.started && s.video && s.video->isRunning() && s.wantsAudio) {
        if (configuration.capturesAudio)
            s.startAudio();
        else
            s.stopAudio();
    }
    return std::nullopt;
}

std::optional<QString> ScreenCaptureStream::updateContentFilter(const ContentFilter& filter)
{
    State& s = *m_state;
    std::lock_guard lock(s.control);
    {
        std::lock_guard stateLock(s.mutex);
        if (s.video && s.video->isRunning()) {
            if (auto error = s.video->updateSource(sourceFor(filter, s.configuration, s.leftOut)))
                return CaptureStream::errorText(*error);
        }
        s.filter = filter;
        s.pointScale = filter.pointPixelScale;
    }
    if (X11Connection* x = X11Connection::shared())
        s.refreshLeftOut(*x);
    return std::nullopt;
}

ContentFilter ScreenCaptureStream::filter() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->filter;
}

ScreenCaptureConfiguration ScreenCaptureStream::configuration() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->configuration;
}

CaptureStreamSource ScreenCaptureStream::sourceFor(const ContentFilter& filter,
                                                   const ScreenCaptureConfiguration& configuration,
                                                   const std::vector<uint32_t>& windowsLeftOut)
{
    CaptureStreamSource source;
    source.scale = filter.pointPixelScale > 0 ? filter.pointPixelScale : 1.0;
    if (filter.style == ContentFilter::Style::window) {
        source.window = filter.windowID;
        // A source rectangle of a window filter lies inside the window.
        if (configuration.sourceRect && !configuration.sourceRect->isEmpty())
            source.rect = configuration.sourceRect->toAlignedRect();
        return source;
    }
    const QRect display = filter.contentRect;
    if (configuration.sourceRect && !configuration.sourceRect->isEmpty()) {
        // The area in display-local points; on X11 a point is a root pixel.
        const QRect area = configuration.sourceRect->translated(display.topLeft()).toAlignedRect();
        source.rect = display.isEmpty() ? area : area.intersected(display);
    } else {
        source.rect = display;
    }
    source.excludedWindows = filter.excludedWindowIDs;
    source.excludedProcesses = filter.excludedProcessIDs;
    for (uint32_t id : windowsLeftOut) {
        if (std::find(source.excludedWindows.begin(), source.excludedWindows.end(), id) == source.excludedWindows.end())
            source.excludedWindows.push_back(id);
    }
    return source;
}

CaptureStreamConfiguration ScreenCaptureStream::streamConfigurationFor(const ScreenCaptureConfiguration& configuration)
{
    CaptureStreamConfiguration c;
    if (configuration.width > 0 && configuration.height > 0)
        c.outputSize = QSize(configuration.width, configuration.height);
    if (configuration.destinationRect && !configuration.destinationRect->isEmpty()) {
        c.destinationRect = configuration.destinationRect->toAlignedRect();
        c.preservesAspectRatio = configuration.preservesAspectRatio;
    }
    c.frameRate = configuration.frameRate;
    c.showsCursor = configuration.showsCursor;
    c.queueDepth = configuration.queueDepth;
    c.prefilledFrames = configuration.prefilledFrames;
    return c;
}

std::vector<uint32_t> ScreenCaptureStream::windowsOfProcesses(X11Connection& connection,
                                                              const std::vector<int32_t>& processIDs)
{
    std::vector<uint32_t> result;
    if (processIDs.empty())
        return result;
    const xcb_atom_t pidAtom = connection.atom("_NET_WM_PID");
    if (pidAtom == XCB_ATOM_NONE)
        return result;

    struct Pending {
        xcb_window_t topLevel;
        xcb_window_t window;
    };
    std::vector<Pending> level;
    const auto topLevels = connection.childrenOf({connection.root()});
    for (xcb_window_t w : topLevels.front())
        level.push_back({w, w});
    // The top-level window itself, the client a window manager put inside its frame, and one
    // more wrapper below that.
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        std::vector<xcb_window_t> windows;
        windows.reserve(level.size());
        for (const Pending& p : level)
            windows.push_back(p.window);
        const std::vector<std::optional<int32_t>> named = connection.processesNamedBy(windows);
        std::vector<Pending> unnamed;
        for (size_t i = 0; i < level.size(); ++i) {
            if (named[i]) {
                const int32_t pid = *named[i];
                if (std::find(processIDs.begin(), processIDs.end(), pid) != processIDs.end()
                    && std::find(result.begin(), result.end(), level[i].topLevel) == result.end())
                    result.push_back(level[i].topLevel);
                continue;  // a window with an owner says who owns what it holds
            }
            unnamed.push_back(level[i]);
        }
        if (depth == 2)
            break;
        std::vector<xcb_window_t> parents;
        parents.reserve(unnamed.size());
        for (const Pending& p : unnamed)
            parents.push_back(p.window);
        const auto children = connection.childrenOf(parents);
        level.clear();
        for (size_t i = 0; i < unnamed.size(); ++i) {
            // A top-level window already left out needs no further look.
            if (std::find(result.begin(), result.end(), unnamed[i].topLevel) != result.end())
                continue;
            for (xcb_window_t child : children[i])
                level.push_back({unnamed[i].topLevel, child});
        }
    }
    return result;
}

}  // namespace orvel
