/*
 * Runs the life of a single toast window: show replaces whatever is there, and dismiss fades it
 * out and then drops it. m_activeToast is the logical state and is cleared as soon as a dismissal
 * begins, while m_toastWindow stays set until the fade ends. startObserving subscribes to
 * recording messages that call show or dismiss, and the stop message ends the subscriptions again.
 * Callbacks hold the manager through a QPointer, so one that arrives after its destruction does
 * nothing.
 */
#include "overlays/RecordingToastManager.h"

#include "core/AppMessages.h"
#include "design/OrvelColors.h"
#include "overlays/RecordingToast.h"
#include "overlays/RecordingToastWindow.h"

namespace orvel {

namespace {

const QString kWarningIcon = QStringLiteral("exclamationmark.triangle.fill");
const QString kSwapIcon = QStringLiteral("arrow.triangle.swap");
constexpr double kDeviceToastSeconds = 5;

} // namespace

RecordingToastManager& RecordingToastManager::shared()
{
    // Allocated and never deleted, so the timer and any window are not torn down during static
    // destruction at exit.
    static RecordingToastManager* instance = new RecordingToastManager();
    return *instance;
}

RecordingToastManager::RecordingToastManager(QObject* parent)
    : QObject(parent)
{
    m_autoDismiss.setSingleShot(true);
    m_autoDismiss.setTimerType(Qt::PreciseTimer);
    connect(&m_autoDismiss, &QTimer::timeout, this, &RecordingToastManager::dismiss);
}

RecordingToastManager::~RecordingToastManager()
{
    if (m_toastWindow)
        delete m_toastWindow.data();
}

void RecordingToastManager::dropWindow()
{
    if (!m_toastWindow)
        return;
    RecordingToastWindow* window = m_toastWindow;
    // Cleared before the window is hidden, so toastWindow() no longer returns a window that is on
    // its way out.
    m_toastWindow = nullptr;
    window->orderOut();
    // Deferred because this can run inside the window's own fade callback, where an immediate
    // delete would destroy the object still executing.
    window->deleteLater();
}

void RecordingToastManager::show(const QString& icon, const QString& message, ToastTint tint, bool isDismissible,
                                 std::optional<double> autoDismissDelay)
{
    // Without this, the delay of the previous toast could run out and dismiss the new one.
    m_autoDismiss.stop();
    dropWindow();

    ToastInfo info{QUuid::createUuid(), icon, message, tint, isDismissible};
    m_activeToast = info;
    // Listeners run before the new window exists: activeToast() is already the new toast, but
    // toastWindow() is still null here.
    Q_EMIT activeToastChanged();

    QPointer<RecordingToastManager> self(this);
    auto* window = new RecordingToastWindow(
        info.id, icon, message, tint == ToastTint::info ? OrvelColors::tavimoBlue() : OrvelColors::warning(),
        isDismissible, [self] {
            if (self)
                self->dismiss();
        });
    m_toastWindow = window;
    window->placeOnDisplay(m_session.currentRecordingDisplayID ? m_session.currentRecordingDisplayID() : 0);
    // Made transparent before it is brought to the front, so it does not flash at full opacity
    // ahead of the fade.
    window->setAlpha(0);
    window->orderFront();
    window->fadeTo(1, fadeInMs, FloatingPanel::easeOut());

    if (autoDismissDelay) {
        // Seconds to milliseconds: 5 becomes 5000, and a negative delay counts as 0, which fires
        // on the next pass of the event loop.
        m_autoDismiss.setInterval(int(std::max(0.0, *autoDismissDelay) * 1000));
        m_autoDismiss.start();
    }
}

void RecordingToastManager::dismiss()
{
    m_autoDismiss.stop();
    // The signal goes out only when a toast was active, so a repeated dismissal does not announce
    // the same change twice.
    if (m_activeToast) {
        m_activeToast.reset();
        Q_EMIT activeToastChanged();
    }
    if (!m_toastWindow)
        return;
    // The fade's end removes the toast it faded and nothing else: a toast shown meanwhile stays.
    QPointer<RecordingToastWindow> faded = m_toastWindow;
    QPointer<RecordingToastManager> self(this);
    faded->fadeTo(0, fadeOutMs, FloatingPanel::easeIn(), [self, faded] {
        if (!self || !faded)
            return;
        if (self->m_toastWindow == faded)
            self->dropWindow();
        else {
            faded->orderOut();
            faded->deleteLater();
        }
    });
}

void RecordingToastManager::startObserving()
{
    MessageCenter& center = MessageCenter::defaultCenter();
    QPointer<RecordingToastManager> self(this);
    // No delay is given, so this warning stays until it is closed, the sound returns, another
    // toast replaces it or observing ends.
    m_silenceToken = MessageObservation(center.observe<MicSilenceDetected>([self](const MicSilenceDetected&) {
        if (self)
            self->show(kWarningIcon, QStringLiteral("Microphone on but no sound detected"), ToastTint::warning, true,
                       std::nullopt);
    }));
    m_silenceResolvedToken = MessageObservation(center.observe<MicSilenceResolved>([self](const MicSilenceResolved&) {
        if (self)
            self->dismiss();
    }));
    m_micDeviceToken = MessageObservation(center.observe<MicDeviceChanged>([self](const MicDeviceChanged& m) {
        if (self)
            self->show(kSwapIcon, QStringLiteral("Audio switched to ") + m.deviceName, ToastTint::info, false,
                       kDeviceToastSeconds);
    }));
    m_cameraDeviceToken = MessageObservation(center.observe<CameraDeviceChanged>([self](const CameraDeviceChanged& m) {
        if (self)
            self->show(kSwapIcon, QStringLiteral("Camera changed to ") + m.deviceName, ToastTint::info, false,
                       kDeviceToastSeconds);
    }));
    m_recordingStopToken = MessageObservation(center.observe<RecordingDidStop>([self](const RecordingDidStop&) {
        if (!self)
            return;
        self->dismiss();
        self->stopObserving();
    }));
    // This is a state asked for once, not a message: the camera was lost before the observers
    // above were in place.
    if (m_session.cameraDroppedAtStart && m_session.cameraDroppedAtStart())
        show(QStringLiteral("video.slash.fill"), QStringLiteral("Camera unavailable \u2014 recording without camera"),
             ToastTint::warning, true, std::nullopt);
}

void RecordingToastManager::stopObserving()
{
    m_silenceToken.reset();
    m_silenceResolvedToken.reset();
    m_micDeviceToken.reset();
    m_cameraDeviceToken.reset();
    m_recordingStopToken.reset();
    dismiss();
}

} // namespace orvel
