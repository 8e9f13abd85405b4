/*
 * Decides the bit rates of a recording's files from its quality and output width. The composite's
 * average comes from a width ladder, and decide falls back to the quality's target when the ladder
 * gives none.
 */
#include "core/RecordingBitRates.h"

#include <array>
#include <cstdlib>
#include <optional>

namespace orvel {

std::optional<int64_t> feedAverageBitRate(int64_t width)
{
    struct Row {
        int64_t width;
        int64_t base;
    };
    static constexpr std::array<Row, 8> ladder { { { 400, 300 }, { 640, 1200 }, { 960, 1800 }, { 1280, 3750 },
        { 1920, 5625 }, { 2560, 7500 }, { 3200, 9375 }, { 3840, 11250 } } };
    const Row* kept = &ladder[0];
    for (const Row& row : ladder) {
        // Only a strictly nearer row replaces the kept one: ties go to the narrower rung.
        if (std::llabs(row.width - width) < std::llabs(kept->width - width))
            kept = &row;
    }
    // Widths above 3520, the midpoint between the last two rungs, end here.
    if (kept->width == 3840)
        return std::nullopt;
    // For 1920 this is 5625 * 1500 * 3 / 4 = 6,328,125, cut to 6,328,000 by the next line.
    const int64_t rate = kept->base * 1500 * 3 / 4;
    return rate / 1000 * 1000;
}

RecordingBitRates RecordingBitRates::decide(RecordingQuality quality, QSize outputSize)
{
    RecordingBitRates rates;
    rates.composite = { feedAverageBitRate(outputSize.width()).value_or(targetVBR(quality)), maxVBR(quality) };
    rates.screenFeed = { targetVBR(quality), maxVBR(quality) };
    rates.screenAlphaFeed = targetVBR(quality);
    rates.cameraFeed = { 5'000'000, 10'000'000 };
    rates.micFeed = 256'000;
    rates.systemAudioFeed = 128'000;
    return rates;
}

} // namespace orvel
