#pragma once

#include "cursor/CursorTrackPayload.h"
#include "cursor/CursorTrackTypes.h"

#include <QString>

#include <vector>

namespace orvel {

// What a re-render needs to draw the recorded cursor where the captured frames have none.
struct CursorReplay {
    CursorTrackPayload track;
    std::vector<CursorFreeSegment> segments;  // spans without the system cursor, in stored order
    QString glyphPath;                        // "<stem>.cursor-glyph.png"
    double recordedCursorSize = 1;
};

} // namespace orvel
