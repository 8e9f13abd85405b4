#pragma once

#include "platform/camera/CameraDeviceCatalog.h"
#include "platform/image/ImagePool.h"

#include <QImage>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

struct AVFormatContext;
struct AVCodecContext;
struct SwsContext;
struct AVFrame;

namespace orvel {

// One opened camera: a libavdevice input (v4l2, or lavfi for synthetic sources) with its decoder.
// open() configures it synchronously; startRunning() starts a reader thread that decodes every
// frame (MJPEG, YUYV or whatever the source gives) to 32-bit BGRA and hands it to the frame
// handler on that thread, one frame at a time. A read error other than "try again" ends the
// running state and is reported once through the runtime-error handler.
class CameraStream {
public:
    enum class OpenResult { ok, deviceBusy, openFailed, noVideoStream, noDecoder };

    CameraStream(CameraDeviceInfo device, std::optional<CameraFormat> format);
    ~CameraStream();

    CameraStream(const CameraStream&) = delete;
    CameraStream& operator=(const CameraStream&) = delete;

    const CameraDeviceInfo& device() const { return m_device; }

    OpenResult open();
    // The device library's own text for the last failed open ("Device or resource busy").
    const QString& openError() const { return m_openError; }
    // Reopens the device first when a runtime error closed it; false when that failed.
    bool startRunning();
    void stopRunning(); // waits for the reader thread
    bool isRunning() const { return m_running.load(); }
    // Reading frames ended on an error (the device went away or broke) and no start has run it again.
    bool hasFailed() const { return m_failed.load(); }

    void setFrameHandler(std::function<void(const QImage&)> handler);
    void setRuntimeErrorHandler(std::function<void(const QString&)> handler);
    // A packet that decodes to no picture, or a picture that finds no free image to be converted
    // into: the frame is skipped, and the owner hears which of the two it was (on the reader thread).
    // `dropped`: the device lost frames before this one (the reader was late to give its buffers
    // back), seen as a gap of more than one and a half frame intervals in the capture timestamps.
    enum class FrameFailure { noPicture, noImage, dropped };
    void setFrameFailureHandler(std::function<void(FrameFailure)> handler);

    // For tests: makes the running reader fail as a device would when it is unplugged.
    void injectRuntimeError();

private:
    static constexpr int kReaderNiceIncrement = 5;
    void readLoop();
    void close();
    void reportFrameFailure(FrameFailure failure);
    void noteTimestamp(int64_t pts);
    QImage convert(const AVFrame* frame);

    CameraDeviceInfo m_device;
    std::optional<CameraFormat> m_format;
    AVFormatContext* m_format_ctx = nullptr;
    AVCodecContext* m_decoder = nullptr;
    SwsContext* m_sws = nullptr;
    int m_streamIndex = -1;
    int64_t m_frameInterval = 0;  // in the stream's time base; 0 when its rate is unknown
    int64_t m_lastTimestamp = 0;
    bool m_hasLastTimestamp = false;
    QString m_openError;
    ImagePool m_pool { 4 };

    std::mutex m_handlerMutex;
    std::function<void(const QImage&)> m_frameHandler;
    std::function<void(const QString&)> m_errorHandler;
    std::function<void(FrameFailure)> m_failureHandler;

    std::mutex m_threadMutex;
    std::thread m_thread;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_running { false };
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_injectError { false };
};

} // namespace orvel
