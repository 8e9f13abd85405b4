#include "platform/camera/CameraStream.h"

#include "platform/LazyLibrary.h"
#include "platform/ThreadPriority.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/version.h>
#include <libavutil/macros.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <chrono>

#include <pthread.h>

namespace orvel {

namespace {

// libavdevice (with the filter library its synthetic inputs need) is loaded by the first camera
// rather than at launch; its inputs then join the ones libavformat finds by name.
void registerDevicesOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        static LazyLibrary devices{"libavdevice.so." AV_STRINGIFY(LIBAVDEVICE_VERSION_MAJOR)};
        void (*registerAll)() = nullptr;
        if (devices.resolve(registerAll, "avdevice_register_all"))
            registerAll();
        else
            av_log(nullptr, AV_LOG_ERROR, "camera inputs unavailable: %s\n", devices.error().toLocal8Bit().constData());
    });
}

int interruptCallback(void* opaque)
{
    return static_cast<std::atomic<bool>*>(opaque)->load() ? 1 : 0;
}

QString avErrorText(int err)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

} // namespace

CameraStream::CameraStream(CameraDeviceInfo device, std::optional<CameraFormat> format)
    : m_device(std::move(device))
    , m_format(std::move(format))
{ }

CameraStream::~CameraStream()
{
    stopRunning();
    close();
}

CameraStream::OpenResult CameraStream::open()
{
    if (m_format_ctx)
        return OpenResult::ok;
    registerDevicesOnce();
    const AVInputFormat* input = av_find_input_format(m_device.inputFormat.toUtf8().constData());
    m_openError.clear();
    if (!input) {
        m_openError = avErrorText(AVERROR_DEMUXER_NOT_FOUND);
        return OpenResult::openFailed;
    }

    AVDictionary* options = nullptr;
    if (m_format && m_device.inputFormat == QLatin1String("v4l2")) {
        const QByteArray size
            = QByteArray::number(m_format->width) + "x" + QByteArray::number(m_format->height);
        av_dict_set(&options, "video_size", size.constData(), 0);
        if (!m_format->pixelFormat.isEmpty())
            av_dict_set(&options, "input_format", m_format->pixelFormat.toUtf8().constData(), 0);
        if (m_format->maxFrameRate > 0)
            av_dict_set(
                &options, "framerate", QByteArray::number(m_format->maxFrameRate, 'f', 3).constData(), 0);
    }
    AVFormatContext* ctx = avformat_alloc_context();
    m_stop = false;
    ctx->interrupt_callback.callback = &interruptCallback;
    ctx->interrupt_callback.opaque = &m_stop;
    int err = avformat_open_input(&ctx, m_device.url.toUtf8().constData(), input, &options);
    av_dict_free(&options);
    if (err < 0) {
        // avformat_open_input frees the context on failure.
        m_openError = avErrorText(err);
        return err == AVERROR(EBUSY) ? OpenResult::deviceBusy : OpenResult::openFailed;
    }
    if (avformat_find_stream_info(ctx, nullptr) < 0) {
        avformat_close_input(&ctx);
        return OpenResult::noVideoStream;
    }
    const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        avformat_close_input(&ctx);
        return OpenResult::noVideoStream;
    }
    const AVCodecParameters* par = ctx->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    AVCodecContext* dec = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!dec || avcodec_parameters_to_context(dec, par) < 0 || avcodec_open2(dec, codec, nullptr) < 0) {
        avcodec_free_context(&dec);
        avformat_close_input(&ctx);
        return OpenResult::noDecoder;
    }
    m_format_ctx = ctx;
    m_decoder = dec;
    m_streamIndex = index;
    const AVStream* stream = ctx->streams[index];
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    m_frameInterval = rate.num > 0 && rate.den > 0 ? av_rescale_q(1, av_inv_q(rate), stream->time_base) : 0;
    m_hasLastTimestamp = false;
    return OpenResult::ok;
}

void CameraStream::close()
{
    if (m_decoder)
        avcodec_free_context(&m_decoder);
    if (m_format_ctx)
        avformat_close_input(&m_format_ctx);
    if (m_sws) {
        sws_freeContext(m_sws);
        m_sws = nullptr;
    }
    m_streamIndex = -1;
}

void CameraStream::setFrameHandler(std::function<void(const QImage&)> handler)
{
    std::lock_guard lock(m_handlerMutex);
    m_frameHandler = std::move(handler);
}

void CameraStream::setRuntimeErrorHandler(std::function<void(const QString&)> handler)
{
    std::lock_guard lock(m_handlerMutex);
    m_errorHandler = std::move(handler);
}

void CameraStream::setFrameFailureHandler(std::function<void(FrameFailure)> handler)
{
    std::lock_guard lock(m_handlerMutex);
    m_failureHandler = std::move(handler);
}

void CameraStream::reportFrameFailure(FrameFailure failure)
{
    std::function<void(FrameFailure)> handler;
    {
        std::lock_guard lock(m_handlerMutex);
        handler = m_failureHandler;
    }
    if (handler)
        handler(failure);
}

bool CameraStream::startRunning()
{
    std::lock_guard lock(m_threadMutex);
    if (m_running)
        return true;
    if (m_thread.joinable())
        m_thread.join(); // a reader that ended on an error
    m_stop = false;
    m_injectError = false;
    // A device that cannot be reopened (still unplugged) is not a new runtime error: the session
    // stays stopped until it is started again.
    if (!m_format_ctx && open() != OpenResult::ok)
        return false;
    m_running = true;
    m_failed = false;
    m_hasLastTimestamp = false;  // the time stopped does not count as lost frames
    m_thread = std::thread([this] { readLoop(); });
    return true;
}

void CameraStream::stopRunning()
{
    std::lock_guard lock(m_threadMutex);
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    m_running = false;
}

void CameraStream::injectRuntimeError()
{
    m_injectError = true;
}

QImage CameraStream::convert(const AVFrame* frame)
{
    const int w = frame->width, h = frame->height;
    QImage out = m_pool.take(w, h);
    if (out.isNull())
        return {};
    m_sws = sws_getCachedContext(m_sws, w, h, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_BGRA, SWS_POINT,
        nullptr, nullptr, nullptr);
    if (!m_sws)
        return {};
    uint8_t* dst[4] = { out.bits(), nullptr, nullptr, nullptr };
    int dstStride[4] = { int(out.bytesPerLine()), 0, 0, 0 };
    if (sws_scale(m_sws, frame->data, frame->linesize, 0, h, dst, dstStride) != h)
        return {};
    return out;
}

void CameraStream::noteTimestamp(int64_t pts)
{
    if (pts == AV_NOPTS_VALUE)
        return;
    // V4L2 stamps each buffer when the device filled it. The driver has nowhere to put a frame
    // while every buffer waits for the reader, so a late reader shows as a hole in the stamps.
    if (m_hasLastTimestamp && m_frameInterval > 0 && (pts - m_lastTimestamp) * 2 > m_frameInterval * 3)
        reportFrameFailure(FrameFailure::dropped);
    m_lastTimestamp = pts;
    m_hasLastTimestamp = true;
}

void CameraStream::readLoop()
{
    // Reading and converting the camera's frames gives way to a recording's composite when the
    // machine is short of CPU: a late camera frame shows the previous one a little longer, a late
    // composite loses the frame.
    ThreadPriority::lowerCurrentThread(kReaderNiceIncrement);
    // Named, so a look at the process's threads tells whether a camera is being read.
    pthread_setname_np(pthread_self(), "orvel-camera");
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    QString failure;
    while (!m_stop) {
        if (m_injectError.exchange(false)) {
            failure = QStringLiteral("Input/output error");
            break;
        }
        const int err = av_read_frame(m_format_ctx, packet);
        if (err == AVERROR(EAGAIN)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        if (err < 0) {
            if (!m_stop)
                failure = avErrorText(err);
            break;
        }
        if (packet->stream_index == m_streamIndex && avcodec_send_packet(m_decoder, packet) < 0) {
            reportFrameFailure(FrameFailure::noPicture);
        } else if (packet->stream_index == m_streamIndex) {
            noteTimestamp(packet->pts);
            while (avcodec_receive_frame(m_decoder, frame) >= 0) {
                QImage image = convert(frame);
                av_frame_unref(frame);
                if (image.isNull()) {
                    reportFrameFailure(FrameFailure::noImage);
                    continue;
                }
                std::function<void(const QImage&)> handler;
                {
                    std::lock_guard lock(m_handlerMutex);
                    handler = m_frameHandler;
                }
                if (handler)
                    handler(image);
            }
        }
        av_packet_unref(packet);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    if (!failure.isEmpty()) {
        // The device is gone or broken: close it so a restart opens it afresh.
        close();
        m_failed = true;
        m_running = false;
        std::function<void(const QString&)> onError;
        {
            std::lock_guard lock(m_handlerMutex);
            onError = m_errorHandler;
        }
        if (onError)
            onError(failure);
    }
}

} // namespace orvel
