/*
 * Arithmetic and comparison for times held as a count over a timescale. Sums and differences bring
 * both operands to one scale through commonScale and convertScale, where rescale may round;
 * comparison bypasses that path and stays exact.
 */
#include "platform/media/MediaTime.h"

#include <chrono>
#include <cmath>
#include <numeric>

namespace orvel {

namespace {

// a * num / den with 128-bit intermediates, rounded to nearest (halves away from zero).
int64_t rescale(int64_t a, int64_t num, int64_t den)
{
    const __int128 p = static_cast<__int128>(a) * num;
    __int128 q = p / den;
    const __int128 r = p % den;
    if (r != 0) {
        // The remainder takes the sign of p, so its magnitude is tested: -3 going from scale 2 to
        // 1 gives q = -1, r = -1, and 2 >= 2 moves q to -2.
        const __int128 twice = (r < 0 ? -r : r) * 2;
        if (twice >= den)
            q += (p < 0) ? -1 : 1;
    }
    return static_cast<int64_t>(q);
}

int32_t commonScale(int32_t a, int32_t b)
{
    if (a == b)
        return a;
    // Converting to the least common multiple is exact: 600 and 44100 give 88200. Past INT32_MAX
    // the larger scale is used instead, and the other operand may be rounded.
    const int64_t l = std::lcm<int64_t>(a, b);
    if (l <= INT32_MAX)
        return static_cast<int32_t>(l);
    return std::max(a, b);
}

}  // namespace

MediaTime MediaTime::fromSeconds(double seconds, int32_t timescale)
{
    if (!std::isfinite(seconds) || timescale <= 0)
        return invalid();
    return MediaTime(static_cast<int64_t>(std::llround(seconds * timescale)), timescale);
}

MediaTime MediaTime::hostNow()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return MediaTime(ns.count(), 1000000000);
}

double MediaTime::seconds() const
{
    return isValid() ? static_cast<double>(value) / timescale : 0.0;
}

MediaTime MediaTime::convertScale(int32_t newScale) const
{
    if (!isValid() || newScale <= 0)
        return invalid();
    if (newScale == timescale)
        return *this;
    return MediaTime(rescale(value, newScale, timescale), newScale);
}

MediaTime operator+(MediaTime a, MediaTime b)
{
    if (!a.isValid() || !b.isValid())
        return MediaTime::invalid();
    const int32_t s = commonScale(a.timescale, b.timescale);
    return MediaTime(a.convertScale(s).value + b.convertScale(s).value, s);
}

MediaTime operator-(MediaTime a, MediaTime b)
{
    if (!a.isValid() || !b.isValid())
        return MediaTime::invalid();
    const int32_t s = commonScale(a.timescale, b.timescale);
    return MediaTime(a.convertScale(s).value - b.convertScale(s).value, s);
}

std::strong_ordering operator<=>(MediaTime a, MediaTime b)
{
    // false orders before true, so two invalid times are equal whatever their values.
    if (!a.isValid() || !b.isValid())
        return a.isValid() <=> b.isValid();
    // Cross-multiplying avoids rounding, and positive timescales preserve the order: 1/2 and
    // 300/600 both give 600.
    const __int128 l = static_cast<__int128>(a.value) * b.timescale;
    const __int128 r = static_cast<__int128>(b.value) * a.timescale;
    return l <=> r;
}

double hostTimeSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace orvel
