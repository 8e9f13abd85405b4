#pragma once

#include "platform/MainThread.h"

#include <atomic>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace orvel {

// Awaits an operation that reports through a completion callback:
//   AwaitCallback<bool> found([&](auto done) { manager.refresh(done); });
//   const bool ok = co_await found;
// The callback must be called exactly once, from any thread; the coroutine resumes on that thread
// (follow with ResumeOnMain where main-thread state comes next). It may be called before the
// operation returns, or race with the suspension: the coroutine then goes on without suspending.
template <typename T>
class AwaitCallback {
public:
    using Starter = std::function<void(std::function<void(T)>)>;
    explicit AwaitCallback(Starter start) : m_start(std::move(start)) {}

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle)
    {
        // Shared with the callback, which may outlive this awaiter's frame.
        std::shared_ptr<Shared> shared = m_shared;
        const Starter start = std::move(m_start);
        start([shared, handle](T value) {
            shared->value = std::move(value);
            if (shared->state.exchange(kReady) == kSuspended)
                handle.resume();
        });
        int expected = kPending;
        return shared->state.compare_exchange_strong(expected, kSuspended);
    }
    T await_resume() { return std::move(*m_shared->value); }

private:
    static constexpr int kPending = 0, kReady = 1, kSuspended = 2;
    struct Shared {
        std::optional<T> value;
        std::atomic<int> state{kPending};
    };
    Starter m_start;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

// The same for a completion without a value.
class AwaitDone {
public:
    using Starter = std::function<void(std::function<void()>)>;
    explicit AwaitDone(Starter start)
        : m_inner([start = std::move(start)](std::function<void(bool)> done) {
            start([done = std::move(done)] { done(true); });
        })
    {
    }

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle) { return m_inner.await_suspend(handle); }
    void await_resume() { m_inner.await_resume(); }

private:
    AwaitCallback<bool> m_inner;
};

// Resumes the awaiting coroutine on the main thread (at once when already there).
struct ResumeOnMain {
    bool await_ready() const noexcept { return isMainThread(); }
    void await_suspend(std::coroutine_handle<> handle) const { runOnMain([handle] { handle.resume(); }); }
    void await_resume() const noexcept {}
};

}  // namespace orvel
