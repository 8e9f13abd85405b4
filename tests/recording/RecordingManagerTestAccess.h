#pragma once

// The smooth-cursor degradation tests' way into a RecordingManager's cursor state (the header
// declares this class its friend). Used by tests/recording/TeardownTest.cpp only.

#include "recording/RecordingManager.h"

namespace orvel {

class RecordingManagerTestAccess {
public:
    explicit RecordingManagerTestAccess(RecordingManager& manager) : m(manager) {}

    RecordingCapture& owner() { return *m.m_capture; }
    void setIsScreenActive(bool v) { m.setIsScreenActive(v); }
    void setIsRecordingStopping(bool v) { m.setIsRecordingStopping(v); }
    std::optional<CursorCaptureMode>& currentCursorCaptureMode() { return m.currentCursorCaptureMode; }
    bool& cursorPolishDegraded() { return m.cursorPolishDegraded; }
    CursorSegmentAccumulator& cursorSegmentAccumulator() { return m.cursorSegmentAccumulator; }
    void degradeSmoothCursor(CursorDegradeDecision::Reason reason, std::optional<double> at)
    {
        m.degradeSmoothCursor(reason, at);
    }

private:
    RecordingManager& m;
};

}  // namespace orvel
