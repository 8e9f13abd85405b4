#pragma once

#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace orvel {

// The named steps of one frame-clock tick, in the order they run. Stage, annotate, screen feeds,
// compose and the encoder hand-off run inside the composite writer's part of the tick (with the
// smooth cursor, annotate, compose and the hand-off run when a frame leaves the delay line).
enum class PipelinePhase : int {
    scene,        // the live layout and camera bubble settings, read under their locks
    grab,         // the newest screen and camera frames and the screen's content rectangle
    stage,        // the stage background drawn for this tick (skipped when the screen hides it)
    annotate,     // click ripples and drawings burnt into the screen frame
    compose,      // staging, letterbox fill, scaling to the canvas, the camera bubble
    encodeHandOff,// the composed frame queued to the composite's encoder
    screenFeeds,  // the annotated screen frame copied for the screen and screen-alpha feeds
    cameraFeed,   // the camera feed's frame, and blank frames for the screen feeds of a frame-less tick
    tick,         // the whole tick, the sum of the above and the waits between them
    count
};

// Time spent in each phase over a recording: how often it ran, its mean and its longest run.
// Lock-free: the tick's phases run on the clock's thread and, inside the tick, on the writer's
// queue, never at once; a drain at the stop may add from another thread.
class PipelinePhaseTimes {
public:
    struct Row {
        const char* name;
        int64_t count;
        double meanMs;
        double maxMs;
    };

    static const char* name(PipelinePhase phase);
    void add(PipelinePhase phase, std::chrono::nanoseconds elapsed);
    Row row(PipelinePhase phase) const;
    // One line for the production log: "grab n=900 mean=0.05ms max=1.20ms; ..." (phases that
    // never ran are left out).
    QString summary() const;

private:
    struct Slot {
        std::atomic<int64_t> count{0};
        std::atomic<int64_t> totalNs{0};
        std::atomic<int64_t> maxNs{0};
    };
    std::array<Slot, size_t(PipelinePhase::count)> m_slots;
};

// Adds the time from its construction to its destruction to one phase; nothing without times.
class ScopedPipelinePhase {
public:
    ScopedPipelinePhase(PipelinePhaseTimes* times, PipelinePhase phase)
        : m_times(times), m_phase(phase), m_start(times ? std::chrono::steady_clock::now()
                                                        : std::chrono::steady_clock::time_point{})
    {
    }
    ~ScopedPipelinePhase()
    {
        if (m_times)
            m_times->add(m_phase, std::chrono::steady_clock::now() - m_start);
    }
    ScopedPipelinePhase(const ScopedPipelinePhase&) = delete;
    ScopedPipelinePhase& operator=(const ScopedPipelinePhase&) = delete;

private:
    PipelinePhaseTimes* m_times;
    PipelinePhase m_phase;
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace orvel
