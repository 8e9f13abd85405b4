#pragma once

#include "edit/ZoomModel.h"

#include <array>
#include <optional>
#include <vector>

namespace orvel {

// Maps screen locations into UV of the captured content. For a window capture, samples wait
// until the window's bounds are known for their time and are mapped with bounds interpolated to
// it; samples that cannot get bounds in time count as outside.
struct CursorBoundsMapper {
    struct ContentGeometry {
        std::optional<RectD> contentRect; // points, inside the captured frame
        double displayScale = 1;
        SizeD captureSize; // pixels
    };

    struct WindowLookup {
        enum class Kind { bounds, unavailable, gone };
        Kind kind = Kind::unavailable;
        RectD rect;
        double observedAt = 0; // host time
    };

    struct Observation {
        double t = 0;
        RectD rect;
    };
    struct Pending {
        double t = 0;
        std::optional<PointD> location;
    };
    struct MappedSample {
        double t = 0;
        std::optional<PointD> uv;
        bool operator==(const MappedSample&) const = default;
    };

    std::vector<Observation> observations;
    std::vector<Pending> pending;
    double inputFrontier;
    double boundsWatermark;
    std::array<int, 102> holdHistogramMs {};
    int holdSampleCount = 0;

    CursorBoundsMapper();

    static std::optional<PointD> displayMapping(
        const std::optional<PointD>& location, const std::optional<RectD>& bounds);
    // Asks the window server; bounds are attributed to 8 ms before the answer came back.
    static WindowLookup lookUpWindow(uint32_t windowID);

    std::vector<MappedSample> observe(const RectD& rect, double t, const ContentGeometry& geometry);
    void enqueue(double t, std::optional<PointD> location);
    std::vector<MappedSample> process(const ContentGeometry& geometry);
    std::vector<MappedSample> flush(const ContentGeometry& geometry);
    std::optional<RectD> rect(double t) const;
    std::optional<double> holdP95Ms() const;

private:
    void countHold(double t);
    std::optional<PointD> windowMapping(const Pending& p, const ContentGeometry& geometry) const;
    void pruneObservations();
};

} // namespace orvel
