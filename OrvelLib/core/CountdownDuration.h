/*
 * Offers the countdown choices, a raw text for each, and their length in whole seconds.
 */
#pragma once

#include "core/RawValueEnum.h"

namespace orvel {

// Length of the countdown before a recording starts or resumes.
enum class CountdownDuration { off, threeSeconds, fiveSeconds };

template <> struct RawValues<CountdownDuration> {
    static constexpr std::array table {
        RawValue<CountdownDuration> { CountdownDuration::off, "off" },
        RawValue<CountdownDuration> { CountdownDuration::threeSeconds, "threeSeconds" },
        RawValue<CountdownDuration> { CountdownDuration::fiveSeconds, "fiveSeconds" },
    };
};

constexpr int seconds(CountdownDuration d)
{
    // Whatever is not one of the two timed cases counts as 0, so a new length needs its own branch
    // here.
    return d == CountdownDuration::fiveSeconds ? 5 : d == CountdownDuration::threeSeconds ? 3 : 0;
}

} // namespace orvel
