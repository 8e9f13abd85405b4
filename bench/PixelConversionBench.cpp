// BGRA to the encoders' YUV inputs at 1080p: the converters each H.264 and ProRes frame goes
// through, against the general scaler they replace.
#include "platform/media/PixelConversion.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Times two ways of turning one 1920x1080 BGRA frame into planar 4:2:0: convertBGRAToI420 and
// libswscale's sws_scale. Both benchmarks prepare the input, the output planes and any context
// before the timed loop, and use the same sizes and strides, so the two times can be compared
// directly.
constexpr int kWidth = 1920, kHeight = 1080;

// The fixed seed makes each call return the same noise, so both benchmarks convert identical
// pixels. The OR sets the top byte, which is alpha in little-endian BGRA, to opaque.
std::vector<uint32_t> testFrame()
{
    std::vector<uint32_t> frame(size_t(kWidth) * kHeight);
    std::mt19937 rng(1);
    for (auto& p : frame)
        p = rng() | 0xFF000000u;
    return frame;
}

void BM_BGRAToI420_1080p(benchmark::State& state)
{
    const auto frame = testFrame();
    // Chroma is halved in both directions: 2,073,600 luma bytes, then 960 x 540 = 518,400 bytes
    // each for U and V.
    std::vector<uint8_t> y(size_t(kWidth) * kHeight), u(y.size() / 4), v(y.size() / 4);
    uint8_t* planes[3] = {y.data(), u.data(), v.data()};
    const int lineSizes[3] = {kWidth, kWidth / 2, kWidth / 2};
    for (auto _ : state) {
        orvel::convertBGRAToI420(reinterpret_cast<const uint8_t*>(frame.data()), kWidth * 4, kWidth, kHeight, planes,
                                 lineSizes);
        benchmark::DoNotOptimize(y.data());
    }
}
BENCHMARK(BM_BGRAToI420_1080p)->Unit(benchmark::kMillisecond);

void BM_BGRAToI420_1080p_Scaler(benchmark::State& state)
{
    const auto frame = testFrame();
    std::vector<uint8_t> y(size_t(kWidth) * kHeight), u(y.size() / 4), v(y.size() / 4);
    uint8_t* planes[4] = {y.data(), u.data(), v.data(), nullptr};
    const int lineSizes[4] = {kWidth, kWidth / 2, kWidth / 2, 0};
    SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                     SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    // Full-range input (1) becomes limited-range BT.709 output (0). Brightness 0 with contrast and
    // saturation of 1.0 in 16.16 fixed point leaves the picture unadjusted.
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                             1 << 16, 1 << 16);
    const uint8_t* src[4] = {reinterpret_cast<const uint8_t*>(frame.data()), nullptr, nullptr, nullptr};
    const int srcStride[4] = {kWidth * 4, 0, 0, 0};
    for (auto _ : state) {
        sws_scale(sws, src, srcStride, 0, kHeight, planes, lineSizes);
        benchmark::DoNotOptimize(y.data());
    }
    sws_freeContext(sws);
}
BENCHMARK(BM_BGRAToI420_1080p_Scaler)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
