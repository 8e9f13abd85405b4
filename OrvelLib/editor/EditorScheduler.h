#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>

namespace orvel {

// The editor model's notion of time: delayed calls (the history's half-second coalescing, the
// apply's answer deadline) and calls on the next turn of the main loop (releasing the history
// suppression after the writes of this turn). Tests drive a fake of it; nothing in the model reads
// the wall clock. Main thread only.
class EditorScheduler {
public:
    using Handle = uint64_t;
    virtual ~EditorScheduler() = default;
    // Runs fn once after the given seconds unless cancelled first. Never 0.
    virtual Handle after(double seconds, std::function<void()> fn) = 0;
    virtual void cancel(Handle handle) = 0;
    // Runs fn on a later turn of the main loop, after everything this turn does.
    virtual void post(std::function<void()> fn) = 0;
};

// The real scheduler: single-shot timers and queued calls on the Qt event loop.
class QtEditorScheduler : public QObject, public EditorScheduler {
public:
    explicit QtEditorScheduler(QObject* parent = nullptr);
    ~QtEditorScheduler() override;
    Handle after(double seconds, std::function<void()> fn) override;
    void cancel(Handle handle) override;
    void post(std::function<void()> fn) override;

private:
    Handle m_next = 1;
    std::map<Handle, QObject*> m_timers;
};

} // namespace orvel
