/*
 * Runs one camera stream at a time and hands its frames to a preview and, in recording mode, to a
 * recording callback. State changes and signals belong to the main thread, starting and stopping a
 * stream goes through the capture queue, and frames arrive on the reader thread. Two counters tie
 * these together: the session generation rejects frames of a replaced stream, the ready generation
 * rejects readiness announced for an earlier mode. A stream can be opened ahead on a pool thread,
 * and startCapture picks it up if the camera and size match. Background effects are chosen afresh
 * for each frame.
 */
#include "camera/CameraVideoCapture.h"
#include "camera/CameraCapturePreparation.h"

#include "camera/CameraBackgroundEffectsProcessor.h"
#include "camera/PersonSegmenter.h"
#include "camera/VirtualBackgroundImageStore.h"
#include "core/BundleInfo.h"
#include "platform/MainThread.h"
#include "platform/StandardPaths.h"
#include "platform/camera/CameraStream.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <cstring>

namespace orvel {

QString describe(CameraVideoCaptureError error)
{
    switch (error.kind) {
    case CameraVideoCaptureError::deviceNotFound:
        return QStringLiteral("Camera device not found");
    case CameraVideoCaptureError::inputConfigurationFailed:
        return QStringLiteral("Failed to configure camera input");
    case CameraVideoCaptureError::outputConfigurationFailed:
        return QStringLiteral("Failed to configure camera output");
    case CameraVideoCaptureError::platform:
        return error.platformText;
    }
    return {};
}

namespace {
// The settings store reaches the shared capture object through this provider from the moment the
// library is loaded.
const bool providerInstalled = [] {
    // The provider is a function, so shared() is called when the provider is invoked and not by
    // this initializer itself. The bool exists only to make the installation run during static
    // initialization.
    CameraEffectSettingsTarget::setSharedProvider(
        [] { return static_cast<CameraEffectSettingsTarget*>(&CameraVideoCapture::shared()); });
    return true;
}();

QString idText(const std::optional<QString>& id)
{
    return id ? *id : QStringLiteral("system default");
}
} // namespace

// MARK: a stream opened ahead

namespace {

// What a preparation's pool thread leaves for startCapture (read once its task has finished).
struct PreparedCameraStream {
    // Empty when no camera could be resolved; the stream is then null and must not be used.
    std::optional<CameraDeviceInfo> device;
    std::shared_ptr<CameraStream> stream;
    // Starts as a failure, so a task that ends early never reads as an opened stream.
    CameraStream::OpenResult result = CameraStream::OpenResult::openFailed;
};

// The request (camera and size) is kept beside its result so that a later start can tell whether
// the opened stream is the one it wants. The pool task shares ownership of the result, so dropping
// this record while the task runs leaves the task with valid memory to write to.
struct CameraPreparation {
    std::optional<QString> deviceID;
    QSize targetSize;
    std::shared_ptr<PreparedCameraStream> opened;
    PoolTask<void> task;
};

// There is one slot, and it has no lock: the functions that touch it must be called from the same
// thread. The pool task writes only to the shared result, not to the slot.
std::optional<CameraPreparation>& pendingCameraPreparation()
{
    static std::optional<CameraPreparation> preparation;
    return preparation;
}

// The prepared stream when it was made for this camera and size (waiting for it if need be);
// nothing otherwise, and the preparation is dropped either way.
std::optional<PreparedCameraStream> takeCameraPreparation(const std::optional<QString>& deviceID, QSize targetSize)
{
    // The slot is emptied before the comparison, so a mismatch also releases the stream. One
    // prepared for 1280x720 is dropped when 1920x1080 is asked for, and the caller opens its own.
    std::optional<CameraPreparation> preparation = std::exchange(pendingCameraPreparation(), std::nullopt);
    if (!preparation || preparation->deviceID != deviceID || preparation->targetSize != targetSize)
        return std::nullopt;
    // The pool thread fills in the result without a lock, so it may be read only after the task
    // has ended. This blocks the caller for as long as the camera is still opening.
    preparation->task.waitForFinished();
    return std::move(*preparation->opened);
}

} // namespace

// Does the slow part of startCapture (resolving the camera, choosing a format, opening the stream)
// on a pool thread. The stream is opened but not started; that is left to runSession. The returned
// task lets the caller wait, but the outcome itself is read by startCapture.
PoolTask<void> prepareCameraCapture(const std::optional<QString>& deviceID, QSize targetSize)
{
    auto opened = std::make_shared<PreparedCameraStream>();
    PoolTask<void> task = runInPool([opened, deviceID, targetSize] {
        opened->device = CameraVideoCapture::resolveDevice(deviceID);
        if (!opened->device)
            return;
        std::optional<CameraFormat> format;
        // A default QSize is invalid and stands for no target. startCapture turns a missing target
        // into the same value, so the two requests compare equal.
        if (targetSize.isValid())
            format = CameraVideoCapture::selectFormat(*opened->device, targetSize);
        opened->stream = std::make_shared<CameraStream>(*opened->device, format);
        opened->result = opened->stream->open();
    });
    // Replaces an earlier preparation, whose result is then released by its own task or here.
    pendingCameraPreparation() = CameraPreparation{deviceID, targetSize, opened, task};
    return task;
}

// Without a preparation this is a default-constructed task. The slot is left as it is, so asking
// does not use up the prepared stream.
PoolTask<void> cameraCapturePreparation()
{
    const std::optional<CameraPreparation>& preparation = pendingCameraPreparation();
    return preparation ? preparation->task : PoolTask<void>();
}

void discardCameraCapturePreparation()
{
    // The stream closes with the last reference: here, or on the pool thread if it is still opening.
    pendingCameraPreparation().reset();
}

CameraVideoCapture& CameraVideoCapture::shared()
{
    // Kept for the life of the process; never destroyed so that late frames find it.
    static CameraVideoCapture* instance = new CameraVideoCapture;
    return *instance;
}

CameraVideoCapture::CameraVideoCapture()
    : m_logger(makeLogger(QStringLiteral("CameraVideoCapture")))
{
    m_effectsProcessor = defaultEffectsProcessor();
    // The reader thread ends before main returns. Left running, it went on decoding frames (and
    // loading or running the background model) while exit tore down the statics they use.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // The direct connection runs the stop and the wait inside the aboutToQuit emission; a
        // queued one would need an event loop that is about to end.
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            stopCapture();
            m_captureQueue.sync([] {});  // the stop queued above, and any before it
        }, Qt::DirectConnection);
    }
    m_logger.debug(QStringLiteral("CameraVideoCapture initialized"));
}

CameraVideoCapture::~CameraVideoCapture() = default;

std::optional<QString> CameraVideoCapture::currentDeviceID() const
{
    if (!m_session)
        return std::nullopt;
    return m_session->device().id;
}

// MARK: device and format choice

std::optional<CameraDeviceInfo> CameraVideoCapture::resolveDevice(const std::optional<QString>& deviceID)
{
    auto& catalog = CameraDeviceCatalog::shared();
    // An id the catalog does not know falls through to the default camera, so a caller may get
    // another device than it asked for. Nothing is returned only when there is no default either.
    if (deviceID) {
        if (auto d = catalog.device(*deviceID))
            return d;
    }
    return catalog.defaultDevice();
}

// Picks the largest format that fits inside the target. Nothing is returned when the device
// reports no active format, when the active one already fits, or when no listed format qualifies;
// callers pass that on to CameraStream as no format choice.
std::optional<CameraFormat> CameraVideoCapture::selectFormat(const CameraDeviceInfo& device, QSize targetSize)
{
    const int tw = targetSize.width(), th = targetSize.height();
    if (!device.activeFormat)
        return std::nullopt;
    if (device.activeFormat->width <= tw && device.activeFormat->height <= th)
        return std::nullopt; // the active format fits inside the target
    std::optional<CameraFormat> best;
    qint64 bestArea = 0;
    double bestRate = 0;
    for (const CameraFormat& f : device.formats) {
        if (f.width > tw || f.height > th)
            continue;
        // A format whose top rate is below 30 is passed over, however large it is.
        if (f.maxFrameRate <= 0 || f.maxFrameRate < 30)
            continue;
        const qint64 area = qint64(f.width) * f.height;
        // Area decides first and frame rate breaks a tie. For a 1920x1080 target, 1920x1080 at 30
        // beats 1280x720 at 60, and 1920x1080 at 60 beats both. Of two equal formats the first
        // listed stays.
        if (area > bestArea || (area == bestArea && f.maxFrameRate > bestRate)) {
            best = f;
            bestArea = area;
            bestRate = f.maxFrameRate;
        }
    }
    return best;
}

// Finds the likely reason after the fact: it resolves the camera again and asks the catalog about
// it, so the answer reflects the moment of the call and not the failed attempt.
QString CameraVideoCapture::previewFailureMessage(const std::optional<QString>& deviceID)
{
    auto device = resolveDevice(deviceID);
    if (!device)
        return QStringLiteral("Camera not found");
    if (CameraDeviceCatalog::shared().isInUseByAnotherApplication(device->id))
        return QStringLiteral("Camera in use by another app");
    return QStringLiteral("Failed to access camera");
}

// MARK: observable state

void CameraVideoCapture::setCapturing(bool v)
{
    // exchange returns the old value, so test and update are one atomic step and the signal goes
    // out only on a real change. The reader thread reads this flag without a lock.
    if (m_isCapturing.exchange(v) != v)
        Q_EMIT isCapturingChanged();
}

void CameraVideoCapture::setRecordingMode(bool v)
{
    if (m_isRecordingMode.exchange(v) != v)
        Q_EMIT isRecordingModeChanged();
}

void CameraVideoCapture::setReady(bool v)
{
    if (m_isReady != v) {
        m_isReady = v;
        Q_EMIT isReadyChanged();
    }
}

void CameraVideoCapture::setErrorMessage(std::optional<QString> v)
{
    if (m_errorMessage != v) {
        m_errorMessage = std::move(v);
        Q_EMIT errorMessageChanged();
    }
}

bool CameraVideoCapture::isDeviceSuspended() const
{
    return m_session && m_session->hasFailed();
}

// Keeps a message that is already there, so the first reported cause is not overwritten by a later
// one.
void CameraVideoCapture::noteStartFailure(const QString& message)
{
    if (!m_errorMessage)
        setErrorMessage(message);
}

QImage CameraVideoCapture::latestFrame() const
{
    // The reader thread replaces this image while others read it. Copying a QImage under the lock
    // only shares its data, so the lock is held briefly.
    std::lock_guard lock(m_frameMutex);
    return m_latestFrame;
}

QImage CameraVideoCapture::previewFrame() const
{
    std::lock_guard lock(m_frameMutex);
    return m_previewFrame;
}

void CameraVideoCapture::clearLatestFrame()
{
    std::lock_guard lock(m_frameMutex);
    m_latestFrame = QImage();
}

void CameraVideoCapture::setOnPreviewProcessedFrame(FrameCallback callback)
{
    // handleFrame copies the callback under this lock and calls the copy directly on the reader
    // thread. A slow callback therefore holds up the next frame, and one call may still arrive
    // just after it has been replaced.
    std::lock_guard lock(m_callbackMutex);
    m_onPreviewProcessedFrame = std::move(callback);
}

// The setters run with blurStateLock held by the caller.
void CameraVideoCapture::setBackgroundBlurEnabled(bool enabled)
{
    if (m_backgroundBlurEnabled != enabled) {
        m_backgroundBlurEnabled = enabled;
        // The signal goes through runOnMain because the setter may be called from another thread.
        // Listeners should read the current values, since several changes can be made before they
        // run.
        runOnMain([this] { Q_EMIT effectSettingsChanged(); });
    }
}

void CameraVideoCapture::setBackgroundBlurSigma(double sigma)
{
    if (!(m_backgroundBlurSigma == sigma)) {
        m_backgroundBlurSigma = sigma;
        runOnMain([this] { Q_EMIT effectSettingsChanged(); });
    }
}

void CameraVideoCapture::setVirtualBackground(const CameraBackgroundSelection& selection)
{
    if (!(m_virtualBackground == selection)) {
        m_virtualBackground = selection;
        runOnMain([this] { Q_EMIT effectSettingsChanged(); });
    }
}

void CameraVideoCapture::setBrandColorHex(std::optional<uint32_t> rgb)
{
    if (m_brandColorHex != rgb) {
        m_brandColorHex = rgb;
        runOnMain([this] { Q_EMIT effectSettingsChanged(); });
    }
}

CameraVideoCapture::EffectsProcessor CameraVideoCapture::defaultEffectsProcessor()
{
    // The processor and its model load on the first frame that needs them, on the reader thread.
    auto processor = std::make_shared<std::optional<CameraBackgroundEffectsProcessor>>();
    // handleFrame copies this function for each frame that has an effect. The shared holder makes
    // all copies use one processor, so the model and its kept images are not set up again per
    // frame.
    return [processor](const QImage& frame, const CameraBackgroundEffectConfig& config) {
        if (!*processor)
            processor->emplace(OnnxPersonSegmenter::shared());
        return (*processor)->process(frame, config);
    };
}

void CameraVideoCapture::setEffectsProcessor(EffectsProcessor processor)
{
    // A frame already being processed finishes with the copy it took; the new processor applies
    // from the next frame.
    std::lock_guard lock(m_processorMutex);
    m_effectsProcessor = std::move(processor);
}

QString CameraVideoCapture::virtualBackgroundsFolder()
{
    return VirtualBackgroundImageStore::directory();
}

std::optional<QString> CameraVideoCapture::virtualBackgroundURL(const QString& filename)
{
    return VirtualBackgroundImageStore::url(filename);
}

// Reduces the settings to a single effect. A virtual background wins over blur, and blur is used
// when the chosen background cannot be: a custom image whose file is gone, with blur enabled at
// sigma 12, yields Blur 12, and with blur disabled no effect.
CameraBackgroundEffectConfig CameraVideoCapture::currentEffectConfig()
{
    bool blur;
    double sigma;
    CameraBackgroundSelection selection;
    std::optional<uint32_t> brand;
    {
        // The four values are copied together so that one frame does not mix old and new settings.
        std::lock_guard lock(m_blurStateLock);
        blur = m_backgroundBlurEnabled;
        sigma = m_backgroundBlurSigma;
        selection = m_virtualBackground;
        brand = m_brandColorHex;
    }
    if (auto p = selection.as<CameraBackgroundSelection::Preset>())
        return { CameraBackgroundEffectConfig::Preset { p->preset } };
    // Looked up for every frame, outside the lock: an image deleted while it is chosen falls back
    // at the next frame. The lookup only checks the file; the processor keeps the decoded image.
    if (auto c = selection.as<CameraBackgroundSelection::CustomImage>()) {
        if (auto url = virtualBackgroundURL(c->filename))
            return { CameraBackgroundEffectConfig::CustomImage { *url } };
    }
    // A gradient needs the brand color; without one the choice falls through to blur.
    if (selection.as<CameraBackgroundSelection::BrandGradient>() && brand)
        return { CameraBackgroundEffectConfig::BrandGradient { *brand } };
    if (blur)
        return { CameraBackgroundEffectConfig::Blur { sigma } };
    return {};
}

// MARK: operations

void CameraVideoCapture::startPreview(const std::optional<QString>& deviceID)
{
    if (isCapturing())
        return;
    setErrorMessage(std::nullopt);
    const quint64 generation = ++m_previewGeneration; // cancels a running loop
    m_previewTaskRunning = true;
    QPointer<CameraVideoCapture> self(this);
    // The first attempt waits for the event loop, so this call returns before a camera is opened.
    // Failures show up through the error message and not through a return value.
    QTimer::singleShot(0, this, [self, deviceID, generation] {
        if (self)
            self->runPreviewAttempt(deviceID, 1, generation);
    });
}

// One step of a retry chain of up to three attempts. Each step carries the generation it was
// started with, and a newer startPreview or a stopCapture raises the counter, which makes the
// pending step do nothing.
void CameraVideoCapture::runPreviewAttempt(std::optional<QString> deviceID, int attempt, quint64 generation)
{
    if (generation != m_previewGeneration)
        return; // cancelled
    // A capture started by someone else during the wait counts as success and must not be
    // disturbed.
    if (isCapturing()) {
        m_previewTaskRunning = false;
        return;
    }
    // startCapture returns an error or nothing, so an empty result means success. The size must
    // equal the one given to prepareCameraCapture for a prepared stream to be used here.
    if (!startCapture(deviceID, QSize(1920, 1080), nullptr)) {
        m_previewTaskRunning = false;
        return;
    }
    if (attempt < 3) {
        QPointer<CameraVideoCapture> self(this);
        // Waits 200 ms after the first failure and 400 ms after the second; the third one sets the
        // message instead.
        QTimer::singleShot(attempt * 200, this, [self, deviceID, attempt, generation] {
            if (self)
                self->runPreviewAttempt(deviceID, attempt + 1, generation);
        });
        return;
    }
    m_previewTaskRunning = false;
    setErrorMessage(previewFailureMessage(deviceID));
}

void CameraVideoCapture::stopCapture()
{
    m_logger.debug(QStringLiteral("stopCapture() called"));
    // Raised before the check below, so a preview retry that is still waiting is cancelled even
    // when nothing is capturing.
    ++m_previewGeneration;
    m_previewTaskRunning = false;
    if (!isCapturing()) {
        m_logger.debug(QStringLiteral("Not capturing, nothing to stop"));
        return;
    }
    if (m_session) {
        // The move empties m_session at once, while the local copy and the queued task keep the
        // stream alive until stopRunning has returned.
        std::shared_ptr<CameraStream> session = std::move(m_session);
        session->setRuntimeErrorHandler(nullptr); // the session observers go first
        // Frames the reader thread still delivers before the stop takes effect carry the old
        // number and are rejected in handleFrame.
        ++m_sessionGeneration;
        m_captureQueue.async([session] { session->stopRunning(); });
        Q_EMIT sessionChanged();
    }
    {
        std::lock_guard lock(m_callbackMutex);
        m_callback = nullptr;
    }
    setCapturing(false);
    setRecordingMode(false);
    setErrorMessage(std::nullopt);
    setReady(false);
    // A readiness already queued for the main thread finds a different number and is ignored;
    // otherwise it would mark a stopped capture as ready.
    ++m_readyGeneration;
    {
        std::lock_guard lock(m_frameMutex);
        m_latestFrame = QImage();
        m_previewFrame = QImage();
    }
    m_logger.info(QStringLiteral("Camera capture stopped"));
}

std::optional<CameraVideoCaptureError> CameraVideoCapture::switchCamera(
    const std::optional<QString>& deviceID)
{
    // With a session running, only the stream is exchanged. Otherwise this becomes an ordinary
    // start at the end of the method.
    if (isCapturing() && m_session) {
        m_logger.info(QStringLiteral("Switching camera to: %1").arg(idText(deviceID)));
        auto device = resolveDevice(deviceID);
        if (!device)
            return CameraVideoCaptureError::deviceNotFound;
        // A switch keeps the output, the observers, the callback, the mode and readiness; only
        // the input changes. A new input that cannot be made leaves the previous one running.
        auto stream = std::make_shared<CameraStream>(*device, std::nullopt);
        const auto result = stream->open();
        if (result != CameraStream::OpenResult::ok) {
            CameraDeviceCatalog::shared().noteBusy(
                device->id, result == CameraStream::OpenResult::deviceBusy);
            if (result == CameraStream::OpenResult::noVideoStream || result == CameraStream::OpenResult::noDecoder)
                return CameraVideoCaptureError::inputConfigurationFailed;
            return CameraVideoCaptureError(CameraVideoCaptureError::platform, stream->openError());
        }
        // The stop of the old stream is queued before runSession queues the start of the new one,
        // so the capture queue handles them in that order.
        std::shared_ptr<CameraStream> old = std::move(m_session);
        m_captureQueue.async([old] { old->stopRunning(); });
        // Raised before the new stream gets its handlers, which hold this number. From here on,
        // frames of the old stream no longer match.
        const quint64 generation = ++m_sessionGeneration;
        m_session = stream;
        runSession(stream, generation);
        m_logger.info(QStringLiteral("Camera switched to: %1").arg(device->name));
        Q_EMIT sessionChanged();
        return std::nullopt;
    }
    FrameCallback callback;
    {
        // startCapture overwrites the stored callback, so it is read first and passed back in to
        // survive the start.
        std::lock_guard lock(m_callbackMutex);
        callback = m_callback;
    }
    return startCapture(deviceID, QSize(1920, 1080), callback);
}

// Frames and errors of `stream` come here (frames only while `generation` is the current
// session's), and it starts running on the capture queue.
void CameraVideoCapture::runSession(const std::shared_ptr<CameraStream>& stream, quint64 generation)
{
    // The handlers are all set before the start is queued, so the first frame already has
    // somewhere to go. The two frame handlers hold a plain this, which requires the object to
    // outlive the running stream; shared() is never destroyed. The error handler crosses to the
    // main thread later and checks a QPointer there.
    QPointer<CameraVideoCapture> self(this);
    stream->setFrameHandler([this, generation](const QImage& f) { handleFrame(f, generation); });
    stream->setFrameFailureHandler([this, generation](CameraStream::FrameFailure failure) {
        if (!isCapturing() || generation != m_sessionGeneration.load())
            return;
        if (failure == CameraStream::FrameFailure::dropped) {
            m_logger.debug(QStringLiteral("Dropped camera frame"));
            return;
        }
        // A preview skips such a frame silently; a recording's camera feed says why it lost it.
        if (!isRecordingMode())
            return;
        m_logger.error(failure == CameraStream::FrameFailure::noPicture
                ? QStringLiteral("Failed to get pixel buffer from camera sample")
                : QStringLiteral("Failed to copy camera pixel buffer"));
    });
    // handleRuntimeError reads m_session and starts a timer, which belongs to the main thread, so
    // the message is passed over first.
    stream->setRuntimeErrorHandler([self](const QString& m) {
        runOnMain([self, m] {
            if (self)
                self->handleRuntimeError(m);
        });
    });
    m_captureQueue.async([stream] { stream->startRunning(); });
}

// Opens a stream, or takes the prepared one, and starts it. Success means that the stream was
// opened and its start queued; the first frame comes later and is announced through readiness.
std::optional<CameraVideoCaptureError> CameraVideoCapture::startCapture(
    const std::optional<QString>& deviceID, std::optional<QSize> targetSize, FrameCallback callback)
{
    m_logger.info(
        QStringLiteral("startCapture() called with deviceID: %1, target: %2")
            .arg(idText(deviceID),
                targetSize ? QStringLiteral("%1x%2").arg(targetSize->width()).arg(targetSize->height())
                           : QStringLiteral("best available")));
    // A running capture counts as success, and the callback and size passed in are then ignored.
    // configureForRecording is the way to give a running capture a callback.
    if (isCapturing()) {
        m_logger.debug(QStringLiteral("Already capturing, returning"));
        return std::nullopt;
    }
    {
        // Stored before the camera is opened, so it stays in place if the start fails, and a
        // following switchCamera passes it on.
        std::lock_guard lock(m_callbackMutex);
        m_callback = std::move(callback);
    }
    std::optional<PreparedCameraStream> prepared
        = takeCameraPreparation(deviceID, targetSize.value_or(QSize()));
    // A preparation that found no camera is taken at its word: the start fails here without a
    // second lookup.
    const std::optional<CameraDeviceInfo> device = prepared ? prepared->device : resolveDevice(deviceID);
    if (!device) {
        m_logger.error(QStringLiteral("No camera available (requested: %1)").arg(idText(deviceID)));
        return CameraVideoCaptureError::deviceNotFound;
    }
    m_logger.info(QStringLiteral("Using camera: %1").arg(device->name));
    std::shared_ptr<CameraStream> stream;
    CameraStream::OpenResult result;
    if (prepared) {
        stream = std::move(prepared->stream);
        result = prepared->result;
    } else {
        std::optional<CameraFormat> format;
        if (targetSize)
            format = selectFormat(*device, *targetSize);
        stream = std::make_shared<CameraStream>(*device, format);
        result = stream->open();
    }
    CameraDeviceCatalog::shared().noteBusy(device->id, result == CameraStream::OpenResult::deviceBusy);
    // Only the busy and failed cases carry the stream's own error text; the other two map to fixed
    // error kinds.
    switch (result) {
    case CameraStream::OpenResult::ok:
        break;
    case CameraStream::OpenResult::deviceBusy:
    case CameraStream::OpenResult::openFailed:
        return CameraVideoCaptureError(CameraVideoCaptureError::platform, stream->openError());
    case CameraStream::OpenResult::noVideoStream:
        return CameraVideoCaptureError::inputConfigurationFailed;
    case CameraStream::OpenResult::noDecoder:
        m_logger.error(QStringLiteral("Cannot add output to session"));
        return CameraVideoCaptureError::outputConfigurationFailed;
    }
    m_logger.debug(QStringLiteral("Added video output to session"));

    // Generation, session and capturing flag are all set before runSession. handleFrame drops a
    // frame when the flag is off or the number differs, so starting the stream earlier could lose
    // its first frames.
    const quint64 generation = ++m_sessionGeneration;
    m_session = stream;
    setCapturing(true);
    runSession(stream, generation);
    m_logger.info(QStringLiteral("Camera capture starting for device: %1").arg(device->name));
    Q_EMIT sessionChanged();
    return std::nullopt;
}

// Turns a running capture into a recording feed without reopening the camera. Readiness is
// withdrawn and comes back with the first frame handled under the new ready generation.
void CameraVideoCapture::configureForRecording(FrameCallback callback)
{
    {
        std::lock_guard lock(m_callbackMutex);
        m_callback = std::move(callback);
    }
    // Recording mode before the new generation: a frame that reads the new generation takes the
    // recording path.
    setRecordingMode(true);
    setReady(false);
    ++m_readyGeneration;
}

// Goes back to preview with the stream still running. Only the recording's image is cleared; the
// raw preview frame stays, so the preview does not go blank.
void CameraVideoCapture::endRecordingMode()
{
    {
        std::lock_guard lock(m_callbackMutex);
        m_callback = nullptr;
    }
    setRecordingMode(false);
    clearLatestFrame();
}

void CameraVideoCapture::handleRuntimeError(const QString& message)
{
    m_logger.error(QStringLiteral("Camera session runtime error: %1")
                       .arg(message.isEmpty() ? QStringLiteral("nil") : message));
    // A stream that is still running after the error is left alone. A stopped one gets 500 ms
    // before a restart is tried.
    if (m_session && !m_session->isRunning() && isCapturing()) {
        QPointer<CameraVideoCapture> self(this);
        QTimer::singleShot(500, this, [self] {
            if (self)
                self->restartSessionIfStopped();
        });
    }
}

void CameraVideoCapture::restartSessionIfStopped()
{
    // Checked again because the capture may have been stopped, switched or restarted during the
    // wait.
    if (isCapturing() && m_session && !m_session->isRunning()) {
        std::shared_ptr<CameraStream> session = m_session;
        QPointer<CameraVideoCapture> self(this);
        // Restarting is done on the capture queue, in order with other starts and stops. The task
        // holds the stream itself, so a switch in the meantime cannot pull it away.
        m_captureQueue.async([self, session] {
            if (session->startRunning())
                return;
            // Through runOnMain: a hand-over a thread sanitizer sees.
            runOnMain([self, session] {
                // The loss is reported only if the failed stream is still the current one; after a
                // stop or a switch it no longer matters.
                if (self && self->m_session == session)
                    Q_EMIT self->sessionLost();
            });
        });
    }
}

void CameraVideoCapture::simulateRuntimeError()
{
    if (m_session)
        m_session->injectRuntimeError();
}

// MARK: frame path (reader thread)

void CameraVideoCapture::handleFrame(const QImage& frame, quint64 sessionGeneration)
{
    if (!isCapturing() || sessionGeneration != m_sessionGeneration.load())
        return;
    // Read before the mode: see configureForRecording.
    const quint64 readyGeneration = m_readyGeneration.load();
    {
        // The raw frame is stored before any effect is applied, in both modes, so previewFrame()
        // keeps up even when an effect is slow or fails.
        std::lock_guard lock(m_frameMutex);
        m_previewFrame = frame;
    }
    // Read once, so the whole frame is handled with the same effect even if the settings change
    // meanwhile.
    const CameraBackgroundEffectConfig config = currentEffectConfig();
    EffectsProcessor processor;
    if (!config.isNone()) {
        // Only the copy is made under the lock; processing runs outside it, so setEffectsProcessor
        // does not wait for a frame.
        std::lock_guard lock(m_processorMutex);
        processor = m_effectsProcessor;
    }
    auto effect = [&](const QImage& f) -> std::optional<QImage> {
        if (!processor)
            return std::nullopt;
        return processor(f, config);
    };
    QPointer<CameraVideoCapture> self(this);
    // Ready once per generation. A readiness announced before the switch to recording mode (a
    // preview frame, still queued for the main thread) is stale there: it would start the
    // recording before any recording frame, whose first tick would have no camera picture.
    const bool firstOfGeneration = m_announcedGeneration.exchange(readyGeneration) != readyGeneration;
    auto becomeReady = [self, readyGeneration] {
        runOnMain([self, readyGeneration] {
            // Compared again on the main thread, where the counter may have moved on since the
            // frame was handled.
            if (!self || self->m_readyGeneration.load() != readyGeneration)
                return;
            self->setReady(true);
            self->setErrorMessage(std::nullopt);
        });
    };
    if (isRecordingMode()) {
        // The stream's frames come from its own pool and are not reused while anyone holds one:
        // the frame is handed on as it is, with no copy. An effect that writes into it gets its
        // own copy on write (the preview holds the frame too).
        QImage out = frame;
        if (!config.isNone()) {
            // If the effect yields nothing, the recording gets the raw frame instead of a gap.
            if (auto processed = effect(frame))
                out = *processed;
        }
        {
            // Stored before readiness is announced, so whoever reacts to it finds a frame in
            // latestFrame().
            std::lock_guard lock(m_frameMutex);
            m_latestFrame = out;
        }
        if (firstOfGeneration) {
            becomeReady();
            m_logger.info(QStringLiteral("Camera ready - first frame received"));
        }
        FrameCallback callback, preview;
        {
            std::lock_guard lock(m_callbackMutex);
            callback = m_callback;
            preview = m_onPreviewProcessedFrame;
        }
        // The recording callback runs on its own queue with its own reference to the image, so
        // slow recording work does not block the reader thread. The preview below is called
        // directly.
        if (callback)
            m_callbackQueue.async([callback, out] { callback(out); });
        if (!config.isNone() && preview)
            preview(out);
        return;
    }
    if (firstOfGeneration)
        becomeReady();
    // Without an effect there is nothing to deliver: the raw frame is already available from
    // previewFrame().
    if (config.isNone())
        return;
    FrameCallback preview;
    {
        std::lock_guard lock(m_callbackMutex);
        preview = m_onPreviewProcessedFrame;
    }
    // Checked before the effect runs, so no processing is spent on a frame nobody receives.
    if (!preview)
        return;
    if (auto processed = effect(frame))
        preview(*processed);
}

} // namespace orvel
