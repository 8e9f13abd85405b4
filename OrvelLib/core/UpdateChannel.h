#pragma once

#include "core/RawValueEnum.h"

#include <QString>

namespace orvel {

// The software-update channel the user follows.
enum class UpdateChannel { stable, beta, dev };

template <>
struct RawValues<UpdateChannel> {
    static constexpr std::array table{
        RawValue<UpdateChannel>{UpdateChannel::stable, "stable"},
        RawValue<UpdateChannel>{UpdateChannel::beta, "beta"},
        RawValue<UpdateChannel>{UpdateChannel::dev, "dev"},
    };
};

// The channel a version string implies: "-dev." gives dev, else "-beta." gives beta, else stable
// (plain case-sensitive substring tests in that order).
UpdateChannel defaultChannel(const QString& version);

} // namespace orvel
