/*
 * Keeps a window recording attached to its window. A timer polls the on-screen window list, moves
 * the recording bounds along with the window, looks for a replacement when the recorded ID is
 * missing, and asks for a stop when it stays missing. Changed bounds feed the full-screen verdict,
 * which reconfigures the stream and posts FullscreenRecoverySucceeded; a filter swap posts the
 * same message, and the observer set up by start() turns both into segments of the event log.
 * State shared with the recording is reached through m_host. start() and stop() bracket the
 * polling, and neither clears what resetForRecording() clears.
 */
#include "recording/RecordedWindowTracker.h"

#include "capture/ContentPickerManager.h"
#include "capture/StreamOutput.h"
#include "core/AppMessages.h"
#include "core/BundleInfo.h"
#include "core/SettingsManager.h"
#include "cursor/CursorTrackRecorder.h"
#include "cursor/RecordingEventLog.h"
#include "overlays/DrawingStrokeManager.h"
#include "platform/MainThread.h"
#include "platform/capture/CaptureBackendLoader.h"
#include "platform/capture/ShareableContent.h"
#include "recording/RecordingManager.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace orvel {

namespace {

// Four polls a second. Together with the limit of 8 misses, a window counts as closed 1.75 s after
// the first poll that missed it.
constexpr int kBoundsTimerIntervalMs = 250;
constexpr int kWindowGonePollLimit = 8;
// The difference in width and in height must each stay below this.
constexpr double kSizeTolerance = 2.0;
// Both sides must exceed this before a window is taken as a replacement merely because its
// application matches; it keeps small panels out.
constexpr double kOwnerNameMinimumSide = 100.0;
// Share of the display's area from which a window counts as full screen, so one slightly short of
// the display still qualifies.
constexpr double kFullscreenAreaRatio = 0.95;

// Debug traces: composed for diagnostics, written only by debug builds.
void trace(const Logger& log, const QString& text)
{
    if (BundleInfo::isDebugBuild())
        log.debug(text);
}

QString rectText(const QRectF& r)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Exact, not Qt's fuzzy comparison.
bool sameRect(const QRectF& a, const QRectF& b)
{
    // Even a shift of a fraction of a point counts as a move and is followed.
    return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}

// The result points into the given list and is valid only as long as that list is. Entries without
// a number do not match.
const OnScreenWindowInfo* windowWithID(const std::vector<OnScreenWindowInfo>& list, uint32_t id)
{
    for (const OnScreenWindowInfo& w : list) {
        if (w.number && *w.number == id)
            return &w;
    }
    return nullptr;
}

// Compares sizes only, not positions: 800x600 matches 801.5x599, but not 802x600, because the
// tolerance itself is excluded.
bool sizeMatches(const QRectF& frame, const QRectF& reference)
{
    return std::abs(frame.width() - reference.width()) < kSizeTolerance
        && std::abs(frame.height() - reference.height()) < kSizeTolerance;
}

// The candidate whose origin is nearest to `origin` (sum of the absolute differences); on a tie
// the earlier entry, the one further in front, wins.
template <typename Predicate>
const OnScreenWindowInfo* nearestCandidate(const std::vector<OnScreenWindowInfo>& list, const QPointF& origin,
                                           Predicate isCandidate)
{
    const OnScreenWindowInfo* best = nullptr;
    double bestDistance = 0;
    for (const OnScreenWindowInfo& w : list) {
        if (!isCandidate(w))
            continue;
        const double d = std::abs(w.bounds.x() - origin.x()) + std::abs(w.bounds.y() - origin.y());
        // The strict comparison keeps the earlier entry on a tie: for the origin (100, 100),
        // windows at (110, 100) and (100, 90) are both 10 away, and the first in the list stays.
        if (!best || d < bestDistance) {
            best = &w;
            bestDistance = d;
        }
    }
    // Null when no entry passed the predicate.
    return best;
}

QString ownerText(const OnScreenWindowInfo& w)
{
    return w.ownerName.value_or(QStringLiteral("unknown"));
}

}  // namespace

// ===== The swap performer =====

RecordedWindowTracker::FilterSwapAdapter::FilterSwapAdapter(RecordingManager& manager)
    : FilterSwapAdapter(&manager, manager.recordedWindowTracker())
{
}

RecordedWindowTracker::FilterSwapAdapter::FilterSwapAdapter(QObject* owner, RecordedWindowTracker& tracker)
    : m_owner(owner), m_tracker(&tracker)
{
}

void RecordedWindowTracker::FilterSwapAdapter::performFilterSwap(const WindowSnapshot& window,
                                                                 FullscreenRecoveryTrigger trigger,
                                                                 std::function<void(bool)> completion)
{
    // The swap runs in a main-thread step of its own, never inside the tracker's evaluation.
    runOnMain([owner = m_owner, tracker = m_tracker, window, trigger, completion = std::move(completion)] {
        // Without an owner the swap is skipped, yet the completion still hears false, so whoever
        // asked gets an answer either way.
        const bool ok = owner && tracker->performFilterSwap(window, trigger);
        if (completion)
            completion(ok);
    });
}

// ===== Tracking =====

RecordedWindowTracker::RecordedWindowTracker(Host host) : m_host(std::move(host)) {}

RecordedWindowTracker::~RecordedWindowTracker() = default;

// Clears what one recording must not inherit from the one before: the count of missed polls and
// the full-screen verdict.
void RecordedWindowTracker::resetForRecording()
{
    m_windowGonePollCount = 0;
    m_nativeFullscreenActive = false;
}

// The test hook replaces the real window list when it is set.
std::vector<OnScreenWindowInfo> RecordedWindowTracker::windowList() const
{
    return m_host.windowListForTesting ? m_host.windowListForTesting() : ContentPickerManager::onScreenWindowInfos();
}

void RecordedWindowTracker::applyBounds(const QRectF& frame)
{
    // Hands the bounds to the stream output as well.
    m_host.setRecordingBounds(frame);
}

// Reads the window's place once, outside the timer: first by ID, then by the nearest window of the
// captured size. Unlike poll(), it leaves the drawings and the full-screen verdict alone and does
// not count misses.
void RecordedWindowTracker::updateRecordedWindowBounds()
{
    if (!m_host.contentInfo || m_host.contentInfo->type != RecordingContentType::window)
        return;
    const std::vector<OnScreenWindowInfo> windows = windowList();
    // A copy, because adoptReplacementWindowID() replaces m_host.contentInfo.
    const ContentInfo info = *m_host.contentInfo;
    const QRectF old = m_host.recordingBounds;

    if (info.windowID) {
        if (const OnScreenWindowInfo* w = windowWithID(windows, *info.windowID)) {
            applyBounds(QRectF(w->bounds));
            trace(m_host.logger, QStringLiteral("✏️ Updated recording bounds (by windowID %1): %2 → %3 (window: %4)")
                                .arg(*info.windowID)
                                .arg(rectText(old), rectText(QRectF(w->bounds)), ownerText(*w)));
            return;
        }
        trace(m_host.logger,
              QStringLiteral("✏️ Window ID %1 no longer on screen, falling back to size match").arg(*info.windowID));
    }

    // The size and origin stored in the content info are the reference here, whereas poll()
    // searches around the current recording bounds.
    const QRectF captured(info.bounds);
    const OnScreenWindowInfo* match = nearestCandidate(windows, captured.topLeft(), [&](const OnScreenWindowInfo& w) {
        return sizeMatches(QRectF(w.bounds), captured);
    });
    if (!match) {
        trace(m_host.logger,
              QStringLiteral("✏️ No windows found matching size %1x%2").arg(captured.width()).arg(captured.height()));
        return;
    }
    const QRectF frame(match->bounds);
    const std::optional<uint32_t> number = match->number;
    const QString owner = ownerText(*match);
    applyBounds(frame);
    // A match without a number still moves the bounds, but the recorded ID stays as it was.
    if (number)
        adoptReplacementWindowID(*number);
    trace(m_host.logger, QStringLiteral("✏️ Updated recording bounds (by size match): %1 → %2 (window: %3)")
                        .arg(rectText(old), rectText(frame), owner));
}

// Sets up the recovery tracker, the segment observer and the timer, for window recordings only. A
// second call replaces all three, so no tick or message is handled twice.
void RecordedWindowTracker::start()
{
    if (!m_host.contentInfo || m_host.contentInfo->type != RecordingContentType::window)
        return;
    if (m_timer)
        m_timer->stop();

    // Full-screen recovery: a tracker for a window that names its program; the segment observer
    // in every case (the frame check posts the same message without a tracker).
    const ContentInfo& info = *m_host.contentInfo;
    m_recoveryTracker.reset();
    m_recoveryAdapter = nullptr;
    if (info.windowID && info.bundleID) {
        auto adapter = std::make_unique<FilterSwapAdapter>(m_host.owner, *this);
        // A non-owning pointer: the adapter itself moves into the tracker below, so wherever the
        // tracker is reset this pointer is cleared too.
        m_recoveryAdapter = adapter.get();
        // The frame from the content info is only the fallback; if the backend lists a display
        // with the same ID, that frame is used.
        QRectF displayFrame(info.displayFrame);
        for (const ShareableDisplay& d : CaptureBackendLoader::shared().displays()) {
            if (d.displayID == info.displayID) {
                displayFrame = QRectF(d.frame);
                break;
            }
        }
        FullscreenRecoveryTracker::OriginalContext context{*info.windowID, *info.bundleID, info.title, info.displayID,
                                                           displayFrame};
        m_recoveryTracker = std::make_unique<FullscreenRecoveryTracker>(
            context, std::make_unique<ShareableContentWindowProvider>(), std::move(adapter));
    }
    // The tracker lives as long as its owner: a step that finds the owner alive finds it too.
    QPointer<QObject> owner(m_host.owner);
    RecordedWindowTracker* self = this;
    // Reports from the bounds check and from the filter swap both arrive here, so segments are
    // opened and closed in one place.
    m_succeededToken.emplace(MessageCenter::defaultCenter().observe<FullscreenRecoverySucceeded>(
        [owner, self](const FullscreenRecoverySucceeded& message) {
            if (owner)
                self->updateFullscreenSegment(message);
        }));

    auto timer = std::make_unique<QTimer>();
    timer->setInterval(kBoundsTimerIntervalMs);
    QObject::connect(timer.get(), &QTimer::timeout, m_host.owner, [owner, self] {
        if (!owner)
            return;
        self->poll();
        // Read after the poll, so an auto-stop on this tick starts no tracker poll.
        if (self->m_recoveryTracker) {
            // The tracker is tested again inside the step, because stop() may have dropped it by
            // the time the step runs.
            runOnMain([owner, self] {
                if (owner && self->m_recoveryTracker)
                    self->m_recoveryTracker->poll();
            });
        }
    });
    // QTimer first fires after a full interval, so the first poll comes 250 ms after the start.
    timer->start();
    m_timer = std::move(timer);
}

// Can be called when nothing is running. A full-screen segment that is still open is not closed
// here: its start time stays in m_host.openFullscreenSegmentStart, and the observer that would
// close it is gone.
void RecordedWindowTracker::stop()
{
    if (m_timer) {
        m_timer->stop();
        m_timer.reset();
    }
    m_recoveryTracker.reset();
    m_recoveryAdapter = nullptr;
    m_succeededToken.reset();
}

// One tick of the tracking. The window is sought by ID, then by size, then by application, and the
// first of these to find a candidate ends the search.
void RecordedWindowTracker::poll()
{
    if (!m_host.contentInfo || m_host.contentInfo->type != RecordingContentType::window)
        return;
    const std::vector<OnScreenWindowInfo> windows = windowList();
    const ContentInfo info = *m_host.contentInfo;

    auto clearDrawings = [] {
        // Strokes drawn over the old place would land beside the window now.
        DrawingStrokeManager::shared().clear();
        MessageCenter::defaultCenter().post(DrawingStrokesDidClear{});
    };
    // Moves the recording to a candidate whose rectangle differs from the current bounds. The
    // bounds and the ID are written before the full-screen check, because
    // evaluateNativeFullscreenState() reads both from m_host.
    auto follow = [&](const OnScreenWindowInfo* candidate) {
        if (!candidate || sameRect(QRectF(candidate->bounds), m_host.recordingBounds))
            return;
        const QRectF frame(candidate->bounds);
        const std::optional<uint32_t> number = candidate->number;
        const bool fullscreen = candidate->isFullscreen;
        clearDrawings();
        applyBounds(frame);
        if (number)
            adoptReplacementWindowID(*number);
        evaluateNativeFullscreenState(fullscreen);
    };

    if (info.windowID) {
        if (const OnScreenWindowInfo* w = windowWithID(windows, *info.windowID)) {
            // Only misses in a row count: after 7 misses, one sighting starts the count again from
            // 0.
            if (m_windowGonePollCount != 0)
                m_windowGonePollCount = 0;
            const QRectF frame(w->bounds);
            // The usual tick ends here. Strokes are cleared, bounds written and the verdict
            // renewed only when the rectangle has changed.
            if (sameRect(frame, m_host.recordingBounds))
                return;
            const bool fullscreen = w->isFullscreen;
            clearDrawings();
            applyBounds(frame);
            evaluateNativeFullscreenState(fullscreen);
            return;
        }
        ++m_windowGonePollCount;
        trace(m_host.logger, QStringLiteral("Window %1 not on screen (poll %2/%3)")
                            .arg(*info.windowID)
                            .arg(m_windowGonePollCount)
                            .arg(kWindowGonePollLimit));
        // Tested before the search for a replacement, so the eighth miss in a row ends the
        // recording without looking for another window.
        if (m_windowGonePollCount >= kWindowGonePollLimit) {
            trace(m_host.logger, QStringLiteral("Recorded window %1 closed — auto-stopping").arg(*info.windowID));
            autoStopForClosedWindow();
            return;
        }
    }

    // Replacement by size.
    const QRectF bounds = m_host.recordingBounds;
    // The reference is the latest recording bounds, so a window resized during the recording is
    // sought at its last size, not at the size it had when it was picked.
    if (const OnScreenWindowInfo* bySize = nearestCandidate(windows, bounds.topLeft(), [&](const OnScreenWindowInfo& w) {
            return sizeMatches(QRectF(w.bounds), bounds);
        })) {
        follow(bySize);
        return;
    }

    // Replacement by application.
    if (!info.appName)
        return;
    // The last resort accepts another size, provided both sides exceed 100: a 300x100 window is
    // passed over, a 300x101 one is not. Among several, the one nearest to the old origin is
    // taken.
    follow(nearestCandidate(windows, bounds.topLeft(), [&](const OnScreenWindowInfo& w) {
        return w.ownerName && *w.ownerName == *info.appName && w.bounds.width() > kOwnerNameMinimumSide
            && w.bounds.height() > kOwnerNameMinimumSide;
    }));
}

// Makes newID the recorded window for the content info, the cursor recorder and the outline. Does
// nothing without content info or when the ID is already the recorded one; a recording that had no
// ID gains one.
void RecordedWindowTracker::adoptReplacementWindowID(uint32_t newID)
{
    if (!m_host.contentInfo || m_host.contentInfo->windowID == newID)
        return;
    // For the trace only, where 0 stands for no earlier ID.
    const uint32_t oldID = m_host.contentInfo->windowID.value_or(0);
    ContentInfo info = *m_host.contentInfo;
    info.type = RecordingContentType::window;
    info.windowID = newID;
    m_host.contentInfo = info;
    // The misses belonged to the old ID; the adopted window starts with a full allowance.
    if (m_windowGonePollCount != 0)
        m_windowGonePollCount = 0;
    if (const std::shared_ptr<CursorTrackRecorder> recorder = m_host.capture.cursorTrackRecorder())
        recorder->updateWindowID(newID);  // runs on the recorder's queue before it returns
    // The outline names the recorded window: it follows the adoption at once, not only at the
    // next bounds write.
    m_host.updateCaptureOutline();
    trace(m_host.logger, QStringLiteral("✏️ Adopted replacement windowID: %1 → %2").arg(oldID).arg(newID));
}

// Asks the host to stop the recording, unless it is not running or already stopping.
void RecordedWindowTracker::autoStopForClosedWindow()
{
    if (!m_host.isRecording || m_host.isRecordingStopping)
        return;
    // Polling ends before the stop is requested, so no later tick can request it again.
    stop();
    const uint32_t displayID = m_host.recordingDisplayID;
    QPointer<QObject> owner(m_host.owner);
    // The callback and the display ID are copied into the step, so it needs nothing from the
    // tracker, only an owner that is still alive.
    runOnMain([owner, stopRecording = m_host.stopForClosedWindow, displayID] {
        if (owner && stopRecording)
            stopRecording(displayID);
    });
}

// ===== Full screen =====

QRect RecordedWindowTracker::aspectFitRect(QSizeF source, QSizeF output)
{
    // An empty source would mean a division by zero below; the answer is an empty rectangle.
    if (source.width() <= 0 || source.height() <= 0)
        return {};
    // The smaller ratio makes both sides fit. For 1440x900 into 1920x1080 the ratios are 1.33 and
    // 1.2; with 1.2 the result is 1728x1080 at x 96, y 0, which leaves equal bars left and right.
    const double s = std::min(output.width() / source.width(), output.height() / source.height());
    const double h = std::round(source.height() * s);
    const double y = std::round((output.height() - h) * 0.5);
    const double w = std::round(s * source.width());
    const double x = std::round((output.width() - w) * 0.5);
    return QRect(int(x), int(y), int(w), int(h));
}

// Compares areas only, not positions. On a 1920x1080 display a 1920x1040 window has a share of
// 0.963 and covers it, while 1920x1000 has 0.926 and does not. A display without area counts as
// not covered.
bool RecordedWindowTracker::coversDisplay(const QRectF& window, const QRectF& display)
{
    const double displayArea = display.width() * display.height();
    return displayArea > 0 && window.width() * window.height() / displayArea >= kFullscreenAreaRatio;
}

// The display's frame in coordinates that start at the window's corner: a display at (0, 0) and a
// window at (0, 25) give an origin of (0, -25).
QRectF RecordedWindowTracker::displayInWindow(const ContentInfo& info) const
{
    return QRectF(info.displayFrame).translated(-m_host.recordingBounds.topLeft());
}

// Works out whether the recorded window is full screen and acts only when that changes. The caller
// must have written the new bounds first, since the verdict is taken from m_host.recordingBounds.
void RecordedWindowTracker::evaluateNativeFullscreenState(bool windowSaysFullscreen)
{
    if (!m_host.contentInfo || m_host.contentInfo->type != RecordingContentType::window
        || !m_host.contentInfo->windowID)
        return;
    const ContentInfo info = *m_host.contentInfo;
    const QRectF display(info.displayFrame);
    // Either the window's own flag or the covered area is enough, but a display frame without area
    // gives false even when the flag is set.
    const bool verdict = display.width() * display.height() > 0
                      && (windowSaysFullscreen || coversDisplay(m_host.recordingBounds, display));
    if (verdict == m_nativeFullscreenActive)
        return;
    // Stored before the host is called, because currentStreamConfiguration() depends on it.
    m_nativeFullscreenActive = verdict;
    // Only entering reports a degrade of the smooth cursor; leaving does not take it back.
    if (verdict)
        m_host.degradeSmoothCursorForFilterChange(CursorDegradeDecision::Reason::fullscreenEntered);

    if (m_host.capture.stream()) {
        // Entering: the display's area fitted into the output; leaving: empty rectangles, the whole
        // window again. Both keep the aspect ratio.
        ScreenCaptureConfiguration configuration;
        configuration.width = m_host.captureWidth;
        configuration.height = m_host.captureHeight;
        configuration.scalesToFit = true;
        configuration.preservesAspectRatio = true;
        // The host fills in its settings before the rectangles are set, so they cannot be
        // overwritten by it.
        m_host.configureStream(configuration);
        if (verdict) {
            configuration.sourceRect = displayInWindow(info);
            configuration.destinationRect = QRectF(aspectFitRect(QSizeF(display.size()),
                                                                 QSizeF(m_host.captureWidth, m_host.captureHeight)));
        } else {
            configuration.sourceRect = QRectF();
            configuration.destinationRect = QRectF();
        }
        // An error is only traced: the compositor and the observers are told of the new state all
        // the same.
        if (const std::optional<QString> error = m_host.capture.stream()->updateConfiguration(configuration))
            trace(m_host.logger, QStringLiteral("📺 updateConfiguration (sourceRect/destRect) failed: ") + *error);
        else
            trace(m_host.logger, QStringLiteral("📺 sourceRect=%1 destRect=%2 applied")
                                .arg(rectText(configuration.sourceRect.value_or(QRectF())),
                                     rectText(configuration.destinationRect.value_or(QRectF()))));
    }
    if (m_host.capture.streamOutput()) {
        m_host.capture.streamOutput()->compositor().setFullscreenRecovered(verdict);
        trace(m_host.logger, QStringLiteral("setFullscreenRecovered: %1").arg(verdict ? "true" : "false"));
    }
    const uint32_t id = *info.windowID;
    // The ID appears twice, as old and new, because the window itself stays the same here; only a
    // filter swap can bring in another one.
    MessageCenter::defaultCenter().post(FullscreenRecoverySucceeded{
        verdict ? FullscreenRecoveryTrigger::enterFullscreen : FullscreenRecoveryTrigger::exitFullscreen, id, id});
    trace(m_host.logger, QStringLiteral("📺 Native fullscreen toggled via bounds-match: %1 (bounds %2x%3 vs display %4x%5)")
                        .arg(verdict ? "entered" : "exited")
                        .arg(m_host.recordingBounds.width())
                        .arg(m_host.recordingBounds.height())
                        .arg(display.width())
                        .arg(display.height()));
}

// Builds the stream configuration for the present state: an area capture gets its own rectangle, a
// full-screen window gets the display fitted into the output, and otherwise no rectangle is set
// here.
ScreenCaptureConfiguration RecordedWindowTracker::currentStreamConfiguration() const
{
    ScreenCaptureConfiguration c;
    c.width = m_host.captureWidth;
    c.height = m_host.captureHeight;
    c.scalesToFit = true;
    m_host.configureStream(c);
    const std::optional<ContentInfo>& info = m_host.contentInfo;
    // An area keeps its rectangle: without it the stream would fall back to the whole display.
    if (m_host.areaCaptureRect && info && info->type != RecordingContentType::window) {
        const QRectF display(info->displayFrame);
        // The area is made relative to its display: an area at (2020, 100) on a display whose
        // origin is (1920, 0) becomes (100, 100).
        c.sourceRect = m_host.areaCaptureRect->translated(-display.topLeft());
        return c;
    }
    if (!m_nativeFullscreenActive || !info || info->type != RecordingContentType::window)
        return c;
    c.preservesAspectRatio = true;
    c.sourceRect = displayInWindow(*info);
    c.destinationRect = QRectF(aspectFitRect(QSizeF(info->displayFrame.size()),
                                             QSizeF(m_host.captureWidth, m_host.captureHeight)));
    return c;
}

// Posts the failure and returns false, so that a caller can give up in one statement. Each failing
// path of performFilterSwap() goes through here, so a false result comes with a message.
bool RecordedWindowTracker::failSwap(FullscreenRecoveryTrigger trigger, const QString& reason)
{
    MessageCenter::defaultCenter().post(FullscreenRecoveryFailed{trigger, reason});
    return false;
}

// Points the running stream at another window. The window and its display are looked up first,
// then the stream gets its configuration and filter, and only when both are accepted do the
// content info and the bounds change. Success is announced last, when observers can already read
// the new state.
bool RecordedWindowTracker::performFilterSwap(const WindowSnapshot& window, FullscreenRecoveryTrigger trigger)
{
    if (!m_host.capture.stream())
        return failSwap(trigger, QStringLiteral("no active stream"));
    // Preset so that the failure text has a defined error to describe even if the query sets none.
    ShareableContent::Error error = ShareableContent::Error::queryFailed;
    const std::optional<ShareableContent> content = CaptureBackendLoader::shared().shareableContent(true, true, &error);
    if (!content)
        return failSwap(trigger, QStringLiteral("shareable content fetch failed: ") + ShareableContent::errorText(error));
    const auto target = std::find_if(content->windows.begin(), content->windows.end(),
                                     [&](const ShareableWindow& w) { return w.windowID == window.windowID; });
    if (target == content->windows.end())
        return failSwap(trigger, QStringLiteral("SCWindow %1 not in shareable content").arg(window.windowID));
    const uint32_t displayID = m_host.contentInfo ? m_host.contentInfo->displayID : 0;
    // Without content info the predicate rejects every display, so the swap fails instead of
    // matching a display whose ID happens to be 0.
    const auto display =
        std::find_if(content->displaysList.begin(), content->displaysList.end(),
                     [&](const ShareableDisplay& d) { return m_host.contentInfo && d.displayID == displayID; });
    if (display == content->displaysList.end())
        return failSwap(trigger, QStringLiteral("SCDisplay for displayID %1 not in shareable content").arg(displayID));

    trace(m_host.logger, QStringLiteral("performFilterSwap: %1 — swapping to windowID %2 on displayID %3")
                        .arg(trigger == FullscreenRecoveryTrigger::enterFullscreen ? "enterFullscreen" : "exitFullscreen")
                        .arg(target->windowID)
                        .arg(displayID));
    ContentFilter filter = ContentPickerManager::windowFilter(*target, content->displaysList);
    filter.displayID = display->displayID;
    filter.pointPixelScale = display->scale;
    // Taken before the content info is overwritten, because the success message names the old
    // window as well.
    const uint32_t oldID = m_host.contentInfo ? m_host.contentInfo->windowID.value_or(0) : 0;
    // Must come before the configuration is chosen: the second branch below asks whether the
    // smooth cursor is degraded.
    m_host.degradeSmoothCursorForFilterChange(CursorDegradeDecision::Reason::filterSwapped);

    // A window that covers its display is captured at the display's pixel size; a normal window
    // again only needs the system cursor back when the smooth cursor has been given up.
    std::optional<ScreenCaptureConfiguration> configuration;
    // Only the sizes are compared. A window that fills a 1440x900 display of scale 2 is captured
    // at 2880x1800.
    if (sizeMatches(QRectF(target->frame), QRectF(display->frame))) {
        ScreenCaptureConfiguration c;
        c.width = int(display->frame.width() * display->scale);
        c.height = int(display->frame.height() * display->scale);
        c.scalesToFit = true;
        m_host.configureStream(c);
        configuration = c;
    } else if (m_host.smoothCursor.mode() && m_host.smoothCursor.isDegraded()) {
        configuration = currentStreamConfiguration();
    }
    // When neither case applies, the stream keeps its configuration and only the filter changes.
    if (configuration) {
        if (const std::optional<QString> e = m_host.capture.stream()->updateConfiguration(*configuration)) {
            trace(m_host.logger, QStringLiteral("updateConfiguration failed: ") + *e);
            return failSwap(trigger, QStringLiteral("updateConfiguration failed"));
        }
    }
    if (const std::optional<QString> e = m_host.capture.stream()->updateContentFilter(filter)) {
        trace(m_host.logger, QStringLiteral("updateContentFilter failed: ") + *e);
        return failSwap(trigger, QStringLiteral("updateContentFilter failed"));
    }

    if (m_host.contentInfo) {
        ContentInfo info = *m_host.contentInfo;
        info.type = RecordingContentType::window;
        // The captured bounds move along with the ID, so a later size match in
        // updateRecordedWindowBounds() compares against the new window.
        info.bounds = target->frame;
        info.windowID = target->windowID;
        m_host.contentInfo = info;
        applyBounds(QRectF(target->frame));
    }
    // Here the trigger decides what the compositor is told, not a comparison of the bounds.
    const bool entering = trigger == FullscreenRecoveryTrigger::enterFullscreen;
    if (m_host.capture.streamOutput()) {
        m_host.capture.streamOutput()->compositor().setFullscreenRecovered(entering);
        trace(m_host.logger, QStringLiteral("setFullscreenRecovered: %1").arg(entering ? "true" : "false"));
    }
    MessageCenter::defaultCenter().post(FullscreenRecoverySucceeded{trigger, oldID, target->windowID});
    return true;
}

// ===== Full-screen segments of the event log =====

void RecordedWindowTracker::updateFullscreenSegment(const FullscreenRecoverySucceeded& message)
{
    // Without a frame clock there is no recording time at which to place a boundary.
    if (!m_host.capture.frameClock())
        return;
    const double t = m_host.frameClockTime();
    if (message.trigger == FullscreenRecoveryTrigger::enterFullscreen) {
        // An entry can be reported more than once, by the bounds check and by a swap; the first
        // start is kept. Entries at 3.0 and 3.25 s and an exit at 9.5 s give one segment from 3.0
        // to 9.5 s.
        if (m_host.openFullscreenSegmentStart)
            return;
        m_host.openFullscreenSegmentStart = t;
        logFullscreenLayoutEvent(true, t);
        trace(m_host.logger, QString::asprintf("📺 Fullscreen segment opened at pts=%.3f", t));
        return;
    }
    // An exit with no open segment has nothing to close and is ignored.
    if (!m_host.openFullscreenSegmentStart)
        return;
    // Without an event log no segment is stored, but the layout event is still attempted and the
    // start still cleared.
    if (m_host.capture.eventLog())
        m_host.capture.eventLog()->fullscreenSegments.push_back({*m_host.openFullscreenSegmentStart, t});
    logFullscreenLayoutEvent(false, t);
    // Clearing the start lets the next entry open a new segment.
    m_host.openFullscreenSegmentStart.reset();
    trace(m_host.logger, QString::asprintf("📺 Fullscreen segment closed at pts=%.3f", t));
}

// Called at both boundaries, with opening true at the start of a segment and false at its end.
void RecordedWindowTracker::logFullscreenLayoutEvent(bool opening, double time)
{
    // Only the picture in picture changes at a segment boundary (framed outside full screen).
    if (!SettingsManager::shared().overlayVisible() || !m_host.isScreenActive || !m_host.snapshot.cameraOverlayEnabled)
        return;
    m_host.logLayoutEvent(time, opening);
}

}  // namespace orvel
