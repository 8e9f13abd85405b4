#pragma once

#include "platform/MainThread.h"

#include <QObject>
#include <QPointer>
#include <QRunnable>
#include <QThreadPool>

#include <condition_variable>
#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace orvel {

// Work run on a thread pool, with what it returns handed back through locks of our own:
//   PoolTask<Image> made = runInPool([path] { return load(path); });
//   made.then(this, [](Image image) { ... });   // on the main thread, unless this is gone
//   Image image = co_await made;                 // or made.result(), which blocks
// Qt's pool hands a task to its worker inside its own library, where a thread sanitizer cannot
// see it; the marks below tell it, and they are nothing in other builds. Everything after the
// start (the result, the end, continuations) goes through a std::mutex and runOnMain, which it
// sees. Wait (result(), waitForFinished()) only from outside the pool that runs the work: a
// queued task is not taken over by its waiter.
template <typename T>
class PoolTask {
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
        std::vector<std::function<void()>> onMain;  // run on the main thread once finished
    };

public:
    PoolTask() = default;  // a task with nothing to do: finished, and void tasks only

    bool isValid() const { return m_state != nullptr; }

    bool isFinished() const
    {
        if (!m_state)
            return true;
        std::lock_guard lock(m_state->mutex);
        return m_state->finished;
    }

    void waitForFinished() const
    {
        if (!m_state)
            return;
        std::unique_lock lock(m_state->mutex);
        m_state->done.wait(lock, [this] { return m_state->finished; });
    }

    // The work's result, once it is there (blocks until then).
    template <typename U = T>
        requires(!std::is_void_v<U>)
    U result() const
    {
        waitForFinished();
        std::lock_guard lock(m_state->mutex);
        return *m_state->value;
    }

    // Calls continuation on the main thread when the work has finished (with its result, if any),
    // unless context has been destroyed by then. context lives on the main thread.
    template <typename F>
    void then(QObject* context, F continuation) const
    {
        QPointer<QObject> guard(context);
        std::function<void()> call = [state = m_state, guard, continuation = std::move(continuation)]() mutable {
            if (!guard)
                return;
            if constexpr (std::is_void_v<T>) {
                continuation();
            } else {
                T value = [&] {
                    std::lock_guard lock(state->mutex);
                    return *state->value;
                }();
                continuation(std::move(value));
            }
        };
        if (!m_state) {
            runOnMain(std::move(call));
            return;
        }
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->finished) {
                m_state->onMain.push_back(std::move(call));
                return;
            }
        }
        runOnMain(std::move(call));
    }

    // co_await on the main thread resumes there once the work is done, the loop running meanwhile;
    // elsewhere it blocks until then.
    auto operator co_await() const
    {
        struct Awaiter {
            PoolTask task;
            // Gone with the awaiting coroutine's frame: a frame destroyed while suspended is not
            // resumed.
            std::shared_ptr<bool> alive = std::make_shared<bool>(true);
            bool await_ready() const { return task.isFinished(); }
            bool await_suspend(std::coroutine_handle<> handle)
            {
                if (!isMainThread()) {
                    task.waitForFinished();
                    return false;
                }
                std::lock_guard lock(task.m_state->mutex);
                if (task.m_state->finished)
                    return false;
                task.m_state->onMain.push_back([handle, alive = std::weak_ptr<bool>(alive)] {
                    if (!alive.expired())
                        handle.resume();
                });
                return true;
            }
            T await_resume() const
            {
                if constexpr (!std::is_void_v<T>)
                    return task.result();
            }
        };
        return Awaiter{*this};
    }

    // Starts work on pool; runInPool below is the way in.
    static PoolTask start(QThreadPool* pool, std::function<T()> work)
    {
        auto state = std::make_shared<State>();
        (new Job(state, std::move(work)))->submit(pool);
        return PoolTask(std::move(state));
    }

private:
    class Job : public QRunnable {
    public:
        Job(std::shared_ptr<State> state, std::function<T()> work) : m_state(std::move(state)), m_work(std::move(work))
        {
            setAutoDelete(true);
        }

        void submit(QThreadPool* pool)
        {
            handOver();
            pool->start(this);
        }

        void run() override
        {
            takeOver();
            if constexpr (std::is_void_v<T>) {
                runWork();
                finish();
            } else {
                T value = runWork();
                finish(&value);
            }
            m_state->done.notify_all();
        }

    private:
#if defined(__SANITIZE_THREAD__)
        void handOver() { __tsan_release(this); }
        void takeOver() { __tsan_acquire(this); }
#else
        void handOver() {}
        void takeOver() {}
#endif

        // The continuations waiting are posted under the lock: one added after the end (posted by
        // then() once it sees finished) must not overtake them.
        template <typename V = void>
        void finish(V* value = nullptr)
        {
            std::lock_guard lock(m_state->mutex);
            if constexpr (!std::is_void_v<T>)
                m_state->value.emplace(std::move(*value));
            m_state->finished = true;
            for (auto& call : m_state->onMain)
                runOnMain(std::move(call));
            m_state->onMain.clear();
        }

        // The work's captures go with it, before anyone waiting on it may go on.
        T runWork()
        {
            const std::function<T()> work = std::move(m_work);
            m_work = nullptr;
            return work();
        }

        std::shared_ptr<State> m_state;
        std::function<T()> m_work;
    };

    explicit PoolTask(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    std::shared_ptr<State> m_state;
};

// Starts work on pool (the global one by default) and returns its task.
template <typename F>
auto runInPool(QThreadPool* pool, F work) -> PoolTask<std::invoke_result_t<F&>>
{
    using T = std::invoke_result_t<F&>;
    return PoolTask<T>::start(pool, std::function<T()>(std::move(work)));
}

template <typename F>
auto runInPool(F work) -> PoolTask<std::invoke_result_t<F&>>
{
    return runInPool(QThreadPool::globalInstance(), std::move(work));
}

}  // namespace orvel
