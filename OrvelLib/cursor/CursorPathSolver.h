#pragma once

#include "cursor/CursorTrackTypes.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace orvel {

// One step of the smoothed cursor path (UV, UV per second).
struct SolvedCursorFrame {
    double t = 0;
    double x = 0;
    double y = 0;
    double vx = 0;
    double vy = 0;
    bool visible = true;
    bool operator==(const SolvedCursorFrame&) const = default;

    // The frame at t: clamped to the ends, else interpolated (visibility of the earlier frame).
    static std::optional<SolvedCursorFrame> sample(const std::vector<SolvedCursorFrame>& frames, double t);
};

struct UVPoint {
    double x = 0;
    double y = 0;
    bool operator==(const UVPoint&) const = default;
};

// Spring-smoothed cursor path from raw moves, primary clicks and segment boundaries. Fed live
// (advanced one look-ahead window behind the newest input) or offline through solve().
class CursorPathSolver {
public:
    struct KeptMove {
        double t = 0;
        double x = 0;
        double y = 0;
        int seg = 0;
    };

    struct Boundary {
        enum class Kind { enter, reset, hidden };
        Kind kind = Kind::reset;
        double x = 0;
        double y = 0;
        static Boundary enter(double x, double y) { return { Kind::enter, x, y }; }
        static Boundary reset() { return { Kind::reset, 0, 0 }; }
        static Boundary hidden() { return { Kind::hidden, 0, 0 }; }
    };

    explicit CursorPathSolver(const CursorSolverParams& params);

    // Input in non-decreasing time. An earlier time is taken as the latest time seen, a time that
    // is not a number and any input after finish() are ignored, so out-of-order input never breaks
    // the path.
    void addMove(double t, double x, double y);
    void addClick(bool down, double t);
    void markSegmentBoundary(double t, const Boundary& boundary);
    // Names used by the stream output.
    void appendMove(double t, double x, double y) { addMove(t, x, y); }
    void appendClick(bool down, double t) { addClick(down, t); }

    std::vector<SolvedCursorFrame> advance(double to);
    std::vector<SolvedCursorFrame> finish();

    const CursorSolverParams& params() const { return m_params; }
    double knownTime() const { return m_knownTime; }
    double decidedTime() const { return m_decidedTime; }
    double lastEventT() const { return m_lastEventT; }
    bool finished() const { return m_finished; }
    // The horizon up to which the live driver may advance after an input.
    double liveHorizon() const;

    static std::vector<SolvedCursorFrame> solve(const std::vector<CursorMove>& moves,
        const std::vector<CursorClick>& clicks, const std::vector<CursorTrackEvent>& events,
        const CursorSolverParams& params);

    // Exact step of m x'' + c x' + k x = 0 over h seconds.
    static std::pair<double, double> springStep(double x0, double u0, const SpringConfig& spring, double h);
    double leadTarget(const SpringConfig& spring) const;

private:
    bool acceptTime(double& t);
    void considerMove(const KeptMove& move);
    void commit(const KeptMove& move);
    void flushStaleCandidate();
    SolvedCursorFrame step(double t);
    UVPoint rawPosition(int seg, double t) const;
    std::optional<double> nextPrimaryPress(int seg, double t) const;
    int segmentAt(double t) const;

    CursorSolverParams m_params;
    std::vector<KeptMove> m_path;
    std::map<int, std::pair<size_t, size_t>> m_segRanges;
    std::vector<CursorClick> m_clicks;
    std::vector<double> m_segBoundaries;
    std::vector<double> m_resets;
    std::vector<std::pair<double, bool>> m_visChanges;
    double m_lastAppendT;
    std::optional<double> m_lastKeptRawT;
    std::optional<KeptMove> m_candidate;
    int m_currentSeg = 0;
    double m_knownTime;
    double m_decidedTime;
    bool m_finished = false;
    double m_lastEventT;
    std::optional<double> m_simStartT;
    long long m_stepIndex = 0;
    double m_posX = 0, m_posY = 0, m_velX = 0, m_velY = 0;
    double m_leadNow = 0;
    bool m_primaryDown = false;
    size_t m_clickScan = 0, m_resetScan = 0, m_visScan = 0;
    bool m_visibleNow = true;
    bool m_started = false;
};

// Boundary times of a raw track and the spans in which the cursor was hidden.
struct CursorRawBoundaries {
    struct HiddenSpan {
        double start = 0;
        double end = 0;
        bool operator==(const HiddenSpan&) const = default;
    };

    std::vector<double> times;
    std::vector<HiddenSpan> closedSpans;
    std::optional<double> openExit;

    CursorRawBoundaries() = default;
    CursorRawBoundaries(const std::vector<CursorTrackEvent>& events, bool sortTimes);
    void record(const CursorTrackEvent& event);
    bool isHidden(double t) const;
};

// The raw position at t without interpolating across a boundary.
std::optional<UVPoint> rawPositionBetweenBoundaries(
    const std::vector<CursorMove>& moves, const std::vector<double>& boundaryTimes, double t);

// The last seconds of raw positions, kept live by the stream output.
struct CursorRecentRawPositions {
    std::vector<CursorMove> moves;
    CursorRawBoundaries bounds;
    double retention = 2.0;

    void prune(double before);
    std::optional<UVPoint> position(double t) const;
};

// The whole raw track of a recording, for offline replay.
struct CursorRawReplay {
    std::vector<CursorMove> moves;
    CursorRawBoundaries bounds;

    std::optional<UVPoint> position(double t) const;
    bool isHidden(double t) const { return bounds.isHidden(t); }
};

} // namespace orvel
