#pragma once

#include "platform/media/MediaComposition.h"
#include "platform/media/VideoCompositing.h"

#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace orvel {

// Renders a composition's video frame by frame: one thread decodes each track's source frames in
// output order and a pool of workers composes several frames at once; next() hands the frames
// out in order. Frames start at range.start and every frame duration after it while they start
// before the range's end.
class CompositionRenderLoop {
public:
    struct Options {
        int workers = 0;      // composing threads; 0: the cores available, 2 to 8
        int maxInFlight = 0;  // frames decoded or composed ahead of next(); 0: the workers and one
        int decoderThreads = 0;  // per source; 0: the cores available, 1 to 4
        // I420: each composed frame leaves the loop converted (BT.709 limited range, the H.264
        // encoder's input), so that a frame waiting to be taken or encoded holds 1.5 bytes a pixel
        // instead of 4. Frames of an odd size stay BGRA.
        PixelFormat outputFormat = PixelFormat::BGRA;
        // Sources decoded straight at the render size (one resampling, with the colour
        // conversion): for a composition that only shows one source scaled, such as a GIF's.
        bool decodeAtRenderSize = false;
    };
    // The options with each unset one given its value on a machine with that many cores.
    static Options resolved(Options options, int cores);
    struct RenderedFrame {
        MediaTime time;
        PixelBufferRef buffer;  // nullptr: the compositor cancelled this frame
    };

    CompositionRenderLoop(MediaComposition composition, VideoComposition videoComposition,
                          std::optional<MediaTimeRange> range, Options options);
    CompositionRenderLoop(MediaComposition composition, VideoComposition videoComposition,
                          std::optional<MediaTimeRange> range = std::nullopt)
        : CompositionRenderLoop(std::move(composition), std::move(videoComposition), range, Options())
    {
    }
    ~CompositionRenderLoop();  // stops the threads
    CompositionRenderLoop(const CompositionRenderLoop&) = delete;
    CompositionRenderLoop& operator=(const CompositionRenderLoop&) = delete;

    // The number of frames the range holds.
    int64_t frameCount() const;
    // The next frame in output order, waiting for it; none at the end, after cancel() or after an
    // error (error() says which source failed).
    std::optional<RenderedFrame> next();
    void cancel();
    QString error() const;
    // The options in use, unset ones resolved.
    Options options() const;
    // The most frames decoded or composed ahead of next() at any one time so far.
    int peakFramesInFlight() const;
    // The most composed BGRA pictures alive at once so far (with an I420 output, those being composed).
    int peakComposedPictures() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace orvel
