#pragma once

#include <cstdint>

namespace orvel {

// The kind of timeline item a delete in the editor removed; travels with the undo offer of the
// editor's notice beside the identifier of the item to restore.
enum class TimelineDeleteTarget : uint8_t { layout, zoom, focusPoint };

} // namespace orvel
