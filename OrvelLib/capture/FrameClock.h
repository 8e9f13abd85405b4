#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace orvel {

class CapturePipeline;

// The recording's heartbeat: a strict timer at the frame rate on its own thread. Each tick
// carries the host time of its firing (seconds of the steady clock) minus the recording's paused
// time, so times built from it run on without gaps across pauses. Times are in host seconds
// (hostTimeSeconds()).
class FrameClock {
public:
    explicit FrameClock(double fps);
    ~FrameClock();  // stops the timer
    FrameClock(const FrameClock&) = delete;
    FrameClock& operator=(const FrameClock&) = delete;

    // Set before start; runs on the clock's thread and should finish within one interval. A
    // clock started for a pipeline ticks the pipeline instead.
    std::function<void(double)> onTick;

    void setRecordingStartTime(double hostSeconds);
    // The first tick comes at once, then one every 1/fps s on a fixed grid. A tick that ran late
    // past the next deadlines is followed by one tick at once for all of them.
    void start();
    // The same, each tick running pipeline.tick(t) on the clock's thread.
    void start(CapturePipeline& pipeline);
    void pause(double hostSeconds);
    void resume(double hostSeconds);
    void stop();  // harmless when stopped or paused; no tick runs once it returns

    double fps() const { return m_fps; }
    double pausedDuration() const;
    double recordingStartTime() const;
    // Now minus the start minus the paused time; 0 before the start time is set.
    double elapsedRecordingTime() const;
    // The same at a given host time (for callers that already read the clock).
    double elapsedRecordingTime(double hostNow) const;
    bool isRunning() const;
    // Ticks left out because the clock fell an interval or more behind (a long tick, a busy
    // machine): the deadlines that passed meanwhile fired once.
    int64_t skippedTicks() const { return m_skippedTicks.load(); }
    // Called on the clock's thread with the number of ticks of each skip.
    std::function<void(int64_t)> onTicksSkipped;

private:
    void run();

    const double m_fps;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::thread m_thread;
    double m_recordingStartTime = 0;
    double m_pausedDuration = 0;
    std::optional<double> m_pauseStartTime;
    bool m_isSuspended = false;
    bool m_stopping = false;
    bool m_running = false;
    CapturePipeline* m_pipeline = nullptr;
    std::atomic<int64_t> m_skippedTicks{0};
};

}  // namespace orvel
