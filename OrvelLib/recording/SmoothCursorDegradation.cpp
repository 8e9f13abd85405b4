/*
 * Ends the smooth cursor partway through a recording and hands the drawing back to the system
 * cursor. A segment is opened by begin and closed by degrade, or by closeAtStop if it is still
 * open when the recording ends. Trouble noted on the output's writing queue is fetched by
 * adoptPendingDegrade and passed to degrade, while endWithScreen tells the output that the screen
 * goes off. Except for reset, begin and closeAtStop, the operations do nothing unless isDrawing()
 * holds.
 */
#include "recording/SmoothCursorDegradation.h"

#include "capture/StreamOutput.h"
#include "cursor/CursorTrackRecorder.h"
#include "platform/capture/ScreenStream.h"
#include "telemetry/crash/CrashReporter.h"

#include <QDateTime>

namespace orvel {

namespace {

// The reasons for which the stream is reconfigured here; for the others the stream is off or
// about to be reconfigured by the operation that reported them.
bool reconfiguresStream(CursorDegradeDecision::Reason reason)
{
    // There is no default, so that a compiler can warn when a new reason is not listed; the return
    // after the switch covers values outside the enumeration.
    switch (reason) {
    case CursorDegradeDecision::Reason::samplerStarvation:
    case CursorDegradeDecision::Reason::solverStarvation:
    case CursorDegradeDecision::Reason::bufferUnavailable:
    case CursorDegradeDecision::Reason::ringOverflow:
    case CursorDegradeDecision::Reason::letterboxActivated:
        return true;
    case CursorDegradeDecision::Reason::screenDisabled:
    case CursorDegradeDecision::Reason::fullscreenEntered:
    case CursorDegradeDecision::Reason::filterSwapped:
        return false;
    }
    return false;
}

}  // namespace

SmoothCursorDegradation::SmoothCursorDegradation()
    : m_logger(makeLogger(QStringLiteral("Recording")))
{
}

void SmoothCursorDegradation::reset()
{
    m_mode.reset();
    m_degraded = false;
    m_segments.reset();
}

void SmoothCursorDegradation::begin(const CursorCaptureMode& mode)
{
    // Clears the degraded flag and the segments of the previous recording before the new one opens
    // its own.
    reset();
    m_mode = mode;
    m_segments.openAtStart();
}

void SmoothCursorDegradation::degrade(CursorDegradeDecision::Reason reason, std::optional<double> at,
                                      const StreamState& stream)
{
    if (!isDrawing())
        return;
    // The close below falls back to 0.0 when no time is given, so a segment open since the start
    // leaves nothing behind; with 12.5 it is kept up to there.
    m_degraded = true;

    // Nothing is appended unless the segment ends after it began.
    m_segments.closeOpenSegment(at.value_or(0.0));

    const QString raw = QString::fromStdString(CursorDegradeDecision::rawValue(reason));
    if (reconfiguresStream(reason) && stream.screenActive && !stream.stopping && stream.stream) {
        // The stream draws the system cursor again; the rest of its configuration stays.
        ScreenCaptureConfiguration configuration = stream.stream->configuration();
        configuration.showsCursor = true;
        // A failed update is only logged: the segment is already closed, and the degrade stands
        // either way.
        if (const std::optional<QString> error = stream.stream->updateConfiguration(configuration))
            m_logger.debug(QStringLiteral("showsCursor restore after cursor degrade failed: ") + *error);
    }

    m_logger.debug(QStringLiteral("Smooth cursor degraded (%1) — segment closed at %2")
                       .arg(raw, at ? QString::asprintf("%.3f", *at) : QStringLiteral("0")));

    ReporterBreadcrumb breadcrumb;
    breadcrumb.timestamp = QDateTime::currentDateTimeUtc();
    breadcrumb.level = ReporterLevel::warning;
    breadcrumb.category = QStringLiteral("cursor-polish");
    breadcrumb.message = QStringLiteral("Smooth cursor degraded: ") + raw;
    CrashReporter::shared().addBreadcrumb(std::move(breadcrumb));
}

void SmoothCursorDegradation::adoptPendingDegrade(StreamOutput& output, const StreamState& stream)
{
    if (!isDrawing())
        return;
    std::optional<std::pair<CursorDegradeDecision::Reason, std::optional<double>>> pending;
    // The state is read on the writing queue while the caller waits. The degrade itself runs after
    // that block has returned, so the stream is not reconfigured from inside the queue.
    output.writingQueue().sync([&] { pending = output.smoothCursor().cursorDegradeState(); });
    if (pending)
        degrade(pending->first, pending->second, stream);
}

void SmoothCursorDegradation::endWithScreen(CursorTrackRecorder* recorder, StreamOutput* output) const
{
    if (!isDrawing())
        return;
    std::optional<double> at;
    // The recorder is ended first because its end time is what the output is given; without a
    // recorder the time stays empty. Neither the flag nor the segments of this object change here.
    if (recorder)
        at = recorder->endCaptureForDegrade();  // runs on the recorder's queue
    if (output)
        output->writingQueue().sync([&] { output->smoothCursor().degradeSmoothCursorForScreenOff(at); });
}

const std::vector<CursorFreeSegment>& SmoothCursorDegradation::closeAtStop(double recordingTime)
{
    // The result is a reference and not a copy, so it has to be read before reset or begin clears
    // the segments.
    return m_segments.closeOpenSegment(recordingTime);
}

}  // namespace orvel
