#pragma once

#include <cstdint>
#include <compare>

namespace orvel {

// A rational point or span of time: value / timescale seconds. Invalid times compare below every
// valid time and poison arithmetic (the result of an operation with an invalid operand is invalid).
struct MediaTime {
    int64_t value = 0;
    int32_t timescale = 0;  // 0 means invalid

    constexpr MediaTime() = default;
    constexpr MediaTime(int64_t v, int32_t scale) : value(v), timescale(scale > 0 ? scale : 0) {}

    static constexpr MediaTime invalid() { return MediaTime(); }
    static constexpr MediaTime zero() { return MediaTime(0, 1); }
    // Rounded to the nearest unit of the timescale (halves away from zero).
    static MediaTime fromSeconds(double seconds, int32_t timescale);
    // The host clock (steady_clock) now, in nanoseconds.
    static MediaTime hostNow();

    constexpr bool isValid() const { return timescale > 0; }
    constexpr bool isZero() const { return isValid() && value == 0; }
    double seconds() const;
    // The same instant at another timescale, rounded to the nearest unit (halves away from zero).
    MediaTime convertScale(int32_t newScale) const;

    friend MediaTime operator+(MediaTime a, MediaTime b);
    friend MediaTime operator-(MediaTime a, MediaTime b);
    MediaTime& operator+=(MediaTime o) { return *this = *this + o; }
    MediaTime& operator-=(MediaTime o) { return *this = *this - o; }

    friend std::strong_ordering operator<=>(MediaTime a, MediaTime b);
    friend bool operator==(MediaTime a, MediaTime b) { return (a <=> b) == 0; }
};

// Seconds of the steady host clock, the time base of capture time stamps and the frame clock.
double hostTimeSeconds();

}  // namespace orvel
