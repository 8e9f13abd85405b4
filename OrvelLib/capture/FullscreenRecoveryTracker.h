#pragma once

#include "core/FullscreenRecoveryTrigger.h"

#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvel {

// One window as the window list shows it.
struct WindowSnapshot {
    uint32_t windowID = 0;
    QString bundleID;
    std::optional<QString> title;
    QRectF frame;
    int windowLayer = 0;
    bool isOnScreen = false;
    friend bool operator==(const WindowSnapshot&, const WindowSnapshot&) = default;
};

// Where the tracker gets its window lists. Completion is called once, on any thread; nothing
// means the query failed.
class WindowSnapshotProvider {
public:
    virtual ~WindowSnapshotProvider() = default;
    virtual void windowSnapshots(std::function<void(std::optional<std::vector<WindowSnapshot>>)> completion) = 0;
};

// The windows of the X display, on a worker thread.
class ShareableContentWindowProvider : public WindowSnapshotProvider {
public:
    void windowSnapshots(std::function<void(std::optional<std::vector<WindowSnapshot>>)> completion) override;
};

// Performs a filter swap; the completion (main thread) says whether the capture now follows the
// window.
class FilterSwapPerforming {
public:
    virtual ~FilterSwapPerforming() = default;
    virtual void performFilterSwap(const WindowSnapshot& window, FullscreenRecoveryTrigger trigger,
                                   std::function<void(bool)> completion) = 0;
};

struct FullscreenRecoveryState {
    enum class Kind { candidatePending, swapping, fullscreenActive, returnPending, idle };
    Kind kind = Kind::idle;
    WindowSnapshot window;         // candidatePending, swapping, returnPending
    uint32_t currentWindowID = 0;  // fullscreenActive

    static FullscreenRecoveryState idle() { return {}; }
    static FullscreenRecoveryState candidatePending(WindowSnapshot w) { return {Kind::candidatePending, std::move(w), 0}; }
    static FullscreenRecoveryState swapping(WindowSnapshot w) { return {Kind::swapping, std::move(w), 0}; }
    static FullscreenRecoveryState fullscreenActive(uint32_t id) { return {Kind::fullscreenActive, {}, id}; }
    static FullscreenRecoveryState returnPending(WindowSnapshot w) { return {Kind::returnPending, std::move(w), 0}; }

    friend bool operator==(const FullscreenRecoveryState& a, const FullscreenRecoveryState& b)
    {
        if (a.kind != b.kind)
            return false;
        switch (a.kind) {
        case Kind::idle:
            return true;
        case Kind::fullscreenActive:
            return a.currentWindowID == b.currentWindowID;
        default:
            return a.window == b.window;
        }
    }
};

// Decides when a window recording must follow its application into or out of full screen. It
// only decides; the swap performer does the swap. Main thread.
class FullscreenRecoveryTracker {
public:
    struct OriginalContext {
        uint32_t windowID = 0;
        QString bundleID;
        std::optional<QString> title;
        uint32_t displayID = 0;
        QRectF displayFrame;
        friend bool operator==(const OriginalContext&, const OriginalContext&) = default;
    };

    FullscreenRecoveryTracker(OriginalContext context, std::unique_ptr<WindowSnapshotProvider> provider,
                              std::unique_ptr<FilterSwapPerforming> performer);
    ~FullscreenRecoveryTracker();

    // One evaluation step; done (optional) runs on the main thread when the step has finished.
    // Polls may overlap.
    void poll(std::function<void()> done = {});

    const FullscreenRecoveryState& state() const { return m_state; }
    const OriginalContext& originalContext() const { return m_context; }

    // The state machine's step on one window list, for callers that already hold the list.
    void step(const std::vector<WindowSnapshot>& windows, std::function<void()> done = {});

    std::optional<WindowSnapshot> findFullscreenCandidate(const std::vector<WindowSnapshot>& windows) const;
    std::optional<WindowSnapshot> findReturnCandidate(const std::vector<WindowSnapshot>& windows) const;
    std::optional<WindowSnapshot> findFollowWindow(const std::vector<WindowSnapshot>& windows) const;
    bool isDisplaySized(const WindowSnapshot& window) const;

private:
    bool isAppWindow(const WindowSnapshot& window) const;

    FullscreenRecoveryState m_state;
    OriginalContext m_context;
    std::unique_ptr<WindowSnapshotProvider> m_provider;
    std::unique_ptr<FilterSwapPerforming> m_performer;
    std::shared_ptr<bool> m_alive;
};

} // namespace orvel
