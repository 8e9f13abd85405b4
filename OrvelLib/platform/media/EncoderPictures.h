#pragma once

#include "platform/media/PixelBuffer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

struct AVBufferPool;
struct AVCodecContext;
struct AVFrame;
struct SwsContext;

namespace orvel {

class PicturePoolStore;
struct WriterState;

// Brings the frames handed to a video encoder into its format and size. H.264 pictures are
// shared: every encoder given the same frame at the same size uses the picture the first one
// made, and the pictures (frame, planes and the shared pointer's own memory) come from a pool,
// so that a steady stream converts without allocating.
class EncoderPictures {
public:
    explicit EncoderPictures(WriterState& state);
    ~EncoderPictures();
    EncoderPictures(const EncoderPictures&) = delete;
    EncoderPictures& operator=(const EncoderPictures&) = delete;

    // Plane pools for the opened encoder; codedDirectly: the encoder takes the caller's frames as
    // they are (no planes needed).
    bool open(const AVCodecContext* codec, bool codedDirectly);
    // Puts src into frame (unreferenced first) at the encoder's size and format; false when it
    // cannot be converted. shared: the picture was made by another encoder.
    bool convert(const PixelBufferRef& src, AVFrame* frame, bool& shared);
    // Frames, planes and pointer blocks taken afresh rather than reused: stops growing once the
    // pictures in flight have been made.
    int64_t allocations() const;

private:
    bool prepareScaler(const PixelBuffer& src, int width, int height, bool direct);
    bool fill(AVFrame* f, const PixelBuffer& src, int width, int height);
    bool takePlanes(AVFrame* f);
    bool wrapI420(const PixelBufferRef& src, AVFrame* frame);
    PixelBuffer::Derived makePicture(const PixelBuffer& src, int width, int height);
    void keepPicture(const PixelBufferRef& src, const PixelBuffer::Derived& picture);

    WriterState& m_state;
    const AVCodecContext* m_codec = nullptr;
    // Encoder input frames come from these pools (one per plane): a frame-threaded encoder
    // (ProRes) still holds the previous frames while the next is converted.
    std::array<AVBufferPool*, 4> m_planePools{};
    std::array<int, 4> m_planeLineSizes{};
    std::shared_ptr<PicturePoolStore> m_store;
    // The last converted picture shared through its frame: held until the next one, so that
    // another encoder handed the same frame (or a repeated blank) finds it.
    PixelBuffer::Derived m_picture;
    const PixelBuffer* m_pictureSource = nullptr;  // the buffer m_picture was made from
    // Pictures of frames someone else still holds, kept until the frame is let go: the screen
    // feed, at its lower priority, comes for the composite's frame several frames later and
    // would otherwise convert it again. Bounded by the frames alive, at most keptPicturesCap.
    std::vector<std::pair<std::weak_ptr<const PixelBuffer>, PixelBuffer::Derived>> m_keptPictures;
    SwsContext* m_sws = nullptr;
    int m_swsW = 0, m_swsH = 0;
    int m_swsFmt = -1;
};

}  // namespace orvel
