#pragma once

#include "core/RawValueEnum.h"

namespace orvel {

// How the teleprompter scrolls: following recognised speech (the default), on a timer, or on a
// timer that runs only while the speaker talks.
enum class TeleprompterListeningMode { wordTracking, classic, silencePaused };

template <> struct RawValues<TeleprompterListeningMode> {
    static constexpr std::array table {
        RawValue<TeleprompterListeningMode> { TeleprompterListeningMode::wordTracking, "wordTracking" },
        RawValue<TeleprompterListeningMode> { TeleprompterListeningMode::classic, "classic" },
        RawValue<TeleprompterListeningMode> { TeleprompterListeningMode::silencePaused, "silencePaused" },
    };
};

} // namespace orvel
