#pragma once

#include "editor/ZoomTexts.h"
#include "render/ZoomModel.h"

#include <optional>
#include <string>
#include <vector>

namespace orvel {

// What the zoom inspector and the editor's zoom commands compute from the keyframe list: the
// digest of the selected zoom, focus rows, insertion plans and removals, and the level and target
// writes. Pure; the zoom inspector (ZoomInspectorView) inherits them, so callers name them through
// it. Writes never store a non-finite number.
class ZoomInspectorOperations {
protected:
    ZoomInspectorOperations() = default;

public:
    struct FocusRow {
        std::string id;
        int index = 0;  // 1-based
        double time = 0;  // peak time
        bool isSelected = false;
        bool operator==(const FocusRow&) const = default;
    };
    struct Span {
        double start = 0;
        double end = 0;
        bool operator==(const Span&) const = default;
    };
    struct ZoomContext {
        std::vector<ZoomKeyframe> stops;
        std::optional<ZoomKeyframe> active;
        std::vector<FocusRow> rows;
        Span span;
        int zoomIndex = 1;
        int zoomCount = 1;
        std::optional<int> selectedRowIndex() const;
    };
    struct StopInsertPlan {
        ZoomKeyframe inserted;
        std::vector<ZoomKeyframe> chain;
        bool operator==(const StopInsertPlan&) const = default;
    };
    struct ScrollCues {
        bool scrolledFromTop = false;
        bool moreBelow = false;
        bool operator==(const ScrollCues&) const = default;
    };
    struct Deletion {
        enum class Outcome { remove, refused, notFound };
        Outcome outcome = Outcome::notFound;
        std::string removedID;
        std::string selectAfter;
    };

    static ZoomContext makeContext(const std::vector<ZoomKeyframe>& keyframes,
                                   const std::optional<std::string>& activeStopID);
    // By peak time, equal peaks by id.
    static std::vector<FocusRow> focusRows(const std::vector<ZoomKeyframe>& stops,
                                           const std::optional<std::string>& activeStopID);
    static Span span(const std::vector<ZoomKeyframe>& stops);
    static std::vector<ZoomKeyframe> sortedByStart(std::vector<ZoomKeyframe> keyframes);

    static FocusPointRefusal focusPointRefusal(double t, const std::vector<ZoomKeyframe>& stops);
    static bool hasRoomForFocusPoint(const std::vector<ZoomKeyframe>& stops);
    // The refusal an add button shows: outsideZoom without an active stop, zoomTooShort when no
    // time in the zoom would do.
    static FocusPointRefusal addRefusal(double t, const std::vector<ZoomKeyframe>& stops, bool hasActive);

    // A new focus point at t that copies active's level, preset and source and looks at target,
    // with the zoom's other keyframes made room for; none when refused or when the result would not
    // be one chain.
    static std::optional<StopInsertPlan> planStopInsert(const std::vector<ZoomKeyframe>& stops,
                                                        const ZoomKeyframe& active, double t, NormalizedPoint target);
    static std::optional<StopInsertPlan> planStopInsertBetween(const std::vector<ZoomKeyframe>& sortedStops,
                                                               size_t before, const ZoomKeyframe& active, double t,
                                                               NormalizedPoint target);
    // The editor's add command: copies the nearest focus point and looks where the zoom looks at t.
    static std::optional<StopInsertPlan> planStopInsert(const std::vector<ZoomKeyframe>& chain, double t);
    static std::vector<ZoomKeyframe> applyingPlan(const StopInsertPlan& plan, const std::vector<ZoomKeyframe>& keyframes);

    static Deletion deletion(const std::string& id, const std::vector<ZoomKeyframe>& chain);
    static std::vector<ZoomKeyframe> keyframesRemovingStop(const std::string& id,
                                                           const std::vector<ZoomKeyframe>& keyframes);
    static std::vector<ZoomKeyframe> chainRemovingStop(const std::vector<ZoomKeyframe>& zoom, const std::string& id);

    // The level the slider and field show: the active stop's, else the zoom's first, else 1.75.
    static double zoomLevel(const ZoomContext& context);
    // The active keyframe's scale set to v clamped to [1, 3], its target kept inside the zoomed
    // area. Unchanged without an active keyframe or for a non-finite v.
    static std::vector<ZoomKeyframe> settingZoomLevel(const std::vector<ZoomKeyframe>& keyframes,
                                                      const std::optional<std::string>& activeStopID, double v);
    static std::vector<ZoomKeyframe> settingActiveTarget(const std::vector<ZoomKeyframe>& keyframes,
                                                         const std::optional<std::string>& activeStopID,
                                                         NormalizedPoint target);
    static ScrollCues scrollCuesFor(double contentOffset, double contentHeight, double visibleHeight);
};

} // namespace orvel
