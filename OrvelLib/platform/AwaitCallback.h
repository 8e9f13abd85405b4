#pragma once

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace orvel {

// Awaits an operation that reports through a completion callback:
//   const bool found = co_await AwaitCallback<bool>([&](auto done) { manager.refresh(done); });
// The callback must be called exactly once, on the thread the coroutine should resume on. It may
// be called before the operation returns; the coroutine then goes on without suspending.
template <typename T>
class AwaitCallback {
public:
    using Starter = std::function<void(std::function<void(T)>)>;
    explicit AwaitCallback(Starter start) : m_start(std::move(start)) {}

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle)
    {
        // Shared with the callback, which may outlive this awaiter's frame.
        m_state = std::make_shared<State>();
        m_state->handle = handle;
        m_start([state = m_state](T value) {
            state->value = std::move(value);
            if (state->suspended)
                state->handle.resume();
        });
        if (m_state->value)
            return false;  // completed inline: go on at once
        m_state->suspended = true;
        return true;
    }
    T await_resume() { return std::move(*m_state->value); }

private:
    struct State {
        std::coroutine_handle<> handle;
        std::optional<T> value;
        bool suspended = false;
    };
    Starter m_start;
    std::shared_ptr<State> m_state;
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

}  // namespace orvel
