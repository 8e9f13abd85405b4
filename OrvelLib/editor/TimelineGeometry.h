#pragma once

#include "edit/EditIntent.h"
#include "edit/PlaylistTimeMap.h"
#include "edit/TimelineDomain.h"

#include <QUuid>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace orvel {

// What a press on the clip lane grabs, and what a drag on a GIF range moves.
enum class DragTarget { startHandle, endHandle, scrub };
enum class GifDragTarget { startHandle, endHandle, move, scrub };
enum class ClipBodyDragMode { scrub, reorder };
enum class InteriorCursor { none, hover, drag };

struct InteriorHandleID {
    QUuid clipID;
    bool isLeading = false;
    bool operator==(const InteriorHandleID&) const = default;
};

// A trim handle at a seam between two clips. A handle whose limits cross (clips out of source
// order after a reorder) cannot be dragged: any time it reported would overlap the neighbour.
struct InteriorEdgeHandle {
    InteriorHandleID id;
    double x = 0;
    double neighborX = 0;
    double minSourceTime = 0;
    double maxSourceTime = 0;
    bool enabled() const { return minSourceTime <= maxSourceTime; }
    // The content x of the handle's pill: the two pills of one seam keep minHandlePillSpacing apart.
    double pillX(double minHandlePillSpacing) const;
    // The edge time for a pointer travel of dx points at pps points per second.
    double dragTime(double startSourceTime, double dx, double pps) const;
};

// A scroll wanted once the content has its new width: centre on a time, or on the playhead.
struct PendingScroll {
    std::optional<double> time; // none: the playhead
    bool operator==(const PendingScroll&) const = default;
    static PendingScroll playhead() { return {}; }
    static PendingScroll at(double t) { return { t }; }
};

// The timeline's mapping between source time and content x, with seams between clips. Every
// value is computed from the fields on each call; nothing is cached. Content x = 0 is the
// scrollable content's leading edge; handleWidth of margin sits at each end.
struct TimelineGeometry {
    // The editor's constants.
    static constexpr double playheadHeadroom = 18;
    static constexpr double minimumTrimDuration = 0.5;
    static constexpr double handleWidth = 14;
    static constexpr double handleGrabTolerance = 4;
    static constexpr double trackHeight = 48;
    static constexpr int thumbnailCount = 24;
    static constexpr double zoomTrackTopSpacing = 4;
    static constexpr double zoomTrackHeight = 30;
    static constexpr double layoutTrackHeight = 30;
    // The sound's bars, standing on the bottom of each clip tile over its pictures.
    static constexpr double waveformStripHeight = 40;
    // The space between two clip tiles in the row.
    static constexpr double clipGap = 12;
    static constexpr double minHandlePillSpacing = 12;
    static constexpr double seamMargin = 6;
    static constexpr double gifMaxLength = 10;

    std::vector<EditIntent::Clip> clips;
    double duration = 0;
    std::optional<TimelineDomain> domain;
    double timelineZoom = 1;
    double viewportWidth = 0;
    std::optional<QUuid> selectedClipID;

    TimelineDomain resolvedDomain() const;
    // The seconds the time width stands for: the domain with its gaps collapsed.
    double span() const { return resolvedDomain().collapsedSpan(); }
    double effectiveZoom() const { return timelineZoom >= 1 ? timelineZoom : 1; }

    double contentWidth() const;
    // The scrollable content: the content width and both margins.
    double fullWidth() const { return contentWidth() + 2 * handleWidth; }
    double totalSeamWidth() const;
    double timeWidth(double c) const;
    double timeWidth() const { return timeWidth(contentWidth()); }
    // Points per second for the given content width.
    double pointsPerSecond(double c) const;
    double seamOffset(double t) const;
    double timeX(double t) const { return timeX(t, contentWidth()); }
    double timeX(double t, double c) const;
    double clipStartX(int i, double c) const;
    double clipEndX(int i, double c) const;
    double clipStartX(int i) const { return clipStartX(i, contentWidth()); }
    double clipEndX(int i) const { return clipEndX(i, contentWidth()); }
    // The clips' source bounds whatever their order.
    double earliestClipStart() const;
    double latestClipEnd() const;
    std::optional<int> clipIndexContaining(double t) const;
    std::optional<QUuid> clipIDContaining(double t) const;
    // With fewer than two clips the row draws the whole domain as one strip, so the playhead
    // goes through timeX there; with more it stays inside the playing clip's tile.
    double playheadX(std::optional<QUuid> clipID, double t, double c) const;
    double playheadX(std::optional<QUuid> clipID, double t) const { return playheadX(clipID, t, contentWidth()); }
    double clipTime(double x, double c) const;
    double clipTime(double x) const { return clipTime(x, contentWidth()); }
    std::optional<int> clipIndexAt(double x, double c) const;
    int reorderInsertionIndex(double x, double c) const;
    bool showsOuterHandle(bool leading) const;
    DragTarget outerDragTarget(double x, double startX, double endX) const;
    std::optional<int> clipIndex(const QUuid& id) const;

    // Seam handles in clip order.
    std::vector<InteriorEdgeHandle> interiorEdgeHandles(double c) const;

    // Outer trims for a pointer travel of dx points from the value the drag started at.
    double draggedTrimStart(double startValue, double dx, double pps, double trimEnd) const;
    double draggedTrimEnd(double startValue, double dx, double pps, double trimStart) const;

    // A reorder dropped at insertion index target of the clip picked up at start: the full new
    // order, or none when the order would not change.
    std::optional<std::vector<QUuid>> reorderedIDs(int start, int target) const;
    double reorderMarkerX(int i, double c) const;

    // The range a GIF may cover: from the earliest clip start to the latest clip end, whatever
    // the clip order (the domain without clips). Always lo <= hi.
    std::pair<double, double> gifBounds() const;
    // The GIF range after a drag of dx points from the anchors a...b.
    std::pair<double, double> draggedGifRange(GifDragTarget target, double a, double b, double dx, double pps) const;
    GifDragTarget gifDragTarget(double sx, double gx0, double gx1) const;

    // Scrolling. The offset that centres x without scrolling past either end.
    double clampedScrollTarget(double x) const;
    double maximumScrollOffset() const;
    bool playheadOutOfView(double x, double scrollOffsetX) const;

    // Lane heights.
    static double lanesHeight(bool layoutLane, bool zoomLane);
};

// Revealing a zoom of the given span and focus-point count: the width it should have on screen
// and the zoom factor that gives it.
struct ZoomReveal {
    static double minimumWidth(int stops);
    static double maximumZoom(double duration);
    // The new zoom for a zoom whose span takes the fraction f0...f1 of the domain at zoom 1.
    static double zoomFor(double currentZoom, double f0, double f1, double zoom1Width, int stops, double duration);
};

// The scrub's edge auto-scroll: points per second for a pointer at viewport x vx.
struct EdgeScroll {
    static constexpr double zone = 32;
    static constexpr double fastTick = 0.016;
    static constexpr double idleTick = 0.1;
    static double speed(double vx, double viewportWidth);
    // The offset after a tick of dt seconds; never more than a 1/30 s step.
    static double nextOffset(double current, double speed, double dt, double maximumOffset);
};

// Filmstrip sampling.
struct FilmstripSampling {
    static constexpr int maximumImages = 96;
    static constexpr double endMargin = 0.25;
    static int targetCount(int thumbnailCount, double timelineZoom);
    static std::vector<double> sampleTimes(int count, double duration);
    // A source time on the edited composition's output timeline (EditedTime's rule), held
    // endMargin before the composition's end when it lands on it or past it.
    static double outputTime(const PlaylistTimeMap& map, double t);
};

// How a clip's strip tiles the whole-recording filmstrip.
struct FilmstripTiling {
    double tileWidth = 0;
    int tileCount = 0;
    static FilmstripTiling make(double fullWidth, int imageCount, double imageAspect, double trackHeight);
    // Which image tile j of m shows, of k images.
    static int imageIndex(int j, int m, int k);
};

// The timeline zoom slider's logarithmic scale and its five stops.
struct ZoomSliderScale {
    static std::vector<double> zoomSteps(double maxZoom);
    static double nextStep(int direction, const std::vector<double>& stops, double current);
    static double knobX(double zoom, double maxZoom, double trackWidth);
    static double zoomAt(double x, double maxZoom, double trackWidth);
    // The editor's slider maximum: 8, or a tenth of the recording's seconds when larger.
    static double maximumFor(double duration) { return duration / 10 > 8 ? duration / 10 : 8; }
};

// The clip audio popover's volume steps and read-out.
struct ClipVolume {
    static constexpr double step = 0.05;
    static double stepped(double volume, int direction);
    static bool canStep(double volume, int direction, bool muted);
    static int percent(double volume);
};

} // namespace orvel
