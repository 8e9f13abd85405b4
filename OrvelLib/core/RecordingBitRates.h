#pragma once

#include "core/RecordingQuality.h"

#include <QSize>

#include <cstdint>
#include <optional>

namespace orvel {

// The composite encoder's average for an output width, from the width ladder: the nearest rung
// (ties to the narrower); none at the 3840 rung, where the quality's target applies.
std::optional<int64_t> feedAverageBitRate(int64_t width);

// An H.264 stream's rates in bit/s; a maximum of 0 leaves the encoder's buffer uncapped.
struct VideoBitRate {
    int64_t average = 0;
    int64_t maximum = 0;
    friend bool operator==(const VideoBitRate&, const VideoBitRate&) = default;
};

// The rates of every file of one recording, decided once from its quality and composite size.
// Each writer is handed its own entry; none keeps a table of its own.
struct RecordingBitRates {
    VideoBitRate composite;
    VideoBitRate screenFeed;
    int64_t screenAlphaFeed = 0;
    VideoBitRate cameraFeed;
    int64_t micFeed = 0;
    int64_t systemAudioFeed = 0;
    // The composite's sound track (AAC).
    static constexpr int64_t compositeAudio = 128'000;

    // The composite's average follows a ladder on the output width (up to the quality's target at
    // the top rung) and its ceiling is the quality's maximum; the screen feeds keep the quality's
    // target (the screen feed its maximum too) whatever their size; the camera and audio feeds
    // have fixed rates.
    static RecordingBitRates decide(RecordingQuality quality, QSize outputSize);

    // Bytes a minute of the composite costs at these rates: its picture's average and its sound.
    int64_t compositeBytesPerMinute() const { return (composite.average + compositeAudio) * 60 / 8; }

    friend bool operator==(const RecordingBitRates&, const RecordingBitRates&) = default;
};

} // namespace orvel
