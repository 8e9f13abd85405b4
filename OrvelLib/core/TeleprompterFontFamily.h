#pragma once

#include "core/RawValueEnum.h"

namespace orvel {

// The typeface family of the teleprompter script; sans is the default.
enum class TeleprompterFontFamily { sans, serif, mono, dyslexia };

template <> struct RawValues<TeleprompterFontFamily> {
    static constexpr std::array table {
        RawValue<TeleprompterFontFamily> { TeleprompterFontFamily::sans, "sans" },
        RawValue<TeleprompterFontFamily> { TeleprompterFontFamily::serif, "serif" },
        RawValue<TeleprompterFontFamily> { TeleprompterFontFamily::mono, "mono" },
        RawValue<TeleprompterFontFamily> { TeleprompterFontFamily::dyslexia, "dyslexia" },
    };
};

} // namespace orvel
