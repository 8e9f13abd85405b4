/*
 * Follows an app into full screen and back by comparing window lists and swapping the capture
 * filter. Each poll fetches a snapshot through the provider, moves to the main thread and advances
 * the state machine in step by at most one move. A candidate has to turn up in two successful
 * polls in a row before a swap starts, which filters out windows seen only in passing. Nothing
 * here schedules polls, so the caller has to keep calling poll.
 */
#include "capture/FullscreenRecoveryTracker.h"

#include "platform/MainThread.h"
#include "platform/PoolTask.h"
#include "platform/capture/CaptureBackendLoader.h"
#include "platform/capture/ShareableContent.h"


#include <cmath>

namespace orvel {

// The completion runs on the pool's thread, not the caller's. No value means the query failed,
// which differs from an empty list: that one would tell the tracker its window is gone.
void ShareableContentWindowProvider::windowSnapshots(
    std::function<void(std::optional<std::vector<WindowSnapshot>>)> completion)
{
    runInPool([completion = std::move(completion)] {
        auto content = CaptureBackendLoader::shared().shareableContent(true, true);
        if (!content) {
            completion(std::nullopt);
            return;
        }
        std::vector<WindowSnapshot> list;
        for (const ShareableWindow& w : content->windows) {
            // Without an application there is no bundle identifier to match, and the line below
            // reads through this pointer.
            if (!w.owningApplication)
                continue;
            list.push_back({w.windowID, w.owningApplication->bundleIdentifier, w.title, QRectF(w.frame), w.windowLayer,
                            w.isOnScreen});
        }
        completion(std::move(list));
    });
}

// m_alive is a life token. Callbacks hold it weakly and find it expired once the tracker is
// destroyed.
FullscreenRecoveryTracker::FullscreenRecoveryTracker(OriginalContext context,
                                                     std::unique_ptr<WindowSnapshotProvider> provider,
                                                     std::unique_ptr<FilterSwapPerforming> performer)
    : m_context(std::move(context))
    , m_provider(std::move(provider))
    , m_performer(std::move(performer))
    , m_alive(std::make_shared<bool>(true))
{
}

FullscreenRecoveryTracker::~FullscreenRecoveryTracker() = default;

// Compares size only, not position. Each side must differ by less than 2: on a display 1920 wide,
// 1918.5 passes and 1918 doesn't.
bool FullscreenRecoveryTracker::isDisplaySized(const WindowSnapshot& w) const
{
    return std::abs(w.frame.width() - m_context.displayFrame.width()) < 2.0
        && std::abs(w.frame.height() - m_context.displayFrame.height()) < 2.0;
}

bool FullscreenRecoveryTracker::isAppWindow(const WindowSnapshot& w) const
{
    return w.bundleID == m_context.bundleID && w.windowLayer == 0 && w.isOnScreen;
}

// An exact fit anywhere in the list beats a merely large window, hence two passes; within a pass
// the first in the list wins.
std::optional<WindowSnapshot> FullscreenRecoveryTracker::findFullscreenCandidate(const std::vector<WindowSnapshot>& windows) const
{
    std::vector<const WindowSnapshot*> app;
    for (const WindowSnapshot& w : windows) {
        if (isAppWindow(w))
            app.push_back(&w);
    }
    for (const WindowSnapshot* w : app) {
        if (isDisplaySized(*w))
            return *w;
    }
    const double displayArea = m_context.displayFrame.width() * m_context.displayFrame.height();
    // Guards the division against an empty display frame.
    if (displayArea > 0) {
        for (const WindowSnapshot* w : app) {
            // On a 1440 x 900 display, a 1440 x 800 window covers 0.89 of the area and qualifies;
            // a 1000 x 800 one covers 0.62 and doesn't.
            if (w->frame.width() * w->frame.height() / displayArea >= 0.7)
                return *w;
        }
    }
    return std::nullopt;
}

// Prefers a window with the original title, since the app may have several. Without a match, the
// first one that isn't display-sized is taken.
std::optional<WindowSnapshot> FullscreenRecoveryTracker::findReturnCandidate(const std::vector<WindowSnapshot>& windows) const
{
    std::vector<const WindowSnapshot*> kept;
    for (const WindowSnapshot& w : windows) {
        if (isAppWindow(w) && !isDisplaySized(w))
            kept.push_back(&w);
    }
    if (m_context.title) {
        for (const WindowSnapshot* w : kept) {
            if (w->title && *w->title == *m_context.title)
                return *w;
        }
    }
    if (kept.empty())
        return std::nullopt;
    return *kept.front();
}

// Looser than isAppWindow: neither the layer nor being on screen matters, so a full-screen window
// that is out of view still counts.
std::optional<WindowSnapshot> FullscreenRecoveryTracker::findFollowWindow(const std::vector<WindowSnapshot>& windows) const
{
    for (const WindowSnapshot& w : windows) {
        if (isDisplaySized(w) && w.bundleID == m_context.bundleID)
            return w;
    }
    return std::nullopt;
}

void FullscreenRecoveryTracker::poll(std::function<void()> done)
{
    // The token is checked on the main thread just before the tracker is used, so the tracker must
    // be destroyed on that thread too.
    std::weak_ptr<bool> alive = m_alive;
    m_provider->windowSnapshots([this, alive, done](std::optional<std::vector<WindowSnapshot>> windows) {
        runOnMain([this, alive, done, windows = std::move(windows)] {
            if (alive.expired() || !windows) {
                // A failed query skips this poll.
                if (done)
                    done();
                return;
            }
            step(*windows, done);
        });
    });
}

void FullscreenRecoveryTracker::step(const std::vector<WindowSnapshot>& windows, std::function<void()> done)
{
    // Holds done by reference and so is good only during this call. The swap callbacks, which may
    // run later, copy done instead.
    auto finish = [&done] {
        if (done)
            done();
    };
    using Kind = FullscreenRecoveryState::Kind;
    // A copy, so the comparisons below keep the old values while m_state is overwritten.
    const FullscreenRecoveryState state = m_state;
    switch (state.kind) {
    // A swap is still under way. Its callback sets the next state, so this poll must not start a
    // second one.
    case Kind::swapping:
        finish();
        return;
    case Kind::idle: {
        // The original window counts as present even if it is off screen; only its absence from
        // the list starts the search.
        const bool listed = std::any_of(windows.begin(), windows.end(),
                                        [&](const WindowSnapshot& w) { return w.windowID == m_context.windowID; });
        if (!listed) {
            if (auto c = findFullscreenCandidate(windows))
                m_state = FullscreenRecoveryState::candidatePending(*c);
        }
        finish();
        return;
    }
    // Say window 57 was noted in the last poll. Seeing 57 again starts the swap, seeing 58 starts
    // the wait over with 58, and seeing none goes back to idle.
    case Kind::candidatePending: {
        auto c = findFullscreenCandidate(windows);
        if (!c) {
            m_state = FullscreenRecoveryState::idle();
        } else if (c->windowID != state.window.windowID) {
            m_state = FullscreenRecoveryState::candidatePending(*c);
        } else {
            // Set before the call: a performer that reports at once would otherwise have its
            // result overwritten by swapping.
            m_state = FullscreenRecoveryState::swapping(*c);
            std::weak_ptr<bool> alive = m_alive;
            const uint32_t id = c->windowID;
            m_performer->performFilterSwap(*c, FullscreenRecoveryTrigger::enterFullscreen,
                                           [this, alive, id, done](bool ok) {
                                               if (alive.expired())
                                                   return;
                                               // A failed swap goes back to idle, so a new attempt
                                               // again takes two polls.
                                               m_state = ok ? FullscreenRecoveryState::fullscreenActive(id)
                                                            : FullscreenRecoveryState::idle();
                                               if (done)
                                                   done();
                                           });
            // Leaves without finish(), because the callback runs done once the swap has ended.
            return;
        }
        finish();
        return;
    }
    case Kind::fullscreenActive: {
        auto it = std::find_if(windows.begin(), windows.end(),
                               [&](const WindowSnapshot& w) { return w.windowID == state.currentWindowID; });
        // The window has closed or shrunk. Without a window to return to, the state stays and the
        // next poll looks again.
        if (it == windows.end() || !isDisplaySized(*it)) {
            if (auto r = findReturnCandidate(windows))
                m_state = FullscreenRecoveryState::returnPending(*r);
        }
        finish();
        return;
    }
    case Kind::returnPending: {
        auto r = findReturnCandidate(windows);
        if (!r) {
            // The return was a false alarm if a display-sized window of the app is still there; it
            // may have a new ID. With neither, the pending state stays.
            if (auto f = findFollowWindow(windows))
                m_state = FullscreenRecoveryState::fullscreenActive(f->windowID);
        } else if (r->windowID != state.window.windowID) {
            m_state = FullscreenRecoveryState::returnPending(*r);
        } else {
            m_state = FullscreenRecoveryState::swapping(*r);
            std::weak_ptr<bool> alive = m_alive;
            // Looked up now, while the list is at hand, as the window to go on with if the swap
            // fails.
            const std::optional<WindowSnapshot> follow = findFollowWindow(windows);
            m_performer->performFilterSwap(*r, FullscreenRecoveryTrigger::exitFullscreen,
                                           [this, alive, follow, done](bool ok) {
                                               if (alive.expired())
                                                   return;
                                               if (ok)
                                                   m_state = FullscreenRecoveryState::idle();
                                               else if (follow)
                                                   m_state = FullscreenRecoveryState::fullscreenActive(follow->windowID);
                                               else
                                                   m_state = FullscreenRecoveryState::idle();
                                               if (done)
                                                   done();
                                           });
            return;
        }
        finish();
        return;
    }
    }
    // All the cases above return, so only a kind without a case gets here, and done still runs for
    // it.
    finish();
}

} // namespace orvel
