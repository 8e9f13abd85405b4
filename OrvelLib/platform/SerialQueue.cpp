/*
 * Feeds one worker thread from a mutex-guarded deque: async() appends and wakes it, run() takes
 * from the front, and sync() is an async() item plus a wait on the caller's own locals. A
 * thread-local pointer set by the worker tells whether the caller is already on a queue. The
 * destructor sets m_stopping, and the worker leaves only once the deque is empty too.
 */
#include "platform/SerialQueue.h"

#include <pthread.h>

namespace orvel {

namespace {
thread_local SerialQueue* t_currentQueue = nullptr;
}

SerialQueue::SerialQueue(std::string label)
    : m_label(std::move(label))
{
    m_thread = std::thread([this] { run(); });
    // Thread names are capped at 15 characters; keep the tail, which is the distinctive part.
    std::string name = m_label.size() > 15 ? m_label.substr(m_label.size() - 15) : m_label;
    // A name over the cap would be rejected and not set; orvel.audio.capture, 19 characters,
    // becomes l.audio.capture.
    pthread_setname_np(m_thread.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) {
        if (std::this_thread::get_id() == m_thread.get_id())
            m_thread.detach();  // destroyed from its own work item: cannot join itself
        else
            m_thread.join();
    }
}

void SerialQueue::async(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(work));
    }
    m_cv.notify_one();
}

void SerialQueue::sync(const std::function<void()>& work)
{
    if (isCurrent()) {
        work();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    async([&] {
        work();
        // done is set and signalled under the lock, because the mutex and condition variable live
        // on the waiting caller's stack and may vanish as soon as it can see done.
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
}

bool SerialQueue::isCurrent() const
{
    return t_currentQueue == this;
}

SerialQueue* SerialQueue::current()
{
    return t_currentQueue;
}

void SerialQueue::run()
{
    t_currentQueue = this;
    for (;;) {
        std::function<void()> item;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return m_stopping || !m_items.empty(); });
            if (m_items.empty())
                return;  // stopping and drained
            item = std::move(m_items.front());
            m_items.pop_front();
        }
        // Run with m_mutex free, so an item may call async() on its own queue.
        item();
    }
}

} // namespace orvel
