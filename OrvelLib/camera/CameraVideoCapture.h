#pragma once

#include "camera/CameraBackgroundEffectConfig.h"
#include "core/CameraEffectSettingsTarget.h"
#include "platform/Logger.h"
#include "platform/SerialQueue.h"
#include "platform/camera/CameraDeviceCatalog.h"

#include <QImage>
#include <QObject>
#include <QSize>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace orvel {

class CameraStream;

struct CameraVideoCaptureError {
    enum Kind {
        deviceNotFound,
        inputConfigurationFailed,
        outputConfigurationFailed,
        // The device could not be opened: the device library's own error, passed on as it is.
        platform,
    };
    CameraVideoCaptureError(Kind k, QString text = {}) : kind(k), platformText(std::move(text)) { }
    bool operator==(const CameraVideoCaptureError&) const = default;

    Kind kind;
    QString platformText;
};
QString describe(CameraVideoCaptureError error);

// The program's one camera capture session: live previews and the camera of a recording. In
// recording mode every frame is copied, given the chosen background effect and published as
// latestFrame() for the frame pipeline. Operations run on the main thread; frames arrive on the
// session's reader thread.
class CameraVideoCapture : public QObject, public CameraEffectSettingsTarget {
    Q_OBJECT
public:
    using FrameCallback = std::function<void(const QImage&)>;
    // Renders a background effect on a frame: a new frame of the same size, or none when it
    // cannot. Called on the reader thread, one frame at a time.
    using EffectsProcessor
        = std::function<std::optional<QImage>(const QImage&, const CameraBackgroundEffectConfig&)>;

    static CameraVideoCapture& shared();

    // Main thread.
    void startPreview(const std::optional<QString>& deviceID);
    void stopCapture();
    std::optional<CameraVideoCaptureError> switchCamera(const std::optional<QString>& deviceID);
    std::optional<CameraVideoCaptureError> startCapture(
        const std::optional<QString>& deviceID, std::optional<QSize> targetSize, FrameCallback callback);
    void configureForRecording(FrameCallback callback);
    void endRecordingMode();

    bool isCapturing() const { return m_isCapturing.load(); }
    bool isRecordingMode() const { return m_isRecordingMode.load(); }
    bool isReady() const { return m_isReady; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    // The text the camera's windows show in place of a picture when a start gave up; a message
    // already there (more precise, from the preview's own attempts) stays.
    void noteStartFailure(const QString& message);
    bool hasSession() const { return m_session != nullptr; }
    // The session is there but its device delivers nothing: it stopped on an error (unplugged,
    // taken by another program) and has not been started again. Main thread.
    bool isDeviceSuspended() const;
    std::optional<QString> currentDeviceID() const;
    // For tests: whether the preview's retry task is still running.
    bool isPreviewTaskRunning() const { return m_previewTaskRunning; }

    // Any thread: the newest recording frame (empty outside recording mode).
    QImage latestFrame() const;
    // Any thread: the newest raw frame of a running session, for live previews (the stand-in for
    // a preview layer on this platform).
    QImage previewFrame() const;

    void setOnPreviewProcessedFrame(FrameCallback callback);

    // Effect settings: the settings store holds blurStateLock() around each setter.
    std::mutex& blurStateLock() override { return m_blurStateLock; }
    void setBackgroundBlurEnabled(bool enabled) override;
    void setBackgroundBlurSigma(double sigma) override;
    void setVirtualBackground(const CameraBackgroundSelection& selection) override;
    void setBrandColorHex(std::optional<uint32_t> rgb) override;
    // The effect for the current settings (takes blurStateLock for the read).
    CameraBackgroundEffectConfig currentEffectConfig();
    // The background effects renderer; without one, frames pass unprocessed.
    void setEffectsProcessor(EffectsProcessor processor);
    // The person-segmentation renderer a capture starts with.
    static EffectsProcessor defaultEffectsProcessor();
    // Where imported camera background images live ("VirtualBackgrounds"); a custom image is
    // looked up there by its bare file name only.
    static QString virtualBackgroundsFolder();
    static std::optional<QString> virtualBackgroundURL(const QString& filename);

    // Device and format decisions, kept apart so they can be checked without a device.
    static std::optional<CameraDeviceInfo> resolveDevice(const std::optional<QString>& deviceID);
    // The format to switch to for a target size, or none to keep the active one.
    static std::optional<CameraFormat> selectFormat(const CameraDeviceInfo& device, QSize targetSize);
    static QString previewFailureMessage(const std::optional<QString>& deviceID);

    // For tests: the running session fails as an unplugged device would.
    void simulateRuntimeError();

Q_SIGNALS:
    void isCapturingChanged();
    void isRecordingModeChanged();
    void isReadyChanged();
    void effectSettingsChanged();
    void errorMessageChanged();
    void sessionChanged();
    // The session stopped on a runtime error and its one restart failed: no more frames come
    // until the next start.
    void sessionLost();

private:
    CameraVideoCapture();
    ~CameraVideoCapture() override;

    void runPreviewAttempt(std::optional<QString> deviceID, int attempt, quint64 generation);
    void handleFrame(const QImage& frame, quint64 sessionGeneration);
    void handleRuntimeError(const QString& message);
    void restartSessionIfStopped();
    void runSession(const std::shared_ptr<CameraStream>& stream, quint64 generation);
    void setCapturing(bool v);
    void setRecordingMode(bool v);
    void setReady(bool v);
    void setErrorMessage(std::optional<QString> v);
    void clearLatestFrame();

    Logger m_logger;
    SerialQueue m_captureQueue { "com.tavimo.orvel.camera.capture" };
    SerialQueue m_callbackQueue { "com.tavimo.orvel.camera.callback" };

    std::shared_ptr<CameraStream> m_session;
    std::atomic<quint64> m_sessionGeneration { 0 };
    std::atomic<bool> m_isCapturing { false };
    std::atomic<bool> m_isRecordingMode { false };
    // Raised by every change that makes the camera not ready (a stop, the switch to recording
    // mode); a frame announces readiness once per generation, and only the current one counts.
    std::atomic<quint64> m_readyGeneration { 1 };
    std::atomic<quint64> m_announcedGeneration { 0 };
    bool m_isReady = false;
    std::optional<QString> m_errorMessage;
    quint64 m_previewGeneration = 0;
    bool m_previewTaskRunning = false;

    mutable std::mutex m_frameMutex; // the frame-access queue: latestFrame and the preview frame
    QImage m_latestFrame;
    QImage m_previewFrame;

    std::mutex m_callbackMutex;
    FrameCallback m_callback;
    FrameCallback m_onPreviewProcessedFrame;

    std::mutex m_blurStateLock;
    bool m_backgroundBlurEnabled = false;
    double m_backgroundBlurSigma = 14.0;
    CameraBackgroundSelection m_virtualBackground;
    std::optional<uint32_t> m_brandColorHex;
    std::mutex m_processorMutex;
    EffectsProcessor m_effectsProcessor;
};

} // namespace orvel
