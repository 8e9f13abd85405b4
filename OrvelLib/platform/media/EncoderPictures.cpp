#include "platform/media/EncoderPictures.h"

#include "platform/media/PixelConversion.h"
#include "platform/media/WriterState.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <mutex>
#include <new>

namespace orvel {

// The memory behind a writer's shared pictures: frames with their planes, and the blocks that
// hold a picture's shared pointer and reference counts. What a picture's last holder lets go (on
// whichever writer's thread) waits here for the next picture. Lives while any picture does.
class PicturePoolStore {
public:
    PicturePoolStore()
    {
        m_blocks.reserve(16);
        m_frames.reserve(16);
    }
    ~PicturePoolStore()
    {
        for (void* block : m_blocks)
            ::operator delete(block);
        for (AVFrame*& frame : m_frames)
            av_frame_free(&frame);
    }

    void* takeBlock(size_t size)
    {
        {
            std::lock_guard lock(m_lock);
            if (size == m_blockSize && !m_blocks.empty()) {
                void* block = m_blocks.back();
                m_blocks.pop_back();
                return block;
            }
            if (m_blockSize == 0)
                m_blockSize = size;
        }
        ++allocations;
        return ::operator new(size);
    }
    void giveBlock(void* block, size_t size)
    {
        {
            std::lock_guard lock(m_lock);
            if (size == m_blockSize) {
                m_blocks.push_back(block);
                return;
            }
        }
        ::operator delete(block);
    }
    AVFrame* takeFrame()
    {
        {
            std::lock_guard lock(m_lock);
            if (!m_frames.empty()) {
                AVFrame* frame = m_frames.back();
                m_frames.pop_back();
                return frame;
            }
        }
        ++allocations;
        return av_frame_alloc();
    }
    // Kept with its planes: unless an encoder still holds them, the next picture is drawn into
    // them.
    void giveFrame(AVFrame* frame)
    {
        {
            std::lock_guard lock(m_lock);
            if (!m_closed) {
                m_frames.push_back(frame);
                return;
            }
        }
        av_frame_free(&frame);
    }
    // The writer is done: idle pictures go now, and pictures still held go when let go. (The
    // store itself may outlive the writer a little, while frames it was made from remember the
    // pictures.)
    void close()
    {
        std::vector<AVFrame*> idle;
        {
            std::lock_guard lock(m_lock);
            m_closed = true;
            idle.swap(m_frames);
        }
        for (AVFrame*& frame : idle)
            av_frame_free(&frame);
    }

    std::atomic<int64_t> allocations{0};

private:
    std::mutex m_lock;
    size_t m_blockSize = 0;
    bool m_closed = false;
    std::vector<void*> m_blocks;
    std::vector<AVFrame*> m_frames;
};

namespace {

// Hands out a picture's shared-pointer block from the store.
template <typename T> struct PictureBlockAllocator {
    using value_type = T;
    std::shared_ptr<PicturePoolStore> store;

    explicit PictureBlockAllocator(std::shared_ptr<PicturePoolStore> s) : store(std::move(s)) {}
    template <typename U> PictureBlockAllocator(const PictureBlockAllocator<U>& other) : store(other.store) {}
    T* allocate(size_t n) { return static_cast<T*>(store->takeBlock(n * sizeof(T))); }
    void deallocate(T* p, size_t n) { store->giveBlock(p, n * sizeof(T)); }
    template <typename U> bool operator==(const PictureBlockAllocator<U>& other) const { return store == other.store; }
};

struct PooledPicture {
    PooledPicture(std::shared_ptr<PicturePoolStore> s, AVFrame* f) : store(std::move(s)), frame(f) {}
    ~PooledPicture() { store->giveFrame(frame); }
    PooledPicture(const PooledPicture&) = delete;
    PooledPicture& operator=(const PooledPicture&) = delete;

    std::shared_ptr<PicturePoolStore> store;
    AVFrame* frame;
};

// Takes count buffers from a fresh pool, writes each page once and gives them back: the first
// frames then reuse mapped memory instead of faulting it in while the recording starts.
void prefillPlanePool(AVBufferPool* pool, int count)
{
    std::vector<AVBufferRef*> taken;
    for (int i = 0; i < count; ++i) {
        AVBufferRef* buffer = av_buffer_pool_get(pool);
        if (!buffer)
            break;
        std::memset(buffer->data, 0, size_t(buffer->size));
        taken.push_back(buffer);
    }
    for (AVBufferRef* buffer : taken)
        av_buffer_unref(&buffer);
}

AVPixelFormat encoderSourceFormat(PixelFormat f)
{
    switch (f) {
    case PixelFormat::BGRA: return AV_PIX_FMT_BGRA;
    case PixelFormat::NV12: return AV_PIX_FMT_NV12;
    case PixelFormat::I420: return AV_PIX_FMT_YUV420P;
    }
    return AV_PIX_FMT_NONE;
}

// BGRA at the encoder's size into the ProRes input takes the direct conversion, and into the
// H.264 input likewise (the same BT.709 limited range the scaler is set to); the rest is scaled.
enum class ConversionRoute { Scaler, DirectYUVA, DirectI420 };

ConversionRoute conversionRoute(AVPixelFormat source, AVPixelFormat target, bool sameSize)
{
    if (source != AV_PIX_FMT_BGRA || !sameSize)
        return ConversionRoute::Scaler;
    if (target == AV_PIX_FMT_YUVA444P10LE)
        return ConversionRoute::DirectYUVA;
    if (target == AV_PIX_FMT_YUV420P)
        return ConversionRoute::DirectI420;
    return ConversionRoute::Scaler;
}

}  // namespace

EncoderPictures::EncoderPictures(WriterState& state) : m_state(state), m_store(std::make_shared<PicturePoolStore>()) {}

EncoderPictures::~EncoderPictures()
{
    m_picture.reset();
    m_keptPictures.clear();
    m_store->close();
    sws_freeContext(m_sws);
    // A pool ends once the last of its buffers comes back (pictures other writers hold).
    for (AVBufferPool*& pool : m_planePools)
        av_buffer_pool_uninit(&pool);
}

int64_t EncoderPictures::allocations() const
{
    return m_store->allocations.load();
}

bool EncoderPictures::open(const AVCodecContext* codec, bool codedDirectly)
{
    m_codec = codec;
    int lineSizes[4] = {0};
    ptrdiff_t strides[4] = {0};
    size_t planeSizes[4] = {0};
    av_image_fill_linesizes(lineSizes, codec->pix_fmt, FFALIGN(codec->width, 64));
    for (int i = 0; i < 4; ++i) {
        m_planeLineSizes[size_t(i)] = FFALIGN(lineSizes[i], 64);
        strides[i] = m_planeLineSizes[size_t(i)];
    }
    if (av_image_fill_plane_sizes(planeSizes, codec->pix_fmt, codec->height, strides) < 0) {
        m_state.fail(QStringLiteral("Cannot allocate a video frame"));
        return false;
    }
    if (codedDirectly)
        return true;
    for (size_t i = 0; i < 4; ++i) {
        if (planeSizes[i] == 0)
            continue;
        m_planePools[i] = av_buffer_pool_init(planeSizes[i] + 64, nullptr);  // room for vector over-reads
        if (!m_planePools[i]) {
            m_state.fail(QStringLiteral("Cannot allocate a video frame"));
            return false;
        }
        // One: the encoder copies what it keeps, so a picture is free again before the next frame
        // is converted (a second comes only while another encoder shares it).
        prefillPlanePool(m_planePools[i], 1);
    }
    return true;
}

// I420 at the encoder's size is its input as it stands: handed over without a copy (the encoder
// copies what it keeps), the buffer held while the frame is.
bool EncoderPictures::wrapI420(const PixelBufferRef& src, AVFrame* frame)
{
    av_frame_unref(frame);
    m_picture.reset();
    m_pictureSource = nullptr;
    auto* holder = new PixelBufferRef(src);
    frame->buf[0] = av_buffer_create(src->data(0), int(src->stride(0)) * src->height(),
                                     [](void* opaque, uint8_t*) { delete static_cast<PixelBufferRef*>(opaque); }, holder,
                                     AV_BUFFER_FLAG_READONLY);
    if (!frame->buf[0]) {
        delete holder;
        return false;
    }
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = src->width();
    frame->height = src->height();
    for (int i = 0; i < 3; ++i) {
        frame->data[i] = src->data(i);
        frame->linesize[i] = src->stride(i);
    }
    return true;
}

bool EncoderPictures::prepareScaler(const PixelBuffer& src, int width, int height, bool direct)
{
    const AVPixelFormat srcFmt = encoderSourceFormat(src.format());
    if (!direct && (!m_sws || m_swsW != width || m_swsH != height || m_swsFmt != int(srcFmt))) {
        const bool sameSize = width == m_codec->width && height == m_codec->height;
        sws_freeContext(m_sws);
        m_sws = sws_getContext(width, height, srcFmt, m_codec->width, m_codec->height, m_codec->pix_fmt,
                               sameSize ? SWS_FAST_BILINEAR : SWS_BICUBIC, nullptr, nullptr, nullptr);
        m_swsW = width;
        m_swsH = height;
        m_swsFmt = int(srcFmt);
        // RGB into RGB (the animation codec) is a plain reordering of the channels.
        if (m_sws && m_codec->pix_fmt != AV_PIX_FMT_ARGB) {
            const bool rgb = src.format() == PixelFormat::BGRA;
            sws_setColorspaceDetails(m_sws, sws_getCoefficients(rgb ? SWS_CS_DEFAULT : SWS_CS_ITU601), rgb ? 1 : 0,
                                     sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
        }
    }
    if (!direct && !m_sws) {
        m_state.fail(QStringLiteral("Cannot convert the frame's pixels"));
        return false;
    }
    return true;
}

// Fresh planes from the pools: the encoder may still hold the last ones.
bool EncoderPictures::takePlanes(AVFrame* f)
{
    f->format = m_codec->pix_fmt;
    f->width = m_codec->width;
    f->height = m_codec->height;
    for (size_t i = 0; i < m_planePools.size(); ++i) {
        if (!m_planePools[i])
            continue;
        f->buf[i] = av_buffer_pool_get(m_planePools[i]);
        if (!f->buf[i])
            return false;
        f->data[i] = f->buf[i]->data;
        f->linesize[i] = m_planeLineSizes[i];
    }
    return true;
}

// Converts the width x height top left of src into f's planes.
bool EncoderPictures::fill(AVFrame* f, const PixelBuffer& src, int width, int height)
{
    const bool sameSize = width == m_codec->width && height == m_codec->height;
    switch (conversionRoute(encoderSourceFormat(src.format()), m_codec->pix_fmt, sameSize)) {
    case ConversionRoute::DirectYUVA:
        convertBGRAToYUVA444P10(src.data(0), src.stride(0), width, height, reinterpret_cast<uint16_t* const*>(f->data),
                                f->linesize);
        return true;
    case ConversionRoute::DirectI420:
        convertBGRAToI420(src.data(0), src.stride(0), width, height, f->data, f->linesize);
        return true;
    case ConversionRoute::Scaler:
        break;
    }
    const uint8_t* srcData[4] = {src.data(0), src.planeCount() > 1 ? src.data(1) : nullptr,
                                 src.planeCount() > 2 ? src.data(2) : nullptr, nullptr};
    const int srcStride[4] = {src.stride(0), src.planeCount() > 1 ? src.stride(1) : 0,
                              src.planeCount() > 2 ? src.stride(2) : 0, 0};
    sws_scale(m_sws, srcData, srcStride, 0, height, f->data, f->linesize);
    return true;
}

// A picture from the pool: a frame whose planes no encoder holds any more is drawn into again.
PixelBuffer::Derived EncoderPictures::makePicture(const PixelBuffer& src, int width, int height)
{
    AVFrame* f = m_store->takeFrame();
    if (!f)
        return nullptr;
    if (!av_frame_is_writable(f) || f->width != m_codec->width || f->height != m_codec->height) {
        av_frame_unref(f);
        ++m_store->allocations;
        if (!takePlanes(f)) {
            m_store->giveFrame(f);
            return nullptr;
        }
    }
    fill(f, src, width, height);
    const auto picture = std::allocate_shared<PooledPicture>(PictureBlockAllocator<PooledPicture>(m_store), m_store, f);
    return PixelBuffer::Derived(picture, f);
}

bool EncoderPictures::convert(const PixelBufferRef& src, AVFrame* frame, bool& shared)
{
    shared = false;
    const AVPixelFormat srcFmt = encoderSourceFormat(src->format());
    if (srcFmt == AV_PIX_FMT_YUV420P && m_codec->pix_fmt == AV_PIX_FMT_YUV420P && src->width() == m_codec->width
        && src->height() == m_codec->height)
        return wrapI420(src, frame);
    // An odd source one pixel larger than the even encoder size is cropped, not scaled.
    int sw = src->width(), sh = src->height();
    if (sw == m_codec->width + 1)
        sw = m_codec->width;
    if (sh == m_codec->height + 1)
        sh = m_codec->height;
    const bool sameSize = sw == m_codec->width && sh == m_codec->height;
    const bool direct = conversionRoute(srcFmt, m_codec->pix_fmt, sameSize) != ConversionRoute::Scaler;
    if (!prepareScaler(*src, sw, sh, direct))
        return false;
    av_frame_unref(frame);
    // The encoder copied what it keeps: no second picture while converting another frame. The
    // same buffer again (a feed's blank ticks, a frame the clock ticked twice) keeps its picture,
    // which it finds below unless its pixels changed.
    const bool sameSource = m_pictureSource == src.get();
    if (!sameSource)
        m_picture.reset();
    if (m_codec->pix_fmt != AV_PIX_FMT_YUV420P) {
        m_picture.reset();
        m_pictureSource = nullptr;
        return takePlanes(frame) && fill(frame, *src, sw, sh);
    }
    // Every H.264 input made from one frame at one size is the same picture: the composite and the
    // screen feed are often handed the same frame, and a feed's blank ticks repeat one. It is
    // converted once and shared (the encoder copies what it keeps); the picture lives while an
    // encoder holds it.
    const uint64_t key = (uint64_t(1) << 60) | (uint64_t(m_codec->width) << 45) | (uint64_t(m_codec->height) << 30)
                         | (uint64_t(sw) << 15) | uint64_t(sh);
    // One pointer captured: the maker fits in the std::function without a heap block of its own.
    struct Making {
        EncoderPictures* self;
        const PixelBuffer* src;
        int width, height;
        bool made = false;
    } making{this, src.get(), sw, sh};
    const PixelBuffer::Derived picture = src->derived(key, [m = &making]() -> PixelBuffer::Derived {
        m->made = true;
        return m->self->makePicture(*m->src, m->width, m->height);
    });
    const bool made = making.made;
    m_picture = picture;
    m_pictureSource = picture ? src.get() : nullptr;
    shared = picture && !made && !sameSource;
    keepPicture(src, picture);
    return picture && av_frame_ref(frame, static_cast<const AVFrame*>(picture.get())) == 0;
}

void EncoderPictures::keepPicture(const PixelBufferRef& src, const PixelBuffer::Derived& picture)
{
    constexpr size_t keptPicturesCap = 8;
    auto& kept = m_keptPictures;
    std::erase_if(kept, [&](const auto& entry) {
        const std::shared_ptr<const PixelBuffer> source = entry.first.lock();
        return !source || source == src;
    });
    if (!picture)
        return;
    if (kept.size() >= keptPicturesCap)
        kept.erase(kept.begin());
    kept.emplace_back(src, picture);
}

}  // namespace orvel
