#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/PixelConversion.h"
#include "platform/media/SampleBuffer.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace orvel;

TEST(MediaTime, ArithmeticAcrossTimescalesAndInvalidity)
{
    EXPECT_EQ(MediaTime(1, 30) + MediaTime(1, 20), MediaTime(5, 60));
    EXPECT_EQ(MediaTime(600, 600) - MediaTime(48000, 48000), MediaTime::zero());
    EXPECT_LT(MediaTime(1, 3), MediaTime(334, 1000));
    EXPECT_FALSE((MediaTime(1, 1) + MediaTime::invalid()).isValid());
    EXPECT_LT(MediaTime::invalid(), MediaTime(-100, 1));
    EXPECT_EQ(MediaTime::fromSeconds(2.5, 600).value, 1500);
    EXPECT_EQ(MediaTime(1, 3).convertScale(2).value, 1);    // 0.667 rounds to 1
    EXPECT_EQ(MediaTime(-1, 2).convertScale(1).value, -1);  // halves away from zero
    // Nanosecond host times and 48 kHz frames mix without overflow.
    const MediaTime host(int64_t(3'000'000) * 1'000'000'000, 1'000'000'000);
    EXPECT_DOUBLE_EQ((host + MediaTime(48000, 48000)).seconds(), 3'000'001.0);
}

TEST(PixelBuffer, LayoutsViewsAndConversion)
{
    EXPECT_EQ(PixelBuffer::create(PixelFormat::NV12, 3, 2), nullptr);  // odd chroma size
    EXPECT_EQ(PixelBuffer::create(PixelFormat::BGRA, 0, 2), nullptr);
    auto bgra = PixelBuffer::create(PixelFormat::BGRA, 65, 33);
    ASSERT_TRUE(bgra);
    EXPECT_EQ(bgra->stride(0) % 64, 0);
    EXPECT_GE(bgra->stride(0), 65 * 4);
    bgra->fill(0xFF102030);
    const QImage view = bgra->imageView();
    EXPECT_EQ(view.pixel(64, 32), 0xFF102030u);
    EXPECT_EQ(view.constBits(), bgra->data(0));  // no copy

    auto src = PixelBuffer::create(PixelFormat::BGRA, 64, 32);
    src->fill(0xFF808080);
    auto i420 = PixelBuffer::create(PixelFormat::I420, 64, 32);
    auto nv12 = PixelBuffer::create(PixelFormat::NV12, 64, 32);
    ASSERT_TRUE(convertPixels(*src, *i420));
    ASSERT_TRUE(convertPixels(*src, *nv12));
    EXPECT_NEAR(i420->data(0)[0], 126, 3);  // mid grey, limited range
    EXPECT_NEAR(nv12->data(1)[0], 128, 2);
    auto back = PixelBuffer::create(PixelFormat::BGRA, 64, 32);
    ASSERT_TRUE(convertPixels(*nv12, *back));
    EXPECT_NEAR(int(back->imageView().pixel(5, 5) & 0xFF), 0x80, 4);
    EXPECT_FALSE(convertPixels(*src, *PixelBuffer::create(PixelFormat::I420, 32, 32)));  // size mismatch

    auto half = PixelBuffer::create(PixelFormat::BGRA, 32, 16);
    ASSERT_TRUE(scaleBGRA(*src, QRect(0, 0, 64, 32), *half));
    EXPECT_EQ(half->imageView().pixel(10, 10), 0xFF808080u);
}

TEST(PixelConversion, BGRAToYUVA444P10MatchesTheBT709LimitedRangeOfTheGeneralScaler)
{
    // An odd width (a vector tail on every row) and padded rows on both sides.
    const int w = 37, h = 6, srcStride = 40 * 4, dstStride = 48 * 2;
    std::vector<uint32_t> src(size_t(srcStride / 4) * h);
    std::mt19937 rng(3);
    for (auto& p : src)
        p = rng();
    // Anchors: white, black, pure red and blue, transparent and half-transparent.
    const uint32_t anchors[] = {0xFFFFFFFF, 0xFF000000, 0xFFFF0000, 0x000000FF, 0x80808080};
    for (size_t i = 0; i < std::size(anchors); ++i)
        src[i] = anchors[i];
    std::vector<uint16_t> mine(size_t(dstStride / 2) * h * 4), ref(mine.size());
    auto planesOf = [&](std::vector<uint16_t>& v, uint16_t* planes[4]) {
        for (int p = 0; p < 4; ++p)
            planes[p] = v.data() + size_t(p) * size_t(dstStride / 2) * h;
    };
    uint16_t* minePlanes[4];
    uint16_t* refPlanes[4];
    planesOf(mine, minePlanes);
    planesOf(ref, refPlanes);
    const int lineSizes[4] = {dstStride, dstStride, dstStride, dstStride};
    convertBGRAToYUVA444P10(reinterpret_cast<const uint8_t*>(src.data()), srcStride, w, h, minePlanes, lineSizes);
    for (int p = 0; p < 4; ++p)
        for (int y = 0; y < h; ++y)
            for (int x = w; x < dstStride / 2; ++x)
                ASSERT_EQ(minePlanes[p][size_t(y) * size_t(dstStride / 2) + size_t(x)], 0) << "wrote past the row";

    // Y, Cb, Cr, A of the anchors at 10 bits.
    const int expected[][4] = {{940, 512, 512, 1023}, {64, 512, 512, 1023}, {250, 409, 960, 1023},
                               {127, 960, 471, 0}, {504, 512, 512, 514}};
    for (size_t i = 0; i < std::size(anchors); ++i)
        for (int p = 0; p < 4; ++p)
            EXPECT_EQ(minePlanes[p][i], expected[i][p]) << "anchor " << i << " plane " << p;

    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUVA444P10LE,
                                     SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    ASSERT_TRUE(sws);
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                             1 << 16, 1 << 16);
    const uint8_t* srcData[4] = {reinterpret_cast<const uint8_t*>(src.data()), nullptr, nullptr, nullptr};
    const int srcStrides[4] = {srcStride, 0, 0, 0};
    uint8_t* refData[4];
    for (int p = 0; p < 4; ++p)
        refData[p] = reinterpret_cast<uint8_t*>(refPlanes[p]);
    sws_scale(sws, srcData, srcStrides, 0, h, refData, lineSizes);
    sws_freeContext(sws);
    int worst = 0;
    for (int p = 0; p < 4; ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * size_t(dstStride / 2) + size_t(x);
                worst = std::max(worst, std::abs(int(minePlanes[p][i]) - int(refPlanes[p][i])));
            }
    EXPECT_LE(worst, 1);  // rounding only (against the scaler's exact, unfiltered mode)
}

TEST(PixelConversion, BGRAToI420IsBT709LimitedRangeWithTheMeanOfEachTwoByTwoBlockAsChroma)
{
    // Odd sizes (a last chroma column and row of one pixel) and padded rows on both sides; the
    // widths take the vector rows once and several times, each with a remainder of plain ones.
    for (const int w : {39, 101}) {
        SCOPED_TRACE(w);
        const int h = 7, srcStride = (w + 5) * 4, lumaStride = w + 9, chromaStride = (w + 1) / 2 + 4;
        std::vector<uint32_t> src(size_t(srcStride / 4) * h);
        std::mt19937 rng(5);
        for (auto& p : src)
            p = rng();
        // Uniform 2x2 blocks of white, black, red and blue (alpha is ignored) in the top left.
        const uint32_t anchors[] = {0xFFFFFFFF, 0x00000000, 0xFFFF0000, 0x800000FF};
        for (int i = 0; i < 4; ++i)
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    src[size_t(dy) * (srcStride / 4) + size_t(2 * i + dx)] = anchors[i];
        std::vector<uint8_t> luma(size_t(lumaStride) * h, 0), cb(size_t(chromaStride) * 4, 0), cr(cb.size(), 0);
        uint8_t* planes[3] = {luma.data(), cb.data(), cr.data()};
        const int lineSizes[3] = {lumaStride, chromaStride, chromaStride};
        convertBGRAToI420(reinterpret_cast<const uint8_t*>(src.data()), srcStride, w, h, planes, lineSizes);

        const int expected[][3] = {{235, 128, 128}, {16, 128, 128}, {63, 102, 240}, {32, 240, 118}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(luma[size_t(2 * i + 1) + lumaStride], expected[i][0]) << "anchor " << i;
            EXPECT_EQ(cb[size_t(i)], expected[i][1]) << "anchor " << i;
            EXPECT_EQ(cr[size_t(i)], expected[i][2]) << "anchor " << i;
        }

        // Everything against the formula in floating point; chroma blocks on the right and bottom
        // edges take the last column or row twice.
        auto channel = [&](int x, int y, int shift) {
            x = std::min(x, w - 1);
            y = std::min(y, h - 1);
            return double((src[size_t(y) * (srcStride / 4) + size_t(x)] >> shift) & 0xFF);
        };
        const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double ref = 16 + 219.0 / 255 * (kr * channel(x, y, 16) + kg * channel(x, y, 8) + kb * channel(x, y, 0));
                worst = std::max(worst, int(std::abs(luma[size_t(y) * lumaStride + size_t(x)] - std::lround(ref))));
            }
        for (int y = 0; y < (h + 1) / 2; ++y)
            for (int x = 0; x < (w + 1) / 2; ++x) {
                double r = 0, g = 0, b = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        r += channel(2 * x + dx, 2 * y + dy, 16) / 4;
                        g += channel(2 * x + dx, 2 * y + dy, 8) / 4;
                        b += channel(2 * x + dx, 2 * y + dy, 0) / 4;
                    }
                const double u = 128 + 224.0 / 255 * (b - (kr * r + kg * g + kb * b)) / (2 * (1 - kb));
                const double v = 128 + 224.0 / 255 * (r - (kr * r + kg * g + kb * b)) / (2 * (1 - kr));
                worst = std::max(worst, int(std::abs(cb[size_t(y) * chromaStride + size_t(x)] - std::lround(u))));
                worst = std::max(worst, int(std::abs(cr[size_t(y) * chromaStride + size_t(x)] - std::lround(v))));
            }
        EXPECT_LE(worst, 1);  // rounding only

        for (int y = 0; y < h; ++y)
            for (int x = w; x < lumaStride; ++x)
                ASSERT_EQ(luma[size_t(y) * lumaStride + size_t(x)], 0) << "wrote past the luma row";
        for (int y = 0; y < 4; ++y)
            for (int x = (w + 1) / 2; x < chromaStride; ++x)
                ASSERT_EQ(cb[size_t(y) * chromaStride + size_t(x)] | cr[size_t(y) * chromaStride + size_t(x)], 0)
                    << "wrote past the chroma row";
    }
}

TEST(PixelBuffer, DerivedPicturesAreSharedWhileHeldUntilThePixelsChange)
{
    auto frame = PixelBuffer::create(PixelFormat::BGRA, 64, 32);
    ASSERT_TRUE(frame);
    int made = 0;
    auto make = [&made]() -> PixelBuffer::Derived { return std::make_shared<int>(++made); };
    auto value = [](const PixelBuffer::Derived& d) { return d ? *static_cast<const int*>(d.get()) : -1; };

    PixelBuffer::Derived held = frame->derived(1, make);
    EXPECT_EQ(value(held), 1);
    EXPECT_EQ(value(frame->derived(1, make)), 1) << "a second consumer shares the first one's picture";
    const PixelBuffer::Derived other = frame->derived(2, make);
    EXPECT_EQ(value(other), 2) << "another key is another picture";

    // The frame does not keep a picture no one holds: a frame waiting in a delay line would carry
    // megabytes of pictures for nothing.
    std::weak_ptr<const void> watch = held;
    held.reset();
    EXPECT_TRUE(watch.expired());
    held = frame->derived(1, make);
    EXPECT_EQ(value(held), 3);

    // Every way of writing the pixels drops what was made from the old ones, held or not.
    frame->fill(0xFF000000);
    EXPECT_EQ(value(frame->derived(1, make)), 4);
    held = frame->derived(1, make);
    frame->copyPixels(*PixelBuffer::create(PixelFormat::BGRA, 64, 32));
    EXPECT_EQ(value(frame->derived(1, make)), 6);
    held = frame->derived(1, make);
    frame->pixelsChanged();
    EXPECT_EQ(value(frame->derived(1, make)), 8);

    // A failed make is not kept: the next caller tries again.
    EXPECT_EQ(frame->derived(7, [] { return PixelBuffer::Derived(); }), nullptr);
    EXPECT_EQ(value(frame->derived(7, make)), 9);
}

namespace {
size_t residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
}
}  // namespace

// A released frame's memory goes back to the system at once, whatever was allocated after it. From
// the allocator, once a first frame had been freed (glibc then raises its mmap threshold past a
// frame's size), later frames came from the heap and stayed resident behind any small allocation
// made above them: a recording's footprint crept up for as long as it ran.
TEST(PixelBuffer, ReleasedFramesLeaveNoResidentMemory)
{
    constexpr int kFrames = 6;
    PixelBuffer::create(PixelFormat::BGRA, 1920, 1080)->fill(0xFF000000);
    PixelBufferPool pool(PixelFormat::BGRA, 1920, 1080, 0, 0);
    std::vector<PixelBufferRef> frames;
    std::vector<std::unique_ptr<char[]>> small;
    for (int i = 0; i < kFrames; ++i) {
        frames.push_back(i % 2 ? pool.makeBuffer() : PixelBuffer::create(PixelFormat::BGRA, 1920, 1080));
        ASSERT_TRUE(frames.back());
        frames.back()->fill(0xFF102030);
        small.push_back(std::make_unique<char[]>(4096));  // lands above the frame in a heap
        small.back()[0] = 1;
    }
    const size_t before = residentBytes();
    frames.clear();
    const size_t after = residentBytes();
    const size_t frameBytes = size_t(1920) * 1080 * 4;
    EXPECT_GE(before - std::min(before, after), frameBytes * (kFrames - 1))
        << "resident " << before / 1048576 << " MB with the frames, " << after / 1048576 << " MB after";
}

// While one consumer makes a picture (a niced feed, say), a consumer of another key makes its own
// without waiting, and one of the same key waits for it and shares it.
TEST(PixelBuffer, OnlyTheSameKeyWaitsForAPictureBeingMade)
{
    auto frame = PixelBuffer::create(PixelFormat::BGRA, 64, 32);
    ASSERT_TRUE(frame);
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    auto slow = std::async(std::launch::async, [&] {
        return frame->derived(1, [&]() -> PixelBuffer::Derived {
            started.set_value();
            released.wait();
            return std::make_shared<int>(1);
        });
    });
    started.get_future().wait();
    // Another key is made at once, while the first is still being made (a wait here would hang).
    auto other = std::async(std::launch::async, [&] { return frame->derived(2, [] { return std::make_shared<int>(2); }); });
    const std::future_status otherStatus = other.wait_for(std::chrono::seconds(30));
    // The same key waits for the first maker and shares its picture.
    auto same = std::async(std::launch::async, [&] { return frame->derived(1, [] { return std::make_shared<int>(3); }); });
    release.set_value();
    EXPECT_EQ(otherStatus, std::future_status::ready) << "another key waited for the first";
    EXPECT_EQ(*static_cast<const int*>(other.get().get()), 2);
    const PixelBuffer::Derived first = slow.get();
    EXPECT_EQ(same.get(), first);
}

TEST(PixelBufferPool, ReusesMemoryAndOutlivesPool)
{
    PixelBufferRef survivor;
    {
        PixelBufferPool pool(PixelFormat::BGRA, 320, 240, 3);
        ASSERT_TRUE(pool.isValid());
        EXPECT_EQ(pool.allocationCount(), 3);
        for (int i = 0; i < 50; ++i) {
            auto a = pool.makeBuffer();
            auto b = pool.makeBuffer();
            ASSERT_TRUE(a && b);
            EXPECT_NE(a->data(0), b->data(0));
        }
        EXPECT_EQ(pool.allocationCount(), 3);  // steady state allocates nothing
        // Buffers released on another thread come back too.
        auto c = pool.makeBuffer();
        std::thread([c = std::move(c)]() mutable { c.reset(); }).join();
        EXPECT_EQ(pool.outstandingCount(), 0);
        survivor = pool.makeBuffer();
        survivor->fill(0xFFFF0000);
        EXPECT_FALSE(PixelBufferPool(PixelFormat::I420, 7, 7).makeBuffer());
    }
    // The pool is gone; the buffer stays usable and frees its memory on release.
    EXPECT_EQ(survivor->imageView().pixel(0, 0), 0xFFFF0000u);
    survivor.reset();
}

TEST(SampleBuffer, ValidityAndDuration)
{
    auto b = SampleBuffer::fromFloats({0.1f, 0.2f, 0.3f, 0.4f}, 2, 48000, MediaTime(0, 48000));
    EXPECT_TRUE(b.isValid());
    EXPECT_EQ(b.frameCount(), 2);
    EXPECT_EQ(b.duration(), MediaTime(2, 48000));
    ASSERT_NE(b.floats(), nullptr);
    EXPECT_FLOAT_EQ(b.floats()[3], 0.4f);
    b.zero();
    EXPECT_FLOAT_EQ(b.floats()[3], 0.0f);
    EXPECT_FALSE(SampleBuffer::fromFloats({0.1f}, 2, 48000, MediaTime::zero()).isValid());  // no whole frame
    AudioFormat s16;
    s16.sampleFormat = SampleFormat::Int16;
    SampleBuffer ints(s16, 10, MediaTime::zero());
    EXPECT_EQ(ints.byteSize(), 40u);
    EXPECT_EQ(ints.floats(), nullptr);
}
