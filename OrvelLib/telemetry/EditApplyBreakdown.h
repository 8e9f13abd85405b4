#pragma once

#include "edit/CursorEffects.h"
#include "edit/Edit.h"
#include "edit/EditIntent.h"
#include "edit/EditorLayoutSegment.h"
#include "edit/EditorLayoutType.h"
#include "edit/ZoomModel.h"

#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

namespace orvel {

// What kind of editing an applied edit holds, reported once per apply: a summary (suggested
// edits, manual edits, both or neither) and one facet per kind of change.
struct EditApplyBreakdown {
    bool autoZooms = false;
    bool manualZooms = false;
    bool bigCursor = false;
    bool highlightClicks = false;
    bool smoothMovement = false;
    bool audioEnhanced = false;
    bool trimmed = false;
    bool splitClips = false;
    bool deletedRanges = false;
    bool backgroundEdited = false;
    int layoutCount = 0;  // segments, when the layouts were edited
    std::vector<EditorLayoutType> layoutTypes;  // distinct, first appearance first
    std::vector<LayoutCameraShape> cameraShapes;  // distinct, first appearance first

    bool operator==(const EditApplyBreakdown&) const = default;

    struct FacetEvent {
        QString label;
        std::optional<int> value;
        bool operator==(const FacetEvent&) const = default;
    };

    // The breakdown of an edit over a recording of sourceDuration seconds; its cursor effects count
    // only when the editor's cursor replay for the recording is ready.
    static EditApplyBreakdown make(const AppliedEdit& edit, double sourceDuration, bool cursorReplayReady);

    // "record-suggested-edits-only", "record-manual-edits-only",
    // "record-suggested-and-manual-edits" or "record-no-edits". Highlighted clicks count toward
    // neither side.
    QString summaryLabel() const;
    // One event per true field and per listed layout type and camera shape, in field order.
    std::vector<FacetEvent> facetEvents() const;
};

// The layout type as facet labels name it ("picture-in-picture-top-left", ...).
QString telemetryToken(EditorLayoutType type);
QString telemetryToken(LayoutCameraShape shape);

// The clips stably sorted by where they start in the source.
std::vector<EditIntent::Clip> sortClipsBySourceStart(std::vector<EditIntent::Clip> clips);

// What one apply's events carry besides the facets.
struct TelemetryEditBreakdownPayload {
    EditApplyBreakdown breakdown;
    QString recordingKey;
    std::optional<QString> hashedId;
    std::optional<QSizeF> resolution;  // the recording context's, when there is one
};

} // namespace orvel
