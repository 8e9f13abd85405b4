#pragma once

// The capture tests' way into a RecordingManager's capture half (the header declares this class
// its friend). Used by tests/recording/Capture*Test.cpp only.

#include "recording/RecordingManager.h"

#include "capture/ScreenFrameReceiver.h"
#include "capture/StreamOutput.h"
#include "platform/capture/ScreenCaptureStream.h"

#include <qcoro/qcorotask.h>

namespace orvel {

class CaptureTestAccess {
public:
    explicit CaptureTestAccess(RecordingManager& manager) : m(manager) {}

    // --- Settings snapshot and state ---
    RecordingQuality& quality() { return m.snapshot.quality; }
    bool& screenEnabled() { return m.snapshot.screenEnabled; }
    bool& includeAudio() { return m.snapshot.includeAudio; }
    bool& includeMicrophone() { return m.snapshot.includeMicrophone; }
    std::optional<QRectF>& areaRect() { return m.currentAreaCaptureRect; }
    std::optional<ContentInfo>& contentInfo() { return m.currentContentInfo; }
    std::optional<ContentFilter>& lastContentFilter() { return m.lastContentFilter; }
    void setIsRecording(bool v) { m.setIsRecording(v); }
    void setIsRecordingStopping(bool v) { m.setIsRecordingStopping(v); }
    void setIsScreenActive(bool v) { m.setIsScreenActive(v); }
    void setRecordingBounds(const QRectF& r) { m.setCurrentRecordingBounds(r); }
    bool& hasReportedContentUnavailable() { return m.hasReportedContentUnavailable; }
    bool& hasReportedEncoderStall() { return m.hasReportedEncoderStall; }

    // --- Geometry and cursor ---
    QSize capture() const { return {m.currentCaptureWidth, m.currentCaptureHeight}; }
    QSize video() const { return {m.currentVideoWidth, m.currentVideoHeight}; }
    QSize feed() const { return {m.currentFeedWidth, m.currentFeedHeight}; }
    std::optional<CursorCaptureMode>& cursorMode() { return m.currentCursorCaptureMode; }
    std::optional<CapturedGlyph>& cursorGlyph() { return m.currentCursorGlyph; }
    std::optional<double>& rippleScale() { return m.currentCursorRippleScale; }
    bool& cursorPolishDegraded() { return m.cursorPolishDegraded; }
    CursorSolverParams& solverParams() { return m.currentCursorSolverParams; }
    CursorSegmentAccumulator& segments() { return m.cursorSegmentAccumulator; }

    // --- Capture objects ---
    RecordingCapture& owner() { return *m.m_capture; }
    TransitionAnimator animator() { return m.transitionAnimatorSnapshot(); }

    // --- Operations ---
    void applyCaptureGeometry(ContentInfo& info, QSize* capture, std::optional<QRectF>* sourceRect)
    {
        m.applyCaptureGeometry(info, capture, sourceRect);
    }
    void computeCaptureDimensions(const CaptureDimensions& d) { m.computeCaptureDimensions(d); }
    void resetCursorCaptureState() { m.resetCursorCaptureState(); }
    void configureStream(ScreenCaptureConfiguration& c) { m.configureStream(c); }
    std::optional<SelectedScreenContent> makeContentFilter(std::optional<CaptureStartError>* error)
    {
        return QCoro::waitFor(m.makeContentFilter(error));
    }
    CaptureResult setUpScreenCapture(std::shared_ptr<ScreenFrameReceiver> r)
    {
        return QCoro::waitFor(m.setUpScreenCapture(std::move(r)));
    }
    CaptureResult createScreenStream(const ContentFilter& filter, std::shared_ptr<ScreenFrameReceiver> r)
    {
        return QCoro::waitFor(m.createScreenStream(filter, std::move(r)));
    }
    CaptureResult startStreamCapture() { return QCoro::waitFor(m.startStreamCapture()); }
    void handleStreamDidStop(const QString& error) { m.handleStreamDidStop(error); }
    void setTransition(const TransitionAnimator& animator) { m.setInitialLayout(animator); }
    void wireStreamOutputEvents(const std::shared_ptr<ScreenFrameReceiver>& r) { m.wireStreamOutputEvents(r); }
    std::shared_ptr<ScreenFeedWriter> makeScreenFeedWriter(const QString& composite, RecordingQuality q)
    {
        return m.makeScreenFeedWriter(composite, RecordingBitRates::decide(q, m.videoSize()));
    }
    std::shared_ptr<ScreenAlphaFeedWriter> makeScreenAlphaFeedWriter(const QString& composite, RecordingQuality q)
    {
        return m.makeScreenAlphaFeedWriter(composite, RecordingBitRates::decide(q, m.videoSize()), QStringLiteral("start"));
    }
    std::shared_ptr<StreamOutput> makeStreamOutput(int w, int h)
    {
        return QCoro::waitFor(m.makeStreamOutput(w, h, 30));
    }

private:
    RecordingManager& m;
};

}  // namespace orvel
