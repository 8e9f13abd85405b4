#pragma once

#include <cstdint>
#include <optional>

namespace orvel {

// Average bit rate (bit/s) for a composite of the given output width, from a width ladder; none
// at the top rung, where the writer keeps its configured target.
std::optional<int64_t> feedAverageBitRate(int64_t width);

} // namespace orvel
