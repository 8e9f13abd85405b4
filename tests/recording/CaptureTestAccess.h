/*
 * Gives a test direct reach into one manager's private capture state. Most accessors return
 * references to the manager's own fields, so a test sets the inputs in place, runs one of the
 * forwarded operations and reads the outcome from the same manager. Nothing is cached here, so two
 * wrappers around one manager see the same state.
 */
#pragma once

// The capture geometry test's way into a RecordingManager's capture half (the header declares
// this class its friend). Used by tests/recording/CaptureGeometryTest.cpp only.

#include "recording/RecordingManager.h"

#include "platform/capture/ScreenStream.h"

namespace orvel {

class CaptureTestAccess {
public:
    // The manager is kept by reference and not owned, so it must outlive this object and the
    // references handed out.
    explicit CaptureTestAccess(RecordingManager& manager) : m(manager) {}

    // --- Settings snapshot and state ---
    RecordingQuality& quality() { return m.snapshot.quality; }
    bool& screenEnabled() { return m.snapshot.screenEnabled; }
    bool& includeAudio() { return m.snapshot.includeAudio; }
    std::optional<QRectF>& areaRect() { return m.currentAreaCaptureRect; }
    std::optional<ContentInfo>& contentInfo() { return m.currentContentInfo; }
    void setRecordingBounds(const QRectF& r) { m.setCurrentRecordingBounds(r); }

    // --- Geometry and cursor ---
    QSize capture() const { return {m.currentCaptureWidth, m.currentCaptureHeight}; }
    // Built from two separate fields and returned by value: a size taken before an operation does
    // not follow the change, so call again afterwards.
    QSize video() const { return {m.currentVideoWidth, m.currentVideoHeight}; }
    QSize feed() const { return {m.currentFeedWidth, m.currentFeedHeight}; }
    std::optional<CursorCaptureMode>& cursorMode() { return m.currentCursorCaptureMode; }
    std::optional<CapturedGlyph>& cursorGlyph() { return m.currentCursorGlyph; }
    std::optional<double>& rippleScale() { return m.currentCursorRippleScale; }
    bool& cursorPolishDegraded() { return m.cursorPolishDegraded; }
    CursorSolverParams& solverParams() { return m.currentCursorSolverParams; }
    CursorSegmentAccumulator& segments() { return m.cursorSegmentAccumulator; }

    // --- Operations ---
    void applyCaptureGeometry(ContentInfo& info, QSize* capture, std::optional<QRectF>* sourceRect)
    {
        m.applyCaptureGeometry(info, capture, sourceRect);
    }
    void computeCaptureDimensions(const CaptureDimensions& d) { m.computeCaptureDimensions(d); }
    void resetCursorCaptureState() { m.resetCursorCaptureState(); }
    void configureStream(ScreenCaptureConfiguration& c) { m.configureStream(c); }

private:
    RecordingManager& m;
};

}  // namespace orvel
