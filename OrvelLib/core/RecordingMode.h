/*
 * Lists the source combinations of a recording and ties each to the text that rawValue and
 * fromRawValue translate; changing a text here makes values stored under the old one unreadable.
 */
#pragma once

#include "core/RawValueEnum.h"

namespace orvel {

// Which sources a recording uses.
enum class RecordingMode { screenAndCamera, screenOnly, cameraOnly, audioOnly };

template <>
struct RawValues<RecordingMode> {
    static constexpr std::array table{
        RawValue<RecordingMode>{RecordingMode::screenAndCamera, "screenAndCamera"},
        RawValue<RecordingMode>{RecordingMode::screenOnly, "screenOnly"},
        RawValue<RecordingMode>{RecordingMode::cameraOnly, "cameraOnly"},
        RawValue<RecordingMode>{RecordingMode::audioOnly, "audioOnly"},
    };
};

} // namespace orvel
