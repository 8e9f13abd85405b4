#pragma once

#include "capture/ScreenShareSelection.h"
#include "platform/capture/ContentFilter.h"

#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>
#include <unordered_set>

namespace orvel {

// A capture filter and, for an area, the area's rectangle.
struct SelectedScreenContent {
    ContentFilter filter;
    std::optional<QRectF> areaRect;
    friend bool operator==(const SelectedScreenContent&, const SelectedScreenContent&) = default;
};

// The outcome of turning the user's choice into a capture filter.
struct ScreenFilterResolution {
    enum class Kind { ok, targetGone, transientFailure, permissionBroken };
    Kind kind = Kind::transientFailure;
    std::optional<SelectedScreenContent> content;  // ok; targetGone: the fallback display's filter
    QString message;                               // transientFailure: what went wrong

    friend bool operator==(const ScreenFilterResolution&, const ScreenFilterResolution&) = default;
};

// The pure decision of the filter gate.
class ScreenFilterGate {
public:
    enum class DecisionKind { transientFailure, buildSelected, fallbackToActiveDisplay, permissionBroken };
    struct Decision {
        DecisionKind kind = DecisionKind::transientFailure;
        QString message;  // transientFailure
        friend bool operator==(const Decision&, const Decision&) = default;
    };

    struct QueryOutcome {
        enum class Kind { succeeded, failed, declined };
        Kind kind = Kind::succeeded;
        std::unordered_set<uint32_t> windowIDs;
        std::unordered_set<uint32_t> displayIDs;
        QString message;  // failed
    };

    static Decision decide(bool preflight, const std::optional<QueryOutcome>& outcome,
                           const ScreenShareSelection& selection);
    static QString describe(const Decision& decision);
};

} // namespace orvel
