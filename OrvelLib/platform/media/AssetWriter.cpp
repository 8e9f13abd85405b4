#include "platform/media/AssetWriter.h"

#include "platform/media/AnimationFrameEncoder.h"
#include "platform/media/FragmentedFileFinisher.h"
#include "platform/media/FragmentedMovieDuration.h"
#include "platform/media/PixelBufferPool.h"

#include "platform/FileAppender.h"
#include "platform/Logger.h"
#include "platform/ThreadPriority.h"
#include "platform/media/PixelConversion.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <vector>
#include <deque>
#include <mutex>
#include <thread>

namespace orvel {

namespace {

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

QString averr(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

int evenDown(int v) { return std::max(2, v & ~1); }

AVPixelFormat avPixelFormat(PixelFormat f)
{
    switch (f) {
    case PixelFormat::BGRA: return AV_PIX_FMT_BGRA;
    case PixelFormat::NV12: return AV_PIX_FMT_NV12;
    case PixelFormat::I420: return AV_PIX_FMT_YUV420P;
    }
    return AV_PIX_FMT_NONE;
}

AVSampleFormat avSampleFormat(const AudioFormat& f)
{
    switch (f.sampleFormat) {
    case SampleFormat::Float32: return f.interleaved ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
    case SampleFormat::Int16: return f.interleaved ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16P;
    case SampleFormat::Int32:
    case SampleFormat::Int24: return f.interleaved ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S32P;
    }
    return AV_SAMPLE_FMT_NONE;
}

struct Job {
    enum Kind { Video, Audio, End, Finish } kind;
    int input = -1;
    PixelBufferRef frame;
    MediaTime pts;
    SampleBuffer audio;
};

}  // namespace

struct AssetWriter::Impl {
    Impl(AssetWriter& owner) : w(owner), settings(owner.m_settings) {}

    AssetWriter& w;
    const AssetWriterSettings& settings;
    AVFormatContext* fmt = nullptr;
    AVIOContext* customIO = nullptr;
    std::vector<uint8_t> pending;  // bytes the muxer wrote since the last segment was handed on
    QFile segmentFile;             // fragmented output without a handler
    // Appends to segmentFile, riding out a disk that is full for a while.
    std::unique_ptr<FileAppender> segmentAppender;
    bool appendToSegmentFile(const uint8_t* data, size_t size);
    void finishSegmentFile();
    // Fragments are cut and written out: fragmented output, or a crash-safe partial file.
    bool fragmentedOutput = false;
    QString segmentPath;

    struct Track {
        AssetWriterInput* input = nullptr;
        AVCodecContext* codec = nullptr;
        AVStream* stream = nullptr;
        AVFrame* frame = nullptr;
        AVPacket* packet = nullptr;
        // A video track's last packet, muxed once the next one tells its true length (see
        // writePacket).
        AVPacket* heldPacket = nullptr;
        bool holdsPacket = false;
        // video
        // Encoder input frames come from these pools (one per plane): a frame-threaded encoder
        // (ProRes) still holds the previous frames while the next is converted.
        std::array<AVBufferPool*, 4> planePools{};
        std::array<int, 4> planeLineSizes{};
        // The last converted picture shared through its frame: held until the next one, so that
        // another encoder handed the same frame (or a repeated blank) finds it.
        PixelBuffer::Derived picture;
        const PixelBuffer* pictureSource = nullptr;  // the buffer `picture` was made from
        // Pictures of frames someone else still holds, kept until the frame is let go: the screen
        // feed, at its lower priority, comes for the composite's frame several frames later and
        // would otherwise convert it again. Bounded by the frames alive, at most keptPicturesCap.
        std::vector<std::pair<std::weak_ptr<const PixelBuffer>, PixelBuffer::Derived>> keptPictures;
        SwsContext* sws = nullptr;
        int swsW = 0, swsH = 0;
        AVPixelFormat swsFmt = AV_PIX_FMT_NONE;
        int64_t lastSlot = INT64_MIN;
        int64_t lastKeyPeriod = INT64_MIN;  // frame-grid period of the last forced key frame
        // QuickTime Animation: coded here against the frame before (held until the next one).
        std::shared_ptr<AnimationFrameEncoder> animation;
        PixelBufferRef animationPrevious;
        std::shared_ptr<PixelBufferPool> animationPool;  // frames brought to the encoder's size
        std::vector<uint8_t> animationBytes;
        int64_t animationLastTs = INT64_MIN;
        int framesSinceKey = 0;
        int keyInterval = 0;
        AVRational frameTb{1, 30};
        // audio
        SwrContext* swr = nullptr;
        AVSampleFormat swrFmt = AV_SAMPLE_FMT_NONE;
        int swrRate = 0, swrChannels = 0;
        AVAudioFifo* fifo = nullptr;
        int64_t fifoStart = 0;      // sample position of the fifo's first sample
        int64_t nextPosition = -1;  // sample position where the next block joins
        bool ended = false;
    };
    std::vector<Track> tracks;

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Job> jobs;
    std::thread worker;
    bool cancelled = false;
    std::function<void()> completion;
    MediaTime sessionStart;
    MediaTime sessionEnd;  // invalid until endSession
    QString error;
    bool segmentFailed = false;

    // The writer thread's own state.
    double nextCut = 0;     // media time (seconds, first track) at which the next fragment is cut
    MediaTime jobSessionEnd;  // the session's end as of the job being run

    // Set-up, on the thread that starts the writer.
    bool openMuxer();
    bool addTrack(AssetWriterInput* input);
    bool openVideoEncoder(Track& t, const VideoInputSettings& v, int width, int height);
    bool makePlanePools(Track& t);
    bool openAudioEncoder(Track& t, const AudioInputSettings& a);
    bool addStream(Track& t);
    bool openOutput(AVDictionary** opts);
    bool writeHeader();

    // The writer thread.
    void run();
    void emitSegment(SegmentType type);
    void cutFragmentIfDue(const Track& t, const AVPacket* packet);
    bool writePacket(Track& t);
    bool muxPacket(Track& t, AVPacket* packet);
    bool releaseHeldPacket(Track& t);
    bool drainPackets(Track& t);
    void encodeVideo(Track& t, const PixelBufferRef& src, MediaTime pts);
    bool takeVideoSlot(Track& t, MediaTime pts, int64_t& ts);
    bool convertVideo(Track& t, const PixelBufferRef& src);
    void keepPicture(Track& t, const PixelBufferRef& src, const PixelBuffer::Derived& picture);
    bool sendVideoFrame(Track& t, int64_t ts);
    void encodeAnimation(Track& t, const PixelBufferRef& src, int64_t ts);
    void encodeAudio(Track& t, SampleBuffer& block);
    bool prepareResampler(Track& t, const AudioFormat& f);
    void encodeAudioFrames(Track& t, bool flushAll);
    void appendSilence(Track& t, int64_t count);
    void holdLastFrameToSessionEnd(Track& t);
    void finishTrack(Track& t);
    void finishOutput();
    void finishFragmentedFile();
    void finishWholeFile();

    bool writing() const { return w.status() == AssetWriterStatus::Writing; }
    void fail(const QString& message) { w.fail(message); }

    ~Impl()
    {
        for (auto& t : tracks) {
            avcodec_free_context(&t.codec);
            av_frame_free(&t.frame);
            t.picture.reset();
            av_packet_free(&t.packet);
            av_packet_free(&t.heldPacket);
            sws_freeContext(t.sws);
            for (AVBufferPool*& pool : t.planePools)
                av_buffer_pool_uninit(&pool);
            swr_free(&t.swr);
            if (t.fifo)
                av_audio_fifo_free(t.fifo);
        }
        if (fmt) {
            if (customIO) {
                av_freep(&customIO->buffer);
                avio_context_free(&customIO);
                fmt->pb = nullptr;
            } else if (fmt->pb) {
                avio_closep(&fmt->pb);
            }
            avformat_free_context(fmt);
        }
    }
};

// --- AssetWriterInput --------------------------------------------------------------------------

bool AssetWriterInput::isReadyForMoreMediaData() const
{
    if (m_finished.load() || m_writer->status() != AssetWriterStatus::Writing)
        return false;
    const int depth = m_type == MediaType::Video ? m_video.queueDepth : m_audio.queueDepth;
    return m_pending.load() < std::max(1, depth);
}

bool AssetWriterInput::appendPixelBuffer(PixelBufferRef buffer, MediaTime presentationTime)
{
    if (m_type != MediaType::Video || !buffer || !presentationTime.isValid() || !isReadyForMoreMediaData()
        || !m_writer->sessionStarted())
        return false;
    return m_writer->enqueueVideo(this, std::move(buffer), presentationTime);
}

bool AssetWriterInput::appendSampleBuffer(SampleBuffer buffer)
{
    if (m_type != MediaType::Audio || !buffer.isValid() || !buffer.presentationTime().isValid()
        || !isReadyForMoreMediaData() || !m_writer->sessionStarted())
        return false;
    return m_writer->enqueueAudio(this, std::move(buffer));
}

void AssetWriterInput::markAsFinished()
{
    if (m_finished.exchange(true))
        return;
    m_writer->enqueueEnd(this);
}

// --- AssetWriter -------------------------------------------------------------------------------

AssetWriter::AssetWriter(AssetWriterSettings settings) : m_settings(std::move(settings)), m_impl(std::make_unique<Impl>(*this))
{
    // Encoder chatter (x264's banner and statistics) stays out of the program's output.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        if (av_log_get_level() > AV_LOG_ERROR)
            av_log_set_level(AV_LOG_ERROR);
    });
}

AssetWriter::~AssetWriter()
{
    if (status() == AssetWriterStatus::Writing)
        cancelWriting();
    endWorker();
    m_impl.reset();
}

void AssetWriter::endWorker()
{
    // A failed writer's thread still waits for work that will never come: wake it to end.
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->cancelled = true;
        m_impl->jobs.clear();
    }
    m_impl->cv.notify_one();
    if (m_impl->worker.joinable() && m_impl->worker.get_id() != std::this_thread::get_id())
        m_impl->worker.join();
}

QString AssetWriter::errorString() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->error;
}

void AssetWriter::fail(const QString& message)
{
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->error.isEmpty())
            m_impl->error = message;
    }
    m_status = AssetWriterStatus::Failed;
}

AssetWriterInput* AssetWriter::addVideoInput(const VideoInputSettings& settings)
{
    if (status() != AssetWriterStatus::Unknown || settings.width < 2 || settings.height < 2
        || !(settings.frameRate > 0) || settings.frameRate > 1000)
        return nullptr;
    if (settings.codec != VideoCodec::H264 && m_settings.container != ContainerFormat::MOV)
        return nullptr;
    auto input = std::unique_ptr<AssetWriterInput>(new AssetWriterInput(this, int(m_inputs.size()), MediaType::Video));
    input->m_video = settings;
    input->m_encWidth = evenDown(settings.width);
    input->m_encHeight = evenDown(settings.height);
    m_inputs.push_back(std::move(input));
    return m_inputs.back().get();
}

AssetWriterInput* AssetWriter::addAudioInput(const AudioInputSettings& settings)
{
    if (status() != AssetWriterStatus::Unknown || settings.sampleRate < 8000 || settings.channels < 1
        || settings.channels > 2)
        return nullptr;
    auto input = std::unique_ptr<AssetWriterInput>(new AssetWriterInput(this, int(m_inputs.size()), MediaType::Audio));
    input->m_audio = settings;
    m_inputs.push_back(std::move(input));
    return m_inputs.back().get();
}

namespace {

// The name of the writer's threads, the encoders' included.
std::string threadNameOf(const AssetWriterSettings& settings)
{
    if (!settings.threadName.empty())
        return settings.threadName.substr(0, 15);
    return settings.niceIncrement > 0 ? "feed-encoder" : "asset-writer";
}

int writePacketToBuffer(void* opaque, uint8_t* buf, int size)
{
    auto* pending = static_cast<std::vector<uint8_t>*>(opaque);
    pending->insert(pending->end(), buf, buf + size);
    return size;
}

}  // namespace

bool AssetWriter::startWriting()
{
    if (status() != AssetWriterStatus::Unknown)
        return false;
    if (m_settings.niceIncrement <= 0 && m_settings.threadName.empty())
        return openAndStart();
    // Threads inherit their creator's nice value and name: the encoders and the writer's thread
    // are made on a helper thread, named (and lowered) for this output, and the caller keeps its
    // own. A writer that cuts fragments is lowered after its first one (see emitSegment), by name.
    const bool lowerNow = !(m_settings.fragmented || m_settings.crashSafe);
    bool started = false;
    std::thread([&] {
        pthread_setname_np(pthread_self(), threadNameOf(m_settings).c_str());
        if (lowerNow && m_settings.niceIncrement > 0)
            ThreadPriority::lowerCurrentThread(m_settings.niceIncrement);
        started = openAndStart();
    }).join();
    return started;
}

bool AssetWriter::openAndStart()
{
    Impl& d = *m_impl;
    if (!d.openMuxer())
        return false;
    for (auto& input : m_inputs)
        if (!d.addTrack(input.get()))
            return false;
    if (!d.writeHeader())
        return false;
    d.worker = std::thread([&d] {
        pthread_setname_np(pthread_self(), threadNameOf(d.settings).c_str());
        d.run();
    });
    return true;
}

// --- Set-up --------------------------------------------------------------------------------------

bool AssetWriter::Impl::openMuxer()
{
    if (w.m_inputs.empty()) {
        fail(QStringLiteral("The writer has no inputs"));
        return false;
    }
    fragmentedOutput = settings.fragmented || settings.crashSafe;
    if (settings.fragmented && !settings.segmentHandler && settings.outputPath.isEmpty()) {
        fail(QStringLiteral("A fragmented writer needs a segment handler or an output path"));
        return false;
    }
    if (!settings.fragmented && settings.outputPath.isEmpty()) {
        fail(QStringLiteral("No output path"));
        return false;
    }
    const char* muxer = settings.container == ContainerFormat::MOV   ? "mov"
                        : settings.container == ContainerFormat::M4A ? "ipod"
                                                                     : "mp4";
    const int rc = avformat_alloc_output_context2(
        &fmt, nullptr, muxer, settings.outputPath.isEmpty() ? nullptr : QFile::encodeName(settings.outputPath).constData());
    if (rc < 0 || !fmt) {
        fail(QStringLiteral("Cannot create the %1 muxer: %2").arg(QString::fromLatin1(muxer), averr(rc)));
        return false;
    }
    return true;
}

bool AssetWriter::Impl::addTrack(AssetWriterInput* input)
{
    Track t;
    t.input = input;
    t.packet = av_packet_alloc();
    t.frame = av_frame_alloc();
    // Kept from here on so that the destructor frees what a failure below leaves allocated.
    tracks.push_back(t);
    Track& track = tracks.back();
    const bool opened = input->mediaType() == MediaType::Video
                            ? openVideoEncoder(track, input->m_video, input->m_encWidth, input->m_encHeight)
                                  && makePlanePools(track)
                            : openAudioEncoder(track, input->m_audio);
    return opened && addStream(track);
}

namespace {

// Lossless ARGB; each frame codes only the lines that changed since the one before, and a key
// frame on the interval bounds what a damaged file loses.
void configureAnimation(AVCodecContext* c, const VideoInputSettings& v)
{
    c->pix_fmt = AV_PIX_FMT_ARGB;
    c->colorspace = AVCOL_SPC_RGB;
    c->color_range = AVCOL_RANGE_JPEG;
    c->gop_size = v.keyFrameInterval > 0 ? v.keyFrameInterval : std::max(1, int(std::lround(v.frameRate * 2)));
    c->thread_count = 1;
}

void configureProRes(AVCodecContext* c, const VideoInputSettings& v)
{
    c->pix_fmt = AV_PIX_FMT_YUVA444P10LE;
    c->profile = 4;  // 4444
    av_opt_set(c->priv_data, "vendor", "apl0", 0);
    av_opt_set_int(c->priv_data, "alpha_bits", 16, 0);
    // A fixed quantiser of 1, which the encoder's own rate control settles on for 4444 anyway:
    // searching for it per slice costs four fifths of the encoding time and keeps a 1080p feed far
    // below 30 frames a second.
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = 1 * FF_QP2LAMBDA;
    // Frames are encoded independently, so frame threads scale; slice threads would only split the
    // rate search, which the fixed quantiser skips. Each thread keeps a frame (16 MB at 1080p) in
    // flight, hence the cap.
    c->thread_type = FF_THREAD_FRAME;
    c->thread_count = v.encoderThreads > 0 ? v.encoderThreads : std::clamp(av_cpu_count(), 2, 4);
}

void configureH264(AVCodecContext* c, const VideoInputSettings& v)
{
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->profile = FF_PROFILE_H264_HIGH;
    c->bit_rate = v.averageBitRate;
    if (v.maxBitRate > 0) {
        c->rc_max_rate = v.maxBitRate;
        c->rc_buffer_size = int(std::min<int64_t>(v.maxBitRate, INT32_MAX));
    }
    c->gop_size = v.keyFrameInterval > 0 ? v.keyFrameInterval : std::max(1, int(std::lround(v.frameRate * 2)));
    c->keyint_min = c->gop_size;
    c->max_b_frames = std::max(0, v.maxBFrames);
    c->thread_count = std::max(0, v.encoderThreads);
    av_opt_set(c->priv_data, "preset", v.preset.c_str(), 0);
    av_opt_set(c->priv_data, "profile", "high", 0);
    // Key frames exactly on the interval: a scene cut must not shift the grid. No look-ahead
    // thread of its own: its frames would be more memory and delay.
    std::string params = "scenecut=0:sync-lookahead=0";
    if (v.sliceThreads)
        params += ":sliced-threads=1";
    if (v.lookAheadFrames >= 0)
        params += ":rc-lookahead=" + std::to_string(v.lookAheadFrames);
    if (!v.presetOverrides.empty())
        params += ":" + v.presetOverrides;
    av_opt_set(c->priv_data, "x264-params", params.c_str(), 0);
}

}  // namespace

bool AssetWriter::Impl::openVideoEncoder(Track& t, const VideoInputSettings& v, int width, int height)
{
    const bool prores = v.codec == VideoCodec::ProRes4444;
    const bool animation = v.codec == VideoCodec::QuickTimeAnimation;
    const char* encoderName = prores ? "prores_ks" : animation ? "qtrle" : "libx264";
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
    if (!codec) {
        fail(QStringLiteral("Video encoder %1 is not available").arg(QString::fromLatin1(encoderName)));
        return false;
    }
    t.codec = avcodec_alloc_context3(codec);
    AVCodecContext* c = t.codec;
    c->width = width;
    c->height = height;
    const AVRational fr = av_d2q(v.frameRate, 100000);
    t.frameTb = av_inv_q(fr);
    c->framerate = fr;
    c->time_base = v.snapToFrameGrid ? t.frameTb : AVRational{1, 90000};
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    if (animation)
        configureAnimation(c, v);
    else if (prores)
        configureProRes(c, v);
    else
        configureH264(c, v);
    if (!prores)
        t.keyInterval = c->gop_size;
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0) {
        fail(QStringLiteral("Cannot open the video encoder: %1").arg(averr(rc)));
        return false;
    }
    if (animation) {
        // Opened for the stream's parameters only: the frames are coded by our own coder straight
        // from the BGRA frames, with no converted copies.
        t.animation = std::make_shared<AnimationFrameEncoder>(c->width, c->height);
        // The average rate above which colours may be a little off; 0 keeps every frame lossless.
        if (v.averageBitRate > 0)
            t.animation->setRateCap(double(v.averageBitRate) / 8.0 / std::max(1.0, v.frameRate), std::max(1, t.keyInterval));
    }
    return true;
}

bool AssetWriter::Impl::makePlanePools(Track& t)
{
    const AVCodecContext* c = t.codec;
    int lineSizes[4] = {0};
    ptrdiff_t strides[4] = {0};
    size_t planeSizes[4] = {0};
    av_image_fill_linesizes(lineSizes, c->pix_fmt, FFALIGN(c->width, 64));
    for (int i = 0; i < 4; ++i) {
        t.planeLineSizes[size_t(i)] = FFALIGN(lineSizes[i], 64);
        strides[i] = t.planeLineSizes[size_t(i)];
    }
    if (av_image_fill_plane_sizes(planeSizes, c->pix_fmt, c->height, strides) < 0) {
        fail(QStringLiteral("Cannot allocate a video frame"));
        return false;
    }
    if (t.animation)
        return true;  // coded straight from the caller's frames
    for (size_t i = 0; i < 4; ++i) {
        if (planeSizes[i] == 0)
            continue;
        t.planePools[i] = av_buffer_pool_init(planeSizes[i] + 64, nullptr);  // room for vector over-reads
        if (!t.planePools[i]) {
            fail(QStringLiteral("Cannot allocate a video frame"));
            return false;
        }
        // One: the encoder copies what it keeps, so a picture is free again before the next frame
        // is converted (a second comes only while another encoder shares it).
        prefillPlanePool(t.planePools[i], 1);
    }
    return true;
}

bool AssetWriter::Impl::openAudioEncoder(Track& t, const AudioInputSettings& a)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) {
        fail(QStringLiteral("The AAC encoder is not available"));
        return false;
    }
    t.codec = avcodec_alloc_context3(codec);
    AVCodecContext* c = t.codec;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = a.sampleRate;
    av_channel_layout_default(&c->ch_layout, a.channels);
    c->bit_rate = a.bitRate;
    c->profile = FF_PROFILE_AAC_LOW;
    c->time_base = AVRational{1, a.sampleRate};
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0) {
        fail(QStringLiteral("Cannot open the AAC encoder: %1").arg(averr(rc)));
        return false;
    }
    t.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, a.channels, c->frame_size * 4);
    return true;
}

bool AssetWriter::Impl::addStream(Track& t)
{
    t.stream = avformat_new_stream(fmt, nullptr);
    if (!t.stream) {
        fail(QStringLiteral("Cannot add a stream"));
        return false;
    }
    t.stream->time_base = t.codec->time_base;
    const bool video = t.input->mediaType() == MediaType::Video;
    if (video && t.input->m_video.mirrored) {
        auto* m = reinterpret_cast<int32_t*>(av_stream_new_side_data(t.stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        if (m) {
            av_display_rotation_set(m, 0);
            av_display_matrix_flip(m, 1, 0);
            m[6] = t.input->m_encWidth * (1 << 16);  // translate back into view: x' = width - x
        }
    }
    avcodec_parameters_from_context(t.stream->codecpar, t.codec);
    if (video)
        t.stream->avg_frame_rate = t.codec->framerate;
    return true;
}

bool AssetWriter::Impl::openOutput(AVDictionary** opts)
{
    if (fragmentedOutput) {
        // Fragments are cut by time here (see cutFragmentIfDue), not by the muxer.
        av_dict_set(opts, "movflags", "empty_moov+default_base_moof+frag_custom", 0);
        if (!settings.segmentHandler) {
            segmentPath = settings.fragmented ? settings.outputPath : settings.outputPath + QStringLiteral(".partial");
            segmentFile.setFileName(segmentPath);
            if (!segmentFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                fail(QStringLiteral("Cannot open %1: %2").arg(segmentPath, segmentFile.errorString()));
                return false;
            }
            // Written through its descriptor only: nothing waits in the file object's buffer.
            segmentAppender = std::make_unique<FileAppender>(segmentFile.handle(),
                                                             FileAppender::Limits{size_t(32) << 20, std::chrono::seconds(10)});
        }
        const int bufSize = 1 << 16;
        auto* buf = static_cast<uint8_t*>(av_malloc(bufSize));
        customIO = avio_alloc_context(buf, bufSize, 1, &pending, nullptr, writePacketToBuffer, nullptr);
        customIO->seekable = 0;
        fmt->pb = customIO;
        fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
        return true;
    }
    const QString partial = settings.outputPath + QStringLiteral(".partial");
    QFile::remove(partial);
    const int rc = avio_open(&fmt->pb, QFile::encodeName(partial).constData(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        fail(QStringLiteral("Cannot open %1: %2").arg(partial, averr(rc)));
        return false;
    }
    if (settings.optimizeForNetworkUse && settings.container != ContainerFormat::M4A) {
        // The header pass re-reads the file by its name: point the muxer at the partial file.
        av_freep(&fmt->url);
        fmt->url = av_strdup(QFile::encodeName(partial).constData());
        av_dict_set(opts, "movflags", "faststart", 0);
    }
    return true;
}

bool AssetWriter::Impl::writeHeader()
{
    AVDictionary* opts = nullptr;
    if (!openOutput(&opts)) {
        av_dict_free(&opts);
        return false;
    }
    const int rc = avformat_write_header(fmt, &opts);
    av_dict_free(&opts);
    if (rc < 0) {
        fail(QStringLiteral("Cannot write the header: %1").arg(averr(rc)));
        return false;
    }
    // The muxer may have changed the stream time bases.
    w.m_status = AssetWriterStatus::Writing;
    if (fragmentedOutput) {
        if (settings.headerRoom > 0) {
            // Through the muxer's own output, so the fragment offsets it records count it.
            const std::vector<uint8_t> room = FragmentedMovieDuration::freeBox(settings.headerRoom);
            avio_write(fmt->pb, room.data(), int(room.size()));
        }
        avio_flush(fmt->pb);
        if (!pending.empty()) {
            std::vector<uint8_t> init;
            init.swap(pending);
            if (settings.segmentHandler)
                settings.segmentHandler(init.data(), init.size(), SegmentType::Initialization);
            else
                appendToSegmentFile(init.data(), init.size());
        }
    }
    nextCut = settings.firstFragmentDuration > 0 ? settings.firstFragmentDuration : settings.fragmentDuration;
    return writing();
}

// --- The writer thread ---------------------------------------------------------------------------

void AssetWriter::Impl::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return cancelled || !jobs.empty(); });
            if (cancelled)
                return;
            job = std::move(jobs.front());
            jobs.pop_front();
            jobSessionEnd = sessionEnd;
        }
        const bool ok = writing();
        switch (job.kind) {
        case Job::Video:
        case Job::Audio: {
            Track& t = tracks[size_t(job.input)];
            if (ok) {
                if (job.kind == Job::Video)
                    encodeVideo(t, job.frame, job.pts);
                else
                    encodeAudio(t, job.audio);
            }
            job.frame.reset();
            --t.input->m_pending;
            break;
        }
        case Job::End:
            if (ok)
                finishTrack(tracks[size_t(job.input)]);
            break;
        case Job::Finish:
            finishOutput();
            return;
        }
    }
}

void AssetWriter::Impl::emitSegment(SegmentType type)
{
    if (!fragmentedOutput)
        return;
    avio_flush(fmt->pb);
    if (pending.empty())
        return;
    // Handed on from the buffer itself, which keeps its capacity for the next fragment: a fresh
    // buffer each fragment grew by copying and touched new memory every second.
    if (settings.segmentHandler) {
        settings.segmentHandler(pending.data(), pending.size(), type);
    } else if (!segmentFailed) {
        appendToSegmentFile(pending.data(), pending.size());
    }
    pending.clear();
    if (type == SegmentType::Media && !w.m_wroteFragment.exchange(true) && settings.niceIncrement > 0) {
        // The file's start is out: from now on the writer and its encoders give way under load.
        ThreadPriority::lowerThreadsNamed(threadNameOf(settings), settings.niceIncrement);
    }
}

void AssetWriter::Impl::cutFragmentIfDue(const Track& t, const AVPacket* packet)
{
    if (!fragmentedOutput || &t != &tracks.front() || packet->pts == AV_NOPTS_VALUE)
        return;
    const double at = double(packet->pts) * av_q2d(t.stream->time_base);
    if (at < nextCut)
        return;
    av_interleaved_write_frame(fmt, nullptr);  // everything queued before the cut
    av_write_frame(fmt, nullptr);              // closes the fragment
    emitSegment(SegmentType::Media);
    while (nextCut <= at)
        nextCut += std::max(0.1, settings.fragmentDuration);
}

// Hands the track's packet (in the codec's time base) to the muxer. A video packet waits for the
// next one: the muxer starts each fragment where the previous fragment's last sample ends by its
// stated length, so a frame followed by a gap (ticks without a picture, frames lost to a busy
// encoder) must state the whole gap, or every later frame moves up by it.
bool AssetWriter::Impl::writePacket(Track& t)
{
    av_packet_rescale_ts(t.packet, t.codec->time_base, t.stream->time_base);
    t.packet->stream_index = t.stream->index;
    if (t.fifo)
        return muxPacket(t, t.packet);  // audio samples follow each other without gaps
    if (!t.heldPacket && !(t.heldPacket = av_packet_alloc())) {
        fail(QStringLiteral("Cannot allocate a packet"));
        return false;
    }
    bool ok = true;
    if (t.holdsPacket) {
        AVPacket* held = t.heldPacket;
        if (held->dts != AV_NOPTS_VALUE && t.packet->dts != AV_NOPTS_VALUE && t.packet->dts > held->dts)
            held->duration = t.packet->dts - held->dts;
        t.holdsPacket = false;
        ok = muxPacket(t, held);
    }
    av_packet_unref(t.heldPacket);
    av_packet_move_ref(t.heldPacket, t.packet);
    t.holdsPacket = ok;
    return ok;
}

// The last packet keeps the length it was given (one slot on the frame grid).
bool AssetWriter::Impl::releaseHeldPacket(Track& t)
{
    if (!t.holdsPacket)
        return true;
    t.holdsPacket = false;
    return muxPacket(t, t.heldPacket);
}

bool AssetWriter::Impl::muxPacket(Track& t, AVPacket* packet)
{
    cutFragmentIfDue(t, packet);
    // Interleaved writing lets the muxer shift every track by the same amount when B-frames give
    // the video a negative first decode time.
    const int r = av_interleaved_write_frame(fmt, packet);
    av_packet_unref(packet);
    if (r < 0) {
        fail(QStringLiteral("Muxing failed: %1").arg(averr(r)));
        return false;
    }
    emitSegment(SegmentType::Media);
    return true;
}

bool AssetWriter::Impl::drainPackets(Track& t)
{
    for (;;) {
        const int r = avcodec_receive_packet(t.codec, t.packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r < 0) {
            fail(QStringLiteral("Encoding failed: %1").arg(averr(r)));
            return false;
        }
        // A frame on the grid lasts at least one slot (writePacket stretches it over a gap after
        // it). Left unset, the muxer would guess the last frame's duration from the gap before it,
        // which after dropped frames runs the track on past the session's end.
        if (!t.fifo && t.input->m_video.snapToFrameGrid && t.packet->duration <= 0)
            t.packet->duration = 1;
        if (!writePacket(t))
            return false;
    }
}

void AssetWriter::Impl::encodeAnimation(Track& t, const PixelBufferRef& src, int64_t ts)
{
    const VideoInputSettings& v = t.input->m_video;
    const int width = t.codec->width, height = t.codec->height;
    PixelBufferRef frame = src;
    if (src->format() != PixelFormat::BGRA || src->width() < width || src->height() < height
        || src->width() > width + 1 || src->height() > height + 1) {
        // Not a BGRA frame at the encoder's size (give or take the odd pixel cropped): brought to
        // it first.
        PixelBufferRef bgra = src;
        if (src->format() != PixelFormat::BGRA) {
            bgra = PixelBuffer::create(PixelFormat::BGRA, src->width(), src->height());
            if (bgra && !convertPixels(*src, *bgra))
                bgra.reset();
        }
        if (!t.animationPool)
            t.animationPool = std::make_shared<PixelBufferPool>(PixelFormat::BGRA, width, height, 0, 2);
        frame = t.animationPool->makeBuffer();
        if (!bgra || !frame || !scaleBGRA(*bgra, QRect(0, 0, bgra->width(), bgra->height()), *frame)) {
            fail(QStringLiteral("Cannot convert the frame's pixels"));
            return;
        }
    }
    // Key frames on the time grid when the frames keep to it, else every interval of frames.
    bool key = !t.animationPrevious || t.framesSinceKey >= t.keyInterval;
    if (v.snapToFrameGrid && t.keyInterval > 0) {
        const int64_t period = ts / t.keyInterval;
        key = key || period != t.lastKeyPeriod;
        if (key)
            t.lastKeyPeriod = period;
    }
    if (v.averageBitRate > 0) {
        // The cap is a rate in time: a frame after dropped ones may spend their share.
        const double intervals = t.animationLastTs == INT64_MIN
            ? 1.0
            : double(ts - t.animationLastTs) * av_q2d(t.codec->time_base) / av_q2d(t.frameTb);
        t.animationLastTs = ts;
        t.animation->encodeCapped(*frame, key, t.animationBytes, intervals);
    } else {
        t.animation->encode(*frame, key ? nullptr : t.animationPrevious.get(), t.animationBytes);
    }
    t.animationPrevious = frame;
    t.framesSinceKey = key ? 1 : t.framesSinceKey + 1;
    av_packet_unref(t.packet);
    if (av_new_packet(t.packet, int(t.animationBytes.size())) < 0) {
        fail(QStringLiteral("Cannot allocate a packet"));
        return;
    }
    std::memcpy(t.packet->data, t.animationBytes.data(), t.animationBytes.size());
    t.packet->pts = t.packet->dts = ts;
    if (v.snapToFrameGrid)
        t.packet->duration = 1;
    if (key)
        t.packet->flags |= AV_PKT_FLAG_KEY;
    ++w.m_encodedFrames;
    writePacket(t);
}

// The frame's time in the encoder's time base, or false for a frame that is dropped: one past the
// session's end, before its start, or whose grid slot is taken.
bool AssetWriter::Impl::takeVideoSlot(Track& t, MediaTime pts, int64_t& ts)
{
    const MediaTime rel = pts - sessionStart;
    if (!rel.isValid() || rel < MediaTime::zero()) {
        ++w.m_droppedFrames;
        return false;
    }
    if (t.input->m_video.snapToFrameGrid) {
        const double slots = rel.seconds() * t.frameTb.den / t.frameTb.num;
        ts = int64_t(std::llround(slots));
        // A late frame (less than 3/4 of a frame past the free slot after the last one) takes that
        // slot, so the on-time frame after it keeps its own.
        if (t.lastSlot != INT64_MIN && ts > t.lastSlot + 1 && slots - double(t.lastSlot + 1) < 0.75)
            ts = t.lastSlot + 1;
    } else {
        ts = av_rescale_q(rel.value, AVRational{1, rel.timescale}, t.codec->time_base);
    }
    if (ts <= t.lastSlot) {
        ++w.m_droppedFrames;
        return false;
    }
    t.lastSlot = ts;
    return true;
}

void AssetWriter::Impl::encodeVideo(Track& t, const PixelBufferRef& src, MediaTime pts)
{
    if (jobSessionEnd.isValid() && pts >= jobSessionEnd)
        return;
    int64_t ts = 0;
    if (!takeVideoSlot(t, pts, ts))
        return;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    auto nsSince = [](Clock::time_point from) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - from).count();
    };
    if (t.animation) {
        encodeAnimation(t, src, ts);
        w.m_encodeNs += nsSince(start);
        return;
    }
    const bool converted = convertVideo(t, src);
    const Clock::time_point encodeStart = Clock::now();
    w.m_convertNs += std::chrono::duration_cast<std::chrono::nanoseconds>(encodeStart - start).count();
    if (!converted) {
        fail(QStringLiteral("Cannot allocate a video frame"));
        return;
    }
    if (!sendVideoFrame(t, ts))
        return;
    ++w.m_encodedFrames;
    drainPackets(t);
    w.m_encodeNs += nsSince(encodeStart);
}

// Brings src into t.frame at the encoder's size and format.
bool AssetWriter::Impl::convertVideo(Track& t, const PixelBufferRef& src)
{
    const AVPixelFormat srcFmt = avPixelFormat(src->format());
    // An odd source one pixel larger than the even encoder size is cropped, not scaled.
    int sw = src->width(), sh = src->height();
    if (sw == t.codec->width + 1)
        sw = t.codec->width;
    if (sh == t.codec->height + 1)
        sh = t.codec->height;
    const bool sameSize = sw == t.codec->width && sh == t.codec->height;
    // BGRA at the encoder's size into the ProRes input takes the direct conversion, and into the
    // H.264 input likewise (the same BT.709 limited range the scaler was set to).
    const bool directYUVA = srcFmt == AV_PIX_FMT_BGRA && t.codec->pix_fmt == AV_PIX_FMT_YUVA444P10LE && sameSize;
    const bool directI420 = srcFmt == AV_PIX_FMT_BGRA && t.codec->pix_fmt == AV_PIX_FMT_YUV420P && sameSize;
    const bool direct = directYUVA || directI420;
    // I420 at the encoder's size is its input as it stands: handed over without a copy (the
    // encoder copies what it keeps), the buffer held while the frame is.
    if (srcFmt == AV_PIX_FMT_YUV420P && t.codec->pix_fmt == AV_PIX_FMT_YUV420P && src->width() == t.codec->width
        && src->height() == t.codec->height) {
        av_frame_unref(t.frame);
        t.picture.reset();
        t.pictureSource = nullptr;
        auto* holder = new PixelBufferRef(src);
        t.frame->buf[0] = av_buffer_create(src->data(0), int(src->stride(0)) * src->height(),
                                           [](void* opaque, uint8_t*) { delete static_cast<PixelBufferRef*>(opaque); },
                                           holder, AV_BUFFER_FLAG_READONLY);
        if (!t.frame->buf[0]) {
            delete holder;
            return false;
        }
        t.frame->format = AV_PIX_FMT_YUV420P;
        t.frame->width = src->width();
        t.frame->height = src->height();
        for (int i = 0; i < 3; ++i) {
            t.frame->data[i] = src->data(i);
            t.frame->linesize[i] = src->stride(i);
        }
        return true;
    }
    if (!direct && (!t.sws || t.swsW != sw || t.swsH != sh || t.swsFmt != srcFmt)) {
        sws_freeContext(t.sws);
        t.sws = sws_getContext(sw, sh, srcFmt, t.codec->width, t.codec->height, t.codec->pix_fmt,
                               sameSize ? SWS_FAST_BILINEAR : SWS_BICUBIC, nullptr, nullptr, nullptr);
        t.swsW = sw;
        t.swsH = sh;
        t.swsFmt = srcFmt;
        // RGB into RGB (the animation codec) is a plain reordering of the channels.
        if (t.sws && t.codec->pix_fmt != AV_PIX_FMT_ARGB) {
            const bool rgb = src->format() == PixelFormat::BGRA;
            sws_setColorspaceDetails(t.sws, sws_getCoefficients(rgb ? SWS_CS_DEFAULT : SWS_CS_ITU601), rgb ? 1 : 0,
                                     sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
        }
    }
    if (!direct && !t.sws) {
        fail(QStringLiteral("Cannot convert the frame's pixels"));
        return false;
    }
    // A fresh frame from the pools: the encoder may still hold the last one.
    auto convertInto = [&](AVFrame* f) -> bool {
        f->format = t.codec->pix_fmt;
        f->width = t.codec->width;
        f->height = t.codec->height;
        for (size_t i = 0; i < t.planePools.size(); ++i) {
            if (!t.planePools[i])
                continue;
            f->buf[i] = av_buffer_pool_get(t.planePools[i]);
            if (!f->buf[i])
                return false;
            f->data[i] = f->buf[i]->data;
            f->linesize[i] = t.planeLineSizes[i];
        }
        if (directYUVA) {
            convertBGRAToYUVA444P10(src->data(0), src->stride(0), sw, sh, reinterpret_cast<uint16_t* const*>(f->data),
                                    f->linesize);
        } else if (directI420) {
            convertBGRAToI420(src->data(0), src->stride(0), sw, sh, f->data, f->linesize);
        } else {
            const uint8_t* srcData[4] = {src->data(0), src->planeCount() > 1 ? src->data(1) : nullptr,
                                         src->planeCount() > 2 ? src->data(2) : nullptr, nullptr};
            const int srcStride[4] = {src->stride(0), src->planeCount() > 1 ? src->stride(1) : 0,
                                      src->planeCount() > 2 ? src->stride(2) : 0, 0};
            sws_scale(t.sws, srcData, srcStride, 0, sh, f->data, f->linesize);
        }
        return true;
    };
    av_frame_unref(t.frame);
    // The encoder copied what it keeps: no second picture while converting another frame. The
    // same buffer again (a feed's blank ticks, a frame the clock ticked twice) keeps its picture,
    // which it finds below unless its pixels changed.
    const bool sameSource = t.pictureSource == src.get();
    if (!sameSource)
        t.picture.reset();
    if (t.codec->pix_fmt != AV_PIX_FMT_YUV420P) {
        t.picture.reset();
        t.pictureSource = nullptr;
        return convertInto(t.frame);
    }
    // Every H.264 input made from one frame at one size is the same picture: the composite and the
    // screen feed are often handed the same frame, and a feed's blank ticks repeat one. It is
    // converted once and shared (the encoder copies what it keeps); the picture lives while an
    // encoder holds it.
    const uint64_t key = (uint64_t(1) << 60) | (uint64_t(t.codec->width) << 45) | (uint64_t(t.codec->height) << 30)
                         | (uint64_t(sw) << 15) | uint64_t(sh);
    bool made = false;
    const PixelBuffer::Derived picture = src->derived(key, [&]() -> PixelBuffer::Derived {
        made = true;
        AVFrame* f = av_frame_alloc();
        if (!f || !convertInto(f)) {
            av_frame_free(&f);
            return nullptr;
        }
        return PixelBuffer::Derived(f, [](const void* p) {
            AVFrame* frame = static_cast<AVFrame*>(const_cast<void*>(p));
            av_frame_free(&frame);
        });
    });
    t.picture = picture;
    t.pictureSource = picture ? src.get() : nullptr;
    if (picture && !made && !sameSource)
        ++w.m_sharedFrames;
    keepPicture(t, src, picture);
    return picture && av_frame_ref(t.frame, static_cast<const AVFrame*>(picture.get())) == 0;
}

void AssetWriter::Impl::keepPicture(Track& t, const PixelBufferRef& src, const PixelBuffer::Derived& picture)
{
    constexpr size_t keptPicturesCap = 8;
    auto& kept = t.keptPictures;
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

// Hands the converted t.frame to the encoder at ts. Key frames sit on the time grid (every interval of slots),
// so frames lost to a busy encoder do not stretch the distance between them.
bool AssetWriter::Impl::sendVideoFrame(Track& t, int64_t ts)
{
    t.frame->pts = ts;
    t.frame->pict_type = AV_PICTURE_TYPE_NONE;
    if (t.input->m_video.snapToFrameGrid && t.keyInterval > 0) {
        const int64_t period = ts / t.keyInterval;
        if (period != t.lastKeyPeriod) {
            t.frame->pict_type = AV_PICTURE_TYPE_I;
            t.lastKeyPeriod = period;
        }
    }
    const int r = avcodec_send_frame(t.codec, t.frame);
    if (r < 0) {
        fail(QStringLiteral("Encoding failed: %1").arg(averr(r)));
        return false;
    }
    return true;
}

void AssetWriter::Impl::encodeAudioFrames(Track& t, bool flushAll)
{
    const int frameSize = t.codec->frame_size > 0 ? t.codec->frame_size : 1024;
    while (av_audio_fifo_size(t.fifo) >= frameSize || (flushAll && av_audio_fifo_size(t.fifo) > 0)) {
        const int n = std::min(frameSize, av_audio_fifo_size(t.fifo));
        AVFrame* f = av_frame_alloc();
        f->nb_samples = n;
        f->format = AV_SAMPLE_FMT_FLTP;
        f->sample_rate = t.codec->sample_rate;
        av_channel_layout_copy(&f->ch_layout, &t.codec->ch_layout);
        if (av_frame_get_buffer(f, 0) < 0) {
            av_frame_free(&f);
            fail(QStringLiteral("Cannot allocate an audio frame"));
            return;
        }
        av_audio_fifo_read(t.fifo, reinterpret_cast<void**>(f->data), n);
        // The encoder's priming samples would start the track before zero; fragmented files carry
        // no edit list to hide them, so the track starts with them at zero (the audio lies one
        // priming period, 21 ms at 48 kHz, behind its capture time). Whole files keep the audio at
        // its own time: their edit list hides the priming.
        f->pts = t.fifoStart + (fragmentedOutput ? t.codec->initial_padding : 0);
        t.fifoStart += n;
        const int r = avcodec_send_frame(t.codec, f);
        av_frame_free(&f);
        if (r < 0) {
            fail(QStringLiteral("Encoding failed: %1").arg(averr(r)));
            return;
        }
        if (!drainPackets(t))
            return;
    }
}

void AssetWriter::Impl::appendSilence(Track& t, int64_t count)
{
    const int channels = t.codec->ch_layout.nb_channels;
    std::vector<float> zeros(4096, 0.0f);
    std::vector<void*> planes(size_t(channels), zeros.data());
    while (count > 0) {
        const int n = int(std::min<int64_t>(count, int64_t(zeros.size())));
        av_audio_fifo_write(t.fifo, planes.data(), n);
        count -= n;
        t.nextPosition += n;
        encodeAudioFrames(t, false);
    }
}

// A resampler from the block's format to the encoder's; false when none can take it.
bool AssetWriter::Impl::prepareResampler(Track& t, const AudioFormat& f)
{
    const AVSampleFormat inFmt = avSampleFormat(f);
    const int inRate = int(std::lround(f.sampleRate));
    if (t.swr && t.swrFmt == inFmt && t.swrRate == inRate && t.swrChannels == f.channels)
        return true;
    swr_free(&t.swr);
    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, f.channels);
    swr_alloc_set_opts2(&t.swr, &t.codec->ch_layout, AV_SAMPLE_FMT_FLTP, t.codec->sample_rate, &inLayout, inFmt, inRate, 0,
                        nullptr);
    av_channel_layout_uninit(&inLayout);
    if (!t.swr || swr_init(t.swr) < 0) {
        swr_free(&t.swr);
        return false;
    }
    t.swrFmt = inFmt;
    t.swrRate = inRate;
    t.swrChannels = f.channels;
    return true;
}

void AssetWriter::Impl::encodeAudio(Track& t, SampleBuffer& block)
{
    const AudioFormat& f = block.format();
    const int outRate = t.codec->sample_rate;
    const int outChannels = t.codec->ch_layout.nb_channels;
    // 24-bit samples are widened to 32-bit first; swresample has no packed 24-bit format.
    if (f.sampleFormat == SampleFormat::Int24) {
        const int64_t total = block.frameCount() * f.channels;
        std::vector<uint8_t> wide(size_t(total) * 4);
        const uint8_t* s = block.data();
        auto* o = reinterpret_cast<int32_t*>(wide.data());
        for (int64_t i = 0; i < total; ++i)
            o[i] = int32_t(uint32_t(s[3 * i]) << 8 | uint32_t(s[3 * i + 1]) << 16 | uint32_t(s[3 * i + 2]) << 24);
        block.bytes().swap(wide);
    }
    if (!prepareResampler(t, f))
        return;  // a block the converter cannot take is dropped
    const MediaTime rel = block.presentationTime() - sessionStart;
    const int64_t start = int64_t(std::llround(rel.seconds() * outRate));
    const int64_t endPosition = jobSessionEnd.isValid()
                                    ? int64_t(std::llround((jobSessionEnd - sessionStart).seconds() * outRate))
                                    : INT64_MAX;

    const int64_t inFrames = block.frameCount();
    const int outCapacity = int(swr_get_out_samples(t.swr, int(inFrames))) + 32;
    std::vector<std::vector<float>> outPlanes(static_cast<size_t>(outChannels), std::vector<float>(static_cast<size_t>(outCapacity)));
    std::vector<uint8_t*> outPtrs;
    for (auto& p : outPlanes)
        outPtrs.push_back(reinterpret_cast<uint8_t*>(p.data()));
    std::vector<const uint8_t*> inPtrs;
    if (f.interleaved) {
        inPtrs.push_back(block.data());
    } else {
        const int bps = f.sampleFormat == SampleFormat::Int24 ? 4 : f.bytesPerSample();
        const size_t planeBytes = size_t(inFrames) * size_t(bps);
        for (int c = 0; c < f.channels; ++c)
            inPtrs.push_back(block.data() + planeBytes * size_t(c));
    }
    const int produced = swr_convert(t.swr, outPtrs.data(), outCapacity, inPtrs.data(), int(inFrames));
    if (produced <= 0)
        return;

    int skip = 0;
    if (t.nextPosition < 0) {
        // The first block starts the track; media before the session is cut off. The track begins
        // at its first sample's time: the muxer shifts with an edit list.
        if (start < 0)
            skip = int(std::min<int64_t>(-start, produced));
        t.nextPosition = std::max<int64_t>(start, 0);
        t.fifoStart = t.nextPosition;
    } else {
        const int64_t tolerance = t.codec->frame_size > 0 ? t.codec->frame_size : 1024;
        const int64_t drift = start - t.nextPosition;
        if (drift > tolerance) {
            const int64_t cap = int64_t(t.input->m_audio.maxGapFill * outRate);
            appendSilence(t, std::min({drift, cap, std::max<int64_t>(0, endPosition - t.nextPosition)}));
        } else if (drift < -tolerance) {
            skip = int(std::min<int64_t>(-drift, produced));  // overlap: the late head is dropped
        }
    }
    const int64_t count = std::min<int64_t>(produced - skip, std::max<int64_t>(0, endPosition - t.nextPosition));
    if (count > 0) {
        std::vector<void*> planes;
        for (auto& p : outPlanes)
            planes.push_back(p.data() + skip);
        av_audio_fifo_write(t.fifo, planes.data(), int(count));
        t.nextPosition += count;
    }
    encodeAudioFrames(t, false);
}

// A video that ends before the session's end (its last frames were lost to a busy machine)
// repeats its last picture in every slot up to the end, so it lasts until the stop like every
// other track and keeps its constant rate.
void AssetWriter::Impl::holdLastFrameToSessionEnd(Track& t)
{
    if (t.fifo || !t.input->m_video.snapToFrameGrid || !jobSessionEnd.isValid() || t.lastSlot == INT64_MIN
        || !(t.animation ? t.animationPrevious != nullptr : t.frame->buf[0] != nullptr))
        return;
    const MediaTime rel = jobSessionEnd - sessionStart;
    if (!rel.isValid())
        return;
    const int64_t endSlot = int64_t(std::llround(rel.seconds() * t.frameTb.den / t.frameTb.num));
    while (t.lastSlot + 1 < endSlot && writing()) {
        ++t.lastSlot;
        if (t.animation) {
            const PixelBufferRef last = t.animationPrevious;
            encodeAnimation(t, last, t.lastSlot);
            continue;
        }
        if (!sendVideoFrame(t, t.lastSlot))
            return;
        drainPackets(t);
    }
}

void AssetWriter::Impl::finishTrack(Track& t)
{
    if (t.ended)
        return;
    t.ended = true;
    if (t.fifo)
        encodeAudioFrames(t, true);
    holdLastFrameToSessionEnd(t);
    t.animationPrevious.reset();
    avcodec_send_frame(t.codec, nullptr);
    if (drainPackets(t))
        releaseHeldPacket(t);
}

void AssetWriter::Impl::finishOutput()
{
    if (writing()) {
        for (auto& t : tracks)
            finishTrack(t);
    }
    if (writing()) {
        const int r = av_write_trailer(fmt);
        if (r < 0)
            fail(QStringLiteral("Cannot write the trailer: %1").arg(averr(r)));
        emitSegment(SegmentType::Media);
    }
    if (fragmentedOutput)
        finishFragmentedFile();
    else if (fmt->pb)
        finishWholeFile();
    if (writing())
        w.m_status = AssetWriterStatus::Completed;
    std::function<void()> done;
    {
        std::lock_guard lock(mutex);
        done = std::move(completion);
    }
    if (done)
        done();
}

bool AssetWriter::Impl::appendToSegmentFile(const uint8_t* data, size_t size)
{
    static const Logger logger = makeLogger(QStringLiteral("AssetWriter"));
    const bool wasWaiting = segmentAppender->state() == FileAppender::State::waiting;
    int error = 0;
    const FileAppender::State state = segmentAppender->append(data, size, &error);
    if (state == FileAppender::State::failed) {
        segmentFailed = true;
        // The file ends on its last whole fragment.
        [[maybe_unused]] const int cut = ::ftruncate(segmentFile.handle(), off_t(segmentAppender->wholeEnd()));
        fail(QStringLiteral("Cannot write %1: %2").arg(segmentPath, QString::fromLocal8Bit(std::strerror(error))));
        return false;
    }
    if (state == FileAppender::State::waiting && !wasWaiting)
        logger.error(QStringLiteral("The disk is full: the fragments of %1 wait in memory").arg(QFileInfo(segmentPath).fileName()));
    else if (state == FileAppender::State::written && wasWaiting)
        logger.info(QStringLiteral("Room on the disk again: the waiting fragments of %1 are written").arg(QFileInfo(segmentPath).fileName()));
    return true;
}

// What still waits for room gets the rest of its time before the file closes.
void AssetWriter::Impl::finishSegmentFile()
{
    if (segmentAppender && !segmentFailed && writing()) {
        int error = 0;
        FileAppender::State state;
        while ((state = segmentAppender->drain(&error)) == FileAppender::State::waiting)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (state == FileAppender::State::failed) {
            segmentFailed = true;
            [[maybe_unused]] const int cut = ::ftruncate(segmentFile.handle(), off_t(segmentAppender->wholeEnd()));
            fail(QStringLiteral("Cannot write %1: %2").arg(segmentPath, QString::fromLocal8Bit(std::strerror(error))));
        }
    }
    if (segmentFile.isOpen())
        segmentFile.close();
}

void AssetWriter::Impl::finishFragmentedFile()
{
    finishSegmentFile();
    // A crash-safe file takes its final form now; one that failed stays fragmented, as far as it
    // got, for the launch repair.
    if (settings.fragmented || !writing())
        return;
    QString error;
    const bool moovFirst = settings.optimizeForNetworkUse && settings.container != ContainerFormat::M4A;
    switch (FragmentedFileFinisher::finish(segmentPath, settings.outputPath, moovFirst, &error)) {
    case FragmentedFileFinisher::Result::Finished:
        QFile::remove(segmentPath);
        break;
    case FragmentedFileFinisher::Result::NoMedia:
        // Tracks without samples: the fragmented file says just that.
        QFile::remove(settings.outputPath);
        if (!QFile::rename(segmentPath, settings.outputPath))
            fail(QStringLiteral("Cannot move the finished file into place"));
        break;
    case FragmentedFileFinisher::Result::Failed:
        QFile::remove(settings.outputPath);
        fail(error);
        break;
    }
}

void AssetWriter::Impl::finishWholeFile()
{
    avio_flush(fmt->pb);
    if (fmt->pb->error < 0)
        fail(QStringLiteral("Cannot write the output: %1").arg(averr(fmt->pb->error)));
    avio_closep(&fmt->pb);
    const QString partial = settings.outputPath + QStringLiteral(".partial");
    if (writing()) {
        QFile::remove(settings.outputPath);
        if (!QFile::rename(partial, settings.outputPath))
            fail(QStringLiteral("Cannot move the finished file into place"));
    } else {
        QFile::remove(partial);
    }
}

void AssetWriter::startSession(MediaTime sourceTime)
{
    if (status() != AssetWriterStatus::Writing || m_sessionStarted.load() || !sourceTime.isValid())
        return;
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->sessionStart = sourceTime;
    }
    m_sessionStarted = true;
}

void AssetWriter::endSession(MediaTime sourceTime)
{
    if (!sourceTime.isValid())
        return;
    std::lock_guard lock(m_impl->mutex);
    if (!m_impl->sessionEnd.isValid() || sourceTime < m_impl->sessionEnd)
        m_impl->sessionEnd = sourceTime;
}

bool AssetWriter::enqueueVideo(AssetWriterInput* input, PixelBufferRef buffer, MediaTime pts)
{
    {
        std::lock_guard lock(m_impl->mutex);
        Job job{Job::Video, input->m_index, std::move(buffer), pts, {}};
        m_impl->jobs.push_back(std::move(job));
        ++input->m_pending;
    }
    m_impl->cv.notify_one();
    return true;
}

bool AssetWriter::enqueueAudio(AssetWriterInput* input, SampleBuffer buffer)
{
    {
        std::lock_guard lock(m_impl->mutex);
        Job job{Job::Audio, input->m_index, nullptr, buffer.presentationTime(), std::move(buffer)};
        m_impl->jobs.push_back(std::move(job));
        ++input->m_pending;
    }
    m_impl->cv.notify_one();
    return true;
}

void AssetWriter::enqueueEnd(AssetWriterInput* input)
{
    if (status() != AssetWriterStatus::Writing)
        return;
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->jobs.push_back(Job{Job::End, input->m_index, nullptr, {}, {}});
    }
    m_impl->cv.notify_one();
}

void AssetWriter::finishWriting(std::function<void()> completion)
{
    const AssetWriterStatus s = status();
    if (s != AssetWriterStatus::Writing || !m_impl->worker.joinable()) {
        if (s == AssetWriterStatus::Unknown)
            fail(QStringLiteral("The writer was never started"));
        if (s == AssetWriterStatus::Failed)
            endWorker();  // nothing more will be written; the caller may wait for the thread
        if (completion)
            completion();
        return;
    }
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->completion = std::move(completion);
        m_impl->jobs.push_back(Job{Job::Finish, -1, nullptr, {}, {}});
    }
    m_impl->cv.notify_one();
}

bool AssetWriter::finishWritingAndWait()
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    finishWriting([&] {
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    lock.unlock();
    if (m_impl->worker.joinable() && m_impl->worker.get_id() != std::this_thread::get_id())
        m_impl->worker.join();
    return status() == AssetWriterStatus::Completed;
}

void AssetWriter::cancelWriting()
{
    const AssetWriterStatus s = status();
    if (s == AssetWriterStatus::Completed || s == AssetWriterStatus::Cancelled)
        return;
    endWorker();
    if (status() == AssetWriterStatus::Completed)
        return;
    m_status = AssetWriterStatus::Cancelled;
    for (auto& input : m_inputs)
        input->m_pending = 0;
    Impl& d = *m_impl;
    if (d.fmt && !d.fragmentedOutput && d.fmt->pb) {
        avio_closep(&d.fmt->pb);
        QFile::remove(m_settings.outputPath + QStringLiteral(".partial"));
    }
    if (d.segmentFile.isOpen())
        d.segmentFile.close();
    if (d.fragmentedOutput && !m_settings.fragmented)
        QFile::remove(d.segmentPath);
}

}  // namespace orvel
