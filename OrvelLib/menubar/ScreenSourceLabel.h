#pragma once

#include "capture/ScreenShareSelection.h"

#include <QString>

#include <vector>

namespace orvel {

// The words the screen row and its chevron use for the current screen choice. Names come from
// the system and windows of other programs: callers show them as plain text.
struct ScreenSourceLabel {
    static QString label(const ScreenShareSelection& selection, const std::vector<ShareableDisplayInfo>& displays,
                         uint32_t mainDisplayID);
    static QString help(const ScreenShareSelection& selection, const std::vector<ShareableDisplayInfo>& displays,
                        bool screenEnabled, bool permissionBroken);
    // "1280 × 720": whole pixels, truncated toward zero.
    static QString areaSize(const QRectF& rect);
};

} // namespace orvel
