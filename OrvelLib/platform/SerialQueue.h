#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace orvel {

// A labelled worker thread that runs submitted work one item at a time, in submission order.
// Stands in for a serial dispatch queue: async() never blocks, sync() waits for the item to run.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();  // drains queued work, then joins

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return m_label; }

    void async(std::function<void()> work);
    // Runs work on the queue and waits for it. Called from the queue's own thread it runs inline,
    // so a re-entrant sync never deadlocks.
    void sync(const std::function<void()>& work);

    template <typename R>
    R syncResult(const std::function<R()>& work)
    {
        R result{};
        sync([&] { result = work(); });
        return result;
    }

    bool isCurrent() const;
    // The queue whose thread is running the caller, or nullptr.
    static SerialQueue* current();

private:
    void run();

    std::string m_label;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_items;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace orvel
