#pragma once

#include "edit/EditorLayoutSegment.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace orvel {

// The recording's layout sections as its composite shows them, from its event log (the parsed
// file's top-level object): the "layout_timings" list, with the recorder's framed picture in
// picture read as picture in picture where the recorder drew the screen across the whole canvas
// (a display recorded whole: no window, no content placement), for the composite has no frame
// there. The editor and the re-render read the recorded sections here alike.
std::vector<EditorLayoutSegment> readRecordedLayouts(const nlohmann::json& eventLog);

} // namespace orvel
