#pragma once

#include "cursor/CursorTrackTypes.h"
#include "platform/Logger.h"

#include <optional>
#include <vector>

namespace orvel {

class CursorTrackRecorder;
class ScreenStream;
class StreamOutput;

// The smooth cursor of one recording: whether it runs (and on what), whether it was given up,
// and the cursor-free segments it leaves for the event log. It is given up at most once per
// recording; the segment that opened with it closes there, and where the stream is still live
// the system cursor is drawn into it again. Main thread.
class SmoothCursorDegradation {
public:
    // The recording's stream as a degrade finds it: it is only reconfigured while the screen is
    // on and the recording is not stopping.
    struct StreamState {
        ScreenStream* stream = nullptr;
        bool screenActive = true;
        bool stopping = false;
    };

    SmoothCursorDegradation();

    // No smooth cursor (a start decides again).
    void reset();
    // The smooth cursor runs from the recording's start: a cursor-free segment opens at 0.
    void begin(const CursorCaptureMode& mode);

    const std::optional<CursorCaptureMode>& mode() const { return m_mode; }
    bool isDegraded() const { return m_degraded; }
    // The smooth cursor runs and still draws the cursor.
    bool isDrawing() const { return m_mode && !m_degraded; }
    const CursorSegmentAccumulator& segments() const { return m_segments; }

    // Gives the smooth cursor up at recording time `at` (none: at 0). Does nothing without a
    // smooth cursor or once it was given up.
    void degrade(CursorDegradeDecision::Reason reason, std::optional<double> at, const StreamState& stream);
    // Takes over a degrade the composite writer decided but has not reported yet.
    void adoptPendingDegrade(StreamOutput& output, const StreamState& stream);
    // The screen goes (switched off or lost): the cursor track ends and the composite writer
    // gives the smooth cursor up; its report comes back through degrade.
    void endWithScreen(CursorTrackRecorder* recorder, StreamOutput* output) const;
    // The stop closes the open segment at the recording's end; the segments for the event log.
    const std::vector<CursorFreeSegment>& closeAtStop(double recordingTime);

private:
    std::optional<CursorCaptureMode> m_mode;
    bool m_degraded = false;
    CursorSegmentAccumulator m_segments;
    Logger m_logger;
};

}  // namespace orvel
